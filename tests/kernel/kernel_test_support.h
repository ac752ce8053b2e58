// Shared helpers of the kernel tests: forcing a copy path through the processor record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"

namespace tqx::kernel::test {

// Every path the processor here can run, portable first.
inline std::vector<VectorPath> runnablePaths() {
    std::vector<VectorPath> paths{VectorPath::Portable};
    qk_CpuInfo info;
    if (qk_failed(qk_resetCpuInfo()) || qk_failed(qk_getCpuInfo(&info))) return paths;
    if (info.features & qk_kCpuSSE2) paths.push_back(VectorPath::SSE2);
    if ((info.features & qk_kCpuSSE2) && (info.extendedFeatures & qk_kCpuAVX2))
        paths.push_back(VectorPath::AVX2);
    return paths;
}

inline std::string pathName(VectorPath p) {
    switch (p) {
        case VectorPath::Portable:
            return "Portable";
        case VectorPath::SSE2:
            return "SSE2";
        case VectorPath::AVX2:
            return "AVX2";
    }
    return "Unknown";
}

// Forces the copy path for the lifetime of the object by overriding the processor record; with
// `cacheBytes` the record also claims that last-level cache size (0: none known), which sets
// the streaming threshold.
class ForcedPath {
  public:
    static constexpr std::uint64_t kDetectedCache = ~std::uint64_t{0};
    explicit ForcedPath(VectorPath p, std::uint64_t cacheBytes = kDetectedCache) {
        qk_CpuInfo info;
        EXPECT_EQ(qk_resetCpuInfo(), qk_kOk);
        EXPECT_EQ(qk_getCpuInfo(&info), qk_kOk);
        if (cacheBytes != kDetectedCache) info.lastLevelCacheBytes = cacheBytes;
        if (p == VectorPath::Portable) info.features &= ~qk_kCpuSSE2;
        if (p != VectorPath::AVX2) info.extendedFeatures &= ~qk_kCpuAVX2;
        EXPECT_EQ(qk_setCpuInfoOverride(&info), qk_kOk);
        VectorPath now;
        EXPECT_EQ(currentVectorPath(&now), qk_kOk);
        EXPECT_EQ(now, p);
    }
    ~ForcedPath() { qk_resetCpuInfo(); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// Makes the processor record claim a last-level cache of `bytes` (0: none known) for the
// object's lifetime, which sets the streaming threshold (half of it); the code path stays.
class ClaimedCache {
  public:
    explicit ClaimedCache(std::uint64_t bytes) {
        qk_CpuInfo info;
        EXPECT_EQ(qk_getCpuInfo(&info), qk_kOk);
        saved_ = info;
        info.lastLevelCacheBytes = bytes;
        EXPECT_EQ(qk_setCpuInfoOverride(&info), qk_kOk);
    }
    ~ClaimedCache() { qk_setCpuInfoOverride(&saved_); }
    ClaimedCache(const ClaimedCache&) = delete;
    ClaimedCache& operator=(const ClaimedCache&) = delete;

  private:
    qk_CpuInfo saved_;
};

}  // namespace tqx::kernel::test
