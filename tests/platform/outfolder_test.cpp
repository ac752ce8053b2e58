// Output folders under the trust rules: every link on the way judged before a folder is made,
// folders another user could change refused, files that stand under their names only whole and
// as written, and temporaries that only a writer gone leaves, removed by the next.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <tqx/platform/outfolder.h>

#include "child.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace tp = tqx::platform;

// A user and group that own nothing of the test's.
constexpr uid_t kOutNobody = 65534;

// A folder of the test's own under /tmp, root's and private, removed at the end.
class OutFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(root_.empty()); }
    static bool root() { return ::geteuid() == 0; }
    // A folder under the test's own, of the mode and owner given.
    std::string folder(const std::string& name, mode_t mode = 0755, uid_t owner = ::geteuid()) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, kOutNobody), 0);
        }
        return path;
    }
    // A link at `at` (a path under the test's folder) to `target`, owned by `owner`.
    std::string link(const std::string& at, const std::string& target, uid_t owner) {
        const std::string path = root_ + "/" + at;
        fs::create_symlink(target, path);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::lchown(path.c_str(), owner, kOutNobody), 0);
        }
        return path;
    }
    // Everything under a folder, its folders included, as paths relative to it.
    static std::vector<std::string> tree(const std::string& top) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            names.push_back(fs::relative(it->path(), top).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const tqx::test::TempDir dir_;
    const std::string root_ = dir_.path();
};

// Another user's link anywhere on the way, above the last name or in the target of the user's
// own link, is refused, naming it and its owner, and nothing is made where it leads.
TEST_F(OutFolderTest, EveryLinkOnThePathIsJudgedBeforeAnythingIsMade) {
    if (!root()) GTEST_SKIP() << "another user's link takes root to make";
    const std::string priv = folder("private", 0700);
    const std::string shared = folder("T", 01777);
    folder("T/theirs", 0755, kOutNobody);
    folder("open", 0777);
    folder("mine", 0700);
    const std::string theirs = link("T/theirs/l", priv, kOutNobody);
    const std::string planted = link("T/pl", priv, kOutNobody);
    const std::string open = link("open/l", priv, 0);
    link("mine/last", theirs + "/c", 0);
    const std::string refused = ": another user could lead the files wherever they point it";
    const struct {
        const char* what;
        std::string out;
        std::string why;
    } cases[] = {
        {"their link in their folder", root_ + "/T/theirs/l/a/out",
         "the link " + theirs +
             " on its way, which uid 65534 owns, stands in another user's folder" + refused},
        {"their link in a sticky folder", root_ + "/T/pl/out",
         "the link " + planted +
             " on its way, which uid 65534 owns, is another user's, in a "
             "folder others may write" +
             refused},
        {"root's link in a folder others may write", root_ + "/open/l/out",
         "the link " + open + " on its way, which uid 0 owns, stands in a folder others may write" +
             refused},
        {"root's own link as the last name, leading through theirs", root_ + "/mine/last",
         "the link " + theirs +
             " on its way, which uid 65534 owns, stands in another user's folder" + refused},
        {"their link as the last name", root_ + "/T/pl",
         "it is a link that another user owns (uid 65534), which would lead the files wherever "
         "that user points it"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tp::OutputFolder out;
        std::string why;
        EXPECT_FALSE(out.open(k.out, &why));
        EXPECT_EQ(k.why, why);
        EXPECT_EQ(-1, out.descriptor());
        EXPECT_EQ(std::vector<std::string>{}, tree(priv));
    }
    // Links nobody else could switch are followed, and the missing folders made where they lead.
    link("T/mine", priv, 0);
    tp::OutputFolder out;
    std::string why;
    ASSERT_TRUE(out.open(root_ + "/T/mine/a/b", &why)) << why;
    EXPECT_EQ((std::vector<std::string>{"a", "a/b"}), tree(priv));
    struct stat opened, made;
    ASSERT_EQ(0, ::fstat(out.descriptor(), &opened));
    ASSERT_EQ(0, ::stat((priv + "/a/b").c_str(), &made));
    EXPECT_EQ(made.st_ino, opened.st_ino);
}

// A folder another user owns, or one others may write without the sticky bit, is refused with
// its owner; one the user's group may write and a sticky one are written in.
TEST_F(OutFolderTest, AFolderAnotherUserCouldChangeIsRefused) {
    if (!root()) GTEST_SKIP() << "another user's folder takes root to make";
    const std::string change = ", so another user could change its files while they are written";
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        std::string why;  // empty: opened
    } cases[] = {
        {"another user's", 0755, kOutNobody,
         "it is owned by another user (the folder is uid 65534's)" + change},
        {"another user's, sticky", 01777, kOutNobody,
         "it is owned by another user (the folder is uid 65534's)" + change},
        {"root's, others may write", 0777, 0,
         "others may write in it and it has no sticky bit (the folder is uid 0's)" + change},
        {"root's, sticky", 01777, 0, ""},
        {"root's, its group may write", 0770, 0, ""},
        {"root's, private", 0700, 0, ""},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string at = folder("f" + std::to_string(n++), k.mode, k.owner);
        for (const std::string& path : {at, at + "/"}) {
            tp::OutputFolder out;
            std::string why;
            EXPECT_EQ(k.why.empty(), out.open(path, &why));
            EXPECT_EQ(k.why, why);
        }
        EXPECT_EQ(std::vector<std::string>{}, tree(at));
    }
}

// While another name on the way is switched between a folder and another user's link to a
// private folder, every open either refuses the link or makes and opens folders where it judged
// them: nothing is ever made in the private folder.
TEST_F(OutFolderTest, FoldersAreMadeInTheFolderJudgedNeverByPath) {
    if (!root()) GTEST_SKIP() << "another user's link takes root to make";
    const std::string priv = folder("private", 0700);
    const std::string shared = folder("T", 01777);
    const std::string swapped = shared + "/s";
    folder("T/s", 0755);
    // The other user's link, made aside and switched in and out with the folder in one step.
    const std::string aside = folder("aside", 0700) + "/l";
    ASSERT_EQ(0, ::symlink(priv.c_str(), aside.c_str()));
    ASSERT_EQ(0, ::lchown(aside.c_str(), kOutNobody, kOutNobody));
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        while (!done.load())
            ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
    });
    int opened = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        tp::OutputFolder out;
        std::string why;
        if (out.open(swapped + "/a/b/c", &why)) {
            ++opened;
        } else {
            ++refused;
            EXPECT_TRUE(why.find("which uid 65534 owns") != std::string::npos ||
                        why.find("cannot") != std::string::npos)
                << why;
        }
    }
    done = true;
    switcher.join();
    EXPECT_EQ(std::vector<std::string>{}, tree(priv));
    EXPECT_EQ(300, opened + refused);
}

// The names a folder holds, sorted.
std::vector<std::string> outFolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a name is one of this process's temporaries of the file `name`.
bool isPartOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".tqx-part-" + std::to_string(::getpid()) + "-";
    return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// Unnamed or under a temporary name, a file stands under its own name only whole; one dropped
// leaves nothing; a link planted under its name is replaced, and what it leads to stays.
TEST_F(OutFolderTest, AFileTakesItsNameOnlyWholeAndReplacesALinkThere) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "under a temporary name");
        const std::string at = folder(unnamed ? "u" : "n", 0700);
        const std::string kept = folder(unnamed ? "ku" : "kn", 0700) + "/kept";
        std::ofstream(kept) << "kept\n";
        ASSERT_EQ(0, ::symlink(kept.c_str(), (at + "/frame.ppm").c_str()));
        tp::OutputFolder out;
        std::string why;
        ASSERT_TRUE(out.open(at, &why, unnamed)) << why;
        EXPECT_EQ(unnamed, out.writesUnnamed());  // the test's file system has unnamed files
        {
            tp::WholeFile dropped;
            ASSERT_TRUE(dropped.create(out, "dropped.ppm", &why)) << why;
            ASSERT_TRUE(dropped.write("half", &why)) << why;
        }
        tp::WholeFile file;
        ASSERT_TRUE(file.create(out, "frame.ppm", &why)) << why;
        ASSERT_TRUE(file.write("P6 whole\n", &why)) << why;
        std::vector<std::string> during = outFolderNames(at);
        EXPECT_EQ(unnamed ? 1u : 2u, during.size());
        EXPECT_EQ("frame.ppm", during.back());  // the link, still there
        if (!unnamed) {
            EXPECT_TRUE(isPartOf(during.front(), "frame.ppm")) << during.front();
        }
        ASSERT_TRUE(file.commit(&why)) << why;
        EXPECT_EQ(std::vector<std::string>{"frame.ppm"}, outFolderNames(at));
        struct stat st;
        ASSERT_EQ(0, ::lstat((at + "/frame.ppm").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ("P6 whole\n", text(at + "/frame.ppm"));
        EXPECT_EQ("kept\n", text(kept));
    }
}

// A file of a folder's other writers put under a temporary's name, or the temporary renamed
// away, is never reported as the file written: every name that took a file is the file written,
// whole, and each other file says why.
TEST_F(OutFolderTest, AThreadSwappingTemporariesNeverGetsItsFileTakenForTheOneWritten) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "under a temporary name");
        const std::string at = folder(unnamed ? "u" : "n", 0770);  // its group may write
        tp::OutputFolder out;
        std::string why;
        ASSERT_TRUE(out.open(at, &why, unnamed)) << why;
        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (!done.load()) {
                DIR* dir = ::opendir(at.c_str());
                if (!dir) continue;
                std::vector<std::string> parts;
                while (const dirent* e = ::readdir(dir))
                    if (std::string(e->d_name).find(".tqx-part-") != std::string::npos)
                        parts.emplace_back(e->d_name);
                ::closedir(dir);
                for (const std::string& p : parts) {
                    const std::string from = at + "/" + p;
                    const std::string away = at + "/stolen-" + std::to_string(swaps.load());
                    if (::rename(from.c_str(), away.c_str()) != 0) continue;
                    std::ofstream(from) << "theirs";
                    ++swaps;
                }
            }
        });
        int written = 0;
        const std::string bytes(64 * 1024, 'r');
        for (int i = 0; i < 200; ++i) {
            const std::string name = "frame-" + std::to_string(i) + ".ppm";
            tp::WholeFile file;
            ASSERT_TRUE(file.create(out, name, &why)) << why;
            ASSERT_TRUE(file.write(bytes, &why)) << why;
            // Unflushed, so that the swapper does not take every temporary while it waits.
            if (file.commit(&why, false)) {
                ++written;
                EXPECT_EQ(bytes, text(at + "/" + name)) << name;
            } else {
                EXPECT_TRUE(why ==
                                "the file under its name is not the one written: the folder "
                                "was changed while it was written" ||
                            why.rfind("it cannot take its name", 0) == 0)
                    << why;
            }
        }
        done = true;
        swapper.join();
        EXPECT_GT(written, 0);
    }
}

// A temporary of this user that no writer holds and whose writer is gone (KILLed) is removed,
// of every file or of the one file named; one a writer holds, another user's, a link, and the
// user's own files of any name, however like a temporary, stay.
TEST_F(OutFolderTest, OnlyTemporariesOfWritersThatAreGoneAreRemoved) {
    const std::string at = folder("out", root() ? 01777 : 0700);
    const auto make = [&](const std::string& name) {
        std::ofstream(at + "/" + name) << "part";
        return at + "/" + name;
    };
    const std::string gone = ".tqx-part-" + std::to_string(tqx::test::endedProcess()) + "-";
    const std::string abandoned = ".frame-001.ppm" + gone + "Abc123";
    const std::string other = ".cam.ccf" + gone + "Xyz789";
    make(abandoned);
    make(other);
    const std::string held = make(".frame-002.ppm" + gone + "Def456");  // a writer holds it
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    std::vector<std::string> stay = {
        ".frame-002.ppm" + gone + "Def456",
        // The user's own: the form of temporaries of other programs and of earlier versions.
        ".x.part-abcdef", ".thesis.part-draft1", ".frame-003.ppm.part-Abc123",
        // Near the form, but not it.
        ".frame-004.ppm" + gone + "Gh789", ".frame-005.ppm.tqx-part--Jkl012",
        ".frame-006.ppm.tqx-part-01-Mno345", "frame-007.ppm" + gone + "Pqr678",
        ".tqx-part-" + std::to_string(::getppid()) + "-Stu901",  // no file's name
        // A running process's: its writer may not have locked it yet.
        ".frame-008.ppm.tqx-part-" + std::to_string(::getppid()) + "-Vwx234", "frame-009.ppm"};
    for (std::size_t i = 1; i < stay.size(); ++i) make(stay[i]);
    ASSERT_EQ(0, ::symlink("/nowhere", (at + "/.frame-010.ppm" + gone + "Opq678").c_str()));
    stay.push_back(".frame-010.ppm" + gone + "Opq678");
    if (root()) {
        const std::string theirs = make(".frame-011.ppm" + gone + "Rst901");
        ASSERT_EQ(0, ::chown(theirs.c_str(), kOutNobody, kOutNobody));
        stay.push_back(".frame-011.ppm" + gone + "Rst901");
    }
    std::sort(stay.begin(), stay.end());
    // A file under way in the folder, under a temporary name: a clean-up leaves it.
    tp::OutputFolder first;
    std::string why;
    ASSERT_TRUE(first.open(at, &why, false)) << why;
    tp::WholeFile writing;
    ASSERT_TRUE(writing.create(first, "frame-012.ppm", &why)) << why;
    ASSERT_TRUE(writing.write("P6 twelve\n", &why)) << why;
    tp::OutputFolder second;
    ASSERT_TRUE(second.open(at, &why)) << why;
    // Opening removes nothing; a clean-up of one file removes only that file's.
    EXPECT_TRUE(fs::exists(at + "/" + abandoned));
    second.removeAbandoned("cam.ccf");
    EXPECT_FALSE(fs::exists(at + "/" + other));
    EXPECT_TRUE(fs::exists(at + "/" + abandoned));
    second.removeAbandoned();
    std::vector<std::string> names = outFolderNames(at);
    const auto part = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return isPartOf(n, "frame-012.ppm");
    });
    ASSERT_NE(names.end(), part);
    names.erase(part);
    EXPECT_EQ(stay, names);
    ASSERT_TRUE(writing.commit(&why)) << why;
    EXPECT_EQ("P6 twelve\n", text(at + "/frame-012.ppm"));
    // The holder gone, the next clean-up takes its temporary too.
    ::close(holder);
    second.removeAbandoned();
    EXPECT_FALSE(fs::exists(held));
}

// A writer that ends without a word leaves a temporary under the library's form, which the
// next clean-up of its folder removes.
TEST_F(OutFolderTest, ATemporaryOfAKilledWriterIsRemoved) {
    const std::string at = folder("out", 0700);
    tp::OutputFolder out;
    std::string why;
    ASSERT_TRUE(out.open(at, &why, false)) << why;
    const pid_t pid = ::fork();
    if (pid == 0) {
        tp::WholeFile file;
        std::string ignored;
        const bool started = file.create(out, "frame.ppm", &ignored) && file.write("P6", &ignored);
        ::_exit(started ? 0 : 1);  // no drop: as a KILL ends it
    }
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_EQ(0, status);
    const std::vector<std::string> left = outFolderNames(at);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].rfind(".frame.ppm.tqx-part-" + std::to_string(pid) + "-", 0)) << left[0];
    out.removeAbandoned("frame.ppm");
    EXPECT_EQ(std::vector<std::string>{}, outFolderNames(at));
}

// However open the umask, a file is never more open than its final mode while it is written,
// and takes that mode before its name: the mode of the file it replaces when that is this
// user's, else 0666 less the umask.
TEST_F(OutFolderTest, AFileHasItsFinalModeBeforeItsName) {
    const mode_t umaskBefore = ::umask(0);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "under a temporary name");
        const std::string at = folder(unnamed ? "u" : "n", 0755);
        std::ofstream(at + "/kept.ccf") << "old\n";
        ASSERT_EQ(0, ::chmod((at + "/kept.ccf").c_str(), 0640));
        if (root()) {
            std::ofstream(at + "/planted.ccf") << "theirs\n";
            ASSERT_EQ(0, ::chmod((at + "/planted.ccf").c_str(), 0777));
            ASSERT_EQ(0, ::chown((at + "/planted.ccf").c_str(), kOutNobody, kOutNobody));
        }
        tp::OutputFolder out;
        std::string why;
        ASSERT_TRUE(out.open(at, &why, unnamed)) << why;
        for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
                 {"kept.ccf", 0640}, {"new.ccf", 0666}, {"planted.ccf", 0666}}) {
            if (name == "planted.ccf" && !root()) continue;
            SCOPED_TRACE(name);
            tp::WholeFile file;
            ASSERT_TRUE(file.create(out, name, &why)) << why;
            ASSERT_TRUE(file.write("new\n", &why)) << why;
            for (const std::string& entry : outFolderNames(at)) {
                struct stat st;
                if (isPartOf(entry, name) && ::lstat((at + "/" + entry).c_str(), &st) == 0) {
                    EXPECT_EQ(0600u, st.st_mode & 07777) << entry;
                }
            }
            ASSERT_TRUE(file.commit(&why)) << why;
            struct stat st;
            ASSERT_EQ(0, ::lstat((at + "/" + name).c_str(), &st));
            EXPECT_EQ(mode, st.st_mode & 07777);
            EXPECT_EQ(::geteuid(), st.st_uid);
            EXPECT_EQ("new\n", text(at + "/" + name));
        }
    }
    ::umask(umaskBefore);
}

// Under umask 000 the folders a program makes are still closed to others: each passes the rule
// the output folder is judged by, and none is left behind open to every user.
TEST_F(OutFolderTest, FoldersMadeUnderAnOpenUmaskAreNotOpenToOthers) {
    const mode_t umaskBefore = ::umask(0);
    tp::OutputFolder out;
    std::string why;
    const bool opened = out.open(root_ + "/new/a/b", &why);
    ::umask(umaskBefore);
    ASSERT_TRUE(opened) << why;
    for (const char* made : {"/new", "/new/a", "/new/a/b"}) {
        struct stat st;
        ASSERT_EQ(0, ::stat((root_ + made).c_str(), &st)) << made;
        EXPECT_EQ(0755u, st.st_mode & 07777) << made;
    }
}

// No folder is made in one another user could rename it in; a folder is refused whose way
// passes through one (a folder of root's in another user's folder can be swapped whole), and the
// folder above is judged as a reader judges the folders above what it loads.
TEST_F(OutFolderTest, NoFolderIsMadeOrUsedWhereAnotherUserCouldSwapIt) {
    if (!root()) GTEST_SKIP() << "another user's folder takes root to make";
    const std::string theirs = folder("theirs", 0755, kOutNobody);
    const std::string theirsOpen = folder("theirsOpen", 0777, kOutNobody);
    const std::string theirsSticky = folder("theirsSticky", 01777, kOutNobody);
    const std::string open = folder("open", 0777);
    const std::string sticky = folder("sticky", 01777);
    for (const std::string& above : {theirs, theirsOpen, theirsSticky, open, sticky})
        folder(fs::relative(above, root_).string() + "/mine", 0755);
    const struct {
        std::string path;
        std::string why;  // empty: opened; else a part of the reason
    } cases[] = {
        {theirs + "/x/y", "the folder " + theirs + "/x is not made: the folder " + theirs +
                              " it would stand in is owned by another user"},
        {open + "/x", "it would stand in may be written by others and has no sticky bit"},
        {theirsOpen + "/x", "is owned by another user"},
        {theirs + "/mine", "the folder " + theirs + " above it is owned by another user"},
        {theirsOpen + "/mine", "the folder " + theirsOpen + " above it is owned by another user"},
        {theirsSticky + "/mine", "above it is owned by another user"},
        {open + "/mine", "the folder " + open + " above it may be written by other users"},
        {sticky + "/mine", ""},
        {sticky + "/x", ""},
        {sticky + "/mine/x", ""},
    };
    for (const auto& k : cases) {
        tp::OutputFolder out;
        std::string why;
        EXPECT_EQ(k.why.empty(), out.open(k.path, &why)) << k.path << ": " << why;
        EXPECT_NE(std::string::npos, why.find(k.why)) << k.path << ": " << why;
    }
    for (const std::string& above : {theirs, theirsOpen, open})
        EXPECT_EQ(std::vector<std::string>{"mine"}, tree(above)) << "nothing made in " << above;
}

// A file written in place of one that was read replaces that file only as it was read: an edit
// saved in place or a new file renamed over it meanwhile stays, the new text and its temporary
// gone. The file it replaces gives it its group (and, to root, its owner).
TEST_F(OutFolderTest, AFileReplacesOnlyTheFileThatWasReadAndKeepsItsGroup) {
    const std::string at = folder("out", 0755);
    const std::string file = at + "/cam.ccf";
    const struct {
        const char* what;
        void (*meanwhile)(const std::string& file);
        bool replaced;
    } cases[] = {
        {"untouched", [](const std::string&) {}, true},
        {"saved in place",
         [](const std::string& f) { std::ofstream(f, std::ios::app) << "edit\n"; }, false},
        {"saved by rename",
         [](const std::string& f) {
             std::ofstream(f + ".new") << "old\nedit\n";
             fs::rename(f + ".new", f);
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::ofstream(file, std::ios::trunc) << "old\n";
        if (root()) {
            ASSERT_EQ(0, ::chown(file.c_str(), kOutNobody, kOutNobody));
        }
        struct stat read;
        ASSERT_EQ(0, ::stat(file.c_str(), &read));
        tp::OutputFolder out;
        std::string why;
        ASSERT_TRUE(out.open(at, &why)) << why;
        tp::WholeFile whole;
        ASSERT_TRUE(whole.create(out, "cam.ccf", &why)) << why;
        ASSERT_TRUE(whole.write("new\n", &why)) << why;
        k.meanwhile(file);
        const std::string before = text(file);
        bool changed = true;
        EXPECT_EQ(k.replaced, whole.commitOver(read, &why, &changed)) << why;
        EXPECT_EQ(!k.replaced, changed);
        EXPECT_EQ(k.replaced ? "new\n" : before, text(file));
        EXPECT_EQ(std::vector<std::string>{"cam.ccf"}, outFolderNames(at));
        struct stat now;
        ASSERT_EQ(0, ::stat(file.c_str(), &now));
        if (k.replaced && root()) {
            EXPECT_EQ(kOutNobody, now.st_uid);
            EXPECT_EQ(kOutNobody, now.st_gid);
        }
    }
}

// The file a new one replaces lends it its permission bits (never a set-user or set-group bit)
// and, to root, its owner and group; one another user planted lends nothing.
TEST_F(OutFolderTest, AReplacedFileLendsItsModeAndToRootItsGroup) {
    if (!root()) GTEST_SKIP() << "another user's file and group take root to make";
    const std::string at = folder("out", 0755);
    const mode_t fresh = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        mode_t wantMode;
        gid_t wantGroup;
    } cases[] = {
        {"root's, group nobody", 0, 0640, 0640, kOutNobody},
        {"root's, set-user and set-group bits", 0, 06755, 0755, kOutNobody},
        {"another user's", kOutNobody, 0664, fresh, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string file = at + "/frame.ppm";
        std::ofstream(file, std::ios::trunc) << "old\n";
        ASSERT_EQ(0, ::chown(file.c_str(), k.owner, kOutNobody));
        ASSERT_EQ(0, ::chmod(file.c_str(), k.mode));
        std::string why;
        ASSERT_TRUE(tp::writeWholeFile(file, "new\n", &why)) << why;
        struct stat now;
        ASSERT_EQ(0, ::stat(file.c_str(), &now));
        EXPECT_EQ("new\n", text(file));
        EXPECT_EQ(k.wantMode, now.st_mode & 07777);
        EXPECT_EQ(0u, now.st_uid);
        EXPECT_EQ(k.wantGroup, now.st_gid);
    }
}

// A folder reached by a caller's own walk is written in as an opened one is; a descriptor that
// is no folder's is refused.
TEST_F(OutFolderTest, AnAdoptedFolderIsWrittenInAndAFileIsRefused) {
    const std::string at = folder("out", 0755);
    const tqx::platform::OwnedFd dir(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    tp::OutputFolder out;
    std::string why;
    ASSERT_TRUE(out.adopt(dir.get(), &why)) << why;
    EXPECT_NE(dir.get(), out.descriptor()) << "a descriptor of its own";
    tp::WholeFile whole;
    ASSERT_TRUE(whole.create(out, "a.txt", &why)) << why;
    ASSERT_TRUE(whole.writeWith([](int fd) { return ::write(fd, "abc", 3) == 3; }, &why)) << why;
    ASSERT_TRUE(whole.commit(&why)) << why;
    EXPECT_EQ("abc", text(at + "/a.txt"));
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, outFolderNames(at));

    const tqx::platform::OwnedFd file(::open((at + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(out.adopt(file.get(), &why));
    EXPECT_EQ("it is no folder", why);
    EXPECT_EQ(-1, out.descriptor());
}

// A write that fails gives its system error beside the reason.
TEST_F(OutFolderTest, AFailedWriteKeepsItsSystemError) {
    const std::string at = folder("out", 0755);
    tp::OutputFolder out;
    std::string why;
    ASSERT_TRUE(out.open(at, &why)) << why;
    tp::WholeFile whole;
    ASSERT_TRUE(whole.create(out, "a.txt", &why)) << why;
    EXPECT_EQ(0, whole.error());
    EXPECT_FALSE(whole.writeWith(
        [](int) {
            errno = ENOSPC;
            return false;
        },
        &why));
    EXPECT_EQ(ENOSPC, whole.error());
    EXPECT_NE(std::string::npos, why.find("it cannot be written")) << why;
    whole.drop();
    EXPECT_TRUE(outFolderNames(at).empty());
}

}  // namespace
