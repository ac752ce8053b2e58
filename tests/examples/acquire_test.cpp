// The acquiring example as a user runs it: over the simulated driver's default settings it writes
// one image file per frame, whose pels are the driver's colour bars or grey pattern, and says so
// line by line; a format or frame grabber it cannot find, or a format the board does not admit,
// ends it with status 2 and a message that helps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <tqx/boards/board.h>
#include <tqx/platform/registry.h>

#include "archive/archive_bytes.h"
#include "drivers/sim/pattern.h"
#include "drivers/sim/scene.h"
#include "example_support.h"
#include "regwrite.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildOptions;
using tqx::test::ChildResult;
using tqx::test::exampleOptions;
using tqx::test::fileText;
using tqx::test::loggingSettings;
using tqx::test::Pnm;
using tqx::test::readPnm;
using tqx::test::runExample;
using tqx::test::runExampleUnder;
using tqx::test::setRegDword;
using tqx::test::setRegText;
using tqx::test::sortedNames;
using tqx::test::TempDir;

// The example with the simulated driver on its search path and its default settings.
ChildResult runAcquire(const std::vector<std::string>& args,
                       const std::string& driverFolder = TQX_SIM_FOLDER) {
    return runExample(TQX_ACQUIRE_EXAMPLE, args, driverFolder);
}

// A 640x480 image of `magic` with maxval 255 and `channels` bytes a pel.
::testing::AssertionResult isSimImage(const Pnm& p, const std::string& magic,
                                      std::size_t channels) {
    if (p.magic == magic && p.width == 640 && p.height == 480 && p.maxval == 255 &&
        p.pels.size() == 640u * 480u * channels)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p.magic << " " << p.width << "x" << p.height << " "
                                         << p.maxval << ", " << p.pels.size() << " bytes of pels";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// frame-001.EXT to frame-N.EXT.
std::vector<std::string> frameNames(int count, const std::string& extension) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03d.%s", i, extension.c_str());
        names.push_back(name);
    }
    return names;
}

TEST(AcquireExample, GreyFramesAreWrittenAsPgmFilesOfTheDriversPattern) {
    TempDir dir;
    const std::string out = dir.file("grey");
    const ChildResult r = runAcquire({"--format", "TQX Sim 640x480", "--count", "3", "--out", out});
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> printed = lines(r.out);
    ASSERT_EQ(5u, printed.size()) << r.out;
    // The FIFO's settings first: the driver's defaults.
    EXPECT_EQ("exposure 2e-05 s (honoured), trigger Manual (honoured)", printed[0]);
    printed.erase(printed.begin());
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::string file = out + "/frame-00" + std::to_string(frame + 1) + ".pgm";
        EXPECT_EQ("frame " + std::to_string(frame + 1) +
                      "/3  640x480  Grey8 -> PGM  completed 1  info 0 0 0 \"\"  " + file,
                  printed[frame]);
        const Pnm p = readPnm(file);
        ASSERT_TRUE(isSimImage(p, "P5", 1));
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < 480; ++y)
            for (std::uint32_t x = 0; x < 640; ++x)
                wrong += static_cast<std::uint8_t>(p.pels[y * 640 + x]) !=
                         tqxSimPel(x, y, static_cast<std::uint32_t>(frame), 0, 8);
        EXPECT_EQ(0u, wrong);
    }
    EXPECT_TRUE(std::regex_match(printed[3], std::regex("3 frames in [0-9]+\\.[0-9]{3} s, "
                                                        "[0-9]+\\.[0-9] frames/s, 3 files in " +
                                                        out + "/")))
        << printed[3];
}

TEST(AcquireExample, BayerFramesAreWrittenAsPpmFilesOfTheDriversColourBars) {
    TempDir dir;
    const std::string out = dir.file("colour");
    const ChildResult r = runAcquire({"--count", "3", "--out", out});
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> printed = lines(r.out);
    ASSERT_EQ(5u, printed.size()) << r.out;
    // The FIFO's settings first: the driver's defaults.
    EXPECT_EQ("exposure 2e-05 s (honoured), trigger Manual (honoured)", printed[0]);
    printed.erase(printed.begin());
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::string file = out + "/frame-00" + std::to_string(frame + 1) + ".ppm";
        EXPECT_EQ("frame " + std::to_string(frame + 1) +
                      "/3  640x480  Bayer8 -> RGB  completed 1  info 0 0 0 \"\"  " + file,
                  printed[frame]);
        const Pnm p = readPnm(file);
        ASSERT_TRUE(isSimImage(p, "P6", 3));
        // Inside each bar, away from its edges and from the row where the bars reverse, the
        // demosaiced pels are the bar's colour exactly.
        for (std::uint32_t y : {2u, 100u, 300u, 400u, 477u}) {
            for (std::uint32_t bar = 0; bar < 8; ++bar) {
                for (std::uint32_t x : {80 * bar + 8, 80 * bar + 41, 80 * bar + 71}) {
                    std::uint8_t rgb[3];
                    tqxSimSceneRgb(x, y, frame, 640, 480, rgb);
                    const char* pel = &p.pels[(y * 640 + x) * 3];
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(rgb), 3),
                              std::string(pel, 3))
                        << x << "," << y;
                }
            }
        }
    }
}

// One frame of each simulated format as the example writes it: the frame line names the image
// code and what became of it, and the file holds the driver's pels at full depth.
TEST(AcquireExample, EachFormatIsWrittenAsWhatTheDriverDelivered) {
    using Pel = std::vector<unsigned> (*)(std::uint32_t x, std::uint32_t y);
    const struct {
        const char* format;
        bool grey;
        const char* conversion;
        const char* file;
        const char* magic;
        int maxval;
        Pel pel;  // the first frame's samples at (x, y)
    } cases[] = {
        {"TQX Sim 640x480", false, "Grey8 -> PGM", "frame-001.pgm", "P5", 255,
         [](std::uint32_t x, std::uint32_t y) -> std::vector<unsigned> {
             return {tqxSimPel(x, y, 0, 0, 8)};
         }},
        {"TQX Sim16 640x480", false, "Grey16 -> PGM 16-bit", "frame-001.pgm", "P5", 65535,
         [](std::uint32_t x, std::uint32_t y) -> std::vector<unsigned> {
             return {tqxSimPel(x, y, 0, 0, 16)};
         }},
        // --grey: the 8-bit grey of the 16-bit pels, their high byte.
        {"TQX Sim16 640x480", true, "Grey16 -> Grey8", "frame-001.pgm", "P5", 255,
         [](std::uint32_t x, std::uint32_t y) -> std::vector<unsigned> {
             return {tqxSimPel(x, y, 0, 0, 16) >> 8};
         }},
        {"TQX Sim Range 640x480", false, "Range16 -> PGM 16-bit + mask", "frame-001.pgm", "P5",
         65535,
         [](std::uint32_t x, std::uint32_t y) -> std::vector<unsigned> {
             return {tqxSimRange(x, y, 0, 0)};
         }},
        {"TQX Sim Bayer 640x480", false, "Bayer8 -> RGB", "frame-001.ppm", "P6", 255,
         [](std::uint32_t x, std::uint32_t y) -> std::vector<unsigned> {
             std::uint8_t rgb[3];
             tqxSimSceneRgb(x, y, 0, 640, 480, rgb);
             return {rgb[0], rgb[1], rgb[2]};
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.format) + (k.grey ? " --grey" : ""));
        TempDir dir;
        const std::string out = dir.file("out");
        std::vector<std::string> args = {"--format", k.format, "--count", "1", "--out", out};
        if (k.grey) args.push_back("--grey");
        const ChildResult r = runAcquire(args);
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> printed = lines(r.out);
        ASSERT_EQ(3u, printed.size()) << r.out;
        const bool range = std::string(k.format) == "TQX Sim Range 640x480";
        const std::string file = out + "/" + k.file, mask = out + "/frame-001-mask.pgm";
        EXPECT_EQ(std::string("frame 1/1  640x480  ") + k.conversion +
                      "  completed 1  info 0 0 0 \"\"  " + file + (range ? " " + mask : ""),
                  printed[1]);
        EXPECT_TRUE(std::regex_match(
            printed[2], std::regex("1 frame in [0-9.]+ s, [0-9.]+ frames/s, " +
                                   std::string(range ? "2 files" : "1 file") + " in " + out + "/")))
            << printed[2];

        const Pnm p = readPnm(file);
        const std::size_t channels = k.magic == std::string("P6") ? 3 : 1;
        ASSERT_EQ(k.magic, p.magic);
        ASSERT_EQ(640, p.width);
        ASSERT_EQ(480, p.height);
        ASSERT_EQ(k.maxval, p.maxval);
        ASSERT_EQ(640u * 480u * channels * (k.maxval > 255 ? 2 : 1), p.pels.size());
        // Inside the colour bars, away from their edges and the row where they reverse.
        for (std::uint32_t y : {0u, 2u, 101u, 300u, 477u, 479u})
            for (std::uint32_t x : {8u, 41u, 164u, 331u, 636u}) {
                std::vector<unsigned> got;
                for (std::size_t c = 0; c < channels; ++c) got.push_back(p.at(x, y, c));
                EXPECT_EQ(k.pel(x, y), got) << x << "," << y;
            }

        EXPECT_EQ(range, std::ifstream(mask).good());
        if (!range) continue;
        // The mask is 0 exactly where the range image has no value.
        const Pnm m = readPnm(mask);
        ASSERT_EQ("P5", m.magic);
        ASSERT_EQ(640, m.width);
        ASSERT_EQ(480, m.height);
        ASSERT_EQ(255, m.maxval);
        ASSERT_EQ(640u * 480u, m.pels.size());
        std::size_t wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) wrong += m.at(x, y) != (p.at(x, y) == 0 ? 0u : 255u);
        EXPECT_EQ(0u, wrong);
        EXPECT_EQ(0u, m.at(4, 8));
        EXPECT_EQ(255u, m.at(5, 8));
    }
}

// Pels that stay with the driver, and a driver layout without an image code, are refused with
// a message, never written as a wrong picture.
TEST(AcquireExample, FramesItCannotWriteEndItWithStatusTwo) {
    const struct {
        const char* what;
        const char* settings;
        std::string text;
    } cases[] = {
        {"pels kept by the driver", "delivery = remote",
         "frame 1/1: the driver delivered Grey8 pels (image code 1) that it keeps, which "},
        {"no image code", "delivery = described\ndelivery.format = 10",
         "frame 1/1: the driver's pels have no image code (qcAcqFifo::BadParams"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        const std::string settings =
            dir.write("sim.ini", std::string("[dadozsim_x64r.dll format 0]\n") + k.settings + "\n");
        const ChildResult r =
            runExample(TQX_ACQUIRE_EXAMPLE,
                       {"--format", "TQX Sim 640x480", "--count", "1", "--out", dir.file("out")},
                       TQX_SIM_FOLDER, settings);
        EXPECT_EQ(2, r.status) << r.out << r.err;
        EXPECT_EQ(0u, r.err.find(k.text)) << r.err;
        EXPECT_FALSE(std::ifstream(dir.file("out/frame-001.pgm")).good());
    }
}

// The example with the simulated driver's log in `log`.
ChildResult runAcquireLogged(const std::vector<std::string>& args, const TempDir& dir,
                             const std::string& log) {
    return runExample(TQX_ACQUIRE_EXAMPLE, args, TQX_SIM_FOLDER,
                      loggingSettings(dir.file("sim.ini"), log));
}

TEST(AcquireExample, ExposureAndFreeRunGoThroughTheFifosPropertySet) {
    TempDir dir;
    const std::string log = dir.file("sim.log");
    ChildResult r = runAcquireLogged(
        {"--exposure", "0.01", "--count", "1", "--grey", "--out", dir.file("a")}, dir, log);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("exposure 0.01 s (honoured), trigger Manual (honoured)\n")) << r.out;
    EXPECT_NE(std::string::npos, fileText(log).find("property write 1000 -1 0.01 0\n"));

    r = runAcquireLogged({"--free-run", "--count", "3", "--out", dir.file("b")}, dir, log);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("exposure 2e-05 s (honoured), trigger FreeRun (honoured)\n")) << r.out;
    EXPECT_EQ(5u, lines(r.out).size()) << r.out;
    for (const char* frame : {"b/frame-001.ppm", "b/frame-002.ppm", "b/frame-003.ppm"})
        EXPECT_TRUE(isSimImage(readPnm(dir.file(frame)), "P6", 3)) << frame;
}

TEST(AcquireExample, RefusalsEndWithStatusTwoAndSayWhatWasLookedFor) {
    TempDir empty;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string driverFolder;
        std::vector<std::string> texts;  // in standard error, in this order
    } cases[] = {
        {"unknown format",
         {"--format", "No Such Format"},
         TQX_SIM_FOLDER,
         {"No Such Format", "NotFound", "TQX Sim Grabber", "TQX Sim 640x480"}},
        {"no frame grabber", {"--count", "1"}, empty.path(), {"no frame grabber", empty.path()}},
        {"stray argument", {"frames"}, TQX_SIM_FOLDER, {"frames"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--out", dir.file("out")});
        const ChildResult r = runAcquire(args, k.driverFolder);
        EXPECT_EQ(2, r.status) << r.err;
        std::size_t at = 0;
        for (const std::string& text : k.texts) {
            at = r.err.find(text, at);
            EXPECT_NE(std::string::npos, at) << text << " in:\n" << r.err;
            if (at == std::string::npos) break;
        }
        EXPECT_FALSE(std::ifstream(dir.file("out/frame-001.ppm")).good());
    }
}

// Board 0 limited to one format in a registry store of the test's own: the default format is
// refused where the FIFO is made, with the board, the reason and what the board admits.
TEST(AcquireExample, AFormatTheBoardDoesNotAdmitEndsWithStatusTwoAndWhatItAdmits) {
    TempDir dir;
    const std::string store = dir.file("registry");
    tqx::platform::registryUseFile(store);
    const std::wstring key = L"SOFTWARE\\Norvane\\TQX\\utconfig\\board0";
    setRegDword(key, L"limitFmt", 1);
    setRegText(key, L"format0", L"TQX Sim 640x480");
    tqx::platform::registryUseMemory();
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--count", "1", "--out", dir.file("out")});
        return runExample(TQX_ACQUIRE_EXAMPLE, args, TQX_SIM_FOLDER, "",
                          {"TQX_REGISTRY_FILE=" + store});
    };

    ChildResult r = run({});
    EXPECT_EQ(2, r.status) << r.out << r.err;
    EXPECT_EQ(
        "tqx_example_acquire: format \"TQX Sim Bayer 640x480\": board 0 (TQX Sim Grabber) does not "
        "admit it "
        "(qcVideoFormat::NotSupported); its driver and the registry's limitFmt and "
        "excludeFmt values under HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\TQX\\utconfig "
        "decide what it admits\n"
        "formats that TQX Sim Grabber admits:\n"
        "  TQX Sim 640x480\n",
        r.err);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));

    // The format the limit names is acquired as ever.
    r = run({"--format", "TQX Sim 640x480"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(isSimImage(readPnm(dir.file("out/frame-001.pgm")), "P5", 1));
}

// Options refused before anything is acquired, each with what it takes, and the way to the list
// of options.
TEST(AcquireExample, BadOptionsAreRefusedWithWhatTheyTake) {
    const std::string hint = "; --help lists the options\n";
    const std::string count = "tqx_example_acquire: --count takes 1 to 2147483647 frames, not ";
    const std::string exposure = "tqx_example_acquire: --exposure takes 0 to 5 seconds, not ";
    const std::string none = ", but none was given" + hint;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // A count beyond 32 bits, which the parser would take for the largest.
        {{"-c", "99999999999999"}, count + "\"99999999999999\"" + hint},
        {{"--count", "2147483648"}, count + "\"2147483648\"" + hint},
        {{"--count=0x80000000"}, count + "\"0x80000000\"" + hint},
        {{"-c", "0"}, count + "\"0\"" + hint},
        {{"-c", "-5"}, count + "\"-5\"" + hint},
        {{"-c", "abc"}, count + "\"abc\"" + hint},
        {{"-gc0"}, count + "\"0\"" + hint},
        // Below what the exposure property takes, beyond what a frame can have, no number.
        {{"-e", "-1"}, exposure + "\"-1\"" + hint},
        {{"--exposure", "inf"}, exposure + "\"inf\"" + hint},
        {{"--exposure", "1e9"}, exposure + "\"1e9\"" + hint},
        {{"--exposure", "5.001"}, exposure + "\"5.001\"" + hint},
        {{"--exposure", "nan"}, exposure + "\"nan\"" + hint},
        {{"--exposure", "fast"}, exposure + "\"fast\"" + hint},
        {{"--exposure="}, exposure + "\"\"" + hint},
        // Decimal only: no hexadecimal, blank or sign, as the parser would read them.
        {{"--count", "0x10"}, count + "\"0x10\"" + hint},
        {{"-c0x10"}, count + "\"0x10\"" + hint},
        {{"--count=0X1f"}, count + "\"0X1f\"" + hint},
        {{"-c", " 3"}, count + "\" 3\"" + hint},
        {{"-c", "3 "}, count + "\"3 \"" + hint},
        {{"-c", "+3"}, count + "\"+3\"" + hint},
        {{"-c", "1e3"}, count + "\"1e3\"" + hint},
        {{"-c", "\xd9\xa3"}, count + "\"\xd9\xa3\"" + hint},  // an Arabic-Indic three
        {{"-e", " 1"}, exposure + "\" 1\"" + hint},
        {{"-e", "+1"}, exposure + "\"+1\"" + hint},
        {{"-e", "0x1p-2"}, exposure + "\"0x1p-2\"" + hint},
        {{"-e", "."}, exposure + "\".\"" + hint},
        // No value, or an option where the value belongs.
        {{"--count"}, "tqx_example_acquire: --count takes 1 to 2147483647 frames" + none},
        {{"-e"}, "tqx_example_acquire: --exposure takes 0 to 5 seconds" + none},
        {{"-f"}, "tqx_example_acquire: --format takes a video format's name" + none},
        {{"-c", "1", "--out"}, "tqx_example_acquire: --out takes a folder's name" + none},
        {{"--count", "-o", "x"}, count + "the option \"-o\"" + hint},
        {{"-c", "--grey"}, count + "the option \"--grey\"" + hint},
        {{"-e", "-C", "1"}, exposure + "the option \"-C\"" + hint},
        {{"--format", "--count=3"},
         "tqx_example_acquire: --format takes a video format's name, not the option "
         "\"--count=3\"" +
             hint},
        {{"-o", "-g"},
         "tqx_example_acquire: --out takes a folder's name, not the option \"-g\"" + hint},
        {{"frames"}, "tqx_example_acquire: unexpected argument \"frames\"" + hint},
        {{"-x"}, "tqx_example_acquire: invalid option -- 'x'" + hint},
        {{"-gx"}, "tqx_example_acquire: invalid option -- 'x'" + hint},
        {{"--frames", "3"}, "tqx_example_acquire: unrecognized option '--frames'" + hint},
        // What the line names was given: it cannot act on the terminal.
        {{"a\x1b[2J\u202Eb"},
         "tqx_example_acquire: unexpected argument \"a\\x1B[2J\\xE2\\x80\\xAEb\"" + hint},
        {{"--\x07"}, "tqx_example_acquire: unrecognized option '--\\x07'" + hint},
        {{"--grey=yes"},
         "tqx_example_acquire: --grey takes no value (given \"--grey=yes\")" + hint},
        {{"--list=no"}, "tqx_example_acquire: --list takes no value (given \"--list=no\")" + hint},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.front() + (k.args.size() > 1 ? " " + k.args[1] : ""));
        TempDir dir;
        // The folder first, so that the option under test may stand last; run in the test's
        // folder, where an option taken for a folder's name would have been made.
        std::vector<std::string> args = {"--out", "out"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const ChildResult r = runExampleUnder("cd " + dir.path() + " && exec \"$0\" \"$@\"",
                                              TQX_ACQUIRE_EXAMPLE, args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(k.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(std::vector<std::string>{}, sortedNames(dir.path()));
    }
}

// Counts in decimal, leading zeros and all; joined digits end the count, the rest going on as
// short options; after "=" a value is taken as written, even one that starts like an option.
TEST(AcquireExample, CountsAreReadInDecimal) {
    const struct {
        std::vector<std::string> args;
        std::string folder;  // where the frames go, in the run's working folder
        int frames;
        const char* conversion;
    } cases[] = {
        {{"--count", "010", "--out", "out"}, "out", 10, "Grey8 -> PGM"},
        {{"-c010", "-o", "out"}, "out", 10, "Grey8 -> PGM"},
        {{"--count=010", "-o", "out"}, "out", 10, "Grey8 -> PGM"},
        {{"-c", "0000000003", "-o", "out"}, "out", 3, "Grey8 -> PGM"},
        {{"-c3g", "-o", "out"}, "out", 3, "Grey8 -> Grey8"},
        {{"--count=2", "--out=--grey"}, "--grey", 2, "Grey8 -> PGM"},
        {{"-c2", "-o-x"}, "-x", 2, "Grey8 -> PGM"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.front() + " " + k.args[1]);
        TempDir dir;
        std::vector<std::string> args = {"--format", "TQX Sim 640x480"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const ChildResult r = runExampleUnder("cd " + dir.path() + " && exec \"$0\" \"$@\"",
                                              TQX_ACQUIRE_EXAMPLE, args);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(frameNames(k.frames, "pgm"), sortedNames(dir.file(k.folder)));
        const std::string total = std::to_string(k.frames);
        EXPECT_NE(std::string::npos,
                  r.out.find("frame " + total + "/" + total + "  640x480  " + k.conversion))
            << r.out;
    }
}

// The limits themselves are taken: the largest count, no exposure and the longest one.
TEST(AcquireExample, TheLimitsOfCountAndExposureAreTaken) {
    const struct {
        std::vector<std::string> args;
        std::string out;  // how standard output starts
    } cases[] = {
        {{"--count", "2147483647", "--list"}, "video formats of the driver modules: 4\n"},
        {{"-e", "0", "-c", "1"}, "exposure 0 s (honoured), trigger Manual (honoured)\n"},
        {{"-e", "5", "-c", "1"}, "exposure 5 s (honoured), trigger Manual (honoured)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.front() + " " + k.args[1]);
        TempDir dir;
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--out", dir.file("out")});
        const ChildResult r = runAcquire(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find(k.out)) << r.out;
    }
}

// A setting the driver refuses is named, with the driver's error.
TEST(AcquireExample, ASettingTheFifoRefusesIsNamed) {
    TempDir dir;
    const std::string settings =
        dir.write("sim.ini", "[dadozsim_x64r.dll fifo]\nprop.fail.1000 = -2147467259\n");
    const ChildResult r = runExample(
        TQX_ACQUIRE_EXAMPLE,
        {"--format", "TQX Sim 640x480", "-e", "0.01", "--count", "1", "--out", dir.file("out")},
        TQX_SIM_FOLDER, settings);
    EXPECT_EQ(2, r.status) << r.out << r.err;
    EXPECT_EQ(0u, r.err.find("tqx_example_acquire: the FIFO refused the exposure 0.01 s: "))
        << r.err;
    EXPECT_EQ("", r.out);
}

// -h, --help or -? wherever it stands, after other options, in the place of a value, after a
// stray argument or an unknown option, prints what the program does and its options, then ends;
// nothing is acquired. Only "--" ends the search: after it a help word is an argument.
TEST(AcquireExample, HelpPrintsALineForEachOptionWithTheValueItTakes) {
    const std::string usage =
        "tqx_example_acquire acquires frames from the first frame grabber and writes them as "
        "image files\n"
        "usage: tqx_example_acquire [OPTION]...\n"
        "options:\n"
        "  -f, --format NAME         the video format (TQX Sim Bayer 640x480)\n"
        "  -c, --count N             how many frames to acquire, 1 to 2147483647 (10)\n"
        "  -o, --out DIR             the folder the files go to (acquired)\n"
        "  -g, --grey                write every format as 8-bit grey PGM files\n"
        "  -l, --list                list the boards and the formats, then end\n"
        "  -e, --exposure SECONDS    the exposure time, 0 to 5 seconds (the driver's)\n"
        "  -r, --free-run            acquire free-running, without triggers\n"
        "  -h, --help                print these lines, then end (-? too)\n"
        "The frame grabbers are those of the driver modules in the folders NORVANE_PATH names,\n"
        "separated by \";\" or \":\";\n"
        "the simulated driver of this library is in ";
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"-h"},
        {"-?"},
        {"-c", "1", "--help"},
        {"--format", "TQX Sim 640x480", "-?"},
        {"-gc", "3", "-h", "-r"},
        {"--count", "--help"},
        {"--count=0x10", "-?"},
        {"frames", "--help"},
        {"--frames", "3", "-?"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " ... " + args.back());
        TempDir dir;
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", dir.file("out")});
        const ChildResult r = runAcquire(all);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(usage, r.out.substr(0, usage.size()));
        EXPECT_EQ(std::string(TQX_SIM_FOLDER) + "\n", r.out.substr(usage.size()));
        EXPECT_EQ("", r.err);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    }
    // After "--" a help word is an argument like any other (the entry point takes a first
    // "--" as the end of the library's own options).
    const ChildResult r = runAcquire({"-c", "1", "--", "--help"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("tqx_example_acquire: unexpected argument \"--help\"; --help lists the options\n",
              r.err);
}

// No frame grabber: the folders searched, each that does not exist marked, what NORVANE_PATH is
// for, or that it is not set, and where this library's simulated driver lies, which is not
// searched: here the build tree's drivers/sim, as no library beside it is installed.
TEST(AcquireExample, NoFrameGrabberNamesNorvanePathAndTheFoldersThatDoNotExist) {
    TempDir empty;
    const std::string missing = empty.file("missing");
    const std::string searched =
        "tqx_example_acquire: no frame grabber found; the driver modules were searched for in:\n";
    const std::string names = " the folders of the driver modules, separated by \";\" or \":\"\n";
    const struct {
        const char* what;
        bool set;
        std::vector<std::string> folders;  // the lines of NORVANE_PATH's folders
        std::string last;
    } cases[] = {
        {"not set", false, {}, "NORVANE_PATH is not set; it names" + names},
        {"naming a folder that does not exist",
         true,
         {"  " + empty.path(), "  " + missing + " (does not exist)"},
         "NORVANE_PATH names" + names},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ChildOptions options;
        options.unset = {"NORVANE_SYSTEM_PATH", "TQX_SIM_SETTINGS"};
        if (k.set)
            options.env.push_back("NORVANE_PATH=" + empty.path() + ";" + missing);
        else
            options.unset.push_back("NORVANE_PATH");
        const ChildResult r =
            tqx::test::runChild(TQX_ACQUIRE_EXAMPLE, {"--out", empty.file("out")}, options);
        EXPECT_EQ(2, r.status);
        const std::vector<std::string> printed = lines(r.err);
        ASSERT_EQ(4 + k.folders.size(), printed.size()) << r.err;
        EXPECT_EQ(searched, printed[0] + "\n");
        // The library's own folder first, then NORVANE_PATH's.
        EXPECT_EQ(std::string::npos, printed[1].find(" (does not exist)")) << printed[1];
        for (std::size_t i = 0; i < k.folders.size(); ++i) EXPECT_EQ(k.folders[i], printed[2 + i]);
        EXPECT_EQ(k.last, printed[2 + k.folders.size()] + "\n");
        EXPECT_EQ("the simulated driver of this library is in " +
                      std::filesystem::canonical(TQX_SIM_FOLDER).string(),
                  printed.back());
        EXPECT_FALSE(std::filesystem::exists(empty.file("out")));
    }
}

// A library as installed, in PREFIX/lib with the simulated driver in PREFIX/lib/tqx/drivers/sim:
// without NORVANE_PATH that folder is named (from where the library was loaded), not searched.
TEST(AcquireExample, WithoutNorvanePathTheInstalledSimulatedDriverIsNamed) {
    TempDir prefix;
    const tqx::test::InstalledLibrary installed(prefix.path());
    ChildResult r = tqx::test::runChild(TQX_ACQUIRE_EXAMPLE, {"--out", prefix.file("out")},
                                        installed.options());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(
        "tqx_example_acquire: no frame grabber found; the driver modules were searched for in:\n "
        " " +
            installed.lib() +
            "/\n"
            "NORVANE_PATH is not set; it names the folders of the driver modules, separated "
            "by \";\" or \":\"\n"
            "the simulated driver of this library is in " +
            installed.sim() + "\n",
        r.err);
    EXPECT_FALSE(std::filesystem::exists(prefix.file("out")));

    r = tqx::test::runChild(TQX_ACQUIRE_EXAMPLE, {"--list"}, installed.options());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("boards: 0\n  (no driver module found: NORVANE_PATH names their "
                         "folders)\nthe simulated driver of this library is in " +
                         installed.sim() + "\n"))
        << r.out;
}

// A driver that fails while it completes a frame: the frame, the library's exception as the
// driver reported it (or what stands for no report), how many frames were written, status 1.
TEST(AcquireExample, ADriverFailureWhileCompletingAFrameIsNamedWithTheCount) {
    TempDir dir;
    qcBoard::Timeout timeout(L"no trigger within 2 s", 121);
    const Bytes archived = archivedObject(timeout);
    const std::string error =
        dir.write("timeout.bin", std::string(archived.begin(), archived.end()));
    const struct {
        const char* what;
        std::string fault;
        std::string text;
    } cases[] = {
        {"no report", "7",
         "qcUnknownFG::MissingFunctionality: no further information provided : driver status = "
         "0x00000007"},
        {"the driver's own report", "7 error=" + error,
         "qcBoard::Timeout: no trigger within 2 s : LastError = 121"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string out = dir.file("out");
        std::filesystem::remove_all(out);
        const std::string settings =
            dir.write("sim.ini", "[dadozsim_x64r.dll]\nfail.24.4 = " + k.fault + "\n");
        const ChildResult r = runExample(TQX_ACQUIRE_EXAMPLE, {"--count", "3", "--out", out},
                                         TQX_SIM_FOLDER, settings);
        EXPECT_EQ(1, r.status) << r.out << r.err;
        EXPECT_EQ("frame 1/3: the driver failed to complete it: " + k.text +
                      "\ntqx_example_acquire: 0 of 3 frames written, 0 files in " + out + "/\n",
                  r.err);
        EXPECT_EQ("exposure 2e-05 s (honoured), trigger Manual (honoured)\n", r.out);
        EXPECT_EQ(std::vector<std::string>{}, sortedNames(out));
    }
}

TEST(AcquireExample, ListNamesTheBoardAndWhatItAdmits) {
    const ChildResult r = runAcquire({"--list"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("0: TQX Sim Grabber\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("admits TQX Sim 640x480\n")) << r.out;
}

// ---- Files another user points at, runs that end early, output that is not taken -----------

// A whole 640x480 frame of any of the example's pictures: its pels are all there.
::testing::AssertionResult isWholeFrame(const std::string& file) {
    const Pnm p = readPnm(file);
    const std::size_t bytes = 640u * 480u * (p.magic == "P6" ? 3 : 1) * (p.maxval > 255 ? 2 : 1);
    if (p.width == 640 && p.height == 480 && p.pels.size() == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << file << ": " << p.magic << " " << p.width << "x" << p.height << " " << p.maxval
           << ", " << p.pels.size() << " bytes of pels";
}

// A folder others may write, as /tmp is (sticky).
std::string sharedFolder(const TempDir& dir) {
    const std::string shared = dir.file("shared");
    ::mkdir(shared.c_str(), 0777);
    ::chmod(shared.c_str(), 01777);
    return shared;
}

// Another user's link planted under the name of a frame in a shared folder: the frame replaces
// the link, and the file it led to (or the nothing) stays as it was.
TEST(AcquireExample, ALinkPlantedUnderAFramesNameIsReplacedNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link takes root to make";
    const struct {
        const char* what;
        const char* format;
        const char* planted;
        bool toFile;  // else to a name where nothing is
        std::vector<std::string> names;
    } cases[] = {
        {"to root's private file",
         "TQX Sim Bayer 640x480",
         "frame-001.ppm",
         true,
         {"frame-001.ppm"}},
        {"to nothing", "TQX Sim 640x480", "frame-001.pgm", false, {"frame-001.pgm"}},
        {"as a range frame's mask",
         "TQX Sim Range 640x480",
         "frame-001-mask.pgm",
         true,
         {"frame-001-mask.pgm", "frame-001.pgm"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        const std::string shared = sharedFolder(dir);
        const std::string target =
            k.toFile ? dir.write("private", "root's own\n") : dir.file("none");
        ::chmod(target.c_str(), 0600);
        const std::string link = shared + "/" + k.planted;
        ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
        ASSERT_EQ(0, ::lchown(link.c_str(), 65534, 65534));

        const ChildResult r = runAcquire({"--format", k.format, "--count", "1", "--out", shared});
        EXPECT_EQ(0, r.status) << r.err;
        if (k.toFile) {
            EXPECT_EQ("root's own\n", fileText(target));
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        struct stat st;
        ASSERT_EQ(0, ::lstat(link.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0u, st.st_uid);
        for (const std::string& name : k.names) EXPECT_TRUE(isWholeFrame(shared + "/" + name));
        EXPECT_EQ(k.names, sortedNames(shared));  // no temporary file stays
    }
}

// The output folder's own name as a link: another user's, which could lead the frames into any
// folder of root's, is refused; root's own is followed.
TEST(AcquireExample, AnotherUsersLinkAsTheOutputFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link takes root to make";
    const struct {
        const char* what;
        unsigned owner;
        const char* slash;  // behind the folder's name
        bool followed;
    } cases[] = {
        {"another user's link", 65534, "", false},
        {"another user's link, named with a slash", 65534, "/", false},
        {"root's own link", 0, "", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        const std::string shared = sharedFolder(dir);
        const std::string mine = dir.file("mine");
        ASSERT_EQ(0, ::mkdir(mine.c_str(), 0700));
        const std::string link = shared + "/out";
        ASSERT_EQ(0, ::symlink(mine.c_str(), link.c_str()));
        ASSERT_EQ(0, ::lchown(link.c_str(), k.owner, k.owner));

        const std::string out = link + k.slash;
        const ChildResult r = runAcquire({"--count", "1", "--out", out});
        if (k.followed) {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(frameNames(1, "ppm"), sortedNames(mine));
            continue;
        }
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ("tqx_example_acquire: cannot write into the folder " + out +
                      ": it is a link that another user owns (uid 65534), which would lead the "
                      "files wherever that user points it\n",
                  r.err);
        EXPECT_EQ(std::vector<std::string>{}, sortedNames(mine));
    }
}

// TERM, HUP and INT while frames are written: the frame in hand is finished or dropped, every
// file under a frame's name is whole and no temporary file stays; the run says how many frames
// it wrote and ends as the signal ends a process.
TEST(AcquireExample, AStopSignalEndsTheRunBetweenFrames) {
    const struct {
        const char* signal;
        int status;
    } cases[] = {{"TERM", 143}, {"HUP", 129}, {"INT", 130}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.signal);
        TempDir dir;
        const std::string out = dir.file("out");
        // Job control gives the example a process group of its own, where INT is not ignored as
        // it is for a background command; the signal comes while later frames are written.
        const std::string script = "set -m; \"$0\" \"$@\" & p=$!; for i in $(seq 1000); do [ -e " +
                                   out + "/frame-004.ppm ] && break; sleep 0.01; done; kill -" +
                                   k.signal + " $p; wait $p";
        const ChildResult r =
            runExampleUnder(script, TQX_ACQUIRE_EXAMPLE, {"--count", "100000", "--out", out});
        EXPECT_EQ(k.status, r.status) << r.err;
        std::smatch said;
        ASSERT_TRUE(std::regex_search(
            r.err, said,
            std::regex(std::string("tqx_example_acquire: stopped by SIG") + k.signal +
                       ": ([0-9]+) of 100000 frames written, ([0-9]+) files in " + out + "/\n")))
            << r.err;
        EXPECT_EQ(said[1], said[2]);
        const int frames = std::stoi(said[1]);
        EXPECT_GE(frames, 4);
        const std::vector<std::string> names = sortedNames(out);
        EXPECT_EQ(frameNames(frames, "ppm"), names);
        for (const std::string& name : names) EXPECT_TRUE(isWholeFrame(out + "/" + name));
        // The last frame line is the last frame written.
        const std::string last = "frame " + std::to_string(frames) + "/100000 ";
        const std::size_t at = r.out.rfind("\nframe ");
        EXPECT_EQ(last, r.out.substr(at + 1, last.size())) << r.out.substr(at);
    }
}

// A file the disk does not take (a file-size limit stands in for a full disk): the run names the
// file and why, ends with status 1 and leaves nothing of it, under its name or another.
TEST(AcquireExample, AFrameTheDiskDoesNotTakeLeavesNothingBehind) {
    TempDir dir;
    const std::string out = dir.file("out");
    // 500 KiB a file: an 8-bit grey frame fits, a colour one does not.
    const ChildResult r = runExampleUnder("ulimit -f 500; exec \"$0\" \"$@\"", TQX_ACQUIRE_EXAMPLE,
                                          {"--count", "3", "--out", out});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("cannot write " + out + "/frame-001.ppm: it cannot be written (File too large)\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{}, sortedNames(out));
    EXPECT_EQ(std::string::npos, r.out.find("frame 1/3")) << r.out;
}

// Standard output that does not take the text (a full disk, a pipe nobody reads): the run ends
// with status 1 and says so on standard error; the frames are written all the same.
TEST(AcquireExample, StandardOutputThatFailsEndsTheRunWithStatusOne) {
    const struct {
        const char* what;
        const char* redirect;
        bool broken;  // a pipe nobody reads
        std::vector<std::string> args;
        int frames;
    } cases[] = {
        {"--list into a full disk", ">/dev/full", false, {"--list"}, 0},
        {"--help into a full disk", ">/dev/full", false, {"--help"}, 0},
        {"--help after an option into a full disk", ">/dev/full", false, {"-c", "1", "-?"}, 0},
        {"frames into a full disk", ">/dev/full", false, {"--count", "5"}, 5},
        {"frames into a pipe nobody reads", "", true, {"--count", "2"}, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--out", dir.file("out")});
        ChildOptions options = exampleOptions();
        options.brokenStdout = k.broken;
        const ChildResult r = runExampleUnder(std::string("exec \"$0\" \"$@\" ") + k.redirect,
                                              TQX_ACQUIRE_EXAMPLE, args, options);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ("tqx_example_acquire: standard output did not take all the text written to it\n",
                  r.err);
        EXPECT_EQ(frameNames(k.frames, "ppm"), sortedNames(dir.file("out")));
    }
}

}  // namespace

namespace {

// Standard error closed at start and standard output full: the run cannot say why it fails, and
// ends at once with status 1 all the same, never waiting on a descriptor that took standard
// error's number.
TEST(AcquireExample, ClosedStandardErrorAndFullStandardOutputEndWithStatusOne) {
    TempDir dir;
    ChildOptions options = exampleOptions();
    options.quietSeconds = 10;  // a run that waits for ever is killed, not waited for
    const ChildResult r = runExampleUnder("exec \"$0\" \"$@\" 2>&- >/dev/full", TQX_ACQUIRE_EXAMPLE,
                                          {"--count", "1", "--out", dir.file("o")}, options);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(frameNames(1, "ppm"), sortedNames(dir.file("o")));
}

}  // namespace
