// One vector choice for every family of kernels: forcing a target, through the processor record
// or the setting's cap, reaches the kernel's copies, the image-processing kernels, the numeric
// kernels, the grey FIFO's row kernels and the colour packing alike, on every call (none keeps
// what it saw first).
#include <gtest/gtest.h>

#include <tqx/fifo/internal/grey_kernels.h>
#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/numeric/internal/qn_simd.h>
#include <tqx/pelbuf/pelcolour.h>
#include <tqx/qip/internal/qip_kernels.h>

namespace {

using tqx::kernel::VectorPath;

// What each family runs on now.
void expectEveryFamilyOn(const char* name, VectorPath target) {
    SCOPED_TRACE(name);
    VectorPath copies = VectorPath::AVX2;
    ASSERT_EQ(tqx::kernel::currentVectorPath(&copies), qk_kOk);
    EXPECT_EQ(copies, target) << "kernel copies";
    EXPECT_EQ(tqx::qip::vectorPath(), target) << "image processing";
    EXPECT_EQ(tqx::acq::greyVectorPath(), target) << "grey FIFO rows";
    EXPECT_EQ(qn_internal::avxAvailable(), target >= VectorPath::AVX) << "numeric";
    EXPECT_EQ(qf_simdPackUsable(), target != VectorPath::Portable) << "colour packing";
}

TEST(VectorChoice, AForcedRecordReachesEveryFamilyAtEachCall) {
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    qk_CpuInfo detected;
    ASSERT_EQ(qk_getCpuInfo(&detected), qk_kOk);
    const VectorPath best = tqx::kernel::vectorChoice();
    // Ask once before forcing anything, as the first delivery would.
    expectEveryFamilyOn("detected", best);

    qk_CpuInfo portable = detected;
    portable.features &= ~qk_kCpuSSE2;
    portable.extendedFeatures = 0;
    qk_CpuInfo twoLane = detected;
    twoLane.extendedFeatures = 0;
    qk_CpuInfo more = detected;  // a record may not claim what the processor lacks
    more.features |= qk_kCpuSSE | qk_kCpuSSE2 | qk_kCpuSSE41;
    more.extendedFeatures |= qk_kCpuAVX | qk_kCpuAVX2 | qk_kCpuAVX512F | qk_kCpuAVX512BW;
    const VectorPath withoutAvx = best < VectorPath::SSSE3 ? best : VectorPath::SSSE3;
    const struct {
        const char* name;
        const qk_CpuInfo* record;
        VectorPath expected;
    } cases[] = {
        {"portable", &portable, VectorPath::Portable},
        {"without AVX", &twoLane, withoutAvx},
        {"claiming more", &more, best},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(qk_setCpuInfoOverride(c.record), qk_kOk);
        expectEveryFamilyOn(c.name, c.expected);
    }
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    expectEveryFamilyOn("reset", best);
}

TEST(VectorChoice, TheLimitReachesEveryFamilyAndSurvivesARecordReset) {
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    const VectorPath best = tqx::kernel::vectorChoice();
    const VectorPath before = tqx::kernel::setVectorLimit(VectorPath::AVX512VBMI);
    for (int t = 0; t <= static_cast<int>(best); ++t) {
        const auto target = static_cast<VectorPath>(t);
        tqx::kernel::setVectorLimit(target);
        // A reset of the record keeps the cap.
        ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
        expectEveryFamilyOn(tqx::kernel::targetName(target), target);
    }
    tqx::kernel::setVectorLimit(before);
    expectEveryFamilyOn("restored", best);
}

}  // namespace
