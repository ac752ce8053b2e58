// The public FIFO: a standard format makes a grey FIFO on a driver-backed frame grabber, which
// asks the driver for kind 0; its property set is attached to the implementation and freed with
// the FIFO, or at once when the attachment fails; a frame grabber without an implementation
// cannot make one.
#include <gtest/gtest.h>

#include <memory>

#include "acq/boards/framegrabber.h"
#include "acq/fifo/acqfifo.h"
#include "fifo_support.h"
#include "tests/formats/formats_test_support.h"

namespace {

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

}  // namespace
