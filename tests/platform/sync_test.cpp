/*
 * Checks semaphores, events, mutexes and threads that are reached through handles and follow the
 * waiting and ownership rules of the Windows calls. The KernelObjects fixture notes the number of
 * open handles, closes those handed to keep() and expects the old number back, so a leaked handle
 * fails the test that made it. A wait with timeout 0 probes an object without blocking, though a
 * successful probe also consumes what it finds. Mutexes and priorities belong to a thread, so
 * those tests start a second thread to see the other side.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <tqx/platform/sync.h>
#include <tqx/platform/thread.h>

namespace plat = tqx::platform;

namespace {

// Closes the handles a test made, so each test leaves the handle table as it found it.
class KernelObjects : public ::testing::Test {
  protected:
    void SetUp() override { before_ = plat::openHandleCount(); }
    // Results of closeHandle are ignored here; the count is what decides. A test that closes a
    // handle itself either does not pass it to keep() or clears made_ afterwards.
    void TearDown() override {
        for (plat::Handle h : made_) plat::closeHandle(h);
        EXPECT_EQ(plat::openHandleCount(), before_);
    }
    // Records the handle and passes it on, so it can wrap a create call. There is no lock: a test
    // that calls it from another thread joins that thread before using made_ itself.
    plat::Handle keep(plat::Handle h) {
        EXPECT_NE(h, nullptr);
        made_.push_back(h);
        return h;
    }
    std::vector<plat::Handle> made_;
    std::size_t before_ = 0;
};

TEST_F(KernelObjects, SemaphoreCountsUpToItsMaximum) {
    plat::Handle s = keep(plat::createSemaphore(1, 2, L"", nullptr));
    // Starts at -1 so that the 1 read below must come from the call, which reports the count
    // before the release.
    q_Int32 previous = -1;
    EXPECT_TRUE(plat::releaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    // The count went from 1 to 2, its maximum, so one more is refused and changes nothing: exactly
    // two waits succeed below and the third times out.
    EXPECT_FALSE(plat::releaseSemaphore(s, 1, nullptr)) << "count would pass the maximum";
    EXPECT_EQ(plat::waitForObject(s, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForObject(s, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForObject(s, 0), plat::kWaitTimeout);
}

TEST_F(KernelObjects, BadSemaphoreCountsAreRefused) {
    // Pairs of initial count and maximum: a maximum of 0, a start above the maximum, a negative
    // start, a negative maximum.
    const q_Int32 cases[][2] = {{0, 0}, {2, 1}, {-1, 3}, {0, -5}};
    for (const auto& c : cases) {
        // Preset to Created, so finding Failed shows that the call wrote its result even though it
        // returned no handle.
        plat::CreateResult r = plat::CreateResult::Created;
        EXPECT_EQ(plat::createSemaphore(c[0], c[1], L"", &r), nullptr) << c[0] << "/" << c[1];
        EXPECT_EQ(r, plat::CreateResult::Failed);
    }
}

TEST_F(KernelObjects, AutoResetEventIsConsumedManualResetStays) {
    plat::Handle autoEvent = keep(plat::createEvent(false, true, L"", nullptr));
    plat::Handle manual = keep(plat::createEvent(true, true, L"", nullptr));
    EXPECT_EQ(plat::waitForObject(autoEvent, 0), plat::kWaitObject0);
    // The first wait took the signal with it. The manual event below passes two waits and goes
    // quiet only after resetEvent.
    EXPECT_EQ(plat::waitForObject(autoEvent, 0), plat::kWaitTimeout);
    EXPECT_EQ(plat::waitForObject(manual, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForObject(manual, 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::resetEvent(manual));
    EXPECT_EQ(plat::waitForObject(manual, 0), plat::kWaitTimeout);
}

TEST_F(KernelObjects, MutexIsReentrantAndOnlyItsOwnerReleasesIt) {
    plat::Handle m = keep(plat::createMutex(false, L"", nullptr));
    EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0);
    // Both start as true, the wrong answer, so the checks below can pass only if the thread has
    // set them.
    bool otherGot = true, otherReleased = true;
    std::thread([&] {
        otherGot = plat::waitForObject(m, 0) == plat::kWaitObject0;
        otherReleased = plat::releaseMutex(m);
    }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_FALSE(otherReleased);
    // Two waits by this thread took the mutex twice, so two releases are due; the third finds
    // nothing held.
    EXPECT_TRUE(plat::releaseMutex(m));
    EXPECT_TRUE(plat::releaseMutex(m));
    EXPECT_FALSE(plat::releaseMutex(m)) << "released more often than locked";
}

TEST_F(KernelObjects, MutexOfAnEndedOwnerIsAcquiredAsAbandoned) {
    plat::Handle m = keep(plat::createMutex(false, L"", nullptr));
    std::thread([&] { EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0); }).join();
    // Abandoned still means acquired: this thread now owns the mutex and has to release it. The
    // 5000 is an upper limit, not an expected delay.
    EXPECT_EQ(plat::waitForObject(m, 5000), plat::kWaitAbandoned0);
    // Now it is an ordinary mutex of this thread.
    EXPECT_TRUE(plat::releaseMutex(m));
    EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::releaseMutex(m));
}

TEST_F(KernelObjects, InitiallyOwnedMutexBelongsToItsCreator) {
    plat::Handle m = keep(plat::createMutex(true, L"", nullptr));
    bool otherGot = true;
    // Compared with a timeout instead of success, so an abandoned or failed answer would count as
    // wrong too.
    std::thread([&] { otherGot = plat::waitForObject(m, 0) != plat::kWaitTimeout; }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(plat::releaseMutex(m));
}

TEST_F(KernelObjects, InitiallyOwnedMutexIsAbandonedWhenItsCreatorEnds) {
    // Created owned, and also re-entered, by a thread that ends without releasing it.
    plat::Handle m = nullptr;
    std::thread([&] {
        m = keep(plat::createMutex(true, L"", nullptr));
        // The creator now holds the mutex twice. Both holds have to end with the thread, or the
        // waiter below would time out.
        EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0);
    }).join();
    std::atomic<q_UInt32> waited{0};
    std::thread([&] { waited = plat::waitForObject(m, 5000); }).join();
    EXPECT_EQ(waited.load(), plat::kWaitAbandoned0);
    // The waiter ended too while owning it: the next one finds it abandoned again, once.
    EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitAbandoned0);
    EXPECT_TRUE(plat::releaseMutex(m));
    // The abandoned state was reported to the previous wait and is used up, so this one gets the
    // plain answer.
    EXPECT_EQ(plat::waitForObject(m, 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::releaseMutex(m));
}

TEST_F(KernelObjects, NamedObjectsAreSharedByKindAndVanishWithTheirLastHandle) {
    plat::CreateResult r;
    // Not passed to keep(), because the test closes it itself to see the object live on through b.
    plat::Handle a = plat::createEvent(true, false, L"tqx-test-named", &r);
    EXPECT_EQ(r, plat::CreateResult::Created);
    // Asks for an auto-reset event that starts signalled, the opposite of a on both counts, so the
    // waits below can tell whose settings hold.
    plat::Handle b = keep(plat::createEvent(false, true, L"tqx-test-named", &r));
    EXPECT_EQ(r, plat::CreateResult::Opened);
    // The second create opened the first object: its own arguments do not apply.
    EXPECT_EQ(plat::waitForObject(b, 0), plat::kWaitTimeout);
    EXPECT_TRUE(plat::setEvent(a));
    EXPECT_EQ(plat::waitForObject(b, 0), plat::kWaitObject0);
    // Names are shared across kinds: a mutex cannot take a name an event is using, and the reason
    // given differs from a plain failure.
    EXPECT_EQ(plat::createMutex(false, L"tqx-test-named", &r), nullptr);
    EXPECT_EQ(r, plat::CreateResult::KindConflict);
    EXPECT_TRUE(plat::closeHandle(a));
    plat::closeHandle(b);
    // b was closed by hand, so its entry has to go before TearDown closes the list. With both
    // handles gone the name is free, even for another kind of object.
    made_.clear();
    keep(plat::createMutex(false, L"tqx-test-named", &r));
    EXPECT_EQ(r, plat::CreateResult::Created);
}

TEST_F(KernelObjects, DuplicateKeepsTheObjectAndStaleHandlesAreRefused) {
    plat::Handle s = plat::createSemaphore(0, 1, L"", nullptr);
    // The duplicate is a handle of its own, so closing s leaves the semaphore alive. The later
    // calls on s must fail instead of reaching the object through its old number.
    plat::Handle d = keep(plat::duplicateHandle(s));
    EXPECT_NE(d, s);
    EXPECT_TRUE(plat::closeHandle(s));
    EXPECT_FALSE(plat::closeHandle(s));
    EXPECT_EQ(plat::waitForObject(s, 0), plat::kWaitFailed);
    EXPECT_FALSE(plat::releaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(plat::duplicateHandle(s), nullptr);
    EXPECT_TRUE(plat::releaseSemaphore(d, 1, nullptr));
    EXPECT_EQ(plat::waitForObject(d, 0), plat::kWaitObject0);
    plat::ObjectKind kind;
    EXPECT_TRUE(plat::objectKind(d, &kind));
    EXPECT_EQ(kind, plat::ObjectKind::Semaphore);
    EXPECT_FALSE(plat::objectKind(reinterpret_cast<plat::Handle>(0x12345), &kind));
}

TEST_F(KernelObjects, WaitForAnyTakesTheLowestSignalledIndex) {
    plat::Handle a = keep(plat::createSemaphore(0, 1, L"", nullptr));
    plat::Handle b = keep(plat::createSemaphore(1, 1, L"", nullptr));
    plat::Handle c = keep(plat::createSemaphore(1, 1, L"", nullptr));
    const plat::Handle hs[3] = {a, b, c};
    // b and c are both ready, but just the lowest index is taken. c keeps its count, so the next
    // call returns index 2, and the third finds all three empty and times out.
    EXPECT_EQ(plat::waitForAny(hs, 3, 0), plat::kWaitObject0 + 1);
    EXPECT_EQ(plat::waitForAny(hs, 3, 0), plat::kWaitObject0 + 2);
    EXPECT_EQ(plat::waitForAny(hs, 3, 20), plat::kWaitTimeout);
    EXPECT_EQ(plat::waitForAny(hs, 0, 0), plat::kWaitFailed);
    EXPECT_EQ(plat::waitForAny(nullptr, 1, 0), plat::kWaitFailed);
}

TEST_F(KernelObjects, AWaitEndsWhenAnotherThreadSignals) {
    plat::Handle e = keep(plat::createEvent(false, false, L"", nullptr));
    // It does not matter whether the signal or the wait comes first: an auto-reset event stays
    // signalled until a wait takes it, so the endless wait cannot miss it.
    std::thread t([&] { plat::setEvent(e); });
    EXPECT_EQ(plat::waitForObject(e, plat::kInfinite), plat::kWaitObject0);
    t.join();
}

// Adds up the wParam of each message until getMessage returns false for the quit message, whose
// own wParam is therefore not added.
q_UInt32 waitForQuit(void* arg) {
    auto* seen = static_cast<std::atomic<int>*>(arg);
    plat::Message m;
    while (plat::getMessage(&m)) seen->fetch_add(static_cast<int>(m.wParam));
    return 0;
}

TEST_F(KernelObjects, StartedThreadGetsItsMessagesAndItsHandleSignalsItsEnd) {
    // Shared with the new thread by pointer, so it must outlive it; the endless wait further down
    // makes sure the thread has ended before this goes out of scope.
    std::atomic<int> seen{0};
    q_UInt32 id = 0;
    plat::Handle t = keep(plat::createThread(waitForQuit, &seen, 0, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, plat::currentThreadId());
    // The queue exists from the start: messages posted at once are not lost.
    EXPECT_TRUE(plat::postThreadMessage(id, 0x400, 5, 0));
    EXPECT_TRUE(plat::postThreadMessage(id, 0x400, 7, 0));
    // The thread is still waiting for messages, so its handle is not signalled yet.
    EXPECT_EQ(plat::waitForObject(t, 50), plat::kWaitTimeout);
    EXPECT_TRUE(plat::postThreadMessage(id, plat::kWmQuit, 0, 0));
    EXPECT_EQ(plat::waitForObject(t, plat::kInfinite), plat::kWaitObject0);
    // The two posted messages carried 5 and 7, so 12 shows that both arrived before the quit
    // message.
    EXPECT_EQ(seen.load(), 12);
    // A thread object stays signalled; the ended thread has no queue.
    EXPECT_EQ(plat::waitForObject(t, 0), plat::kWaitObject0);
    EXPECT_FALSE(plat::postThreadMessage(id, 0x400, 0, 0));
}

TEST_F(KernelObjects, ForeignThreadHandleIsSignalledWhenItEnds) {
    plat::Handle h = nullptr;
    std::atomic<bool> go{false};
    // A thread started by the standard library, not by createThread. It opens a handle to itself,
    // which must stay usable after it has ended.
    std::thread t([&] {
        h = plat::openCurrentThread();
        go = true;
    });
    // The join makes h, a plain variable, readable here; keep() follows on this thread.
    t.join();
    ASSERT_TRUE(go);
    keep(h);
    EXPECT_EQ(plat::waitForObject(h, 5000), plat::kWaitObject0);
}

TEST_F(KernelObjects, PriorityIsRecordedPerThread) {
    plat::Handle self = keep(plat::openCurrentThread());
    int p = 99;
    ASSERT_TRUE(plat::threadPriority(self, &p));
    const int original = p;
    EXPECT_TRUE(plat::setThreadPriority(self, plat::kPriorityHighest));
    EXPECT_EQ(plat::currentThreadPriority(), plat::kPriorityHighest);
    int other = 99;
    std::thread([&] { other = plat::currentThreadPriority(); }).join();
    // The new thread reports normal although the one that started it is at highest, so priority is
    // not inherited.
    EXPECT_EQ(other, plat::kPriorityNormal);
    // The test runner's own thread was changed, and later tests run on it, so the old value is put
    // back.
    plat::setCurrentThreadPriority(original);
}

}  // namespace
