// The public FIFO: a standard format makes a grey FIFO on a driver-backed frame grabber, which
// asks the driver for kind 0; its property set is attached to the implementation and freed with
// the FIFO, or at once when the attachment fails; a frame grabber without an implementation
// cannot make one.
#include <gtest/gtest.h>

#include <memory>

#include <tqx/boards/framegrabber.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/internal/seams.h>

#include "drivers/sim/pattern.h"
#include "drivers/sim/scene.h"
#include "fifo_support.h"
#include "tests/formats/formats_test_support.h"

namespace {

using tqx::test::Completion;
using tqx::test::SimFifo;
using tqx::test::SimFolder;

// A property-set maker that hands out fake sets and records what happens to them.
struct FakeSets {
    static inline int made = 0, destroyed = 0, attached = 0;
    static inline bool failAttach = false;
    static inline qc_AcqFifo* attachedTo = nullptr;
    // Each run of a test starts from nothing made.
    static void reset() {
        made = destroyed = attached = 0;
        failAttach = false;
        attachedTo = nullptr;
    }
    static inline const qs_AcqPropsMaker kMaker = {
        [] {
            ++made;
            return reinterpret_cast<qcAnalogAcqProps*>(new int(7));
        },
        [](qcAnalogAcqProps&, qc_AcqFifo& implementation) {
            attachedTo = &implementation;
            ++attached;
            if (failAttach) throw qcAcqFifo::BadParams();
        },
        [](qcAnalogAcqProps* set) noexcept {
            ++destroyed;
            delete reinterpret_cast<int*>(set);
        },
    };
};

class NoImplementation : public qcFrameGrabber {
  protected:
    qc_FrameGrabber* createImplementation() override { return nullptr; }
};

TEST(AcqFifoFrontEnd, AStandardFormatMakesAGreyFifoOfKindZero) {
    SimFolder sims;
    SimFifo sim(sims, "dadozfront_x64r.dll", "interfaces = 24 30 31 83\ncodes = 4 0");
    TestFormat format(L"TQX Sim 640x480", std::nullopt, false);
    FakeSets::reset();
    const qs_AcqPropsMaker* before = qf_setAcqPropsMaker(&FakeSets::kMaker);
    // The library's maker comes back however the test ends: the fake sets reach no other test.
    struct Restore {
        const qs_AcqPropsMaker* maker;
        ~Restore() { qf_setAcqPropsMaker(maker); }
    } restore{before};
    {
        std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
        EXPECT_EQ(1u, sim.count("fifo for TQX Sim 640x480 kind 0"));
        EXPECT_EQ(1u, sim.count("49.3 -> 0"));
        EXPECT_EQ(format.format.get(), &fifo->videoFormat());
        EXPECT_EQ(static_cast<qcFrameGrabber*>(&sim.board()), &fifo->frameGrabber());
        EXPECT_EQ(1u, fifo->constantOne());
        ASSERT_NE(nullptr, fifo->properties());
        EXPECT_EQ(fifo->implementation(), FakeSets::attachedTo);
        auto* driverFifo = dynamic_cast<qc_UnknownAcqFifo*>(fifo->implementation());
        ASSERT_NE(nullptr, driverFifo);
        EXPECT_EQ(std::vector<q_UInt32>{4}, driverFifo->supportedCodes());
    }
    EXPECT_EQ(1, FakeSets::destroyed);
    EXPECT_EQ(1u, sim.count("trigger enable 0"));

    // A failing attachment frees the set and the implementation, and nothing is made.
    FakeSets::failAttach = true;
    EXPECT_EQ(0x100009C5u, thrownCode([&] { delete format.format->newAcqFifo(sim.board()); }));
    EXPECT_EQ(2, FakeSets::made);
    EXPECT_EQ(2, FakeSets::destroyed);
    EXPECT_EQ(2u, sim.count("trigger enable 0"));
    qf_setAcqPropsMaker(before);

    NoImplementation none;
    EXPECT_EQ(0x100009A3u, thrownCode([&] { qcStdGreyAcqFifo fifo(*format.format, none); }));
}

TEST(AcqFifoFrontEnd, AFormatTheDriverDoesNotAcceptMakesNoFifo) {
    SimFolder sims;
    SimFifo sim(sims, "dadozrefuse_x64r.dll", "", "23 49\naccept = none");
    TestFormat format(L"TQX Sim 640x480", std::nullopt, false);
    EXPECT_EQ(0x10000981u, thrownCode([&] { delete format.format->newAcqFifo(sim.board()); }));
    EXPECT_EQ(0u, sim.count("new fifo"));
}

// The grey front end gives each frame's 8-bit grey form: 8-bit pels and a Bayer mosaic as they
// are, deeper pels as their 8 high bits, each at code 1 whatever the driver delivered.
TEST(AcqFifoFrontEnd, GreyCompletionsGiveEachFormatsEightBitGreyForm) {
    using Expected = q_UInt32 (*)(q_UInt32 x, q_UInt32 y, q_UInt32 frame);
    const struct {
        const wchar_t* format;
        Expected pel;
    } cases[] = {
        {L"TQX Sim 640x480",
         [](q_UInt32 x, q_UInt32 y, q_UInt32 f) { return tqxSimPel(x, y, f, 0, 8); }},
        {L"TQX Sim16 640x480",
         [](q_UInt32 x, q_UInt32 y, q_UInt32 f) { return tqxSimPel(x, y, f, 0, 16) >> 8; }},
        {L"TQX Sim Range 640x480",
         [](q_UInt32 x, q_UInt32 y, q_UInt32 f) { return q_UInt32{tqxSimRange(x, y, f, 0)} >> 8; }},
        // The scene's G R / B G mosaic.
        {L"TQX Sim Bayer 640x480",
         [](q_UInt32 x, q_UInt32 y, q_UInt32 f) {
             uint8_t rgb[3];
             tqxSimSceneRgb(x, y, f, 640, 480, rgb);
             return q_UInt32{rgb[y % 2 == 0 ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 2 : 1)]};
         }},
    };
    // Points whose 16-bit values differ from their low bytes ((300, 100) holds 500 in frame 0),
    // and a red and a blue place of the mosaic.
    const q_Int32 points[][2] = {{0, 0}, {300, 100}, {639, 479}, {81, 0}, {0, 361}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(k.format)));
        SimFolder sims;
        SimFifo sim(sims, "dadozgreyform_x64r.dll", "");
        TestFormat format(k.format, std::nullopt, false);
        std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
        Completion first, second;
        const qcPtrHandle<qcAcqImage> image = fifo->completeAcqImage(first.args);
        ASSERT_TRUE(image->isBound());
        EXPECT_EQ(1u, image->formatCode());
        const qcPelBuffer<q_UInt8> frame0 = image->toGrey8();
        const std::unique_ptr<qcPelBuffer<q_UInt8>> frame1(fifo->complete(second.args));
        ASSERT_NE(nullptr, frame1);
        EXPECT_EQ(qcPelRect(0, 0, 640, 480), frame1->window());
        for (const auto& p : points) {
            const q_UInt32 x = static_cast<q_UInt32>(p[0]), y = static_cast<q_UInt32>(p[1]);
            EXPECT_EQ(k.pel(x, y, 0), *frame0.pelPointer(p[0], p[1])) << x << "," << y;
            EXPECT_EQ(k.pel(x, y, 1), *frame1->pelPointer(p[0], p[1])) << x << "," << y;
        }
    }
}

// Frames of another size than their format's: the library says so once a FIFO, naming both.
TEST(AcqFifoFrontEnd, FramesOfAnotherSizeThanTheFormatsAreNamedOnce) {
    SimFolder sims;
    const std::string name = "dadozsize_x64r.dll";
    SimFifo sim(sims, name, "", "23 49",
                "\n[" + name +
                    " format 0]\nname = Small\nwidth = 320\nheight = 240\n"
                    "delivery = described\n");
    TestFormat format(L"Small", std::nullopt, false);  // a 640x480 record
    std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 2; ++frame) {
        Completion c;
        const qcPtrHandle<qcAcqImage> image = fifo->implementation()->completeAcqImage(c.args);
        ASSERT_TRUE(image->isBound());
        EXPECT_EQ(320, image->width());
        const std::unique_ptr<qcPelBuffer<q_UInt8>> grey(fifo->complete(c.args));
        ASSERT_NE(nullptr, grey);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string note =
        "TQX: video format \"Small\" is 640x480, but its driver delivers frames of 320x240\n";
    EXPECT_EQ(note, err);
}

}  // namespace
