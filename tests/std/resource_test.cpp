/*
 * Checks the conversion of timeouts and the behaviour of semaphores, events, mutexes and critical
 * sections, including named and duplicated handles. Ownership belongs to a thread, so tests about
 * exclusion, abandonment or broken waits start a second thread and join it before looking at the
 * outcome. Most waits use a zero or short timeout, which turns a wrong state into a failed check
 * rather than a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <tqx/std/libmutex.h>
#include <tqx/std/resource.h>
#include <tqx/std/thread.h>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Timeouts, SecondsBecomeClampedMilliseconds) {
    // Fractions of a millisecond are dropped, except that a positive time never becomes 0: 0.0015
    // s is 1.5 ms and gives 1, while 0.0005 s is 0.5 ms and also gives 1. The longest finite wait
    // is 2147483647 ms; one more becomes 0xFFFFFFFF, the infinite wait. NaN counts as no wait.
    const struct {
        double seconds;
        q_UInt32 ms;
    } cases[] = {
        {kInf, 0xFFFFFFFFu},
        {0.0, 0},
        {-0.0, 0},
        {-1.0, 0},  // never a wait of nearly fifty days
        {-kInf, 0},
        {std::nan(""), 0},
        {0.0005, 1},  // a positive time waits at least 1 ms
        {1e-300, 1},
        {0.0015, 1},
        {2.5, 2500},
        {2147483.647, 2147483647u},
        {2147483.648, 0xFFFFFFFFu},  // beyond the longest finite wait: for ever
        {1e300, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(qf_timeoutToMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST(Resources, ErrorCodes) {
    EXPECT_EQ(qc_Resource::BrokenLock().code(), 0u);
    EXPECT_EQ(qc_Resource::Timeout().code(), 0x10002100u);
    EXPECT_EQ(qc_Resource::NamedObjectExists().code(), 0x10002102u);
    EXPECT_EQ(qc_Resource::NameConflict().code(), 0x10002104u);
    EXPECT_EQ(qc_Resource::CreateFailed().code(), 0x10002105u);
    EXPECT_EQ(qc_Resource::InternalUnlockErr().code(), 0x1000210Eu);
    EXPECT_EQ(qcThreadID::CouldNotRegister().code(), 0x10002101u);
    EXPECT_EQ(qcThreadID::CreateFailed().code(), 0x10002103u);
}

TEST(Resources, LockWithTimeouts) {
    // Starts at count 0 with a maximum of 1. A lock that times out returns false rather than
    // throwing, and the refused second unlock leaves the count at 1, so the infinite wait at the
    // end returns at once.
    qcSemaphore s(0, 1);
    EXPECT_FALSE(s.lock(0));
    EXPECT_FALSE(s.lock(0.0005));
    EXPECT_FALSE(s.lock(-5));
    EXPECT_TRUE(s.unlock());
    EXPECT_FALSE(s.unlock()) << "at its maximum";
    EXPECT_TRUE(s.lock(kInf));
}

TEST(Resources, EventsByKind) {
    // The first argument selects manual reset, the second the initial state. A successful lock
    // resets an automatic event, whereas a manual one stays set until reset().
    qcEvent autoEvent(false, false);
    EXPECT_FALSE(autoEvent.lock(0));
    EXPECT_TRUE(autoEvent.set());
    EXPECT_TRUE(autoEvent.lock(0));
    EXPECT_FALSE(autoEvent.lock(0));
    qcEvent manual(true, true);
    EXPECT_TRUE(manual.lock(0));
    EXPECT_TRUE(manual.lock(0));
    EXPECT_TRUE(manual.reset());
    EXPECT_FALSE(manual.lock(0));
}

TEST(Resources, NamedObjectsExistOnceAndKnowTheirKind) {
    qcMutex unnamed;
    EXPECT_TRUE(unnamed.created());
    qcMutex first(false, L"tqx-resource-test");
    EXPECT_TRUE(first.created());
    // The third argument says whether an existing object is acceptable: true opens it and
    // created() is false, false throws. An object of another kind under that name is a conflict
    // even with true.
    qcMutex second(false, L"tqx-resource-test", true);
    EXPECT_FALSE(second.created());
    EXPECT_THROW(qcMutex(false, L"tqx-resource-test", false), qc_Resource::NamedObjectExists);
    EXPECT_THROW(qcEvent(false, false, L"tqx-resource-test"), qc_Resource::NameConflict);
    EXPECT_THROW(qcSemaphore(0, 1, L"tqx-resource-test", true), qc_Resource::NameConflict);
    // Both handles name one mutex: the owner of one owns the other.
    ASSERT_TRUE(first.lock(0));
    // Starts as true so that only a lock that really ran and failed can clear it. The attempt
    // needs another thread because the owner could lock its own mutex again.
    bool otherGot = true;
    std::thread([&] { otherGot = second.lock(0); }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(second.unlock());
}

TEST(Resources, BadSemaphoreCountsAndHandlesAreRefused) {
    EXPECT_THROW(qcSemaphore(2, 1), qc_Resource::CreateFailed);
    EXPECT_THROW(qcSemaphore(0, 0), qc_Resource::CreateFailed);
    qcEvent notASemaphore(false, false);
    // The handle is valid but belongs to an event, so the kind is checked and not just null.
    EXPECT_THROW(qcSemaphore_fromHandle{notASemaphore.handle()}, qc_Resource::CreateFailed);
    EXPECT_THROW(qcSemaphore_fromHandle{nullptr}, qc_Resource::CreateFailed);
}

TEST(Resources, SemaphoreFromAHandleHoldsItsOwnDuplicate) {
    auto original = std::make_unique<qcSemaphore>(0, 2);
    qcSemaphore_fromHandle copy(original->handle());
    EXPECT_NE(copy.handle(), original->handle());
    // Raises the shared count from 0 to 1 through the original; the copy then takes exactly that
    // one after the original is gone, so both handles reach the same semaphore.
    EXPECT_TRUE(original->unlock());
    original.reset();
    EXPECT_TRUE(copy.lock(0));
    EXPECT_FALSE(copy.lock(0));
}

TEST(Resources, MutexOfAnEndedOwnerIsAcquired) {
    // Owned by a lock, or from its creation on: either way the owner ends without unlocking.
    for (const bool createdOwned : {false, true}) {
        // Held outside the thread so that the mutex outlives the owner that creates or locks it.
        std::unique_ptr<qcMutex> m;
        if (!createdOwned) m = std::make_unique<qcMutex>();
        std::thread([&] {
            if (createdOwned) {
                m = std::make_unique<qcMutex>(true);
            } else {
                ASSERT_TRUE(m->lock(0));
            }
        }).join();
        EXPECT_TRUE(m->lock(5.0)) << "abandoned: acquired; created owned " << createdOwned;
        EXPECT_TRUE(m->unlock());
        // The new owner holds it exactly once; nothing of the ended owner's hold is left to
        // release.
        EXPECT_FALSE(m->unlock());
    }
}

TEST(Resources, ReleasedBreakSignalIsTestedFirstAndConsumed) {
    // Set and manual-reset, so a lock would succeed at once; the exception below therefore shows
    // that the break is looked at before the event.
    qcEvent free(true, true);
    // On an adopted thread of its own, so the test thread's signal is untouched.
    std::thread([&] {
        qcThreadID self = qcThreadID::current();
        ASSERT_TRUE(self);
        self.breakWait();
        EXPECT_THROW(free.lock(kInf), qc_Resource::BrokenLock);
        EXPECT_TRUE(free.lock(0)) << "the break was consumed by the wait it broke";
        qcThreadID::detachCurrent();
    }).join();
}

TEST(Resources, CriticalSectionIsReentrant) {
    qcCriticalSection section;
    {
        qcCriticalSectionGuard a(section);
        qcCriticalSectionGuard b(section);
    }
    bool entered = false;
    // Gets in only if both nested guards have left the section; otherwise the join would not
    // return.
    std::thread([&] {
        qcCriticalSectionGuard g(section);
        entered = true;
    }).join();
    EXPECT_TRUE(entered);
}

}  // namespace
