/*
 * Tests the worker pool: turning it on and off, attaching threads, and running job lists on live,
 * stale and workerless pools. The pool state outlives a single test, so the Pool fixture stops the
 * workers afterwards and checks that no worker thread is left. Jobs are first submitted to a list
 * and then run against a pool handle, which may be null; the specs and results show which thread
 * ran each job, in what order and with what status. The last test starts a separate program, since
 * a process cannot check its own exit.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/platform/kwait.h>
#include <tqx/qip/internal/qip_pool.h>
#include <tqx/qip/qip_pool.h>

#include "job_support.h"

namespace {

using tqx::qip::test::currentRounding;
using tqx::qip::test::Handle;
using tqx::qip::test::JobRun;
using tqx::qip::test::kRoundTowardZero;
using tqx::qip::test::setRounding;

// The cast is unchecked: h must be non-null and T must match the payload, since a wrong T still
// compiles and reads unrelated fields.
template <class T>
T* object(qk_Handle h) {
    return static_cast<T*>(h->payload);
}

std::int32_t attachedThreads() {
    std::int32_t n = -1;
    EXPECT_EQ(qip_internal::attachedThreadCount(&n), qk_kOk);
    return n;
}

// The handle is filled first because one that was empty from the start would pass the null check
// even if nothing cleared it. A failing ASSERT leaves only this helper, and the calling test goes
// on.
void expectPoolOff() {
    Handle pool;
    ASSERT_EQ(qip_poolCreate(pool.get()), qk_kOk);  // a handle that holds something is emptied
    std::int32_t count = 0;
    ASSERT_EQ(qip_availableWorkers(&count, pool.get()), qk_kOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pool.h, nullptr);
}

// Every test leaves the pool off with no worker thread left.
class Pool : public ::testing::Test {
  protected:
    // The stop comes before the fault hook is cleared. It can still expect qk_kOk, because the
    // test that installs a hook has already stopped its workers by then.
    void TearDown() override {
        EXPECT_EQ(qip_shutdownWorkers(nullptr), qk_kOk);
        qip_internal::setStopFault(nullptr);
        EXPECT_EQ(qip_internal::liveWorkerThreads(), 0);
    }
};

TEST_F(Pool, OffGivesOneWorkerAndNoPool) {
    expectPoolOff();
}

TEST_F(Pool, EnabledPoolRunsJobsConcurrentlyInTheSubmittersState) {
    ASSERT_EQ(qip_enableWorkers(4), qk_kOk);
    EXPECT_EQ(qip_internal::liveWorkerThreads(), 4);
    Handle pool;
    std::int32_t count = 0;
    ASSERT_EQ(qip_availableWorkers(&count, pool.get()), qk_kOk);
    EXPECT_EQ(count, 4);
    ASSERT_NE(pool.h, nullptr);

    JobRun run({qip_kOk, qip_kOk, 0x80000B45u, qip_kOk});
    std::atomic<int> arrived{0};
    for (auto& spec : run.specs) {
        spec.arrived = &arrived;
        spec.barrier = 4;  // met only when four threads run the jobs at once
    }
    const std::uint32_t own = currentRounding();
    // The mode is changed only around the submission and restored before the run, so a job can see
    // kRoundTowardZero only if submitting it recorded the submitter's state.
    setRounding(kRoundTowardZero);
    run.submitAll();
    setRounding(own);
    EXPECT_EQ(run.run(pool.get()), 0x80000B45u);
    std::set<std::uint32_t> threads;
    for (const auto& spec : run.specs) {
        EXPECT_TRUE(spec.barrierMet) << spec.id;
        EXPECT_EQ(spec.rounding, kRoundTowardZero) << spec.id;
        threads.insert(spec.threadId);
    }
    EXPECT_EQ(threads.size(), 4u);
    ASSERT_EQ(run.results.count, 4);
    EXPECT_EQ(run.resultStatus(1), qk_kOk);
    EXPECT_EQ(run.resultStatus(2), 0x80000B45u);
    EXPECT_EQ(currentRounding(), own);
}

TEST_F(Pool, AttachingAThread) {
    Handle pool, found, none;
    ASSERT_EQ(qip_poolCreate(pool.get()), qk_kOk);
    EXPECT_EQ(qip_attachThread(nullptr, none.get()), qip_kNoPool);
    ASSERT_EQ(qip_attachThread(nullptr, pool.get()), qk_kOk);
    ASSERT_EQ(qip_threadPool(nullptr, found.get()), qk_kOk);
    EXPECT_EQ(found.h, pool.h);
    const std::int32_t before = attachedThreads();
    // A thread that leaves the kernel is detached again.
    std::thread([&] {
        EXPECT_EQ(qip_attachThread(nullptr, pool.get()), qk_kOk);
        EXPECT_EQ(attachedThreads(), before + 1);
        qk_threadDetach();
    }).join();
    EXPECT_EQ(attachedThreads(), before);
    // A stale pool hands its threads to the default pool.
    ASSERT_EQ(qip_markPoolStale(pool.get()), qk_kOk);
    ASSERT_EQ(qip_threadPool(nullptr, found.get()), qk_kOk);
    // No attach call follows the marking; asking for the thread's pool is enough to get a
    // different one, which must not be stale itself.
    EXPECT_NE(found.h, pool.h);
    EXPECT_EQ(object<qip_Pool>(found.h)->stale, 0);
}

TEST_F(Pool, StaleOrWorkerlessPoolsRunJobsInline) {
    ASSERT_EQ(qip_enableWorkers(2), qk_kOk);
    Handle stale, empty;
    std::int32_t count = 0;
    ASSERT_EQ(qip_availableWorkers(&count, stale.get()), qk_kOk);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(qip_markPoolStale(stale.get()), qk_kOk);
    ASSERT_EQ(qip_poolCreate(empty.get()), qk_kOk);
    const std::uint32_t self = tqx::platform::kwait::currentThreadId();
    // Inline means on the calling thread and in submission order. Job 2 must still run after job 1
    // fails, and that failure is what the run returns.
    for (Handle* pool : {&stale, &empty}) {
        JobRun run({qip_kOk, 0x80000B45u, qip_kOk});
        run.submitAll();
        EXPECT_EQ(run.run(pool->get()), 0x80000B45u);
        EXPECT_EQ(run.order, (std::vector<int>{0, 1, 2}));
        for (const auto& spec : run.specs) EXPECT_EQ(spec.threadId, self);
    }
}

TEST_F(Pool, RemovingTheLastWorkerRunsTheTicketsItLeaves) {
    Handle pool, worker, none;
    ASSERT_EQ(qip_poolCreate(pool.get()), qk_kOk);
    ASSERT_EQ(qip_workerCreate(worker.get()), qk_kOk);
    qip_Pool* p = object<qip_Pool>(pool.h);
    // The worker must be both in the pool's list and moved to the pool's queue; the checks below
    // want the removal to undo both links and the worker's own queue pointer.
    ASSERT_EQ(qk_arrayPushBack(&p->workers, worker.get()), qk_kOk);
    ASSERT_EQ(qip_moveWorker(worker.get(), pool.get(), &p->queue), qk_kOk);
    // Three tickets wait in the queue; the worker has no thread to run them.
    JobRun run({qip_kOk, qip_kOk, 0x80000B45u});
    run.submitAll();
    std::vector<Handle> tickets(3);
    qip_Queue* q = object<qip_Queue>(p->queue);
    const std::uint32_t pair[2] = {1, 2};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(
            qip_ticketCreate(tickets[i].get(), static_cast<qk_Handle*>(run.jobs.data) + i, pair),
            qk_kOk);
        ASSERT_EQ(qk_arrayPushBack(&q->pending, tickets[i].get()), qk_kOk);
    }
    // With one worker, index 1 is just past the end. The refusals must change nothing, because the
    // next call still has to find worker 0 and three waiting tickets.
    EXPECT_EQ(qip_removeWorker(pool.get(), 1), qip_kBadWorkerIndex);
    EXPECT_EQ(qip_removeWorker(none.get(), 0), qip_kNoPool);
    ASSERT_EQ(qip_removeWorker(pool.get(), 0), qk_kOk);
    EXPECT_EQ(p->workers.count, 0);
    EXPECT_EQ(q->workers.count, 0);
    EXPECT_EQ(q->pending.count, 0);
    EXPECT_EQ(object<qip_Worker>(worker.h)->queue, nullptr);
    EXPECT_EQ(run.order, (std::vector<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qip_waitJob(tickets[i].get(), 0.0, nullptr, nullptr), i == 2 ? 0x80000B45u : 0);
}

qk_Status failSecondStop(std::int32_t index, qk_Status status) {
    return index == 1 ? qk_kSystemRefused : status;
}

// Failing the middle one of three stops shows both halves of the rule: the error reaches the
// caller, and the worker after it is still joined.
TEST_F(Pool, StopJoinsEveryWorkerEvenWhenOneStopFails) {
    ASSERT_EQ(qip_enableWorkers(3), qk_kOk);
    ASSERT_EQ(qip_internal::liveWorkerThreads(), 3);
    qip_internal::setStopFault(failSecondStop);
    EXPECT_EQ(qip_shutdownWorkers(nullptr), qk_kSystemRefused);
    EXPECT_EQ(qip_internal::liveWorkerThreads(), 0);
    expectPoolOff();
}

// Short runs from several threads while the workers stop: every ticket is run exactly once and
// every wait ends, whether the worker, the helping submitter or the stop ran it.
TEST_F(Pool, ShortRunsFinishWhileTheWorkersStop) {
    ASSERT_EQ(qip_enableWorkers(4), qk_kOk);
    constexpr int kThreads = 3, kRunsBeforeStop = 40, kJobs = 5;
    std::atomic<int> started{0}, failures{0};
    std::atomic<std::int64_t> ran{0}, submitted{0};
    std::atomic<bool> stopped{false};
    const auto submitter = [&] {
        // Counts finished passes from 0. A submitter reports itself started at the end of pass 20,
        // its 21st, so the stop begins once all three are busy.
        int runs = 0;
        // Runs go on for as many again after the stop.
        for (int afterStop = 0; afterStop < kRunsBeforeStop; ++runs) {
            JobRun run(std::vector<qk_Status>(kJobs, qip_kOk));
            // The jobs hold raw pointers into this vector, which dies at the end of the pass, so
            // the run must not return while a job could still touch its counter.
            std::vector<std::atomic<int>> counts(kJobs);
            for (int i = 0; i < kJobs; ++i) {
                void* data = &counts[i];
                // One holder is refilled for each job. Job i must add to counts[i], so the
                // submission has to capture the argument before the next iteration replaces it.
                qip_argumentHolderSet(&run.holder, &data, tqx::qip::test::keepBlock);
                qip_submitJob(
                    &run.jobs,
                    [](qk_Handle* holder, qk_Handle*) -> qk_Status {
                        void* d = nullptr;
                        qip_argumentHolderGet(holder, &d);
                        static_cast<std::atomic<int>*>(d)->fetch_add(1);
                        return qip_kOk;
                    },
                    &run.holder);
            }
            Handle pool;
            std::int32_t count = 0;
            qip_availableWorkers(&count, pool.get());
            if (qip_runJobsAndWait(pool.get(), &run.jobs, &run.results) != qk_kOk) ++failures;
            for (auto& c : counts) {
                if (c.load() != 1) ++failures;
                ran += c.load();
            }
            submitted += kJobs;
            if (runs == kRunsBeforeStop / 2) ++started;
            // The flag is read after the run, so the first counted run may overlap the stop, while
            // the other 39 begin after it.
            if (stopped.load()) ++afterStop;
        }
        qk_threadDetach();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(submitter);
    while (started.load() < kThreads) std::this_thread::yield();
    EXPECT_EQ(qip_shutdownWorkers(nullptr), qk_kOk);
    stopped = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ran.load(), submitted.load());
    EXPECT_EQ(qip_internal::liveWorkerThreads(), 0);
}

TEST_F(Pool, EnableRefusesCountsOutOfRange) {
    for (std::int32_t n : {0, -1, 257}) EXPECT_EQ(qip_enableWorkers(n), qk_kBadArgument) << n;
    expectPoolOff();
}

}  // namespace

namespace {

// The kernel's stop at a normal exit joins the workers that are still running.
TEST(PoolAtExit, KernelStopJoinsRunningWorkers) {
    FILE* p = popen((std::string(TQX_TEST_PROGRAM_DIR) + "/qip_pool_exit").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The second line appears only if the exit reached the program's shutdown callback, and its 0
    // means that the three workers had ended by then.
    EXPECT_EQ(out, "workers 3, run 0\nat shutdown: 0 work loops\n");
}

}  // namespace
