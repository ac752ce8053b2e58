// tqx-ccf over camera-configuration files: check reports the format the library makes of a file
// or the reader's problem with its line; sum writes the checksum the reader then accepts, in
// place, whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <tqx/formats/ccf_checksum.h>

#include "child.h"
#include "example_support.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::fileText;

const std::string kCcfName = "format name = \"My Camera 640x480\"";
const std::string kCcfWidth = "format width = 640";
const std::string kCcfHeight = "format height = 480";
const std::string kCcfBits = "format bits_per_pel = 8";

std::string ccfHex(q_UInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The four lines of the page's file with the checksum line `checksum` after them.
std::string ccfMyCamera(const std::string& checksum) {
    return "// An area camera.\n" + kCcfName + "\n" + kCcfWidth + "\n" + kCcfHeight + "\n" +
           kCcfBits + "\n" + checksum;
}

q_UInt32 ccfMyCameraSum() {
    return qf_ccfChecksumOf(kCcfName, kCcfWidth, kCcfHeight, kCcfBits);
}

ChildResult ccfTool(const std::vector<std::string>& args) {
    // A registry of its own, so that the pass value is the default.
    tqx::test::ChildOptions options;
    options.unset = {"TQX_REGISTRY_FILE"};
    return tqx::test::runChild(TQX_CCF_TOOL, args, options);
}

std::vector<std::string> ccfEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CcfTool, CheckPrintsTheFormatOfAGoodFile) {
    tqx::test::TempDir dir;
    const std::string summed =
        dir.write("summed.ccf", ccfMyCamera("ccf_checksum " + ccfHex(ccfMyCameraSum()) + "\n"));
    const std::string passed = dir.write("passed.ccf", ccfMyCamera("ccf_checksum 0x0CCF5A55\n"));
    const ChildResult r = ccfTool({"check", summed, passed});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, summed + ": format \"My Camera 640x480\", 640x480, 8 bits a pel\n" + passed +
                         ": format \"My Camera 640x480\", 640x480, 8 bits a pel\n");
    EXPECT_EQ(r.err, "");
}

TEST(CcfTool, CheckNamesEachKindOfProblemWithStatusOne) {
    struct Case {
        const char* what;
        std::string text;
        std::string err;  // after "FILE: "
        bool format;      // the file still defines its format
    };
    const std::string longLine = "format camera_model = \"" + std::string(260, 'x') + "\"";
    const Case cases[] = {
        {"wrong sum", ccfMyCamera("ccf_checksum 0x1\n"),
         "no format: its checksum differs from its lines (it holds 0x00000001, they sum to " +
             ccfHex(ccfMyCameraSum()) + "; tqx-ccf sum writes their sum)\n",
         false},
        {"no checksum line", ccfMyCamera(""),
         "no format: its checksum differs from its lines (it holds 0x00000000, they sum to " +
             ccfHex(ccfMyCameraSum()) + "; tqx-ccf sum writes their sum)\n",
         false},
        {"overlong line", kCcfName + "\n" + longLine + "\nccf_checksum 0x0CCF5A55\n",
         "no format: line 2 is longer than 255 characters\n", false},
        {"malformed value", kCcfName + "\nformat width = w\nccf_checksum 0x0CCF5A55\n",
         "line 2: qc_AcqStringHelper::BadVal: Invalid value. Expected integer; read: \"w\"\n",
         false},
        {"no equals sign", kCcfName + "\nformat width 640\nccf_checksum 0x0CCF5A55\n",
         "line 2: qc_AcqStringHelper::EqualsNotFound", false},
        {"no name", kCcfWidth + "\nccf_checksum 0x0CCF5A55\n",
         "no format: it has no \"format name\" line\n", false},
        {"unknown parameter", kCcfName + "\nformat widht = 640\nccf_checksum 0x0CCF5A55\n",
         "format widht: Parse error on Line [2]: Mapping Error (the library skips the line)\n",
         true},
    };
    for (const Case& c : cases) {
        tqx::test::TempDir dir;
        const std::string file = dir.write("cam.ccf", c.text);
        const ChildResult r = ccfTool({"check", file});
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string want = file + ": " + c.err;
        EXPECT_EQ(r.err.substr(0, want.size()), want) << c.what;
        EXPECT_EQ(r.out.empty(), !c.format) << c.what << ": " << r.out;
    }
}

// A size is wholly a positive decimal integer: anything "%d" would have cut short, wrapped or
// taken as zero is refused with its line.
TEST(CcfTool, CheckRefusesASizeThatIsNotWhollyAPositiveInteger) {
    struct Case {
        const char* line;
        const char* expected;  // what the refusal expects, or nullptr: taken
    };
    const Case cases[] = {
        {"format width = 640", nullptr},
        {"format width = -1", "positive integer"},
        {"format width = 0", "positive integer"},
        {"format width = 0x280", "integer"},
        {"format width = 1e3", "integer"},
        {"format width = 6.4e2", "integer"},
        {"format width = 640junk", "integer"},
        {"format height = 0", "positive integer"},
        {"format bits_per_pel = -8", "positive integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        tqx::test::TempDir dir;
        // The other sizes set after it: a size the file leaves unset is a problem of its own.
        const std::string file =
            dir.write("cam.ccf", kCcfName + "\n" + c.line + "\n" + kCcfHeight + "\n" + kCcfBits +
                                     "\nccf_checksum 0x0CCF5A55\n");
        const ChildResult r = ccfTool({"check", file});
        if (c.expected == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(", 640x"), std::string::npos) << r.out;
            continue;
        }
        const std::string value = std::string(c.line).substr(std::string(c.line).find("= ") + 2);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, file + ": line 2: qc_AcqStringHelper::BadVal: Invalid value. Expected " +
                             c.expected + "; read: \"" + value + "\"\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(CcfTool, CheckNamesAFileTheLibraryWouldNotReadAndGoesOn) {
    tqx::test::TempDir dir;
    const std::string open = dir.write("open.ccf", ccfMyCamera("ccf_checksum 0x0CCF5A55\n"));
    ::chmod(open.c_str(), 0666);
    const std::string good = dir.write("good.ccf", ccfMyCamera("ccf_checksum 0x0CCF5A55\n"));
    const std::string missing = dir.file("missing.ccf");
    const ChildResult r = ccfTool({"check", open, missing, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(open + ": skipped: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("written by other users"), std::string::npos) << r.err;
    // The reader's own text, then the system's reason.
    EXPECT_NE(r.err.find("\n" + missing + ": qc_ccfReader::GeneralError: File: " + missing +
                         "(couldn't be opened): it cannot be read (No such file or directory)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, good + ": format \"My Camera 640x480\", 640x480, 8 bits a pel\n");
}

// A size the file does not set is shown as unset, never as the all-bits-set number the record
// holds, and is a problem; text after a value, which the library does not read, is named with its
// line; a value's error shows the file's UTF-8 as its characters and what would act on the
// terminal escaped.
TEST(CcfTool, CheckSaysWhatIsUnsetIgnoredOrNotPrintable) {
    const std::string pass = "ccf_checksum 0x0CCF5A55\n";
    const struct {
        const char* what;
        std::string text;
        std::string out;  // after "FILE: "
        std::string err;  // each line after "FILE: "
    } cases[] = {
        {"no bits_per_pel", kCcfName + "\n" + kCcfWidth + "\n" + kCcfHeight + "\n" + pass,
         "format \"My Camera 640x480\", 640x480, bits a pel unset\n",
         "no \"format bits_per_pel\" line: the format's bits a pel are unset (the library makes "
         "the "
         "format so)\n"},
        {"no size", kCcfName + "\n" + kCcfBits + "\n" + pass,
         "format \"My Camera 640x480\", width unset, height unset, 8 bits a pel\n",
         "no \"format width\" line: the format's width is unset (the library makes the format "
         "so)\n"
         "no \"format height\" line: the format's height is unset (the library makes the format "
         "so)\n"},
        {"text after a value",
         kCcfName + "\nformat width = 640 480\n" + kCcfHeight + "\t;\n" + kCcfBits + "\n" + pass,
         "format \"My Camera 640x480\", 640x480, 8 bits a pel\n",
         "format width: Ignored text on Line [2]: \"480\" after the value (the library takes the "
         "value before it)\n"},
        {"a UTF-8 value", kCcfName + "\nformat width = 6\xC3\xA9" + "0\n" + pass, "",
         "line 2: qc_AcqStringHelper::BadVal: Invalid value. Expected integer; read: "
         "\"6\xC3\xA9"
         "0\"\n"},
        {"a control character", kCcfName + "\nformat width = 6\x1b[2J\n" + pass, "",
         "line 2: qc_AcqStringHelper::BadVal: Invalid value. Expected integer; read: "
         "\"6\\x1B[2J\"\n"},
        {"a bidirectional control",
         kCcfName +
             "\nformat width = 6\xE2\x80\xAE"
             "0\n" +
             pass,
         "",
         "line 2: qc_AcqStringHelper::BadVal: Invalid value. Expected integer; read: "
         "\"6\\xE2\\x80\\xAE0\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tqx::test::TempDir dir;
        const std::string file = dir.write("cam.ccf", c.text);
        const ChildResult r = ccfTool({"check", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out.empty() ? "" : file + ": " + c.out);
        std::string err;
        std::istringstream lines(c.err);
        for (std::string line; std::getline(lines, line);) err += file + ": " + line + "\n";
        EXPECT_EQ(r.err, err);
    }
}

TEST(CcfTool, SumWritesTheChecksumLineTheReaderAccepts) {
    const std::string sum = "ccf_checksum " + ccfHex(ccfMyCameraSum());
    struct Case {
        const char* what;
        std::string before, after;
    };
    const Case cases[] = {
        {"added at the end", ccfMyCamera(""), ccfMyCamera(sum + "\n")},
        {"added after a last line without line feed",
         ccfMyCamera("").substr(0, ccfMyCamera("").size() - 1), ccfMyCamera(sum + "\n")},
        {"the pass value replaced, the comment kept",
         ccfMyCamera("ccf_checksum 0x0CCF5A55 // x\r\n"), ccfMyCamera(sum + " // x\r\n")},
        {"a number without 0x", ccfMyCamera("ccf_checksum\tABC\n"), ccfMyCamera(sum + "\n")},
        {"the last of two; one in a comment left",
         "ccf_checksum 1\n/* ccf_checksum 2 */\n" + ccfMyCamera("ccf_checksum 3\n"),
         "ccf_checksum 1\n/* ccf_checksum 2 */\n" + ccfMyCamera(sum + "\n")},
        {"already right", ccfMyCamera(sum + "\n"), ccfMyCamera(sum + "\n")},
    };
    for (const Case& c : cases) {
        tqx::test::TempDir dir;
        const std::string file = dir.write("cam.ccf", c.before);
        ::chmod(file.c_str(), 0600);
        const ChildResult r = ccfTool({"sum", file});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, file + ": " + sum + "\n") << c.what;
        EXPECT_EQ(fileText(file), c.after) << c.what;
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        EXPECT_EQ(ccfEntries(dir.path()), std::vector<std::string>{"cam.ccf"}) << c.what;
        EXPECT_EQ(ccfTool({"check", file}).status, 0) << c.what;
    }
}

TEST(CcfTool, SumLeavesAFileItCannotMendAsItWas) {
    struct Case {
        const char* what;
        std::string text, err;  // err after "FILE: "
    };
    const Case cases[] = {
        {"ends inside a block comment", ccfMyCamera("/* open\n"),
         "no checksum line that the reader takes can be written"},
        {"overlong line", kCcfName + "\nformat camera_model = \"" + std::string(300, 'x') + "\"\n",
         "line 2 is longer than 255 characters"},
    };
    for (const Case& c : cases) {
        tqx::test::TempDir dir;
        const std::string file = dir.write("cam.ccf", c.text);
        const ChildResult r = ccfTool({"sum", file});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.rfind(file + ": " + c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(fileText(file), c.text) << c.what;
        EXPECT_EQ(ccfEntries(dir.path()), std::vector<std::string>{"cam.ccf"}) << c.what;
    }
    tqx::test::TempDir dir;
    const std::string target = dir.write("target.ccf", ccfMyCamera(""));
    std::filesystem::create_symlink(target, dir.file("link.ccf"));
    const ChildResult link = ccfTool({"sum", dir.file("link.ccf")});
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.err.find("is a link"), std::string::npos) << link.err;
    EXPECT_EQ(fileText(target), ccfMyCamera(""));
}

// The summed file keeps its group (a group that read it still may) and owner; a file of other
// names (hard links) is summed under the name given only, and the tool says so.
TEST(CcfTool, SumKeepsTheGroupAndSaysWhenTheFileHasOtherLinks) {
    tqx::test::TempDir dir;
    const std::string file = dir.write("cam.ccf", ccfMyCamera(""));
    const bool root = ::geteuid() == 0;
    constexpr gid_t kVideo = 65534;  // a group the writer is not in
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 0, kVideo), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string other = dir.file("other.ccf");
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    const ChildResult r = ccfTool({"sum", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, file +
                         ": had 1 other links (hard links): they keep the old text; only this "
                         "name holds the new one\n");
    EXPECT_EQ(fileText(file), ccfMyCamera("ccf_checksum " + ccfHex(ccfMyCameraSum()) + "\n"));
    EXPECT_EQ(fileText(other), ccfMyCamera(""));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (root) {
        EXPECT_EQ(st.st_gid, kVideo);
    }
    EXPECT_EQ(st.st_nlink, 1u);
}

// A name the library will not read is refused as check refuses it, with its bytes escaped as
// the library's messages give them, and the file is left as it was.
TEST(CcfTool, SumRefusesANameThatIsNoUtf8) {
    tqx::test::TempDir dir;
    const std::string file = dir.write("caf\xE9.ccf", ccfMyCamera(""));
    for (const char* command : {"sum", "check"}) {
        const ChildResult r = ccfTool({command, file});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, dir.path() + "/caf\\xE9.ccf: the name is not valid UTF-8\n") << command;
        EXPECT_EQ(r.out, "") << command;
    }
    EXPECT_EQ(fileText(file), ccfMyCamera(""));
}

// Under a file-size limit the write fails in place of ending the tool: it says so, and the file
// and its folder are as they were.
TEST(CcfTool, SumUnderAFileSizeLimitLeavesTheFileAsItWas) {
    tqx::test::TempDir dir;
    const std::string text = "// " + std::string(200, 'c') + "\n";
    std::string before;
    for (int i = 0; i < 10; ++i) before += text;  // 2 KiB, past a limit of one block
    before += ccfMyCamera("");
    const std::string file = dir.write("cam.ccf", before);
    const ChildResult r = tqx::test::runChild(
        "/bin/bash", {"-c", "ulimit -f 1 && exec \"$0\" sum \"$1\"", TQX_CCF_TOOL, file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(file + ": cannot be written: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the file is as it was\n"), std::string::npos) << r.err;
    EXPECT_EQ(fileText(file), before);
    EXPECT_EQ(ccfEntries(dir.path()), std::vector<std::string>{"cam.ccf"});
}

// Only the summed file's temporaries that the library made and whose writer is gone are
// removed: the user's files beside it, whatever their names, and another file's, stay.
TEST(CcfTool, SumRemovesOnlyItsOwnFilesAbandonedTemporaries) {
    tqx::test::TempDir dir;
    const std::string file = dir.write("cam.ccf", ccfMyCamera(""));
    const std::string gone = ".tqx-part-" + std::to_string(tqx::test::endedProcess()) + "-";
    dir.write(".cam.ccf" + gone + "Abc123", "half");
    const std::vector<std::string> stay = {".cam.ccf.part-abcdef", ".notes.part-abcdef",
                                           ".other.ccf" + gone + "Abc123", ".x.part-abcdef",
                                           "cam.ccf"};
    for (const std::string& name : stay)
        if (name != "cam.ccf") dir.write(name, "the user's");
    const ChildResult r = ccfTool({"sum", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ccfEntries(dir.path()), stay);
    EXPECT_EQ(fileText(dir.file(".x.part-abcdef")), "the user's");
}

// The new file's bytes reach the disk before it takes the name, and the folder after.
TEST(CcfTool, SumFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    if (tqx::test::runChild("/bin/bash", {"-c", "strace -o /dev/null true"}).status != 0)
        GTEST_SKIP() << "strace is not here or may not trace";
    tqx::test::TempDir dir;
    const std::string file = dir.write("cam.ccf", ccfMyCamera(""));
    const std::string log = dir.file("calls");
    const ChildResult r = tqx::test::runChild(
        "/bin/bash", {"-c",
                      // A leak check cannot run under a tracer.
                      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                      "strace -qq -e trace=fsync,fdatasync,rename,renameat,renameat2 -o \"$1\" "
                      "\"$0\" sum \"$2\"",
                      TQX_CCF_TOOL, log, file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The calls' names, in order.
    std::vector<std::string> calls;
    std::istringstream lines(fileText(log));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line.substr(0, line.find('(')));
    const auto rename = std::find_if(
        calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("rename", 0) == 0; });
    ASSERT_NE(rename, calls.end()) << fileText(log);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync"), 2) << fileText(log);
    EXPECT_EQ(std::find(calls.begin(), rename, "fsync") != rename, true) << fileText(log);
    EXPECT_EQ(std::find(rename, calls.end(), "fsync") != calls.end(), true) << fileText(log);
}

// Under umask 000, another user trying all the while to open for writing every name in the
// folder of a file root sums again and again never opens one: the new file is private until it
// has the old one's mode, which it has before it takes the name.
TEST(CcfTool, AnotherUserNeverOpensTheSummedFileForWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's process takes root to start";
    tqx::test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.write("cam.ccf", ccfMyCamera(""));
    const std::string script = R"(
d=$1 tool=$0
setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
  shopt -s dotglob nullglob
  while [ ! -e "$1/stop" ]; do
    for f in "$1"/*; do { : >>"$f"; } 2>/dev/null && echo "opened $f"; done
  done' other "$d" &
umask 000
for i in $(seq "$3"); do
  printf "%s\n" "$2" >"$d/cam.ccf"
  "$tool" sum "$d/cam.ccf" >&2 || echo "sum $i failed"
done
umask 022
touch "$d/stop"
wait
stat -c %a "$d/cam.ccf"
)";
#ifdef TQX_TEST_SANITIZED
    // A sanitizer changes nothing of the modes; its slower start of each sum only costs time.
    const int sums = 100;
#else
    const int sums = 400;
#endif
    const ChildResult r =
        tqx::test::runChild("/bin/bash", {"-c", script, TQX_CCF_TOOL, dir.path(),
                                          ccfMyCamera("ccf_checksum 1"), std::to_string(sums)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "644\n") << r.err;
    EXPECT_EQ(fileText(file), ccfMyCamera("ccf_checksum " + ccfHex(ccfMyCameraSum()) + "\n"));
}

// A usage error is one line, with the way to the usage.
TEST(CcfTool, AUsageErrorEndsWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{}, "a command is needed"},
        {{"check"}, "check needs a file"},
        {{"sum"}, "sum takes one file"},
        {{"sum", "a", "b"}, "sum takes one file"},
        {{"mend", "a"}, "unknown command \"mend\""},
        {{"check", "-x.ccf"}, "invalid option -- 'x'"},
        {{"--all", "check", "a"}, "unrecognized option '--all'"},
        // What the line quotes cannot act on the terminal, nor is it text that is no UTF-8.
        {{"m\x1b]0;x\x07", "a"}, "unknown command \"m\\x1B]0;x\\x07\""},
        {{"caf\xe9", "a"}, "unknown command \"caf\\xE9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = ccfTool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tqx-ccf: " + c.what + "; --help lists the commands\n");
        EXPECT_EQ(r.out, "");
    }
}

// After "--" a name that starts with "-" is a file like any other.
TEST(CcfTool, AFileNamedLikeAnOptionGoesAfterTheEndOfOptions) {
    tqx::test::TempDir dir;
    dir.write("-x.ccf", ccfMyCamera("ccf_checksum " + ccfHex(ccfMyCameraSum()) + "\n"));
    const ChildResult r = tqx::test::runChild(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" check -- -x.ccf", TQX_CCF_TOOL, dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("-x.ccf: format ", 0), 0u) << r.out;
}

}  // namespace
