// One vector choice for every family of kernels: forcing a path through the processor record
// reaches the kernel's copies, the image-processing kernels, the numeric kernels and the grey
// FIFO's row kernels and the colour packing alike, on every call (none keeps what it saw first).
#include <gtest/gtest.h>

#include "acq/fifo/internal/grey_kernels.h"
#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"
#include "numeric/internal/qn_simd.h"
#include "qip/internal/qip_kernels_internal.h"
#include "std/pelbuf/pelcolour.h"

namespace {

using tqx::kernel::VectorPath;

struct VectorChoiceCase {
    const char* name;
    VectorPath path;
    bool avx;
};

// What each family runs on now.
void expectEveryFamilyOn(const VectorChoiceCase& c) {
    SCOPED_TRACE(c.name);
    VectorPath copies = VectorPath::AVX2;
    ASSERT_EQ(tqx::kernel::currentVectorPath(&copies), qk_kOk);
    EXPECT_EQ(copies, c.path) << "kernel copies";
    EXPECT_EQ(tqx::qip::vectorPath(), c.path) << "image processing";
    EXPECT_EQ(tqx::acq::greyVectorPath(), c.path) << "grey FIFO rows";
    EXPECT_EQ(qn_internal::avxAvailable(), c.avx) << "numeric";
    EXPECT_EQ(qf_simdPackUsable(), c.path != VectorPath::Portable) << "colour packing";
}

TEST(VectorChoice, AForcedPathReachesEveryFamilyAtEachCall) {
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    qk_CpuInfo detected;
    ASSERT_EQ(qk_getCpuInfo(&detected), qk_kOk);
    const tqx::kernel::VectorChoice best = tqx::kernel::vectorChoice();
    // Ask once before forcing anything, as the first delivery would.
    expectEveryFamilyOn({"detected", best.path, best.avx});

    qk_CpuInfo portable = detected;
    portable.features &= ~qk_kCpuSSE2;
    portable.extendedFeatures = 0;
    qk_CpuInfo twoLane = detected;
    twoLane.extendedFeatures = 0;
    qk_CpuInfo more = detected;  // a record may not claim what the processor lacks
    more.features |= qk_kCpuSSE2;
    more.extendedFeatures |= qk_kCpuAVX | qk_kCpuAVX2;
    const struct {
        const qk_CpuInfo* record;
        VectorChoiceCase expected;
    } cases[] = {
        {&portable, {"portable", VectorPath::Portable, false}},
        {&twoLane,
         {"without AVX", best.path == VectorPath::Portable ? VectorPath::Portable : VectorPath::SSE2,
          false}},
        {&more, {"claiming more", best.path, best.avx}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(qk_setCpuInfoOverride(c.record), qk_kOk);
        expectEveryFamilyOn(c.expected);
    }
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    expectEveryFamilyOn({"reset", best.path, best.avx});
}

}  // namespace
