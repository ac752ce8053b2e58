// Kernel synchronisation objects and run-once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <tqx/kernel/internal/qk_once.h>
#include <tqx/kernel/internal/qk_publish.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_sync.h>

namespace {

// Ownership is counted. Creating with 1 takes the mutex once and the lock below takes it a second
// time, so two unlocks succeed and the third is refused.
TEST(KernelMutex, LocksReentrantlyAndRefusesUnlockByOthers) {
    qk_MutexSlot m{};
    std::uint32_t owned = 7;
    ASSERT_EQ(qk_mutexCreate(&m, 1, &owned), qk_kOk);
    EXPECT_EQ(owned, 1u);
    EXPECT_EQ(m.valid, 1u);
    std::uint32_t acquired = 0;
    EXPECT_EQ(qk_mutexLock(&m, &acquired), qk_kOk);  // the owner locks again
    EXPECT_EQ(acquired, 1u);

    std::uint32_t otherUnlock = 0;
    // Joined at once, so the status can be read without a lock. The refused attempt must not use
    // up one of the owner's two holds, or the second unlock below would fail.
    std::thread([&] { otherUnlock = qk_mutexUnlock(&m); }).join();
    EXPECT_EQ(otherUnlock, qk_kSystemRefused);

    EXPECT_EQ(qk_mutexUnlock(&m), qk_kOk);
    EXPECT_EQ(qk_mutexUnlock(&m), qk_kOk);
    EXPECT_EQ(qk_mutexUnlock(&m), qk_kSystemRefused);  // no longer owned
    EXPECT_EQ(qk_mutexClose(&m), qk_kOk);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_EQ(qk_mutexClose(&m), qk_kOk);  // a second close does nothing
}

// The first thread locks and ends without unlocking, and the join makes sure it is gone. The next
// lock must then report a normal acquisition, with qk_kOk and 1, and not an error or an endless
// wait.
TEST(KernelMutex, MutexOfAnEndedOwnerIsAcquired) {
    qk_MutexSlot m{};
    ASSERT_EQ(qk_mutexCreate(&m, 0, nullptr), qk_kOk);
    std::thread([&] { EXPECT_EQ(qk_mutexLock(&m, nullptr), qk_kOk); }).join();
    std::uint32_t acquired = 0;
    EXPECT_EQ(qk_mutexLock(&m, &acquired), qk_kOk);
    EXPECT_EQ(acquired, 1u);
    EXPECT_EQ(qk_mutexUnlock(&m), qk_kOk);
    qk_mutexClose(&m);
}

TEST(KernelSync, NullAndEmptySlots) {
    qk_MutexSlot emptyMutex{};
    qk_EventSlot emptyEvent{};
    qk_CriticalSection* neverCreated = nullptr;
    std::uint32_t out = 5;
    struct Case {
        const char* what;
        qk_Status status;
        qk_Status expected;
    };
    // The calls run while the array is being filled, from top to bottom; the loop afterwards only
    // compares, and the text names the row that failed. Using an empty slot is a bad argument,
    // whereas closing or destroying one succeeds.
    const Case cases[] = {
        {"mutexCreate(null)", qk_mutexCreate(nullptr, 0, nullptr), qk_kBadArgument},
        {"mutexLock(empty)", qk_mutexLock(&emptyMutex, nullptr), qk_kBadArgument},
        {"mutexUnlock(empty)", qk_mutexUnlock(&emptyMutex), qk_kBadArgument},
        {"critSecCreate(null)", qk_critSecCreate(nullptr), qk_kBadArgument},
        {"critSecLeave(empty)", qk_critSecLeave(&neverCreated), qk_kBadArgument},
        {"critSecDestroy(empty)", qk_critSecDestroy(&neverCreated), qk_kOk},
        {"threadLockEnter(empty)", qk_threadLockEnter(&neverCreated, nullptr), qk_kBadArgument},
        {"eventWait(empty)", qk_eventWait(&emptyEvent, 0, nullptr), qk_kBadArgument},
        {"eventSet(empty)", qk_eventSet(&emptyEvent), qk_kBadArgument},
        {"eventClose(empty)", qk_eventClose(&emptyEvent), qk_kOk},
        {"semaphoreRelease(null)", qk_semaphoreRelease(nullptr), qk_kBadArgument},
        {"runOnce(null function)", qk_runOnce(nullptr, nullptr, &out), qk_kBadArgument},
        {"runOnce(null flag)", qk_runOnce([](void*) { return qk_kOk; }, nullptr, nullptr),
         qk_kBadArgument},
        {"onceMutex(null)", qk_onceMutex(nullptr), qk_kBadArgument},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

    // A refused enter still has to report 0 through its second parameter, so a caller that looks
    // only at that value does not believe it is inside.
    EXPECT_EQ(qk_critSecEnter(&neverCreated, &out), qk_kBadArgument);
    EXPECT_EQ(out, 0u);
}

TEST(KernelCriticalSection, EntersReentrantlyAndExcludesOthers) {
    qk_CriticalSection* cs = reinterpret_cast<qk_CriticalSection*>(1);  // create empties it first
    ASSERT_EQ(qk_critSecCreate(&cs), qk_kOk);
    ASSERT_NE(cs, nullptr);
    std::uint32_t entered = 0;
    EXPECT_EQ(qk_critSecEnter(&cs, &entered), qk_kOk);
    EXPECT_EQ(entered, 1u);
    EXPECT_EQ(qk_critSecEnter(&cs, nullptr), qk_kOk);

    std::atomic<bool> inside{false};
    // This thread has to block in its enter until the main thread has left as often as it entered,
    // which is twice.
    std::thread other([&] {
        qk_critSecEnter(&cs, nullptr);
        inside = true;
        qk_critSecLeave(&cs);
    });
    // Gives the other thread time to reach its enter. If it starts later than that, inside is
    // still false, so slow scheduling cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inside.load());
    EXPECT_EQ(qk_critSecLeave(&cs), qk_kOk);
    EXPECT_FALSE(inside.load());  // still entered once
    EXPECT_EQ(qk_critSecLeave(&cs), qk_kOk);
    // The join has to precede the destroy, because the other thread uses the section until its
    // leave returns.
    other.join();
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(qk_critSecDestroy(&cs), qk_kOk);
    EXPECT_EQ(cs, nullptr);
}

TEST(KernelEvent, ZeroWaitTestsAndForeverWaits) {
    qk_EventSlot e{};
    // With 0, 0 the event is auto-reset and starts unsignalled; the 1, 1 further down makes a
    // manual-reset event that starts signalled.
    ASSERT_EQ(qk_eventCreate(&e, 0, 0), qk_kOk);
    std::uint32_t signalled = 9;
    // A wait that times out is not a failure: the status is qk_kOk and only the out value tells
    // the two outcomes apart.
    EXPECT_EQ(qk_eventWait(&e, 0, &signalled), qk_kOk);
    EXPECT_EQ(signalled, 0u);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        qk_eventSet(&e);
    });
    // The delay in the setter makes it likely that this wait is already blocking. Should the set
    // come first, the event stays signalled until a wait takes it, so the result is the same.
    EXPECT_EQ(qk_eventWait(&e, qk_kWaitForever, &signalled), qk_kOk);
    EXPECT_EQ(signalled, 1u);
    setter.join();
    // Auto-reset: the wait consumed it.
    EXPECT_EQ(qk_eventWait(&e, 10, &signalled), qk_kOk);
    EXPECT_EQ(signalled, 0u);
    qk_eventClose(&e);

    ASSERT_EQ(qk_eventCreate(&e, 1, 1), qk_kOk);  // manual reset stays signalled
    // Two waits are needed, since an auto-reset event would pass the first one too.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(qk_eventWait(&e, 0, &signalled), qk_kOk);
        EXPECT_EQ(signalled, 1u);
    }
    qk_eventClose(&e);
}

TEST(KernelSemaphore, ReleaseStopsAtTheMaximum) {
    qk_OsHandle s = nullptr;
    // The count starts at 0 with a maximum of 1. The first release raises it to 1 and the second
    // would make it 2, so it is refused. Creating with 2 and 1 fails because the start lies above
    // the maximum.
    ASSERT_EQ(qk_semaphoreCreate(&s, 0, 1), qk_kOk);
    EXPECT_EQ(qk_semaphoreRelease(s), qk_kOk);
    EXPECT_EQ(qk_semaphoreRelease(s), qk_kSystemRefused);
    EXPECT_EQ(qk_osHandleClose(&s), qk_kOk);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(qk_semaphoreCreate(&s, 2, 1), qk_kSystemRefused);
}

// Run-once.

struct CountingInit {
    // Counts its runs for qk_runOnce, which takes a plain function and a void pointer; hence the
    // static run() that gets the object as its argument. The sleep keeps a run open so that a
    // second caller can arrive during it.
    std::atomic<int> calls{0};
    qk_Status result = qk_kOk;
    static qk_Status run(void* p) {
        auto* self = static_cast<CountingInit*>(p);
        self->calls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return self->result;
    }
};

TEST(KernelRunOnce, TwoThreadsOnOneFlagRunItOnce) {
    CountingInit init;
    std::uint32_t flag = 0;
    qk_Status a = 1, b = 1;
    std::thread t1([&] { a = qk_runOnce(&CountingInit::run, &init, &flag); });
    std::thread t2([&] { b = qk_runOnce(&CountingInit::run, &init, &flag); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, qk_kOk);
    EXPECT_EQ(b, qk_kOk);
    EXPECT_EQ(init.calls.load(), 1);
    EXPECT_EQ(flag, 1u);
    // The flag is already 1, so this call succeeds without running the function and the count
    // stays at 1.
    EXPECT_EQ(qk_runOnce(&CountingInit::run, &init, &flag), qk_kOk);
    EXPECT_EQ(init.calls.load(), 1);
}

// A failure leaves the flag at 0, so each of the three calls runs the function: two fail, the
// third succeeds and sets the flag to 1.
TEST(KernelRunOnce, FailingFunctionIsRetried) {
    CountingInit init;
    init.result = 0x80000023u;
    std::uint32_t flag = 0;
    EXPECT_EQ(qk_runOnce(&CountingInit::run, &init, &flag), 0x80000023u);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(qk_runOnce(&CountingInit::run, &init, &flag), 0x80000023u);
    init.result = qk_kOk;
    EXPECT_EQ(qk_runOnce(&CountingInit::run, &init, &flag), qk_kOk);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(init.calls.load(), 3);
}

// The inner call has a flag of its own, separate from the outer one. outer() returns the inner
// status, so a failing inner function would make the outer run fail as well.
struct Nested {
    std::uint32_t innerFlag = 0;
    int innerCalls = 0;
    static qk_Status inner(void* p) {
        static_cast<Nested*>(p)->innerCalls++;
        return qk_kOk;
    }
    static qk_Status outer(void* p) {
        auto* self = static_cast<Nested*>(p);
        // The once mutex is held here; its owner takes it again.
        return qk_runOnce(&inner, self, &self->innerFlag);
    }
};

// If the once mutex could not be taken again by its owner, this test would hang instead of
// failing.
TEST(KernelRunOnce, NestedRunOnceOnTheSameThread) {
    Nested n;
    std::uint32_t outerFlag = 0;
    EXPECT_EQ(qk_runOnce(&Nested::outer, &n, &outerFlag), qk_kOk);
    EXPECT_EQ(outerFlag, 1u);
    EXPECT_EQ(n.innerFlag, 1u);
    EXPECT_EQ(n.innerCalls, 1);
}

// Callers receive a pointer to the shared slot itself, not a slot of their own, so the test does
// not close it.
TEST(KernelRunOnce, OnceMutexIsOneProcessWideObject) {
    qk_MutexSlot* a = nullptr;
    qk_MutexSlot* b = nullptr;
    ASSERT_EQ(qk_onceMutex(&a), qk_kOk);
    ASSERT_EQ(qk_onceMutex(&b), qk_kOk);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
}

// The creation of a process-wide object by one caller while others wait.

TEST(KernelPublishedOnce, WaitersGetTheFailureOfTheCreatorInsteadOfWaitingForEver) {
    tqx::kernel::PublishedOnce once;
    std::atomic<int> attempts{0};
    std::atomic<bool> release{false};
    // Counts the attempt, then holds it open until release is set. Waiting for attempts to leave 0
    // tells the main thread that the first caller is inside the creation before any waiter starts.
    auto failing = [&] {
        attempts++;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return qk_Status{0x80000023u};
    };
    qk_Status creator = 0;
    std::thread first([&] { creator = once.get(failing); });
    while (attempts.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    constexpr int kWaiters = 4;
    std::vector<qk_Status> results(kWaiters, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] { results[i] = once.get(failing); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Has to be set before the joins, as the creator does not return until then. A caller that
    // begins its own attempt afterwards finds it already true and fails at once.
    release = true;
    first.join();
    for (auto& w : waiters) w.join();

    EXPECT_EQ(creator, 0x80000023u);
    // Every waiter returned a failure: the creator's, or its own when it arrived after the
    // failure was published and tried again itself.
    for (qk_Status r : results) EXPECT_EQ(r, 0x80000023u);
    EXPECT_FALSE(once.ready());

    // A later caller tries again, and success is kept.
    int made = 0;
    // The first call creates and the second finds the success kept, so made ends at 1 and not 2.
    EXPECT_EQ(once.get([&] {
        made++;
        return qk_kOk;
    }),
              qk_kOk);
    EXPECT_EQ(once.get([&] {
        made++;
        return qk_kOk;
    }),
              qk_kOk);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(once.ready());
}

TEST(KernelPublishedOnce, ConcurrentFirstCallersCreateOnce) {
    tqx::kernel::PublishedOnce once;
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    std::vector<qk_Status> results(8, 1);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The 10 ms in the creator let the other threads pile up behind it; all eight must
            // come back with its success.
            results[i] = once.get([&] {
                made++;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return qk_kOk;
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    for (qk_Status r : results) EXPECT_EQ(r, qk_kOk);
}

TEST(KernelOnce, ConcurrentFirstCallersRunItOnceAndSeeItsWork) {
    tqx::kernel::Once once;
    std::atomic<int> runs{0};
    int made = 0;  // written by the one run, read by every caller after theirs returns
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(once.run([&] {
                runs++;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                made = 42;
                return qk_kOk;
            }),
                      qk_kOk);
            // Checked right after the thread's own run() returns. A caller let through before the
            // work was finished would miss the 42 and leave seen below 8.
            if (made == 42) seen++;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(seen.load(), 8);
}

TEST(KernelOnce, AFailedOrThrowingRunIsTriedAgain) {
    tqx::kernel::Once once;
    int runs = 0;
    EXPECT_EQ(once.run([&] {
        runs++;
        return qk_Status{0x80000023u};
    }),
              0x80000023u);
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_THROW(once.run([&]() -> qk_Status {
        runs++;
        throw std::runtime_error("no memory");
    }),
                 std::runtime_error);
    // The exception must leave the object ready for another attempt, otherwise this call would
    // hang or skip its function. Runs so far are one failure and one throw; this makes three, and
    // the last call adds none.
    EXPECT_EQ(once.run([&] {
        runs++;
        return qk_kOk;
    }),
              qk_kOk);
    EXPECT_EQ(once.run([&] {
        runs++;
        return qk_kOk;
    }),
              qk_kOk);
    EXPECT_EQ(runs, 3);
}

// The caller's lock is held around the first run only: later callers never take it.
TEST(KernelOnce, RunUnderHoldsTheCallersLockForTheFirstRunOnly) {
    tqx::kernel::Once once;
    std::mutex outer;
    int guards = 0;
    bool heldDuringRun = false;
    // Counts how often the lock is asked for. The guard is returned by value, so whoever called
    // this decides how long outer stays locked.
    const auto lock = [&] {
        guards++;
        return std::unique_lock<std::mutex>(outer);
    };
    const auto run = [&] {
        // The probe needs a thread of its own, because try_lock on a std::mutex the calling thread
        // already holds is undefined. If it does get the lock it must give it back before the
        // thread ends.
        std::thread([&] {
            heldDuringRun = !outer.try_lock();
            if (!heldDuringRun) outer.unlock();
        }).join();
        return qk_kOk;
    };
    EXPECT_EQ(once.runUnder(lock, run), qk_kOk);
    EXPECT_TRUE(heldDuringRun);
    EXPECT_EQ(guards, 1);
    // The function passed here would fail if it ran, so qk_kOk shows that it was skipped, and the
    // unchanged count shows that the lock was not asked for either.
    EXPECT_EQ(once.runUnder(lock, [] { return qk_Status{0x80000023u}; }), qk_kOk);
    EXPECT_EQ(guards, 1);
}

}  // namespace
