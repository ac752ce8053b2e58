// The vector targets: what a processor record offers, what each family runs on a target, and
// the TQX_VECTOR_TARGET setting that caps the choice (read once, in a child process of its own).
#include <gtest/gtest.h>

#include <string>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>

#include "tests/kernel/kernel_test_support.h"
#include "tests/std/child.h"

namespace {

using tqx::kernel::VectorFamily;
using tqx::kernel::VectorPath;

// Builds a processor record by hand. qk_cpuInfoUndetected must come first: it gives the fields not
// set here their undetected values, and called later it could overwrite the three that the cases
// vary.
qk_CpuInfo record(std::uint32_t architecture, std::uint32_t features, std::uint32_t extended) {
    qk_CpuInfo r;
    qk_cpuInfoUndetected(&r);
    r.architecture = architecture;
    r.features = features;
    r.extendedFeatures = extended;
    return r;
}

TEST(VectorTargets, TheHighestTargetWhoseBitsAndThoseBelowTheRecordHas) {
    constexpr std::uint32_t sse = qk_kCpuMMX | qk_kCpuSSE | qk_kCpuSSE2;
    constexpr std::uint32_t avx2 = qk_kCpuAVX | qk_kCpuAVX2;
    constexpr std::uint32_t avx512 = avx2 | qk_kCpuAVX512F | qk_kCpuAVX512BW;
    // Each entry is a climb that stops at the first target whose bits are missing. "AVX2 without
    // AVX" has the SSE4.1 step but not the AVX one, so it ends at SSSE3 although its AVX2 bit is
    // set. The SSSE3 target is reached through the SSE4.1 bit; SSE3 alone leaves the record at
    // SSE2.
    const struct {
        const char* name;
        qk_CpuInfo info;
        VectorPath expected;
    } cases[] = {
        {"nothing", record(qk_kArchX64, 0, 0), VectorPath::Portable},
        {"SSE2 without SSE", record(qk_kArchX64, qk_kCpuSSE2, 0), VectorPath::Portable},
        {"SSE2", record(qk_kArchX64, sse | qk_kCpuSSE3, 0), VectorPath::SSE2},
        {"SSE4.1", record(qk_kArchX64, sse | qk_kCpuSSE41, 0), VectorPath::SSSE3},
        {"AVX", record(qk_kArchX64, sse | qk_kCpuSSE41, qk_kCpuAVX), VectorPath::AVX},
        {"AVX2", record(qk_kArchX64, sse | qk_kCpuSSE41, qk_kCpuAVX | qk_kCpuAVX2),
         VectorPath::AVX2},
        {"AVX-512 F and BW", record(qk_kArchX64, sse | qk_kCpuSSE41, avx512), VectorPath::AVX512},
        {"AVX-512 with VBMI", record(qk_kArchX64, sse | qk_kCpuSSE41, avx512 | qk_kCpuAVX512VBMI),
         VectorPath::AVX512VBMI},
        {"VBMI without BW",
         record(qk_kArchX64, sse | qk_kCpuSSE41, avx2 | qk_kCpuAVX512F | qk_kCpuAVX512VBMI),
         VectorPath::AVX2},
        // The bodies use BW's byte and word instructions.
        {"AVX-512 F alone", record(qk_kArchX64, sse | qk_kCpuSSE41, avx2 | qk_kCpuAVX512F),
         VectorPath::AVX2},
        // A gap stops the climb: each target's bodies may use what those below it use.
        {"AVX2 without SSE4.1", record(qk_kArchX64, sse, qk_kCpuAVX | qk_kCpuAVX2),
         VectorPath::SSE2},
        {"AVX2 without AVX", record(qk_kArchX64, sse | qk_kCpuSSE41, qk_kCpuAVX2),
         VectorPath::SSSE3},
        {"another architecture", record(0, sse | qk_kCpuSSE41, qk_kCpuAVX | qk_kCpuAVX2),
         VectorPath::Portable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tqx::kernel::targetOfRecord(c.info), c.expected) << c.name;
}

TEST(VectorTargets, EachFamilyRunsItsBestBodyAtOrBelowTheTarget) {
    // Packed12 shows the rule: it has bodies for SSSE3, AVX2 and AVX512VBMI, so target AVX512
    // falls back to the AVX2 body and target SSE2 to the portable one. A family that gains a body
    // needs its rows here changed.
    const struct {
        VectorFamily family;
        VectorPath target, body;
    } cases[] = {
        {VectorFamily::Copy, VectorPath::Portable, VectorPath::Portable},
        {VectorFamily::Copy, VectorPath::SSE2, VectorPath::SSE2},
        {VectorFamily::Copy, VectorPath::SSSE3, VectorPath::SSE2},
        {VectorFamily::Copy, VectorPath::AVX, VectorPath::SSE2},
        {VectorFamily::Copy, VectorPath::AVX2, VectorPath::AVX2},
        {VectorFamily::Packed12, VectorPath::SSE2, VectorPath::Portable},
        {VectorFamily::Packed12, VectorPath::SSSE3, VectorPath::SSSE3},
        {VectorFamily::Packed12, VectorPath::AVX, VectorPath::SSSE3},
        {VectorFamily::Packed12, VectorPath::AVX2, VectorPath::AVX2},
        {VectorFamily::Packed12, VectorPath::AVX512, VectorPath::AVX2},
        {VectorFamily::Packed12, VectorPath::AVX512VBMI, VectorPath::AVX512VBMI},
        {VectorFamily::CalibMap, VectorPath::AVX512VBMI, VectorPath::AVX512},
        {VectorFamily::CalibMap, VectorPath::AVX2, VectorPath::AVX},
        {VectorFamily::CalibMap, VectorPath::AVX512, VectorPath::AVX512},
        {VectorFamily::Perspective, VectorPath::AVX, VectorPath::Portable},
        {VectorFamily::Perspective, VectorPath::AVX2, VectorPath::AVX2},
        {VectorFamily::Numeric, VectorPath::SSSE3, VectorPath::Portable},
        {VectorFamily::Numeric, VectorPath::AVX, VectorPath::AVX},
        {VectorFamily::Numeric, VectorPath::AVX2, VectorPath::AVX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tqx::kernel::bodyFor(c.family, c.target), c.body)
            << tqx::kernel::kFamilies[static_cast<int>(c.family)].name << " on "
            << tqx::kernel::targetName(c.target);
    }
}

TEST(VectorTargets, NamesRoundTripAndOthersAreRefused) {
    for (const auto& row : tqx::kernel::kTargets) {
        VectorPath p = VectorPath::Portable;
        EXPECT_TRUE(tqx::kernel::targetOfName(row.name, &p)) << row.name;
        EXPECT_EQ(p, row.path) << row.name;
    }
    // Names match exactly: different case, a trailing space or just the beginning of a name makes
    // it unknown.
    for (const char* other : {"", "AVX2", "avx512bw", "avx2 ", "sse"}) {
        VectorPath p = VectorPath::SSE2;
        EXPECT_FALSE(tqx::kernel::targetOfName(other, &p)) << '"' << other << '"';
        EXPECT_EQ(p, VectorPath::SSE2) << "a refused name leaves the target";
    }
    // A null name is refused before the output is touched, so the null output is not written
    // through.
    EXPECT_FALSE(tqx::kernel::targetOfName(nullptr, nullptr));
}

TEST(VectorTargets, TheLimitCapsTheChoiceAndNeverRaisesIt) {
    const auto runnable = tqx::kernel::test::runnablePaths();
    const VectorPath best = runnable.back();
    // The limit outlives this test, so the old one is kept and restored at the end. The checks in
    // between must stay EXPECT: a failing ASSERT would return early, skip the restore and leave
    // later tests capped.
    const VectorPath before = tqx::kernel::setVectorLimit(VectorPath::AVX512VBMI);
    for (int t = 0; t < tqx::kernel::kTargetCount; ++t) {
        const auto limit = static_cast<VectorPath>(t);
        tqx::kernel::setVectorLimit(limit);
        // The choice is the lower of limit and best, which relies on the enum values rising with
        // the targets. With best at AVX2, a limit of SSE2 gives SSE2 and a limit of AVX512 gives
        // AVX2.
        EXPECT_EQ(tqx::kernel::vectorChoice(), limit < best ? limit : best)
            << tqx::kernel::targetName(limit);
    }
    // Out-of-range limits are held to the table.
    tqx::kernel::setVectorLimit(static_cast<VectorPath>(99));
    // Reads the limit and not the choice, since the choice would also be held down by this
    // processor. 99 becomes the top target, and -3 below becomes the bottom one.
    EXPECT_EQ(tqx::kernel::vectorLimit(), VectorPath::AVX512VBMI);
    tqx::kernel::setVectorLimit(static_cast<VectorPath>(-3));
    EXPECT_EQ(tqx::kernel::vectorLimit(), VectorPath::Portable);
    tqx::kernel::setVectorLimit(before);
}

// The bodies of targets this processor lacks are not run here: each test of a family's bodies
// runs every target the processor has, and this names the ones left out.
TEST(VectorTargets, TargetsThisProcessorLacks) {
    const VectorPath best = tqx::kernel::test::runnablePaths().back();
    std::string lacking;
    for (const auto& target : tqx::kernel::kTargets) {
        if (target.path <= best) continue;
        std::string families;
        // f.bodies is a bit set with one bit per target, so this collects the families that have a
        // body for the missing target. A target without such a family is still reported, as "no
        // family".
        for (const auto& f : tqx::kernel::kFamilies)
            if (f.bodies & tqx::kernel::bodyBit(target.path))
                families += (families.empty() ? "" : ", ") + std::string(f.name);
        lacking += std::string(lacking.empty() ? "" : "; ") + target.name + " (bodies of " +
                   (families.empty() ? std::string("no family") : families) + ")";
    }
    // A skip puts the untested targets in the test report, where a pass would hide them. On a
    // processor that has every target the string stays empty and the test passes.
    if (!lacking.empty())
        GTEST_SKIP() << "this processor cannot run " << lacking << ": not tested here";
}

// Appends standard error to the output after a marker, so one string comparison checks both
// streams and an unexpected message shows up as a mismatch.
std::string runVectorProgram(const tqx::test::ChildOptions& options) {
    const tqx::test::ChildResult r =
        tqx::test::runChild(tqx::test::testProgram("kernel_vector_prog"), {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out + "stderr " + r.err;
}

TEST(VectorSetting, CapsTheTargetFromTheFirstReadOfTheRecord) {
    const std::string best = tqx::kernel::targetName(tqx::kernel::test::runnablePaths().back());
    // The target line follows the limit, while the record line keeps the processor's best: the
    // setting caps the choice and leaves the record alone. Removing the variable in the first case
    // matters, because the child could otherwise inherit one from the environment of the test run.
    const struct {
        const char* name;
        std::vector<std::string> env, unset;
        std::string expected;
    } cases[] = {
        {"unset",
         {},
         {"TQX_VECTOR_TARGET"},
         "target " + best + "\nlimit avx512vbmi\nrecord " + best + "\nproblem \nstderr "},
        {"empty",
         {"TQX_VECTOR_TARGET="},
         {},
         "target " + best + "\nlimit avx512vbmi\nrecord " + best + "\nproblem \nstderr "},
        {"portable",
         {"TQX_VECTOR_TARGET=portable"},
         {},
         "target portable\nlimit portable\nrecord " + best + "\nproblem \nstderr "},
        {"sse2",
         {"TQX_VECTOR_TARGET=sse2"},
         {},
         "target sse2\nlimit sse2\nrecord " + best + "\nproblem \nstderr "},
    };
    for (const auto& c : cases) {
        tqx::test::ChildOptions o;
        o.env = c.env;
        o.unset = c.unset;
        EXPECT_EQ(runVectorProgram(o), c.expected) << c.name;
    }
}

TEST(VectorSetting, AnUnknownNameIsReportedAndLeavesTheProcessorsChoice) {
    const std::string best = tqx::kernel::targetName(tqx::kernel::test::runnablePaths().back());
    // The text lists the target names, so adding or renaming a target changes it. It is expected
    // twice: in the program's problem line and on standard error, where a newline follows it.
    const std::string problem =
        "TQX_VECTOR_TARGET names no vector target (\"avx512bw\"; the targets are portable, "
        "sse2, ssse3, avx, avx2, avx512, avx512vbmi): the processor's own choice is used";
    tqx::test::ChildOptions o;
    o.env = {"TQX_VECTOR_TARGET=avx512bw"};
    EXPECT_EQ(runVectorProgram(o), "target " + best + "\nlimit avx512vbmi\nrecord " + best +
                                       "\nproblem " + problem + "\nstderr " + problem + "\n");
}

}  // namespace
