// Colour conversions of pel buffers: packing planes into 5-6-5 and 32-bit pels, unpacking and
// weighting 32-bit pels into planes and grey, the outputs they make, the refusals, and the
// vector forms against the per-pel forms.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/pelbuf/pelcolour.h>
#include <tqx/std/pel_errors.h>

#include "../kernel/kernel_test_support.h"

namespace {

using Plane = qcPelBuffer<q_UInt8>;
using Rgb32 = qcPelBuffer<qcPackedRGB32Pel>;

Plane filled(q_Int32 w, q_Int32 h, q_UInt8 v) {
    Plane p(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y) std::memset(p.rowPointer(y), v, static_cast<std::size_t>(w));
    return p;
}

Plane randomPlane(q_Int32 w, q_Int32 h, unsigned seed) {
    std::mt19937 gen(seed);
    Plane p(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) p.rowPointer(y)[x] = static_cast<q_UInt8>(gen());
    return p;
}

Rgb32 randomRgb32(q_Int32 w, q_Int32 h, unsigned seed) {
    std::mt19937 gen(seed);
    Rgb32 p(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) p.rowPointer(y)[x] = qcPackedRGB32Pel(gen());
    return p;
}

void setTranslation(qc_PelBuffer& b, double tx) {
    b.clientXform.setTransform(qc2XformLinear(qc2Vect{tx, 0}, qc2Matrix()));
}

double translationOf(const qc_PelBuffer& b) {
    return b.clientXform.mapPoint(qc2Vect{0, 0}).x;
}

// Turns the processor's SSE off in the processor record for the packing's path choice.
class NoSse {
  public:
    NoSse() {
        qk_CpuInfo info;
        qk_resetCpuInfo();
        qk_getCpuInfo(&info);
        info.features &= ~qk_kCpuSSE;
        qk_setCpuInfoOverride(&info);
    }
    ~NoSse() { qk_resetCpuInfo(); }
};

TEST(PackPlanes, KnownPels) {
    struct Case {
        q_UInt8 r, g, b;
        q_UInt16 packed16;
    };
    for (const Case c : {Case{0x12, 0x34, 0x56, 0x11AA}, Case{255, 255, 255, 0xFFFF},
                         Case{0, 0, 0, 0}, Case{255, 0, 0, 0xF800}}) {
        Plane r = filled(12, 2, c.r), g = filled(12, 2, c.g), b = filled(12, 2, c.b);
        qcPelBuffer<qcPackedRGB16Pel> out16;
        qf_packRGB16FromPlanes(r, g, b, out16);
        EXPECT_EQ(out16.rowPointer(1)[11].value, c.packed16);
        Rgb32 out32;
        qf_packRGB32FromPlanes(r, g, b, out32, 0x80);
        const auto* bytes = reinterpret_cast<const q_UInt8*>(out32.rowPointer(1) + 11);
        EXPECT_EQ(bytes[0], c.b);
        EXPECT_EQ(bytes[1], c.g);
        EXPECT_EQ(bytes[2], c.r);
        EXPECT_EQ(bytes[3], 0x80);
    }
}

// Runs `check(name)` on each packing path this processor has: per pel (no SSE in the record),
// and each body of the colour packing family it runs.
template <class Check>
void onEachPackPath(Check check) {
    {
        NoSse off;
        ASSERT_FALSE(qf_simdPackUsable());
        check("per pel");
    }
    using tqx::kernel::VectorPath;
    for (VectorPath p :
         tqx::kernel::test::runnableBodies(tqx::kernel::VectorFamily::ColourPacking)) {
        if (p == VectorPath::Portable) continue;
        tqx::kernel::test::ForcedPath forced(p);
        ASSERT_TRUE(qf_simdPackUsable());
        check(tqx::kernel::test::pathName(p));
    }
}

// Both packings of three planes by the per-pel definitions, row after row of the window.
struct PerPelPacking {
    q_Int32 y0 = 0, y1 = 0, width = 0;
    std::vector<qcPackedRGB16Pel> rgb16;
    std::vector<qcPackedRGB32Pel> rgb32;
};

PerPelPacking perPel(const Plane& r, const Plane& g, const Plane& b, q_UInt8 alpha) {
    const qcPelRect w = r.window();
    PerPelPacking p;
    p.y0 = w.y0();
    p.y1 = w.y1();
    p.width = w.width();
    for (q_Int32 y = w.y0(); y < w.y1(); ++y) {
        const q_UInt8 *pr = r.rowPointer(y), *pg = g.rowPointer(y), *pb = b.rowPointer(y);
        for (q_Int32 x = 0; x < w.width(); ++x) {
            p.rgb16.push_back(qcPackedRGB16Pel::fromRGB(pr[x], pg[x], pb[x]));
            p.rgb32.push_back(qcPackedRGB32Pel::fromRGB(pr[x], pg[x], pb[x], alpha));
        }
    }
    return p;
}

// A row of an output against its expected pels; the assertion names the first that differs.
template <class Pel>
void expectRow(const Pel* got, const Pel* want, q_Int32 width, const std::string& what) {
    if (std::memcmp(got, want, sizeof(Pel) * static_cast<std::size_t>(width)) == 0) return;
    for (q_Int32 x = 0; x < width; ++x) ASSERT_EQ(got[x], want[x]) << what << " " << x;
}

// Every pel of both packings against the per-pel definitions (computed once for images that
// several paths and layouts pack).
void expectPackedAs(const PerPelPacking& want, const qcPelBuffer<qcPackedRGB16Pel>& out16,
                    const Rgb32& out32, const std::string& what) {
    for (q_Int32 y = want.y0; y < want.y1 && !::testing::Test::HasFatalFailure(); ++y) {
        const std::size_t at = static_cast<std::size_t>(y - want.y0) * want.width;
        expectRow(out16.rowPointer(y), &want.rgb16[at], want.width, what);
        expectRow(out32.rowPointer(y), &want.rgb32[at], want.width, what);
    }
}

void expectPacked(const Plane& r, const Plane& g, const Plane& b,
                  const qcPelBuffer<qcPackedRGB16Pel>& out16, const Rgb32& out32, q_UInt8 alpha,
                  const std::string& what) {
    expectPackedAs(perPel(r, g, b, alpha), out16, out32, what);
}

TEST(PackPlanes, EveryPathGivesThePerPelFormOnEveryWidth) {
    onEachPackPath([](const std::string& path) {
        for (q_Int32 w = 1; w <= 100; ++w) {
            Plane r = randomPlane(w, 3, 1u + w), g = randomPlane(w, 3, 100u + w),
                  b = randomPlane(w, 3, 200u + w);
            qcPelBuffer<qcPackedRGB16Pel> out16;
            Rgb32 out32;
            qf_packRGB16FromPlanes(r, g, b, out16);
            qf_packRGB32FromPlanes(r, g, b, out32, 7);
            expectPacked(r, g, b, out16, out32, 7, path + " width " + std::to_string(w));
        }
    });
}

// Outputs past the streaming size take non-temporal stores where their rows are aligned and
// plain ones where not; both give the same pels. The record claims a last-level cache that puts
// both outputs past the threshold, then one past the size trusted from a record, which keeps
// the 5-6-5 output below the threshold and the 32-bit one at it.
TEST(PackPlanes, LargeImagesGiveTheSamePelsAlignedOrNot) {
    const q_Int32 w = 2048, h = 2048;
    Plane r = randomPlane(w, h, 1), g = randomPlane(w, h, 2), b = randomPlane(w, h, 3);
    const PerPelPacking windowed = perPel(r, g, b, 0xC3), adjoining = perPel(r, g, b, 0x3C);
    onEachPackPath([&](const std::string& path) {
        for (std::uint64_t cache : {std::uint64_t{4} << 20, std::uint64_t{1} << 30}) {
            const tqx::kernel::test::ClaimedCache claimed(cache);
            for (q_Int32 shift : {0, 1}) {
                // A matching output window one pel into a wider root: its rows are not aligned.
                qcPelBuffer<qcPackedRGB16Pel> out16(w + 1, h, 32);
                Rgb32 out32(w + 1, h, 32);
                for (qc_PelBuffer* o :
                     {static_cast<qc_PelBuffer*>(&out16), static_cast<qc_PelBuffer*>(&out32)}) {
                    o->selectSubWindow(shift, 0, w, h);
                    o->setOffset({0, 0});
                }
                qf_packRGB16FromPlanes(r, g, b, out16);
                qf_packRGB32FromPlanes(r, g, b, out32, 0xC3);
                expectPackedAs(windowed, out16, out32,
                               path + " cache " + std::to_string(cache >> 20) + " MiB, shift " +
                                   std::to_string(shift));
            }
            // Rows back to back in a block of the heap's own alignment (32 bytes past a line for
            // blocks this large): they stream too.
            qcPelBuffer<qcPackedRGB16Pel> out16(w, h, 32);
            Rgb32 out32(w, h, 32);
            qf_packRGB16FromPlanes(r, g, b, out16);
            qf_packRGB32FromPlanes(r, g, b, out32, 0x3C);
            expectPackedAs(adjoining, out16, out32,
                           path + " cache " + std::to_string(cache >> 20) + " MiB, adjoining rows");
        }
    });
}

// A row kernel whose output starts on its red row packs in place: the plane bytes are read
// before the wider pels land on them.
TEST(PackPlanes, RowKernelsPackInPlace) {
    onEachPackPath([](const std::string& path) {
        if (!qf_simdPackUsable()) return;
        for (q_Int32 w = 8; w <= 100; w += 4) {
            std::mt19937 gen(static_cast<unsigned>(w));
            std::vector<q_UInt8> red(static_cast<std::size_t>(w)), green(red.size()),
                blue(red.size());
            for (auto* v : {&red, &green, &blue})
                for (q_UInt8& c : *v) c = static_cast<q_UInt8>(gen());
            std::vector<qcPackedRGB32Pel> wide(red.size());
            std::memcpy(wide.data(), red.data(), red.size());
            const auto* shared = reinterpret_cast<const q_UInt8*>(wide.data());
            qf_packRGB32RowSimd(shared, green.data(), blue.data(), 0x11111111u, wide.data(), w);
            std::vector<qcPackedRGB16Pel> narrow(red.size());
            std::memcpy(narrow.data(), red.data(), red.size());
            qf_packRGB16RowSimd(reinterpret_cast<const q_UInt8*>(narrow.data()), green.data(),
                                blue.data(), narrow.data(), 0xF8F8F8F8u, 0xFCFCFCFCu, w);
            for (q_Int32 x = 0; x < w; ++x) {
                ASSERT_EQ(wide[x], qcPackedRGB32Pel::fromRGB(red[x], green[x], blue[x], 0x11))
                    << path << " width " << w << " pel " << x;
                ASSERT_EQ(narrow[x], qcPackedRGB16Pel::fromRGB(red[x], green[x], blue[x]))
                    << path << " width " << w << " pel " << x;
            }
        }
    });
}

TEST(PackPlanes, OutputTakesRedsWindowOrKeepsAMatchingOne) {
    Plane r = filled(40, 30, 1), g = filled(40, 30, 2), b = filled(40, 30, 3);
    for (Plane* p : {&r, &g, &b}) {
        p->selectSubWindow(4, 6, 16, 10);
        p->setOffset({100, 200});
    }
    setTranslation(r, 5);
    // A mismatched output becomes a new buffer over red's image window with its transform.
    qcPelBuffer<qcPackedRGB16Pel> out(8, 8, 32);
    qf_packRGB16FromPlanes(r, g, b, out);
    EXPECT_EQ(out.window(), r.window());
    EXPECT_EQ(out.root().alignment(), 32);
    EXPECT_EQ(translationOf(out), 5);
    // A matching one keeps its root and its own transform.
    qcPelBuffer<qcPackedRGB16Pel> keep(qcPelRect(100, 200, 16, 10), 8);
    setTranslation(keep, 9);
    const qc_PelRoot* root = &keep.root();
    qf_packRGB16FromPlanes(r, g, b, keep);
    EXPECT_EQ(&keep.root(), root);
    EXPECT_EQ(translationOf(keep), 9);
    EXPECT_EQ(keep.rowPointer(205)[3], qcPackedRGB16Pel::fromRGB(1, 2, 3));
}

TEST(PackPlanes, UnboundOrUnequalPlanesAreBadParams) {
    Plane r = filled(16, 4, 1), g = filled(16, 4, 2), b = filled(16, 4, 3), none;
    Plane moved = g;
    moved.setOffset({1, 0});
    Plane smaller = b;
    smaller.selectSubWindow(0, 0, 8, 4);
    Rgb32 out;
    EXPECT_THROW(qf_packRGB32FromPlanes(r, none, b, out, 0), qcPelFunc::BadParams);
    EXPECT_THROW(qf_packRGB32FromPlanes(r, moved, b, out, 0), qcPelFunc::BadParams);
    EXPECT_THROW(qf_packRGB32FromPlanes(r, g, smaller, out, 0), qcPelFunc::BadParams);
}

TEST(WeightedGrey, KnownPelsOnBothFormsAndEveryWidth) {
    struct Case {
        q_UInt32 pel;
        q_UInt8 grey;
    };
    for (q_Int32 w = 1; w <= 40; ++w) {
        for (const Case c : {Case{0x00FFFFFF, 255}, Case{0, 0}, Case{0x006496C8u, 140}}) {
            Rgb32 src(w, 2, 32);
            for (q_Int32 y = 0; y < 2; ++y)
                for (q_Int32 x = 0; x < w; ++x) src.rowPointer(y)[x] = qcPackedRGB32Pel(c.pel);
            Plane out;
            qf_weightedRGB32ToGrey(src, 0.299, 0.587, 0.114, out);
            ASSERT_EQ(out.rowPointer(1)[w - 1], c.grey) << "width " << w;
        }
    }
    // Both row forms on random pels: the fast form rounds its weights as the scalar one does.
    Rgb32 src = randomRgb32(64, 4, 9);
    std::vector<q_UInt8> fast(64 * 4), scalar(64 * 4);
    for (double offset : {0.0, 0.5, 20.25}) {
        qf_weightedGreyFast(src.firstPelPointer(), fast.data(), 64, 4, src.root().rowUpdate(), 64,
                            0.299, 0.587, 0.114, offset, 14);
        qf_weightedGreyScalar(src.firstPelPointer(), scalar.data(), 64, 4, src.root().rowUpdate(),
                              64, 0.299, 0.587, 0.114, offset, 14);
        EXPECT_EQ(fast, scalar) << offset;
    }
}

TEST(WeightedGrey, SingleChannelWeightsCopyTheChannelExactly) {
    Rgb32 src = randomRgb32(20, 3, 4);
    const int byteOf[3] = {2, 1, 0};
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int c = 0; c < 3; ++c) {
        Plane out;
        qf_weightedRGB32ToGreyOffset(src, unit[c][0], unit[c][1], unit[c][2], 50, out);
        for (q_Int32 y = 0; y < 3; ++y)
            for (q_Int32 x = 0; x < 20; ++x)
                ASSERT_EQ(out.rowPointer(y)[x],
                          reinterpret_cast<const q_UInt8*>(src.rowPointer(y) + x)[byteOf[c]]);
    }
}

TEST(WeightedGrey, WeightsAndOffsetsOutOfRangeAreBadParams) {
    Rgb32 src = randomRgb32(8, 2, 5);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        double r, g, b, offset;
        bool accepted;
    };
    for (const Case c : {Case{16384, 0, 0, 0, false}, Case{16383.9, 0, 0, 0, true},
                         Case{-16383.9, 0.5, 0, 0, true}, Case{inf, 0, 0, 0, false},
                         Case{nan, 0.5, 0, 0, false}, Case{0.3, 0.3, 0.3, nan, false},
                         Case{0.3, 0.3, 0.3, inf, false}, Case{0.3, 0.3, 0.3, 2.0e5, false},
                         Case{0.3, 0.3, 0.3, -2.0e5, false}, Case{0.3, 0.3, 0.3, 1.0e5, true}}) {
        Plane out;
        if (c.accepted)
            EXPECT_NO_THROW(qf_weightedRGB32ToGreyOffset(src, c.r, c.g, c.b, c.offset, out))
                << c.r << " " << c.offset;
        else
            EXPECT_THROW(qf_weightedRGB32ToGreyOffset(src, c.r, c.g, c.b, c.offset, out),
                         qcPelFunc::BadParams)
                << c.r << " " << c.offset;
    }
}

TEST(WeightedGrey, OutputsMadeOrCutToTheCommonWindow) {
    Rgb32 src = randomRgb32(10, 10, 6);
    src.setOffset({3, 4});
    setTranslation(src, 2);
    Plane made;
    qf_weightedRGB32ToGrey(src, 0.3, 0.3, 0.3, made);
    EXPECT_EQ(made.window(), src.window());
    EXPECT_EQ(translationOf(made), 2);

    // Only the intersection is written; a disjoint output gets nothing and no error.
    Plane part = filled(10, 10, 9);
    part.setOffset({8, 9});
    qf_weightedRGB32ToGrey(src, 0, 1, 0, part);
    EXPECT_EQ(part.rowPointer(9)[0], src.pelPointer(8, 9)->green());
    EXPECT_EQ(part.rowPointer(14)[5], 9);  // outside the source window
    Plane apart = filled(4, 4, 9);
    apart.setOffset({50, 50});
    EXPECT_NO_THROW(qf_weightedRGB32ToGrey(src, 0.3, 0.3, 0.3, apart));
    EXPECT_EQ(apart.rowPointer(50)[0], 9);
}

TEST(UnpackRGB32, TargetsAloneOrTogether) {
    Rgb32 src = randomRgb32(24, 5, 7);
    setTranslation(src, 3);
    Plane r = filled(24, 5, 0), g = filled(24, 5, 0), b = filled(24, 5, 0);
    qf_unpackRGB32ToPlanes(src, &r, &g, &b);
    Plane blueOnly = filled(24, 5, 0), untouched = filled(24, 5, 77);
    qf_unpackRGB32ToPlanes(src, nullptr, nullptr, &blueOnly);
    for (q_Int32 y = 0; y < 5; ++y) {
        for (q_Int32 x = 0; x < 24; ++x) {
            const qcPackedRGB32Pel p = src.rowPointer(y)[x];
            ASSERT_EQ(r.rowPointer(y)[x], p.red());
            ASSERT_EQ(g.rowPointer(y)[x], p.green());
            ASSERT_EQ(b.rowPointer(y)[x], p.blue());
            ASSERT_EQ(blueOnly.rowPointer(y)[x], p.blue());
        }
    }
    EXPECT_EQ(translationOf(blueOnly), 3);
    EXPECT_EQ(untouched.rowPointer(0)[0], 77);
}

TEST(UnpackRGB32, RefusedTargets) {
    Rgb32 src = randomRgb32(16, 4, 8), unbound;
    Plane good = filled(16, 4, 0), none, wrongSize = filled(15, 4, 0);
    Plane otherPitch(16, 4, 64);
    EXPECT_THROW(qf_unpackRGB32ToPlanes(unbound, &good, nullptr, nullptr), qcPel::UnboundWindow);
    EXPECT_THROW(qf_unpackRGB32ToPlanes(src, &none, nullptr, nullptr), qcPel::UnboundWindow);
    EXPECT_THROW(qf_unpackRGB32ToPlanes(src, nullptr, &wrongSize, nullptr), qcPel::BadWindow);
    EXPECT_THROW(qf_unpackRGB32ToPlanes(src, &good, nullptr, &otherPitch), qcPel::BadWindow);
}

TEST(PrefetchRow, ARowEndingAtAPageBoundaryIsNotReadPast) {
    const long page = sysconf(_SC_PAGESIZE);
    void* block =
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(block);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    // Rows that cross a page and end just before a page nothing may read, at odd alignments.
    for (long n : {page + 40, page + 97, 2 * page - 8})
        for (int shift : {0, 3, 7})
            qf_prefetchRow(base + 2 * page - n - shift, static_cast<q_Int32>(n));
    munmap(block, 3 * page);
}

}  // namespace
