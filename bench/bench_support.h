// Shared pieces of the pel-kernel benchmark programs: aligned buffers and forcing a code path
// through the processor record. The table of time ratios is ratio_reporter.h.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>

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

// Forces a vector target for one benchmark run through the setting's cap; `ok` is false when
// the processor cannot run it.
class Path {
  public:
    explicit Path(VectorPath p) : before_(kernel::setVectorLimit(p)) {
        qk_resetCpuInfo();
        ok = kernel::vectorChoice() == p;
    }
    ~Path() { kernel::setVectorLimit(before_); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    bool ok;

  private:
    VectorPath before_;
};

inline const char* pathLabel(int p) {
    return kernel::targetName(static_cast<VectorPath>(p));
}

// The targets a family has bodies for, portable first: the paths its rows are measured on.
inline std::vector<int> familyPaths(kernel::VectorFamily family) {
    std::vector<int> paths{static_cast<int>(VectorPath::Portable)};
    for (int t = 1; t < kernel::kTargetCount; ++t)
        if (kernel::kFamilies[static_cast<int>(family)].bodies & (1u << t)) paths.push_back(t);
    return paths;
}

}  // namespace tqx::bench
