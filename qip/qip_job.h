/// \file
/// Jobs: a function with an argument, run on the submitting thread or by the worker pool, whose
/// outcome goes into a job result that the submitter collects. Every object here is a kernel
/// reference-counted object held through counted handles (qk_Handle); lists of them are kernel
/// growable arrays of handles.
///
///     qk_Array jobs, results;
///     qk_Handle holder, pool = nullptr;
///     std::int32_t workers;
///     qip_jobListInit(&jobs); qip_resultListInit(&results); qip_argumentHolderCreate(&holder);
///     qip_availableWorkers(&workers, &pool);
///     for each piece: qip_argumentHolderSet(&holder, &block, qk_free);
///                     qip_submitJob(&jobs, body, &holder);     // holder is fresh again
///     status = qip_runJobsAndWait(&pool, &jobs, &results);    // first job failure, or 0
///
/// Each job runs with the floating-point control state and the timeout handlers its submitter had
/// when it submitted it; the thread that runs it gets its own state back afterwards.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/kernel/qk_timer.h>
#include <tqx/qip/qip_image.h>
#include <tqx/qip/qip_status.h>

// Status words of the jobs facility.
inline constexpr qk_Status qip_kBadWorkerIndex = 0x80000100u;  ///< outside the pool's workers
inline constexpr qk_Status qip_kNotFinished = 0x80000103u;     ///< the job has not finished
inline constexpr qk_Status qip_kBadTimeout = 0x80000104u;      ///< negative or NaN seconds
inline constexpr qk_Status qip_kCannotAttach = 0x80000105u;    ///< the thread cannot be attached
inline constexpr qk_Status qip_kNoPool = 0x80000106u;          ///< empty pool handle

/// The job body: reads its argument through the holder and may store a value in its result. Its
/// status becomes the job's result.
using qip_JobFunction = qk_Status (*)(qk_Handle* holder, qk_Handle* result);

/// The x87 control word and the SSE control and status register.
struct qip_FpControl {
    /// The x87 FPU control word: precision and rounding.
    std::uint16_t x87;
    /// MXCSR: SSE rounding, exception masks and flush-to-zero.
    std::uint32_t mxcsr;
};

/// A heap block and the function that releases it (null: the kernel's free).
struct qip_OwnedBlock {
    /// The block; null when none is held.
    void* data;
    /// How the block is given back; null: qk_free.
    qip_ReleaseFunction release;
};

/// The counted object that carries a job's argument block: made with qip_argumentHolderCreate,
/// filled with qip_argumentHolderSet, read by the job body with qip_argumentHolderGet.
struct qip_ArgumentHolder {
    qk_Object header;  ///< payload: this object
    /// The argument block, released with the holder.
    qip_OwnedBlock block;
};

/// The counted outcome of one job: its status, timing and an optional value block.
/// qip_runJobsAndWait fills a list of them, one per job in list order.
struct qip_JobResult {
    /// Payload: this object.
    qk_Object header;
    /// A value the job body left with qip_jobResultSetValue.
    qip_OwnedBlock value;
    qk_Status status;    ///< qip_kNotFinished until the job has run
    std::int32_t timed;  ///< 1 when the job ran with timing and the counter worked
    qk_Ticks elapsed;    ///< zero when not measured
};

/// A counted job: a body, its argument holder and the submitter's state, appended to a job list by
/// qip_submitJob.
struct qip_Job {
    /// Payload: this object.
    qk_Object header;
    /// The body.
    qip_JobFunction function;
    /// The argument holder, shared with nobody once submitted.
    qk_Handle holder;
    /// The thread that submitted the job, whose timeout handlers it inherits.
    qk_ThreadRef submitter;
    /// The submitter's floating-point control state, applied while the job runs.
    qip_FpControl fp;
};

/// A job queued to the worker pool, with the result and the event its waiter uses; made by
/// qip_ticketCreate.
struct qip_Ticket {
    /// Payload: this object.
    qk_Object header;
    /// The job to run.
    qk_Handle job;
    /// Manual reset, set once after the result is stored. A waiter that finds the ticket not yet
    /// finished makes it before it sleeps; a ticket nobody blocks on never has one.
    qk_EventSlot done;
    /// Where the job's outcome goes.
    qk_Handle result;
    std::uint32_t run[2];      ///< the run the ticket belongs to ({-1, -1} outside a pool run)
    std::uint32_t finished;    ///< 1 once the result is stored (atomic)
    std::uint32_t waiters;     ///< threads that may sleep on `done` (atomic)
    std::uint32_t eventState;  ///< `done`: 0 not made, 1 being made, 2 made (atomic)
};

/// Floating-point control state of the calling thread.
qk_Status qip_saveFpControl(qip_FpControl* fp);
/// Sets the calling thread's x87 control word and MXCSR from *fp.
qk_Status qip_applyFpControl(const qip_FpControl* fp);

/// Argument holders. Create stores into an empty handle, Renew replaces what the handle held.
qk_Status qip_argumentHolderCreate(qk_Handle* holder);
/// Replaces what the handle held by a new empty holder.
qk_Status qip_argumentHolderRenew(qk_Handle* holder);
/// Releases the holder's block (its function, or the kernel's free; a failure changes nothing),
/// then takes *data (which becomes null) and its release function.
qk_Status qip_argumentHolderSet(qk_Handle* holder, void** data, qip_ReleaseFunction release);
/// *data is the holder's block (null when none is held); the holder keeps it.
qk_Status qip_argumentHolderGet(const qk_Handle* holder, void** data);

/// Job results.
qk_Status qip_jobResultCreate(qk_Handle* result);
/// Replaces what the handle held by a new result that says qip_kNotFinished.
qk_Status qip_jobResultRenew(qk_Handle* result);
/// Stores a job's status and timing (ticks null: not measured) in the result.
qk_Status qip_jobResultSet(qk_Handle* result, qk_Status status, std::int32_t timed,
                           const qk_Ticks* ticks);
/// 0 for a success. A failure is returned without a slot; with one, it is stored there unless the
/// slot already holds a failure, and 0 is returned.
qk_Status qip_jobResultStatus(const qk_Handle* result, qk_Status* firstFailure);
/// A value the job leaves in its result, released like an argument holder's block.
qk_Status qip_jobResultSetValue(qk_Handle* result, void** data, qip_ReleaseFunction release);
/// *data is the result's value block (null when none); the result keeps it.
qk_Status qip_jobResultGetValue(const qk_Handle* result, void** data);

/// A new ticket for a job: a fresh result that says not finished, the done event unset.
qk_Status qip_ticketCreate(qk_Handle* ticket, const qk_Handle* job, const std::uint32_t run[2]);

/// Empty lists. New elements are new objects; copies share the object; destroy releases.
qk_Status qip_jobListInit(qk_Array* jobs);
/// An empty list of job results.
qk_Status qip_resultListInit(qk_Array* results);
/// An empty list of tickets.
qk_Status qip_ticketListInit(qk_Array* tickets);

/// Waits take seconds: negative or NaN fail with qip_kBadTimeout, +infinity (and anything from
/// 2147483.647 s on) waits without limit, 0 tests once.
/// A done ticket's result is copied into `result` (optional) and its status reported as by
/// qip_jobResultStatus; a ticket not done gives qip_kNotFinished the same way.
qk_Status qip_waitJob(const qk_Handle* ticket, double seconds, qk_Handle* result,
                      qk_Status* firstFailure);
/// Every ticket, last first; the first one not done gives qip_kNotFinished.
qk_Status qip_waitAll(const qk_Array* tickets, double seconds);

/// Worker count: 1 and an empty pool unless the worker pool is on (qip_enableWorkers); then the
/// calling thread's pool and its ready workers, a count below 2 reported as 1 without a pool.
qk_Status qip_availableWorkers(std::int32_t* count, qk_Handle* pool);
/// Appends a job that calls `function` with the holder's block, recording the calling thread and
/// its floating-point control state. The caller's holder then refers to a fresh empty holder.
qk_Status qip_submitJob(qk_Array* jobs, qip_JobFunction function, qk_Handle* holder);
/// Runs one job on the calling thread into a fresh result. A failure of facility 3 or 16 and
/// above stays in the result; other failures (arguments, memory, kernel) are also returned.
qk_Status qip_runJob(const qk_Handle* job, qk_Handle* result, qk_Ticks* ticks);
/// Runs a ticket's job into its result and sets its done event.
qk_Status qip_runTicket(const qk_Handle* ticket);
/// Runs every job (on the pool when the handle holds one, else here in list order), waits for all
/// of them, fills `results` in list order and returns the first failing job status, or 0.
qk_Status qip_runJobsAndWait(const qk_Handle* pool, const qk_Array* jobs, qk_Array* results);
