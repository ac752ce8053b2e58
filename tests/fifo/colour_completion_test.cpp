// Colour frames through the simulated driver: every colour layout it delivers is completed into
// an acquired image and converted to every pel-buffer type, and the colours are the scene's.
// Expected values come from the scene and the documented conversions, not from the code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/threeplane.h>

#include "drivers/sim/scene.h"
#include "fifo_support.h"

namespace {

using tqx::test::SimFifo;
using tqx::test::SimFolder;

struct Rgb {
    int r, g, b;
};

Rgb scene(q_Int32 x, q_Int32 y, q_UInt32 frame = 0) {
    q_UInt8 c[3];
    tqxSimSceneRgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), frame, 640, 480, c);
    return {c[0], c[1], c[2]};
}

// Points inside the bars, on even and odd columns and rows, above and below the reversed rows.
template <class Visit>
void forSamples(Visit visit) {
    for (q_Int32 bar = 0; bar < 8; ++bar)
        for (q_Int32 x : {bar * 80 + 39, bar * 80 + 40})
            for (q_Int32 y : {10, 11, 400, 401}) visit(x, y);
}

template <class T>
T pel(const qcPelBuffer<T>& b, q_Int32 x, q_Int32 y) {
    return *b.pelPointer(b.window().x0() + x, b.window().y0() + y);
}

Rgb planesAt(const qc3PlanePelBuffer& b, q_Int32 x, q_Int32 y) {
    return {pel(b.plane0(), x, y), pel(b.plane1(), x, y), pel(b.plane2(), x, y)};
}

// What each layout's grey conversion makes of a scene colour.
enum class Grey { rounded, weighted, bayer, packed16, video };
int expectedGrey(Grey kind, Rgb c) {
    switch (kind) {
        case Grey::bayer:  // the mosaic routine's weights in 256ths
            return (c.r * 77 + c.g * 150 + c.b * 29) >> 8;
        case Grey::weighted:  // weights in 14 fraction bits, the sum truncated
            return (c.r * 4899 + c.g * 9617 + c.b * 1868) >> 14;
        case Grey::packed16:
            return ((c.r & 0xF8) + 2 * (c.g & 0xFC) + (c.b & 0xF8)) >> 2;
        case Grey::rounded:
        case Grey::video:
            break;
    }
    return static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b + 0.5);
}

struct Layout {
    const char* name;
    const char* delivery;
    q_UInt32 code;
    Grey grey;
    // How far the colours may lie from the scene (video-range YUV rounds both ways).
    int tolerance;
    // Packed 5-6-5 keeps the top bits of each channel.
    bool quantised;
};

const Layout kLayouts[] = {
    {"packed 32", "delivery = described\ndelivery.format = 1", 4, Grey::weighted, 0, false},
    {"three planes", "delivery = raw", 12, Grey::rounded, 0, false},
    {"UYVY", "delivery = described\ndelivery.format = 3", 8, Grey::video, 3, false},
    {"Bayer", "delivery = described\ndelivery.format = 4", 5, Grey::bayer, 0, false},
    {"UYYVYY", "delivery = described\ndelivery.format = 5", 7, Grey::video, 3, false},
    {"UYV", "delivery = described\ndelivery.format = 6", 9, Grey::video, 3, false},
    {"RGB24", "delivery = described\ndelivery.format = 7", 10, Grey::rounded, 0, false},
    {"packed 5-6-5", "delivery = described\ndelivery.format = 8", 3, Grey::packed16, 0, true},
    {"BGR24", "delivery = described\ndelivery.format = 15", 15, Grey::rounded, 0, false},
};

std::string formatSection(const std::string& module, const std::string& delivery) {
    return "\n[" + module + " format 0]\nname = TQX Sim 640x480\n" + delivery + "\n";
}

qcCompleteArgs args() {
    qcCompleteArgs a;
    a.timeout = 1;
    return a;
}

// A module copy whose format delivers a layout, and its FIFO.
struct ColourFifo {
    SimFolder sims;
    SimFifo sim;
    qc_UnknownAcqFifo& fifo;
    explicit ColourFifo(const Layout& k)
        : sim(sims, kModule, "interfaces = 24 61", "23 49", formatSection(kModule, k.delivery)),
          fifo(sim.make()) {}
    static constexpr const char* kModule = "dadozcolour_x64r.dll";
};

// Every conversion of a colour image against the scene: three planes within the layout's
// tolerance, grey as the layout computes it, 16-bit grey the 8-bit widened, and the packed
// forms the image's own planes packed.
void expectSceneEverywhere(const qcAcqImage& image, const Layout& k, q_UInt32 frame = 0) {
    const qc3PlanePelBuffer planes = image.to3Plane();
    const qcPelBuffer<q_UInt8> grey = image.toGrey8();
    const qcPelBuffer<q_UInt16> grey16 = image.toGrey16();
    const qcPelBuffer<qcPackedRGB16Pel> p16 = image.toPackedRGB16();
    const qcPelBuffer<qcPackedRGB32Pel> p32 = image.toPackedRGB32();
    for (const qcPelRect& w :
         {planes.window(), grey.window(), grey16.window(), p16.window(), p32.window()}) {
        ASSERT_EQ(640, w.width());
        ASSERT_EQ(480, w.height());
    }
    forSamples([&](q_Int32 x, q_Int32 y) {
        SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
        Rgb want = scene(x, y, frame);
        if (k.quantised) want = {want.r & 0xF8, want.g & 0xFC, want.b & 0xF8};
        const Rgb got = planesAt(planes, x, y);
        EXPECT_NEAR(want.r, got.r, k.tolerance);
        EXPECT_NEAR(want.g, got.g, k.tolerance);
        EXPECT_NEAR(want.b, got.b, k.tolerance);
        EXPECT_NEAR(expectedGrey(k.grey, scene(x, y, frame)), pel(grey, x, y), k.tolerance);
        EXPECT_EQ(pel(grey, x, y), pel(grey16, x, y));
        EXPECT_EQ((got.r & 0xF8) << 8 | (got.g & 0xFC) << 3 | got.b >> 3, pel(p16, x, y).value);
        EXPECT_EQ(
            qcPackedRGB32Pel::fromRGB(static_cast<q_UInt8>(got.r), static_cast<q_UInt8>(got.g),
                                      static_cast<q_UInt8>(got.b), 0),
            pel(p32, x, y));
    });
}

TEST(ColourCompletion, EveryColourLayoutReachesEveryPelBufferType) {
    for (const Layout& k : kLayouts) {
        SCOPED_TRACE(k.name);
        ColourFifo colour(k);
        qcCompleteArgs a = args();
        const qcPtrHandle<qcAcqImage> image = colour.fifo.completeAcqImage(a);
        ASSERT_TRUE(image->isBound());
        EXPECT_EQ(k.code, image->formatCode());
        EXPECT_EQ(640, image->width());
        EXPECT_EQ(480, image->height());
        for (q_Int32 target : {1, 2, 3, 4, 12}) EXPECT_TRUE(image->isConvertibleTo(target));
        expectSceneEverywhere(*image, k);
    }
}

TEST(ColourCompletion, OwnKindsShareTheDeliveredRoot) {
    for (const Layout& k : kLayouts) {
        if (k.code != 3 && k.code != 4 && k.code != 12) continue;
        SCOPED_TRACE(k.name);
        ColourFifo colour(k);
        qcCompleteArgs a = args();
        const qcPtrHandle<qcAcqImage> image = colour.fifo.completeAcqImage(a);
        const qc_PelRoot& held = image->implementation()->record().root();
        const qc_PelRoot& own = k.code == 3   ? image->toPackedRGB16().root()
                                : k.code == 4 ? image->toPackedRGB32().root()
                                              : image->to3Plane().root();
        EXPECT_EQ(&held, &own);
        // The FIFO's colour completion of that kind goes through an image as well: frame 1
        // starts yellow.
        qc_UnknownAcqFifo& fifo = colour.fifo;
        const Rgb yellow = scene(0, 0, 1);
        ASSERT_EQ(255, yellow.g);
        ASSERT_EQ(0, yellow.b);
        if (k.code == 3) {
            EXPECT_EQ(0xFFE0, pel(fifo.completePackedRGB16(a), 0, 0).value);
        }
        if (k.code == 4) {
            EXPECT_EQ(qcPackedRGB32Pel::fromRGB(255, 255, 0, 0),
                      pel(fifo.completePackedRGB32(a), 0, 0));
        }
        if (k.code == 12) {
            EXPECT_EQ(0, pel(fifo.complete3Plane(a).plane2(), 0, 0));
        }
    }
}

// The default settings offer the Bayer format by name; the grey road delivers its mosaic bytes,
// which become a Bayer image through the public constructor.
TEST(ColourCompletion, DefaultBayerFormatThroughTheGreyRoad) {
    SimFolder sims;
    const std::string module = "dadozbayer_x64r.dll";
    SimFifo sim(sims, module, "interfaces = 24 61");
    const qc_VidFormatRecord record = {L"TQX Sim Bayer 640x480", 640, 480, 8, 0, 0, 0, 0};
    const qc_VidFormatDescriptor descriptor(&record, -1);
    std::unique_ptr<qc_UnknownAcqFifo> fifo(
        qc_UnknownAcqFifo::create(sim.frameGrabber(), &descriptor, 0));
    const Layout& bayer = kLayouts[3];
    for (q_UInt32 frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        qcCompleteArgs a = args();
        const qcPelBuffer<q_UInt8> mosaic = fifo->completeGrey8(a);
        ASSERT_TRUE(mosaic.isBound());
        // G R on even rows, B G on odd rows, from the first pel.
        const Rgb c = scene(0, 0, frame);
        EXPECT_EQ(c.g, pel(mosaic, 0, 0));
        EXPECT_EQ(c.r, pel(mosaic, 1, 0));
        EXPECT_EQ(c.b, pel(mosaic, 0, 1));
        EXPECT_EQ(c.g, pel(mosaic, 1, 1));
        const qcAcqImage image(mosaic, 5);
        EXPECT_EQ(5u, image.formatCode());
        expectSceneEverywhere(image, bayer, frame);
    }
    fifo.reset();
}

}  // namespace
