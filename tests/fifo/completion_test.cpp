// Completions through the simulated driver: frames drawn from the library's pool and filled with
// the driver's pattern arrive without a copy, the status and the result's interfaces decide what
// the caller gets, and every frame and pool root comes back.
#include <gtest/gtest.h>

#include <limits>

#include <tqx/fifo/acqfifo.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelpool.h>

#include "drivers/sim/pattern.h"
#include "fifo_support.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::Completion;
using tqx::test::SimFifo;
using tqx::test::SimFolder;

// A module copy whose format 0 delivers as `delivery` says (lines of its format section).
std::string formatLines(const std::string& name, const std::string& delivery) {
    return "\n[" + name + " format 0]\nname = TQX Sim 640x480\n" + delivery + "\n";
}

TEST(Completion, Grey8FramesBorrowThePoolRootTheDriverFilled) {
    SimFolder sims;
    const std::string name = "dadozgrey_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49", formatLines(name, "delivery = pool"));
    qc_UnknownAcqFifo& fifo = sim.make();
    EXPECT_EQ(qf_defaultPelRootPool().get(), fifo.pelRootPool().get());
    for (q_UInt32 frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        Completion c;
        const qcPelBuffer<q_UInt8> b = fifo.completeGrey8(c.args);
        EXPECT_EQ(1u, c.completed);
        ASSERT_TRUE(b.isBound());
        EXPECT_EQ(qcPelRect(0, 0, 640, 480), b.window());
        // The pels lie in the default pool's block: the root borrows them through the package.
        EXPECT_NE(nullptr, b.root().package());
        for (q_Int32 y : {0, 1, 479})
            for (q_Int32 x : {0, 1, 639})
                ASSERT_EQ(tqxSimPel(x, y, frame, 0, 8), *b.pelPointer(x, y)) << x << "," << y;
    }
    // Another pool replaces the driver's, while the FIFO still reports the default.
    qcPtrHandle<qcPelRootPool> other(new qcBasicPelRootPool(1 << 20, 4096));
    fifo.setPelRootPool(other);
    EXPECT_EQ(qf_defaultPelRootPool().get(), fifo.pelRootPool().get());
    Completion c;
    const qcPelBuffer<q_UInt8> b = fifo.completeGrey8(c.args);
    ASSERT_TRUE(b.isBound());
    // The driver drew this frame from the other pool.
    EXPECT_EQ(1u, other->bucketCount());
}

TEST(Completion, StatusAndResultsWithoutInterfaces) {
    const struct {
        const char* delivery;
        q_UInt32 completed;
        bool bound;
    } cases[] = {{"delivery = pool\ndelivery.status = 5", 0, true},
                 {"delivery = pool\ndelivery.status = 0", 1, true},
                 {"delivery = empty", 1, false},
                 {"delivery = null", 1, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.delivery);
        SimFolder sims;
        const std::string name = "dadozstatus_x64r.dll";
        SimFifo sim(sims, name, "interfaces = 24 61", "23 49", formatLines(name, k.delivery));
        Completion c;
        qc_UnknownAcqFifo& fifo = sim.make();
        EXPECT_EQ(k.bound, fifo.completeGrey8(c.args).isBound());
        EXPECT_EQ(k.completed, c.completed);
        // A result that delivered nothing is no image, not pels without an image code.
        if (k.bound) continue;
        Completion image;
        EXPECT_TRUE(fifo.completeAcqImage(image.args).isNull());
        EXPECT_EQ(k.completed, image.completed);
    }
}

TEST(Completion, PixelFormatsWithoutAnImageCodeAreBadParams) {
    for (int format : {10, 11, 20, -1}) {
        SCOPED_TRACE(format);
        SimFolder sims;
        const std::string name = "dadozformat_x64r.dll";
        SimFifo sim(
            sims, name, "interfaces = 24 61", "23 49",
            formatLines(name, "delivery = described\ndelivery.format = " + std::to_string(format)));
        Completion c;
        tqx::test::expectThrows<qcAcqFifo::BadParams>(
            [&] { sim.make().completeAcqImage(c.args); },
            [&](const qcAcqFifo::BadParams& e) { EXPECT_EQ(0x100009C5u, e.code()); });
        EXPECT_EQ(7u, c.completed);  // nothing written into the record
    }
}

TEST(Completion, DescribedGreyFormatsBecomeAcquiredImages) {
    const struct {
        int format;
        q_UInt32 code;
    } cases[] = {{0, 1}, {9, 2}, {12, 13}, {14, 16}, {17, 18}, {18, 19}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.format);
        SimFolder sims;
        const std::string name = "dadozdescribed_x64r.dll";
        SimFifo sim(sims, name, "interfaces = 24 61", "23 49",
                    formatLines(name, "bits = 10\ndelivery = described\ndelivery.format = " +
                                          std::to_string(k.format)));
        Completion c;
        const qcPtrHandle<qcAcqImage> image = sim.make().completeAcqImage(c.args);
        ASSERT_TRUE(image->isBound());
        EXPECT_EQ(k.code, image->formatCode());
        // The frame's pels, whatever the bytes of a row.
        EXPECT_EQ(640, image->width());
        EXPECT_EQ(480, image->height());
        const qcPelBuffer<q_UInt16> g16 = image->toGrey16();
        EXPECT_EQ(qcPelRect(0, 0, 640, 480), g16.window());
        const q_UInt32 bits = k.format == 0 ? 8 : 10;
        for (q_Int32 y : {0, 7})
            for (q_Int32 x : {0, 1, 2, 639})
                ASSERT_EQ(tqxSimPel(x, y, 0, 0, bits), *g16.pelPointer(x, y)) << x << "," << y;
    }
}

TEST(Completion, PelsKeptByTheDriverLieOnRootsOfTheAcceleratorProxy) {
    // The kept frame answers 51 too: its plane address must not be taken as local pels.
    SimFolder sims;
    const std::string name = "dadozremote_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49", formatLines(name, "delivery = remote"));
    qc_UnknownAcqFifo& fifo = sim.make();
    Completion grey, image;
    const qcPelBuffer<q_UInt8> b = fifo.completeGrey8(grey.args);
    const qcPtrHandle<qcAcqImage> i = fifo.completeAcqImage(image.args);
    for (const qcPelBuffer<q_UInt8>& kept : {b, i->toGrey8()}) {
        ASSERT_TRUE(kept.isBound());
        EXPECT_EQ(sim.frameGrabber()->acceleratorProxy(), kept.root().communicator);
        EXPECT_EQ(nullptr, kept.root().firstPelAddress());
        EXPECT_EQ(640, kept.root().rowUpdate());
        EXPECT_EQ(1, kept.root().alignment());
    }
}

TEST(Completion, HostileGeometryRestoresEverything) {
    SimFolder sims;
    const std::string name = "dadozhostile_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49",
                formatLines(name, "delivery = pool\ndelivery.report = 640 480 100"));
    Completion c;
    EXPECT_THROW(sim.make().completeGrey8(c.args), qcAcqFifo::BadParams);
    // The fixture checks that the module unloads with no live object.
}

}  // namespace
