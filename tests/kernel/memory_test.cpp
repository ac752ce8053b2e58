/*
 * Checks the kernel's allocation, copy and fill functions against tables of statuses and against
 * memcpy and memset. The byte tests share one scheme: a source from pattern, two equal buffers
 * filled with a marker byte, the kernel call on got, the library call on want, then a comparison
 * of the whole buffers, so that a stray write outside the target shows as well as a wrong byte.
 * KernelCopyPaths repeats its tests for each copy body the processor can run. There a ForcedPath
 * must be alive before the kernel is called or the streaming threshold is read, since it sets the
 * vector target and, when given a cache size, the threshold; its destructor undoes both.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/qk_memory.h>

#include "kernel_test_support.h"

namespace {

using tqx::kernel::VectorPath;
using tqx::kernel::test::ForcedPath;

// ---- allocation ----

TEST(KernelAlloc, StatusTable) {
    using Fn = qk_Status (*)(std::int64_t, void**);
    // These functions share one contract: the pointer passed in may hold an old block, which a
    // successful call replaces and a failed call leaves in place. A function belongs in this table
    // only if it keeps to that for failures.
    const struct {
        const char* name;
        Fn fn;
    } fns[] = {{"alloc", qk_alloc},
               {"allocBlock", qk_allocBlock},
               {"allocBuffer", qk_allocBuffer},
               {"allocNonEmpty", qk_allocNonEmpty},
               {"allocZeroed", qk_allocZeroed},
               {"realloc", qk_realloc}};
    for (const auto& f : fns) {
        SCOPED_TRACE(f.name);
        void* p = nullptr;
        ASSERT_EQ(f.fn(16, &p), qk_kOk);
        ASSERT_NE(p, nullptr);
        void* const old = p;
        // Negative sizes and refusals of the heap keep the old block.
        EXPECT_EQ(f.fn(-1, &p), qk_kNegativeSize);
        EXPECT_EQ(p, old);
        // The most negative value has no positive counterpart in 64 bits, so it is tried beside
        // -1.
        EXPECT_EQ(f.fn(INT64_MIN, &p), qk_kNegativeSize);
        EXPECT_EQ(p, old);
        // 2^62 is positive and passes a sign check, so this refusal has to come from the heap.
        EXPECT_EQ(f.fn(std::int64_t{1} << 62, &p), qk_kOutOfMemory);
        EXPECT_EQ(p, old);
        // Freeing goes through the pointer's address and leaves it null, so a second free does no
        // harm.
        EXPECT_EQ(qk_free(&p), qk_kOk);
        EXPECT_EQ(p, nullptr);
    }
}

// Size zero is where the functions differ: qk_alloc and qk_realloc free the old block and leave
// null, while qk_allocNonEmpty succeeds and leaves the pointer alone.
TEST(KernelAlloc, SizeZero) {
    void* p = nullptr;
    ASSERT_EQ(qk_alloc(8, &p), qk_kOk);
    EXPECT_EQ(qk_alloc(0, &p), qk_kOk);  // frees the old block
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(qk_alloc(8, &p), qk_kOk);
    void* const old = p;
    EXPECT_EQ(qk_allocNonEmpty(0, &p), qk_kOk);  // leaves it as it was
    EXPECT_EQ(p, old);
    EXPECT_EQ(qk_realloc(0, &p), qk_kOk);  // frees
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qk_free(&p), qk_kOk);  // free of null is fine
}

TEST(KernelAlloc, ZeroedAndRealloc) {
    void* p = nullptr;
    ASSERT_EQ(qk_alloc(64, &p), qk_kOk);
    // Dirties the old block, so memory the heap hands out again would show 0xAB if it were not
    // cleared.
    std::memset(p, 0xAB, 64);
    ASSERT_EQ(qk_allocZeroed(4096, &p), qk_kOk);
    const auto* b = static_cast<const unsigned char*>(p);
    EXPECT_TRUE(std::all_of(b, b + 4096, [](unsigned char c) { return c == 0; }));
    std::memset(p, 0x5A, 4096);
    ASSERT_EQ(qk_realloc(1 << 20, &p), qk_kOk);  // keeps the contents
    // Growing from 4096 bytes to 1 MiB may move the block, so the old b must not be used any more.
    // Only the first 4096 bytes are compared, since realloc defines no contents for the rest.
    b = static_cast<const unsigned char*>(p);
    EXPECT_TRUE(std::all_of(b, b + 4096, [](unsigned char c) { return c == 0x5A; }));
    qk_free(&p);

    void* q = nullptr;
    ASSERT_EQ(qk_realloc(10, &q), qk_kOk);  // a null pointer allocates
    EXPECT_NE(q, nullptr);
    qk_free(&q);
}

TEST(KernelAlloc, AllocWith) {
    void* p = nullptr;
    EXPECT_EQ(qk_allocWith(-5, &p, qk_alloc), qk_kNegativeSize);
    // A lambda has to be free of captures to convert to a function pointer, so the counter is
    // static; it is set to zero for a repeated run in the same process.
    static int calls;
    calls = 0;
    auto counting = [](std::int64_t size, void** q) -> qk_Status {
        ++calls;
        return qk_alloc(size, q);
    };
    EXPECT_EQ(qk_allocWith(0, &p, counting), qk_kOk);  // the function decides about 0
    EXPECT_EQ(qk_allocWith(32, &p, counting), qk_kOk);
    // Two calls, for sizes 0 and 32: a zero size is passed on to the function and not settled
    // before it.
    EXPECT_EQ(calls, 2);
    EXPECT_NE(p, nullptr);
    qk_free(&p);
}

// ---- copy and fill against memcpy / memset, on every path ----

class KernelCopyPaths : public ::testing::TestWithParam<VectorPath> {};

// Gives the same bytes for the same seed, so a failure can be repeated. Each byte comes from the
// top of the 32-bit state, because the low bits of such a generator repeat after a few steps; the
// arithmetic wraps on purpose.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : v) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

// Lengths just below, at and above multiples of 32 and 64, where the split into blocks and
// remainder changes, and a few longer odd ones.
constexpr std::int64_t kLengths[] = {1,  2,  7,   31,  32,  33,  63,   64,  65,
                                     95, 96, 127, 128, 129, 255, 1000, 4099};

TEST_P(KernelCopyPaths, CopyBytesEqualsMemcpy) {
    ForcedPath forced(GetParam());
    for (std::int64_t n : kLengths) {
        for (int dstAlign = 0; dstAlign < 32; ++dstAlign) {
            // Since 7 is odd, the source offset takes each value from 0 to 31 once: 0 gives 3, 1
            // gives 10. It is never equal to the destination offset, because 6 * dstAlign + 3 is
            // odd and so no multiple of 32.
            const int srcAlign = (dstAlign * 7 + 3) % 32;
            auto src =
                pattern(static_cast<std::size_t>(n) + 64, static_cast<unsigned>(n + dstAlign));
            // The highest offset is 31, which leaves at least 65 marker bytes behind the copy to
            // catch an overrun. Here want is copied from got, so got has to be declared first.
            std::vector<unsigned char> got(static_cast<std::size_t>(n) + 96, 0xEE), want = got;
            ASSERT_EQ(qk_copyBytes(n, src.data() + srcAlign, got.data() + dstAlign), qk_kOk);
            std::memcpy(want.data() + dstAlign, src.data() + srcAlign, static_cast<std::size_t>(n));
            ASSERT_EQ(got, want) << "n=" << n << " dst+" << dstAlign;
        }
    }
}

// The streaming thresholds a record can give: the fallback without a cache size, an odd small
// cache, and this processor's own (when it is small enough to test).
std::vector<std::uint64_t> thresholdCaches() {
    std::vector<std::uint64_t> caches = {0, 100003};
    qk_CpuInfo info;
    // A record without a cache size would repeat the 0 already listed, and a cache above 128 MiB
    // is left out.
    if (qk_getCpuInfo(&info) == qk_kOk && info.lastLevelCacheBytes != 0 &&
        info.lastLevelCacheBytes <= (std::uint64_t{128} << 20)) {
        caches.push_back(info.lastLevelCacheBytes);
    }
    return caches;
}

TEST_P(KernelCopyPaths, StreamingSizesEqualMemcpy) {
    // Just below, at and above each threshold: the cached and the non-temporal path.
    for (std::uint64_t cache : thresholdCaches()) {
        ForcedPath forced(GetParam(), cache);
        const std::int64_t t = tqx::kernel::streamThreshold();
        // Works out the expected threshold separately: the fixed fallback for no known cache,
        // otherwise half the cache after capping it. For 100003 that is 50001.
        EXPECT_EQ(t, cache == 0 ? tqx::kernel::kStreamThreshold
                                : static_cast<std::int64_t>(
                                      std::min(cache, tqx::kernel::kMostTrustedCache) / 2));
        const std::int64_t sizes[] = {t - 1, t, t + 97};
        // Room for the longest copy plus the largest destination offset of 31; the same length
        // serves the source with its offset of 3.
        const std::size_t most = static_cast<std::size_t>(sizes[2]) + 64;
        const auto src = pattern(most, 5);
        std::vector<unsigned char> got(most), want(most);
        for (std::int64_t n : sizes) {
            for (int dstAlign : {0, 5, 16, 31}) {
                // The buffers are reused for all sizes and offsets, so both are cleared first;
                // bytes left by the previous case could hide a part that was not written.
                std::memset(got.data(), 0, most);
                std::memset(want.data(), 0, most);
                ASSERT_EQ(qk_copyBytes(n, src.data() + 3, got.data() + dstAlign), qk_kOk);
                std::memcpy(want.data() + dstAlign, src.data() + 3, static_cast<std::size_t>(n));
                ASSERT_TRUE(std::memcmp(got.data(), want.data(), most) == 0)
                    << "cache " << cache << " n=" << n << " dst+" << dstAlign;
                // Cleared again so that the fill is not judged on what the copy left behind.
                std::memset(got.data(), 0, most);
                std::memset(want.data(), 0, most);
                ASSERT_EQ(qk_fillBytes(0xA7, n, got.data() + dstAlign), qk_kOk);
                std::memset(want.data() + dstAlign, 0xA7, static_cast<std::size_t>(n));
                ASSERT_TRUE(std::memcmp(got.data(), want.data(), most) == 0)
                    << "fill: cache " << cache << " n=" << n << " dst+" << dstAlign;
            }
        }
    }
}

TEST_P(KernelCopyPaths, StreamingRowCopiesEqualRowLoop) {
    // Row copies just below, at and above a small cache's threshold, on a
    // destination pitch that streams (a multiple of 32) and one that does not.
    constexpr std::int32_t kRowBytes = 1000, kRows = 100;
    // The copy stays at 100000 bytes while the threshold moves around it: 99999, 100000 and
    // 100001.
    for (std::int64_t total : {std::int64_t{kRowBytes} * kRows - 1, std::int64_t{kRowBytes} * kRows,
                               std::int64_t{kRowBytes} * kRows + 1}) {
        // The threshold is half the claimed cache, so claiming twice the total puts it exactly on
        // the total.
        ForcedPath forced(GetParam(), 2 * static_cast<std::uint64_t>(total));
        // With a pitch of 1024 each row starts at the same offset from a 32-byte boundary; with
        // 1013 the offset changes from row to row.
        for (std::int32_t dstStride : {1024, 1000 + 13}) {
            for (int dstAlign : {0, 9}) {
                const std::int32_t srcStride = kRowBytes + 24;
                auto src = pattern(static_cast<std::size_t>(srcStride) * kRows, 3);
                std::vector<unsigned char> got(static_cast<std::size_t>(dstStride) * kRows + 16,
                                               0x5C),
                    want = got;
                ASSERT_EQ(qk_copyRows(kRowBytes, kRows, srcStride, dstStride, src.data() + 1,
                                      got.data() + dstAlign),
                          qk_kOk);
                // The expected result is built row by row, so the bytes between rows keep 0x5C in
                // want and must keep it in got.
                for (std::int32_t r = 0; r < kRows; ++r) {
                    std::memcpy(want.data() + dstAlign + std::size_t(r) * dstStride,
                                src.data() + 1 + std::size_t(r) * srcStride, kRowBytes);
                }
                ASSERT_EQ(got, want)
                    << "threshold " << total << " pitch " << dstStride << " +" << dstAlign;
            }
        }
    }
}

// The record's own cache (these small copies take the plain copy) and a 2-byte one (every copy
// streams).
constexpr std::uint64_t kBlockKernelCaches[] = {ForcedPath::kDetectedCache, 2};

TEST_P(KernelCopyPaths, BlockKernelsEqualMemcpy) {
    for (std::uint64_t cache : kBlockKernelCaches) {
        ForcedPath forced(GetParam(), cache);
        for (int dstAlign = 0; dstAlign < 32; ++dstAlign) {
            for (std::int64_t body : {0, 64, 128, 640}) {
                // The head is chosen independently of dstAlign, so many cases start the body off a
                // 32-byte boundary and the bytes must still be right.
                for (std::int64_t head : {0, 1, 27, 31}) {
                    // Varies the tail with the other two lengths: body 640 and head 31 give 10 +
                    // 31 = 41, while body 0 and head 0 give an entirely empty copy.
                    const std::int64_t tail = (body / 64 + head) % 64;
                    const std::int64_t n = head + body + tail;
                    auto src = pattern(static_cast<std::size_t>(n) + 40, static_cast<unsigned>(n));
                    std::vector<unsigned char> got(static_cast<std::size_t>(n) + 64, 0x11),
                        want = got;
                    ASSERT_EQ(
                        qk_copyBlocks64(src.data() + 1, got.data() + dstAlign, body, head, tail),
                        qk_kOk);
                    std::memcpy(want.data() + dstAlign, src.data() + 1,
                                static_cast<std::size_t>(n));
                    ASSERT_EQ(got, want) << "dst+" << dstAlign << " body " << body << " head "
                                         << head << " cache " << cache;
                }
            }
        }
    }
}

TEST_P(KernelCopyPaths, RowKernelEqualsRowLoop) {
    for (std::uint64_t cache : kBlockKernelCaches) {
        ForcedPath forced(GetParam(), cache);
        for (int dstAlign : {0, 3, 16, 29}) {
            // The head is what the offset lacks to the next multiple of 32: offset 3 gives 29,
            // offset 0 gives 0. With offset 3 a row is 29 + 96 + 13 = 138 bytes. The destination
            // stride of 256 keeps the same offset for all rows, so one head fits them all.
            const std::int64_t head = (32 - dstAlign) % 32, blocks = 3, tail = 13, rows = 5;
            const std::int64_t row = head + blocks * 32 + tail, srcStride = row + 11,
                               dstStride = 256;
            auto src = pattern(static_cast<std::size_t>(srcStride * rows), 9);
            std::vector<unsigned char> got(static_cast<std::size_t>(dstStride * rows + 32), 0x22),
                want = got;
            // The kernel takes the gaps between rows, not the strides: for a row of 138 bytes
            // these are 149 - 138 = 11 in the source and 256 - 138 = 118 in the destination. The
            // block count is in units of 32 bytes.
            ASSERT_EQ(qk_copyRows32(src.data(), got.data() + dstAlign, srcStride - row,
                                    dstStride - row, blocks, rows, head, tail),
                      qk_kOk);
            for (std::int64_t r = 0; r < rows; ++r) {
                std::memcpy(want.data() + dstAlign + r * dstStride, src.data() + r * srcStride,
                            static_cast<std::size_t>(row));
            }
            ASSERT_EQ(got, want) << "dst+" << dstAlign << " cache " << cache;
        }
    }
}

// Source rows whose last byte is the last one before an unreadable page.
class GuardedSource {
  public:
    explicit GuardedSource(std::size_t bytes) : page_(static_cast<std::size_t>(getpagesize())) {
        // Rounds the size up to whole pages and adds one page for the guard: with 4096-byte pages,
        // 100 bytes need 4096 + 4096 = 8192.
        span_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<unsigned char*>(m);
        // From here on a read in the last page ends the process with a fault, so an overread
        // cannot go unnoticed.
        EXPECT_EQ(mprotect(base_ + span_ - page_, page_, PROT_NONE), 0);
        // Places the data so that its end meets the guard page: 100 bytes in a span of 8192 start
        // at 3996. The start therefore has whatever alignment the length gives it.
        data_ = base_ + span_ - page_ - bytes;
        const auto fill = pattern(bytes, static_cast<unsigned>(bytes));
        std::memcpy(data_, fill.data(), bytes);
    }
    // Unmaps the guard page together with the data, since both belong to one mapping. Copying is
    // disabled because a second owner would unmap the same span again.
    ~GuardedSource() { munmap(base_, span_); }
    GuardedSource(const GuardedSource&) = delete;
    GuardedSource& operator=(const GuardedSource&) = delete;
    const unsigned char* data() const { return data_; }

  private:
    std::size_t page_, span_;
    unsigned char* base_;
    unsigned char* data_;
};

TEST_P(KernelCopyPaths, RowKernelAllWidthsPlainAndStreamed) {
    // Every row length up to 100 on odd strides, the source's last row ending at an unreadable
    // page: the plain per-row copy and the streamed blocks give the row loop's bytes and read
    // nothing past the rows.
    constexpr std::int64_t kRows = 3;
    for (std::uint64_t cache : kBlockKernelCaches) {
        ForcedPath forced(GetParam(), cache);
        for (std::int64_t row = 1; row <= 100; ++row) {
            for (int dstAlign : {0, 7}) {
                // The destination stride is at most 137, so three rows and the offset of 7 fit the
                // arrays of 3 * 140 + 32 bytes below.
                const std::int64_t srcStride = row + 3, dstStride = row + 32 + 5;
                // A row shorter than the way to the boundary is all head: with offset 7 the way is
                // 25, so a row of 10 has head 10 and no blocks or tail. A row of 100 has head 25,
                // two blocks and a tail of 11.
                const std::int64_t head = std::min<std::int64_t>((32 - dstAlign) % 32, row);
                const std::int64_t blocks = (row - head) / 32, tail = (row - head) % 32;
                // The last row is counted without its padding; with the padding included, up to 3
                // bytes could be read past the row without touching the guard page.
                const std::int64_t srcBytes = srcStride * (kRows - 1) + row;
                GuardedSource src(static_cast<std::size_t>(srcBytes));
                // Alignment to 32 makes dstAlign the true distance from a boundary, on which the
                // head computed above depends.
                alignas(32) unsigned char got[kRows * 140 + 32], want[sizeof got];
                std::memset(got, 0x6B, sizeof got);
                std::memcpy(want, got, sizeof got);
                ASSERT_EQ(qk_copyRows32(src.data(), got + dstAlign, srcStride - row,
                                        dstStride - row, blocks, kRows, head, tail),
                          qk_kOk);
                for (std::int64_t r = 0; r < kRows; ++r)
                    std::memcpy(want + dstAlign + r * dstStride, src.data() + r * srcStride,
                                static_cast<std::size_t>(row));
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "row " << row << " dst+" << dstAlign << " cache " << cache;
            }
        }
    }
}

TEST_P(KernelCopyPaths, FillEqualsMemset) {
    ForcedPath forced(GetParam());
    std::vector<std::int64_t> lengths(std::begin(kLengths), std::end(kLengths));
    // Adds one long fill, 77 bytes beyond the threshold used when no cache size is known.
    lengths.push_back(tqx::kernel::kStreamThreshold + 77);
    for (std::int64_t n : lengths) {
        // Long fills use only the offsets 0, 13 and 26 to save time; the short ones go through all
        // 32.
        for (int align = 0; align < 32; align += (n > 5000 ? 13 : 1)) {
            std::vector<unsigned char> got(static_cast<std::size_t>(n) + 64, 0x33), want = got;
            ASSERT_EQ(qk_fillBytes(0xC5, n, got.data() + align), qk_kOk);
            std::memset(want.data() + align, 0xC5, static_cast<std::size_t>(n));
            ASSERT_EQ(got, want) << "n=" << n << " +" << align;
        }
    }
}

TEST_P(KernelCopyPaths, Copy2DEqualsRowLoop) {
    ForcedPath forced(GetParam());
    // The shapes cover padding on both sides, on only one side and on neither. Where both strides
    // equal the row length, as in 100 by 3, the rectangle is one contiguous block.
    const struct {
        std::int32_t rowBytes, rows, srcStride, dstStride;
    } cases[] = {
        {10, 4, 16, 12},
        {640, 480, 640, 704},
        {640, 480, 672, 640},
        {2048, 2048, 2080, 2048 + 64},
        {100, 3, 100, 100},
        {1, 7, 5, 3},
        {4096 + 5, 2100, 4096 + 9, 4096 + 32},  // long enough to stream
    };
    for (const auto& c : cases) {
        for (int dstAlign : {0, 7}) {
            auto src = pattern(static_cast<std::size_t>(c.srcStride) * c.rows,
                               static_cast<unsigned>(c.rowBytes));
            // The 8 extra bytes make room for the destination offset of 7.
            std::vector<unsigned char> got(static_cast<std::size_t>(c.dstStride) * c.rows + 8,
                                           0x44),
                want = got;
            ASSERT_EQ(qk_copy2D(c.rowBytes, c.rows, c.srcStride, c.dstStride, src.data(),
                                got.data() + dstAlign),
                      qk_kOk);
            // Only the row bytes are copied into want, so a write into the padding of the
            // destination shows up as a lost 0x44.
            for (std::int32_t r = 0; r < c.rows; ++r) {
                std::memcpy(want.data() + dstAlign + std::size_t(r) * c.dstStride,
                            src.data() + std::size_t(r) * c.srcStride,
                            static_cast<std::size_t>(c.rowBytes));
            }
            ASSERT_EQ(got, want) << c.rowBytes << "x" << c.rows << " +" << dstAlign;
        }
    }
}

// The parameter list is built from the processor at hand: a body it cannot run gets no test
// instance at all, and a target that borrows a lower body is not repeated.
INSTANTIATE_TEST_SUITE_P(
    Paths, KernelCopyPaths,
    ::testing::ValuesIn(tqx::kernel::test::runnableBodies(tqx::kernel::VectorFamily::Copy)),
    [](const auto& info) { return tqx::kernel::test::pathName(info.param); });

TEST(KernelCopy, StreamPlanHead) {
    // The alignment fixes the boundaries, so buf + 5 is exactly 5 bytes past one.
    alignas(32) unsigned char buf[128] = {};
    const auto p = tqx::kernel::planStream(buf + 5, 100);
    EXPECT_EQ(p.head, 27);  // 5 bytes past a boundary: 27 bytes to the next one
    // After the head 100 - 27 = 73 bytes remain: one whole block of 64 for the body and 9 for the
    // tail.
    EXPECT_EQ(p.body, 64);
    EXPECT_EQ(p.tail, 9);
    const auto q = tqx::kernel::planStream(buf + 5, 10);
    EXPECT_EQ(q.head, 10);  // never more than the copy
    EXPECT_EQ(q.body + q.tail, 0);
    EXPECT_EQ(tqx::kernel::planStream(buf, 64).head, 0);
}

// The threshold is half the cache the record claims, up to the cache one core complex holds: a
// virtual processor's record may claim its host's whole cache (508 MiB), where nothing short
// of 254 MiB would stream.
TEST(KernelCopy, StreamThresholdOfClaimedCache) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    // Half of 100003 rounds down to 50001. For 32 MiB + 2 half would be 16 MiB + 1, so the
    // expected 16 MiB shows the cap at work just above its limit. The last claim is 2^64 - 2,
    // whose half only just fits a signed 64-bit size.
    const struct {
        std::uint64_t claimed;
        std::int64_t want;
    } cases[] = {
        {0, tqx::kernel::kStreamThreshold},
        {100003, 50001},
        {24 * MiB, 12 * MiB},
        {32 * MiB, 16 * MiB},
        {32 * MiB + 2, 16 * MiB},
        {508 * MiB, 16 * MiB},
        {~std::uint64_t{0} - 1, 16 * MiB},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the saved record is back before the next size is
        // claimed.
        const tqx::kernel::test::ClaimedCache claimed(c.claimed);
        EXPECT_EQ(tqx::kernel::streamThreshold(), c.want) << "claimed " << c.claimed;
    }
}

TEST(KernelCopy, NegativeAndEmpty) {
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    EXPECT_EQ(qk_copyBytes(-1, a, b), qk_kNegativeSize);
    // Length zero succeeds without looking at the pointers, so null is allowed there and in the
    // empty fill below.
    EXPECT_EQ(qk_copyBytes(0, nullptr, nullptr), qk_kOk);
    EXPECT_EQ(qk_fillBytes(1, -1, b), qk_kNegativeSize);
    EXPECT_EQ(qk_fillBytes(1, 0, nullptr), qk_kOk);
    EXPECT_EQ(qk_fillUnchecked(9, 8, b), qk_kOk);
    EXPECT_EQ(b[7], 9);
    EXPECT_EQ(qk_copyBlocks64(a, b, -64, 0, 0), qk_kNegativeSize);
}

// ---- 2D status table ----

TEST(KernelCopy2D, StatusTable) {
    unsigned char src[256] = {}, dst[256] = {};
    // The cases follow two rules. When both strides equal the row length the rectangle is packed
    // and a negative row length or count gives qk_kNegativeSize, even where the product is
    // positive: -2 times -3 is 6 but must not copy 6 bytes. Otherwise negative values and strides
    // shorter than the row give qk_kBadGeometry.
    const struct {
        std::int32_t rowBytes, rows, srcStride, dstStride;
        qk_Status want;
    } cases[] = {
        {10, 2, 8, 10, qk_kBadGeometry},     // source stride below the row length
        {10, 2, 10, 8, qk_kBadGeometry},     // destination stride below the row length
        {-1, 2, 4, 8, qk_kBadGeometry},      // negative row length
        {4, -1, 4, 8, qk_kBadGeometry},      // negative rows
        {4, 3, -4, 8, qk_kBadGeometry},      // negative stride
        {-2, 3, -2, -2, qk_kNegativeSize},   // packed, negative product
        {-2, -3, -2, -2, qk_kNegativeSize},  // packed, both negative: no 6-byte copy
        {8, -3, 8, 8, qk_kNegativeSize},
        {0, 5, 0, 0, qk_kOk},
        {8, 0, 8, 8, qk_kOk},
        {0, 3, 4, 4, qk_kOk},
        {4, 0, 8, 8, qk_kOk},
    };
    for (const auto& c : cases) {
        std::memset(dst, 0x77, sizeof dst);
        EXPECT_EQ(qk_copy2D(c.rowBytes, c.rows, c.srcStride, c.dstStride, src, dst), c.want)
            << c.rowBytes << " " << c.rows << " " << c.srcStride << " " << c.dstStride;
        // A refused or empty copy must leave the destination alone; the condition leaves room for
        // a case that really copies.
        if (c.want != qk_kOk || c.rowBytes == 0 || c.rows == 0) {
            EXPECT_EQ(dst[0], 0x77);
        }
    }
}

TEST(KernelFill2D, StatusTableAndRows) {
    unsigned char dst[64];
    std::memset(dst, 0, sizeof dst);
    EXPECT_EQ(qk_fill2D(1, 8, 0, 8, dst), qk_kOk);  // packed, no rows: writes nothing
    EXPECT_EQ(dst[0], 0);
    // The stride equals the row length, so this is the packed case again: the product of two
    // negatives is 6, and it is still refused as a negative size.
    EXPECT_EQ(qk_fill2D(1, -2, -3, -2, dst), qk_kNegativeSize);
    EXPECT_EQ(qk_fill2D(1, 4, -3, 4, dst), qk_kNegativeSize);
    EXPECT_EQ(qk_fill2D(1, 10, 2, 8, dst), qk_kBadGeometry);
    EXPECT_EQ(qk_fill2D(1, -1, 2, 8, dst), qk_kBadGeometry);
    EXPECT_EQ(qk_fill2D(1, 4, -1, 8, dst), qk_kBadGeometry);
    EXPECT_EQ(dst[0], 0);

    ASSERT_EQ(qk_fill2D(0xAA, 3, 4, 8, dst), qk_kOk);
    // Three bytes in each stride of 8 over four rows: 0 to 2, 8 to 10, 16 to 18 and 24 to 26 are
    // set, and the gaps and the rest of the buffer stay 0.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], (i < 32 && i % 8 < 3) ? 0xAA : 0) << i;
    ASSERT_EQ(qk_fill2D(0xBB, 8, 2, 8, dst), qk_kOk);  // packed: one fill
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 0xBB);
    // Byte 16 begins the third row of the previous fill; it shows that the packed fill stopped
    // after 2 * 8 = 16 bytes.
    EXPECT_EQ(dst[16], 0xAA);
}

// ---- fill patterns ----

TEST(KernelFillPattern, Table) {
    // Elements of one repeated byte, up to eight bytes long, stand beside mixed ones of odd and
    // even length, because a repeated byte can be written as a plain fill while a mixed element
    // has to be repeated whole.
    const struct {
        std::vector<unsigned char> element;
        std::int64_t count;
    } cases[] = {
        {{0x07}, 5},
        {{0x07, 0x07, 0x07, 0x07}, 3},
        {{0x01, 0x02}, 7},
        {{1, 2, 3}, 11},
        {{9, 9, 9, 9, 9, 9, 9, 9}, 4},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9}, 4},  // nine equal bytes: copied as an element
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 1000},
        {{0xFE, 0xFF}, 1},
    };
    for (const auto& c : cases) {
        const std::size_t es = c.element.size();
        // Four marker bytes behind the last element show a write past size times count.
        std::vector<unsigned char> got(es * c.count + 4, 0xEE);
        ASSERT_EQ(
            qk_fillPattern(c.element.data(), static_cast<std::int32_t>(es), c.count, got.data()),
            qk_kOk);
        for (std::size_t i = 0; i < es * c.count; ++i) ASSERT_EQ(got[i], c.element[i % es]) << i;
        for (std::size_t i = es * c.count; i < got.size(); ++i) EXPECT_EQ(got[i], 0xEE);
    }
}

TEST(KernelFillPattern, Errors) {
    unsigned char e[2] = {1, 2}, dst[4] = {};
    EXPECT_EQ(qk_fillPattern(e, 0, 3, dst), qk_kBadFillPattern);
    EXPECT_EQ(qk_fillPattern(e, -1, 3, dst), qk_kBadFillPattern);
    EXPECT_EQ(qk_fillPattern(e, 2, -1, dst), qk_kBadFillPattern);
    EXPECT_EQ(qk_fillPattern(e, 2, 0, dst), qk_kOk);
    // The count is 2^62, and twice that is 2^63, one more than a signed 64-bit size can hold. The
    // overflow has to be reported before anything is written.
    EXPECT_EQ(qk_fillPattern(e, 2, INT64_MAX / 2 + 1, dst),
              qk_kNegativeSize);  // size x count overflows
    EXPECT_EQ(dst[0], 0);
}

// ---- copies of 2 GiB and more ----

TEST(KernelCopy, SizesBeyond32Bits) {
    // A 2 GiB + 8 byte copy whose source is mostly untouched (zero) pages: markers around the
    // 2^31 boundary prove that the whole length was copied.
#ifdef TQX_TEST_SANITIZED
    // Writing 2 GiB under a sanitizer takes minutes on a loaded machine; the release build runs
    // it.
    GTEST_SKIP() << "runs in the build without sanitizers";
#endif
    // As a signed 32-bit number this length would be negative, and cut to 32 bits it would differ
    // from the real one, so a narrowed size anywhere in the copy fails the test.
    const std::size_t n = (std::size_t{1} << 31) + 8;
    void* s = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    void* d = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    // One mapping may have succeeded while the other failed, so the one that exists is released
    // before the test is skipped.
    if (s == MAP_FAILED || d == MAP_FAILED) {
        if (s != MAP_FAILED) munmap(s, n);
        if (d != MAP_FAILED) munmap(d, n);
        GTEST_SKIP() << "no address space for 2 GiB blocks";
    }
    // Huge pages keep the page faults of 4 GiB of address space few.
    madvise(s, n, MADV_HUGEPAGE);
    // Only advice to the system: its result is ignored, and the copy is correct with small pages
    // too.
    madvise(d, n, MADV_HUGEPAGE);
    auto* src = static_cast<unsigned char*>(s);
    auto* dst = static_cast<unsigned char*>(d);
    // The marks are the first byte, one at 4096, the last byte below 2^31, the first one at it and
    // the very last byte. Each gets a value of its own, 0xA0 to 0xA4, so a byte copied to the
    // wrong mark is noticed.
    const std::size_t marks[] = {0, 4096, (std::size_t{1} << 31) - 1, std::size_t{1} << 31, n - 1};
    for (std::size_t i = 0; i < std::size(marks); ++i)
        src[marks[i]] = static_cast<unsigned char>(0xA0 + i);
    ASSERT_EQ(qk_copyBytes(static_cast<std::int64_t>(n), src, dst), qk_kOk);
    for (std::size_t i = 0; i < std::size(marks); ++i)
        EXPECT_EQ(dst[marks[i]], 0xA0 + i) << marks[i];
    // A byte between the marks is zero in the source and has to be zero in the copy as well.
    EXPECT_EQ(dst[12345], 0);
    munmap(s, n);
    munmap(d, n);
}

}  // namespace
