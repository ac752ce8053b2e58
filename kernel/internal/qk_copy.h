// The kernel's vectorised copy and fill paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_status.h>

namespace tqx::kernel {

// Copies and fills at least half as long as the processor's last-level cache stream past the
// caches with non-temporal stores; shorter ones stay cached, where the plain copy is faster
// (measured on an 8-core AMD EPYC with a 32 MiB last-level cache: an 8 MiB copy streamed takes
// 1.2-1.3 times memcpy's time, a 16 MiB one 0.6 times, 64 MiB 0.6-0.7 times). The result is the
// same bytes either way. The size comes from the processor record in force (override included);
// kStreamThreshold is the threshold when the record knows no cache size, and kMostTrustedCache
// the largest cache size taken from a record: 32 MiB, the last-level cache of one core complex
// of the largest processors met (AMD EPYC).
inline constexpr std::int64_t kStreamThreshold = std::int64_t{8} << 20;
inline constexpr std::uint64_t kMostTrustedCache = std::uint64_t{32} << 20;
std::int64_t streamThreshold();

// The split of an n-byte streaming copy to `destination`: bytes up to the next 32-byte boundary
// (at most n), whole 64-byte blocks, and the rest.
struct StreamPlan {
    std::int64_t head;
    std::int64_t body;
    std::int64_t tail;
};
StreamPlan planStream(const void* destination, std::int64_t n);

void copyBlocks64(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t body,
                  std::int64_t head, std::int64_t tail);
void copyRows32(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t srcGap,
                std::int64_t dstGap, std::int64_t blocksPerRow, std::int64_t rows,
                std::int64_t head, std::int64_t tail);
// Fills `n` bytes with non-temporal stores on the aligned body.
void streamFill(VectorPath path, unsigned char value, unsigned char* dst, std::int64_t n);

}  // namespace tqx::kernel
