// What the implementation base answers for a FIFO without hardware, and its property ranges,
// seen through the driver-backed FIFO, which keeps the base's answers.
#include <gtest/gtest.h>

#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/pelbuf/threeplane.h>

#include "fifo_support.h"

namespace {

using tqx::test::SimFolder;

// A driver FIFO whose driver publishes two ranges of one id, counting its loads.
class RangedFifo : public qc_UnknownAcqFifo {
  public:
    using qc_UnknownAcqFifo::qc_UnknownAcqFifo;
    void loadPropertyRanges(std::vector<qcDriverPropertyRange>& ranges) override {
        ++loads;
        if (!publish) return;
        ranges.push_back({5, 0, 1.0, 2.0, 1.5, 7, 0});
        ranges.push_back({5, 0, 3.0, 4.0, 3.5, 8, 0});
        if (failAfter) throw qcUnknownFG::MissingFunctionality();
    }
    int loads = 0;
    bool publish = true, failAfter = false;
};

TEST(FifoBase, GettersCompletionsAndBookkeeping) {
    SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozbase_x64r.dll", "interfaces = 24");
    qc_AcqFifo& fifo = sim.make();
    EXPECT_EQ(0.5, fifo.contrast());
    EXPECT_EQ(0.5, fifo.brightness());
    EXPECT_EQ(2e-5, fifo.exposure());
    EXPECT_FALSE(fifo.ibisCalibration9013());
    EXPECT_EQ(0u, fifo.inputLutSize());
    EXPECT_FALSE(fifo.alwaysFalseA() || fifo.alwaysFalseB() || fifo.alwaysFalseC());
    EXPECT_TRUE(fifo.alwaysTrueA());
    qcPoolStatus status{};
    EXPECT_FALSE(fifo.poolStatus(status));
    const qcCompleteArgs args;
    // The base's completions (a driver FIFO completes through its driver).
    EXPECT_FALSE(fifo.completeGrey16(args).isBound());
    EXPECT_FALSE(fifo.qc_AcqFifo::completeGrey8(args).isBound());
    EXPECT_FALSE(fifo.qc_AcqFifo::complete3Plane(args).isBound());
    qcPtrHandle<qcAcqImage> image = fifo.qc_AcqFifo::completeAcqImage(args);
    ASSERT_NE(nullptr, image.get());
    EXPECT_FALSE(image->isBound());
    std::vector<qcDriverPropertyRange> ranges(3);
    fifo.freePropertyRanges(nullptr, ranges);
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(0u, ranges.capacity());
    // The property layer gives every driver FIFO its query.
    EXPECT_NE(nullptr, fifo.propertyQuery());
}

TEST(FifoBase, PropertyRangesLoadOnceAndTheFirstOfAnIdWins) {
    SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozranges_x64r.dll", "interfaces = 24");
    for (const bool failing : {false, true}) {
        RangedFifo fifo(sim.frameGrabber(), sim.descriptor(), 0);
        fifo.failAfter = failing;
        if (failing) {
            EXPECT_THROW(fifo.findPropertyRange(5), qcUnknownFG::MissingFunctionality);
        }
        // A failed load keeps what it read and is not repeated.
        const qcDriverPropertyRange* r = fifo.findPropertyRange(5);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1.0, r->minimum);
        EXPECT_EQ(7u, r->kind);
        EXPECT_EQ(r, fifo.findPropertyRange(5));
        EXPECT_EQ(nullptr, fifo.findPropertyRange(6));
        EXPECT_EQ(1, fifo.loads);
    }
    RangedFifo empty(sim.frameGrabber(), sim.descriptor(), 0);
    empty.publish = false;
    EXPECT_EQ(nullptr, empty.findPropertyRange(5));
    EXPECT_EQ(nullptr, empty.findPropertyRange(5));
    EXPECT_EQ(1, empty.loads);
}

}  // namespace
