// The first program as a newcomer runs it: one frame of each of the simulated driver's formats,
// written as a grey or colour picture of the driver's pels, with the exposure sent through the
// FIFO's property set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "drivers/sim/pattern.h"
#include "drivers/sim/scene.h"
#include "example_support.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::Pnm;
using tqx::test::readPnm;
using tqx::test::runExample;
using tqx::test::TempDir;

ChildResult runFirstFrame(const std::vector<std::string>& args,
                          const std::string& driverFolder = TQX_SIM_FOLDER,
                          const std::string& settings = "") {
    return runExample(TQX_FIRST_FRAME_EXAMPLE, args, driverFolder, settings);
}

// Pel (x, y) of the first frame as the picture shows it: the grey byte, or the colour's three.
using Expected = std::string (*)(std::uint32_t x, std::uint32_t y);

std::string grey(std::uint32_t value) {
    return std::string(1, static_cast<char>(value));
}

TEST(FirstFrame, EachFormatIsWrittenAsThePictureOfTheDriversPels) {
    const struct {
        const char* format;
        const char* file;  // beside the name given
        const char* code;  // the image code, and its name
        const char* magic;
        Expected pel;
    } cases[] = {
        {"TQX Sim 640x480", "frame.pgm", "1 (Grey8)", "P5",
         [](std::uint32_t x, std::uint32_t y) { return grey(tqxSimPel(x, y, 0, 0, 8)); }},
        // Deeper grey as its high byte.
        {"TQX Sim16 640x480", "frame.pgm", "2 (Grey16)", "P5",
         [](std::uint32_t x, std::uint32_t y) { return grey(tqxSimPel(x, y, 0, 0, 16) >> 8); }},
        {"TQX Sim Range 640x480", "frame.pgm", "21 (Range16)", "P5",
         [](std::uint32_t x, std::uint32_t y) { return grey(tqxSimRange(x, y, 0, 0) >> 8); }},
        {"TQX Sim Bayer 640x480", "frame.ppm", "5 (Bayer8)", "P6",
         [](std::uint32_t x, std::uint32_t y) {
             std::uint8_t rgb[3];
             tqxSimSceneRgb(x, y, 0, 640, 480, rgb);
             return std::string(reinterpret_cast<const char*>(rgb), 3);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.format);
        TempDir dir;
        const ChildResult r = runFirstFrame({k.format, dir.file("frame")});
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ("wrote " + dir.file(k.file) + ", 640x480 pels of image code " + k.code + "\n",
                  r.out);
        const Pnm p = readPnm(dir.file(k.file));
        const std::size_t channels = k.magic == std::string("P6") ? 3 : 1;
        ASSERT_EQ(k.magic, p.magic);
        ASSERT_EQ(640, p.width);
        ASSERT_EQ(480, p.height);
        ASSERT_EQ(255, p.maxval);
        ASSERT_EQ(640u * 480u * channels, p.pels.size());
        // Inside the colour bars, away from their edges and the row where they reverse.
        for (std::uint32_t y : {2u, 101u, 300u, 477u})
            for (std::uint32_t x : {8u, 41u, 163u, 330u, 631u})
                EXPECT_EQ(k.pel(x, y), p.pels.substr((y * 640 + x) * channels, channels))
                    << x << "," << y;
    }
}

TEST(FirstFrame, TheExposureGoesThroughTheFifosPropertySet) {
    TempDir dir;
    const std::string log = dir.file("sim.log");
    const ChildResult r = runFirstFrame({"TQX Sim 640x480", dir.file("frame")}, TQX_SIM_FOLDER,
                                        tqx::test::loggingSettings(dir.file("sim.ini"), log));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, tqx::test::fileText(log).find("property write 1000 -1 0.01 0\n"));
}

TEST(FirstFrame, WhatItCannotFindEndsItWithAMessage) {
    TempDir empty;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string driverFolder;
        int status;
        std::string text;  // in standard error
    } cases[] = {
        // Named, with the formats there are to choose from.
        {"unknown format",
         {"No Such Format"},
         TQX_SIM_FOLDER,
         2,
         "no video format \"No Such Format\"; the frame grabber admits:\n  TQX Sim 640x480\n"
         "  TQX Sim Bayer 640x480\n  TQX Sim Range 640x480\n  TQX Sim16 640x480\n"},
        {"no frame grabber", {}, empty.path(), 2, "no frame grabber"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        std::vector<std::string> args = k.args;
        if (args.empty()) args.push_back("TQX Sim 640x480");
        args.push_back(dir.file("frame"));
        const ChildResult r = runFirstFrame(args, k.driverFolder);
        EXPECT_EQ(k.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(k.text)) << r.out << r.err;
        EXPECT_FALSE(std::ifstream(dir.file("frame.pgm")).good());
    }
}

// Without a frame grabber, where this library's simulated driver is installed is named, not
// searched: beside a copy of the library laid out as installed.
TEST(FirstFrame, WithoutNorvanePathTheInstalledSimulatedDriverIsNamed) {
    TempDir prefix;
    const tqx::test::InstalledLibrary installed(prefix.path());
    const ChildResult r = tqx::test::runChild(
        TQX_FIRST_FRAME_EXAMPLE, {"TQX Sim 640x480", prefix.file("frame")}, installed.options());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("no frame grabber: NORVANE_PATH names the driver modules' folders (" +
                  installed.sim() + " holds the simulated one)\n",
              r.err);
    EXPECT_FALSE(std::ifstream(prefix.file("frame.pgm")).good());
}

// Run by root in a folder others share, the program replaces another user's link planted under
// its picture's name and never writes where it leads: root's file there stays as it was.
TEST(FirstFrame, AnotherUsersLinkUnderThePicturesNameIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link takes root to make";
    TempDir dir;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    const std::string roots = dir.write("roots.ppm", "root's own\n");
    const std::string planted = shared + "/first-frame.ppm";
    ASSERT_EQ(0, ::symlink(roots.c_str(), planted.c_str()));
    ASSERT_EQ(0, ::lchown(planted.c_str(), 65534, 65534));
    const ChildResult r = runFirstFrame({"TQX Sim Bayer 640x480", shared + "/first-frame"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("root's own\n", tqx::test::fileText(roots));
    struct stat st;
    ASSERT_EQ(0, ::lstat(planted.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(640u * 480u * 3u, readPnm(planted).pels.size());
}

// Under a file-size limit the picture cannot be written whole: the program says so with status
// 1, and the picture an earlier run wrote under that name stays whole, with nothing beside it.
TEST(FirstFrame, UnderAFileSizeLimitTheEarlierPictureStaysWhole) {
    TempDir dir;
    const std::string name = dir.file("first-frame");
    ASSERT_EQ(0, runFirstFrame({"TQX Sim Bayer 640x480", name}).status);
    const std::string before = tqx::test::fileText(name + ".ppm");
    ASSERT_EQ(640u * 480u * 3u + 15u, before.size());
    const ChildResult r =
        tqx::test::runExampleUnder("ulimit -f 500 && exec \"$0\" \"$@\"", TQX_FIRST_FRAME_EXAMPLE,
                                   {"TQX Sim Bayer 640x480", name});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(0u, r.err.rfind("cannot write " + name + ".ppm: ", 0)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("File too large")) << r.err;
    EXPECT_EQ(before, tqx::test::fileText(name + ".ppm"));
    EXPECT_EQ(std::vector<std::string>{"first-frame.ppm"}, tqx::test::sortedNames(dir.path()));
}

}  // namespace
