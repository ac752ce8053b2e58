// The acquiring example's output folder as another local user could set it up against a run of
// root's: their link anywhere on its path, or a folder they could change, ends the run with
// status 1 naming the link or the owner, before anything is made or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "example_support.h"
#include "tempdir.h"

namespace acquire_folder_test {

using tqx::test::ChildResult;
using tqx::test::fileText;
using tqx::test::runExample;
using tqx::test::TempDir;

constexpr uid_t kOther = 65534;  // another user, who owns nothing of the test's

// Everything under a folder, as paths relative to it, sorted.
std::vector<std::string> treeOf(const std::string& top) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), top).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string madeFolder(const std::string& path, mode_t mode, uid_t owner = 0) {
    EXPECT_EQ(0, ::mkdir(path.c_str(), 0700));
    EXPECT_EQ(0, ::chmod(path.c_str(), mode));
    EXPECT_EQ(0, ::chown(path.c_str(), owner, owner));
    return path;
}

std::string madeLink(const std::string& path, const std::string& target, uid_t owner) {
    EXPECT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    EXPECT_EQ(0, ::lchown(path.c_str(), owner, owner));
    return path;
}

// Another user's link above the output folder's last name, in a folder of theirs or in a sticky
// folder others may write, and root's own link whose target runs through theirs: root's private
// folder gets nothing, a file of root's there stays as it was, and the run ends 1 naming the
// link and its owner.
TEST(AcquireFolder, AnotherUsersLinkAnywhereOnThePathIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link takes root to make";
    TempDir dir;
    const std::string priv = madeFolder(dir.file("rootpriv"), 0700);
    madeFolder(priv + "/out", 0700);
    const std::string kept = dir.write("rootpriv/out/frame-001.ppm", "root's own\n");
    const std::string shared = madeFolder(dir.file("T"), 01777);
    madeFolder(shared + "/theirs", 0755, kOther);
    const std::string theirs = madeLink(shared + "/theirs/l", priv, kOther);
    const std::string planted = madeLink(shared + "/pl", priv, kOther);
    madeFolder(dir.file("mine"), 0700);
    const std::string mine = madeLink(dir.file("mine/out"), theirs + "/out", 0);
    const std::string inTheirs =
        " on its way, which uid 65534 owns, stands in another user's folder";
    const std::string inShared =
        " on its way, which uid 65534 owns, is another user's, in a folder others may write";
    const struct {
        const char* what;
        std::string out;
        std::string why;
    } cases[] = {
        {"in their folder, folders to make below it", theirs + "/a/out",
         "the link " + theirs + inTheirs},
        {"in a sticky folder", planted + "/out", "the link " + planted + inShared},
        {"through root's own link as the last name", mine, "the link " + theirs + inTheirs},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const ChildResult r = runExample(TQX_ACQUIRE_EXAMPLE, {"--count", "1", "--out", k.out});
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ("tqx_example_acquire: cannot write into the folder " + k.out + ": " + k.why +
                      ": another user could lead the files wherever they point it\n",
                  r.err);
        EXPECT_EQ((std::vector<std::string>{"out", "out/frame-001.ppm"}), treeOf(priv));
        EXPECT_TRUE(fileText(kept) == "root's own\n") << "root's file was overwritten";
    }
}

// An output folder another user owns (named, or the default acquired/ in a working folder of
// theirs), or one others may write without the sticky bit, is refused with its owner; where the
// default acquired/ is missing in their folder, root makes it and it is root's own.
TEST(AcquireFolder, AFolderAnotherUserCouldChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder takes root to make";
    TempDir dir;
    const std::string change = ", so another user could change its files while they are written";
    const std::string theirs = madeFolder(dir.file("theirs"), 0755, kOther);
    const std::string open = madeFolder(dir.file("open"), 0777);
    const std::string work = madeFolder(dir.file("work"), 0755, kOther);
    madeFolder(work + "/acquired", 0755, kOther);
    const std::string fresh = madeFolder(dir.file("fresh"), 0755, kOther);
    const struct {
        const char* what;
        std::string cd;  // the working folder, when not the test's
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"their folder",
         "",
         {"--out", theirs},
         "tqx_example_acquire: cannot write into the folder " + theirs +
             ": it is owned by another user (the folder is uid 65534's)" + change + "\n"},
        {"a folder others may write",
         "",
         {"--out", open},
         "tqx_example_acquire: cannot write into the folder " + open +
             ": others may write in it and it has no sticky bit (the folder is uid 0's)" + change +
             "\n"},
        {"their acquired/ in their working folder",
         work,
         {},
         "tqx_example_acquire: cannot write into the folder acquired: it is owned by another user "
         "(the folder is "
         "uid 65534's)" +
             change + "\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = {"--count", "1"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const std::string cd = k.cd.empty() ? dir.path() : k.cd;
        const ChildResult r = tqx::test::runExampleUnder("cd " + cd + " && exec \"$0\" \"$@\"",
                                                         TQX_ACQUIRE_EXAMPLE, args);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ(k.err, r.err);
        // The folder is judged before the run says how the FIFO is set.
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(std::vector<std::string>{}, treeOf(theirs));
    EXPECT_EQ(std::vector<std::string>{}, treeOf(open));
    EXPECT_EQ(std::vector<std::string>{"acquired"}, treeOf(work));
    // No acquired/ is made in their working folder: they could rename it away and put a folder
    // of theirs in its place.
    const ChildResult r = tqx::test::runExampleUnder("cd " + fresh + " && exec \"$0\" \"$@\"",
                                                     TQX_ACQUIRE_EXAMPLE, {"--count", "1"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("tqx_example_acquire: cannot write into the folder acquired: the folder " + fresh +
                  "/acquired is not made: the folder " + fresh +
                  " it would stand in is owned by another user\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{}, treeOf(fresh));
}

// Under umask 000 the folders the run makes are closed to others, and pass the rule the output
// folder is judged by; a folder whose way runs through a folder another user owns or others may
// write without the sticky bit is refused, however closed the folder itself is.
TEST(AcquireFolder, FoldersMadeOrPassedAreOnesNobodyElseCanSwap) {
    TempDir dir;
    const ChildResult made =
        tqx::test::runExampleUnder("umask 000 && exec \"$0\" \"$@\"", TQX_ACQUIRE_EXAMPLE,
                                   {"--count", "1", "--out", dir.file("new/a/b")});
    EXPECT_EQ(0, made.status) << made.err;
    for (const char* folder : {"new", "new/a", "new/a/b"}) {
        struct stat st;
        ASSERT_EQ(0, ::stat(dir.file(folder).c_str(), &st)) << folder;
        EXPECT_EQ(0755u, st.st_mode & 07777) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("new/a/b/frame-001.ppm")));
    if (::geteuid() != 0) return;  // another user's folder takes root to make
    const std::string open = madeFolder(dir.file("open"), 0777, kOther);
    madeFolder(open + "/mine", 0755);
    const ChildResult r =
        runExample(TQX_ACQUIRE_EXAMPLE, {"--count", "1", "--out", open + "/mine"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("tqx_example_acquire: cannot write into the folder " + open + "/mine: the folder " +
                  open +
                  " above it is owned by another user, so another user could swap the folder "
                  "for one of theirs\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{"mine"}, treeOf(open));
}

// The user's own files beside the frames stay, however like a temporary their names are; only a
// temporary the library made and whose writer is gone is removed.
TEST(AcquireFolder, TheUsersFilesBesideTheFramesStay) {
    TempDir dir;
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const std::vector<std::string> users = {".backup.part-2024v1", ".frame-001.ppm.part-Abc123",
                                            ".thesis.part-draft1", ".x.part-abcdef"};
    for (const std::string& name : users) dir.write("out/" + name, "the user's");
    const std::string abandoned =
        ".frame-009.ppm.tqx-part-" + std::to_string(tqx::test::endedProcess()) + "-Abc123";
    dir.write("out/" + abandoned, "half");
    const ChildResult r = runExample(TQX_ACQUIRE_EXAMPLE, {"--count", "2", "--out", out});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> want = users;
    want.insert(want.end(), {"frame-001.ppm", "frame-002.ppm"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, treeOf(out));
    for (const std::string& name : users) EXPECT_EQ("the user's", fileText(out + "/" + name));
}

}  // namespace acquire_folder_test
