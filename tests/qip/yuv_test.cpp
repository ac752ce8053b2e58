// YUV and 3-byte pel conversions: the fixed-point colours of known pels, which chroma each pel
// of a 4:1:1 and 4:2:2 row takes (against a model written pel by pel from the layouts), the
// grey table, rows too short for their layout, the argument checks, and every vectorised path
// against the portable one with guard bytes around the rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tqx/qip/internal/qip_yuv.h>
#include <tqx/qip/qip_yuv.h>

#include "qip_test_support.h"

namespace {

using namespace tqx::qip::test;
using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

enum class Layout { k411, k422, k444 };

int pelsOf(Layout l, int width) {
    return l == Layout::k411 ? 2 * width / 3 : l == Layout::k422 ? width / 2 : width / 3;
}

qk_Status toRgb(Layout l, int w, int h, const void* s, int ss, void* r, void* g, void* b, int ds) {
    switch (l) {
        case Layout::k411:
            return qip_convertYuv411ToRgb(w, h, s, ss, r, g, b, ds);
        case Layout::k422:
            return qip_convertYuv422ToRgb(w, h, s, ss, r, g, b, ds);
        case Layout::k444:
            break;
    }
    return qip_convertYuv444ToRgb(w, h, s, ss, r, g, b, ds);
}

qk_Status toGrey(Layout l, int w, int h, const void* s, int ss, void* d, int ds) {
    switch (l) {
        case Layout::k411:
            return qip_convertYuv411ToGrey(w, h, s, ss, d, ds);
        case Layout::k422:
            return qip_convertYuv422ToGrey(w, h, s, ss, d, ds);
        case Layout::k444:
            break;
    }
    return qip_convertYuv444ToGrey(w, h, s, ss, d, ds);
}

// One row through the colour conversion, as (r, g, b) per pel.
std::vector<Rgb> rowToRgb(Layout l, const Bytes& row) {
    const int w = static_cast<int>(row.size()), n = pelsOf(l, w);
    Bytes r(n, 0xEE), g(n, 0xEE), b(n, 0xEE);
    EXPECT_EQ(toRgb(l, w, 1, row.data(), w, r.data(), g.data(), b.data(), n), qip_kOk);
    std::vector<Rgb> out;
    for (int i = 0; i < n; ++i) out.push_back({r[i], g[i], b[i]});
    return out;
}

// The model: a pel from its luma and chroma sums, with the coefficients of their weight.
struct Chroma {
    int u, v, weight;  // weight 1 full, 2 half, 4 quarter: the sums hold that many samples
};

Rgb pelOf(int y, Chroma c) {
    static const int vr[] = {0, 13074, 6537, 0, 3269}, vg[] = {0, -6660, -3330, 0, -1665},
                     ug[] = {0, -3203, -1602, 0, -801}, ub[] = {0, 16531, 8266, 0, 4133};
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int w = c.weight, l = 9535 * y;
    return {clamp((l + vr[w] * c.v - 1821936) >> 13),
            clamp((l + ug[w] * c.u + vg[w] * c.v + 1114000) >> 13),
            clamp((l + ub[w] * c.u - 2264432) >> 13)};
}

std::vector<Rgb> model(Layout l, const Bytes& s) {
    const int w = static_cast<int>(s.size()), pels = pelsOf(l, w);
    std::vector<Rgb> out;
    if (l == Layout::k444) {
        for (int k = 0; k < pels; ++k)
            out.push_back(pelOf(s[3 * k + 1], {s[3 * k], s[3 * k + 2], 1}));
        return out;
    }
    if (l == Layout::k411) {
        const int groups = w / 6, luma[] = {1, 2, 4, 5};
        for (int m = 0; m < pels; ++m) {
            const int k = std::min(m / 4, groups - 1), j = m - 4 * k;  // j > 3: past the groups
            const int y = j < 4 ? s[6 * k + luma[j]] : s[6 * k + 6 + luma[j - 4]];
            const int u0 = s[6 * k], v0 = s[6 * k + 3];
            if (j == 0 || j > 3 || k + 1 == groups) {
                out.push_back(pelOf(y, {u0, v0, 1}));
            } else {
                const int u1 = s[6 * k + 6], v1 = s[6 * k + 9];
                out.push_back(pelOf(y, {(4 - j) * u0 + j * u1, (4 - j) * v0 + j * v1, 4}));
            }
        }
        return out;
    }
    const int n = w > 8 ? (w - 5) / 4 : 0;
    out.resize(pels);
    out[0] = pelOf(s[1], {s[0], s[2], 1});
    for (int i = 1; i <= n; ++i) {
        out[2 * i - 1] =
            pelOf(s[4 * i - 1], {s[4 * i - 4] + s[4 * i], s[4 * i - 2] + s[4 * i + 2], 2});
        out[2 * i] = pelOf(s[4 * i + 1], {s[4 * i], s[4 * i + 2], 1});
    }
    for (int k = 2 * n + 1; k < pels; ++k) {
        const int luma = 2 * k + 1;
        int u = luma - 1, v = luma - 1;
        while (u % 4 != 0) --u;
        while (v % 4 != 2) --v;
        out[k] = pelOf(s[luma], {s[u], s[v], 1});
    }
    return out;
}

TEST(Yuv444, KnownPelsInVideoRange) {
    struct Case {
        int u, y, v;
        Rgb rgb;
    };
    for (const Case c : {Case{128, 16, 128, {0, 0, 0}}, Case{128, 235, 128, {255, 255, 255}},
                         Case{128, 128, 128, {130, 130, 130}}, Case{255, 255, 255, {255, 125, 255}},
                         Case{0, 0, 0, {0, 135, 0}}}) {
        const Bytes row = {std::uint8_t(c.u), std::uint8_t(c.y), std::uint8_t(c.v)};
        EXPECT_EQ(rowToRgb(Layout::k444, row)[0], c.rgb) << c.u << " " << c.y << " " << c.v;
    }
}

TEST(YuvColour, EveryPelTakesTheChromaOfItsLayout) {
    // Widths around the 4:1:1 groups and the 4:2:2 interpolation bounds, odd ones included.
    for (Layout l : {Layout::k411, Layout::k422, Layout::k444}) {
        for (int w : {3, 4, 6, 7, 8, 9, 11, 12, 13, 16, 17, 18, 23, 40, 65}) {
            if ((l == Layout::k411 && w < 6)) continue;
            const Bytes row = randomBytes(static_cast<std::size_t>(w), static_cast<unsigned>(w));
            EXPECT_EQ(rowToRgb(l, row), model(l, row))
                << "layout " << static_cast<int>(l) << " width " << w;
        }
    }
}

TEST(Yuv422, Width16InterpolatesTwoPelsAndPairsTheLastOnesBackwards) {
    // U bytes 0, 4, 8, 12 and V bytes 2, 6, 10, 14 distinct, luma constant.
    Bytes row(16, 128);
    const int u[] = {40, 80, 120, 160}, v[] = {200, 150, 100, 50};
    for (int g = 0; g < 4; ++g)
        row[4 * g] = std::uint8_t(u[g]), row[4 * g + 2] = std::uint8_t(v[g]);
    const auto out = rowToRgb(Layout::k422, row);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[1], pelOf(128, {u[0] + u[1], v[0] + v[1], 2}));
    EXPECT_EQ(out[3], pelOf(128, {u[1] + u[2], v[1] + v[2], 2}));
    EXPECT_EQ(out[5], pelOf(128, {u[2], v[2], 1}));
    EXPECT_EQ(out[6], pelOf(128, {u[3], v[2], 1}));  // U of group 3, V of group 2
    EXPECT_EQ(out[7], pelOf(128, {u[3], v[3], 1}));
}

TEST(Yuv411, PelsPastTheLastWholeGroupAreWrittenFromItsChroma) {
    // Width 9: one whole group and three more bytes give six pels; pels 4 and 5 have the luma
    // bytes 7 and 8 and group 0's chroma, as its own trailing pels.
    const Bytes row = {60, 70, 80, 200, 90, 100, 30, 110, 120};
    GuardedRows r(6, 1, 6), g(6, 1, 6), b(6, 1, 6);
    ASSERT_EQ(qip_convertYuv411ToRgb(9, 1, row.data(), 9, r.data(), g.data(), b.data(), 6),
              qip_kOk);
    const int luma[] = {70, 80, 90, 100, 110, 120};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ((Rgb{r.data()[x], g.data()[x], b.data()[x]}), pelOf(luma[x], {60, 200, 1})) << x;
    }
    EXPECT_TRUE(r.guardsIntact() && g.guardsIntact() && b.guardsIntact());
}

TEST(YuvGrey, LumaBytesThroughTheVideoRangeTable) {
    Bytes row(9);
    for (int i = 0; i < 9; ++i) row[i] = std::uint8_t(100 + i);
    Bytes out(4, 0);
    ASSERT_EQ(qip_convertYuv422ToGrey(9, 1, row.data(), 9, out.data(), 4), qip_kOk);
    EXPECT_EQ(out, (Bytes{99, 101, 104, 106}));

    // Every byte value through each layout's luma position.
    for (Layout l : {Layout::k411, Layout::k422, Layout::k444}) {
        const int step = l == Layout::k444 ? 3 : l == Layout::k422 ? 2 : 6;
        const int lumaAt = 1;
        Bytes src(256 * step, 0);
        for (int i = 0; i < 256; ++i) src[i * step + lumaAt] = std::uint8_t(i);
        const int w = 256 * step, pels = pelsOf(l, w);
        Bytes grey(pels);
        ASSERT_EQ(toGrey(l, w, 1, src.data(), w, grey.data(), pels), qip_kOk);
        const int perGroup = l == Layout::k411 ? 4 : 1;
        for (int i = 0; i < 256; ++i) {
            const double t = std::round((i - 16) * 1.164);
            EXPECT_EQ(grey[i * perGroup], t < 0 ? 0 : t > 255 ? 255 : t) << "byte " << i;
        }
    }
}

TEST(YuvArguments, ChecksInOrderAndRowsTooShortForTheirLayout) {
    const Bytes src(64, 128);
    Bytes a(64), b(64), c(64);
    struct Case {
        const char* what;
        qk_Status expected, got;
    };
    const void* s = src.data();
    void *r = a.data(), *g = b.data(), *bl = c.data();
    const Case cases[] = {
        {"width 0", qip_kBadWidth, qip_convertYuv444ToRgb(0, 0, s, 0, r, g, bl, 0)},
        {"4:2:2 colour width 2 needs V past the row", qip_kBadWidth,
         qip_convertYuv422ToRgb(2, 1, s, 2, r, g, bl, 1)},
        {"4:2:2 colour width 3", qip_kOk, qip_convertYuv422ToRgb(3, 1, s, 3, r, g, bl, 1)},
        {"4:2:2 grey width 2", qip_kOk, qip_convertYuv422ToGrey(2, 1, s, 2, r, 1)},
        {"4:2:2 grey width 1 has no pel", qip_kBadWidth, qip_convertYuv422ToGrey(1, 1, s, 1, r, 1)},
        {"4:1:1 colour without a whole group", qip_kBadWidth,
         qip_convertYuv411ToRgb(5, 1, s, 5, r, g, bl, 3)},
        {"4:1:1 grey width 1 has no pel", qip_kBadWidth, qip_convertYuv411ToGrey(1, 1, s, 1, r, 1)},
        {"4:4:4 width 2 has no pel", qip_kBadWidth, qip_convertYuv444ToGrey(2, 1, s, 2, r, 1)},
        {"split width 2 has no pel", qip_kBadWidth, qip_splitPackedRgb24(2, 1, s, 2, r, g, bl, 1)},
        {"height 0", qip_kBadHeight, qip_convertYuv422ToGrey(4, 0, s, 0, r, 0)},
        {"source stride below width", qip_kBadStride, qip_convertYuv422ToGrey(8, 1, s, 7, r, 4)},
        {"4:1:1 width 12, destination stride 7", qip_kBadStride,
         qip_convertYuv411ToRgb(12, 1, s, 12, r, g, bl, 7)},
        {"4:1:1 width 12, destination stride 8", qip_kOk,
         qip_convertYuv411ToRgb(12, 1, s, 12, r, g, bl, 8)},
        {"negative stride", qip_kBadStride, qip_splitPackedRgb24(6, 2, s, -6, r, g, bl, 2)},
        {"null plane", qip_kBadImageArgument,
         qip_convertYuv444ToRgb(3, 1, s, 3, r, nullptr, bl, 1)},
        {"null source", qip_kBadImageArgument, qip_convertYuv411ToGrey(6, 1, nullptr, 6, r, 4)},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.expected) << k.what;
}

TEST(SplitPackedRgb24, BytesGoToPlanesInTheCallersOrder) {
    const Bytes row = {1, 2, 3, 4, 5, 6, 7};  // two pels; the seventh byte is no pel
    Bytes p0(2), p1(2), p2(2);
    ASSERT_EQ(qip_splitPackedRgb24(7, 1, row.data(), 7, p0.data(), p1.data(), p2.data(), 2),
              qip_kOk);
    EXPECT_EQ(p0, (Bytes{1, 4}));
    EXPECT_EQ(p1, (Bytes{2, 5}));
    EXPECT_EQ(p2, (Bytes{3, 6}));
}

// Every path against the portable one over many widths (every remainder of the vectors of each
// layout: 4:4:4 ones hold 96 bytes, 4:1:1 steps up to 32 groups of 6), with odd and even
// strides, in guarded rows. The source ends with the last row's width, so a read past a row is
// caught by the sanitizers.
TEST(YuvPaths, EveryPathGivesThePortablePels) {
    // The vectorised grey runs on a line that reproduces the whole table.
    ASSERT_NE(tqx::qip::yuv::greyLine(), nullptr);
    const auto paths = runnableBodies(VectorFamily::Yuv);
    for (int w = 1; w <= 480; w += (w < 400 ? 1 : 37)) {
        const int height = 1 + w % 3, ss = w + 3 + w % 4;
        const Bytes src = randomBytes(static_cast<std::size_t>(ss * (height - 1) + w), 7u + w);
        for (int kind = 0; kind < 7; ++kind) {
            const Layout l = static_cast<Layout>(kind % 3);
            const bool grey = kind >= 3 && kind < 6, split = kind == 6;
            const int pels = split ? w / 3 : pelsOf(l, w), ds = pels + 3;
            std::vector<Bytes> reference;
            for (VectorPath p : paths) {
                ForcedPath forced(p);
                GuardedRows planes[3] = {GuardedRows(pels, height, ds, 1),
                                         GuardedRows(pels, height, ds, 2),
                                         GuardedRows(pels, height, ds, 3)};
                const qk_Status s =
                    split  ? qip_splitPackedRgb24(w, height, src.data(), ss, planes[0].data(),
                                                  planes[1].data(), planes[2].data(), ds)
                    : grey ? toGrey(l, w, height, src.data(), ss, planes[0].data(), ds)
                           : toRgb(l, w, height, src.data(), ss, planes[0].data(), planes[1].data(),
                                   planes[2].data(), ds);
                if (qk_failed(s)) {
                    EXPECT_EQ(s, qip_kBadWidth) << w;
                    continue;
                }
                Bytes all;
                for (auto& plane : planes) {
                    EXPECT_TRUE(plane.guardsIntact())
                        << pathName(p) << " kind " << kind << " width " << w;
                    all.insert(all.end(), plane.data(), plane.data() + ds * height);
                }
                if (reference.empty())
                    reference.push_back(all);
                else
                    EXPECT_EQ(all, reference[0])
                        << pathName(p) << " kind " << kind << " width " << w;
            }
        }
    }
}

}  // namespace
