// Colour conversions of acquired images over their held buffers: result sizes and offsets of
// every layout, known pels of each, the Bayer phase from the window's first pel, and the
// three-plane grey over planes away from the origin.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tqx/fifo/acqcolour.h>
#include <tqx/geometry/math/xflinear.h>

namespace {

using Plane = qcPelBuffer<q_UInt8>;

// The pattern starts afresh in every row, so a pel's value depends on x alone. The pattern must
// not be empty, since its size is the divisor. An odd width simply cuts the last repeat short.
Plane bytes(q_Int32 w, q_Int32 h, const std::vector<q_UInt8>& pattern, qcPelPair offset = {}) {
    Plane p(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) p.rowPointer(y)[x] = pattern[x % pattern.size()];
    // The offset is set after the filling; it moves the window's coordinates and leaves the bytes
    // as they are.
    p.setOffset(offset);
    return p;
}

// Here x and y count from the plane's own first pel, whereas pelPointer takes window coordinates.
// Adding the offset lets the same indices serve planes at the origin and away from it.
q_UInt8 at(const qc3PlanePelBuffer& b, int plane, q_Int32 x, q_Int32 y) {
    const Plane p = b.plane(plane);
    return p.pelPointer(p.offset().x + x, p.offset().y + y)[0];
}

TEST(AcqColour, Bayer8ConstantMosaicGivesConstantPlanes) {
    // Green where x + y is even, red on even rows, blue on odd rows, counted from the window.
    Plane mosaic(20, 10, 32);
    // Row 0 reads 100, 200, 100, 200 and row 1 reads 50, 100, 50, 100.
    for (q_Int32 y = 0; y < 10; ++y)
        for (q_Int32 x = 0; x < 20; ++x)
            mosaic.rowPointer(y)[x] = (x + y) % 2 == 0 ? 100 : y % 2 == 0 ? 200 : 50;
    // The offset's sum, 7, is odd on purpose of the check: a phase counted from the coordinate
    // origin would take the first green pel for another colour and mix up the planes.
    mosaic.setOffset({3, 4});
    // A shift of 6 in x marks the client transform, so the result shows whether the conversion
    // carried it along.
    mosaic.clientXform.setTransform(qc2XformLinear(qc2Vect{6, 0}, qc2Matrix()));
    const qc3PlanePelBuffer planes = qf_bayer8To3Plane(mosaic);
    EXPECT_EQ(planes.window(), mosaic.window());
    EXPECT_EQ(planes.clientXform.mapPoint(qc2Vect{0, 0}).x, 6);
    EXPECT_EQ(planes.colorSpace, 1);
    // Every pel is checked, borders included, where a pel has fewer neighbours to take its missing
    // colours from. With one value per colour, interpolation has to return exactly that value.
    for (q_Int32 y = 0; y < 10; ++y)
        for (q_Int32 x = 0; x < 20; ++x) {
            ASSERT_EQ(at(planes, 0, x, y), 200);
            ASSERT_EQ(at(planes, 1, x, y), 100);
            ASSERT_EQ(at(planes, 2, x, y), 50);
        }
    // The weights add up to 256, so the shift by 8 brings the sum back to pel range: 15400 + 15000
    // + 1450 = 31850, which gives 124.
    const Plane grey = qf_bayer8ToGrey8(mosaic);
    EXPECT_EQ(grey.window(), mosaic.window());
    // (200 * 77 + 100 * 150 + 50 * 29) >> 8
    EXPECT_EQ(grey.pelPointer(3, 4)[0], (200 * 77 + 100 * 150 + 50 * 29) >> 8);
}

TEST(AcqColour, YuvResultSizesAndOffsets) {
    struct Case {
        qe_yuvLayout layout;
        q_Int32 bytes;
        qcPelPair grey, planes;
    };
    const qcPelPair source{10, 4};
    // Each width in bytes stands for 640 pels: 960 is one and a half bytes a pel, 1280 is two and
    // 1920 is three. The uyvy results halve the x offset, 10 to 5. The other two layouts keep it
    // for the grey and put the planes at the origin.
    for (const Case c : {Case{qe_yuvLayout::uyyvyy, 960, {10, 4}, {0, 0}},
                         Case{qe_yuvLayout::uyvy, 1280, {5, 4}, {5, 4}},
                         Case{qe_yuvLayout::uyv, 1920, {10, 4}, {0, 0}}}) {
        const Plane yuv = bytes(c.bytes, 3, {128, 128, 128}, source);
        const Plane grey = qf_yuvToGrey8(yuv, c.layout);
        const qc3PlanePelBuffer planes = qf_yuvTo3Plane(yuv, c.layout);
        EXPECT_EQ(grey.window(), qcPelRect(c.grey.x, c.grey.y, 640, 3)) << c.bytes;
        EXPECT_EQ(planes.window(), qcPelRect(c.planes.x, c.planes.y, 640, 3)) << c.bytes;
        // This is the last pel of the last row, so a conversion that stops short of the end is
        // noticed.
        EXPECT_EQ(at(planes, 1, 639, 2), 130) << c.bytes;  // (128, 128, 128) is 130 everywhere
        EXPECT_EQ(grey.pelPointer(c.grey.x + 639, c.grey.y + 2)[0], 130) << c.bytes;
    }
}

// The bytes 1, 2, 3 repeat over 1920 bytes, or 640 pels. With the flag set, plane 0 takes the
// third byte and plane 2 the first, and the result lies at the origin instead of keeping the
// offset (7, 1).
TEST(AcqColour, InterleavedRgbSplitsByLayout) {
    const Plane rgb = bytes(1920, 2, {1, 2, 3}, {7, 1});
    const qc3PlanePelBuffer asRgb = qf_rgb24To3Plane(rgb, false);
    const qc3PlanePelBuffer asBgr = qf_rgb24To3Plane(rgb, true);
    EXPECT_EQ(asRgb.window(), qcPelRect(7, 1, 640, 2));
    EXPECT_EQ(asBgr.window(), qcPelRect(0, 0, 640, 2));
    EXPECT_EQ(at(asRgb, 0, 639, 1), 1);
    EXPECT_EQ(at(asRgb, 2, 639, 1), 3);
    EXPECT_EQ(at(asBgr, 0, 639, 1), 3);
    EXPECT_EQ(at(asBgr, 2, 639, 1), 1);
}

TEST(AcqColour, Rgb48GreyAndHighBytes) {
    struct Case {
        q_UInt8 lo, hi;
        q_UInt16 grey16;
        q_UInt8 grey8;
    };
    // The low byte comes first, so 0x34, 0x12 is the sample 0x1234 in all three colours. The
    // expected 16-bit grey is one less than the sample, 0x1233, and 0xFFFF gives 0xFFFE. The 8-bit
    // results equal the high byte.
    for (const Case c : {Case{0x34, 0x12, 0x1233, 0x12}, Case{0xFF, 0xFF, 0xFFFE, 0xFF}}) {
        // Twelve bytes are two pels of three 16-bit samples. The greys keep the row offset 7, so
        // their last pel is (1, 8), while the planes start at the origin and have it at (1, 1).
        const Plane rgb48 = bytes(12, 2, {c.lo, c.hi}, {0, 7});
        const auto g16 = qf_rgb48ToGrey16(rgb48);
        const auto g8 = qf_rgb48ToGrey8(rgb48);
        const auto planes = qf_rgb48To3Plane(rgb48);
        EXPECT_EQ(g16.window(), qcPelRect(0, 7, 2, 2));
        EXPECT_EQ(g8.window(), qcPelRect(0, 7, 2, 2));
        EXPECT_EQ(planes.window(), qcPelRect(0, 0, 2, 2));
        EXPECT_EQ(g16.pelPointer(1, 8)[0], c.grey16);
        EXPECT_EQ(g8.pelPointer(1, 8)[0], c.grey8);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(at(planes, k, 1, 1), c.hi);
    }
}

TEST(AcqColour, Packed16GreyAndPlanes) {
    struct Case {
        q_UInt16 pel;
        q_UInt8 grey, r, g, b;
    };
    // Five or six bits are widened by shifting, so full red is 31 * 8 = 248 and full green 63 * 4
    // = 252. The greys fit (r + 2g + b) / 4: pure red gives 62, where the weight 77 of the Bayer
    // grey would give 74.
    for (const Case c : {Case{0xFFFF, 250, 248, 252, 248}, Case{0xF800, 62, 248, 0, 0}}) {
        qcPelBuffer<qcPackedRGB16Pel> src(4, 2, 32);
        for (q_Int32 y = 0; y < 2; ++y)
            for (q_Int32 x = 0; x < 4; ++x) src.rowPointer(y)[x] = qcPackedRGB16Pel(c.pel);
        src.setOffset({2, 3});
        const Plane grey = qf_packed16ToGrey8(src);
        const qc3PlanePelBuffer planes = qf_unpackRGB16ToPlanes(src);
        EXPECT_EQ(grey.window(), src.window());
        EXPECT_EQ(planes.window(), src.window());
        // Window coordinate (5, 4) is the offset (2, 3) plus (3, 1), so the grey and the planes
        // are read at the same pel.
        EXPECT_EQ(grey.pelPointer(5, 4)[0], c.grey);
        EXPECT_EQ(at(planes, 0, 3, 1), c.r);
        EXPECT_EQ(at(planes, 1, 3, 1), c.g);
        EXPECT_EQ(at(planes, 2, 3, 1), c.b);
    }
}

// The grey keeps the source window, but the planes move to the origin. The fourth value, 9,
// differs from the colours and must not show in either result.
TEST(AcqColour, Packed32PlanesAtTheOrigin) {
    qcPelBuffer<qcPackedRGB32Pel> src(8, 2, 32);
    for (q_Int32 y = 0; y < 2; ++y)
        for (q_Int32 x = 0; x < 8; ++x)
            src.rowPointer(y)[x] = qcPackedRGB32Pel::fromRGB(255, 255, 255, 9);
    src.setOffset({4, 4});
    const qc3PlanePelBuffer planes = qf_packed32To3Plane(src);
    EXPECT_EQ(planes.window(), qcPelRect(0, 0, 8, 2));
    EXPECT_EQ(at(planes, 1, 7, 1), 255);
    const Plane grey = qf_packed32ToGrey8(src);
    EXPECT_EQ(grey.window(), src.window());
    EXPECT_EQ(grey.pelPointer(11, 5)[0], 255);
}

TEST(AcqColour, ThreePlaneGreyAndPacking) {
    struct Case {
        q_UInt8 r, g, b, grey;
    };
    // These greys use the weights 77, 150 and 29 again: for 255, 128, 7 the sum is 19635 + 19200 +
    // 203 = 39038, and shifted by 8 that is 152.
    for (const Case c : {Case{255, 0, 0, 76}, Case{255, 255, 255, 255}, Case{255, 128, 7, 152}}) {
        Plane r = bytes(10, 3, {c.r}), g = bytes(10, 3, {c.g}), b = bytes(10, 3, {c.b});
        // Planes away from the origin: the grey still covers the whole window.
        for (Plane* p : {&r, &g, &b}) p->setOffset({30, 40});
        const qc3PlanePelBuffer planes(r, g, b);
        const Plane grey = qf_threePlaneToGrey8(planes);
        EXPECT_EQ(grey.window(), qcPelRect(30, 40, 10, 3));
        // The first and the last pel of the window are read: (39, 42) is (30, 40) plus (9, 2).
        EXPECT_EQ(grey.pelPointer(30, 40)[0], c.grey);
        EXPECT_EQ(grey.pelPointer(39, 42)[0], c.grey);
        const auto p16 = qf_threePlaneToPacked16(planes);
        const auto p32 = qf_threePlaneToPacked32(planes);
        EXPECT_EQ(p16.window(), planes.window());
        EXPECT_EQ(p32.pelPointer(39, 42)[0], qcPackedRGB32Pel::fromRGB(c.r, c.g, c.b, 0));
        if (c.b == 7) {
            // Red 255 keeps 31 in the top five bits, 0xF800; green 128 keeps 32 in the middle six,
            // 0x0400; blue 7 is below 8 and drops to 0.
            EXPECT_EQ(p16.pelPointer(30, 40)[0].value, 0xFC00);
            // In memory the 32-bit pel runs blue, green, red and then the fourth byte, which the
            // conversion sets to 0.
            const auto* bytes32 = reinterpret_cast<const q_UInt8*>(p32.pelPointer(30, 40));
            EXPECT_EQ(std::vector<q_UInt8>(bytes32, bytes32 + 4),
                      (std::vector<q_UInt8>{7, 128, 255, 0}));
        }
    }
}

}  // namespace
