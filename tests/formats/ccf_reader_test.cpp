// Reading camera-configuration files: lines, comments, quoted values, the checksum line and
// sum, the pass value, paths and the folder read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tqx/formats/ccf_reader.h>
#include <tqx/platform/registry.h>
#include <tqx/std/wtext.h>

#include "formats_test_support.h"
#include "tests/std/tempdir.h"
#include "tests/std/thrown.h"

namespace {

namespace tp = tqx::platform;
using Lines = std::vector<std::pair<q_UInt32, std::wstring>>;

// Feeds the bytes straight to the parser through a string stream, so line, quote and checksum
// tests need no file on disk and meet none of the path checks that readFile makes.
qc_ccfFileInfo readInfo(const std::string& bytes) {
    qc_ccfFileInfo info;
    std::istringstream in(bytes);
    qc_ccfReader::readStream(in, info);
    return info;
}

// Pairs each kept line with its number in the source, so one comparison checks the text, the order
// and the numbering. Skipped lines leave gaps: "// c\n\n\r\nq\n" gives the single pair {4, "q"}.
Lines linesOf(const qc_ccfFileInfo& info) {
    Lines lines;
    for (q_Int32 i = 0; i < info.lineCount(); ++i)
        lines.emplace_back(info.lineNumber(i), info.line(i));
    return lines;
}

// Widens char by char without decoding, so it suits ASCII only. Where char is signed, a byte such
// as 0xE9 would turn into a different, sign-extended value.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

struct ReaderCase {
    const char* what;
    std::string bytes;
    Lines lines;
    // Number of the line that was too long, counted from 1, or 0 when there was none. Reading
    // stops at that line, but the lines before it are kept: the second case keeps "a" and reports
    // 2.
    q_UInt32 overlongLine;
};

TEST(CcfReader, LinesCommentsAndQuotes) {
    // The limit is 255 characters before the line feed, and a carriage return counts as one of
    // them. 254 characters plus CR therefore still fit, while 255 plus CR make 256 and end the
    // file.
    const std::string x255(255, 'x'), x256(256, 'x'), x254(254, 'x');
    const ReaderCase cases[] = {
        {"255 characters are read", x255 + "\nb\n", {{1, wide(x255)}, {2, L"b"}}, 0},
        {"256 end the file there", "a\n" + x256 + "\nb\n", {{1, L"a"}}, 2},
        {"CR LF: 254 characters are read", x254 + "\r\nb\r\n", {{1, wide(x254)}, {2, L"b"}}, 0},
        {"CR LF: 255 end the file", x255 + "\r\nb\r\n", {}, 1},
        {"a last line without a line feed", "a\nb", {{1, L"a"}, {2, L"b"}}, 0},
        {"a final line feed adds no line", "a\n", {{1, L"a"}}, 0},
        {"a NUL ends the content", std::string("ab\0cd\nz\n", 8), {{1, L"ab"}, {2, L"z"}}, 0},
        {"a CR cuts the line", "ab\rcd\n", {{1, L"ab"}}, 0},
        {"bytes above 127 keep their value", "a\xE9\n", {{1, L"a\u00E9"}}, 0},
        {"a line comment", "a // b\n", {{1, L"a "}}, 0},
        {"a /* before // stays", "/* x // y\nz\n", {{1, L"/* x "}, {2, L"z"}}, 0},
        {"comment-only and empty lines are skipped", "// c\n\n\r\nq\n", {{4, L"q"}}, 0},
        {"blanks and tabs are content", " \t\n", {{1, L" \t"}}, 0},
        {"a block comment over lines 3-5",
         "l1\nl2\nc /* x\n// y\nz */ t\nl6\n",
         {{1, L"l1"}, {2, L"l2"}, {3, L"c "}, {6, L"l6"}},
         0},
        {"an empty line 6 after the comment",
         "l1\nl2\nc /* x\ny\nz */ t\n\nl7\n",
         {{1, L"l1"}, {2, L"l2"}, {3, L"c "}, {7, L"l7"}},
         0},
        {"a block comment on one line drops the rest",
         "a /* b */ c\nd\n",
         {{1, L"a "}, {2, L"d"}},
         0},
        {"an open block comment runs to the end", "a\n/* x\nb\n", {{1, L"a"}}, 0},
        {"a long line inside a block comment", "/*\n" + x256 + "\n*/\nb\n", {}, 2},
        {"a quote closed on the next line",
         "format name = \"ab\ncd\" x\nnext\n",
         {{1, L"format name = \"abcd\" x"}, {3, L"next"}},
         0},
        {"the checksum line takes no part in the quotes",
         "a \"b\nccf_checksum 1\nc\"\nd\n",
         {{1, L"a \"bc\""}, {4, L"d"}},
         0},
    };
    for (const ReaderCase& c : cases) {
        // A new info for each case, so no lines or overlong number carry over from the case
        // before.
        const qc_ccfFileInfo info = readInfo(c.bytes);
        EXPECT_EQ(linesOf(info), c.lines) << c.what;
        EXPECT_EQ(info.overlongLine(), c.overlongLine) << c.what;
    }
}

TEST(CcfChecksum, TheRuleIsFixed) {
    // What the tools that write files compute: position 0 and multiples of 105 unshifted, the
    // others shifted by the first modulus (3, 5, 7) that does not divide the position.
    qc_ccfChecksum sum;
    // 'A' is 65 at position 0 and stays as it is; 'B' is 66 at position 1, which 3 does not
    // divide, so it is shifted by 4: 65 + 1056 = 1121.
    sum.add(std::wstring_view(L"AB"));
    EXPECT_EQ(sum.sum, 65u + (66u << 4));
    EXPECT_EQ(sum.count, 2u);
    // With every character worth 1, the sum shows how many positions took each shift. 106
    // characters are needed to reach position 105, the first after 0 that 3, 5 and 7 all divide.
    // The total is 1120 + 14336 + 49152 + 2 = 64610.
    const std::wstring ones(106, L'\x01');
    qc_ccfChecksum longer;
    longer.add(std::wstring_view(ones));
    // 106 positions: 70 not divisible by 3 (<< 4), 28 by 3 but not 5 (<< 9), 6 by 15 but not
    // 7 (<< 13), and 0 and 105 as they are.
    EXPECT_EQ(longer.sum, 70u * 16 + 28u * 512 + 6u * 8192 + 2u);
    EXPECT_EQ(longer.count, 106u);
    // A byte counts as its unsigned value.
    EXPECT_EQ(qf_ccfChecksumOf(std::string("\xE9")), 0xE9u);
}

TEST(CcfChecksum, BlanksCommentsAndTheChecksumLineDoNotCount) {
    // What should be left of the two content lines below once blanks, tabs, comments and the
    // checksum line are gone. The quotes and the equals sign do count.
    const q_UInt32 plain = qf_ccfChecksumOf(std::string("formatname=\"x\""), std::string("ab"));
    const qc_ccfFileInfo info =
        readInfo("format\tname = \"x\" // a comment\n/* more\n*/\nccf_checksum 12\n  a b\n");
    ASSERT_EQ(info.lineCount(), 2);
    qc_ccfChecksum sum;
    // The lines go in with their blanks still in them, so it is add that must leave the blanks
    // out.
    for (q_Int32 i = 0; i < info.lineCount(); ++i) sum.add(info.line(i));
    EXPECT_EQ(sum.sum, plain);
    // The digits are hexadecimal even without a 0x prefix, so "12" is stored as 18.
    EXPECT_EQ(info.storedChecksum, 0x12u);
    EXPECT_FALSE(info.checksumValid());

    const std::string body = "format name = \"x\"\n";
    char line[64];
    // Takes the sum of the content with its blanks but without the line feed, which is how the
    // reader sees the line.
    std::snprintf(line, sizeof line, "ccf_checksum %x\n",
                  qf_ccfChecksumOf(std::string("format name = \"x\"")));
    EXPECT_TRUE(readInfo(body + line).checksumValid());
    EXPECT_TRUE(readInfo(std::string(line) + "\n" + body).checksumValid());  // anywhere in the file
    // Nothing counted and no checksum line: the stored 0 is the sum.
    EXPECT_TRUE(readInfo("// only a comment\n  \n").checksumValid());
    // Without a checksum line the stored value stays 0, which does not match the sum of real
    // content.
    EXPECT_FALSE(readInfo(body).checksumValid());
}

TEST(CcfChecksum, TheChecksumLine) {
    struct Case {
        const char* text;
        q_UInt32 stored;
    };
    // The value is hexadecimal in either case, with an optional 0x, and must follow blanks or tabs
    // directly, so "= 1a2b" is refused. At most eight digits count after leading zeros:
    // 00012345678 gives 0x12345678, but 123456789 is refused. Of several lines the last readable
    // one wins; an unreadable one leaves the earlier value, as 5 followed by "zz" shows. Inside a
    // block comment the line is not seen.
    const Case cases[] = {
        {"ccf_checksum 0x1A2B\n", 0x1A2B},
        {"ccf_checksum   1a2b\n", 0x1A2B},
        {"ccf_checksum\t0X1a2B trailing\n", 0x1A2B},
        {"  ccf_checksum 1a2b // said twice\n", 0x1A2B},
        {"ccf_checksum = 1a2b\n", 0},
        {"ccf_checksum 123456789\n", 0},
        {"ccf_checksum 00012345678\n", 0x12345678},
        {"ccf_checksum ffffffff\n", 0xFFFFFFFF},
        {"ccf_checksum 0x\n", 0},
        {"ccf_checksum\n", 0},
        {"ccf_checksum 5\nccf_checksum 7\n", 7},
        {"ccf_checksum 5\nccf_checksum zz\n", 5},
        {"ccf_checksum 5\nccf_checksum 1000000000\n", 5},
        {"/* ccf_checksum 5 */\n", 0},
    };
    for (const Case& c : cases) {
        const qc_ccfFileInfo info = readInfo(c.text);
        EXPECT_EQ(info.storedChecksum, c.stored) << c.text;
        // A checksum line is not content, even when its value cannot be read.
        EXPECT_EQ(info.lineCount(), 0) << c.text;
    }
}

// Checks the pass value, a stored checksum that is accepted whatever the content sums to. It comes
// from a registry setting, with a built-in default when the setting is absent, so these tests run
// on the in-memory registry.
class CcfPassValue : public ::testing::Test {
  protected:
    void SetUp() override { tp::registryUseMemory(); }
    void TearDown() override { tp::registryUseMemory(); }

    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, and
    // the calling test goes on.
    static void setPassValue(q_UInt32 value) {
        tp::RegKey key = 0;
        ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\Norvane\\TQX\\utconfig",
                                   tp::kKeyAllAccess, &key),
                  tp::kRegOk);
        // A DWORD is stored as the raw bytes of the variable, in the machine's own byte order.
        ASSERT_EQ(tp::regSetValue(key, L"ccfPassChecksum", tp::kRegDword,
                                  reinterpret_cast<const q_UInt8*>(&value), sizeof value),
                  tp::kRegOk);
        tp::regCloseKey(key);
    }
    // The content is fixed and only the stored value varies, so the outcome depends on whether
    // that value is the content's real sum or the pass value.
    static qc_ccfFileInfo carrying(q_UInt32 stored) {
        char line[64];
        std::snprintf(line, sizeof line, "ccf_checksum %x\n", stored);
        return readInfo(std::string("format name = \"pass\"\n") + line);
    }
};

TEST_F(CcfPassValue, TheDefaultPasses) {
    EXPECT_EQ(qc_ccfReader::passChecksum(), tqx::ccf::kDefaultPassChecksum);
    EXPECT_TRUE(carrying(tqx::ccf::kDefaultPassChecksum).checksumValid());
    // Flipping the lowest bit gives a neighbour that is neither the pass value nor the sum, so the
    // match must be exact.
    EXPECT_FALSE(carrying(tqx::ccf::kDefaultPassChecksum ^ 1).checksumValid());
}

TEST_F(CcfPassValue, AChangedSettingRefusesTheDefault) {
    setPassValue(0x600DF11E);
    EXPECT_EQ(qc_ccfReader::passChecksum(), 0x600DF11Eu);
    // The setting replaces the default and is not accepted beside it.
    EXPECT_FALSE(carrying(tqx::ccf::kDefaultPassChecksum).checksumValid());
    EXPECT_TRUE(carrying(0x600DF11E).checksumValid());
    // A real sum still passes.
    EXPECT_TRUE(carrying(qf_ccfChecksumOf(std::string("format name = \"pass\""))).checksumValid());
}

TEST(CcfFiles, PathLengthAndOpening) {
    tqx::test::TempDir dir;
    const std::string folder = dir.path() + "/";
    // Keeps the subtraction below from wrapping, as sizes are unsigned. With a folder of 20
    // characters the name is 236 times 'n' plus ".ccf", 240 in all, which makes a path of 260.
    ASSERT_LT(folder.size(), 200u);
    const std::string at260 = std::string(260 - folder.size() - 4, 'n') + ".ccf";
    dir.write(at260, "format name = \"long\"\n");
    qc_ccfFileInfo info;
    EXPECT_TRUE(qc_ccfReader::readFile(wide(folder + at260), info));
    EXPECT_EQ(info.path.size(), 260u);
    EXPECT_EQ(linesOf(info), (Lines{{1, L"format name = \"long\""}}));

    // One letter more makes 261. No such file is written, so the expected "path too long" also
    // shows that the length is reported ahead of any failure to open.
    const std::wstring at261 = wide(folder + "m" + at260);
    qc_ccfFileInfo none;
    tqx::test::expectThrows<qc_ccfReader::GeneralError>(
        [&] { qc_ccfReader::readFile(at261, none); },
        [&](const qc_ccfReader::GeneralError& e) {
            EXPECT_EQ(e.code(), 0x10005A31u);
            EXPECT_EQ(e.message(), L"File: " + at261 + L"(path too long)");
        });
    const std::wstring missing = wide(folder + "missing.ccf");
    tqx::test::expectThrows<qc_ccfReader::GeneralError>(
        [&] { qc_ccfReader::readFile(missing, none); },
        [&](const qc_ccfReader::GeneralError& e) {
            EXPECT_EQ(e.code(), 0x10005A31u);
            // The reader's own text, then the system's reason.
            EXPECT_EQ(e.message(), L"File: " + missing +
                                       L"(couldn't be opened): it cannot be read (No such file or "
                                       L"directory)");
        });
    // Opening a pipe would wait for a writer for ever.
    ASSERT_EQ(::mkfifo(dir.file("pipe.ccf").c_str(), 0600), 0);
    // A pipe is passed over with false, whereas the missing file above raises an error.
    EXPECT_FALSE(qc_ccfReader::readFile(wide(dir.file("pipe.ccf")), none));
    EXPECT_TRUE(none.path.empty());
    // Raised as itself, through the base.
    EXPECT_EQ(thrownCode([] { (new qc_ccfReader::GeneralError(0x10005A31, L"x"))->raise(); }),
              0x10005A31u);
}

TEST(CcfFiles, OnlyTheFirstFolderHoldingAnyIsListed) {
    tqx::test::TempDir empty, second, third;
    // A folder counts as empty when it has no .ccf file, whatever else it holds.
    empty.write("notes.txt", "");
    // Written before a.ccf, yet expected after it, so the list is sorted by name. The extension
    // matches in either case but must match whole, which leaves out c.ccfx.
    second.write("b.CCF", "");
    second.write("a.ccf", "");
    second.write("c.ccfx", "");
    third.write("d.ccf", "");
    std::vector<std::wstring> files;
    EXPECT_TRUE(qc_ccfReader::listFiles(
        empty.wpath() + L";" + second.wpath() + L";" + third.wpath(), files));
    EXPECT_EQ(files,
              (std::vector<std::wstring>{second.wpath() + L"/a.ccf", second.wpath() + L"/b.CCF"}));
    files.clear();
    // False means that no folder in the list had a file to offer.
    EXPECT_FALSE(qc_ccfReader::listFiles(empty.wpath(), files));
}

// Only files the library may trust are read: a planted link, another user's file, a pipe, a link
// to nothing or a name without a UTF-8 form is passed over, and the debugging channel names it
// with its reason, once. A folder that holds nothing else does not hide the next folder's files.
TEST(CcfFiles, UntrustedNamesAreNotReadAndAreReported) {
    using tqx::test::TempDir;
    struct Case {
        const char* what;
        bool needsRoot;  // another user's file: made with chown
        // Creates the entry at the path `at` in the listed folder. `elsewhere` is a second folder
        // for link targets, which the listing does not search.
        std::function<void(const TempDir& elsewhere, const std::string& at)> plant;
        std::string said;
        std::string name = "cam.ccf";   // the plant's
        std::string shown = "cam.ccf";  // the plant's name as the debugging channel gives it
    };
    const std::string text = "format name = \"ccftest planted\"\n";
    // symlink does not look at its target, so the same helper also makes the link to nothing.
    const auto link = [](const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    };
    // The temporary stream is closed at the end of its statement, so the text is written before
    // the mode changes. chmod sets the mode exactly, where creation alone would be subject to the
    // umask.
    const auto file = [&](const std::string& at, mode_t mode) {
        std::ofstream(at) << text;
        ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
    // For links it is the target, and the target's folder, that are judged, since the link itself
    // belongs to the user running the test. In the last case 0xE9 would begin a longer UTF-8
    // sequence, but the '.' after it cannot continue one; the report shows the byte as the four
    // characters \xE9.
    const Case cases[] = {
        {"another user's file", true,
         [&](const TempDir&, const std::string& at) {
             file(at, 0644);
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         "it is owned by another user"},
        {"a link to another user's file", true,
         [&](const TempDir& elsewhere, const std::string& at) {
             const std::string target = elsewhere.write("theirs.ccf", text);
             ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
             link(target, at);
         },
         "it is owned by another user"},
        {"a file others may write", false,
         [&](const TempDir&, const std::string& at) { file(at, 0666); },
         "it may be written by other users"},
        {"a link to a file others may write", false,
         [&](const TempDir& elsewhere, const std::string& at) {
             const std::string target = elsewhere.write("open.ccf", text);
             ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
             link(target, at);
         },
         "it may be written by other users"},
        {"a link into a folder others may write", false,
         [&](const TempDir& elsewhere, const std::string& at) {
             ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0777), 0);
             link(elsewhere.write("in-open-folder.ccf", text), at);
         },
         "its folder is not trusted: it may be written by other users"},
        {"a file its group may write", false,
         [&](const TempDir&, const std::string& at) { file(at, 0664); },
         "it may be written by its group"},
        {"a link to nothing", false,
         [&](const TempDir& elsewhere, const std::string& at) {
             link(elsewhere.file("gone.ccf"), at);
         },
         "it is a link that leads nowhere"},
        {"a pipe", false,
         [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "it is a pipe, not a regular file"},
        {"a name without a UTF-8 form", false,
         [&](const TempDir&, const std::string& at) { file(at, 0644); },
         "its name is not valid UTF-8", "caf\xE9.CCF", "caf\\xE9.CCF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to another user takes root. Without it only these cases are left out and
        // the rest still run.
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped without root: %s\n", c.what);
            continue;
        }
        // New folders for each case, so one case's 0777 mode or planted file does not reach the
        // next. `next` holds the one good file that the listing must fall through to.
        TempDir dir, elsewhere, next;
        next.write("b.ccf", "format name = \"B Cam\"\n");
        const std::string at = dir.file(c.name);
        c.plant(elsewhere, at);
        // An ASSERT that fails inside a plant leaves only the lambda, so the loop has to ask. The
        // flag stays set for the rest of the test, so later cases stop here too.
        if (::testing::Test::HasFatalFailure()) continue;
        const std::string said =
            "TQX: file \"" + dir.path() + "/" + c.shown + "\" skipped: " + c.said + "\n";
        // The first pass expects the report exactly once, although the listing and the direct read
        // both meet the file; the second expects silence. Only EXPECT is used while stderr is
        // captured, so the capture is always ended.
        for (int pass = 0; pass < 2; ++pass) {
            ::testing::internal::CaptureStderr();
            std::vector<std::wstring> files;
            EXPECT_TRUE(qc_ccfReader::listFiles(dir.wpath() + L";" + next.wpath(), files));
            EXPECT_EQ(files, std::vector<std::wstring>{next.wpath() + L"/b.ccf"});
            // The name without a UTF-8 form is left out here, because wide() cannot carry its
            // byte.
            if (c.name == c.shown) {  // named to the reader as well, it reads nothing
                qc_ccfFileInfo info;
                EXPECT_FALSE(qc_ccfReader::readFile(wide(at), info));
                EXPECT_EQ(info.lineCount(), 0);
                EXPECT_TRUE(info.path.empty());
            }
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), pass == 0 ? said : "")
                << "said once";
        }
    }
}

// A file the library trusts that still does not open keeps its failure: here every descriptor
// is taken.
TEST(CcfFiles, ATrustedFileThatDoesNotOpenFails) {
    tqx::test::TempDir dir;
    const std::wstring file = wide(dir.write("cam.ccf", "format name = \"x\"\n"));
    // Read once while descriptors are free: the file is one the library trusts. This also lets
    // the undefined-behaviour sanitizer see these objects' types and calls first: its first look
    // at a type needs descriptors of its own, and would call a sound object invalid without them.
    qc_ccfFileInfo first;
    ASSERT_TRUE(qc_ccfReader::readFile(file, first));
    try {
        qc_ccfFileInfo unused;
        // One character over the limit is enough to raise the error without touching the disk.
        qc_ccfReader::readFile(std::wstring(qc_ccfReader::kMaxPath + 1, L'x'), unused);
    } catch (const qc_ccfReader::GeneralError& e) {
        // The calls the check below makes, so that their type checks are seen here.
        EXPECT_EQ(e.code(), qc_ccfReader::kGeneralError);
        EXPECT_FALSE(e.message().empty());
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open returns the lowest free descriptor, so all those below `next` are in use. Once it is
    // closed again and the limit set to that number, no descriptor is left: with 0 to 2 open,
    // `next` is 3 and a limit of 3 allows only 0 to 2.
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(next);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The outcome is only recorded while descriptors are short and is checked after the limit is
    // restored, since reporting a failure may need descriptors itself. If nothing is raised, code
    // stays 0 and the check fails.
    q_UInt32 code = 0;
    std::wstring message;
    try {
        qc_ccfFileInfo info;
        qc_ccfReader::readFile(file, info);
    } catch (const qc_ccfReader::GeneralError& e) {
        code = e.code();
        message = e.message();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(code, qc_ccfReader::kGeneralError);
    // The reason is built from EMFILE at run time, so the comparison follows the system's own
    // wording.
    EXPECT_EQ(message, L"File: " + file + L"(couldn't be opened): it cannot be read (" +
                           qf_systemTextToWide(std::strerror(EMFILE)) + L")");
}

}  // namespace
