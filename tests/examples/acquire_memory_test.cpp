// tqx-acquire at the edges of memory: a frame larger than the pel pool is refused at once with
// the sizes and acquires once the pool is enlarged as the settings page says; memory that runs
// out for a frame ends the run with status 1 and its own line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/sim/pattern.h"
#include "example_support.h"
#include "tempdir.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::exampleOptions;
using tqx::test::Pnm;
using tqx::test::readPnm;
using tqx::test::runExample;
using tqx::test::runExampleUnder;
using tqx::test::sortedNames;
using tqx::test::TempDir;

// Settings whose format 0 is a frame of `width` x `height` pels in driver pixel format `format`.
std::string bigFormat(const std::string& name, int width, int height, int format) {
    return "[dadozsim_x64r.dll format 0]\nname = " + name + "\nwidth = " + std::to_string(width) +
           "\nheight = " + std::to_string(height) +
           "\ndelivery = described\ndelivery.format = " + std::to_string(format) + "\n";
}

// 8192x8192 8-bit pels are 64 MiB; the default pool holds 16. Refused, the run says both sizes
// and the driver's own report of the failure, and writes nothing; with the pool enlarged as
// docs/settings.md says, the frame arrives whole.
TEST(AcquireMemory, AFrameLargerThanThePelPoolIsRefusedAtOnceOrAcquiredInALargerPool) {
    TempDir dir;
    const std::string settings = dir.write("sim.ini", bigFormat("TQX Sim 8192", 8192, 8192, 0));
    const std::string out = dir.file("refused");
    const std::vector<std::string> args = {"--format", "TQX Sim 8192", "--count", "1", "--grey"};
    std::vector<std::string> refusedArgs = args;
    refusedArgs.insert(refusedArgs.end(), {"--out", out});
    ChildResult r = runExample(TQX_ACQUIRE_TOOL, refusedArgs, TQX_SIM_FOLDER, settings);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    // The sim says "before the timeout" only when the pool's answer came before it.
    EXPECT_EQ(
        "TQX: the pel pool cannot hold a root of 8192x8192 8-bit pels (67108864 bytes): it "
        "holds 16777216 bytes (TQX_PEL_POOL_MIB sets the default pool's size in MiB)\n"
        "frame 1/1: the driver failed to complete it: qcBoard::NotSupported: the frame did "
        "not fit the pel pool: the pool gave no root of 8192x8192 8-bit pels (67108864 "
        "bytes) before the timeout\n"
        "tqx-acquire: 0 of 1 frame written, 0 files in " +
            out + "/\n",
        r.err);
    EXPECT_EQ(std::vector<std::string>{}, sortedNames(out));

    const std::string whole = dir.file("whole");
    std::vector<std::string> wholeArgs = args;
    wholeArgs.insert(wholeArgs.end(), {"--out", whole});
    r = runExample(TQX_ACQUIRE_TOOL, wholeArgs, TQX_SIM_FOLDER, settings, {"TQX_PEL_POOL_MIB=64"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);
    const Pnm p = readPnm(whole + "/frame-001.pgm");
    ASSERT_EQ("P5", p.magic);
    ASSERT_EQ(8192, p.width);
    ASSERT_EQ(8192, p.height);
    for (std::uint32_t y : {0u, 1u, 4097u, 8191u})
        for (std::uint32_t x : {0u, 255u, 8191u})
            EXPECT_EQ(tqxSimPel(x, y, 0, 0, 8), p.at(x, y)) << x << "," << y;
}

// The setting's refusals: text that is no whole number of MiB from 16 to 65536 leaves the
// standard pool, and says so.
TEST(AcquireMemory, APoolSizeOutsideItsRangeLeavesTheStandardPool) {
    for (const char* value : {"15", "65537", "64M", "99999999999999999999999"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        const ChildResult r =
            runExample(TQX_ACQUIRE_TOOL, {"--count", "1", "--grey", "--out", dir.file("out")},
                       TQX_SIM_FOLDER, "", {std::string("TQX_PEL_POOL_MIB=") + value});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string("TQX: TQX_PEL_POOL_MIB is no whole number of MiB from 16 to 65536 "
                              "(\"") +
                      value + "\"): the pel pool has the standard 16 MiB\n",
                  r.err);
    }
}

// Under an address-space limit a 4096x4096 Bayer frame fits the pool but not its conversion:
// the run names the frame, says how many were written and leaves no file, never the run-time's
// abort and a core.
TEST(AcquireMemory, RunningOutOfMemoryForAFrameEndsTheRunWithStatusOne) {
#ifdef TQX_TEST_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not run under ulimit -v";
#endif
    TempDir dir;
    const std::string settings =
        dir.write("sim.ini", bigFormat("TQX Sim Bayer 4096", 4096, 4096, 4));
    const std::string out = dir.file("out");
    const ChildResult r =
        runExampleUnder("ulimit -v 100000 && exec \"$0\" \"$@\"", TQX_ACQUIRE_TOOL,
                        {"--format", "TQX Sim Bayer 4096", "--count", "2", "--out", out},
                        exampleOptions(TQX_SIM_FOLDER, settings));
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ("frame 1/2: not enough memory\ntqx-acquire: 0 of 2 frames written, 0 files in " +
                  out + "/\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{}, sortedNames(out));
}

}  // namespace
