// What the example tests share: the example programs run over the simulated driver, and the
// picture files they write read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tqx/platform/module.h>
#include <tqx/std/modpath.h>

#include "child.h"

namespace tqx::test {

// The child options of an example with the simulated driver on its search path and its default
// settings, or the settings file `settings` when one is named; `env` adds NAME=VALUE entries.
inline ChildOptions exampleOptions(const std::string& driverFolder = TQX_SIM_FOLDER,
                                   const std::string& settings = "",
                                   const std::vector<std::string>& env = {}) {
    ChildOptions options;
    options.env = env;
    options.env.push_back("NORVANE_PATH=" + driverFolder);
    options.unset = {"NORVANE_SYSTEM_PATH"};
    if (settings.empty())
        options.unset.push_back("TQX_SIM_SETTINGS");
    else
        options.env.push_back("TQX_SIM_SETTINGS=" + settings);
    return options;
}

// `program` run with exampleOptions.
inline ChildResult runExample(const std::string& program, const std::vector<std::string>& args,
                              const std::string& driverFolder = TQX_SIM_FOLDER,
                              const std::string& settings = "",
                              const std::vector<std::string>& env = {}) {
    return runChild(program, args, exampleOptions(driverFolder, settings, env));
}

// `program` with the simulated driver, started by bash as `script` starts "$0" "$@" (the program
// and `args`): redirections, limits and signals a test sets around the example.
inline ChildResult runExampleUnder(const std::string& script, const std::string& program,
                                   const std::vector<std::string>& args,
                                   const ChildOptions& options = exampleOptions()) {
    std::vector<std::string> all = {"-c", script, program};
    all.insert(all.end(), args.begin(), args.end());
    return runChild("/bin/bash", all, options);
}

// A copy of the library laid out as installed under `prefix`: PREFIX/lib/libtqx.so.0 beside an
// empty PREFIX/lib/tqx/drivers/sim. The programs of the build tree run on the copy through
// LD_LIBRARY_PATH, which goes before their run path, with no driver search path set.
class InstalledLibrary {
  public:
    explicit InstalledLibrary(const std::string& prefix)
        : lib_(prefix + "/lib"), sim_(lib_ + "/tqx/drivers/sim") {
        std::filesystem::create_directories(sim_);
        // The library this test runs on, under the name the programs ask for.
        const void* inLibrary = reinterpret_cast<const void*>(&qf_moduleDirectory);
        std::filesystem::copy_file(tqx::platform::moduleFileOf(inLibrary), lib_ + "/libtqx.so.0");
    }
    const std::string& lib() const { return lib_; }
    const std::string& sim() const { return sim_; }
    ChildOptions options() const {
        ChildOptions options;
        options.env = {"LD_LIBRARY_PATH=" + lib_};
        options.unset = {"NORVANE_PATH", "NORVANE_SYSTEM_PATH", "TQX_SIM_SETTINGS"};
        return options;
    }

  private:
    std::string lib_, sim_;
};

// A binary PNM file: magic, width, height and maxval, one whitespace, then the pels.
struct Pnm {
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    std::string pels;

    // Byte `channel` of pel (x, y) of an 8-bit file; a 16-bit file's big-endian sample.
    unsigned at(int x, int y, int channel = 0) const {
        const int channels = magic == "P6" ? 3 : 1;
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + channel;
        if (maxval < 256) return static_cast<std::uint8_t>(pels.at(i));
        return static_cast<std::uint8_t>(pels.at(2 * i)) * 256u +
               static_cast<std::uint8_t>(pels.at(2 * i + 1));
    }
};

inline Pnm readPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Pnm p;
    in >> p.magic >> p.width >> p.height >> p.maxval;
    in.get();
    p.pels.assign(std::istreambuf_iterator<char>(in), {});
    return p;
}

// The names a folder holds, sorted; none when it cannot be read.
inline std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings file for the simulated driver that logs what it is asked into `log`.
inline std::string loggingSettings(const std::string& settings, const std::string& log) {
    std::ofstream(settings) << "[dadozsim_x64r.dll]\nlog = " << log << "\n";
    return settings;
}

}  // namespace tqx::test
