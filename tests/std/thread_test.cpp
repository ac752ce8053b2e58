/*
 * Exercises the library's thread handles and thread-local slots on real threads. A test fills a
 * ThreadRun, passes its address to a started thread, joins with waitForEnd and only then reads
 * what the thread and its exit hooks recorded. That order matters: the record lives on the test's
 * stack and only its log is locked, so the join is what makes the other fields ready to read. The
 * log's letters show the order of events, as in "b1" for a body followed by its hook.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tqx/platform/thread.h>
#include <tqx/std/thread.h>
#include <tqx/std/tls.h>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// What a started thread saw and did, filled by the thread, read after it ended.
struct ThreadRun {
    // Guards log alone. The test sets waitOn and throwKind before the thread starts; the thread
    // writes the rest, read after the join.
    std::mutex lock;
    std::string log;
    q_UInt32 id = 0;
    // 99 lies outside the levels 0 to 6, so a body that never stored its level cannot pass a
    // check.
    q_UInt32 level = 99;
    int hooksAccepted = 0;
    bool refused33rd = false;
    qcEvent* waitOn = nullptr;
    bool sawBreak = false;
    int throwKind = 0;  // 1: BrokenLock, 2: a qcException
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        log += s;
    }
};

// Logs 1 when the handle passed in has the id the thread stored, else 0. The body must therefore
// store run->id before it ends, though not before it registers the hook.
void hook(const qcThreadID& thread, void* argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    run->add(std::to_string(thread.id() == run->id ? 1 : 0));
}

void logHookNumber(const qcThreadID&, void* argument) {
    static_cast<ThreadRun*>(argument)->add("h");
}

// Logs "b" before registering the hook, then ends in one of three ways: by returning, by a broken
// wait, or by the exception throwKind selects. The hook is registered first so that it must run in
// each case.
void body(void* argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    qcThreadID self = qcThreadID::current();
    run->id = self.id();
    run->level = qcThreadID::currentPriorityLevel();
    run->add("b");
    self.addExitHook(hook, run);
    if (run->waitOn) {
        try {
            run->waitOn->lock(kInf);
        } catch (const qc_Resource::BrokenLock&) {
            run->sawBreak = true;
            // Passed on after being noted, so that the exception also leaves the body as an
            // escaping one.
            throw;
        }
    }
    if (run->throwKind == 1) throw qc_Resource::BrokenLock();
    if (run->throwKind == 2) throw qcBadPointer();
}

TEST(LibraryThreads, StartRunAndJoin) {
    ThreadRun run;
    qcThreadID t = qcThreadID::create(body, &run);
    ASSERT_TRUE(t);
    t.waitForEnd();
    EXPECT_EQ(run.log, "b1") << "the hook ran with the thread's own handle";
    EXPECT_EQ(run.id, t.id());
    EXPECT_NE(t.id(), qcThreadID::current().id());
    // No level was given to create; the new thread runs at level 3, which PriorityLevels pairs
    // with priority 0.
    EXPECT_EQ(run.level, 3u);
}

// Registers one hook that logs "1" and 31 that log "h", which makes 32, then tries one more. The
// refusal must come as CouldNotRegister and leave the accepted hooks in place.
void manyHooks(void* argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    qcThreadID self = qcThreadID::current();
    self.addExitHook(hook, run);  // runs last
    for (int i = 1; i < 32; ++i) {
        self.addExitHook(logHookNumber, run);
        ++run->hooksAccepted;
    }
    try {
        self.addExitHook(logHookNumber, run);
    } catch (const qcThreadID::CouldNotRegister&) {
        run->refused33rd = true;
    }
    // Soon enough for hook, which compares this id only once the body has ended.
    run->id = self.id();
}

TEST(LibraryThreads, ExitHooksRunLastFirstAndThe33rdIsRefused) {
    ThreadRun run;
    qcThreadID t = qcThreadID::create(manyHooks, &run);
    t.waitForEnd();
    EXPECT_EQ(run.hooksAccepted, 31);
    EXPECT_TRUE(run.refused33rd);
    EXPECT_EQ(run.log, std::string(31, 'h') + "1");
}

TEST(LibraryThreads, EscapingLibraryExceptionsEndTheThreadNormally) {
    for (int kind : {1, 2}) {
        ThreadRun run;
        run.throwKind = kind;
        qcThreadID t = qcThreadID::create(body, &run);
        t.waitForEnd();
        EXPECT_EQ(run.log, "b1") << kind;
    }
}

TEST(LibraryThreads, BreakSignalFreesAnInfiniteWait) {
    // Nothing sets this event, so only the break can end the wait. It is declared before the
    // thread starts and outlives it through the join.
    qcEvent never(true, false);
    ThreadRun run;
    run.waitOn = &never;
    qcThreadID t = qcThreadID::create(body, &run);
    // The break is kept until the thread waits, so it is never lost to a race.
    t.breakWait();
    t.waitForEnd();
    EXPECT_TRUE(run.sawBreak);
    EXPECT_EQ(run.log, "b1");
}

TEST(LibraryThreads, TwoJoinersBothReturn) {
    qcEvent release(true, false);
    ThreadRun run;
    run.waitOn = &release;
    qcThreadID t = qcThreadID::create(body, &run);
    std::thread other([t] { t.waitForEnd(); });
    // May come before the body reaches its wait; the event has to stay set for the wait to return
    // all the same.
    release.set();
    t.waitForEnd();
    other.join();
    // Joining a thread that has already ended returns too.
    t.waitForEnd();
    EXPECT_EQ(run.log, "b1");
}

TEST(LibraryThreads, EmptyHandleJoinReturnsAtOnce) {
    qcThreadID empty;
    empty.waitForEnd();
    EXPECT_THROW(empty.id(), qcBadPointer);
    EXPECT_THROW(qcThreadID::create(nullptr, nullptr), qcThreadID::CreateFailed);
    // Level 7 is one past the last. The body would dereference its null argument, so the refusal
    // has to come before any thread runs it.
    EXPECT_THROW(qcThreadID::create(body, nullptr, 7), qcThreadID::CreateFailed);
}

TEST(LibraryThreads, PriorityLevels) {
    const int priorities[7] = {-15, -2, -1, 0, 1, 2, 15};
    for (q_UInt32 level = 0; level < 7; ++level) {
        EXPECT_EQ(qf_priorityForLevel(level), priorities[level]);
        EXPECT_EQ(qf_levelForPriority(priorities[level]), level);
        ThreadRun run;
        qcThreadID::create(body, &run, level).waitForEnd();
        EXPECT_EQ(run.level, level);
    }
    // Priorities outside the table all map to the top level, 6.
    for (int other : {3, -3, 14, -16, 100}) EXPECT_EQ(qf_levelForPriority(other), 6u) << other;
}

TEST(LibraryThreads, KeepPriorityTakesTheCreatorsLevel) {
    const struct {
        // The last case, 7, is not in the priority table and so gives level 6. Each creator is a
        // thread of its own, which leaves the priority of the test's thread alone.
        int creator;
        q_UInt32 level;
    } cases[] = {{2, 5}, {15, 6}, {-15, 0}, {7, 6}};
    for (const auto& c : cases) {
        ThreadRun run;
        std::thread([&] {
            tqx::platform::setCurrentThreadPriority(c.creator);
            qcThreadID::create(body, &run, qc_Thread::keepPriority).waitForEnd();
            qcThreadID::detachCurrent();
        }).join();
        EXPECT_EQ(run.level, c.level) << c.creator;
    }
}

TEST(LibraryThreads, ForeignThreadsAreAdoptedOnceAndLeaveThroughTheirHook) {
    // The test's own thread was adopted before (the first adopted thread of the process is kept
    // by a static); a second foreign thread is listed and gets the unlisting hook.
    ASSERT_TRUE(qcThreadID::current());
    std::thread([] {
        qcThreadID a = qcThreadID::current();
        qcThreadID b = qcThreadID::current();
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(a.get()->exitHookCount, 1u) << "the unlisting hook";
        // Listed (1), the slot holds no reference, plus a and b.
        EXPECT_EQ(a->refCount(), 3);
        // A bare pointer, valid after the detach only because a and b still hold references.
        const qc_Thread* record = a.get();
        qcThreadID::detachCurrent();
        // The three references less the list's own leave those of a and b.
        EXPECT_EQ(record->refCount(), 2) << "unlisted by the hook";
        qcThreadID c = qcThreadID::current();
        EXPECT_NE(c.get(), nullptr);
        // The old record is still alive through a and b, so its address cannot have been reused
        // for the new one.
        EXPECT_NE(c.get(), record) << "after detaching, the thread is adopted anew";
        qcThreadID::detachCurrent();
    }).join();
}

TEST(TlsSlots, ValuesArePerThreadAndFreedWithTheThread) {
    static qcTlsSlot slotA;
    static qcTlsSlot slotB;
    // The slots outlive the test: they are left empty for a later run, however it ends.
    struct Clear {
        ~Clear() {
            slotA.set(nullptr);
            slotB.set(nullptr);
        }
    } clear;
    int a = 1, b = 2;
    EXPECT_EQ(slotA.get(), nullptr);
    slotA.set(&a);
    EXPECT_EQ(slotA.get(), &a);
    EXPECT_EQ(slotB.get(), nullptr);
    // Starts as non-null so that a null afterwards proves the thread read its own empty slot.
    void* seen = &b;
    ThreadRun run;
    struct Args {
        void** seen;
        int* b;
    } args{&seen, &b};
    qcThreadID t = qcThreadID::create(
        [](void* p) {
            auto* args = static_cast<Args*>(p);
            *args->seen = slotA.get();
            slotA.set(args->b);
            slotB.set(args->b);
        },
        &args);
    t.waitForEnd();
    EXPECT_EQ(seen, nullptr) << "a value set on one thread is not visible on another";
    EXPECT_EQ(slotA.get(), &a);
    // A slot made after this thread's table: reads null, grows on storing.
    qcTlsSlot late;
    EXPECT_EQ(late.get(), nullptr);
    late.set(&b);
    EXPECT_EQ(late.get(), &b);
    EXPECT_GT(late.number(), slotB.number());
}

}  // namespace
