// Kernel thread references, thread objects and contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/platform/kwait.h>

#include "context_holder.h"

namespace {

std::uint32_t countOf(const qk_ThreadRef& r) {
    return r.object ? r.object->refCount : 0;
}

using tqx::kernel::test::ContextHolder;

// Checks the status of calls given null or empty arguments. A null pointer for the reference or
// for a required output gives qk_kBadArgument, while an empty reference gives qk_kEmptyThreadRef
// where the call needs an object; release, compare and object lookup accept an empty one.
TEST(KernelThreadRef, StatusTable) {
    qk_ThreadRef empty{};
    qk_ThreadRef made{};
    ASSERT_EQ(qk_threadObjectCreate(&made, 0), qk_kOk);
    std::uint32_t u = 0;
    std::int32_t i = 0;
    qk_ThreadObject* object = nullptr;
    qk_Handle handle = nullptr;
    struct Case {
        const char* what;
        qk_Status status;
        qk_Status expected;
    };
    // The calls run here, top to bottom, as the entries are initialized; the loop below only
    // compares stored results. The order matters for `empty`: the refused qk_threadRefInitCopy
    // must leave it empty, or the later entries that expect qk_kEmptyThreadRef would fail.
    const Case cases[] = {
        {"refInit(null)", qk_threadRefInit(nullptr), qk_kBadArgument},
        {"refInitCopy(null source)", qk_threadRefInitCopy(&empty, nullptr), qk_kBadArgument},
        {"refAssign(null)", qk_threadRefAssign(nullptr, &made), qk_kBadArgument},
        {"refRelease(null)", qk_threadRefRelease(nullptr), qk_kBadArgument},
        {"refObject(null out)", qk_threadRefObject(&made, nullptr), qk_kBadArgument},
        {"refCompare(null out)", qk_threadRefCompare(&made, &empty, nullptr), qk_kBadArgument},
        {"getId(null out)", qk_threadGetId(&made, nullptr), qk_kBadArgument},
        {"getId(empty)", qk_threadGetId(&empty, &u), qk_kEmptyThreadRef},
        {"getAttributes(empty)", qk_threadGetAttributes(&empty, &u, &u, nullptr, nullptr, nullptr),
         qk_kEmptyThreadRef},
        {"getAttributes(null out)",
         qk_threadGetAttributes(&made, nullptr, &u, nullptr, nullptr, nullptr), qk_kBadArgument},
        {"setUserHandle(empty)", qk_threadSetUserHandle(&empty, &handle), qk_kEmptyThreadRef},
        {"getUserHandle(null)", qk_threadGetUserHandle(&made, nullptr), qk_kBadArgument},
        {"join(empty)", qk_threadJoin(&empty), qk_kEmptyThreadRef},
        {"join(null)", qk_threadJoin(nullptr), qk_kBadArgument},
        {"objectCreate(null)", qk_threadObjectCreate(nullptr, 1), qk_kBadArgument},
        {"hasContext(null)", qk_hasThreadContext(nullptr), qk_kBadArgument},
        {"currentObject(null)", qk_currentThreadObject(nullptr), qk_kBadArgument},
        {"currentRefInit(null)", qk_currentThreadRefInit(nullptr), qk_kBadArgument},
        {"refObject(empty)", qk_threadRefObject(&empty, &object), qk_kOk},
        {"refCompare(empty, made)", qk_threadRefCompare(&empty, &made, &i), qk_kOk},
        {"refRelease(empty)", qk_threadRefRelease(&empty), qk_kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(object, nullptr);
    qk_threadRefRelease(&made);
}

// Follows one object's count through the ways of gaining and losing a reference: 1 on creation, 2
// with b, 3 with c, back to 2 when b is released and to 1 when c is assigned an empty reference.
TEST(KernelThreadRef, CountsOfCopyAssignAndRelease) {
    qk_ThreadRef a{}, b{}, c{};
    ASSERT_EQ(qk_threadObjectCreate(&a, 0), qk_kOk);
    EXPECT_EQ(countOf(a), 1u);
    EXPECT_EQ(qk_threadRefAssign(&a, &a), qk_kOk);  // itself: no change
    EXPECT_EQ(countOf(a), 1u);
    EXPECT_EQ(qk_threadRefInitCopy(&b, &a), qk_kOk);
    EXPECT_EQ(countOf(a), 2u);
    EXPECT_EQ(qk_threadRefAssign(&b, &a), qk_kOk);  // same object through another reference
    EXPECT_EQ(countOf(a), 2u);
    EXPECT_EQ(qk_threadRefAssign(&c, &b), qk_kOk);
    EXPECT_EQ(countOf(a), 3u);
    qk_ThreadObject* object = nullptr;
    EXPECT_EQ(qk_threadRefObject(&c, &object), qk_kOk);
    EXPECT_EQ(object, a.object);

    // Releasing one of the references leaves the object alive and empties only that one.
    EXPECT_EQ(qk_threadRefRelease(&b), qk_kOk);
    EXPECT_EQ(b.object, nullptr);
    EXPECT_EQ(countOf(a), 2u);
    qk_ThreadRef empty{};
    EXPECT_EQ(qk_threadRefAssign(&c, &empty), qk_kOk);
    EXPECT_EQ(countOf(a), 1u);
    EXPECT_EQ(qk_threadRefRelease(&a), qk_kOk);
}

TEST(KernelThreadRef, AssigningWhatTheOldObjectHoldsKeepsItAlive) {
    // `ref` holds the only count of X, and X's parent reference the only count of Y: assigning
    // X's parent to `ref` must take Y before X (and with it X's parent) goes.
    qk_ThreadRef ref{}, y{};
    ASSERT_EQ(qk_threadObjectCreate(&ref, 0), qk_kOk);
    ASSERT_EQ(qk_threadObjectCreate(&y, 0), qk_kOk);
    qk_ThreadObject* yObject = y.object;
    ref.object->parent = y;  // the count moves into X
    // The struct copy above took no count. If y kept its pointer too, two references would stand
    // for a single count and the object could be released twice.
    y.object = nullptr;
    EXPECT_EQ(qk_threadRefAssign(&ref, &ref.object->parent), qk_kOk);
    EXPECT_EQ(ref.object, yObject);
    // The assignment adds one count to Y, and the end of X takes away the one its parent reference
    // held: 1 to 2 and back to 1.
    EXPECT_EQ(countOf(ref), 1u);
    qk_threadRefRelease(&ref);
}

TEST(KernelThreadRef, CompareOrdersByObject) {
    qk_ThreadRef a{}, b{}, a2{};
    ASSERT_EQ(qk_threadObjectCreate(&a, 0), qk_kOk);
    ASSERT_EQ(qk_threadObjectCreate(&b, 0), qk_kOk);
    qk_threadRefInitCopy(&a2, &a);
    std::int32_t r = 9;
    EXPECT_EQ(qk_threadRefCompare(&a, &a2, &r), qk_kOk);
    EXPECT_EQ(r, 0);
    std::int32_t ab = 0, ba = 0;
    qk_threadRefCompare(&a, &b, &ab);
    qk_threadRefCompare(&b, &a, &ba);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(ab, -ba);
    qk_threadRefRelease(&a);
    qk_threadRefRelease(&a2);
    qk_threadRefRelease(&b);
}

// Contrasts the two values of the create flag: 0 gives an object tied to no thread, with id
// 0xFFFFFFFF and a null handle, while 1, used on a running thread, gives one with a real id and a
// handle.
TEST(KernelThreadObject, FieldsAfterCreation) {
    qk_ThreadRef other{};
    ASSERT_EQ(qk_threadObjectCreate(&other, 0), qk_kOk);
    std::uint32_t id = 0;
    EXPECT_EQ(qk_threadGetId(&other, &id), qk_kOk);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(other.object->threadHandle, nullptr);
    std::uint32_t a = 0, b = 7, c = 0, uses = 0;
    EXPECT_EQ(qk_threadGetAttributes(&other, &a, &b, &c, &uses, nullptr), qk_kOk);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 0xFFFFFFFFu);
    EXPECT_EQ(uses, 1u);
    EXPECT_EQ(qk_threadGetAttributes(&other, &a, &b, nullptr, &uses, nullptr), qk_kOk);
    // The use count includes the call that reads it, so the second query gives 2. It goes up even
    // though the third output is null this time.
    EXPECT_EQ(uses, 2u);
    qk_threadRefRelease(&other);

    std::thread([] {
        qk_ThreadRef mine{};
        ASSERT_EQ(qk_threadObjectCreate(&mine, 1), qk_kOk);
        EXPECT_NE(mine.object->threadHandle, nullptr);
        std::uint32_t myId = 0;
        qk_threadGetId(&mine, &myId);
        EXPECT_NE(myId, 0xFFFFFFFFu);
        qk_threadRefRelease(&mine);
    }).join();
}

TEST(KernelThreadObject, UserHandleIsCopiedInAndOut) {
    qk_ThreadRef t{};
    ASSERT_EQ(qk_threadObjectCreate(&t, 0), qk_kOk);
    void* payload = nullptr;
    ASSERT_EQ(qk_allocZeroed(16, &payload), qk_kOk);
    // The header is on the stack, where the test can read its ownCount directly. It must outlive
    // every handle to it, including the copy kept by the thread object.
    qk_Object header{};
    ASSERT_EQ(qk_objectInitDefault(&header, payload), qk_kOk);
    qk_Handle h = nullptr;
    ASSERT_EQ(qk_handleInit(&h, &header), qk_kOk);
    EXPECT_EQ(qk_threadSetUserHandle(&t, &h), qk_kOk);
    EXPECT_EQ(header.ownCount, 2u);
    qk_Handle back = nullptr;
    EXPECT_EQ(qk_threadGetUserHandle(&t, &back), qk_kOk);
    EXPECT_EQ(back, h);
    // One count each for h, for the copy inside the thread object and for back. Getting the handle
    // therefore hands the caller a count that it must release.
    EXPECT_EQ(header.ownCount, 3u);
    qk_handleRelease(&back);
    qk_handleRelease(&h);
    qk_threadRefRelease(&t);  // the object's destroy releases the last count
}

TEST(KernelThreadContext, OneContextPerThreadAndItsObject) {
    // A new thread starts without a context, whatever earlier tests did on the main thread.
    std::thread([] {
        std::uint32_t has = 1;
        EXPECT_EQ(qk_hasThreadContext(&has), qk_kOk);
        EXPECT_EQ(has, 0u);
        qk_ThreadContext* c1 = nullptr;
        qk_ThreadContext* c2 = nullptr;
        ASSERT_EQ(qk_getThreadContext(&c1, 1, nullptr), qk_kOk);
        ASSERT_EQ(qk_getThreadContext(&c2, 1, nullptr), qk_kOk);
        EXPECT_NE(c1, nullptr);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(qk_hasThreadContext(&has), qk_kOk);
        EXPECT_EQ(has, 1u);
        qk_ThreadObject* self = nullptr;
        EXPECT_EQ(qk_currentThreadObject(&self), qk_kOk);
        EXPECT_EQ(self, c1->thread.object);
        EXPECT_EQ(self->threadId, tqx::platform::kwait::currentThreadId());
        EXPECT_EQ(qk_threadDetach(), qk_kOk);
        EXPECT_EQ(qk_hasThreadContext(&has), qk_kOk);
        EXPECT_EQ(has, 0u);
        EXPECT_EQ(qk_threadDetach(), qk_kOk);  // without a context: nothing to do
    }).join();
}

TEST(KernelThreadContext, ContextAroundAGivenObject) {
    qk_ThreadRef given{};
    ASSERT_EQ(qk_threadObjectCreate(&given, 0), qk_kOk);
    std::thread([&] {
        qk_ThreadContext* c = nullptr;
        // Passing an object makes the context use that one and take its own count, from 1 to 2.
        // Detach gives the count back and marks the object as exiting; `given` keeps the object
        // alive so that both can be read after the join.
        ASSERT_EQ(qk_getThreadContext(&c, 1, given.object), qk_kOk);
        EXPECT_EQ(c->thread.object, given.object);
        EXPECT_EQ(countOf(given), 2u);
        EXPECT_EQ(qk_threadDetach(), qk_kOk);
    }).join();
    EXPECT_EQ(countOf(given), 1u);
    EXPECT_EQ(given.object->exiting, 1u);
    qk_threadRefRelease(&given);
}

// A callback receives just one argument, already used for the number to record, so the destination
// goes through this global. A test sets it before starting its thread and clears it after the
// join, so no lock is needed.
std::vector<int>* gExitOrder = nullptr;
qk_Status recordExit(void* argument) {
    // The argument is the number itself carried in a pointer, not an address, and must not be
    // dereferenced.
    gExitOrder->push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
    return qk_kOk;
}

TEST(KernelThreadContext, TwelveExitCallbacksGrowTheListAndRunLastFirst) {
    std::vector<int> order;
    gExitOrder = &order;
    std::vector<std::int32_t> capacities;
    std::thread([&] {
        qk_ThreadContext* c = nullptr;
        ASSERT_EQ(qk_getThreadContext(&c, 1, nullptr), qk_kOk);
        for (std::intptr_t i = 1; i <= 12; ++i) {
            ASSERT_EQ(qk_pushThreadExitCallback(&recordExit, reinterpret_cast<void*>(i)), qk_kOk);
            // Records a capacity only when it changes. Twelve records cannot fit in the first 10
            // places, so the list has to grow, once and to 24, which gives {10, 24}.
            if (capacities.empty() || capacities.back() != c->exitCallbacks.capacity)
                capacities.push_back(c->exitCallbacks.capacity);
        }
        EXPECT_EQ(c->exitCallbacks.count, 12);
        EXPECT_EQ(c->exitCallbacks.records[0].flags, 0x32u);
        EXPECT_EQ(qk_threadDetach(), qk_kOk);
    }).join();
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{10, 24}));
    EXPECT_EQ(order, (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    gExitOrder = nullptr;
}

qk_Status failingExit(void*) {
    return 0x80000023u;
}

// The callbacks run last first: 3 is recorded, the failing one returns 0x80000023, and 1 is still
// recorded. Detach then returns the failing status to its caller.
TEST(KernelThreadContext, AFailingExitCallbackDoesNotCancelTheOthers) {
    std::vector<int> order;
    gExitOrder = &order;
    qk_Status detached = 0;
    std::thread([&] {
        qk_pushThreadExitCallback(&recordExit, reinterpret_cast<void*>(1));
        qk_pushThreadExitCallback(&failingExit, nullptr);
        qk_pushThreadExitCallback(&recordExit, reinterpret_cast<void*>(3));
        detached = qk_threadDetach();
    }).join();
    EXPECT_EQ(detached, 0x80000023u);
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
    gExitOrder = nullptr;
}

TEST(KernelThreadJoin, JoinOfAnEndedThreadReturnsPromptly) {
    ContextHolder t;
    qk_ThreadRef ref{};
    // The test's own count keeps the object valid for the joins, whatever the holder does with its
    // reference when its thread leaves.
    qk_threadRefInitCopy(&ref, t.ref());
    t.leave();
    EXPECT_EQ(t.detachResult(), qk_kOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_threadJoin(&ref), qk_kOk);
    // Two joiners both return: the first passed the finished signal on.
    EXPECT_EQ(qk_threadJoin(&ref), qk_kOk);
    // Generous: the thread has ended, so neither join waits for the 200 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    qk_threadRefRelease(&ref);
}

TEST(KernelThreadJoin, JoinWaitsForTheThreadToLeaveTheKernel) {
    ContextHolder t;
    qk_ThreadRef ref{};
    qk_threadRefInitCopy(&ref, t.ref());
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        EXPECT_EQ(qk_threadJoin(&ref), qk_kOk);
        joined = true;
    });
    // The pause gives a join that returned too early time to set the flag. If the joiner has not
    // started yet, the flag is still false, so a slow machine cannot fail this check.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(joined.load());
    t.release();
    // The joiner thread uses ref, so it must have finished before ref is released below. A
    // qk_threadJoin that missed the thread's leaving would hang the test here.
    joiner.join();
    EXPECT_TRUE(joined.load());
    t.leave();
    qk_threadRefRelease(&ref);
}

}  // namespace
