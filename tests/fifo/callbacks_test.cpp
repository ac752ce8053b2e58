// Acquisition callbacks over the simulated driver's event thread: they arrive on the driver's
// thread with the driver's information, stop when emptied, stop for good when the FIFO goes,
// and survive being replaced, emptied and destroyed while the driver calls at full rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <tqx/fifo/unknown_fifo.h>

#include "fifo_support.h"
#include "watchdog.h"

namespace {

using tqx::test::SimFifo;
using tqx::test::SimFolder;
using tqx::test::Watchdog;
using namespace std::chrono_literals;

// Waits up to 10 s for `done`.
template <class F>
bool eventually(F done) {
    // The sleep sits in the loop's increment, so a condition that already holds returns at once.
    // The predicate runs on the calling thread and must do its own locking.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms))
        if (done()) return true;
    return false;
}

// A callback that counts its calls and notes the thread of the last.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};
    // The callback captures `this`, so the Counter must stay at its address for as long as the
    // FIFO can still call.
    qcPtrHandle<qcCallback> callback() {
        return qf_makeCallback([this] {
            // The id is stored before the count goes up, so a test that has seen calls reach 1
            // also finds the thread set.
            thread = std::this_thread::get_id();
            ++calls;
        });
    }
};

TEST(AcquisitionCallbacks, ArriveOnTheDriversThreadAndStopWhenTheFifoGoes) {
    Watchdog watchdog(60s);
    SimFolder sims;
    SimFifo sim(sims, "dadozcb_x64r.dll",
                "interfaces = 24 30 31\nfire = 1000\ninfo.values = 1 2 3 4\ninfo.text = hello\n"
                "info.value64 = 77");
    qc_UnknownAcqFifo& fifo = sim.make();
    Counter complete, movePart, overrun;
    auto c = complete.callback(), m = movePart.callback(), o = overrun.callback();
    fifo.setCompleteCallback(c);
    fifo.setMovePartCallback(m);
    fifo.setOverrunCallback(o);
    std::mutex lock;
    std::vector<qcAcquireInfo> infos;
    auto info = qf_makeCallback1<const qcAcquireInfo&>([&](const qcAcquireInfo& i) {
        std::lock_guard<std::mutex> guard(lock);
        infos.push_back(i);
    });
    fifo.setOverrunInfoCallback(info);
    // One reference is the local handle's and one the FIFO's; the later checks for 1 rely on this
    // base.
    EXPECT_EQ(2, info->refCount());
    // The driver's thread may be growing the vector during a poll, so its size is read under the
    // same lock.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return complete.calls >= 3 && movePart.calls >= 3 && overrun.calls >= 3 &&
               infos.size() >= 3;
    }));
    EXPECT_NE(std::this_thread::get_id(), complete.thread.load());
    {
        std::lock_guard<std::mutex> guard(lock);
        // "info.values = 1 2 3 4" fills the detail's pair first and then the outer one, hence 3
        // and 4 here.
        EXPECT_EQ(3u, infos[0].valueA);
        EXPECT_EQ(4u, infos[0].valueB);
        EXPECT_EQ(1u, infos[0].detail.valueA);
        EXPECT_EQ(2u, infos[0].detail.valueB);
        EXPECT_EQ(L"hello", infos[0].detail.text);
        EXPECT_EQ(77u, infos[0].value64);
    }

    // An emptied object passes nothing on (one call under way may still end).
    qcPtrHandle<qcCallback> none;
    fifo.setCompleteCallback(none);
    const int stopped = complete.calls;
    const int others = overrun.calls;
    // Three more overrun calls prove that the driver keeps firing; without them the next check
    // would also pass on a driver that had merely gone quiet. With stopped at 5, complete.calls
    // may end at 5 or 6.
    ASSERT_TRUE(eventually([&] { return overrun.calls >= others + 3; }));
    EXPECT_LE(complete.calls, stopped + 1);
    EXPECT_EQ(1, c->refCount());  // the FIFO let go of it

    sim.destroy();
    const int after = movePart.calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, movePart.calls);  // nothing after the destruction returned
    EXPECT_EQ(1, m->refCount());
    EXPECT_EQ(1, info->refCount());
}

TEST(AcquisitionCallbacks, WithoutTheRegistrationInterfaceNothingIsHeld) {
    SimFolder sims;
    SimFifo sim(sims, "dadozcb0_x64r.dll", "interfaces = 24 31");
    qc_UnknownAcqFifo& fifo = sim.make();
    Counter counter;
    auto c = counter.callback();
    fifo.setCompleteCallback(c);
    fifo.setOverrunCallback(c);
    // c went to two setters, so a FIFO that kept it would show 2 or 3.
    EXPECT_EQ(1, c->refCount());
    auto info = qf_makeCallback1<const qcAcquireInfo&>([](const qcAcquireInfo&) {});
    fifo.setCompleteInfoCallback(info);
    // The information callback is held all the same, although 30 is absent from this module's
    // list.
    EXPECT_EQ(2, info->refCount());
}

TEST(AcquisitionCallbacks, ACallbackMayEndItsOwnFifo) {
    Watchdog watchdog(60s);
    SimFolder sims;
    SimFifo sim(sims, "dadozcbself_x64r.dll", "interfaces = 24 30 31\nfire = 200");
    qc_UnknownAcqFifo& fifo = sim.make();
    std::atomic<bool> ended{false}, destroyed{false};
    std::atomic<int> late{0};
    auto info = qf_makeCallback1<const qcAcquireInfo&>([&](const qcAcquireInfo&) {
        if (ended) ++late;
    });
    fifo.setOverrunInfoCallback(info);
    auto end = qf_makeCallback([&] {
        // The exchange lets exactly one call go on to the destruction; a further entry counts as
        // late.
        if (ended.exchange(true)) {
            ++late;
            return;
        }
        // The destruction must not wait for the call under way to end: this is that call, and the
        // wait would never finish.
        sim.destroy();  // on the driver's thread, inside the call
        destroyed = true;
    });
    // Registered last: from here on the driver may run `end` and destroy the FIFO at any moment,
    // so `fifo` must not be used again.
    fifo.setMovePartCallback(end);
    ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(0, late);
    EXPECT_EQ(1, end->refCount());
    EXPECT_EQ(1, info->refCount());
}

TEST(AcquisitionCallbacks, SurviveReplacementAndDestructionAtFullRate) {
    Watchdog watchdog(120s);
    SimFolder sims;
    SimFifo sim(sims, "dadozcbrace_x64r.dll", "interfaces = 24 30 31\nfire = 0");
    for (int round = 0; round < 3; ++round) {
        qc_UnknownAcqFifo& fifo = sim.make();
        std::atomic<bool> gone{false};
        std::atomic<int> calls{0}, late{0};
        const auto count = [&] {
            ++calls;
            if (gone) ++late;
        };
        std::atomic<bool> stop{false};
        std::vector<std::thread> setters;
        for (int t = 0; t < 3; ++t) {
            setters.emplace_back([&, t] {
                while (!stop) {
                    qcPtrHandle<qcCallback> plain = qf_makeCallback(count);
                    auto info = qf_makeCallback1<const qcAcquireInfo&>(
                        [&](const qcAcquireInfo&) { count(); });
                    qcPtrHandle<qcCallback> none;
                    qcPtrHandle<qcAcquireInfoCallback> noInfo;
                    // Each thread has its own pair of setters: 0 replaces and then empties the
                    // plain callback, 1 empties and refills the information one, 2 only replaces.
                    switch (t) {
                        case 0:
                            fifo.setCompleteCallback(plain);
                            fifo.setCompleteInfoCallback(info);
                            fifo.setCompleteCallback(none);
                            break;
                        case 1:
                            fifo.setMovePartCallback(plain);
                            fifo.setMovePartInfoCallback(noInfo);
                            fifo.setMovePartInfoCallback(info);
                            break;
                        default:
                            fifo.setOverrunCallback(plain);
                            fifo.setOverrunInfoCallback(info);
                            break;
                    }
                }
            });
        }
        ASSERT_TRUE(eventually([&] { return calls >= 2000; }));
        stop = true;
        // The setters use `fifo`, so they must have finished before it is destroyed; only the
        // driver's calls then race with the destruction.
        for (auto& s : setters) s.join();
        sim.destroy();  // the driver is still firing
        // Set only after destroy() has returned, so that calls ending during the destruction do
        // not count as late.
        gone = true;
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(0, late) << round;
    }
}

}  // namespace
