/*
 * Runs functions with an argument block on the calling thread or through a pool, and hands each
 * outcome back through a counted result. Submitting packs the function, its holder, the
 * submitter's thread reference and floating-point state into a job on a list. A run wraps each job
 * in a ticket, runs it into the ticket's result and marks the ticket finished; the collecting side
 * waits, then copies the result handles out in list order. Runner and waiters meet in the ticket's
 * atomic fields and event, so the result must be stored before `finished` becomes 1 and read only
 * afterwards. Failures that belong to a job stay in its result, while those that stop the run come
 * back as return values.
 */
#include <atomic>
#include <chrono>
#include <cmath>

#include <tqx/kernel/qk_handlers.h>
#include <tqx/qip/internal/qip_job.h>
#include <tqx/qip/qip_job.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

using namespace qip_internal;

namespace {

// Releases a block with its own function, or the kernel's free.
qk_Status releaseBlock(qip_OwnedBlock* b) {
    // An empty block counts as released. When the release function fails, the pointer is kept, so
    // the block still counts as held.
    if (!b->data) return qk_kOk;
    const qk_Status s = b->release ? b->release(&b->data) : qk_free(&b->data);
    if (qk_succeeded(s)) b->data = nullptr;
    return s;
}

qk_Status takeBlock(qip_OwnedBlock* b, void** data, qip_ReleaseFunction release) {
    if (!data) return qk_kBadArgument;
    // The old block has to go before its pointer is overwritten, or it would be lost. On a failure
    // here the caller still owns *data and must free it; after a success, nulling *data leaves one
    // owner.
    const qk_Status s = releaseBlock(b);
    if (qk_failed(s)) return s;
    b->data = *data;
    *data = nullptr;
    b->release = release;
    return qk_kOk;
}

// The object is freed even when releasing its block fails: the last holder is gone, so the failure
// can only be reported.
qk_Status destroyHolder(void** payload, std::uint64_t) {
    auto* h = static_cast<qip_ArgumentHolder*>(*payload);
    const qk_Status s = releaseBlock(&h->block);
    freeObject(payload);
    return s;
}

qk_Status destroyResult(void** payload, std::uint64_t) {
    auto* r = static_cast<qip_JobResult*>(*payload);
    const qk_Status s = releaseBlock(&r->value);
    freeObject(payload);
    return s;
}

qk_Status destroyJob(void** payload, std::uint64_t) {
    auto* j = static_cast<qip_Job*>(*payload);
    // Each release is attempted whatever the previous one gave, and the first failure is the one
    // returned; stopping early would leak the rest.
    qk_Status s = qk_handleRelease(&j->holder);
    s = qk_firstFailure(s, qk_threadRefRelease(&j->submitter));
    freeObject(payload);
    return s;
}

// qip_ticketCreate also calls this on a half-built ticket, so every member has to read as empty
// until it is set. The event is closed only if some waiter had it made.
qk_Status destroyTicket(void** payload, std::uint64_t) {
    auto* t = static_cast<qip_Ticket*>(*payload);
    qk_Status s = t->done.handle ? qk_eventClose(&t->done) : qk_kOk;
    s = qk_firstFailure(s, qk_handleRelease(&t->job));
    s = qk_firstFailure(s, qk_handleRelease(&t->result));
    freeObject(payload);
    return s;
}

qk_Status makeHolder(qk_Handle* handle, bool renew) {
    // Checked before the allocation, so that no object is made without a handle to own it.
    if (!handle) return qk_kBadArgument;
    qip_ArgumentHolder* h = nullptr;
    const qk_Status s = newObject(&ObjectKind<destroyHolder>::descriptor, &h);
    return qk_failed(s) ? s : publish(handle, h, renew);
}

qk_Status makeResult(qk_Handle* handle, bool renew) {
    if (!handle) return qk_kBadArgument;
    qip_JobResult* r = nullptr;
    const qk_Status s = newObject(&ObjectKind<destroyResult>::descriptor, &r);
    if (qk_failed(s)) return s;
    // Set before the handle is published, so nobody can read a new result as a success.
    r->status = qip_kNotFinished;
    return publish(handle, r, renew);
}

// A job without a function, holding a new empty holder.
qk_Status jobCreate(qk_Handle* handle) {
    qip_Job* j = nullptr;
    qk_Status s = newObject(&ObjectKind<destroyJob>::descriptor, &j);
    if (qk_failed(s)) return s;
    // On failure only the object's memory is given back, not the whole of destroyJob: the job
    // holds neither a holder nor a thread reference yet.
    if (qk_failed(s = qip_argumentHolderCreate(&j->holder))) {
        void* payload = j;
        freeObject(&payload);
        return s;
    }
    return publish(handle, j, false);
}

qk_Status resultCreate(qk_Handle* handle) {
    return qip_jobResultCreate(handle);
}

// An empty ticket for the list's own constructor: it refers to no job.
qk_Status ticketCreateEmpty(qk_Handle* handle) {
    const std::uint32_t none[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    return qip_ticketCreate(handle, nullptr, none);
}

// The addresses of these records also serve as the lists' type tags, which isList compares.
// Growing a list with one of them creates a new object for each new element.
const qk_ArrayElementType jobElement = handleElement<handleConstruct<jobCreate>>;
const qk_ArrayElementType resultElement = handleElement<handleConstruct<resultCreate>>;

bool isList(const qk_Array* a, const qk_ArrayElementType* type) {
    // Compares the record's address, not its contents, so an array passes only if it was set up
    // with that very element type, as the list init functions do.
    return a && a->elementType == type && a->elementSize == sizeof(qk_Handle);
}

// Seconds to kernel milliseconds.
qk_Status waitMilliseconds(double seconds, std::uint32_t* ms) {
    // Written as a negated comparison because every comparison with NaN is false, so NaN is
    // refused together with negative values.
    if (!(seconds >= 0.0)) return qip_kBadTimeout;
    // Rounds to the nearest millisecond: 0.0016 s gives 1.6 and waits 2 ms, while 0.0004 s gives
    // 0.4 and becomes 0, a single test. Infinity passes the limit and turns into the unlimited
    // wait, which also keeps the cast within range.
    const double t = seconds * 1000.0;
    *ms = t >= 2147483647.0 ? qk_kWaitForever : static_cast<std::uint32_t>(std::round(t));
    return qk_kOk;
}

// With a slot the failure counts as delivered and the call succeeds, which lets a loop go on past
// failed jobs while the slot keeps the earliest one.
qk_Status recordFailure(qk_Status failure, qk_Status* slot) {
    if (!slot) return failure;
    if (!qk_failed(*slot)) *slot = failure;
    return qk_kOk;
}

// Timeouts (facility 3) and the failures of the library's own routines (facility 16 and above)
// are the job's outcome; the rest say the run itself cannot go on.
bool staysInResult(qk_Status status) {
    const std::int32_t facility = qk_statusFacility(status);
    return facility == qk_kFacilityTimeout || facility >= 16;
}

// Runs the jobs one after another through the same tickets a pool run uses, so waiting and
// collecting need no separate path. A failure that stays in a job's result does not stop the loop;
// one returned by qip_runTicket does, and the jobs after it get no ticket.
qk_Status runInline(TicketRun* run, const qk_Array* jobs) {
    const std::uint32_t none[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (std::int64_t i = 0; i < jobs->count; ++i) {
        qk_Handle ticket = nullptr;
        qk_Status s = makeTicket(run, handleAt(jobs, i), none, &ticket);
        if (qk_succeeded(s)) s = qip_runTicket(&ticket);
        // Drops only the local share; the run's list keeps the ticket alive for the collection.
        // This also covers a ticket that was made but could not be appended.
        qk_handleRelease(&ticket);
        if (qk_failed(s)) return s;
    }
    return qk_kOk;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

bool ticketFinished(qip_Ticket* t) {
    // The acquire load pairs with the store in qip_runTicket: a thread that reads 1 also sees the
    // result written before it.
    return atomic(t->finished).load(std::memory_order_acquire) != 0;
}

// The ticket's done event, made by the first thread that has to sleep on it.
qk_Status ticketEvent(qip_Ticket* t) {
    auto state = atomic(t->eventState);
    for (;;) {
        std::uint32_t seen = state.load(std::memory_order_acquire);
        if (seen == 2) return qk_kOk;
        // One thread wins the step from 0 to 1 and creates the event; the others spin until they
        // read 2. If creation fails the state returns to 0, and a spinning thread then tries to
        // create it itself.
        if (seen == 0 && state.compare_exchange_strong(seen, 1, std::memory_order_acq_rel)) {
            const qk_Status s = qk_eventCreate(&t->done, 1, 0);
            // The release store publishes `done` along with the state, so a thread that reads 2
            // may use the event at once.
            state.store(qk_succeeded(s) ? 2 : 0, std::memory_order_release);
            return s;
        }
        cpuRelax();
    }
}

// A wait for a ticket: a finished ticket costs a load; one that is about to finish is caught by
// a short spin; the rest sleep on the done event. The runner sets the event only when a waiter
// announced itself, and both sides order that announcement against `finished` (seq_cst), so
// neither a wake nor a finish is missed.
qk_Status ticketWait(qip_Ticket* t, std::uint32_t ms, std::uint32_t* signalled) {
    *signalled = 1;
    if (ticketFinished(t)) return qk_kOk;
    *signalled = 0;
    if (ms == 0) return qk_kOk;
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (std::uint32_t i = 1;; ++i) {
        cpuRelax();
        if (ticketFinished(t)) {
            *signalled = 1;
            return qk_kOk;
        }
        // The clock is read only on every 64th pass, so most passes cost just a pause and a load.
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
    }
    // The event must exist before the waiter is counted, because a runner that sees a non-zero
    // count sets it straight away.
    qk_Status s = ticketEvent(t);
    if (qk_failed(s)) return s;
    atomic(t->waiters).fetch_add(1, std::memory_order_seq_cst);
    // Tested again after the announcement. If the runner stored `finished` before the count rose,
    // this load sees 1 and nobody sleeps; if it stored it later, its own load of `waiters` sees
    // this thread and it sets the event. With weaker ordering both sides could miss each other and
    // the sleep might never end.
    if (atomic(t->finished).load(std::memory_order_seq_cst)) {
        *signalled = 1;
    } else {
        s = qk_eventWait(&t->done, ms, signalled);
        // A wait that timed out still counts as done if the job finished meanwhile, for instance
        // between the runner's store and its setting of the event.
        if (qk_succeeded(s) && !*signalled && ticketFinished(t)) *signalled = 1;
    }
    atomic(t->waiters).fetch_sub(1, std::memory_order_release);
    return s;
}

}  // namespace

namespace qip_internal {

qk_Status handleCopyConstruct(void* destination, const void* source) {
    return qk_handleInitCopy(static_cast<qk_Handle*>(destination),
                             static_cast<const qk_Handle*>(source));
}

qk_Status handleAssign(void* destination, const void* source) {
    return qk_handleCopy(static_cast<qk_Handle*>(destination),
                         static_cast<const qk_Handle*>(source));
}

qk_Status handleDestroy(void* element) {
    return qk_handleRelease(static_cast<qk_Handle*>(element));
}

// Makes no object, unlike the element types built on handleConstruct, so a new element of such a
// list refers to nothing until it is assigned.
qk_Status handleConstructEmpty(void* element, const qk_ArrayAllocator*) {
    *static_cast<qk_Handle*>(element) = nullptr;
    return qk_kOk;
}

const qk_ArrayElementType ticketElement = handleElement<handleConstruct<ticketCreateEmpty>>;

// After a success the ticket has two shares, the list's and the caller's, and the caller releases
// its own. If the append fails, *ticket is still set and has to be released as well.
qk_Status makeTicket(TicketRun* run, const qk_Handle* job, const std::uint32_t pair[2],
                     qk_Handle* ticket) {
    qk_Status s = qip_ticketCreate(ticket, job, pair);
    if (qk_succeeded(s)) s = qk_arrayPushBack(&run->tickets, ticket);
    return s;
}

qk_Status waitRun(const TicketRun* run) {
    // HUGE_VAL is infinity here, which waitMilliseconds turns into a wait without limit.
    return qip_waitAll(&run->tickets, HUGE_VAL);
}

}  // namespace qip_internal

qk_Status qip_saveFpControl(qip_FpControl* fp) {
    if (!fp) return qk_kBadArgument;
    *fp = qip_FpControl{};
#if defined(__x86_64__) || defined(__i386__)
    // On other processors the state stays all zero and qip_applyFpControl does nothing, so saving
    // and applying can be paired everywhere.
    std::uint16_t x87 = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    fp->x87 = x87;
    fp->mxcsr = _mm_getcsr();
#endif
    return qk_kOk;
}

// Pass only a state filled by qip_saveFpControl. A zeroed one is not neutral on x86: its clear
// mask bits would unmask the floating-point exceptions, and MXCSR faults when reserved bits are
// set.
qk_Status qip_applyFpControl(const qip_FpControl* fp) {
    if (!fp) return qk_kBadArgument;
#if defined(__x86_64__) || defined(__i386__)
    const std::uint16_t x87 = fp->x87;
    __asm__ __volatile__("fldcw %0" : : "m"(x87));
    _mm_setcsr(fp->mxcsr);
#endif
    return qk_kOk;
}

qk_Status qip_argumentHolderCreate(qk_Handle* holder) {
    return makeHolder(holder, false);
}

qk_Status qip_argumentHolderRenew(qk_Handle* holder) {
    return makeHolder(holder, true);
}

qk_Status qip_argumentHolderSet(qk_Handle* holder, void** data, qip_ReleaseFunction release) {
    auto* h = payloadOf<qip_ArgumentHolder>(holder);
    return h ? takeBlock(&h->block, data, release) : qk_kBadArgument;
}

qk_Status qip_argumentHolderGet(const qk_Handle* holder, void** data) {
    auto* h = payloadOf<qip_ArgumentHolder>(holder);
    if (!h || !data) return qk_kBadArgument;
    *data = h->block.data;
    return qk_kOk;
}

qk_Status qip_jobResultCreate(qk_Handle* result) {
    return makeResult(result, false);
}

qk_Status qip_jobResultRenew(qk_Handle* result) {
    return makeResult(result, true);
}

qk_Status qip_jobResultSet(qk_Handle* result, qk_Status status, std::int32_t timed,
                           const qk_Ticks* ticks) {
    auto* r = payloadOf<qip_JobResult>(result);
    if (!r) return qk_kBadArgument;
    // The value block is left alone, so what the body stored with qip_jobResultSetValue survives
    // when qip_runJob records the status afterwards.
    r->status = status;
    r->timed = timed;
    r->elapsed = ticks ? *ticks : qk_Ticks{0, 0};
    return qk_kOk;
}

qk_Status qip_jobResultStatus(const qk_Handle* result, qk_Status* firstFailure) {
    auto* r = payloadOf<qip_JobResult>(result);
    if (!r) return qk_kBadArgument;
    return qk_failed(r->status) ? recordFailure(r->status, firstFailure) : qk_kOk;
}

qk_Status qip_jobResultSetValue(qk_Handle* result, void** data, qip_ReleaseFunction release) {
    auto* r = payloadOf<qip_JobResult>(result);
    return r ? takeBlock(&r->value, data, release) : qk_kBadArgument;
}

qk_Status qip_jobResultGetValue(const qk_Handle* result, void** data) {
    auto* r = payloadOf<qip_JobResult>(result);
    if (!r || !data) return qk_kBadArgument;
    *data = r->value.data;
    return qk_kOk;
}

qk_Status qip_ticketCreate(qk_Handle* ticket, const qk_Handle* job, const std::uint32_t run[2]) {
    if (!ticket || !run) return qk_kBadArgument;
    qip_Ticket* t = nullptr;
    qk_Status s = newObject(&ObjectKind<destroyTicket>::descriptor, &t);
    if (qk_failed(s)) return s;
    t->run[0] = run[0];
    t->run[1] = run[1];
    // A null job is allowed and leaves the ticket's job handle empty, as ticketCreateEmpty needs.
    // The pair in `run` is copied, so the caller's array may be temporary.
    if ((job && qk_failed(s = qk_handleInitCopy(&t->job, job))) ||
        qk_failed(s = qip_jobResultCreate(&t->result))) {
        void* payload = t;
        destroyTicket(&payload, 0);
        return s;
    }
    return publish(ticket, t, false);
}

qk_Status qip_jobListInit(qk_Array* jobs) {
    return qk_arrayInit(jobs, 0, sizeof(qk_Handle), &jobElement);
}

qk_Status qip_resultListInit(qk_Array* results) {
    return qk_arrayInit(results, 0, sizeof(qk_Handle), &resultElement);
}

qk_Status qip_ticketListInit(qk_Array* tickets) {
    return qk_arrayInit(tickets, 0, sizeof(qk_Handle), &ticketElement);
}

// With firstFailure given, a return of 0 does not mean that the job finished or succeeded: both an
// unfinished ticket and a failed job are reported through the slot.
qk_Status qip_waitJob(const qk_Handle* ticket, double seconds, qk_Handle* result,
                      qk_Status* firstFailure) {
    std::uint32_t ms = 0;
    qk_Status s = waitMilliseconds(seconds, &ms);
    if (qk_failed(s)) return s;
    auto* t = payloadOf<qip_Ticket>(ticket);
    if (!t) return qk_kBadArgument;
    std::uint32_t signalled = 0;
    if (qk_failed(s = ticketWait(t, ms, &signalled))) return s;
    if (!signalled) return recordFailure(qip_kNotFinished, firstFailure);
    const qk_Handle* outcome = &t->result;
    // The copy is skipped when the caller passes the ticket's own result handle, which would
    // otherwise be copied onto itself.
    if (result && result != &t->result) {
        if (qk_failed(s = qk_handleCopy(result, &t->result))) return s;
        outcome = result;
    }
    return qip_jobResultStatus(outcome, firstFailure);
}

qk_Status qip_waitAll(const qk_Array* tickets, double seconds) {
    if (!isList(tickets, &ticketElement)) return qk_kBadArgument;
    std::uint32_t ms = 0;
    qk_Status s = waitMilliseconds(seconds, &ms);
    if (qk_failed(s)) return s;
    // The limit applies to each ticket, not to the whole list: three tickets with 1 s may take
    // close to 3 s in total. Only completion is tested here, so failed jobs do not show, and an
    // empty list succeeds at once.
    for (std::int64_t i = tickets->count - 1; i >= 0; --i) {
        auto* t = payloadOf<qip_Ticket>(handleAt(tickets, i));
        if (!t) return qk_kBadArgument;
        std::uint32_t signalled = 0;
        if (qk_failed(s = ticketWait(t, ms, &signalled))) return s;
        if (!signalled) return qip_kNotFinished;
    }
    return qk_kOk;
}

qk_Status qip_submitJob(qk_Array* jobs, qip_JobFunction function, qk_Handle* holder) {
    if (!isList(jobs, &jobElement) || !function || !holder) return qk_kBadArgument;
    qk_Handle job = nullptr;
    qk_Status s = jobCreate(&job);
    if (qk_failed(s)) return s;
    auto* j = payloadOf<qip_Job>(&job);
    j->function = function;
    // A caller without a holder submits a job without arguments: the job keeps its empty one.
    if ((*holder && qk_failed(s = qk_handleCopy(&j->holder, holder))) ||
        qk_failed(s = qk_currentThreadRefAssign(&j->submitter)) ||
        qk_failed(s = qip_saveFpControl(&j->fp)) || qk_failed(s = qk_arrayPushBack(jobs, &job))) {
        qk_handleRelease(&job);
        return s;
    }
    qk_handleRelease(&job);
    // The job now shares the caller's holder, so the caller gets a new one; otherwise filling it
    // for the next job would release the block this job is going to read.
    return qip_argumentHolderRenew(holder);
}

qk_Status qip_runJob(const qk_Handle* job, qk_Handle* result, qk_Ticks* ticks) {
    auto* j = payloadOf<qip_Job>(job);
    if (!j || !j->function || !result) return qk_kBadArgument;
    // Renewed before the body runs, so the body stores its value in a result that carries nothing
    // over from an earlier run.
    qk_Status s = qip_jobResultRenew(result);
    if (qk_failed(s)) return s;
    qk_HandlerRegistration handlers;
    qk_handlerRegistrationInit(&handlers);
    if (qk_failed(s = qk_inheritThreadHandlers(&handlers, nullptr, &j->submitter))) {
        // Also needed when inheriting failed, since some handlers may already be registered.
        qk_unregisterHandlers(&handlers);
        return s;
    }
    qk_Ticks start{0, 0}, elapsed{0, 0};
    // The run counts as timed only if the caller asked for ticks and both counter reads work;
    // otherwise the elapsed time stays zero. qip_runTicket passes no ticks, so jobs run through
    // tickets are recorded as not timed.
    bool timed = ticks && qk_succeeded(qk_readPerformanceCounter(&start));
    // The job runs in its submitter's floating-point state, and this thread gets its own back:
    // an inline run must not leave the submitter in a state it has since restored.
    qip_FpControl own;
    qip_saveFpControl(&own);
    qip_applyFpControl(&j->fp);
    const qk_Status status = j->function(&j->holder, result);
    qip_applyFpControl(&own);
    if (timed) {
        qk_Ticks end;
        timed = qk_succeeded(qk_readPerformanceCounter(&end));
        if (timed) qk_ticksDifference(&elapsed, &end, &start);
    }
    if (ticks) *ticks = elapsed;
    s = qip_jobResultSet(result, status, timed ? 1 : 0, &elapsed);
    s = qk_firstFailure(s, qk_unregisterHandlers(&handlers));
    // The job's own failure takes precedence over one from storing the result or removing the
    // handlers.
    return qk_failed(status) && !staysInResult(status) ? status : s;
}

qk_Status qip_runTicket(const qk_Handle* ticket) {
    auto* t = payloadOf<qip_Ticket>(ticket);
    if (!t) return qk_kBadArgument;
    const qk_Status s = qip_runJob(&t->job, &t->result, nullptr);
    // Finished whatever the run gave: a waiter must never wait for a ticket that will not run
    // again.
    atomic(t->finished).store(1, std::memory_order_seq_cst);
    // Zero means that no waiter announced itself before the store, and one that does so later
    // finds `finished` set on its second test. Non-zero means the event exists, because waiters
    // make it before they are counted.
    if (atomic(t->waiters).load(std::memory_order_seq_cst) == 0) return s;
    return qk_firstFailure(s, qk_eventSet(&t->done));
}

qk_Status qip_runJobsAndWait(const qk_Handle* pool, const qk_Array* jobs, qk_Array* results) {
    if (!pool || !isList(jobs, &jobElement) || !isList(results, &resultElement))
        return qk_kBadArgument;
    TicketRun run{};
    qk_Status s = qip_ticketListInit(&run.tickets);
    if (qk_failed(s)) return s;
    // The pool pointer itself is required, but an empty handle in it selects the inline run.
    s = *pool ? runOnPool(&run, pool, jobs) : runInline(&run, jobs);
    // Tickets already handed out are waited for even when the run failed part way: workers may
    // still be running them with arguments that the caller frees once this returns.
    const qk_Status waited = waitRun(&run);
    qk_Status first = qk_kOk;
    if (qk_succeeded(s)) s = waited;
    // Clearing first drops the results of an earlier run, and the resize then makes one new
    // element per ticket.
    if (qk_succeeded(s)) s = qk_arrayClear(results);
    if (qk_succeeded(s)) s = qk_arrayResize(results, run.tickets.count);
    // The tickets are known to be finished, so a limit of 0 is enough. Each element comes to share
    // its ticket's result object, which therefore outlives the ticket list. If jobs 1 and 2 of
    // three fail with A and B, all three results are filled and `first` ends as A.
    for (std::int64_t i = 0; qk_succeeded(s) && i < run.tickets.count; ++i)
        s = qip_waitJob(handleAt(&run.tickets, i), 0.0, handleAt(results, i), &first);
    qk_handleRelease(&run.pool);
    qk_arrayDestroy(&run.tickets);
    // A failure of the run itself outranks a job's failure, since the results may then be
    // incomplete.
    return qk_failed(s) ? s : first;
}
