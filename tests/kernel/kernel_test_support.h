// Shared helpers of the kernel tests: the vector targets this processor runs and forcing one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>

namespace tqx::kernel::test {

// Every target the processor here can run, portable first.
inline std::vector<VectorPath> runnablePaths() {
    std::vector<VectorPath> paths{VectorPath::Portable};
    qk_CpuInfo info;
    if (qk_failed(qk_resetCpuInfo()) || qk_failed(qk_getCpuInfo(&info))) return paths;
    const int best = static_cast<int>(targetOfRecord(info));
    for (int t = 1; t <= best; ++t) paths.push_back(static_cast<VectorPath>(t));
    return paths;
}

// The runnable targets with a body of their own in `family`, portable first: each of the
// family's bodies that this processor can run, once (a target without a body of its own runs
// the one below it, which its own entry already tests).
inline std::vector<VectorPath> runnableBodies(VectorFamily family) {
    std::vector<VectorPath> bodies;
    for (VectorPath p : runnablePaths())
        if (bodyFor(family, p) == p) bodies.push_back(p);
    return bodies;
}

inline std::string pathName(VectorPath p) {
    return targetName(p);
}

// Forces the vector target for the lifetime of the object through the setting's cap; with
// `cacheBytes` the processor record also claims that last-level cache size (0: none known),
// which sets the streaming threshold.
class ForcedPath {
  public:
    static constexpr std::uint64_t kDetectedCache = ~std::uint64_t{0};
    explicit ForcedPath(VectorPath p, std::uint64_t cacheBytes = kDetectedCache)
        : before_(setVectorLimit(p)) {
        EXPECT_EQ(qk_resetCpuInfo(), qk_kOk);
        if (cacheBytes != kDetectedCache) {
            qk_CpuInfo info;
            EXPECT_EQ(qk_getCpuInfo(&info), qk_kOk);
            info.lastLevelCacheBytes = cacheBytes;
            EXPECT_EQ(qk_setCpuInfoOverride(&info), qk_kOk);
        }
        VectorPath now;
        EXPECT_EQ(currentVectorPath(&now), qk_kOk);
        EXPECT_EQ(now, p);
    }
    ~ForcedPath() {
        qk_resetCpuInfo();
        setVectorLimit(before_);
    }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;

  private:
    VectorPath before_;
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
