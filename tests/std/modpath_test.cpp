/*
 * Checks how the library builds its search path from two environment variables, finds files along
 * it and loads modules from it. The fixture gives each test its own temporary root, clears both
 * variables and restores them afterwards. Tests create folders and files with exact permissions,
 * because these decide what a search uses and what it skips. Path searches and loads report a skip
 * on standard error once per name in the process, so tests that check those lines capture the
 * stream and use names of their own run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tqx/std/modpath.h>

#include "tests/std/tempdir.h"

namespace fs = std::filesystem;
namespace tp = tqx::platform;

namespace {

// Copies each char to one wchar_t without decoding, so it suits ASCII paths only.
std::wstring widened(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Temporary folders, the two path variables saved and cleared, and the debugging channel's
// output (standard error) captured on request.
class SearchPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty root, folder() would create its folders directly under /, so the setup
        // stops here.
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
        for (const char* name : {"NORVANE_SYSTEM_PATH", "NORVANE_PATH"}) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // An empty optional records a variable that was not set, as distinct from one set to
            // an empty string.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Same order as in SetUp, because saved_ is matched to the names by position.
        const char* names[] = {"NORVANE_SYSTEM_PATH", "NORVANE_PATH"};
        for (int i = 0; i < 2; ++i) {
            if (saved_[i])
                ::setenv(names[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
        std::error_code ec;
        // Gives the owner full access to the root so that its entries can be removed. Passing ec
        // keeps a failed cleanup from throwing a filesystem error.
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    std::string folder(const std::string& name, fs::perms perms = fs::perms::owner_all) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        // Permissions are set in a second step because the umask cuts down those given at
        // creation: with umask 022, a folder asked for as 0777 would come out as 0755 and no
        // longer be writable by others.
        fs::permissions(path, perms);
        return path;
    }
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    static void touch(const std::string& path) { std::ofstream(path) << "x"; }
    static std::string testModule() {
        return std::string(TQX_TEST_PROGRAM_DIR) + "/tqx_test_module.so";
    }

    // Runs a step with standard error going to a file; returns what was written.
    template <class Step>
    std::string captureStderr(Step step) {
        const std::string file = root_ + "/stderr.txt";
        // Flushed before the switch so that earlier output stays out of the file, and again after
        // the step so that the step's output gets into it.
        std::fflush(stderr);
        // The switch is made on descriptor 2 itself, so output is caught whichever library writes
        // it. This duplicate keeps the real standard error open for putting back.
        const int saved = ::dup(2);
        // O_TRUNC empties the file left by an earlier capture, so each result holds the output of
        // its own step alone.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        step();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tqx::test::TempDir temp_;
    std::string root_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(SearchPathTest, ModuleDirectoryIsTheLibrarysFolder) {
    const std::wstring dir = qf_moduleDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), L'/');
    EXPECT_EQ(dir.front(), L'/');
    std::string narrow(dir.begin(), dir.end());
    // The file name is appended without a separator, which relies on the directory ending in a
    // slash.
    EXPECT_TRUE(fs::exists(narrow + "libtqx.so.0")) << narrow;
}

// The module directory stands in for NORVANE_SYSTEM_PATH when that is unset, and NORVANE_PATH
// follows after a semicolon. Both variables are read at each call, so a change shows at once, and
// separators inside a value such as /e/b/:;x pass through untouched.
TEST_F(SearchPathTest, PathIsBuiltFromTheVariablesAsTheyStand) {
    EXPECT_EQ(qf_librarySearchPath(), qf_moduleDirectory());
    ::setenv("NORVANE_SYSTEM_PATH", "/d/a", 1);
    EXPECT_EQ(qf_librarySearchPath(), L"/d/a");
    ::setenv("NORVANE_PATH", "/e/b/:;x", 1);
    EXPECT_EQ(qf_librarySearchPath(), L"/d/a;/e/b/:;x");
    ::unsetenv("NORVANE_SYSTEM_PATH");
    EXPECT_EQ(qf_librarySearchPath(), qf_moduleDirectory() + L";/e/b/:;x");
}

TEST_F(SearchPathTest, AnItemThatIsNotUtf8IsSkippedAndTheOthersSearched) {
    const std::string good = folder("good");
    touch(good + "/abc1.dll");
    fs::copy_file(testModule(), good + "/x.so");
    // A name of this run's own, so that the once-only line is this case's.
    const std::string bad = "/\xFF\xFE" + root_.substr(root_.rfind('-')) + "\\";
    // The report writes bytes that are not UTF-8, and the backslash, as \x and two hexadecimal
    // digits, so a backslash reads \x5C. The end of the name comes from the last dash in root_,
    // which must be there: without one, rfind gives npos and substr throws.
    const std::string shown = "/\\xFF\\xFE" + root_.substr(root_.rfind('-')) + "\\x5C";
    ::setenv("NORVANE_SYSTEM_PATH", "/d/a", 1);
    ::setenv("NORVANE_PATH", (bad + ":" + good).c_str(), 1);
    std::wstring path;
    std::vector<std::wstring> list;
    tp::ModuleHandle m = nullptr;
    // One capture spans all three calls, since each of them works from the same bad folder and
    // together they may print its line just once.
    const std::string err = captureStderr([&] {
        path = qf_librarySearchPath();
        qf_findFilesAlongPath(L"abc", L".dll", path, list);
        m = qf_loadLibraryAlongPath(L"x.so");
    });
    // Only the bad name is dropped. The separators on both sides stay and leave an empty item
    // between them, which a search passes over.
    EXPECT_EQ(path, L"/d/a;:" + widened(good));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], widened(good + "/abc1.dll"));
    EXPECT_NE(m, nullptr) << tp::moduleError();
    // EXPECT_NE lets the test go on after a failure, so the handle can still be null here.
    if (m) tp::unloadModule(m);
    EXPECT_EQ(err,
              "TQX: search path folder \"" + shown + "\" skipped: its name is not valid UTF-8\n");
}

// Names match without regard to case, and the search ends at the first folder with a match, so
// abc5.dll in three is not added once two has matched. ABC2.DLL is expected after abc1.dll,
// although plain byte order would put capitals first.
TEST_F(SearchPathTest, FilesComeFromTheFirstFolderWithAMatch) {
    const std::string one = folder("one"), two = folder("two"), three = folder("three");
    touch(two + "/abc1.dll");
    touch(two + "/ABC2.DLL");
    touch(two + "/abc3.dllx");  // the suffix must end the name
    touch(two + "/xabc4.dll");  // the prefix must start it
    touch(three + "/abc5.dll");
    fs::create_directory(two + "/abc6.dll");  // folders are not files
    struct Case {
        const char* what;
        std::wstring path;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"semicolons",
         widened(one + ";" + two + ";" + three),
         {widened(two + "/abc1.dll"), widened(two + "/ABC2.DLL")}},
        {"colons and a trailing slash",
         widened(one + ":" + two + "/:" + three),
         {widened(two + "/abc1.dll"), widened(two + "/ABC2.DLL")}},
        {"empty and relative folders skipped",
         widened(";;relative:" + three + ";" + two),
         {widened(three + "/abc5.dll")}},
        {"nothing anywhere", widened(one), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry already in the list must survive: matches are appended, and a search that
        // finds nothing leaves the list as it was.
        std::vector<std::wstring> list{L"kept"};
        qf_findFilesAlongPath(L"abc", L".dll", c.path, list);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected);
    }
    // Folder one had no match until now. With this file it becomes the first folder that has one,
    // so the files in two drop out of the result.
    touch(one + "/abcX.DLL");
    std::vector<std::wstring> list;
    qf_findFilesAlongPath(L"ABC", L".Dll", widened(one + ";" + two), list);
    EXPECT_EQ(list, std::vector<std::wstring>{widened(one + "/abcX.DLL")});
    list.clear();
    qf_findFilesInDirectory(L"abc", L"", widened(two), list);  // no suffix: all that start with abc
    // The three are abc1.dll, ABC2.DLL and abc3.dllx. xabc4.dll fails the prefix and abc6.dll is a
    // folder.
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(SearchPathTest, UntrustedFoldersAreSkippedWithTheirReasonOnce) {
    const std::string open = folder("open", fs::perms::all);
    // The sticky bit keeps users from removing or renaming each other's files, but not from adding
    // new ones, so this folder is skipped like the open one.
    const std::string sticky = folder("sticky", fs::perms::all | fs::perms::sticky_bit);
    const std::string group = folder("group", fs::perms::owner_all | fs::perms::group_all);
    const std::string safe = folder("safe");
    for (const std::string& f : {open, sticky, group, safe}) touch(f + "/abc1.dll");
    const std::wstring path = widened(open + ";" + sticky + ";" + group + ";" + safe);
    std::vector<std::wstring> list;
    const std::string err =
        captureStderr([&] { qf_findFilesAlongPath(L"abc", L".dll", path, list); });
    EXPECT_EQ(list, std::vector<std::wstring>{widened(safe + "/abc1.dll")});
    // The open folder can be written by its group as well, yet its report names other users: the
    // wider access is the reason given.
    for (const std::string& said : {open + "\" skipped: it may be written by other users\n",
                                    sticky + "\" skipped: it may be written by other users\n",
                                    group + "\" skipped: it may be written by its group\n"})
        EXPECT_NE(err.find("TQX: search path folder \"" + said), std::string::npos) << err;
    list.clear();
    const std::string again =
        captureStderr([&] { qf_findFilesAlongPath(L"abc", L".dll", path, list); });
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(again, "") << "each skip is reported once";
}

// The first folder holds a pipe, a folder and a link to that folder, each under a matching name.
// None counts as a match, since the link is judged by what it leads to, so the search goes on to
// the second folder.
TEST_F(SearchPathTest, OnlyRegularFilesMakeAFolderHoldMatches) {
    const std::string first = folder("first"), second = folder("second");
    ASSERT_EQ(::mkfifo((first + "/abc1.dll").c_str(), 0600), 0);
    fs::create_directory(first + "/abc2.dll");
    fs::create_symlink(first + "/abc2.dll", first + "/abc3.dll");
    touch(second + "/abc4.dll");
    std::vector<std::wstring> list;
    qf_findFilesAlongPath(L"abc", L".dll", widened(first + ";" + second), list);
    EXPECT_EQ(list, std::vector<std::wstring>{widened(second + "/abc4.dll")});
    // Asking for the pipe by its exact name finds nothing either: it is passed over in first, and
    // second has no file of that name.
    EXPECT_EQ(qf_findFileAlongPath(L"abc1.dll", widened(first + ";" + second)), L"");
}

// A folder whose every match is passed over (a file that will never be read, a name that cannot
// be given to callers) is not the folder that holds matches: the next folder's are taken, and
// each name passed over is named once, with its reason.
TEST_F(SearchPathTest, NamesPassedOverDoNotEndTheSearchAndAreNamedOnce) {
    // Giving a file to another user takes root, so the case that does it runs only then.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        const char* name;  // in the first folder
        std::function<void(const std::string& at)> make;
        // Bytes that cannot be shown as they are appear here in their escaped form, so this can
        // differ from name.
        const char* shown;  // the name as the debugging channel gives it; null: not reported
        const char* why;
        bool needsRoot = false;  // another user's file: made with chown
    };
    // Returns a maker for a file with the given mode. The mode is set by chmod after creation,
    // because the umask would otherwise remove the write permission that the case is about.
    const auto file = [](mode_t mode) {
        return [mode](const std::string& at) {
            touch(at);
            ASSERT_EQ(::chmod(at.c_str(), mode), 0);
        };
    };
    // All names but the last match abc and .dll, so each is passed over for its own reason and
    // reported. The last starts with x and does not match, so its bad byte is never worth a
    // report.
    const Case cases[] = {
        {"a file others may write", "abc1.dll", file(0666), "abc1.dll",
         "it may be written by other users"},
        {"a file its group may write", "ABC1.DLL", file(0660), "ABC1.DLL",
         "it may be written by its group"},
        {"another user's file", "abc1.dll",
         [&](const std::string& at) {
             touch(at);
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         "abc1.dll", "it is owned by another user", true},
        {"a pipe", "abc1.dll",
         [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "abc1.dll",
         "it is a pipe, not a regular file"},
        {"a folder", "abc1.dll", [](const std::string& at) { fs::create_directory(at); },
         "abc1.dll", "it is a folder, not a regular file"},
        {"a link to nothing", "abc1.dll",
         [](const std::string& at) { fs::create_symlink(at + ".gone", at); }, "abc1.dll",
         "it is a link that leads nowhere"},
        {"a name without a UTF-8 form", "ABC\xFF\x01\\.dll", file(0644), "ABC\\xFF\\x01\\x5C.dll",
         "its name is not valid UTF-8"},
        {"a name without a UTF-8 form that does not match", "xabc\xFF.dll", file(0644), nullptr,
         nullptr},
    };
    // Numbers the cases that run, giving each its own pair of folders. Sharing them would carry
    // over files, and a path already reported would stay silent.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped without root: %s\n", c.what);
            continue;
        }
        const std::string first = folder("first" + std::to_string(n)),
                          second = folder("second" + std::to_string(n));
        ++n;
        c.make(first + "/" + c.name);
        // An ASSERT inside make leaves only that function, so the failure has to be picked up here
        // to end the test.
        if (HasFatalFailure()) return;
        touch(second + "/abc2.dll");
        const std::wstring path = widened(first + ";" + second);
        // An empty string means that the search may write nothing at all.
        const std::string said =
            c.shown ? "TQX: file \"" + first + "/" + c.shown + "\" skipped: " + c.why + "\n" : "";
        // Both passes must give the same list, but the report belongs to the first one: the second
        // finds the name already reported.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::wstring> list;
            const std::string err =
                captureStderr([&] { qf_findFilesAlongPath(L"abc", L".dll", path, list); });
            EXPECT_EQ(list, std::vector<std::wstring>{widened(second + "/abc2.dll")});
            EXPECT_EQ(err, pass == 0 ? said : "") << "named once";
        }
        // Beside a file that is taken, the folder holds matches and the search ends there.
        touch(first + "/abc0.dll");
        std::vector<std::wstring> list;
        qf_findFilesAlongPath(L"abc", L".dll", path, list);
        EXPECT_EQ(list, std::vector<std::wstring>{widened(first + "/abc0.dll")});
    }
}

TEST_F(SearchPathTest, LoadingTriesTheFoldersInOrderByFullPath) {
    const std::string a = folder("a"), b = folder("b"), open = folder("open", fs::perms::all);
    fs::copy_file(testModule(), b + "/x.so");
    fs::copy_file(testModule(), open + "/x.so");
    // Takes the address of a symbol inside the module and asks which file it was loaded from, so
    // the answer does not depend on the name given to the loader. A missing symbol gives an empty
    // string, which matches no expected path.
    const auto loadedFrom = [](tp::ModuleHandle m) {
        void* marker = tp::moduleSymbol(m, "tqx_test_module_marker");
        return marker ? tp::moduleFileOf(marker) : std::string();
    };

    // Without NORVANE_PATH the system's standard search decides: the path's folders are not used.
    ::setenv("NORVANE_SYSTEM_PATH", b.c_str(), 1);
    EXPECT_EQ(qf_loadLibraryAlongPath(L"x.so"), nullptr);

    // Each skip is reported once in the process: a name of this run's own.
    const std::string relative = "relative" + root_.substr(root_.rfind('-'));
    ::setenv("NORVANE_SYSTEM_PATH", (";" + open + ":" + relative + ";" + a).c_str(), 1);
    ::setenv("NORVANE_PATH", b.c_str(), 1);
    const fs::path cwd = fs::current_path();
    fs::current_path(b);  // a relative folder would find it here
    tp::ModuleHandle m = nullptr;
    // The items are an empty one, open, the relative name, a, and then b from NORVANE_PATH. open
    // has a copy of x.so but others may write to the folder, the relative name is refused, and a
    // has no file yet, so the copy in b is loaded.
    const std::string err = captureStderr([&] { m = qf_loadLibraryAlongPath(L"x.so", 0); });
    // Restored before the assertion, which could leave the test early with the process still
    // inside a folder that TearDown removes.
    fs::current_path(cwd);
    ASSERT_NE(m, nullptr) << tp::moduleError();
    EXPECT_EQ(loadedFrom(m), b + "/x.so");
    EXPECT_NE(err.find("\"" + relative + "\" skipped"), std::string::npos) << err;
    EXPECT_NE(err.find(open + "\" skipped"), std::string::npos) << err;
    tp::unloadModule(m);

    // a stands before b in the path, so its copy wins as soon as it exists.
    fs::copy_file(testModule(), a + "/x.so");
    m = qf_loadLibraryAlongPath(L"x.so");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(loadedFrom(m), a + "/x.so");
    tp::unloadModule(m);
    EXPECT_EQ(qf_loadLibraryAlongPath(L"missing.so"), nullptr);
    EXPECT_EQ(qf_loadLibraryAlongPath(L""), nullptr);
}

TEST_F(SearchPathTest, LoadingPassesOverFilesItMayNotTrust) {
    const std::string a = folder("a"), b = folder("b"), c = folder("c");
    fs::copy_file(testModule(), a + "/x.so");
    ::chmod((a + "/x.so").c_str(), 0666);
    // Opening a pipe for reading normally blocks until a writer appears, so the loader has to turn
    // it away without waiting on it.
    ASSERT_EQ(::mkfifo((b + "/x.so").c_str(), 0600), 0);
    fs::copy_file(testModule(), c + "/x.so");
    ::setenv("NORVANE_SYSTEM_PATH", (a + ";" + b).c_str(), 1);
    ::setenv("NORVANE_PATH", c.c_str(), 1);
    tp::ModuleHandle m = nullptr;
    const std::string err = captureStderr([&] { m = qf_loadLibraryAlongPath(L"x.so"); });
    ASSERT_NE(m, nullptr) << tp::moduleError();
    void* marker = tp::moduleSymbol(m, "tqx_test_module_marker");
    // The address inside the module and the handle itself must both lead to the file's own path,
    // under whatever name the loader opened it.
    EXPECT_EQ(tp::moduleFileOf(marker), c + "/x.so");
    EXPECT_EQ(tp::moduleFileName(m), c + "/x.so");
    EXPECT_NE(err.find("TQX: file \"" + a + "/x.so\" skipped: it may be written by other users"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("TQX: file \"" + b + "/x.so\" skipped: it is a pipe, not a regular file"),
              std::string::npos)
        << err;
    tp::unloadModule(m);
}

TEST_F(SearchPathTest, ModulesLoadedThroughDescriptorsStayApart) {
    const std::string a = folder("a"), b = folder("b");
    fs::copy_file(testModule(), a + "/x.so");
    fs::copy_file(testModule(), b + "/x.so");
    // Each load's descriptor stays open while its module is loaded, so a later file can never
    // be taken for a module already loaded under the same descriptor name.
    for (int round = 0; round < 2; ++round) {
        // The second round repeats the loads after all handles were given back, so a name or path
        // remembered from the first round would show as a wrong result.
        tp::ModuleHandle first = tp::loadTrustedModule(a + "/x.so");
        ASSERT_NE(first, nullptr) << tp::moduleError();
        tp::ModuleHandle again = tp::loadTrustedModule(a + "/x.so");
        tp::ModuleHandle second = tp::loadTrustedModule(b + "/x.so");
        ASSERT_NE(second, nullptr) << tp::moduleError();
        EXPECT_EQ(again, first) << "the same file is the same module";
        EXPECT_NE(second, first);
        EXPECT_EQ(tp::moduleFileName(first), a + "/x.so");
        EXPECT_EQ(tp::moduleFileOf(tp::moduleSymbol(second, "tqx_test_module_marker")),
                  b + "/x.so");
        // again and first are the same handle obtained by two loads, so it is given back twice.
        EXPECT_TRUE(tp::unloadModule(again));
        EXPECT_TRUE(tp::unloadModule(first));
        EXPECT_TRUE(tp::unloadModule(second));
    }
}

TEST_F(SearchPathTest, OneFileIsFoundByItsExactNameInTheFirstUsableFolder) {
    const std::string open = folder("open", fs::perms::all);  // others may write: skipped
    const std::string one = folder("one"), two = folder("two");
    touch(open + "/res.dll");
    // Differs from res.dll in case alone. The prefix search would accept it, but the look-up of
    // one file compares names exactly.
    touch(one + "/RES.DLL");
    touch(two + "/res.dll");
    fs::create_directory(one + "/dir.dll");
    touch(two + "/dir.dll");
    const std::wstring path = widened("rel;" + open + ";" + one + ";" + two);
    const std::string err = captureStderr([&] {
        // open has res.dll but is not used, and one has only the capital form, so the search
        // reaches two.
        EXPECT_EQ(qf_findFileAlongPath(L"res.dll", path), widened(two + "/res.dll"));
        EXPECT_EQ(qf_findFileAlongPath(L"RES.DLL", path), widened(one + "/RES.DLL"));
        EXPECT_EQ(qf_findFileAlongPath(L"dir.dll", path), widened(two + "/dir.dll"))
            << "a folder is not a file";
        // Names that are empty, consist of dots or contain either kind of slash give the same
        // empty result as a file that is not there.
        for (const wchar_t* name : {L"", L".", L"..", L"two/res.dll", L"..\\res.dll", L"none.dll"})
            EXPECT_EQ(qf_findFileAlongPath(name, path), L"") << name;
    });
    EXPECT_EQ(err, "") << "skipped folders are not reported by this look-up";
}

TEST_F(SearchPathTest, AFileTheRulesTurnAwayDoesNotHideTheNextFolders) {
    const std::string one = folder("one"), two = folder("two");
    touch(one + "/res.dll");
    fs::permissions(one + "/res.dll", fs::perms::all);  // anyone may write it: never read
    touch(two + "/res.dll");
    const std::wstring path = widened(one + ";" + two);
    // Receives one text for each file passed over. When the caller supplies this list, nothing
    // goes to standard error.
    std::vector<std::wstring> skips;
    const std::string err = captureStderr([&] {
        EXPECT_EQ(qf_findFileAlongPath(L"res.dll", path, &skips), widened(two + "/res.dll"));
    });
    EXPECT_EQ(err, "") << "the look-up notes its skips for the caller";
    ASSERT_EQ(skips.size(), 1u);
    // The wording is that of the printed report, without the newline at its end.
    EXPECT_EQ(skips[0], widened("TQX: file \"" + one +
                                "/res.dll\" skipped: it may be written by "
                                "other users"));
}

}  // namespace
