// Row kernels of the grey acquired images, with the vector path chosen once from the processor
// record. Every path gives the same bytes as the portable one.
#pragma once

#include <cstdint>

#include "kernel/internal/qk_copy_internal.h"

namespace tqx::acq {

using tqx::kernel::VectorPath;

// The path for this processor, chosen on first use.
VectorPath greyVectorPath();

// n two-byte little-endian values to 8 bits: the low 8 bits of value >> shift (shift 0 to 8).
void narrowRow(VectorPath path, const std::uint8_t* src, std::uint8_t* dst, std::int64_t n,
               int shift);
// n two-byte values to 16-bit pels, as they lie (little-endian) or with their bytes swapped.
void wideRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n,
             bool swapBytes);
// n bytes widened to 16-bit pels.
void widenRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n);

}  // namespace tqx::acq
