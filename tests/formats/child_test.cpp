// What needs a process of its own: the first look-up by name, and the format lists at exit.
#include "tests/std/child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ccf_text.h"
#include "tests/std/tempdir.h"

namespace {

using tqx::test::ccfText;
using tqx::test::runChild;
using tqx::test::testProgram;

// Each case starts the child program anew, because a first look-up can happen just once in a
// process; the parent then compares only the exit status and the text the child printed. Here one
// load must serve both look-ups, so a count of 2 would mean the threads had each run the load.
TEST(FormatLoading, TwoThreadsFirstLookUpLoadsOnce) {
    const auto r = runChild(testProgram("formats_child"), {"load-once"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "loads=1 found=2\n");
}

// Three loads with one of them raising means that neither the unfinished nor the failed attempt
// was remembered as done.
TEST(FormatLoading, ALoadThatIsNotDoneOrFailsIsTriedAgain) {
    const auto r = runChild(testProgram("formats_child"), {"load-retry"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "loads=3 raised=1\n");
}

// The message is searched for within the error output rather than compared whole, so other lines
// there do no harm. The exit status is checked as well, since a crash after the message would
// otherwise pass.
TEST(FormatLists, AFormatDeletedByAShutdownFunctionLeavesThemCleanly) {
    const auto r = runChild(testProgram("formats_child"), {"shutdown-delete"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("driver format deleted, lists clean"), std::string::npos) << r.err;
}

TEST(StdVideoFormats, AListedFormatOfARowsNameWins) {
    const auto r = runChild(testProgram("formats_child"), {"std-displaced"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "wins=1 refused=1 nothingBuilt=1\n");
}

// --- Formats from camera-configuration files -----------------------------------------------------

// Runs the child over a folder of files as the library's first search-path folder.
// Runs the child over a folder of files as the library's first search-path folder; with
// `disallow`, "NORVANE_DISALLOW_CCF_READING" is set (empty), else it is unset.
tqx::test::ChildResult runOverFolder(const char* mode, const tqx::test::TempDir& dir,
                                     bool disallow = false) {
    // The child sees a single known search folder. The other two variables are unset so that
    // values inherited from the shell running the tests cannot bring in further files or settings.
    tqx::test::ChildOptions options;
    options.env = {"NORVANE_SYSTEM_PATH=" + dir.path()};
    options.unset = {"NORVANE_PATH", "TQX_REGISTRY_FILE"};
    if (disallow) {
        options.env.push_back("NORVANE_DISALLOW_CCF_READING=");
    } else {
        // Leaving the variable alone would not do: one inherited from the surrounding environment
        // would have the library refuse the files in the tests that expect them to be read.
        options.unset.push_back("NORVANE_DISALLOW_CCF_READING");
    }
    return runChild(testProgram("formats_child"), {mode}, options);
}

// The 640x480 in the expected outputs of the tests using this text comes from here.
const std::string kValid = ccfText({
    "format name = \"ccfchild valid\"",
    "format width = 640",
    "format height = 480",
});

TEST(CcfFormats, DisallowedReadingFindsNothingUntilItIsAllowed) {
    tqx::test::TempDir dir;
    dir.write("valid.ccf", kValid);
    // While reading is disallowed the look-up ends with the same code as for a skipped file's
    // name, and no pass over the files is counted. The refusal must not be remembered, so the next
    // look-up, once allowed, makes the first pass.
    const auto r = runOverFolder("ccf-disallowed", dir, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "refused=0x100009A8 passes=0 then=0x0 passes=1\n");
}

TEST(CcfFormats, AValidFileMakesAListedFormat) {
    tqx::test::TempDir dir;
    dir.write("valid.ccf", kValid);
    const auto r = runOverFolder("ccf-valid", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "640x480 bits=0xFFFFFFFF flag=1 listed=1 interlaced=0\n");
}

// The first folder of the path holds only a file the library refuses: the format of the next
// folder's file is found, and the refused file is named once.
TEST(CcfFormats, ARefusedFileDoesNotHideTheNextFoldersFormats) {
    tqx::test::TempDir refusing, holding;
    const std::string planted = refusing.write("a.ccf", kValid);
    // The planted file has the same valid text as the good one, so its mode alone gets it refused.
    // The mode is set explicitly because the umask could strip the write bit for others when the
    // file is created.
    ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    holding.write("valid.ccf", kValid);
    tqx::test::ChildOptions options;
    // The refused folder comes first, so the format is found only if the search carries on past
    // it.
    options.env = {"NORVANE_SYSTEM_PATH=" + refusing.path() + ";" + holding.path()};
    options.unset = {"NORVANE_PATH", "TQX_REGISTRY_FILE", "NORVANE_DISALLOW_CCF_READING"};
    const auto r = runChild(testProgram("formats_child"), {"ccf-valid"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "640x480 bits=0xFFFFFFFF flag=1 listed=1 interlaced=0\n");
    const std::string said =
        "TQX: file \"" + planted + "\" skipped: it may be written by other users\n";
    // If the message is missing, `at` is npos and `at + 1` wraps to 0. The second search then
    // scans the whole text and finds nothing, so only the first expectation fails.
    const auto at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "named once\n" << r.err;
}

TEST(CcfFormats, AWrongChecksumSkipsOnlyItsFile) {
    tqx::test::TempDir dir;
    // The second argument replaces the checksum with a wrong one. The name in this file must be
    // unknown afterwards, while the file beside it still gives its format.
    dir.write("a.ccf", ccfText({"format name = \"ccfchild a\""}, 0x1234));
    dir.write("b.ccf", ccfText({"format name = \"ccfchild b\""}));
    const auto r = runOverFolder("ccf-checksum", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a=0x100009A8 b=0x0\n");
}

TEST(CcfFormats, AMalformedValueFailsEveryLookUpUntilMended) {
    tqx::test::TempDir dir;
    dir.write("a.ccf", ccfText({"format name = \"ccfchild a\"", "format width = 1"}));
    // "wide" is no integer. Unlike a wrong checksum, which costs only its own file, this makes the
    // look-ups raise, and the well-formed c.ccf is not found either. The width of 1 in the output
    // comes from a.ccf; no file written here has a width of 2, so that one is the child's own
    // change.
    dir.write("b.ccf", ccfText({"format name = \"ccfchild b\"", "format width = wide"}));
    dir.write("c.ccf", ccfText({"format name = \"ccfchild c\""}));
    const auto r = runOverFolder("ccf-badval", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "first=0x10005A04 second=0x10005A04 held=1 c=0 mended=0x0 passes=3\n"
              "held width=1 now width=2 replaced=1\n");
}

TEST(CcfFormats, TheLaterFileOfANameWinsAndABuiltInNameKeepsItsAlias) {
    tqx::test::TempDir dir;
    // Both files carry one name and differ only in width, so the width of 2 in the output shows
    // that b.ccf won.
    dir.write("a.ccf", ccfText({"format name = \"ccfchild dup\"", "format width = 1"}));
    dir.write("b.ccf", ccfText({"format name = \"ccfchild dup\"", "format width = 2"}));
    // This name is already taken by a built-in format, and the file adds an alias pointing at the
    // duplicated name above.
    dir.write("c.ccf", ccfText({"format name = \"Sony XC75 640x480\"",
                                "format format_alias = \"ccfchild dup\""}));
    const auto r = runOverFolder("ccf-duplicates", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dup width=2 replaced=1 alias=ccfchild dup follows=1 builtInAlias=\"\"\n");
}

TEST(CcfFormats, TwoThreadsFirstLookUpsReadTheFilesOnce) {
    tqx::test::TempDir dir;
    dir.write("valid.ccf", kValid);
    const auto r = runOverFolder("ccf-threads", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // One pass for two threads means the second one waited for, or reused, the reading of the
    // first, and both ended with the same format.
    EXPECT_EQ(r.out, "same=1 passes=1\n");
}

}  // namespace
