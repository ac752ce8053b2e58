// The settings page's way to limit a board by hand, run as the page gives it: its commands, in a
// folder laid out as the clone is (the tool and the example of this build in their places), and
// the example's list compared with the one the page shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "tempdir.h"

namespace {

// The text of the first code block opened as "```" + lang after the line `after` of a page.
std::string codeBlock(const std::string& page, const std::string& after, const std::string& lang) {
    std::ifstream in(page);
    std::string line, block;
    bool found = false, inside = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line == after;
        } else if (!inside) {
            inside = line == "```" + lang;
        } else if (line == "```") {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return {};
}

TEST(SettingsPage, LimitingBoardZeroByHandListsWhatThePageShows) {
    const std::string page = std::string(TQX_SOURCE_DIR) + "/docs/settings.md";
    const std::string heading = "### Setting a value by hand";
    const std::string commands = codeBlock(page, heading, "sh");
    ASSERT_NE(commands.find("tqx-registry set"), std::string::npos) << commands;
    const std::string shown =
        codeBlock(page, "The example then lists what the board admits:", "text");
    ASSERT_NE(shown.find("boards: 1"), std::string::npos) << shown;

    // The clone as the commands see it: the build script has built, the tool stands in the
    // release tree, and the example's script runs this build's example over the simulated driver.
    tqx::test::TempDir clone;
    ASSERT_FALSE(clone.path().empty());
    std::filesystem::create_directories(clone.file("scripts"));
    std::filesystem::create_directories(clone.file("build/release/tools"));
    std::filesystem::create_symlink(TQX_REGISTRY_TOOL,
                                    clone.file("build/release/tools/tqx-registry"));
    const auto script = [&](const std::string& name, const std::string& text) {
        ::chmod(clone.write(name, "#!/bin/sh\n" + text).c_str(), 0755);
    };
    script("scripts/build.sh", "exit 0\n");
    script("scripts/run-example.sh", "NORVANE_PATH='" + std::string(TQX_SIM_FOLDER) + "' exec '" +
                                         TQX_ACQUIRE_EXAMPLE + "' \"$@\"\n");
    clone.write("commands.sh", commands);

    tqx::test::ChildOptions options;
    options.env = {"HOME=" + clone.path()};  // the store the page names goes there
    options.unset = {"TQX_REGISTRY_FILE", "TQX_SIM_SETTINGS", "NORVANE_SYSTEM_PATH",
                     "NORVANE_PATH"};
    const auto r = tqx::test::runChild(
        "/bin/bash", {"-ec", "cd \"$0\" && . ./commands.sh", clone.path()}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(clone.file(".tqx-registry")));
}

// The tool's commands on a store of their own, each with what it prints and its status.
TEST(RegistryTool, SetsShowsListsAndDeletesValuesAndSaysWhatItRefuses) {
    tqx::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string board = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\TQX\\utconfig\\board0";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // exactly; for errors, a part of standard error
        std::string store = "registry";
    } steps[] = {
        {{"set", board, "limitFmt", "dword:0x10"}, 0, ""},
        {{"set", "hklm\\SOFTWARE\\Norvane\\TQX\\utconfig\\BOARD0", "format0",
          "sz:TQX Sim 640x480 \u00e9\U0001F600"},
         0,
         ""},
        {{"set", board, "raw", "hex:00ff"}, 0, ""},
        {{"show", board, "LIMITFMT"}, 0, "dword:16\n"},
        {{"show", board, "format0"}, 0, "sz:TQX Sim 640x480 \u00e9\U0001F600\n"},
        {{"list", "HKLM\\SOFTWARE\\Norvane\\TQX\\utconfig"},
         0,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\TQX\\utconfig\n" + board +
             "\n  format0 = sz:TQX Sim 640x480 \u00e9\U0001F600\n  limitFmt = dword:16\n"
             "  raw = hex:00ff\n"},
        {{"delete", board, "raw"}, 0, ""},
        // The store's error code is named as such: the exit status is 1.
        {{"show", board, "raw"}, 1, "no such key or value (registry error 2)"},
        {{"delete", board, "raw"}, 1, "no such key or value (registry error 2)"},
        {{"set", board, "limitFmt", "dword:4294967296"}, 2, "a value is dword:N"},
        {{"set", board, "limitFmt", "1"}, 2, "a value is dword:N"},
        {{"set", "SOFTWARE\\X", "v", "dword:1"}, 2, "a key starts with its root"},
        {{"show", board}, 2, "takes 2 operands"},
        {{"frob", board}, 2, "no command"},
        {{"show", board, "limitFmt"},
         2,
         "TQX_REGISTRY_FILE names no store file (without one the store lives in memory and ends "
         "with the program); name one first, for example:\n"
         "  export TQX_REGISTRY_FILE=\"$HOME/.tqx-registry\"\n",
         ""},
        {{"show", board, "limitFmt"},
         1,
         "cannot be read: its folder is not trusted: it may be written by other users",
         "shared/r"},
    };
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        tqx::test::ChildOptions options;
        if (step.store.empty())
            options.unset = {"TQX_REGISTRY_FILE"};
        else
            options.env = {"TQX_REGISTRY_FILE=" + dir.file(step.store)};
        const auto r = tqx::test::runChild(TQX_REGISTRY_TOOL, step.args, options);
        EXPECT_EQ(r.status, step.status) << r.err;
        if (step.status == 0)
            EXPECT_EQ(r.out, step.out) << r.err;
        else
            EXPECT_NE(r.err.find(step.out), std::string::npos) << r.err;
    }
}

// The tool on a store of its own: a run's status and output.
class RegistryToolRun : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    tqx::test::ChildResult tool(const std::vector<std::string>& args) const {
        tqx::test::ChildOptions options;
        options.env = {"TQX_REGISTRY_FILE=" + store()};
        return tqx::test::runChild(TQX_REGISTRY_TOOL, args, options);
    }
    // The tool run by the shell: `script` with the tool as "$0" and `args` as "$1"...
    tqx::test::ChildResult shell(const std::string& script,
                                 const std::vector<std::string>& args = {}) const {
        tqx::test::ChildOptions options;
        options.env = {"TQX_REGISTRY_FILE=" + store()};
        std::vector<std::string> all = {"-c", script, TQX_REGISTRY_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        return tqx::test::runChild("/bin/sh", all, options);
    }
    std::string store() const { return dir_.file("registry"); }
    std::string bytes() const {
        std::ifstream in(store(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    tqx::test::TempDir dir_;
};

// Names and texts holding line breaks, other control characters and bidirectional controls:
// each printed line of a listing is still one key or one value, and neither list nor show writes
// what would act on the terminal or reorder the line (escaped as the library's messages escape
// bytes); other characters beyond ASCII stand as they are.
TEST_F(RegistryToolRun, ListAndShowPrintControlCharactersEscaped) {
    const std::string board = "HKLM\\SOFTWARE\\N\\board0";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"set", board, "limitFmt", "dword:1"},
             {"set", board, "zz\n  limitFmt = dword:0", "dword:1"},
             {"set", board, "txt\u202E.exe\u2066", "sz:\u00e9\u2067ab\u2069\u061C\u200F"},
             {"set", "HKLM\\SOFTWARE\\N\\a\nb", "v\t", "sz:one\ntwo\x1b\x07\u2028\u0085\x7f."}}) {
        const auto r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto listed = tool({"list", "HKLM\\SOFTWARE\\N"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\N\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\N\\a\\x0Ab\n"
              "  v\\x09 = sz:one\\x0Atwo\\x1B\\x07\\xE2\\x80\\xA8\\xC2\\x85\\x7F.\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\N\\board0\n"
              "  limitFmt = dword:1\n"
              "  txt\\xE2\\x80\\xAE.exe\\xE2\\x81\\xA6 = "
              "sz:\u00e9\\xE2\\x81\\xA7ab\\xE2\\x81\\xA9\\xD8\\x9C\\xE2\\x80\\x8F\n"
              "  zz\\x0A  limitFmt = dword:0 = dword:1\n");
    const auto shown = tool({"show", "HKLM\\SOFTWARE\\N\\a\nb", "v\t"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "sz:one\\x0Atwo\\x1B\\x07\\xE2\\x80\\xA8\\xC2\\x85\\x7F.\n");
    const auto bidi = tool({"show", board, "txt\u202E.exe\u2066"});
    EXPECT_EQ(bidi.status, 0) << bidi.err;
    EXPECT_EQ(bidi.out, "sz:\u00e9\\xE2\\x81\\xA7ab\\xE2\\x81\\xA9\\xD8\\x9C\\xE2\\x80\\x8F\n");
    const auto usage = tool({"--help"});
    EXPECT_NE(usage.out.find("\\xHH"), std::string::npos) << usage.out;
}

// "help", --help and -h print the usage, whatever follows them; no command is a usage error.
TEST_F(RegistryToolRun, HelpPrintsTheUsage) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"help"}, {"--help"}, {"-h"}, {"help", "set"}}) {
        SCOPED_TRACE(args[0]);
        const auto r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("tqx-registry sets, shows, lists and deletes values of the "
                              "library's registry store\nusage: tqx-registry set KEY NAME VALUE",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("export TQX_REGISTRY_FILE=\"$HOME/.tqx-registry\""), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    // A usage error is one line, with the way to the usage.
    for (const auto& [args, what] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "a command and a key are needed"},
             {{"frob", "HKLM\\X"}, "no command \"frob\""},
             {{"show", "HKLM\\X"}, "\"show\" takes 2 operands"},
             {{"set", "HKLM\\X", "v", "1"}, "a value is dword:N, sz:TEXT or hex:BYTES, not \"1\""},
             {{"show", "HKLM\\X", "-v"}, "invalid option -- 'v'"},
             {{"show", "HKLM\\X", "--verbose"}, "unrecognized option '--verbose'"}}) {
        const auto r = tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tqx-registry: " + what + "; --help lists the commands\n");
    }
    // After "--" a name that starts with "-" is a name like any other.
    ASSERT_EQ(tool({"set", "--", "HKLM\\X", "-v", "dword:7"}).status, 0);
    EXPECT_EQ(tool({"show", "HKLM\\X", "--", "-v"}).out, "dword:7\n");
}

// A standard output that does not take everything fails the run, with a word on standard error.
TEST_F(RegistryToolRun, AFullStandardOutputEndsTheRunNonZero) {
    ASSERT_EQ(tool({"set", "HKLM\\SOFTWARE\\A", "v", "dword:7"}).status, 0);
    for (const std::string command : {"list HKLM", "show 'HKLM\\SOFTWARE\\A' v"}) {
        SCOPED_TRACE(command);
        const auto r = shell("exec \"$0\" " + command + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tqx-registry: standard output cannot be written: No space left on "
                             "device"),
                  std::string::npos)
            << r.err;
    }
    // Help is printed as every program's is, and said so when lost.
    const auto help = shell("exec \"$0\" --help >/dev/full");
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "tqx-registry: standard output did not take all the text written to it\n");
    EXPECT_EQ(shell("exec \"$0\" list HKLM >/dev/null").status, 0);
}

// A set refused for want of room (here a file-size limit) leaves the store byte for byte as it
// was: no new key, no temporary copy, and the process ends with its answer, not the limit's
// signal.
TEST_F(RegistryToolRun, ASetPastAFileSizeLimitAnswersNoRoomAndChangesNothing) {
    ASSERT_EQ(tool({"set", "HKLM\\SOFTWARE\\Old", "v", "dword:7"}).status, 0);
    const std::string before = bytes();
    const std::string digits(40000, 'a');  // 20 000 bytes: far past 8 blocks
    const auto r = shell("ulimit -f 8 && exec \"$0\" set \"$1\" v \"$2\"",
                         {"HKLM\\SOFTWARE\\NewKey", "hex:" + digits});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no room"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(registry error 112)"), std::string::npos) << r.err;
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(entries(), (std::vector<std::string>{"registry", "registry.lock"}));
    const auto listed = tool({"list", "HKLM\\SOFTWARE\\NewKey"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("(registry error 2)"), std::string::npos) << listed.err;
}

}  // namespace
