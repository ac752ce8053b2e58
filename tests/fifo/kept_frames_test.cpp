// Frames the simulated driver keeps: completions give buffers on roots of the frame grabber's
// accelerator proxy with no pels here; the proxy's transfer asks the frame for interface 73 and
// lets the driver copy a window, with the destination's pitch and alignment, into local memory;
// makeLocal brings the pels over at once and gives the frame back. Every driver object, frame
// and reference comes back, whatever way a fetch ends.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/delivery.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/std/pel_errors.h>

#include "drivers/sim/pattern.h"
#include "fifo_support.h"
#include "tests/formats/formats_test_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "watchdog.h"

namespace {

using tqx::test::Completion;
using tqx::test::SimFifo;
using tqx::test::SimFolder;

// A module copy whose format 0 keeps its w x h frames, plus `more` lines of its format section.
std::string keptFormat(const std::string& name, q_UInt32 w = 640, q_UInt32 h = 480,
                       const std::string& more = "") {
    return "\n[" + name + " format 0]\nname = TQX Sim 640x480\nwidth = " + std::to_string(w) +
           "\nheight = " + std::to_string(h) + "\ndelivery = remote\n" + more + "\n";
}

// Every pel of `b`'s window is the pattern of `frame` at the same image coordinates.
void expectPattern(const qcPelBuffer<q_UInt8>& b, q_UInt32 frame) {
    ASSERT_TRUE(b.isBound());
    const qcPelRect w = b.window();
    for (q_Int32 y = w.y0(); y < w.y1(); ++y)
        for (q_Int32 x = w.x0(); x < w.x1(); ++x)
            ASSERT_EQ(tqxSimPel(x, y, frame, 0, 8), *b.pelPointer(x, y)) << x << "," << y;
}

qc_FastImageTransfer& transferOf(const SimFifo& sim) {
    return *qf_fastImageTransfer(sim.frameGrabber()->acceleratorProxy());
}

TEST(KeptFrames, TheFrameGrabbersProxyAnswersAsAModuleProxy) {
    SimFolder sims;
    SimFifo sim(sims, "dadozproxy_x64r.dll", "interfaces = 24 61");
    qcCommunicator* proxy = sim.frameGrabber()->acceleratorProxy();
    ASSERT_NE(nullptr, proxy);
    auto* transfer = dynamic_cast<qc_ModFastImageTransfer*>(&transferOf(sim));
    ASSERT_NE(nullptr, transfer);
    EXPECT_EQ(sim.frameGrabber(), transfer->frameGrabber);
    EXPECT_TRUE(proxy->isLocal());
}

TEST(KeptFrames, ACompletionGivesARootOfTheProxyWithoutPelsHere) {
    SimFolder sims;
    const std::string name = "dadozkept_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49", keptFormat(name));
    qc_UnknownAcqFifo& fifo = sim.make();
    const q_UInt32 live = qc_RemotePelPackage::liveCount();
    {
        Completion c;
        const qcPelBuffer<q_UInt8> kept = fifo.completeGrey8(c.args);
        EXPECT_EQ(1u, c.completed);
        ASSERT_TRUE(kept.isBound());
        const qc_PelRoot& root = kept.root();
        EXPECT_EQ(sim.frameGrabber()->acceleratorProxy(), root.communicator);
        EXPECT_NE(0u, root.remoteId);
        EXPECT_EQ(640, root.rowUpdate());
        EXPECT_EQ(1, root.alignment());
        EXPECT_EQ(nullptr, root.firstPelAddress());
        EXPECT_EQ(qcPelRect(0, 0, 640, 480), kept.window());
        EXPECT_EQ(live + 1, qc_RemotePelPackage::liveCount());

        // Into a new root and into a bound buffer: the same pels, through the driver's copy.
        qcPelBuffer<q_UInt8> copy;
        qf_copyPelBuffer(kept, copy);
        EXPECT_EQ(nullptr, copy.root().communicator);
        expectPattern(copy, 0);
        qcPelBuffer<q_UInt8> bound(qcPelRect(0, 0, 640, 480), 1);
        qf_copyPelBuffer(kept, bound);
        expectPattern(bound, 0);
        EXPECT_EQ(2u, sim.count(" 73.3 -> 0"));

        // The image completion gives an image over the kept pels of the next frame.
        Completion i;
        const qcPtrHandle<qcAcqImage> image = fifo.completeAcqImage(i.args);
        ASSERT_TRUE(image->isBound());
        EXPECT_NE(nullptr, image->toGrey8().root().communicator);
        EXPECT_EQ(1, image->formatCode());
        qcPelBuffer<q_UInt8> pels;
        qf_copyPelBuffer(image->toGrey8(), pels);
        expectPattern(pels, 1);
    }
    // The roots went, and with them the packages and the frames.
    EXPECT_EQ(live, qc_RemotePelPackage::liveCount());
    EXPECT_EQ(sim.count("new frame#"), sim.count("delete frame#"));
}

TEST(KeptFrames, MakeLocalBringsThePelsHereAndGivesTheFrameBack) {
    SimFolder sims;
    const std::string name = "dadozlocal_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49", keptFormat(name));
    TestFormat format(L"TQX Sim 640x480", std::nullopt, false);
    std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
    auto* grey = dynamic_cast<qcGreyAcqFifo*>(fifo.get());
    ASSERT_NE(nullptr, grey);
    const auto expectLocal = [&](const qcPelBuffer<q_UInt8>& b, q_UInt32 frame) {
        ASSERT_TRUE(b.isBound());
        EXPECT_EQ(nullptr, b.root().communicator);
        EXPECT_NE(nullptr, b.root().firstPelAddress());
        expectPattern(b, frame);
        // Nothing of the driver's is held any more.
        EXPECT_EQ(sim.count("new frame#"), sim.count("delete frame#"));
    };
    {
        Completion c(1, true);
        std::unique_ptr<qcPelBuffer<q_UInt8>> b(grey->complete(c.args));
        ASSERT_NE(nullptr, b);
        expectLocal(*b, 0);
    }
    {
        Completion c(1, true);
        expectLocal(grey->completeInto(c.args), 1);
    }
    {
        Completion c(1, true);
        const qcPtrHandle<qcAcqImage> image = grey->completeAcqImage(c.args);
        EXPECT_EQ(nullptr, image->toGrey8().root().communicator);
        expectLocal(image->toGrey8(), 2);
    }
    // The driver's copy was asked with the fetch flag of a localisation.
    EXPECT_EQ(3u, sim.count("transfer 3 x 0 y 0 width 640 height 480 pitch 640 alignment 32 "
                            "flag 1"));
    // Without makeLocal the frame stays with the driver.
    Completion c;
    const qcPelBuffer<q_UInt8> kept = grey->completeInto(c.args);
    EXPECT_NE(nullptr, kept.root().communicator);
}

// The fetch itself, seen in the driver's log.
class KeptFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        sim =
            std::make_unique<SimFifo>(sims, name, "interfaces = 24 61", "23 49", keptFormat(name));
        Completion c;
        kept = sim->make().completeGrey8(c.args);
        ASSERT_TRUE(kept.isBound());
        id = static_cast<q_Int32>(kept.root().remoteId);
    }
    void TearDown() override {
        kept = qcPelBuffer<q_UInt8>();
        sim.reset();  // checks that every object of the copy is gone
    }
    // Runs the fetch and answers what it added to the log.
    template <class Body>
    std::string logged(Body&& body) {
        const std::size_t before = sim->log().size();
        body();
        return sim->log().substr(before);
    }

    const std::string name = "dadozfetch_x64r.dll";
    SimFolder sims;
    std::unique_ptr<SimFifo> sim;
    qcPelBuffer<q_UInt8> kept;
    q_Int32 id = 0;
};

TEST_F(KeptFetch, AWindowIntoANewRootPassesItsPitchAlignmentAndFlag) {
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        qcPelBuffer<q_UInt8> into(100, 50, 32);
        into.setOffset({10, 20});
        const std::string log = logged(
            [&] { transferOf(*sim).fetchGrey8(into, qcPelRect(10, 20, 100, 50), 640, id, flag); });
        EXPECT_NE(std::string::npos,
                  log.find(std::string("transfer 3 x 10 y 20 width 100 height 50 pitch 128 ") +
                           "alignment 32 flag " + (flag ? "1" : "0")))
            << log;
        expectPattern(into, 0);
    }
}

TEST_F(KeptFetch, WhatRaisesBeforeAnyDriverCallAndWhatCopiesNothing) {
    qcPelBuffer<q_UInt8> into(100, 50, 32);
    into.pelPointer(0, 0)[0] = 0xA5;
    qc_FastImageTransfer& transfer = transferOf(*sim);
    // Id 0 names nothing: no call, no change.
    EXPECT_EQ("", logged([&] { transfer.fetchGrey8(into, qcPelRect(0, 0, 100, 50), 640, 0, 0); }));
    EXPECT_EQ(0xA5, *into.pelPointer(0, 0));
    // A window larger than the destination's, either way.
    for (const qcPelRect& window : {qcPelRect(0, 0, 101, 50), qcPelRect(0, 0, 100, 51)}) {
        EXPECT_EQ("", logged([&] {
                      EXPECT_THROW(transfer.fetchGrey8(into, window, 640, id, false),
                                   qcPel::BadWindow);
                  }));
    }
    // An id whose frame went.
    const q_Int32 dead = id;
    kept = qcPelBuffer<q_UInt8>();
    EXPECT_EQ("", logged([&] {
                  EXPECT_THROW(transfer.fetchGrey8(into, qcPelRect(0, 0, 10, 10), 640, dead, false),
                               qcPel::UnboundWindow);
              }));
    EXPECT_EQ(0xA5, *into.pelPointer(0, 0));
}

TEST_F(KeptFetch, FailuresOfTheDestinationAndOfTheDriversCopy) {
    qc_FastImageTransfer& transfer = transferOf(*sim);
    // An unbound destination.
    qcPelBuffer<q_UInt8> unbound;
    EXPECT_THROW(transfer.fetchGrey8(unbound, qcPelRect(0, 0, 10, 10), 640, id, false),
                 qcPel::UnboundWindow);
    // A window outside the driver's image: its copy fails and reports no archived error.
    qcPelBuffer<q_UInt8> into(100, 50, 32);
    EXPECT_THROW(transfer.fetchGrey8(into, qcPelRect(600, 0, 100, 50), 640, id, false),
                 qcUnknownFG::MissingFunctionality);
    // The packed forms: this driver keeps 8-bit pels only.
    qcPelBuffer<qcPackedRGB32Pel> rgb(8, 8, 32);
    EXPECT_THROW(transfer.fetchPackedRGB32(rgb, qcPelRect(0, 0, 8, 8), 640, id, false),
                 qcUnknownFG::MissingFunctionality);
    EXPECT_EQ(1u, sim->count("transfer 5 x 0 y 0 width 8 height 8 pitch 8 alignment 32"));
    // The fixture checks that 73 went back each time.
}

TEST(KeptFrames, ADriverCopyThatFailsRaisesTheModulesErrorThroughTheFrameGrabber) {
    SimFolder sims;
    qcAcqFifo::StartNotAllowed reported;
    const std::string error = sims.file("error.bin", archivedObject(reported));
    const std::string name = "dadozfetchfail_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49",
                "fail.73.3 = 3 error=" + error + "\n" + keptFormat(name));
    Completion c;
    qcPelBuffer<q_UInt8> kept = sim.make().completeGrey8(c.args);
    qcPelBuffer<q_UInt8> copy;
    EXPECT_THROW(qf_copyPelBuffer(kept, copy), qcAcqFifo::StartNotAllowed);
    EXPECT_FALSE(copy.isBound());
    EXPECT_EQ(1u, sim.count("73.3 -> 3 (fault)"));
    kept = qcPelBuffer<q_UInt8>();
    // The fixture checks that 73, the frame and every other object came back.
}

TEST(KeptFrames, FreeRunningBoardsCompleteKeptFramesLocallyOnSeveralThreads) {
    using namespace std::chrono_literals;
    tqx::test::Watchdog watchdog(120s);
    static const qcTriggerModelRecord kFreeRun = {0x84, L"FreeRun", {0, 0, 0, 0, 1}};
    constexpr int kFifos = 3, kThreads = 2, kFrames = 20;
    SimFolder sims;
    std::vector<std::unique_ptr<SimFifo>> boards;
    for (int f = 0; f < kFifos; ++f) {
        const std::string name = "dadozkeptfree" + std::to_string(f) + "_x64r.dll";
        boards.push_back(std::make_unique<SimFifo>(sims, name, "interfaces = 24 30 31 61", "23 49",
                                                   keptFormat(name, 320, 240)));
        boards.back()->make().setTriggerModel(&kFreeRun);
    }
    std::vector<std::vector<qcPelBuffer<q_UInt8>>> kept(kFifos * kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int f = 0; f < kFifos; ++f) {
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, f, t] {
                for (int n = 0; n < kFrames; ++n) {
                    Completion c(std::numeric_limits<double>::infinity(), true);
                    qcPelBuffer<q_UInt8> b = boards[f]->fifo()->completeGrey8(c.args);
                    if (!b.isBound() || !b.root().communicator) {
                        ++failures;
                        return;
                    }
                    // Every other frame is made local as the grey front end does; the rest are
                    // held on the driver's side past their FIFO.
                    if (n % 2 == 0) {
                        b = qf_localizePelBuffer(b, false);
                        const q_UInt32 origin = *b.pelPointer(0, 0);
                        if (*b.pelPointer(319, 239) != ((origin + 319 + 2 * 239) & 0xFF))
                            ++failures;
                    } else {
                        kept[f * kThreads + t].push_back(std::move(b));
                    }
                }
            });
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    for (int f = 0; f < kFifos; ++f) {
        boards[f]->fifo()->setTriggerEnable(false);
        boards[f]->destroy();
        // The frames held past their FIFO still copy.
        qcPelBuffer<q_UInt8> copy;
        qf_copyPelBuffer(kept[f * kThreads].front(), copy);
        const q_UInt32 origin = *copy.pelPointer(0, 0);
        EXPECT_EQ((origin + 100 + 2 * 50) & 0xFF, *copy.pelPointer(100, 50));
    }
    kept.clear();
    for (auto& b : boards) {
        EXPECT_EQ(b->count("new frame#"), b->count("delete frame#"));
        EXPECT_EQ(b->count("freerun start"), b->count("freerun end"));
    }
    boards.clear();  // each checks that its copy unloads with no object left
}

}  // namespace
