// The acquiring example as a user runs it: over the simulated driver's default settings it writes
// one image file per frame, whose pels are the driver's colour bars or grey pattern, and says so
// line by line; a format or frame grabber it cannot find ends it with status 2 and a message
// that helps.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "drivers/sim/pattern.h"
#include "drivers/sim/scene.h"
#include "example_support.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::fileText;
using tqx::test::loggingSettings;
using tqx::test::Pnm;
using tqx::test::readPnm;
using tqx::test::runExample;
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
    const ChildResult r =
        runAcquire({"--format", "TQX Sim 640x480", "--grey", "--count", "3", "--out", out});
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
                      "/3  640x480  Grey8  completed 1  info 0 0 0 \"\"  " + file,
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
                                                        "[0-9]+\\.[0-9] frames/s, files in " +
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
                      "/3  640x480  Bayer8->RGB  completed 1  info 0 0 0 \"\"  " + file,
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

TEST(AcquireExample, ListNamesTheBoardAndWhatItAdmits) {
    const ChildResult r = runAcquire({"--list"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("0: TQX Sim Grabber\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("admits TQX Sim 640x480\n")) << r.out;
}

}  // namespace
