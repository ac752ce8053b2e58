// Shared helpers of the kernel tests: forcing a copy path through the processor record.
#pragma once

#include <gtest/gtest.h>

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

// Forces the copy path for the lifetime of the object by overriding the processor record.
class ForcedPath {
  public:
    explicit ForcedPath(VectorPath p) {
        qk_CpuInfo info;
        EXPECT_EQ(qk_resetCpuInfo(), qk_kOk);
        EXPECT_EQ(qk_getCpuInfo(&info), qk_kOk);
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

}  // namespace tqx::kernel::test
