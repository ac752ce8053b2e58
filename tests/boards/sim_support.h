// Copies of the simulated driver in a folder of their own, with a settings file and a log per
// copy. Each copy is a new file, so the system loads it as a module of its own, with fresh state.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tqx/boards/acqmodule.h>
#include <tqx/std/wtext.h>

#include "tests/std/tempdir.h"

namespace tqx::test {

// The first board's frame-grabber interface of a module (empty when it has none).
inline qcDriverRef<qcIFrameGrabber> firstFrameGrabber(qc_AcqModule& module) {
    qcDriverRef<qcIUnknown> board;
    qcIModuleBoards* boards = module.boardsInterface();
    if (boards) boards->table->boardInterface(boards, board.out(), 0);
    return qf_askInterface<qcIFrameGrabber>(board.get(), qeIIdFrameGrabber);
}

class SimFolder {
  public:
    SimFolder() {
        dir_ = temp_.path();
        ::setenv("TQX_SIM_SETTINGS", settingsPath().c_str(), 1);
    }
    ~SimFolder() { ::unsetenv("TQX_SIM_SETTINGS"); }
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string settingsPath() const { return dir_ + "/settings.ini"; }

    // A copy of the module named `name`, with a section that logs to its own file, followed by
    // `settings` (lines of the module section, then any further sections); in `subfolder` of
    // the folder when one is given. Answers its path.
    std::wstring copy(const std::string& name, const std::string& settings = "",
                      const std::string& subfolder = "") {
        const std::string folder = subfolder.empty() ? dir_ : dir_ + "/" + subfolder;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name;
        std::filesystem::copy_file(TQX_SIM_MODULE, path,
                                   std::filesystem::copy_options::overwrite_existing);
        // Nobody but its owner may change a module the library loads, whatever the umask.
        ::chmod(path.c_str(), 0755);
        std::ofstream(settingsPath(), std::ios::app)
            << "[" << name << "]\nlog = " << logPath(name) << "\n"
            << settings << "\n";
        return wide(path);
    }
    std::string logPath(const std::string& name) const { return dir_ + "/" + name + ".log"; }
    std::string log(const std::string& name) const {
        std::ifstream in(logPath(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The copy was unloaded and reported no live object.
    void expectUnloadedClean(const std::string& name) const {
        const std::string text = log(name);
        EXPECT_NE(std::string::npos, text.find("live objects: none\nunload ")) << text;
    }
    // A file in the folder with the given bytes; answers its path.
    template <class Bytes>
    std::string file(const std::string& name, const Bytes& bytes) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ::chmod(path.c_str(), 0644);
        return path;
    }

    static std::wstring wide(const std::string& utf8) {
        std::wstring out;
        (void)qf_utf8ToWide(out, utf8);
        return out;
    }

  private:
    tqx::test::TempDir temp_;
    std::string dir_;
};

}  // namespace tqx::test
