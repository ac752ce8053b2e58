// The acquiring example as a user runs it: over the simulated driver's default settings it writes
// one image file per frame, whose pels are the driver's colour bars or grey pattern, and says so
// line by line; a format or frame grabber it cannot find, or a format the board does not admit,
// ends it with status 2 and a message that helps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "drivers/sim/pattern.h"
#include "drivers/sim/scene.h"
#include "example_support.h"
#include "platform/registry.h"
#include "regwrite.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::fileText;
using tqx::test::loggingSettings;
using tqx::test::Pnm;
using tqx::test::readPnm;
using tqx::test::runExample;
using tqx::test::setRegDword;
using tqx::test::setRegText;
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
        {"count below one", {"--count", "0"}, TQX_SIM_FOLDER, {"--count"}},
        {"stray argument", {"frames"}, TQX_SIM_FOLDER, {"frames"}},
        {"exposure not a number", {"--exposure", "fast"}, TQX_SIM_FOLDER, {"--exposure", "fast"}},
        {"exposure refused",
         {"--exposure", "-1"},
         TQX_SIM_FOLDER,
         {"refused", "qcExposureProp::BadParams"}},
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
        "format \"TQX Sim Bayer 640x480\": board 0 (TQX Sim Grabber) does not admit it "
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

TEST(AcquireExample, ListNamesTheBoardAndWhatItAdmits) {
    const ChildResult r = runAcquire({"--list"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("0: TQX Sim Grabber\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("admits TQX Sim 640x480\n")) << r.out;
}

}  // namespace
