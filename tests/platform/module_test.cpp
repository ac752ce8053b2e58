/*
 * Checks how folders, files, append targets and modules are accepted or refused by who owns them
 * and who may write to them, using real folders, links, pipes and devices. Most cases are table
 * rows: a row builds its own file-system state when its turn comes, hands back a path, and the
 * loop compares the answer with the exact reason expected, an empty reason meaning acceptance.
 * Rows that need a second owner run only as root. Helpers build everything below one temporary
 * folder per test, whose path also appears in the expected messages. The last test covers the
 * failure answers of module loading.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <tqx/platform/module.h>

#include "tests/std/tempdir.h"

namespace fs = std::filesystem;
namespace tp = tqx::platform;

namespace {

// A user and group that own nothing of the test's, for the cases that need another owner.
constexpr uid_t kNobody = 65534;

// A folder of the test's own under /tmp (a root-owned sticky folder), removed at the end.
class TrustTest : public ::testing::Test {
  protected:
    // The check is fatal, so with no temporary folder the test body does not run; an empty root_
    // would turn "/a" and the like into paths at the top of the real file system.
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
    }
    // A folder (and the folders on its way) under the test's own, with the mode and owner given.
    std::string folder(const std::string& name, mode_t mode = 0755, uid_t owner = ::geteuid()) {
        // Only the last folder gets the mode and owner; those created on its way keep the
        // defaults. Calling this again for an existing folder is fine and sets its mode anew, as
        // the two uses of "shared" do.
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        // The mode is set by chmod because the one given at creation is cut by the umask: under
        // 022, a wanted 0777 would end as 0755 and the open folder would not be open.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        // Changing the owner takes root, so the call is left out when the caller already owns the
        // folder.
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, kNobody), 0);
        }
        return path;
    }
    // Creates or overwrites a file holding the five bytes "bytes", a length the read limits and
    // the append checks below count on. The stream is a temporary, so it is closed before the mode
    // is set. The folder must exist already.
    std::string file(const std::string& path, mode_t mode = 0644, uid_t owner = ::geteuid()) {
        std::ofstream(path) << "bytes";
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, kNobody), 0);
        }
        return path;
    }
    static bool root() { return ::geteuid() == 0; }
    // A link "<name>/link" (owned by `linkOwner`) in a folder of the mode and owner given, to a
    // trusted folder `target`; answers the link's path.
    std::string link(const std::string& name, mode_t mode, uid_t owner, const std::string& target,
                     uid_t linkOwner = ::geteuid()) {
        const std::string at = folder(name, mode, owner) + "/link";
        // The target is made with the default mode and owner, so a refusal can come only from the
        // link or the folder it stands in.
        fs::create_symlink(folder(target), at);
        if (linkOwner != ::geteuid()) {
            // lchown changes the link itself; chown would follow it and give away the target
            // instead.
            EXPECT_EQ(::lchown(at.c_str(), linkOwner, kNobody), 0);
        }
        return at;
    }

    tqx::test::TempDir temp_;
    std::string root_;
};

// The names are created out of order and must come back in byte order, so "A.txt" (65) precedes
// "a.txt" (97). A link counts by what it leads to: the one to a file is listed, those to a folder
// and a pipe are not.
TEST_F(TrustTest, ListsRegularFilesInAFixedOrder) {
    for (const char* name : {"b.txt", "A.txt", "c.txt", "a.txt"}) std::ofstream(root_ + "/" + name);
    fs::create_directory(root_ + "/sub");
    ASSERT_EQ(::mkfifo((root_ + "/pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(root_ + "/sub", root_ + "/link-to-folder");
    fs::create_symlink(root_ + "/c.txt", root_ + "/link-to-file");
    fs::create_symlink(root_ + "/pipe.txt", root_ + "/link-to-pipe");
    // Shows that names are added behind what the list holds. Had the whole list been sorted,
    // "kept" would stand between "c.txt" and "link-to-file" instead of first.
    std::vector<std::string> names{"kept"};
    ASSERT_TRUE(tp::listFiles(root_, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "A.txt", "a.txt", "b.txt", "c.txt",
                                               "link-to-file"}));
    EXPECT_FALSE(tp::listFiles(root_ + "/missing", &names));
}

// A folder's own write bits are judged more strictly than those above it: the sticky bit excuses
// an open folder on the way, but not the folder asked about.
TEST_F(TrustTest, FoldersAreTrustedByTheirOwnModeAndOwnerAndThoseAbove) {
    const struct {
        const char* what;
        // Run only when the loop reaches the row, so a skipped row creates nothing and attempts no
        // change of owner.
        std::function<std::string()> make;
        std::string expected;  // empty: trusted
        // Set where a row gives something to another user, and for the root-owned sticky folder,
        // since the helper's folders belong to whoever runs the test.
        bool needsRoot = false;
    } cases[] = {
        {"0755", [&] { return folder("a"); }, ""},
        {"0700", [&] { return folder("b", 0700); }, ""},
        {"1777: anyone may add files", [&] { return folder("c", 01777); },
         "it may be written by other users"},
        {"0775", [&] { return folder("d", 0775); }, "it may be written by its group"},
        {"0757", [&] { return folder("e", 0757); }, "it may be written by other users"},
        {"0755 in 0777: may be renamed away",
         [&] {
             // The outer folder is made first with its open mode; making "f/g" afterwards leaves
             // that mode alone. The inner 0755 does not help, as anyone who may write in "f" can
             // rename "g" and put another folder there.
             folder("f", 0777);
             return folder("f/g");
         },
         "the folder " + root_ + "/f above it may be written by other users"},
        {"0755 in 0775",
         [&] {
             folder("h", 0775);
             return folder("h/i");
         },
         "the folder " + root_ + "/h above it may be written by its group"},
        {"0755 in a root-owned sticky 1777",
         [&] {
             // In a sticky folder only an entry's owner, the folder's owner and root may rename
             // the entry. Here the folder's owner is root, so other users can add names beside "k"
             // but cannot move it.
             folder("j", 01777);
             return folder("j/k");
         },
         "", true},
        {"another user's", [&] { return folder("l", 0755, kNobody); },
         "it is owned by another user", true},
        {"mine in another user's sticky 1777",
         [&] {
             // The sticky bit does not bind the folder's own owner, who can still rename "n", so
             // the same 01777 that passes for root is refused here.
             folder("m", 01777, kNobody);
             return folder("m/n");
         },
         "the folder " + root_ + "/m above it is owned by another user", true},
        {"another user's in a root-owned sticky 1777",
         [&] {
             folder("o", 01777);
             return folder("o/p", 0755, kNobody);
         },
         "it is owned by another user", true},
        {"a link to a trusted folder",
         [&] {
             fs::create_symlink(folder("q"), root_ + "/q-link");
             return root_ + "/q-link";
         },
         ""},
        {"a link to an open folder",
         [&] {
             // The link stands in the test's own closed folder, so the answer is about the folder
             // it leads to.
             fs::create_symlink(folder("r", 0777), root_ + "/r-link");
             return root_ + "/r-link";
         },
         "it may be written by other users"},
        {"missing", [&] { return root_ + "/missing"; },
         "it cannot be resolved (No such file or directory)"},
        {"a file", [&] { return file(root_ + "/plain"); }, "it is no folder"},
        // Links on the way, in a folder others may write: only those nobody else could switch.
        {"another user's link in a sticky 1777, to a trusted folder",
         [&] { return link("s", 01777, ::geteuid(), "s-target", kNobody); },
         "the link " + root_ + "/s/link on its way is another user's, in a folder others may write",
         true},
        {"another user's link in a sticky 1777, on the way to a trusted folder",
         [&] {
             // Here the link is a middle part of the path, not its last name, and must be refused
             // just the same.
             link("t", 01777, ::geteuid(), "t-target", kNobody);
             // Made through the target's real name, so the folder itself has nothing against it
             // and only the way to it is at fault.
             folder("t-target/below");
             return root_ + "/t/link/below";
         },
         "the link " + root_ + "/t/link on its way is another user's, in a folder others may write",
         true},
        {"my own link in a sticky 1777", [&] { return link("u", 01777, ::geteuid(), "u-target"); },
         ""},
        {"another user's link in their own sticky 1777: theirs to switch",
         [&] { return link("v", 01777, kNobody, "v-target", kNobody); },
         "the link " + root_ + "/v/link on its way stands in another user's folder", true},
        {"a link in another user's 0755 folder: theirs to switch",
         [&] { return link("y", 0755, kNobody, "y-target", kNobody); },
         "the link " + root_ + "/y/link on its way stands in another user's folder", true},
        {"my own link in a 0777 folder: anyone may replace it",
         [&] { return link("w", 0777, ::geteuid(), "w-target"); },
         "the link " + root_ + "/w/link on its way stands in a folder others may write"},
        {"a link in a 0775 folder", [&] { return link("x", 0775, ::geteuid(), "x-target"); },
         "the link " + root_ + "/x/link on its way stands in a folder others may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;  // another owner needs root to make
        // The row's state is built as the argument is evaluated, just before the judgement.
        EXPECT_EQ(tp::folderDistrust(c.make()), c.expected);
    }
    // The test's own folder stands below /tmp and is accepted there, while /tmp itself is refused,
    // so both sides of the sticky rule meet on one folder.
    EXPECT_EQ(tp::folderDistrust("/tmp"), "it may be written by other users")
        << "a sticky folder is trusted only above another";
}

// Both the file and the folder it really stands in are judged, after links are followed. A refusal
// gives an invalid descriptor and a reason; a success leaves the reason string as it was.
TEST_F(TrustTest, FilesAreJudgedByTheDescriptorThatIsOpened) {
    const std::string safe = folder("safe"), open = folder("open", 0777);
    const struct {
        const char* what;
        std::function<std::string()> make;
        std::string expected;  // empty: opened
        bool needsRoot = false;
    } cases[] = {
        {"0644", [&] { return file(safe + "/a"); }, ""},
        {"0755", [&] { return file(safe + "/b", 0755); }, ""},
        {"0666", [&] { return file(safe + "/c", 0666); }, "it may be written by other users"},
        {"0664", [&] { return file(safe + "/d", 0664); }, "it may be written by its group"},
        {"another user's", [&] { return file(safe + "/e", 0644, kNobody); },
         "it is owned by another user", true},
        {"in an open folder", [&] { return file(open + "/f"); },
         "its folder is not trusted: it may be written by other users"},
        {"a pipe",
         [&] {
             ::mkfifo((safe + "/g").c_str(), 0600);
             // Nothing holds the other end of the pipe, so an ordinary blocking open for reading
             // would hang the test here; the refusal has to come without waiting for a writer.
             return safe + "/g";
         },
         "it is a pipe, not a regular file"},
        {"a device", [] { return std::string("/dev/null"); }, "it is a device, not a regular file"},
        {"a folder", [&] { return folder("safe/h"); }, "it is a folder, not a regular file"},
        {"a link to a trusted file",
         [&] {
             fs::create_symlink(file(safe + "/i"), safe + "/i-link");
             return safe + "/i-link";
         },
         ""},
        {"a link out of the rules",
         [&] {
             // The link stands in a closed folder but its file in an open one. The expected reason
             // speaks of the open folder, so the place the link leads to is what counts.
             fs::create_symlink(file(open + "/j"), safe + "/j-link");
             return safe + "/j-link";
         },
         "its folder is not trusted: it may be written by other users"},
        {"a link to a pipe",
         [&] {
             ::mkfifo((safe + "/k").c_str(), 0600);
             fs::create_symlink(safe + "/k", safe + "/k-link");
             return safe + "/k-link";
         },
         "it is a pipe, not a regular file"},
        {"a link to nothing",
         [&] {
             // A dangling link has a reason of its own, apart from the "cannot be read" that a
             // plain missing name gets.
             fs::create_symlink(safe + "/none", safe + "/l-link");
             return safe + "/l-link";
         },
         "it is a link that leads nowhere"},
        {"missing", [&] { return safe + "/missing"; },
         "it cannot be read (No such file or directory)"},
        {"another user's link in a sticky 1777 to a trusted file",
         [&] {
             const std::string at = folder("shared", 01777) + "/m-link";
             fs::create_symlink(file(safe + "/m"), at);
             // The link now belongs to another user while its file stays the test's, so the
             // refusal rests on the link alone.
             EXPECT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
             return at;
         },
         "the link " + root_ +
             "/shared/m-link on its way is another user's, in a folder others "
             "may write",
         true},
        {"a file through another user's link to its folder",
         [&] {
             const std::string at = folder("shared", 01777) + "/n-link";
             fs::create_symlink(safe, at);
             EXPECT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
             // The file is created by its real path in `safe` and then asked for through the link,
             // which makes the link a folder on the way and not the last name.
             file(safe + "/n");
             return at + "/n";
         },
         "the link " + root_ +
             "/shared/n-link on its way is another user's, in a folder others "
             "may write",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;
        // A marker that no refusal uses, so the check below can tell an untouched string from one
        // that was cleared or filled.
        std::string why = "(untouched)";
        const tp::OwnedFd fd = tp::openTrustedFile(c.make(), &why);
        EXPECT_EQ(fd.valid(), c.expected.empty()) << why;
        // Branches on the descriptor and not on the expectation, so a wrong answer is reported
        // without reading from an invalid descriptor.
        if (fd) {
            EXPECT_EQ(why, "(untouched)");
            char bytes[5];
            EXPECT_EQ(::read(fd.get(), bytes, 5), 5);
        } else {
            EXPECT_EQ(why, c.expected);
        }
    }
}

// The limit is inclusive: the five-byte file passes with a limit of 5 and is refused, not cut
// short, with a limit of 4.
TEST_F(TrustTest, ReadsAWholeTrustedFileWithinItsLimit) {
    const std::string safe = folder("safe");
    std::vector<unsigned char> bytes;
    std::string why;
    EXPECT_TRUE(tp::readTrustedFile(file(safe + "/a"), 5, &bytes, &why)) << why;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bytes");
    EXPECT_FALSE(tp::readTrustedFile(safe + "/a", 4, &bytes, &why));
    EXPECT_EQ(why, "it is larger than 4 bytes");
    // Mode 0646 lets others write but not the group, and the size fits the limit of 5, so the mode
    // alone decides and the reason must name other users.
    EXPECT_FALSE(tp::readTrustedFile(file(safe + "/b", 0646), 5, &bytes, &why));
    EXPECT_EQ(why, "it may be written by other users");
}

// A file to append to is made or taken only where nobody else decides where the bytes go: what
// stands there, its folder and every link on the way.
TEST_F(TrustTest, AppendsOnlyWhereNobodyElseCanSteerIt) {
    const std::string safe = folder("safe"), other = folder("other"), open = folder("open", 0777);
    const std::string shared = folder("shared", 01777);
    // Hides the fixture's helper of the same name for the rest of this test. It takes the target
    // first, then the link's full path, and makes no folder, so both ends are up to the row.
    const auto link = [](const std::string& target, const std::string& at, uid_t owner) {
        fs::create_symlink(target, at);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::lchown(at.c_str(), owner, kNobody), 0);
        }
        return at;
    };
    // Links are treated more strictly here than when opening to read: as the last name even the
    // user's own link to their own file is refused, while their own link among the folders above
    // is followed.
    const struct {
        const char* what;
        std::function<std::string()> make;
        std::string expected;        // empty: opened
        // Needed where the path goes through ".." or a link, so that the bytes are looked for
        // under the real name. Rows that need root must fill it in, if only with "", because that
        // flag comes after it.
        std::string appendsTo = "";  // when opened: the file that grows (default: the one named)
        bool needsRoot = false;
    } cases[] = {
        {"a new file", [&] { return safe + "/new"; }, ""},
        {"a file of mine", [&] { return file(safe + "/mine"); }, ""},
        {"a name with .. on the way", [&] { return safe + "/../other/up"; }, "", other + "/up"},
        {"a folder through my link",
         [&] { return link(other, safe + "/to-other", ::geteuid()) + "/through"; }, "",
         other + "/through"},
        {"my file others of its group may write", [&] { return file(safe + "/g", 0664); },
         "it may be written by its group"},
        {"another user's file", [&] { return file(safe + "/theirs", 0644, kNobody); },
         "it is owned by another user", "", true},
        {"a pipe",
         [&] {
             ::mkfifo((safe + "/pipe").c_str(), 0600);
             // With no reader on the pipe, a blocking open for writing only would wait, so this
             // row also shows that the refusal does not hang.
             return safe + "/pipe";
         },
         "it is a pipe, not a regular file"},
        {"a device", [] { return std::string("/dev/null"); }, "it is a device, not a regular file"},
        {"a folder", [&] { return folder("safe/sub"); }, "it is a folder, not a regular file"},
        {"a link to my file",
         [&] { return link(file(other + "/target"), safe + "/to-file", ::geteuid()); },
         "it is a link, not a regular file"},
        {"a link to nothing",
         [&] { return link(other + "/none", safe + "/dangling", ::geteuid()); },
         "it is a link, not a regular file"},
        {"in an open folder", [&] { return open + "/log"; },
         "its folder is not trusted: it may be written by other users"},
        {"in a sticky folder others share", [&] { return shared + "/log"; },
         "its folder is not trusted: it may be written by other users"},
        {"through another user's link in a shared folder",
         [&] { return link(other, shared + "/planted", kNobody) + "/log"; },
         "its folder is not trusted: the link " + shared +
             "/planted on its way is another user's, in a folder others may write",
         "", true},
        {"through my link that leads through another user's",
         [&] {
             // Builds a chain: "via" is the user's own link and leads to "planted2", another
             // user's link, which leads to `other`. Judging the first link alone would accept it;
             // the reason has to name the second.
             link(other, shared + "/planted2", kNobody);
             return link(shared + "/planted2", safe + "/via", ::geteuid()) + "/log";
         },
         "its folder is not trusted: the link " + shared +
             "/planted2 on its way is another user's, in a folder others may write",
         "", true},
        {"a folder that is not there", [&] { return safe + "/missing/log"; },
         "its folder is not trusted: it cannot be resolved (No such file or directory)"},
        {"no file name", [&] { return safe + "/"; }, "it names no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root()) continue;  // another owner needs root to make
        // Kept because a row can be built only once (making the same link again would throw) and
        // the path is needed again to read the file back.
        const std::string path = c.make();
        std::string why = "(untouched)";
        tp::OwnedFd fd = tp::openTrustedAppendFile(path, &why);
        EXPECT_EQ(fd.valid(), c.expected.empty()) << why;
        if (!fd) {
            EXPECT_EQ(why, c.expected);
            continue;
        }
        EXPECT_EQ(::write(fd.get(), "+", 1), 1);
        struct stat st;
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Without this flag the descriptor would stay open in a program started by exec.
        EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_TRUE(fd.close());
        // Reads through a fresh open by name, which shows that the byte landed in the intended
        // file and not merely that the write succeeded.
        std::ifstream in(c.appendsTo.empty() ? path : c.appendsTo);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // A new file ends as "+" and an existing one as "bytes+". Writing at the start without
        // truncating would give "+ytes" and fail here.
        EXPECT_TRUE(bytes == "+" || bytes == "bytes+") << bytes;
        // A file holding just "+" counts as newly made and must be private, 0600. An existing file
        // wrongly truncated would also read "+", but fails here because the helper gave it 0644.
        if (bytes == "+") {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    }
    // Nothing was written or made where a refused path led.
    EXPECT_EQ(fs::file_size(other + "/target"), 5u);
    // An open that creates files and follows links would have made this one through "dangling".
    EXPECT_FALSE(fs::exists(other + "/none"));
    // Both rows that go through another user's link would have put "log" here had the link been
    // followed.
    EXPECT_FALSE(fs::exists(other + "/log"));
}

// Failures come back as null, false or an empty string, for null and empty arguments too, and the
// reason is fetched separately through moduleError.
TEST(Modules, FailedLoadsSayWhy) {
    EXPECT_EQ(tp::loadModule("/nonexistent/x.so"), nullptr);
    // Read right after the failed load, since a later failure replaces the text, as the /dev/null
    // case below shows.
    EXPECT_NE(tp::moduleError().find("x.so"), std::string::npos) << tp::moduleError();
    EXPECT_EQ(tp::loadModule(""), nullptr);
    EXPECT_EQ(tp::moduleSymbol(nullptr, "x"), nullptr);
    EXPECT_FALSE(tp::unloadModule(nullptr));
    EXPECT_EQ(tp::moduleFileOf(nullptr), "");
    EXPECT_EQ(tp::loadTrustedModule("/dev/null"), nullptr);
    // The reason is the one openTrustedFile gives for the same device, with the path put in front.
    EXPECT_EQ(tp::moduleError(), "/dev/null: it is a device, not a regular file");
    // A default-made OwnedFd holds no descriptor, so there is nothing to load from, whatever name
    // is given.
    EXPECT_EQ(tp::loadModuleFrom(tp::OwnedFd(), "x"), nullptr);
}

}  // namespace
