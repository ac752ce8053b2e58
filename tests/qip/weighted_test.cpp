// The weighted sum of three 8-bit images: the common region in client coordinates, the
// destination it creates, overlap in shared storage, saturation, the checks of the image records
// and weights, and the vectorised form against the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_weighted.h>

#include "qip_test_support.h"

namespace {

using namespace tqx::qip::test;

// Images owned by the fixture, released at its end.
class WeightedSum : public ::testing::Test {
  protected:
    // Releases each record again even if the test already did so. This runs after the test body's
    // locals are gone, so a test that attaches a local CountedObject must itself release the
    // records that hold it.
    ~WeightedSum() override {
        for (qip_Image& i : images_) qip_imageRelease(&i);
    }
    qip_Image& image(std::int32_t width, std::int32_t height, std::uint8_t fill = 0,
                     std::int32_t originX = 0, std::int32_t originY = 0) {
        qip_Image& i = images_.emplace_back();
        qip_imageInit(&i);
        EXPECT_EQ(qip_imageAllocate(&i, 1, width, height), qip_kOk);
        i.originX = originX;
        i.originY = originY;
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) *pel(i, x, y) = fill;
        return i;
    }
    qip_Image& unbound() {
        qip_Image& i = images_.emplace_back();
        qip_imageInit(&i);
        return i;
    }
    // A second record over an image's storage.
    qip_Image& alias(const qip_Image& of) {
        qip_Image& i = images_.emplace_back();
        qip_imageInitCopy(&i, &of);
        return i;
    }
    static std::uint8_t* pel(const qip_Image& i, std::int32_t x, std::int32_t y) {
        qip_ImageView v;
        qip_imageGetView(&v, &i);
        return static_cast<std::uint8_t*>(v.pelAddress) + std::int64_t{y} * v.stride + x;
    }
    qk_Status sum(const qip_Image& a, const qip_Image& b, const qip_Image& c, qip_Image& out,
                  double w1 = 0.299, double w2 = 0.587, double w3 = 0.114, double offset = 0,
                  std::int32_t mode = 2) {
        return qip_pelAdd3Weighted8(&a, &b, &c, mode, w1, w2, w3, offset, &out);
    }

  private:
    // Tests keep references into this vector, so it must not grow past the reserved 32. The
    // saturation test already uses all of them, 8 cases with 4 records each, so a ninth case needs
    // a larger reserve.
    std::vector<qip_Image> images_ = [] {
        std::vector<qip_Image> v;
        v.reserve(32);  // records stay where they are
        return v;
    }();
};

TEST_F(WeightedSum, SaturatesAndRoundsToNearest) {
    struct Case {
        std::uint8_t a, b, c;
        double w1, w2, w3, offset;
        std::uint8_t expected;
    };
    // Results are rounded and clamped to 0 to 255: 30 - 100 gives 0, 600 gives 255, and 101 * 0.5
    // = 50.5 goes up to 51. The last row mixes signs and an offset: -50 + 120 + 35 + 3.25 =
    // 108.25, so 108.
    const Case cases[] = {
        {255, 255, 255, 0.299, 0.587, 0.114, 0, 255},
        {0, 0, 0, 0.299, 0.587, 0.114, 0, 0},
        {10, 10, 10, 1, 1, 1, -100, 0},
        {200, 200, 200, 1, 1, 1, 0, 255},
        {100, 0, 0, 0.5, 0, 0, 0, 50},
        {101, 0, 0, 0.5, 0, 0, 0, 51},
        {0, 0, 0, 0, 0, 0, 300, 255},
        {50, 60, 70, -1, 2, 0.5, 3.25, 108},
    };
    for (const Case& c : cases) {
        qip_Image& out = unbound();
        ASSERT_EQ(sum(image(4, 2, c.a), image(4, 2, c.b), image(4, 2, c.c), out, c.w1, c.w2, c.w3,
                      c.offset),
                  qip_kOk);
        EXPECT_EQ(*pel(out, 3, 1), c.expected) << int{c.a} << " " << c.w1;
    }
}

// In client x, a covers 0 to 9, b 4 to 13 and c -2 to 7, which share 4 to 7. In y they cover 0 to
// 9, 2 to 11 and 3 to 12, which share 3 to 9. The new destination is therefore 4 by 7 at (4, 3).
TEST_F(WeightedSum, WorksOnTheCommonClientRegionAndCreatesTheDestination) {
    qip_Image& a = image(10, 10, 10, 0, 0);
    qip_Image& b = image(10, 10, 20, 4, 2);
    qip_Image& c = image(10, 10, 30, -2, 3);
    CountedObject transform;
    qk_handleInit(&a.attached, &transform.header);
    qip_Image& out = unbound();
    ASSERT_EQ(sum(a, b, c, out, 1, 1, 1), qip_kOk);
    EXPECT_EQ(out.originX, 4);
    EXPECT_EQ(out.originY, 3);
    EXPECT_EQ(out.width, 4);  // c ends at client x 8
    EXPECT_EQ(out.height, 7);
    EXPECT_EQ(*pel(out, 0, 0), 60);
    EXPECT_EQ(*pel(out, 3, 6), 60);
    EXPECT_EQ(out.attached, a.attached);

    // A bound destination is written only where all four meet.
    qip_Image& into = image(4, 4, 7, 5, 5);
    ASSERT_EQ(sum(a, b, c, into, 1, 1, 1), qip_kOk);
    EXPECT_EQ(*pel(into, 1, 1), 60);
    EXPECT_EQ(*pel(into, 3, 3), 7);  // client (8, 8) is outside c
    qip_imageRelease(&a);
    qip_imageRelease(&out);
    qip_imageRelease(&into);
    EXPECT_EQ(transform.destroyed, 1);
}

TEST_F(WeightedSum, DisjointSourcesLeaveTheDestinationUnbound) {
    qip_Image& out = unbound();
    // Having no common region is success, not an error. Here the first two images touch at x 4
    // without sharing a column; in the second call they share columns 2 and 3, but the third image
    // starts at row 9.
    EXPECT_EQ(sum(image(4, 4, 1, 0, 0), image(4, 4, 1, 4, 0), image(4, 4, 1), out), qip_kOk);
    EXPECT_EQ(out.storage, nullptr);
    EXPECT_EQ(sum(image(4, 4, 1, 0, 0), image(4, 4, 1, 2, 0), image(4, 4, 1, 0, 9), out), qip_kOk);
    EXPECT_EQ(out.storage, nullptr);
}

TEST_F(WeightedSum, InPlaceOnTheSecondSource) {
    qip_Image& a = image(8, 3, 100);
    qip_Image& b = image(8, 3, 50);
    ASSERT_EQ(sum(a, b, image(8, 3, 0), b, 0.5, 1, 0), qip_kOk);
    EXPECT_EQ(*pel(b, 7, 2), 100);
}

TEST_F(WeightedSum, OverlapInSharedStorage) {
    qip_Image& a = image(8, 8, 10);
    qip_Image& b = image(8, 8, 10);
    // A destination over the right half of a's storage, and a source over its left half.
    qip_Image& left = alias(a);
    left.width = 4;
    qip_Image& right = alias(a);
    right.width = 4;
    right.offsetX = 4;
    EXPECT_EQ(sum(left, b, b, right), qip_kOk);  // regions only touch along an edge
    // left covers columns 0 to 3. Starting the destination at column 3 instead of 4 makes one
    // column shared but shifted, so the sum could overwrite source pels it has yet to read.
    right.offsetX = 3;
    EXPECT_EQ(sum(left, b, b, right), qip_kOverlap);
    // One shared pel: the corners of two offset windows.
    qip_Image& corner = alias(a);
    corner.width = corner.height = 4;
    corner.offsetX = corner.offsetY = 3;
    left.height = 4;
    // Both windows are now 4 by 4, at (0, 0) and (3, 3), so they share the single pel (3, 3).
    // Moving corner down to row 4 separates them although their columns still meet.
    EXPECT_EQ(sum(b, b, left, corner), qip_kOverlap);
    corner.offsetY = 4;
    EXPECT_EQ(sum(b, b, left, corner), qip_kOk);
}

TEST_F(WeightedSum, OtherModesWriteNothing) {
    qip_Image& a = image(4, 4, 100);
    CountedObject transform;
    qk_handleInit(&a.attached, &transform.header);
    qip_Image& out = image(4, 4, 9);
    // Modes 1 and 7 return success and still prepare the destination: storage is created if
    // missing and a's attachment is passed on, but existing pels stay at 9.
    EXPECT_EQ(sum(a, a, a, out, 1, 0, 0, 0, 1), qip_kOk);
    EXPECT_EQ(*pel(out, 0, 0), 9);
    EXPECT_EQ(out.attached, a.attached);
    qip_Image& fresh = unbound();
    EXPECT_EQ(sum(a, a, a, fresh, 1, 0, 0, 0, 7), qip_kOk);
    EXPECT_NE(fresh.storage, nullptr);
    EXPECT_EQ(fresh.attached, a.attached);
    for (qip_Image* i : {&a, &out, &fresh}) qip_imageRelease(i);
}

TEST_F(WeightedSum, RefusesUnboundSourcesBadRecordsAndWeights) {
    qip_Image& a = image(4, 4, 1);
    qip_Image& out = unbound();
    EXPECT_EQ(sum(a, unbound(), a, out), qip_kUnboundImage);
    EXPECT_EQ(qip_pelAdd3Weighted8(&a, nullptr, &a, 2, 1, 0, 0, 0, &out), qip_kBadImageArgument);

    qip_Image& wide = unbound();
    ASSERT_EQ(qip_imageAllocate(&wide, 2, 4, 4), qip_kOk);
    EXPECT_EQ(sum(a, wide, a, out), qip_kBadImageArgument);
    EXPECT_EQ(sum(a, a, a, wide), qip_kBadImageArgument);

    // Records whose window leaves the storage.
    for (auto [w, h, ox, oy] :
         {std::array{5, 4, 0, 0}, std::array{4, 4, 1, 0}, std::array{2, 2, 0, 3},
          std::array{2, 2, -1, 0}, std::array{-1, 2, 0, 0}}) {
        // The storage is 4 by 4. The cases are a window too wide, one past the right edge (1 + 4 =
        // 5), one past the bottom (3 + 2 = 5), a negative offset and a negative width.
        qip_Image& bad = alias(a);
        bad.width = w;
        bad.height = h;
        bad.offsetX = ox;
        bad.offsetY = oy;
        EXPECT_EQ(sum(a, a, bad, out), qip_kBadImageArgument) << w << " " << ox;
        qip_Image& dst = alias(bad);
        EXPECT_EQ(sum(a, a, a, dst), qip_kBadImageArgument);
    }

    // 255 * 256 * sum |w| + 256 |offset| + 256 must stay below 2^31.
    EXPECT_EQ(sum(a, a, a, out, NAN, 0, 0), qip_kBadImageArgument);
    EXPECT_EQ(sum(a, a, a, out, 0, 0, 0, INFINITY), qip_kBadImageArgument);
    // The bound uses absolute weights: 65280 * 60000 is about 3.9e9 and over 2^31, although the
    // signed sum is only 20000.
    EXPECT_EQ(sum(a, a, a, out, 20000, 20000, -20000), qip_kBadImageArgument);
    // 256 * 8388607 + 256 is exactly 2^31, which is already too much.
    EXPECT_EQ(sum(a, a, a, out, 0, 0, 0, 8388607.0), qip_kBadImageArgument);
    EXPECT_EQ(out.storage, nullptr);
    // 65280 * 32000 + 256 * 100000 + 256 = 2114560256, just under 2147483648, so these large
    // weights of mixed sign pass.
    EXPECT_EQ(sum(a, a, a, out, 10000, 10000, -12000, -1e5), qip_kOk);
}

// The vectorised form gives the tables' pels for weights whose tables are lines, and the
// routine falls back to the tables for the rest.
class WeightedSumPaths : public ::testing::TestWithParam<VectorPath> {};

TEST_P(WeightedSumPaths, MatchTheTables) {
    const double weightSets[][4] = {
        {0.299, 0.587, 0.114, 0},    {1, 1, 1, 0},
        {-0.5, 1.25, 0.3333, -7.5},  {0.123456789, 2.5, -1.75, 12.25},
        {255, -254.5, 0.001, 1000},  {1e-9, -1e-9, 0, 0.5},
        {3000.3, -2999.9, 0.7, -50},
    };
    const std::int32_t widths[] = {1, 3, 15, 16, 17, 31, 32, 33, 64, 100, 641};
    int linearSets = 0;
    for (const auto& ws : weightSets) {
        std::int32_t tables[3][256];
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                tables[k][v] = static_cast<std::int32_t>(std::round(v * ws[k] * 256.0));
        const std::int32_t* t[3] = {tables[0], tables[1], tables[2]};
        tqx::qip::LinearTerm terms[3];
        bool linear = true;
        for (int k = 0; k < 3; ++k) {
            // linearTerm tries to express a table as v * i + ((v * a + b) >> k). When it succeeds,
            // the loop below checks all 256 entries, because one wrong entry would make the two
            // forms differ for some pel.
            if (!tqx::qip::linearTerm(tables[k], ws[k] * 256.0, &terms[k])) {
                linear = false;
                continue;
            }
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(v * terms[k].i + ((v * terms[k].a + terms[k].b) >> terms[k].k),
                          tables[k][v])
                    << ws[k];
        }
        if (!linear) continue;
        ++linearSets;
        for (std::int32_t w : widths) {
            const std::int32_t h = 3;
            // Each source has its own plane with stride w + 7 and starts a further k bytes in,
            // which varies the alignment. The 8 spare bytes cover those shifts.
            const auto src = randomBytes(static_cast<std::size_t>(3 * (w + 7) * h + 8), w);
            tqx::qip::WeightedSumRows rows{};
            for (int k = 0; k < 3; ++k) {
                rows.source[k] = src.data() + k * (w + 7) * h + k;
                rows.sourceStride[k] = w + 7;
            }
            rows.width = w;
            rows.height = h;
            // The extra 0.5 turns the later dropping of 8 fraction bits into rounding to nearest:
            // an offset of 0 becomes 128, and -7.5 becomes -1792.
            rows.offset = static_cast<std::int32_t>(std::round((ws[3] + 0.5) * 256.0));
            // Rows start one byte past a 64-byte boundary with two guard bytes between them, so a
            // vector store that runs over a row's end is noticed.
            GuardedRows a(w, h, w + 2, 1), b(w, h, w + 2, 1);
            rows.destination = a.data();
            rows.destinationStride = a.stride();
            tqx::qip::weightedSumLinear(GetParam(), rows, terms);
            rows.destination = b.data();
            tqx::qip::weightedSumTables(rows, t);
            EXPECT_TRUE(a.guardsIntact());
            for (std::int32_t y = 0; y < h; ++y)
                ASSERT_TRUE(std::equal(a.row(y), a.row(y) + w, b.row(y))) << w << " " << ws[0];
        }
    }
    EXPECT_GE(linearSets, 5);  // the usual weights take the vectorised form
}

INSTANTIATE_TEST_SUITE_P(Paths, WeightedSumPaths,
                         ::testing::ValuesIn(runnableBodies(VectorFamily::PelRows)),
                         [](const auto& info) { return pathName(info.param); });

}  // namespace
