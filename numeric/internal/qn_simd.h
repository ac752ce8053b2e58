// The wider vector paths of the numeric kernels (the numeric family of the kernel's vector
// table). They are chosen when a routine starts, by the kernel's one vector choice, and compute
// every value with the same operations in the same order as the two-lane paths (element-wise
// products and sums, never fused), so either path gives the same bits.
#pragma once

#include <tqx/kernel/internal/qk_target.h>
#include <tqx/kernel/internal/qk_vector.h>

namespace qn_internal {

// Whether the kernel's vector choice reaches the numeric family's AVX bodies (a test or the
// setting can take them away).
inline bool avxAvailable() {
#if TQX_X86
    return tqx::kernel::vectorChoice(tqx::kernel::VectorFamily::Numeric) ==
           tqx::kernel::VectorPath::AVX;
#else
    return false;
#endif
}

}  // namespace qn_internal
