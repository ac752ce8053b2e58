// Shared helpers of the image-processing tests: a counted object to attach to images, random
// pels, and buffers with guard bytes around them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <tqx/kernel/qk_object.h>

#include "../kernel/kernel_test_support.h"

namespace tqx::qip::test {

using kernel::VectorFamily;
using kernel::VectorPath;
using kernel::test::ForcedPath;
using kernel::test::pathName;
using kernel::test::runnableBodies;
using kernel::test::runnablePaths;

// A counted object whose destruction is observed.
struct CountedObject {
    qk_Object header;
    int destroyed = 0;

    CountedObject() {
        static const qk_ObjectTable table = {destroy, qk_objectAddRefAtomic,
                                             qk_objectReleaseAtomic};
        const qk_ObjectDescriptor d{reinterpret_cast<std::uintptr_t>(this), nullptr, &table};
        qk_objectInit(&header, this, &d);
    }
    std::uint32_t count() const { return *header.counter; }

  private:
    static qk_Status destroy(void**, std::uint64_t argument) {
        ++reinterpret_cast<CountedObject*>(static_cast<std::uintptr_t>(argument))->destroyed;
        return qk_kOk;
    }
};

inline std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(dist(gen));
    return v;
}

// Rows of `width` bytes at `stride`, `misalign` bytes past a 64-byte boundary, inside guard
// bytes that must stay untouched.
class GuardedRows {
  public:
    static constexpr std::uint8_t kGuard = 0xA5;
    GuardedRows(std::int64_t width, std::int64_t height, std::int64_t stride, int misalign = 0)
        : width_(width),
          height_(height),
          stride_(stride),
          storage_(static_cast<std::size_t>(stride * height + 256), kGuard) {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        start_ = static_cast<std::size_t>((64 - base % 64) % 64 + 64 + misalign);
    }
    std::uint8_t* data() { return storage_.data() + start_; }
    std::uint8_t* row(std::int64_t y) { return data() + y * stride_; }
    std::int64_t stride() const { return stride_; }
    // Every byte outside the rows' widths still holds the guard.
    bool guardsIntact() const {
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            const std::int64_t at =
                static_cast<std::int64_t>(i) - static_cast<std::int64_t>(start_);
            const bool inside = at >= 0 && at < stride_ * height_ && at % stride_ < width_;
            if (!inside && storage_[i] != kGuard) return false;
        }
        return true;
    }

  private:
    std::int64_t width_, height_, stride_;
    std::vector<std::uint8_t> storage_;
    std::size_t start_;
};

}  // namespace tqx::qip::test
