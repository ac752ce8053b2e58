/*
 * Checks how a lock guard calls its resource, that one thread can hold the library mutex twice,
 * and how the atomic counters cross zero. A counting resource records the guard's calls, and inner
 * scopes end each guard before the counts are read, so its destructor's calls are included.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include <tqx/std/libmutex.h>

namespace {

// Counts the calls the guard makes.
class CountingResource : public qc_Resource {
  public:
    // Counts attempts, not successes: a lock refused through answer still adds one.
    bool lock(double) override {
        ++locks;
        return answer;
    }
    bool unlock() override {
        ++unlocks;
        return true;
    }
    int locks = 0;
    int unlocks = 0;
    bool answer = true;
};

TEST(LockGuard, GuardWithoutLockNowReleasesNothing) {
    CountingResource r;
    { qcLockGuard g(&r, false); }
    EXPECT_EQ(r.locks, 0);
    EXPECT_EQ(r.unlocks, 0);
}

TEST(LockGuard, UnlockOnceThenNothingAtDestruction) {
    CountingResource r;
    {
        qcLockGuard g(r, true);
        EXPECT_EQ(g.lockCount(), 1u);
        EXPECT_TRUE(g.unlock());
        EXPECT_EQ(g.lockCount(), 0u);
    }
    EXPECT_EQ(r.locks, 1);
    EXPECT_EQ(r.unlocks, 1);
}

TEST(LockGuard, UnlockWithNothingHeldDoesNothing) {
    CountingResource r;
    {
        qcLockGuard g(&r, false);
        EXPECT_FALSE(g.unlock());
        // The count is unsigned, so taking one from zero would give its largest value.
        EXPECT_EQ(g.lockCount(), 0u) << "the count must not wrap";
    }
    EXPECT_EQ(r.unlocks, 0) << "the destructor must not unlock billions of times";
}

TEST(LockGuard, FailedLockHoldsNothing) {
    CountingResource r;
    r.answer = false;
    { qcLockGuard g(&r, true); }
    EXPECT_EQ(r.unlocks, 0);
}

TEST(LibraryMutex, OneMutexNestedGuardsReleaseInReverse) {
    EXPECT_EQ(qf_libraryMutex(), qf_libraryMutex());
    {
        qcLockGuard outer(qf_libraryMutex(), true);
        ASSERT_EQ(outer.lockCount(), 1u);
        {
            qcLockGuard inner(qf_libraryMutex(), true);
            EXPECT_EQ(inner.lockCount(), 1u);
        }
        // Starts true, so the check passes only if the thread was really refused. Another thread
        // has to ask, since the owner can lock again.
        bool otherGot = true;
        std::thread([&] { otherGot = qf_libraryMutex()->lock(0); }).join();
        EXPECT_FALSE(otherGot) << "still held by the outer guard";
    }
    bool otherGot = false;
    std::thread([&] {
        otherGot = qf_libraryMutex()->lock(0);
        // Released on the thread that took it, as ownership belongs to that thread.
        if (otherGot) qf_libraryMutex()->unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(AtomicCounters, DecrementHasNoFloor) {
    q_Int32 c = 1;
    EXPECT_EQ(qf_atomicDecrement(&c), 0);
    EXPECT_EQ(qf_atomicDecrement(&c), -1);
    EXPECT_EQ(qf_atomicIncrement(&c), 0);
}

}  // namespace
