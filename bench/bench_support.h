// Shared pieces of the pel-kernel benchmark programs: aligned buffers and forcing a code path
// through the processor record. The table of time ratios is ratio_reporter.h.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"

namespace tqx::bench {

using kernel::VectorPath;

// 64-byte aligned buffers, touched once so that page faults stay out of the measurement.
struct Buffer {
    explicit Buffer(std::int64_t bytes) : size(static_cast<std::size_t>(bytes)) {
        const std::size_t n = size;
        data = static_cast<unsigned char*>(std::aligned_alloc(64, (n + 127) / 64 * 64));
        std::memset(data, 0x5A, n + 64);
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::size_t size;
    unsigned char* data;
};

// Forces a code path for one benchmark run.
class Path {
  public:
    explicit Path(VectorPath p) {
        qk_CpuInfo info;
        qk_resetCpuInfo();
        qk_getCpuInfo(&info);
        if (p == VectorPath::Portable) info.features &= ~qk_kCpuSSE2;
        if (p != VectorPath::AVX2) info.extendedFeatures &= ~qk_kCpuAVX2;
        qk_setCpuInfoOverride(&info);
        VectorPath now;
        tqx::kernel::currentVectorPath(&now);
        ok = now == p;
    }
    ~Path() { qk_resetCpuInfo(); }
    bool ok;
};

inline const char* pathLabel(int p) {
    switch (static_cast<VectorPath>(p)) {
        case VectorPath::Portable:
            return "portable";
        case VectorPath::SSE2:
            return "sse2";
        case VectorPath::AVX2:
            return "avx2";
    }
    return "?";
}

}  // namespace tqx::bench
