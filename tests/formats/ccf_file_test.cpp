// Formats from camera-configuration files: the line parser, when a format is made, and what the
// made format holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include <tqx/formats/ccf_file.h>
#include <tqx/formats/ccf_values.h>

#include "ccf_text.h"
#include "formats_test_support.h"
#include "tests/std/tempdir.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::ccfText;
using Problems = qc_camCfgStore::Problems;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Parses from memory, without opening a file. The path is filled in by hand because the problems
// of a refused file quote it, as in "/cam/test.ccf: Invalid Checksum".
qc_ccfFileInfo readText(const std::string& bytes, const std::wstring& path = L"/cam/test.ccf") {
    qc_ccfFileInfo info;
    std::istringstream in(bytes);
    qc_ccfReader::readStream(in, info);
    info.path = path;
    return info;
}

// The format a file text makes, made in this process (names start with "ccftest ").
const qcStdVideoFormat* made(const std::string& bytes) {
    // processContents only says whether a format was made, so the text is parsed once more for its
    // name, key 0, and the format is looked up under it. That registry outlives a test, which is
    // why the tests use names of their own.
    const qc_ccfFileInfo info = readText(bytes);
    if (!qc_ccfReader::processContents(info)) return nullptr;
    std::wstring name;
    qc_ccfFile(info).store().getString(0, name);
    const qc_vfStorage* storage = qc_vfStorage::find(name);
    return storage != nullptr ? storage->format() : nullptr;
}

// A word the parser does not know is noted and its line skipped, and reading goes on: the height
// on the sixth line still arrives. Section names are case-sensitive, so "Format width" is a
// mapping error, and a line of only blanks and semicolons is no problem at all.
TEST(CcfFile, UnknownWordsAreProblemsAndTheFormatIsMade) {
    const qc_ccfFileInfo info = readText(ccfText({
        "format name = \"ccftest problems\"",
        "format nosuch = 1",
        "Format width = 2",
        "format peltype = Mono",
        " ; \t;",
        "format height = 480",
    }));
    qc_ccfFile file(info);
    // Problems are grouped by section and then by keyword as written in the file, with lines
    // counted from 1.
    const Problems expected = {
        {L"format", Pairs{{L"nosuch", L": Parse error on Line [2]: Mapping Error"},
                          {L"peltype", L": Parse error on Line [4]: Bad Enum Value"}}},
        {L"Format", Pairs{{L"width", L": Parse error on Line [3]: Mapping Error"}}},
    };
    EXPECT_EQ(file.store().problems(), expected);
    EXPECT_FALSE(file.store().hasEntry(7));  // the bad keyword made no entry
    ASSERT_TRUE(file.makeFormat(info));
    const qcVideoFormat* format = qcVideoFormat::findByName(L"ccftest problems");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->descriptor(false)->record->height, 480u);
    // The only width stood under the unknown section "Format", so the record keeps all bits set,
    // its mark for a width that was not given.
    EXPECT_EQ(format->descriptor(false)->record->width, 0xFFFFFFFFu);
}

// A known keyword with an unreadable value throws from the qc_ccfFile constructor, unlike the
// unknown words above, so no store is left to ask for problems.
TEST(CcfFile, MalformedValuesThrow) {
    struct Case {
        const char* line;
        q_UInt32 code;
    };
    // The hdrive row fails because that value is made of two integers and the second is missing. A
    // line without "=" has a code of its own.
    const Case cases[] = {
        {"format width = wide", qc_AcqStringHelper::kBadInt32},
        {"format interlace = 2", qc_AcqStringHelper::kBadBool},
        {"format name = unquoted", qc_AcqStringHelper::kBadQuotedString},
        {"format width 640", 0x10005A0A},
        {"format hdrive = 1", qc_AcqStringHelper::kBadInt32},
    };
    for (const Case& c : cases) {
        const qc_ccfFileInfo info =
            readText(std::string("format name = \"ccftest bad\"\n") + c.line);
        EXPECT_EQ(thrownCode([&] { qc_ccfFile file(info); }), c.code) << c.line;
    }
    // Even when the checksum is wrong: the lines are parsed first.
    EXPECT_EQ(thrownCode([] { qc_ccfReader::processContents(readText("format width = w\n")); }),
              qc_AcqStringHelper::kBadInt32);
}

// A value ends at the delimiter after its token (or tokens): blanks, tabs and semicolons may
// follow it alike; any other text after it is not read, the value kept, and named among the
// problems.
TEST(CcfFile, WhatFollowsAValueIsOneRule) {
    // The hsync rows show that the end depends on how many tokens the value takes: "1 5" is
    // complete, so only the 6 of "1 5 6" is ignored. Semicolons and blanks around the ignored text
    // are not quoted, so "480 x ;" is named as "480 x".
    const struct {
        const char* line;
        const wchar_t* name;
        q_UInt32 key;
        const wchar_t* ignored;  // the text named as ignored, or none
    } cases[] = {
        {"format width = 640", L"width", 1, nullptr},
        {"format width = 640\t", L"width", 1, nullptr},
        {"format width = 640 ; \t;", L"width", 1, nullptr},
        {"format width = 640;", L"width", 1, nullptr},
        {"format width = 640 480", L"width", 1, L"480"},
        {"format width = 640\t480 x ;", L"width", 1, L"480 x"},
        {"format width = 640;480", L"width", 1, L"480"},
        {"format camera_model = \"m\" junk", L"camera_model", 72, L"junk"},
        {"format camera_model = \"m\"\"n\"", L"camera_model", 72, L"\"n\""},
        {"format video_interface = analog digital", L"video_interface", 3, L"digital"},
        {"format hsync = 1 5 6", L"hsync", 42, L"6"},
        {"format hsync = 1 5\t", L"hsync", 42, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        qc_ccfFile file(readText(std::string(c.line) + "\n"));
        EXPECT_TRUE(file.store().hasEntry(c.key));
        q_Int32 width = 0;
        // Key 1 is the width. Its rows must all give 640, so text after the value never changes
        // it.
        if (c.key == 1) {
            EXPECT_TRUE(file.store().getInt32(1, width));
            EXPECT_EQ(width, 640);
        }
        // The whole list is compared, so a row without ignored text also demands that no other
        // problem was noted.
        const Problems expected =
            c.ignored == nullptr
                ? Problems{}
                : Problems{
                      {L"format", Pairs{{c.name, std::wstring(L": Ignored text on Line [1]: \"") +
                                                     c.ignored + L"\" after the value"}}}};
        EXPECT_EQ(file.store().problems(), expected);
    }
}

// Nothing after the "=": the value parsers meet the token "=", and their error, or the problem of
// an enumeration, says that the line has no value. A value "=" written out is only malformed.
TEST(CcfFile, AnEmptyValueIsSaidToBeEmpty) {
    // This ending is all that separates the two cases: "format width =" gives badInt + none,
    // "format width = =" gives badInt alone.
    const std::wstring none = L" (the line has no value after its \"=\")";
    const std::wstring badInt = L"Invalid value. Expected integer; read: \"=\"";
    const struct {
        const char* line;
        q_UInt32 code;
        std::wstring message;
    } thrown[] = {
        {"format width =", qc_AcqStringHelper::kBadInt32, badInt + none},
        {"format width = \t ", qc_AcqStringHelper::kBadInt32, badInt + none},
        {"format htotal =\t", qc_AcqStringHelper::kBadInt32, badInt + none},
        {"format pclk_frequency = ", qc_AcqStringHelper::kBadDouble,
         L"Invalid value. Expected double; read: \"=\"" + none},
        {"format camera_model =", qc_AcqStringHelper::kBadQuotedString,
         L"Invalid value. Expected quoted string; read: \"=\"" + none},
        {"format width = =", qc_AcqStringHelper::kBadInt32, badInt},
    };
    for (const auto& c : thrown) {
        SCOPED_TRACE(c.line);
        const qc_ccfFileInfo info = readText(std::string(c.line) + "\n");
        tqx::test::expectThrows<qc_AcqStringHelper::BadVal>(
            [&] { qc_ccfFile file(info); },
            [&](const qc_AcqStringHelper::BadVal& e) {
                EXPECT_EQ(e.code(), c.code);
                EXPECT_EQ(e.message(), c.message);
            });
    }
    // An enumeration without a value does not throw: it becomes a problem with the same ending,
    // and key 3 gets no entry.
    qc_ccfFile file(readText("format video_interface = \n"));
    const Problems expected = {
        {L"format",
         Pairs{{L"video_interface", L": Parse error on Line [1]: Bad Enum Value" + none}}}};
    EXPECT_EQ(file.store().problems(), expected);
    EXPECT_FALSE(file.store().hasEntry(3));
}

// In all these cases the file parses without an exception and it is makeFormat that refuses. A bad
// checksum or an overlong line leaves a problem behind; a missing or empty name leaves none, so
// the return value is the only sign.
TEST(CcfFile, NoFormatWithoutAValidWholeFile) {
    struct Case {
        const char* what;
        std::string bytes;
        Problems problems;
    };
    const std::string name = "format name = \"ccftest refused\"";
    // The 1 passed to ccfText spoils the checksum it writes. The overlong line is reported alone,
    // with no checksum problem beside it.
    const Case cases[] = {
        {"a wrong checksum",
         ccfText({name}, 1),
         {{L"ccf_checksum", Pairs{{L"", L"/cam/test.ccf: Invalid Checksum"}}}}},
        {"no checksum line",
         name + "\n",
         {{L"ccf_checksum", Pairs{{L"", L"/cam/test.ccf: Invalid Checksum"}}}}},
        {"a line too long",
         ccfText({name, std::string(300, 'x'), "format width = 1"}),
         {{L"ccf_file", Pairs{{L"", L"/cam/test.ccf: Line [2] longer than 255 characters"}}}}},
        {"no name", ccfText({"format width = 1"}), {}},
        {"an empty name", ccfText({"format name = \"\""}), {}},
    };
    for (const Case& c : cases) {
        const qc_ccfFileInfo info = readText(c.bytes);
        qc_ccfFile file(info);
        EXPECT_FALSE(file.makeFormat(info)) << c.what;
        EXPECT_EQ(file.store().problems(), c.problems) << c.what;
    }
    // A refused file must leave nothing under its name, neither a format nor a storage entry.
    EXPECT_EQ(qcVideoFormat::findByName(L"ccftest refused"), nullptr);
    EXPECT_EQ(qc_vfStorage::find(L"ccftest refused"), nullptr);
}

TEST(CcfFile, ValuesOfTheFile) {
    const qc_ccfFileInfo info = readText(ccfText({
        "format name = \"ccftest values\"",
        "format width = 320",
        "format width = 640",
        "format height = 480",
        "format bits_per_pel = 10",
        "format interlace = 1",
        "format hdrive = 1 20",
        "format hdrive = 0 40",
        "format camera_model = \"AC-1\"",
    }));
    qc_ccfFile file(info);
    // Repeated timing lines are collected: key 41 holds both hdrive lines, counted from 0, so
    // index 1 is "0 40".
    EXPECT_EQ(file.store().fetch(41)->valueCount(), 2);
    qs_h_timingSpec second;
    ASSERT_TRUE(file.store().fetch(41)->getHTimingSpec(1, second));
    EXPECT_EQ(second.value, 40);
    ASSERT_TRUE(file.makeFormat(info));
    const qcVideoFormat* format = qcVideoFormat::findByName(L"ccftest values");
    ASSERT_NE(format, nullptr);
    const qc_VidFormatDescriptor* d = format->descriptor(false);
    // For a plain value the last line wins, so 640 replaces the 320 before it.
    EXPECT_EQ(d->record->width, 640u);
    EXPECT_EQ(d->record->height, 480u);
    EXPECT_EQ(d->record->bitsPerPel, 10u);
    EXPECT_EQ(d->record->interlaced, 1);
    EXPECT_EQ(d->record->halfWidth, 0);
    EXPECT_EQ(d->record->registered, 1);
    EXPECT_EQ(d->mode, -1);
    ASSERT_NE(d->cameraInfo, nullptr);
    // The file gives no manufacturer, so the first word of the format's name stands in for it.
    EXPECT_EQ(d->cameraInfo->camera_manufacturer, L"ccftest");  // from the name
    EXPECT_EQ(d->cameraInfo->camera_model, L"AC-1");            // the file's value wins
    ASSERT_NE(d->formatAttributes, nullptr);
    ASSERT_NE(d->signalAttributes, nullptr);
    // The file names no cameralink interface, so this record is not made, though the two above
    // are.
    EXPECT_EQ(d->camlinkAttributes, nullptr);
    EXPECT_EQ(d->formatAttributes->bits_per_pel, 10);
    // Among the standard formats too.
    bool standard = false;
    for (const qcStdVideoFormat* f : qcStdVideoFormat::registeredStdFormats())
        standard |= f == format;
    EXPECT_TRUE(standard);
}

// For the analog and digital interfaces here, an input direction or a clock source of pll or
// external clears the flag; the defaults, or all directions out with the oscillator, leave it at
// 1. Without an interface, or with ieee1394, it is 1, even with pll.
TEST(CcfFile, TheFourthFlag) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> lines;
        q_UInt8 flag;
    };
    const Case cases[] = {
        {"no interface given", {}, 1},
        {"analog with the defaults", {"format video_interface = analog"}, 1},
        {"analog, pll", {"format video_interface = analog", "format pclk_source = pll"}, 0},
        {"digital_422, external clock",
         {"format video_interface = digital_422", "format pclk_source = external"},
         0},
        {"analog, every direction out, oscillator",
         {"format video_interface = analog", "format hd_direction = out",
          "format vd_direction = out", "format ctrl1_direction = out",
          "format ctrl2_direction = out", "format pclk_direction = out",
          "format pclk_source = oscillator"},
         1},
        {"digital_644, pclk in",
         {"format video_interface = digital_644", "format pclk_direction = in"},
         0},
        {"analog, ctrl2 in", {"format video_interface = analog", "format ctrl2_direction = in"}, 0},
        {"ieee1394, pll", {"format video_interface = ieee1394", "format pclk_source = pll"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each row its own name, so the lookup below cannot find the format of
        // an earlier row.
        const std::string name = "ccftest flag " + std::to_string(n++);
        std::string text = "format name = \"" + name + "\"\n";
        for (const std::string& line : c.lines) text += line + "\n";
        qc_ccfFileInfo info = readText(text);
        // The text is put together without a checksum line, which would have it refused. Storing
        // the value the reader accepts lets these rows test the flag alone.
        info.storedChecksum = qc_ccfReader::passChecksum();
        ASSERT_TRUE(qc_ccfReader::processContents(info)) << c.what;
        const qcVideoFormat* format =
            qcVideoFormat::findByName(std::wstring(name.begin(), name.end()));
        ASSERT_NE(format, nullptr) << c.what;
        EXPECT_EQ(format->descriptor(false)->record->formatFlag, c.flag) << c.what;
        EXPECT_EQ(format->descriptor(false)->camlinkAttributes, nullptr) << c.what;
    }
}

// The flag stays 1 although the clock source is pll, as for ieee1394. This interface also brings
// the camlink record, filled from the file's separate "camlink" section.
TEST(CcfFile, CameraLinkReadsItsAlias) {
    const qcStdVideoFormat* format = made(ccfText({
        "format name = \"ccftest camlink\"",
        "format video_interface = cameralink",
        "format pclk_source = pll",
        "camlink vfalias = \"Base 8\"",
    }));
    ASSERT_NE(format, nullptr);
    const qc_VidFormatDescriptor* d = format->descriptor(false);
    EXPECT_EQ(d->record->formatFlag, 1);
    ASSERT_NE(d->camlinkAttributes, nullptr);
    EXPECT_EQ(d->camlinkAttributes->vfalias, L"Base 8");
}

// Naming another format as the alias suppresses the format, signal and camlink records, the last
// even though the interface is cameralink, and the flag is 0 where cameralink alone gave 1. Camera
// information and the values of the record itself, such as the width, are still kept.
TEST(CcfFile, AnAliasMakesNoAttributeRecords) {
    const qcStdVideoFormat* format = made(ccfText({
        "format name = \"ccftest alias\"",
        "format format_alias = \"Sony XC75 640x480\"",
        "format video_interface = cameralink",
        "format width = 12",
    }));
    ASSERT_NE(format, nullptr);
    const qc_VidFormatDescriptor* own = format->descriptor(false);
    EXPECT_EQ(own->formatAttributes, nullptr);
    EXPECT_EQ(own->signalAttributes, nullptr);
    EXPECT_EQ(own->camlinkAttributes, nullptr);
    ASSERT_NE(own->cameraInfo, nullptr);
    EXPECT_EQ(own->cameraInfo->format_alias, L"Sony XC75 640x480");
    EXPECT_EQ(own->record->width, 12u);
    EXPECT_EQ(own->record->formatFlag, 0);
    // descriptor(true) follows the alias to the very descriptor of the format it names, while
    // descriptor(false) above stays with the file's own.
    const qc_VidFormatDescriptor* followed = format->descriptor(true);
    EXPECT_EQ(followed, qcVideoFormat::getByName(L"Sony XC75 640x480").descriptor(false));
}

// The first result is only checked for null and not kept, because the second file takes over the
// name: both the lookup and the width of 2 must belong to the later format.
TEST(CcfFile, ALaterFileOfTheNameInTheSamePassReplacesTheFormat) {
    ASSERT_NE(made(ccfText({"format name = \"ccftest twice\"", "format width = 1"})), nullptr);
    const qcStdVideoFormat* second =
        made(ccfText({"format name = \"ccftest twice\"", "format width = 2"}));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(qcVideoFormat::findByName(L"ccftest twice"), second);
    EXPECT_EQ(second->descriptor(false)->record->width, 2u);
    // Its own camera information, not the first one of the name in the extension list.
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(L"ccftest twice"),
              second->descriptor(false)->cameraInfo);
}

TEST(CcfFile, OnlyRegularFilesAreRead) {
    tqx::test::TempDir dir;
    // processFile has three outcomes here: false for something that is not a regular file, an
    // exception for a file that cannot be opened, and true for a file it has read.
    ASSERT_EQ(::mkfifo(dir.file("pipe.ccf").c_str(), 0600), 0);
    // Opening the pipe would wait for a writer for ever.
    EXPECT_FALSE(qc_ccfReader::processFile(dir.wpath() + L"/pipe.ccf"));
    // A file that went away between listing and reading cannot be opened.
    EXPECT_EQ(thrownCode([&] { qc_ccfReader::processFile(dir.wpath() + L"/absent.ccf"); }),
              qc_ccfReader::kGeneralError);
    dir.write("cam.ccf", ccfText({"format name = \"ccftest regular\""}));
    EXPECT_TRUE(qc_ccfReader::processFile(dir.wpath() + L"/cam.ccf"));
    // True from processFile does not prove that a format was made, as the next test shows, so the
    // format is looked up by name.
    EXPECT_NE(qcVideoFormat::findByName(L"ccftest regular"), nullptr);
}

// A store's problems are reported nowhere: the debugging channel names the file that made no
// format, or whose value stopped the loading, once; the exception's own text stays as it is.
TEST(CcfFile, FilesThatMakeNoFormatOrStopTheLoadingAreNamed) {
    tqx::test::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string said;
        std::wstring thrown;  // the message of the BadVal it throws; empty: none
    };
    // The long line has 256 characters, one more than allowed. That file has no checksum line
    // either, but only the length is reported.
    const Case cases[] = {
        {"sum.ccf", ccfText({"format name = \"ccftest sum\""}, 1),
         "no format: its checksum differs from its lines", L""},
        {"long.ccf", "format name = \"ccftest long\"\n" + std::string(256, 'x') + "\n",
         "no format: line 2 is longer than 255 characters", L""},
        {"bad.ccf", ccfText({"format name = \"ccftest bad value\"", "format width = w"}),
         "Invalid value. Expected integer; read: \"w\"",
         L"Invalid value. Expected integer; read: \"w\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.text);
        // The second pass reads the same file again: the message must not be repeated, while the
        // exception of bad.ccf has to come both times.
        for (int pass = 0; pass < 2; ++pass) {
            ::testing::internal::CaptureStderr();
            std::wstring thrown;
            try {
                // A file that makes no format still returns true, since it was read. For bad.ccf
                // the call throws instead, so nothing is checked here and the text is kept for the
                // comparison below.
                EXPECT_TRUE(qc_ccfReader::processFile(std::wstring(path.begin(), path.end())));
            } catch (const qc_AcqStringHelper::BadVal& e) {
                thrown = e.message();
            }
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(thrown, c.thrown);
            // The entire output is compared, so an additional line in the first pass, or anything
            // at all in the second, fails the test.
            EXPECT_EQ(err, pass == 0
                               ? "TQX: camera-configuration file \"" + path + "\": " + c.said + "\n"
                               : "")
                << "said once";
        }
    }
    EXPECT_EQ(qcVideoFormat::findByName(L"ccftest sum"), nullptr);
    EXPECT_EQ(qcVideoFormat::findByName(L"ccftest long"), nullptr);
}

}  // namespace
