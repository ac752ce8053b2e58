// Row kernels of the grey acquired images, with the vector path chosen once from the processor
// record. Every path gives the same bytes as the portable one.
#pragma once

#include <cstdint>

#include <tqx/kernel/internal/qk_vector.h>

namespace tqx::acq {

using tqx::kernel::VectorPath;

// The kernel's vector choice now.
VectorPath greyVectorPath();

// n two-byte little-endian values to 8 bits: the low 8 bits of value >> shift (shift 0 to 8).
void narrowRow(VectorPath path, const std::uint8_t* src, std::uint8_t* dst, std::int64_t n,
               int shift);
// n two-byte values to 16-bit pels, as they lie (little-endian) or with their bytes swapped.
void wideRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n,
             bool swapBytes);
// n bytes widened to 16-bit pels.
void widenRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n);
// `pairs` groups of packed 12-bit pels (three bytes: the high 8 bits of the first pel, the low
// 4 bits of the first then of the second, the high 8 bits of the second) to 2 * pairs 16-bit
// pels. Reads exactly 3 * pairs bytes. Its 16-byte body needs SSSE3 (the record's SSE4.1 stands
// for it): the SSE2 target runs the portable form.
void unpack12Row(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t pairs);

}  // namespace tqx::acq
