/*
 * Jobs are submitted to lists, run inline, through a ticket or on another thread, and their
 * outcomes are read back through result handles, status slots and tickets. Submission moves the
 * argument holder's block into the job and captures the submitter's floating-point control and
 * timeout handlers; running applies them around the job body and then gives the running thread its
 * own state back. The JobRun fixture owns the lists, and its spec records let each test see order,
 * rounding and timeouts. Specs must outlive the jobs, which hold only pointers to them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/qip/qip_job.h>

#include "job_support.h"

namespace {

using tqx::qip::test::currentRounding;
using tqx::qip::test::Handle;
using tqx::qip::test::JobRun;
using tqx::qip::test::keepBlock;
using tqx::qip::test::kRoundTowardZero;
using tqx::qip::test::setRounding;

// A ticket for a job that nobody ran.
struct PendingTicket {
    JobRun run{{qip_kOk}};
    // Declared after run, so the ticket is released before the list and the specs its job reads.
    Handle ticket;
    PendingTicket() {
        run.submitAll();
        const std::uint32_t none[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        EXPECT_EQ(qip_ticketCreate(ticket.get(), static_cast<qk_Handle*>(run.jobs.data), none),
                  qk_kOk);
    }
};

TEST(JobWait, TimeoutsAreCheckedFirst) {
    // The ticket is null as well, so getting the timeout's status proves which check comes first.
    // The value -0.0001 must not be rounded to 0, and NaN needs care because it compares false
    // with everything, including a test for less than 0.
    for (double bad : {-1.0, -0.0001, std::nan("")})
        EXPECT_EQ(qip_waitJob(nullptr, bad, nullptr, nullptr), qip_kBadTimeout) << bad;
    qk_Array none{};
    ASSERT_EQ(qip_ticketListInit(&none), qk_kOk);
    EXPECT_EQ(qip_waitAll(&none, -1.0), qip_kBadTimeout);
    EXPECT_EQ(qip_waitAll(&none, 0.0), qk_kOk);  // an empty list
    qk_arrayDestroy(&none);
}

TEST(JobWait, PendingTicketReportsNotFinished) {
    PendingTicket p;
    // A timeout of 0 only polls; the next call really waits, for 20 ms, and ends with the same
    // status.
    EXPECT_EQ(qip_waitJob(p.ticket.get(), 0.0, nullptr, nullptr), qip_kNotFinished);
    EXPECT_EQ(qip_waitJob(p.ticket.get(), 0.02, nullptr, nullptr), qip_kNotFinished);
    // With a slot: stored unless the slot already holds a failure; the wait itself succeeds.
    qk_Status slot = 0;
    EXPECT_EQ(qip_waitJob(p.ticket.get(), 0.0, nullptr, &slot), qk_kOk);
    EXPECT_EQ(slot, qip_kNotFinished);
    // An earlier failure in the slot wins, so one slot can be passed to several waits and keep the
    // first failure.
    slot = 0x80000582u;
    EXPECT_EQ(qip_waitJob(p.ticket.get(), 0.0, nullptr, &slot), qk_kOk);
    EXPECT_EQ(slot, 0x80000582u);
}

TEST(JobWait, LongTimeoutsWaitWithoutLimit) {
    // The first value is 2147483647 ms, the largest signed 32-bit count; the others lie far beyond
    // it, up to infinity. Converting them must not wrap into a short or negative wait.
    for (double seconds : {2147483.647, 1e12, HUGE_VAL}) {
        PendingTicket p;
        std::thread runner([&] {
            // The pause makes it likely that the main thread is already waiting when the job
            // finishes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(qip_runTicket(p.ticket.get()), qk_kOk);
            qk_threadDetach();
        });
        Handle result;
        EXPECT_EQ(qip_waitJob(p.ticket.get(), seconds, result.get(), nullptr), qk_kOk) << seconds;
        // The thread uses p by reference, so it has to end before p goes out of scope.
        runner.join();
        qk_Array list{};
        qip_ticketListInit(&list);
        qk_arrayPushBack(&list, p.ticket.get());
        EXPECT_EQ(qip_waitAll(&list, seconds), qk_kOk);
        qk_arrayDestroy(&list);
    }
}

TEST(JobResult, NotFinishedUntilSet) {
    Handle r;
    ASSERT_EQ(qip_jobResultCreate(r.get()), qk_kOk);
    // Without a slot the job's status is the return value. With one, it goes into the slot and the
    // call itself reports success.
    EXPECT_EQ(qip_jobResultStatus(r.get(), nullptr), qip_kNotFinished);
    qk_Status slot = 0;
    EXPECT_EQ(qip_jobResultStatus(r.get(), &slot), qk_kOk);
    EXPECT_EQ(slot, qip_kNotFinished);
    // The second word is the high half, so this stands for 2^32 + 7 ticks. Setting the result
    // again without ticks must clear the old time, not keep it.
    const qk_Ticks ticks{7, 1};
    ASSERT_EQ(qip_jobResultSet(r.get(), qk_kOk, 1, &ticks), qk_kOk);
    EXPECT_EQ(qip_jobResultStatus(r.get(), nullptr), qk_kOk);
    auto* result = static_cast<qip_JobResult*>(r.h->payload);
    EXPECT_EQ(result->elapsed.high, 1u);
    ASSERT_EQ(qip_jobResultSet(r.get(), 0x80000B45u, 0, nullptr), qk_kOk);
    EXPECT_EQ(qip_jobResultStatus(r.get(), nullptr), 0x80000B45u);
    EXPECT_EQ(result->elapsed.low, 0u);
}

// Release functions that log what they release.
std::vector<int> gReleased;
// A release function gets the address of the block pointer and empties it on success.
qk_Status releaseFirst(void** data) {
    gReleased.push_back(*static_cast<int*>(*data));
    *data = nullptr;
    return qk_kOk;
}
qk_Status refuseRelease(void**) {
    return qk_kSystemRefused;
}

TEST(ArgumentHolder, SetReleasesTheOldBlockFirst) {
    gReleased.clear();
    Handle h;
    ASSERT_EQ(qip_argumentHolderCreate(h.get()), qk_kOk);
    int a = 1, b = 2;
    void* data = &a;
    ASSERT_EQ(qip_argumentHolderSet(h.get(), &data, releaseFirst), qk_kOk);
    EXPECT_EQ(data, nullptr);
    data = &b;
    // Replacing the block runs the release function stored with the old block, not the one passed
    // here, so the log holds 1.
    ASSERT_EQ(qip_argumentHolderSet(h.get(), &data, keepBlock), qk_kOk);
    EXPECT_EQ(gReleased, std::vector<int>{1});
    void* got = nullptr;
    ASSERT_EQ(qip_argumentHolderGet(h.get(), &got), qk_kOk);
    EXPECT_EQ(got, &b);

    // A release that fails changes nothing.
    data = &a;
    ASSERT_EQ(qip_argumentHolderSet(h.get(), &data, refuseRelease), qk_kOk);
    void* other = &b;
    // The old block is released before the new one is taken. When that fails, the caller keeps its
    // pointer and the holder its block, so neither is lost.
    EXPECT_EQ(qip_argumentHolderSet(h.get(), &other, keepBlock), qk_kSystemRefused);
    EXPECT_EQ(other, &b);
    qip_argumentHolderGet(h.get(), &got);
    EXPECT_EQ(got, &a);
    // The holder still has the refusing function, which would fail again at destruction. It is
    // swapped directly, since a further Set would run it first.
    static_cast<qip_ArgumentHolder*>(h.h->payload)->block.release = keepBlock;
}

TEST(ArgumentHolder, KernelBlocksAreFreedWithTheHolder) {
    Handle h;
    ASSERT_EQ(qip_argumentHolderCreate(h.get()), qk_kOk);
    void* block = nullptr;
    ASSERT_EQ(qk_alloc(64, &block), qk_kOk);
    ASSERT_EQ(qip_argumentHolderSet(h.get(), &block, nullptr), qk_kOk);  // the kernel's free
    // Leak checkers see the block go with the holder.
}

TEST(SubmitJob, LeavesTheCallerAFreshHolder) {
    JobRun run({qip_kOk});
    run.submitAll();
    // Starts non-null, so the null read below must come from the holder: submitting took the block
    // along with the old holder.
    void* got = &run;
    ASSERT_EQ(qip_argumentHolderGet(&run.holder, &got), qk_kOk);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(run.jobs.count, 1);
    // The lists are told apart: a result list takes no jobs.
    EXPECT_EQ(qip_submitJob(&run.results, tqx::qip::test::specJob, &run.holder), qk_kBadArgument);
}

TEST(RunJobs, EmptyListRunsNothing) {
    JobRun run({});
    Handle pool;
    EXPECT_EQ(run.run(pool.get()), qk_kOk);
    EXPECT_EQ(run.results.count, 0);
}

TEST(RunJobs, OwnFailuresComeBackAfterEveryJob) {
    JobRun run({qip_kOk, 0x80000B45u, qip_kOk});
    run.submitAll();
    Handle pool;
    // A job's own failure does not stop the list. Job 2 still runs, and the failure is returned
    // once all three have results.
    EXPECT_EQ(run.run(pool.get()), 0x80000B45u);
    EXPECT_EQ(run.order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(run.results.count, 3);
    EXPECT_EQ(run.resultStatus(0), qk_kOk);
    EXPECT_EQ(run.resultStatus(1), 0x80000B45u);
    EXPECT_EQ(run.resultStatus(2), qk_kOk);
}

TEST(RunJobs, KernelFailuresStopTheInlineRun) {
    for (qk_Status stop : {qk_kOutOfMemory, qk_kBadArgument, qk_kSystemRefused}) {
        JobRun run({qip_kOk, stop, qip_kOk});
        run.submitAll();
        Handle pool;
        EXPECT_EQ(run.run(pool.get()), stop);
        // These statuses end the run at once, so job 2 never starts.
        EXPECT_EQ(run.order, (std::vector<int>{0, 1})) << std::hex << stop;
    }
    // Timeouts (facility 3) stay the job's own.
    JobRun run({qk_kTimeLimit, qip_kOk});
    run.submitAll();
    Handle pool;
    EXPECT_EQ(run.run(pool.get()), qk_kTimeLimit);
    EXPECT_EQ(run.order, (std::vector<int>{0, 1}));
}

TEST(RunJobs, JobsRunInTheirSubmittersRoundingModeAndTheSubmitterGetsItsOwnBack) {
    const std::uint32_t own = currentRounding();
    // The kernel failure is included because it ends the run early, and the caller's rounding mode
    // must come back on that path too.
    for (qk_Status status : {qip_kOk, 0x80000B45u, qk_kOutOfMemory}) {
        JobRun run({status});
        // The mode is set only around the submission and undone before the run, so the job can see
        // it only if it was captured when submitted.
        setRounding(kRoundTowardZero);
        run.submitAll();
        setRounding(own);
        Handle pool;
        EXPECT_EQ(run.run(pool.get()), status);
        EXPECT_EQ(run.specs[0].rounding, kRoundTowardZero) << std::hex << status;
        EXPECT_EQ(currentRounding(), own) << std::hex << status;
    }
}

TEST(RunJobs, X87ControlTravelsWithTheJob) {
    qip_FpControl own;
    ASSERT_EQ(qip_saveFpControl(&own), qk_kOk);
    qip_FpControl single = own;
    // Bits 8 and 9 are the x87 precision control, and 00 selects single precision: a control word
    // of 0x037F, for example, becomes 0x007F.
    single.x87 = static_cast<std::uint16_t>(own.x87 & ~0x0300u);  // 24-bit precision
    ASSERT_EQ(qip_applyFpControl(&single), qk_kOk);
    JobRun run({qip_kOk});
    run.submitAll();
    ASSERT_EQ(qip_applyFpControl(&own), qk_kOk);
    auto* job = static_cast<qip_Job*>((*static_cast<qk_Handle*>(run.jobs.data))->payload);
    EXPECT_EQ(job->fp.x87, single.x87);
    Handle pool;
    ASSERT_EQ(run.run(pool.get()), qk_kOk);
    qip_FpControl after;
    qip_saveFpControl(&after);
    EXPECT_EQ(after.x87, own.x87);
    EXPECT_EQ(after.mxcsr & ~0x3Fu, own.mxcsr & ~0x3Fu);  // the exception flags may differ
}

TEST(RunJob, TimedRunReportsTicks) {
    JobRun run({qip_kOk});
    run.submitAll();
    Handle result;
    // All ones, so ticks that were never written would fail the upper bound below.
    qk_Ticks ticks{0xFFFFFFFFu, 0xFFFFFFFFu};
    ASSERT_EQ(qip_runJob(static_cast<qk_Handle*>(run.jobs.data), result.get(), &ticks), qk_kOk);
    auto* r = static_cast<qip_JobResult*>(result.h->payload);
    EXPECT_EQ(r->timed, 1);
    EXPECT_EQ(r->elapsed.low, ticks.low);
    EXPECT_EQ(r->elapsed.high, ticks.high);
    EXPECT_LT(qk_ticksValue(ticks), 1000000000000ull);
    // An unsubmitted job (a list's own new element) has nothing to run.
    qk_Array jobs{};
    qip_jobListInit(&jobs);
    ASSERT_EQ(qk_arrayResize(&jobs, 1), qk_kOk);
    EXPECT_EQ(qip_runJob(static_cast<qk_Handle*>(jobs.data), result.get(), nullptr),
              qk_kBadArgument);
    qk_arrayDestroy(&jobs);
}

TEST(RunJob, TimeoutHandlersOfTheSubmitterAreSeenOnAnotherThread) {
    JobRun run({qip_kOk});
    qk_HandlerRegistration limit;
    qk_handlerRegistrationInit(&limit);
    // Registered before the submission, so that the job inherits it. The limit is so small that it
    // has passed by the time the job checks.
    ASSERT_EQ(qk_addTimeoutHandler(&limit, nullptr, 1e-6, qk_kTimeLimit), qk_kOk);
    run.submitAll();
    std::thread other([&] {
        Handle result;
        EXPECT_EQ(qip_runJob(static_cast<qk_Handle*>(run.jobs.data), result.get(), nullptr),
                  qk_kOk);
        // The inherited handlers went with the job.
        EXPECT_EQ(qk_checkTimeouts(), qk_kOk);
        qk_threadDetach();
    });
    // Joining first keeps the registration and the specs alive while the other thread uses them,
    // and makes reading the spec afterwards free of races.
    other.join();
    qk_unregisterHandlers(&limit);
    EXPECT_EQ(run.specs[0].timeouts, qk_kTimeLimit);
}

}  // namespace
