// Free-running acquisition across threads: FIFOs on several simulated boards complete from
// several threads while each driver's own thread fills frames from the library's pool and fires
// the completion callbacks; a trigger-off ends at once a completion that waits for a frame and
// a driver thread that waits in the pool; a FIFO destroyed while its driver is mid-frame leaves
// the frames it delivered readable. Each time every frame and pool root comes back, the driver's
// threads leave the library, no driver object is left, and a watchdog ends a hung test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tqx/boards/board.h>
#include <tqx/boards/callback.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/thread.h>

#include "fifo_support.h"
#include "tests/std/thrown.h"
#include "watchdog.h"

namespace {

using tqx::test::Completion;
using tqx::test::SimFifo;
using tqx::test::SimFolder;
using tqx::test::Watchdog;
using namespace std::chrono_literals;

const qcTriggerModelRecord kFreeRun = {0x84, L"FreeRun", {0, 0, 0, 0, 1}};
constexpr double kForever = std::numeric_limits<double>::infinity();

// A pool with room for `roots` 8-bit roots of w x h pels that counts the threads which made a
// root in it and later left the library (an exit hook of each such thread but the creator's).
class CountingPool : public qcBasicPelRootPool {
  public:
    CountingPool(q_UInt32 w, q_UInt32 h, q_UInt32 roots)
        : qcBasicPelRootPool(q_UInt64{roots} * ((q_UInt64{w} * h + 4095) / 4096 * 4096), 4096),
          creator_(std::this_thread::get_id()) {}

    RootRecord* allocateRoot(q_UInt32 width, q_UInt32 height, const std::type_info& type) override {
        // Thread ids come back after a thread ends: the mark is the thread's own.
        thread_local std::set<const CountingPool*> marked;
        if (std::this_thread::get_id() != creator_ && marked.insert(this).second) {
            ++hooked_;
            qcThreadID::current().addExitHook(
                [](const qcThreadID&, void* pool) { ++static_cast<CountingPool*>(pool)->left_; },
                this);
        }
        return qcBasicPelRootPool::allocateRoot(width, height, type);
    }

    int threadsHooked() const { return hooked_.load(); }
    int threadsLeft() const { return left_.load(); }

    // Nothing out and nothing lost: every unit free once the cached roots go.
    void expectAllBack() {
        EXPECT_EQ(0, waiterCount());
        releaseCached();
        EXPECT_EQ(unitCount(), freeUnits());
    }

  private:
    const std::thread::id creator_;
    std::atomic<int> hooked_{0};
    std::atomic<int> left_{0};
};

// The 8-bit pattern of one frame of board 0: (x + 2y + 16 frame) mod 256, whatever the frame.
void expectPattern(const qcPelBuffer<q_UInt8>& b) {
    ASSERT_TRUE(b.isBound());
    const q_UInt32 origin = *b.pelPointer(0, 0);
    const q_Int32 w = b.window().width(), h = b.window().height();
    for (q_Int32 y : {0, 1, h / 2, h - 1})
        for (q_Int32 x : {1, w / 3, w - 1})
            ASSERT_EQ((origin + x + 2 * y) & 0xFF, *b.pelPointer(x, y)) << x << "," << y;
}

// A module copy whose format delivers pool frames of w x h pels, its FIFO with the callback
// registration and the pool interface, drawing from a CountingPool.
std::string moduleLines(const std::string& name, q_UInt32 w, q_UInt32 h) {
    return "\n[" + name + " format 0]\nname = TQX Sim 640x480\nwidth = " + std::to_string(w) +
           "\nheight = " + std::to_string(h) + "\ndelivery = pool\ndelivery.timeout = 1000\n";
}

struct FreeRunSim {
    FreeRunSim(SimFolder& sims, const std::string& name, q_UInt32 w, q_UInt32 h, q_UInt32 roots)
        : sim(sims, name, "interfaces = 24 30 31 61", "23 49", moduleLines(name, w, h)),
          pool(new CountingPool(w, h, roots)) {
        qc_UnknownAcqFifo& fifo = sim.make();
        qcPtrHandle<qcPelRootPool> handle(pool);
        fifo.setPelRootPool(handle);
        held = handle;
    }
    qc_UnknownAcqFifo& fifo() { return *sim.fifo(); }
    // Once the FIFO is gone: its driver thread left the library and every root came back.
    void expectAllBack() {
        EXPECT_EQ(sim.count("freerun start"), sim.count("freerun end"));
        EXPECT_EQ(pool->threadsHooked(), pool->threadsLeft());
        pool->expectAllBack();
    }

    SimFifo sim;
    CountingPool* pool;
    qcPtrHandle<qcPelRootPool> held;
};

TEST(FreeRun, SeveralFifosCompleteFromSeveralThreadsWithCallbacks) {
    Watchdog watchdog(120s);
    constexpr int kFifos = 3, kThreadsPerFifo = 2, kFrames = 25, kHeld = 2;
    SimFolder sims;
    std::vector<std::unique_ptr<FreeRunSim>> boards;
    std::atomic<int> callbacks[kFifos] = {};
    std::vector<qcPtrHandle<qcCallback>> handles;
    for (int f = 0; f < kFifos; ++f) {
        // Each waiting thread may hold kHeld frames; two wait in the driver's queue, one is filled.
        boards.push_back(std::make_unique<FreeRunSim>(sims,
                                                      "dadozfree" + std::to_string(f) + "_x64r.dll",
                                                      640, 480, kThreadsPerFifo * kHeld + 3));
        handles.push_back(qf_makeCallback([&callbacks, f] { ++callbacks[f]; }));
        boards.back()->fifo().setCompleteCallback(handles.back());
        boards.back()->fifo().setTriggerModel(&kFreeRun);
    }
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int f = 0; f < kFifos; ++f) {
        for (int t = 0; t < kThreadsPerFifo; ++t) {
            threads.emplace_back([&, f] {
                std::deque<qcPelBuffer<q_UInt8>> held;
                for (int n = 0; n < kFrames; ++n) {
                    Completion c(kForever);
                    qcPelBuffer<q_UInt8> frame = boards[f]->fifo().completeGrey8(c.args);
                    const bool ok = c.completed == 1 && frame.isBound() &&
                                    frame.window() == qcPelRect(0, 0, 640, 480);
                    if (!ok) {
                        std::lock_guard<std::mutex> guard(failuresLock);
                        failures.push_back("fifo " + std::to_string(f) + " frame " +
                                           std::to_string(n));
                        return;
                    }
                    expectPattern(frame);
                    held.push_back(std::move(frame));
                    if (held.size() > kHeld) held.pop_front();
                }
            });
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (int f = 0; f < kFifos; ++f) {
        SCOPED_TRACE(f);
        FreeRunSim& s = *boards[f];
        s.fifo().setTriggerEnable(false);
        // Every completed frame was queued first, and each queued frame fired the callback.
        EXPECT_GE(callbacks[f].load(), kThreadsPerFifo * kFrames);
        s.sim.destroy();
        s.expectAllBack();
        EXPECT_EQ(1, s.pool->threadsHooked());  // the driver's thread alone drew roots
        EXPECT_EQ(1, handles[f]->refCount());
    }
}

TEST(FreeRun, TriggerOffEndsAWaitingCompletionAndTheDriversPoolWait) {
    Watchdog watchdog(60s);
    constexpr q_UInt32 kRoots = 3;
    SimFolder sims;
    FreeRunSim s(sims, "dadozfreeoff_x64r.dll", 640, 480, kRoots);
    s.fifo().setTriggerModel(&kFreeRun);
    // Holding every root of the pool leaves the driver's thread waiting in it.
    std::vector<qcPelBuffer<q_UInt8>> held;
    for (q_UInt32 n = 0; n < kRoots; ++n) {
        Completion c(kForever);
        held.push_back(s.fifo().completeGrey8(c.args));
        ASSERT_EQ(1u, c.completed);
        expectPattern(held.back());
    }
    while (s.pool->waiterCount() == 0) std::this_thread::yield();

    Completion waiting(kForever);
    qcPelBuffer<q_UInt8> none;
    std::thread completer([&] { none = s.fifo().completeGrey8(waiting.args); });
    // The driver logs under the lock that the trigger-off takes before it starts to wait.
    while (s.sim.count("completion waits") == 0) std::this_thread::yield();
    s.fifo().setTriggerEnable(false);
    completer.join();
    EXPECT_EQ(0u, waiting.completed);
    EXPECT_FALSE(none.isBound());
    EXPECT_EQ(0, s.pool->waiterCount());
    EXPECT_EQ(1, s.pool->threadsLeft());
    EXPECT_EQ(1u, s.sim.count("freerun end"));
    // The frames delivered before are intact.
    for (const auto& b : held) expectPattern(b);
    held.clear();

    // The trigger back on restarts the free run on the roots that came back.
    s.fifo().setTriggerEnable(true);
    {
        Completion again(kForever);
        const qcPelBuffer<q_UInt8> next = s.fifo().completeGrey8(again.args);
        EXPECT_EQ(1u, again.completed);
        expectPattern(next);
    }
    s.sim.destroy();
    EXPECT_EQ(2u, s.sim.count("freerun end"));
    s.expectAllBack();
}

// A frame the pool can never hold ends each completion at once, waiting for ever or not, with
// the driver's own report: manual and free-running (whose thread then stops asking).
TEST(FreeRun, AFrameThePoolCanNeverHoldFailsEachCompletionWithTheDriversReport) {
    Watchdog watchdog(60s);
    SimFolder sims;
    const std::string name = "dadozfreebig_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 30 31 61", "23 49", moduleLines(name, 641, 480));
    qc_UnknownAcqFifo& fifo = sim.make();
    auto* counting = new CountingPool(640, 480, 1);
    qcPtrHandle<qcPelRootPool> pool(counting);
    fifo.setPelRootPool(pool);
    for (const bool freeRun : {false, true}) {
        SCOPED_TRACE(freeRun);
        if (freeRun) fifo.setTriggerModel(&kFreeRun);
        for (int n = 0; n < 2; ++n) {
            Completion c(kForever);
            tqx::test::expectThrows<qcBoard::NotSupported>(
                [&] { fifo.completeGrey8(c.args); },
                [&](const qcBoard::NotSupported& e) {
                    EXPECT_EQ(
                        L"the frame did not fit the pel pool: the pool gave no root of 641x480 "
                        L"8-bit pels (307680 bytes) before the timeout",
                        e.detail());
                });
        }
        EXPECT_EQ(0, counting->waiterCount());
    }
    // A pool that holds the frame ends the refusals of the running thread.
    qcPtrHandle<qcPelRootPool> larger(new qcBasicPelRootPool(2 * 76 * 4096, 4096));
    fifo.setPelRootPool(larger);
    {
        Completion c(kForever);
        expectPattern(fifo.completeGrey8(c.args));
        EXPECT_EQ(1u, c.completed);
    }
    sim.destroy();
    EXPECT_EQ(1u, sim.count("freerun start"));
    EXPECT_EQ(1u, sim.count("freerun end"));
    counting->expectAllBack();
}

TEST(FreeRun, AFifoDestroyedMidFrameLeavesItsFramesReadable) {
    Watchdog watchdog(120s);
    SimFolder sims;
    // Large frames: right after a completion the driver's thread is filling the next one.
    FreeRunSim s(sims, "dadozfreemid_x64r.dll", 2048, 2048, 6);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            s.sim.make();
            qcPtrHandle<qcPelRootPool> handle(s.held);
            s.fifo().setPelRootPool(handle);
        }
        s.fifo().setTriggerModel(&kFreeRun);
        std::vector<qcPelBuffer<q_UInt8>> held;
        for (int n = 0; n < 2; ++n) {
            Completion c(kForever);
            held.push_back(s.fifo().completeGrey8(c.args));
            ASSERT_EQ(1u, c.completed);
        }
        s.sim.destroy();
        for (const auto& b : held) expectPattern(b);
        held.clear();
        s.expectAllBack();
    }
}

}  // namespace
