// Handler chains and timeout policies, on a fake performance counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_handlers.h>
#include <tqx/kernel/qk_lifecycle.h>

#include "fake_clock.h"

namespace {

using tqx::kernel::test::kFakeClock;
// Deadlines and the fake clock count in ticks, so seconds are multiplied by this 1000 before they
// are compared with either.
constexpr double kFrequency = tqx::kernel::test::kFakeFrequency;
// Both statuses have the top bit set, which a timeout handler's status needs: BadArguments shows
// that a plain 0x61 is refused. Two different values let a test tell which handler ended the poll.
constexpr qk_Status kStatusA = 0x80000061u;
constexpr qk_Status kStatusB = 0x80000062u;

// The same atomic that fakeTicks reads, so a store here moves the time for every thread that
// polls; the worker thread in HandlerOnAnotherThreadStopsItsComputation depends on that.
std::atomic<double>& gNow = tqx::kernel::test::fakeNow();

void setSeconds(double s) {
    gNow.store(s * kFrequency);
}

// The nodes of a chain, first to last.
std::vector<qk_HandlerNode*> nodesOf(const qk_ThreadObject* object) {
    // The walk starts after the node that handlerChain points to, which is the chain's head and no
    // handler. The chain must exist: an exited thread's object has a null handlerChain and cannot
    // be passed here.
    std::vector<qk_HandlerNode*> nodes;
    for (qk_HandlerNode* n = object->handlerChain->next; n; n = n->next) nodes.push_back(n);
    return nodes;
}

// The cast is right only for nodes polled by qk_pollTimeout, so the tests do not call this on the
// markers around an inherited block.
qk_TimeoutPolicy* policyOf(const qk_HandlerNode* node) {
    void* payload = nullptr;
    qk_handleGetPayload(&node->object, &payload);
    return static_cast<qk_TimeoutPolicy*>(payload);
}

qk_ThreadObject* self() {
    qk_ThreadObject* o = nullptr;
    qk_currentThreadObject(&o);
    return o;
}

// Each test starts at 100 s on the fake clock with the calling thread's chain empty, so a handler
// added with 1.0 is due at 101 s, which is 101000 ticks.
class KernelHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The time is set before the clock is installed, so no reading through it can see the time
        // the previous test ended on.
        setSeconds(100);
        qk_setHandlerClock(&kFakeClock);
    }
    void TearDown() override {
        // Null takes the fake clock out again; KernelHandlersRealClock installs none and expects
        // the performance counter.
        qk_setHandlerClock(nullptr);
        qk_threadDetach();  // the chain goes with the thread's context
    }
    // The deadline counts from the fake time at the call, and a null thread means the calling
    // thread. The check is not fatal, so the registration is returned even when adding failed.
    qk_HandlerRegistration add(double seconds, qk_Status status,
                               const qk_ThreadRef* thread = nullptr) {
        qk_HandlerRegistration r;
        qk_handlerRegistrationInit(&r);
        EXPECT_EQ(qk_addTimeoutHandler(&r, thread, seconds, status), qk_kOk);
        return r;
    }
};

TEST_F(KernelHandlers, BadArguments) {
    qk_HandlerRegistration r;
    qk_handlerRegistrationInit(&r);
    EXPECT_EQ(r.id, qk_kNoHandler);
    EXPECT_EQ(qk_addTimeoutHandler(&r, nullptr, -1, kStatusA), qk_kBadArgument);
    EXPECT_EQ(qk_addTimeoutHandler(&r, nullptr, NAN, kStatusA), qk_kBadArgument);
    EXPECT_EQ(qk_addTimeoutHandler(&r, nullptr, 1, 0x61), qk_kBadArgument);
    EXPECT_EQ(qk_addTimeoutHandler(nullptr, nullptr, 1, kStatusA), qk_kBadArgument);
    // A reference without an object is an error of its own, unlike a null pointer, which selects
    // the calling thread.
    qk_ThreadRef empty{};
    EXPECT_EQ(qk_addTimeoutHandler(&r, &empty, 1, kStatusA), qk_kEmptyThreadRef);
    // None of the refused calls may leave an id in the registration or a node in the chain.
    EXPECT_EQ(r.id, qk_kNoHandler);
    EXPECT_TRUE(nodesOf(self()).empty());
}

TEST_F(KernelHandlers, NothingRegisteredPollsZero) {
    // A new thread polls before anything was registered on it, then the main thread does the same.
    std::thread([] {
        EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
        qk_threadDetach();
    }).join();
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
}

TEST_F(KernelHandlers, DeadlineNoticedWithinTheGraceFailsAndIsRearmed) {
    qk_HandlerRegistration r = add(1.0, kStatusA);
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);  // not yet due
    setSeconds(101.5);                      // 0.5 s past the deadline
    EXPECT_EQ(qk_checkTimeouts(), kStatusA);
    const auto nodes = nodesOf(self());
    ASSERT_EQ(nodes.size(), 1u);
    // The next deadline counts from the moment of notice, not from the missed deadline: 101.5 + 1
    // = 102.5 s, where 101 + 1 would give 102.
    EXPECT_EQ(policyOf(nodes[0])->deadline, 102.5 * kFrequency);
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
    // The clock stands exactly on the deadline, which already counts as due.
    setSeconds(102.5);
    EXPECT_EQ(qk_checkTimeouts(), kStatusA);  // the next interval
    EXPECT_EQ(qk_unregisterHandlers(&r), qk_kOk);
    EXPECT_EQ(r.id, qk_kNoHandler);
    EXPECT_EQ(r.thread.object, nullptr);
    EXPECT_TRUE(nodesOf(self()).empty());
}

TEST_F(KernelHandlers, DeadlineNoticedLongAfterIsRemovedQuietly) {
    qk_HandlerRegistration r = add(1.0, kStatusA);
    // For the same 1 s interval, 0.5 s late still fails in the test above while 2 s late drops the
    // handler and lets the computation go on.
    setSeconds(103.0);  // 2 s past the deadline
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
    EXPECT_TRUE(nodesOf(self()).empty());
    EXPECT_EQ(qk_unregisterHandlers(&r), qk_kOk);  // already gone: nothing to remove
}

TEST_F(KernelHandlers, ZeroTimeoutFiresOnceWithoutFailure) {
    // The deadline equals the current time, so the first poll finds it due, removes the node and
    // still reports success.
    qk_HandlerRegistration r = add(0.0, kStatusA);
    ASSERT_EQ(nodesOf(self()).size(), 1u);
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
    EXPECT_TRUE(nodesOf(self()).empty());
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
    qk_unregisterHandlers(&r);
}

TEST_F(KernelHandlers, OverflowingTimeoutIsNeverDue) {
    // 1e306 s times 1000 ticks is 1e309, beyond the largest double of about 1.8e308, so the
    // deadline becomes infinity.
    qk_HandlerRegistration r = add(1e306, kStatusA);
    const auto nodes = nodesOf(self());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(std::isinf(policyOf(nodes[0])->deadline));
    // This is 1e303 ticks, still finite and therefore still before an infinite deadline.
    setSeconds(1e300);
    EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
    qk_unregisterHandlers(&r);
}

TEST_F(KernelHandlers, NewestHandlerIsPolledFirstAndUnregisteringRemovesOnlyIt) {
    qk_HandlerRegistration a = add(1.0, kStatusA);
    qk_HandlerRegistration b = add(1.0, kStatusB);
    EXPECT_NE(a.id, b.id);
    // Both handlers were due at 101 s, so the order of the chain alone decides which status comes
    // back.
    setSeconds(101.2);
    EXPECT_EQ(qk_checkTimeouts(), kStatusB);
    EXPECT_EQ(qk_unregisterHandlers(&b), qk_kOk);
    const auto nodes = nodesOf(self());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->id, a.id);
    // The clock has not moved, yet a still fails. The poll that returned b's status must have
    // stopped there: had it reached a, a would have been rearmed to 102.2 s and this poll would
    // succeed.
    EXPECT_EQ(qk_checkTimeouts(), kStatusA);
    qk_unregisterHandlers(&a);
}

TEST_F(KernelHandlers, HandlerOnAnotherThreadStopsItsComputation) {
    qk_ThreadRef worker{};
    // The phase orders the two threads: 1 means the worker has filled in its reference, 2 means
    // the handler is on its chain and the clock has moved. The plain variables worker and seen
    // rely on this and on the join.
    std::atomic<int> phase{0};
    qk_Status seen = 0;
    std::thread t([&] {
        qk_currentThreadRefInit(&worker);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        seen = qk_checkTimeouts();
        qk_threadDetach();
    });
    while (phase.load() != 1) std::this_thread::yield();
    qk_HandlerRegistration r = add(0.5, kStatusA, &worker);
    EXPECT_EQ(r.thread.object, worker.object);
    // The deadline is 100.5 s, so the worker's poll comes 0.1 s late and fails with the status the
    // main thread chose.
    setSeconds(100.6);
    phase = 2;
    t.join();
    EXPECT_EQ(seen, kStatusA);
    qk_unregisterHandlers(&r);  // the thread has exited: nothing left to remove
    qk_threadRefRelease(&worker);
}

TEST_F(KernelHandlers, InheritedCopiesSitBetweenMarkersAndGoAsOneBlock) {
    qk_ThreadRef receiver{};
    ASSERT_EQ(qk_threadObjectCreate(&receiver, 0), qk_kOk);
    // Added before inheriting, so its place behind the second marker shows that the block goes in
    // at the front of the chain.
    qk_HandlerRegistration own = add(5.0, kStatusB, &receiver);
    qk_HandlerRegistration a = add(1.0, kStatusA);
    qk_HandlerRegistration b = add(2.0, kStatusB);

    qk_HandlerRegistration block;
    qk_handlerRegistrationInit(&block);
    // The null source means the calling thread, whose chain holds b and a.
    ASSERT_EQ(qk_inheritThreadHandlers(&block, &receiver, nullptr), qk_kOk);
    EXPECT_NE(block.id, qk_kNoHandler);
    EXPECT_EQ(block.thread.object, receiver.object);

    const auto source = nodesOf(self());  // b, a
    const auto nodes = nodesOf(receiver.object);
    ASSERT_EQ(nodes.size(), 5u);  // marker, copies, marker, own
    // Both markers carry the block's id and have no poll function; that one id is what
    // unregistering the whole block goes by.
    EXPECT_EQ(nodes[0]->id, block.id);
    EXPECT_EQ(nodes[0]->poll, nullptr);
    EXPECT_EQ(nodes[3]->id, block.id);
    EXPECT_EQ(nodes[3]->poll, nullptr);
    EXPECT_EQ(nodes[4]->id, own.id);
    // The copies, in reverse order of the source chain, with its deadlines.
    for (int i = 0; i < 2; ++i) {
        const qk_HandlerNode* copy = nodes[1 + i];
        // With the source as b, a the first copy pairs with source[1], which is a, and the second
        // with source[0], which is b.
        const qk_HandlerNode* original = source[1 - i];
        EXPECT_EQ(copy->poll, &qk_pollTimeout);
        EXPECT_NE(copy->id, original->id);
        // Each copy has a policy object of its own, so rearming one deadline leaves the other
        // alone.
        EXPECT_NE(copy->object, original->object);
        EXPECT_EQ(policyOf(copy)->deadline, policyOf(original)->deadline);
        EXPECT_EQ(policyOf(copy)->status, policyOf(original)->status);
        EXPECT_EQ(policyOf(copy)->isClone, 1u);
        EXPECT_EQ(policyOf(original)->wasCloned, 1u);
    }

    EXPECT_EQ(qk_unregisterHandlers(&block), qk_kOk);
    const auto after = nodesOf(receiver.object);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->id, own.id);
    EXPECT_EQ(nodesOf(self()).size(), 2u);

    qk_unregisterHandlers(&a);
    qk_unregisterHandlers(&b);
    qk_unregisterHandlers(&own);
    qk_threadRefRelease(&receiver);
}

TEST_F(KernelHandlers, InheritingFromAnEmptyChainAddsNothing) {
    qk_ThreadRef receiver{};
    ASSERT_EQ(qk_threadObjectCreate(&receiver, 0), qk_kOk);
    qk_HandlerRegistration own = add(5.0, kStatusB, &receiver);
    qk_HandlerRegistration block;
    qk_handlerRegistrationInit(&block);
    EXPECT_EQ(qk_inheritThreadHandlers(&block, &receiver, nullptr), qk_kOk);
    // With nothing to copy not even the markers are added, and the unset registration can still be
    // unregistered.
    EXPECT_EQ(block.id, qk_kNoHandler);
    EXPECT_EQ(qk_unregisterHandlers(&block), qk_kOk);
    EXPECT_EQ(nodesOf(receiver.object).size(), 1u);
    // Inheriting from itself is nothing either.
    EXPECT_EQ(qk_inheritThreadHandlers(&block, &receiver, &receiver), qk_kOk);
    EXPECT_EQ(block.id, qk_kNoHandler);
    qk_unregisterHandlers(&block);
    qk_unregisterHandlers(&own);
    qk_threadRefRelease(&receiver);
}

TEST_F(KernelHandlers, ExitedThreadRefusesHandlers) {
    qk_ThreadRef gone{};
    std::thread([&] {
        qk_currentThreadRefInit(&gone);
        qk_threadDetach();
    }).join();
    // The reference keeps the object readable after the thread has gone; its chain is already
    // dropped, which is why new handlers are refused.
    EXPECT_EQ(gone.object->exiting, 1u);
    EXPECT_EQ(gone.object->handlerChain, nullptr);
    qk_HandlerRegistration r;
    qk_handlerRegistrationInit(&r);
    EXPECT_EQ(qk_addTimeoutHandler(&r, &gone, 1.0, kStatusA), qk_kThreadExiting);
    EXPECT_EQ(r.id, qk_kNoHandler);
    // An empty source chain can make inheriting a successful no-op, so the source gets a handler
    // to let the refusal come from the receiver.
    qk_HandlerRegistration a = add(1.0, kStatusA);
    EXPECT_EQ(qk_inheritThreadHandlers(&r, &gone, nullptr), qk_kThreadExiting);
    qk_unregisterHandlers(&r);
    qk_unregisterHandlers(&a);
    qk_threadRefRelease(&gone);
}

// A computation given a time limit stops with the time-limit status.
TEST_F(KernelHandlers, ComputationWithATimeLimitStops) {
    qk_HandlerRegistration limit = add(2.0, qk_kTimeLimit);
    qk_Status s = qk_kOk;
    int steps = 0;
    // The step cap ends the loop should the handler not fire.
    while (qk_succeeded(s) && steps < 1000000) {
        ++steps;
        gNow.store(gNow.load() + 0.01 * kFrequency);  // each step takes 10 ms
        s = qk_checkTimeouts();
    }
    EXPECT_EQ(s, qk_kTimeLimit);
    // Each step adds 10 ticks from 100000, and the deadline is 102000, so step 200 lands on it
    // exactly. Whole ticks add up without rounding.
    EXPECT_EQ(steps, 200);
    qk_unregisterHandlers(&limit);
}

// Runs without the fixture, so it polls the real counter and has to detach the thread itself. The
// 30 s bound on a separate clock keeps a handler that does not fire from hanging the test.
TEST(KernelHandlersRealClock, TimeLimitEndsALoopOnThePerformanceCounter) {
    qk_HandlerRegistration limit;
    qk_handlerRegistrationInit(&limit);
    ASSERT_EQ(qk_addTimeoutHandler(&limit, nullptr, 0.05, qk_kTimeLimit), qk_kOk);
    qk_Status s = qk_kOk;
    const auto start = std::chrono::steady_clock::now();
    while (qk_succeeded(s) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        s = qk_checkTimeouts();
    EXPECT_EQ(s, qk_kTimeLimit);
    qk_unregisterHandlers(&limit);
    qk_threadDetach();
}

}  // namespace
