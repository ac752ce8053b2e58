// The wider vector paths of the numeric kernels. They are chosen from the processor record in
// force when a routine starts, and compute every value with the same operations in the same
// order as the two-lane paths (element-wise products and sums, never fused), so either path
// gives the same bits.
#pragma once

#include "kernel/qk_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define QN_HAVE_AVX_PATHS 1
#define QN_AVX_TARGET __attribute__((target("avx")))
#include <immintrin.h>
#endif

namespace qn_internal {

// Whether the record in force offers AVX (a test can take it away through the override).
inline bool avxAvailable() {
#if defined(QN_HAVE_AVX_PATHS)
    qk_CpuInfo info;
    return qk_succeeded(qk_getCpuInfo(&info)) && (info.extendedFeatures & qk_kCpuAVX) != 0;
#else
    return false;
#endif
}

}  // namespace qn_internal
