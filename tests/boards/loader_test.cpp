// The driver-module loader, which runs before main: child processes over copies of the simulated
// driver in folders of their own, reading what the child prints, what the debugging channel
// says and what each copy logged up to its unload.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim_support.h"
#include "tests/std/child.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::ChildResult;
using tqx::test::runChild;
using tqx::test::SimFolder;
using tqx::test::testProgram;

// Sim copies in the folders of a search path: folder 0 is the SimFolder's own, folder 1 a
// subfolder of it.
class Loader : public ::testing::Test {
  protected:
    // A copy named `name` in folder `folder`, with module settings and further sections.
    std::string copy(const std::string& name, const std::string& settings, int folder = 0) {
        sims_.copy(name, settings, folder == 0 ? "" : "second");
        names_.push_back(name);
        return path(name, folder);
    }
    std::string path(const std::string& name, int folder = 0) const {
        return sims_.dir() + (folder == 0 ? "/" : "/second/") + name;
    }
    // The child's run, unchecked.
    ChildResult launch(const std::vector<std::string>& args, bool bothFolders = false) const {
        ChildOptions options;
        options.env = {"NORVANE_SYSTEM_PATH=" + sims_.dir() +
                           (bothFolders ? ";" + sims_.dir() + "/second" : ""),
                       "TQX_SIM_SETTINGS=" + sims_.settingsPath()};
        options.unset = {"NORVANE_PATH"};
        return runChild(testProgram("loader_child"), args, options);
    }
    // The child's run, which ends with status 0 and leaves every copy unloaded clean.
    ChildResult run(const std::vector<std::string>& args = {}, bool bothFolders = false) {
        ChildResult r = launch(args, bothFolders);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        for (const std::string& name : names_) sims_.expectUnloadedClean(name);
        return r;
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    int count(const std::string& text, const std::string& part) const {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    SimFolder sims_;
    std::vector<std::string> names_;
};

TEST_F(Loader, SearchesBothPatternsAndTheLaterModulesFormatWins) {
    // Folder 0 holds only the older pattern, folder 1 the newer: folder 1's module loads first.
    copy("dadoza_x64_.dll", "formats = 1\n[dadoza_x64_.dll format 0]\nname = Shared\nwidth = 100");
    copy("dadozb_x64r.dll", "formats = 1\n[dadozb_x64r.dll format 0]\nname = Shared\nwidth = 200",
         1);
    const ChildResult r = run({"--find", "Shared"}, true);
    EXPECT_TRUE(has(r.out, "formats 2\nformat Shared|200|480|8|-1|\nformat Shared|100|480|8|-1|\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "find Shared 100\n")) << r.out;
}

TEST_F(Loader, FormatsComeFromTheNewerEnumeratorWithTheirModes) {
    copy("dadoze_x64r.dll",
         "root = 21 22 115 35\nformats = 2\n"
         "[dadoze_x64r.dll format 0]\nname = Via 115\nlists = 115\nmode = 3\nbits = 16\n"
         "[dadoze_x64r.dll format 1]\nname = Via 35\nlists = 35");
    copy("dadozf_x64r.dll",
         "root = 21 22 35\nformats = 1\n"
         "[dadozf_x64r.dll format 0]\nname = Maker Model 640x480\nlists = 35");
    const ChildResult r = run();
    EXPECT_TRUE(has(r.out,
                    "formats 2\nformat Via 115|640|480|16|3|115\n"
                    "format Maker Model 640x480|640|480|8|-1|Model\n"))
        << r.out;
}

TEST_F(Loader, ADriverFormatOfABuiltInNameWinsAndTheRowBuildsNothing) {
    copy("dadozx_x64r.dll",
         "formats = 1\n[dadozx_x64r.dll format 0]\nname = Sony XC75 640x480\n"
         "width = 123");
    const ChildResult r = run({"--find", "Sony XC75 640x480"});
    EXPECT_TRUE(has(r.out, "find Sony XC75 640x480 123\nrow 1\n")) << r.out;
}

TEST_F(Loader, AcceleratedModulesMakeTheirBoardsAtTheFirstCount) {
    copy("dadozp_x64r.dll",
         "root = 21 22 100\naccelerator = ready\n"
         "[dadozp_x64r.dll board 0]\ntype = AAA");
    copy("dadozq_x64r.dll", "[dadozq_x64r.dll board 0]\ntype = ZZZ");
    copy("dadozn_x64r.dll",
         "root = 21 22 100\naccelerator = never\n"
         "[dadozn_x64r.dll board 0]\ntype = Never");
    const ChildResult r = run();
    // Sorted once, at the first count; the module that never gets ready stays pending.
    EXPECT_TRUE(
        has(r.out, "before [ZZZ]\ncount 2\nafter [AAA] [ZZZ]\nrecount 2\nactive 2 pending 1\n"))
        << r.out;
    // One wait at the first count, one when the module is released: no retry.
    EXPECT_EQ(2, count(sims_.log("dadozn_x64r.dll"), " 100.4 -> "));
}

TEST_F(Loader, KeepsModulesWithBoardsOrDiscoveryAndUnloadsTheRest) {
    const std::string discovering = copy("dadozd_x64r.dll", "root = 21 124");
    const std::string idle = copy("dadozi_x64r.dll", "root = 21");
    const ChildResult r = run({"--loaded", discovering, "--loaded", idle});
    EXPECT_TRUE(has(r.out, "active 1 pending 0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "loaded " + discovering + " yes\nloaded " + idle + " no\n")) << r.out;
}

TEST_F(Loader, DiscoveryMakesOnlyTheNewBoards) {
    const std::string boards =
        "[dadozg_x64r.dll board 0]\ntype = G0\n"
        "[dadozg_x64r.dll board 1]\ntype = G1\n";
    copy("dadozg_x64r.dll", "root = 21 22 124\n" + boards);
    const std::string grown = sims_.file(
        "grown.ini",
        "[dadozg_x64r.dll]\nroot = 21 22 124\nlog = " + sims_.logPath("dadozg_x64r.dll") + "\n" +
            boards + "[dadozg_x64r.dll board 2]\ntype = G2\n");
    const ChildResult r = run({"--discover", grown});
    EXPECT_TRUE(has(r.out, "after [G0] [G1]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "discovering 1\ndiscovered [G0] [G1] [G2]\ndiscovered [G0] [G1] [G2]\n"))
        << r.out;
}

TEST_F(Loader, SkipsWhatCannotBeMadeAndSaysSo) {
    const std::string junk = sims_.file("dadozjunk_x64r.dll", std::string("not a module"));
    copy("dadozk_x64r.dll",
         "formats = 0\n[dadozk_x64r.dll board 0]\ntype = Skip\ninterfaces = 116\n"
         "[dadozk_x64r.dll board 1]\ntype = Keep");
    copy("dadozu_x64r.dll",
         "formats = 0\nhostile.22.5 = null\n[dadozu_x64r.dll board 0]\ntype = Null");
    copy("dadozo_x64r.dll", "boards = 0\nformats = 1\nhostile.36.3 = count 300");
    copy("dadozw_x64r.dll", "boards = 0\nformats = 1\nhostile.36.3 = illformed");
    const ChildResult r = run();
    EXPECT_TRUE(has(r.out, "after [Keep]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "formats 0\n")) << r.out;
    const std::string missing =
        "qcUnknownFG::MissingFunctionality: no further information provided";
    for (const std::string& said :
         {"Driver module " + junk + ": cannot be loaded",
          "Driver module " + path("dadozk_x64r.dll") + ": board 0 skipped: " + missing,
          "Driver module " + path("dadozu_x64r.dll") + ": board 0 skipped: " + missing,
          "Driver module " + path("dadozo_x64r.dll") +
              ": format 0 skipped: qcBoard::BadParams: a format name of 300 characters",
          "Driver module " + path("dadozw_x64r.dll") + ": format 0 skipped: qcBadUnicodeChar"})
        EXPECT_TRUE(has(r.err, said)) << said << "\n" << r.err;
}

// Planted modules in places others could change, and files that are no modules at all: each
// case's folder comes first on the path, a real driver after it (or beside the plant). The plant
// leaves a mark when its code runs.
TEST(LoaderTrust, LoadsOnlyFromPlacesNobodyElseCanChange) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    // What a case makes of the plant, and what becomes of it.
    enum : unsigned {
        kOtherOwnsFolder = 1,
        kOtherOwnsFile = 2,
        kOtherGroup = 4,  // the folder's group holds another user
        kRealBeside = 8,  // the real driver in the plant's folder, else in a later one
        kLoads = 16,      // the plant's code runs
        kPipe = 32,       // the plant is a pipe, beside a folder named like a module
    };
    struct Case {
        const char* what;
        std::string folder;                                 // the plant's, under the sims' own
        std::vector<std::pair<std::string, mode_t>> modes;  // folders made first, in order
        mode_t fileMode;
        unsigned flags;
        std::string said;  // on the debugging channel; {F} is the plant's folder
    };
    const std::string fileSkipped = "TQX: file \"{F}/dadozplant_x64r.dll\" skipped: ";
    const std::string noEntry = "Driver module {F}/dadozplant_x64r.dll: has no entry";
    const std::string folderSkipped = "search path folder \"{F}\" skipped: ";
    const std::vector<Case> cases = {
        {"a 1777 folder",
         "t",
         {{"t", 01777}},
         0755,
         0,
         folderSkipped + "it may be written by other users"},
        {"0755 inside 0777",
         "o/i",
         {{"o", 0777}, {"o/i", 0755}},
         0755,
         0,
         "skipped: the folder {F}/.. above it may be written by other users"},
        {"a group-writable folder",
         "g",
         {{"g", 0775}},
         0755,
         kOtherGroup,
         folderSkipped + "it may be written by its group"},
        {"a world-writable file",
         "w",
         {{"w", 0755}},
         0666,
         kRealBeside,
         fileSkipped + "it may be written by other users"},
        {"a world-writable file alone in the first folder",
         "w",
         {{"w", 0755}},
         0666,
         0,
         fileSkipped + "it may be written by other users"},
        {"a trusted folder", "s", {{"s", 0755}}, 0755, kRealBeside | kLoads, noEntry},
        {"under a root-owned sticky folder",
         "k/m",
         {{"k", 01777}, {"k/m", 0755}},
         0755,
         kRealBeside | kLoads,
         noEntry},
        {"another user's folder",
         "u",
         {{"u", 0755}},
         0755,
         kOtherOwnsFolder,
         folderSkipped + "it is owned by another user"},
        {"another user's file",
         "v",
         {{"v", 0755}},
         0755,
         kOtherOwnsFile | kRealBeside,
         fileSkipped + "it is owned by another user"},
        {"another user's file alone in the first folder",
         "v",
         {{"v", 0755}},
         0755,
         kOtherOwnsFile,
         fileSkipped + "it is owned by another user"},
        {"a pipe and a folder named like modules",
         "p",
         {{"p", 0755}},
         0755,
         kPipe,
         fileSkipped + "it is a pipe, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another owner needs root to make; the group case only shows its group better as root.
        if ((c.flags & (kOtherOwnsFolder | kOtherOwnsFile)) && !root) continue;
        SimFolder sims;
        for (const auto& [name, mode] : c.modes) {
            const std::string dir = sims.dir() + "/" + name;
            std::filesystem::create_directories(dir);
            ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        }
        const std::string plantFolder = sims.dir() + "/" + c.folder;
        const std::string plant = plantFolder + "/dadozplant_x64r.dll";
        if (c.flags & kPipe) {
            ASSERT_EQ(::mkfifo(plant.c_str(), 0644), 0);
            std::filesystem::create_directory(plantFolder + "/dadozdir_x64r.dll");
        } else {
            std::filesystem::copy_file(TQX_MODULE_WITHOUT_ENTRY, plant);
            ASSERT_EQ(::chmod(plant.c_str(), c.fileMode), 0);
        }
        // Another user's file or folder, or a group that holds another user (root can give them).
        const auto chownIf = [&](bool wanted, const std::string& path, uid_t owner) {
            return !(root && wanted) || ::chown(path.c_str(), owner, kNobody) == 0;
        };
        ASSERT_TRUE(chownIf(c.flags & kOtherOwnsFile, plant, kNobody));
        ASSERT_TRUE(chownIf(c.flags & kOtherOwnsFolder, plantFolder, kNobody));
        ASSERT_TRUE(chownIf(c.flags & kOtherGroup, plantFolder, 0));
        const std::string realFolder = (c.flags & kRealBeside) ? c.folder : "real";
        sims.copy("dadozreal_x64r.dll", "[dadozreal_x64r.dll board 0]\ntype = Real", realFolder);
        ASSERT_EQ(
            ::chmod((sims.dir() + "/" + realFolder).c_str(), (c.flags & kRealBeside) ? 0755 : 0700),
            0);
        // Group and others may not write the copy, whatever the umask made of it.
        ASSERT_EQ(::chmod((sims.dir() + "/" + realFolder + "/dadozreal_x64r.dll").c_str(), 0755),
                  0);

        const std::string mark = sims.dir() + "/mark";
        ChildOptions options;
        options.env = {"NORVANE_SYSTEM_PATH=" + plantFolder + ";" + sims.dir() + "/real",
                       "TQX_SIM_SETTINGS=" + sims.settingsPath(), "TQX_TEST_MODULE_MARK=" + mark};
        options.unset = {"NORVANE_PATH"};
        options.quietSeconds = 10;  // a pipe opened for reading would wait for ever
        const ChildResult r = runChild(testProgram("loader_child"), {}, options);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("after [Real]\n")) << r.out;
        EXPECT_EQ(std::filesystem::exists(mark), (c.flags & kLoads) != 0);
        std::vector<std::string> said = {c.said};
        if (c.flags & kPipe)
            said.push_back(
                "TQX: file \"{F}/dadozdir_x64r.dll\" skipped: it is a folder, not a "
                "regular file");
        for (std::string& line : said) {
            if (const auto at = line.find("{F}/.."); at != std::string::npos)
                line.replace(at, 6, plantFolder.substr(0, plantFolder.rfind('/')));
            else if (const auto at2 = line.find("{F}"); at2 != std::string::npos)
                line.replace(at2, 3, plantFolder);
            const auto at = r.err.find(line);
            EXPECT_NE(std::string::npos, at) << line << "\n" << r.err;
            EXPECT_EQ(std::string::npos, r.err.find(line, at + 1)) << "said once\n" << r.err;
        }
        sims.expectUnloadedClean("dadozreal_x64r.dll");
    }
}

TEST_F(Loader, BoundsTheCountsADriverReports) {
    copy("dadozb_x64r.dll", "boards = 4096\nhostile.22.3 = count 5000\nformats = 0");
    copy("dadoze_x64r.dll", "root = 21 115\nformats = 1\nhostile.115.3 = endless");
    const ChildResult r = run();
    EXPECT_TRUE(has(r.out, "formats 4096\n")) << r.out.substr(0, 200);
    EXPECT_TRUE(has(r.out, "count 4096\n")) << r.out.substr(0, 200);
    EXPECT_TRUE(
        has(r.err, path("dadozb_x64r.dll") + ": reports 5000 boards; only the first 4096 are used"))
        << r.err;
    EXPECT_TRUE(has(
        r.err, path("dadoze_x64r.dll") + ": lists more than 4096 formats; the rest are ignored"))
        << r.err;
}

TEST_F(Loader, TheShutdownFunctionMayRunWhileFramesAreDelivered) {
    // The delivery path reads the singleton while the shutdown function clears it: under the
    // thread sanitizer a plain read there fails the child.
    copy("dadozs_x64r.dll", "");
    const ChildResult r = run({"--shutdown-while-delivering", "0"});
    EXPECT_TRUE(has(r.out, "owner gone\n")) << r.out;
    EXPECT_FALSE(has(r.err, "ThreadSanitizer")) << r.err;
}

TEST_F(Loader, AnExitWhileAnotherThreadCompletesEndsCleanly) {
    // The loader goes at exit while the second thread is inside completions that enter packages
    // on its owner: under the address or the thread sanitizer a completion reaching a deleted
    // owner fails the child. The FIFO is the thread's, so its module stays loaded to the end.
    copy("dadozs_x64r.dll", "");
    for (const char* format : {"TQX Sim 640x480", "TQX Sim16 640x480"}) {
        const ChildResult r = launch({"--exit-while-completing", format});
        EXPECT_EQ(0, r.status) << format << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out, "completing\n")) << r.out;
        EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error")) << r.err;
    }
}

TEST_F(Loader, ModulesAreReleasedBeforeLibraryThreadsStop) {
    copy("dadozt_x64r.dll", "");
    run({"--trace", sims_.logPath("dadozt_x64r.dll")});
    // Every object of the module was released by the shutdown functions; the run-time may keep
    // the file mapped a little longer, while it finalises the process's modules.
    const std::string log = sims_.log("dadozt_x64r.dll");
    const auto shutdown = log.find("step shutdown functions"),
               threads = log.find("step thread shutdown");
    ASSERT_NE(std::string::npos, shutdown) << log;
    ASSERT_NE(std::string::npos, threads) << log;
    EXPECT_TRUE(has(log.substr(shutdown, threads - shutdown), "delete board")) << log;
    const std::string after = log.substr(threads);
    EXPECT_FALSE(has(after, "delete ") || has(after, "release ")) << after;
}

}  // namespace
