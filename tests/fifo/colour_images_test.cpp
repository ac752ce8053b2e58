// Colour acquired images: the factory's colour codes and their width rules, the offset each
// class gives each result (easy to "tidy" by accident), the generic packed conversions through
// three planes, what is shared, Bayer16's refusals, unbound and remote images, and failing
// image-processing calls raised.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/geometry/math/xflinear.h>

#include "kept_pels.h"
#include "tests/std/thrown.h"

namespace {

using Image = std::unique_ptr<qc_AcqImage>;
using Pels = qcPelBuffer<q_UInt8>;

Image imageOf(const Pels& pels, q_Int32 code) {
    return Image(qf_makeAcqImage(pels, code));
}

// A w x h byte buffer repeating `pattern` along each row, at `offset`, with a client transform
// that moves by (6, 0).
Pels movedPels(q_Int32 w, q_Int32 h, const std::vector<q_UInt8>& pattern, qcPelPair offset = {}) {
    Pels p(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) p.rowPointer(y)[x] = pattern[x % pattern.size()];
    p.setOffset(offset);
    p.clientXform.setTransform(qc2XformLinear(qc2Vect{6, 0}, qc2Matrix()));
    return p;
}

// Reads the pel at the window's own origin, because results lie at different offsets: in a window
// starting at (10, 4), the point (0, 0) would be outside. The buffer must be bound.
template <class T>
T first(const qcPelBuffer<T>& b) {
    return *b.pelPointer(b.window().x0(), b.window().y0());
}

void expectEveryConversionRefused(const qc_AcqImage& image) {
    EXPECT_THROW(image.toGrey8(), qcAcqImage::NotSupported);
    EXPECT_THROW(image.to3Plane(), qcAcqImage::NotSupported);
    EXPECT_THROW(image.toGrey16(), qcAcqImage::NotSupported);
    EXPECT_THROW(image.toPackedRGB16(), qcAcqImage::NotSupported);
    EXPECT_THROW(image.toPackedRGB32(), qcAcqImage::NotSupported);
}

qcPelPair originOf(const qc_PelBuffer& b) {
    return {b.window().x0(), b.window().y0()};
}

TEST(ColourImages, WidthRulesOfTheByteLayouts) {
    // Widths are in bytes, and each refused one breaks its layout's grouping: 641 and 1281 are
    // odd, 964 divides by 4 but not by 3, and 1921 and 1922 leave 1 and 2 bytes after 640 triples.
    // 1923 is a whole number of triples but not of the six bytes a pel of code 11 takes.
    const struct {
        q_Int32 code, refused, accepted;
    } cases[] = {{5, 641, 640},    {7, 964, 960},    {8, 1281, 1280}, {9, 1921, 1920},
                 {10, 1921, 1920}, {15, 1922, 1920}, {11, 1923, 1920}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The refusal comes from the factory itself, before any conversion is asked for.
        tqx::test::expectThrows<qcAcqImage::NotSupported>(
            [&] { imageOf(Pels(c.refused, 2, 32), c.code); },
            [&](const qcAcqImage::NotSupported& e) {
                EXPECT_EQ(L"Invalid Image Width", e.message());
            });
        EXPECT_EQ(static_cast<q_UInt32>(c.code),
                  imageOf(Pels(c.accepted, 2, 32), c.code)->formatCode());
    }
    // Bayer16 takes any width.
    EXPECT_EQ(6u, imageOf(Pels(641, 2, 32), 6)->formatCode());
}

// Source at offset (10, 4): where each class puts its grey and three-plane results.
TEST(ColourImages, ResultOffsetsFollowEachLayout) {
    const qcPelPair source{10, 4};
    // The byte widths are chosen to give 640 pels: 960 bytes at six per four pels, 1280 at two per
    // pel, 1920 at three. Code 11 takes six bytes per pel, so 1920 bytes give 320.
    const struct {
        q_Int32 code, widthInBytes, pels;
        // Grey and planes need not agree: 7, 9 and 11 keep the source offset for grey but start
        // their planes at (0, 0), and 15 drops it for both. Code 8 halves x with its two bytes per
        // pel, 10 to 5, and leaves y alone.
        qcPelPair grey, planes;
    } cases[] = {
        {5, 640, 640, {10, 4}, {10, 4}},   {7, 960, 640, {10, 4}, {0, 0}},
        {8, 1280, 640, {5, 4}, {5, 4}},    {9, 1920, 640, {10, 4}, {0, 0}},
        {10, 1920, 640, {10, 4}, {10, 4}}, {15, 1920, 640, {0, 0}, {0, 0}},
        {11, 1920, 320, {10, 4}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Image image = imageOf(movedPels(c.widthInBytes, 2, {128}, source), c.code);
        const Pels grey = image->toGrey8();
        const qc3PlanePelBuffer planes = image->to3Plane();
        EXPECT_EQ(qcPelRect(c.grey.x, c.grey.y, c.pels, 2), grey.window());
        EXPECT_EQ(qcPelRect(c.planes.x, c.planes.y, c.pels, 2), planes.window());
        EXPECT_EQ(1, planes.colorSpace);
        // Generic results: 16-bit grey over the grey, packed pels over the planes.
        EXPECT_EQ(grey.window(), image->toGrey16().window());
        EXPECT_EQ(planes.window(), image->toPackedRGB16().window());
        EXPECT_EQ(planes.window(), image->toPackedRGB32().window());
        for (const qc_PelBuffer* b :
             {static_cast<const qc_PelBuffer*>(&grey), static_cast<const qc_PelBuffer*>(&planes)}) {
            // The shift set by movedPels must come through the conversion: whatever the window's
            // offset, (0, 0) still maps to x = 6.
            EXPECT_EQ(6, b->clientXform.mapPoint(qc2Vect{0, 0}).x);
            EXPECT_EQ(0, b->root().rowUpdate() % 32);
        }
    }
}

TEST(ColourImages, ByteLayoutsGiveTheirKnownPels) {
    // A constant mosaic: green where x + y is even, red on even rows, blue on odd ones.
    Pels mosaic(20, 10, 32);
    // Row 0 reads 100 200 100 200 and row 1 reads 50 100 50 100. As each colour is constant,
    // filling in the missing channels from neighbours must give exactly 200, 100 and 50.
    for (q_Int32 y = 0; y < 10; ++y)
        for (q_Int32 x = 0; x < 20; ++x)
            mosaic.rowPointer(y)[x] = (x + y) % 2 == 0 ? 100 : y % 2 == 0 ? 200 : 50;
    const qc3PlanePelBuffer bayer = imageOf(mosaic, 5)->to3Plane();
    EXPECT_EQ(200, first(bayer.plane0()));
    EXPECT_EQ(100, first(bayer.plane1()));
    EXPECT_EQ(50, first(bayer.plane2()));

    // Both images get the same bytes, so only the channel order of the two codes can make their
    // planes differ.
    const Image rgb = imageOf(movedPels(1920, 2, {1, 2, 3}), 10),
                bgr = imageOf(movedPels(1920, 2, {1, 2, 3}), 15);
    EXPECT_EQ(1, first(rgb->to3Plane().plane0()));
    EXPECT_EQ(3, first(rgb->to3Plane().plane2()));
    EXPECT_EQ(3, first(bgr->to3Plane().plane0()));
    EXPECT_EQ(1, first(bgr->to3Plane().plane2()));
    // Grey through the planes: round(0.299 + 0.587 * 2 + 0.114 * 3) and its mirror.
    EXPECT_EQ(2, first(rgb->toGrey8()));
    EXPECT_EQ(first(rgb->toGrey8()), first(rgb->toGrey16()));

    // Each channel is the little-endian word 0x1234, and 12 bytes make two pels. The 16-bit grey
    // comes from the full words and ends one below them, at 0x1233; it is not the 8-bit grey
    // widened, as it is for code 10. The 8-bit results keep the high byte.
    const Image rgb48 = imageOf(movedPels(12, 2, {0x34, 0x12}), 11);
    EXPECT_EQ(0x1233, first(rgb48->toGrey16()));
    EXPECT_EQ(0x12, first(rgb48->toGrey8()));
    EXPECT_EQ(0x12, first(rgb48->to3Plane().plane1()));

    // U Y V (128, 235, 128) is white, also as packed pels through the planes.
    const Image uyv = imageOf(movedPels(12, 2, {128, 235, 128}), 9);
    EXPECT_EQ(255, first(uyv->toGrey8()));
    EXPECT_EQ(0xFFFF, first(uyv->toPackedRGB16()).value);
    EXPECT_EQ(qcPackedRGB32Pel::fromRGB(255, 255, 255, 0), first(uyv->toPackedRGB32()));
}

TEST(ColourImages, PackedAndThreePlaneImages) {
    qcPelBuffer<qcPackedRGB16Pel> p16(4, 2, 32);
    for (q_Int32 y = 0; y < 2; ++y)
        for (q_Int32 x = 0; x < 4; ++x) p16.rowPointer(y)[x] = qcPackedRGB16Pel(0xFFFF);
    p16.setOffset({2, 3});
    const qcAcqImage packed16(p16);
    EXPECT_EQ(3u, packed16.formatCode());
    // 0xFFFF unpacks to 248, 252, 248 with the low bits left zero, so the grey is (248 + 2 * 252 +
    // 248) >> 2 = 250, not 255.
    EXPECT_EQ(250, first(packed16.toGrey8()));
    EXPECT_EQ(qcPelRect(2, 3, 4, 2), packed16.to3Plane().window());
    EXPECT_EQ(252, first(packed16.to3Plane().plane1()));
    EXPECT_EQ(&p16.root(), &packed16.toPackedRGB16().root());
    // Generic 32-bit packing through the unpacked planes.
    EXPECT_EQ(qcPackedRGB32Pel::fromRGB(248, 252, 248, 0), first(packed16.toPackedRGB32()));

    // The fourth byte is 9 rather than 0, so that a conversion letting it into a colour would
    // show.
    qcPelBuffer<qcPackedRGB32Pel> p32(8, 2, 32);
    for (q_Int32 y = 0; y < 2; ++y)
        for (q_Int32 x = 0; x < 8; ++x)
            p32.rowPointer(y)[x] = qcPackedRGB32Pel::fromRGB(100, 150, 200, 9);
    p32.setOffset({4, 4});
    const qcAcqImage packed32(p32);
    EXPECT_EQ(4u, packed32.formatCode());
    // (100 * 4899 + 150 * 9617 + 200 * 1868) / 16384 is 140.75; the sum is truncated, where
    // rounding would give 141.
    EXPECT_EQ(140, first(packed32.toGrey8()));
    EXPECT_EQ(qcPelRect(4, 4, 8, 2), packed32.toGrey8().window());
    EXPECT_EQ(qcPelRect(0, 0, 8, 2), packed32.to3Plane().window());
    EXPECT_EQ(&p32.root(), &packed32.toPackedRGB32().root());
    // Generic 5-6-5 packing: the fourth byte goes, the channels keep their top bits.
    EXPECT_EQ((100 & 0xF8) << 8 | (150 & 0xFC) << 3 | 200 >> 3,
              first(packed32.toPackedRGB16()).value);

    // For 255, 128, 7 the weighted sum is 76.245 + 75.136 + 0.798 = 152.179, so grey is 152. In
    // 5-6-5 red gives 0xF800 and green 0x0400, while blue 7 lies below the kept bits and vanishes:
    // 0xFC00.
    const struct {
        q_UInt8 r, g, b, grey;
        q_UInt16 p16;
    } cases[] = {{255, 128, 7, 152, 0xFC00}, {255, 0, 0, 76, 0xF800}, {255, 255, 255, 255, 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.g));
        Pels r = movedPels(10, 3, {c.r}, {30, 40}), g = movedPels(10, 3, {c.g}, {30, 40}),
             b = movedPels(10, 3, {c.b}, {30, 40});
        qc3PlanePelBuffer planes(r, g, b);
        // 5 differs from the 1 that converted planes carry, so finding it again below shows that
        // the value was passed on and not set anew.
        planes.colorSpace = 5;
        const qcAcqImage image(planes);
        EXPECT_EQ(12u, image.formatCode());
        EXPECT_EQ(c.grey, first(image.toGrey8()));
        EXPECT_EQ((qcPelPair{30, 40}), originOf(image.toGrey8()));
        EXPECT_EQ(c.p16, first(image.toPackedRGB16()).value);
        const qcPelBuffer<qcPackedRGB32Pel> p = image.toPackedRGB32();
        // The pel is read as bytes to pin its order in memory, which is blue, green, red, zero.
        const auto* px = reinterpret_cast<const q_UInt8*>(p.pelPointer(30, 40));
        EXPECT_EQ((std::vector<q_UInt8>{c.b, c.g, c.r, 0}), std::vector<q_UInt8>(px, px + 4));
        // Its own kind shares the root and keeps the colour space.
        const qc3PlanePelBuffer shared = image.to3Plane();
        EXPECT_EQ(&planes.root(), &shared.root());
        EXPECT_EQ(5, shared.colorSpace);
        EXPECT_EQ(first(image.toGrey8()), first(image.toGrey16()));
    }
}

TEST(ColourImages, Bayer16OnlyCarriesItsPels) {
    const Image image = imageOf(Pels(8, 2, 32), 6);
    EXPECT_TRUE(image->isConvertibleTo(6));
    for (q_Int32 target : {1, 2, 3, 4, 12}) EXPECT_FALSE(image->isConvertibleTo(target));
    expectEveryConversionRefused(*image);
}

TEST(ColourImages, UnboundImagesConvertToUnboundBuffers) {
    std::vector<Image> images;
    // Code 6 belongs here too: unbound, it answers yes to the same targets that a bound Bayer16
    // image refuses. An unbound buffer must also get past the factory's width rules.
    for (q_Int32 code : {5, 6, 7, 8, 9, 10, 11, 15}) images.push_back(imageOf(Pels(), code));
    images.emplace_back(qf_makeAcqImage(qcPelBuffer<qcPackedRGB16Pel>()));
    images.emplace_back(qf_makeAcqImage(qcPelBuffer<qcPackedRGB32Pel>()));
    images.emplace_back(qf_makeAcqImage(qc3PlanePelBuffer()));
    for (const Image& image : images) {
        SCOPED_TRACE(image->formatCode());
        EXPECT_FALSE(image->isBound());
        for (q_Int32 target : {1, 2, 3, 4, 12}) EXPECT_TRUE(image->isConvertibleTo(target));
        EXPECT_FALSE(image->toGrey8().isBound());
        EXPECT_FALSE(image->toGrey16().isBound());
        EXPECT_FALSE(image->to3Plane().isBound());
        EXPECT_FALSE(image->toPackedRGB16().isBound());
        EXPECT_FALSE(image->toPackedRGB32().isBound());
    }
}

TEST(ColourImages, RemoteRootsAreRefusedEveryConversion) {
    const tqx::test::KeptPels kept(12);
    for (q_Int32 code : {5, 6, 7, 8, 9, 10, 11, 15}) {
        SCOPED_TRACE(code);
        const Image image = imageOf(kept.pels, code);
        // An image over such a root can still be built and answers to its own code; only the
        // conversions are refused.
        EXPECT_TRUE(image->isConvertibleTo(code));
        for (q_Int32 target : {1, 2, 3, 4, 12}) EXPECT_FALSE(image->isConvertibleTo(target));
        expectEveryConversionRefused(*image);
    }
}

TEST(ColourImages, FailingImageProcessingCallsAreRaised) {
    // A U Y V Y row of two bytes holds no V for its first pel: the routine refuses it.
    const Image image = imageOf(movedPels(2, 2, {128, 235}), 8);
    tqx::test::expectThrows<qcException>(
        [&] { image->to3Plane(); },
        [&](const qcException& e) {
            // The cast tells a failed processing call from a refused conversion, which would also
            // be caught as a qcException.
            EXPECT_EQ(nullptr, dynamic_cast<const qcAcqImage::NotSupported*>(&e));
        });
}

}  // namespace
