// The kernel's vectorised copy and fill paths and how they are chosen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/qk_status.h"

namespace tqx::kernel {

// Code paths, chosen from the processor record.
enum class VectorPath : int { Portable = 0, SSE2 = 1, AVX2 = 2 };

// The path for the current processor record (override included); a failure to get the record is
// returned.
qk_Status currentVectorPath(VectorPath* path);

// Copies and fills at least this long stream past the caches with non-temporal stores; shorter
// ones stay cached, where the plain copy is faster (measured: at 1 MiB streaming reaches about
// 60 % of memcpy, from 8 MiB on it matches or beats it). The result is the same bytes either way.
inline constexpr std::int64_t kStreamThreshold = std::int64_t{8} << 20;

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
