#include <atomic>
#include <chrono>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_thread_array.h>
#include <tqx/qip/internal/qip_job.h>
#include <tqx/qip/internal/qip_pool.h>
#include <tqx/qip/qip_job.h>
#include <tqx/qip/qip_pool.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

using namespace qip_internal;

namespace {

// Process-wide state, made on first use and freed by the kernel's final shutdown. The pool lock
// guards everything here and every pool's worker list; it comes before any queue's lock.
struct Statics {
    qk_CriticalSection* lock;
    qk_Array registry;  // every worker started: worker handles
    qk_Handle defaultPool;
    qk_Array attached;  // thread references of the threads attached to a pool
    std::uint32_t generation;
};
Statics gStatics{};
std::uint32_t gOnce = 0;
std::atomic<std::int32_t> gEnabled{0};
std::atomic<bool> gFreed{false};
// Serial numbers of pool runs: the tickets of one run carry one that no other run shares.
std::atomic<std::uint64_t> gRunSerial{0};
std::atomic<std::int32_t> gLiveWorkers{0};
std::atomic<StopFault> gStopFault{nullptr};
// Set while the thread runs its own tickets: no nested parallel runs meanwhile.
thread_local std::uint32_t tHelping = 0;

constexpr std::int32_t kMaxWorkers = 256;

// Holds a critical section for a scope.
class Section {
  public:
    explicit Section(qk_CriticalSection** slot)
        : slot_(slot), status_(qk_critSecEnter(slot, nullptr)) {}
    ~Section() {
        if (qk_succeeded(status_)) qk_critSecLeave(slot_);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    qk_Status status() const { return status_; }

  private:
    qk_CriticalSection** slot_;
    qk_Status status_;
};

// A handle owned by a scope.
class Held {
  public:
    Held() = default;
    ~Held() { qk_handleRelease(&h_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    qk_Handle* get() { return &h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    qk_Handle h_ = nullptr;
};

// A thread reference owned by a scope: the given thread, or the calling thread.
class ThreadOf {
  public:
    explicit ThreadOf(const qk_ThreadRef* thread) {
        status_ = thread && thread->object ? qk_threadRefInitCopy(&ref_, thread)
                                           : qk_currentThreadRefInit(&ref_);
    }
    ~ThreadOf() { qk_threadRefRelease(&ref_); }
    ThreadOf(const ThreadOf&) = delete;
    ThreadOf& operator=(const ThreadOf&) = delete;
    const qk_ThreadRef* get() const { return &ref_; }
    qk_Status status() const { return status_; }

  private:
    qk_ThreadRef ref_{nullptr};
    qk_Status status_;
};

// Arrays of handles owned by a scope.
class HandleList {
  public:
    explicit HandleList(const qk_ArrayElementType* type) {
        status_ = qk_arrayInit(&a_, 0, sizeof(qk_Handle), type);
    }
    ~HandleList() {
        if (qk_succeeded(status_)) qk_arrayDestroy(&a_);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    qk_Array* get() { return &a_; }
    qk_Status status() const { return status_; }

  private:
    qk_Array a_{};
    qk_Status status_;
};

qk_Status destroyWorker(void** payload, std::uint64_t) {
    auto* w = static_cast<qip_Worker*>(*payload);
    qk_Status s = qk_critSecDestroy(&w->lock);
    s = qk_firstFailure(s, qk_threadRefRelease(&w->thread));
    s = qk_firstFailure(s, qk_handleRelease(&w->queue));
    s = qk_firstFailure(s, qk_eventClose(&w->wake));
    s = qk_firstFailure(s, qk_eventClose(&w->started));
    freeObject(payload);
    return s;
}

qk_Status destroyQueue(void** payload, std::uint64_t) {
    auto* q = static_cast<qip_Queue*>(*payload);
    qk_Status s = qk_critSecDestroy(&q->lock);
    if (q->pending.elementType) s = qk_firstFailure(s, qk_arrayDestroy(&q->pending));
    if (q->workers.elementType) s = qk_firstFailure(s, qk_arrayDestroy(&q->workers));
    freeObject(payload);
    return s;
}

qk_Status destroyPool(void** payload, std::uint64_t) {
    auto* p = static_cast<qip_Pool*>(*payload);
    qk_Status s = p->workers.elementType ? qk_arrayDestroy(&p->workers) : qk_kOk;
    s = qk_firstFailure(s, qk_handleRelease(&p->queue));
    freeObject(payload);
    return s;
}

// Frees an object that no handle took yet.
template <class T>
void discard(T* object, qk_Status (*destroy)(void**, std::uint64_t)) {
    void* payload = object;
    destroy(&payload, 0);
}

const qk_ArrayElementType workerElement = handleElement<handleConstruct<qip_workerCreate>>;

qk_Status queueCreate(qk_Handle* handle) {
    qip_Queue* q = nullptr;
    qk_Status s = newObject(&ObjectKind<destroyQueue>::descriptor, &q);
    if (qk_failed(s)) return s;
    if (qk_failed(s = qk_critSecCreate(&q->lock)) ||
        qk_failed(s = qip_ticketListInit(&q->pending)) ||
        qk_failed(s = qk_arrayInit(&q->workers, 0, sizeof(qk_Handle), &workerElement))) {
        discard(q, destroyQueue);
        return s;
    }
    return publish(handle, q, false);
}

std::int64_t indexOf(const qk_Array* handles, qk_Handle h) {
    for (std::int64_t i = 0; i < handles->count; ++i)
        if (*handleAt(handles, i) == h) return i;
    return -1;
}

std::int64_t indexOfThread(const qk_Array* refs, const qk_ThreadRef* t) {
    const auto* r = static_cast<const qk_ThreadRef*>(refs->data);
    for (std::int64_t i = 0; i < refs->count; ++i)
        if (r[i].object == t->object) return i;
    return -1;
}

qk_Status staticsInit(void*) {
    Statics& g = gStatics;
    qk_Status s;
    if (qk_failed(s = qk_critSecCreate(&g.lock)) ||
        qk_failed(s = qk_arrayInit(&g.registry, 0, sizeof(qk_Handle), &workerElement)) ||
        qk_failed(s = qip_poolCreate(&g.defaultPool)) ||
        qk_failed(s = qk_threadRefArrayInit(&g.attached, 0)) ||
        qk_failed(s = qk_registerStopCallback(&qip_shutdownWorkers, nullptr)) ||
        qk_failed(s = qk_registerShutdownCallback(&qip_poolStaticsFree, nullptr)))
        return s;  // not marked done: the next call tries again from the start
    return qk_kOk;
}

qk_Status statics() {
    if (gFreed.load(std::memory_order_acquire)) return qk_kShutDown;
    return qk_runOnce(&staticsInit, nullptr, &gOnce);
}

void bumpGeneration() {
    // All ones is skipped.
    if (++gStatics.generation == 0xFFFFFFFFu) gStatics.generation = 0;
}

// Runs on an attached thread when it leaves the kernel.
qk_Status detachThread(void*) {
    if (gFreed.load(std::memory_order_acquire)) return qk_kOk;
    ThreadOf self(nullptr);
    if (qk_failed(self.status())) return self.status();
    Held none;
    Section guard(&gStatics.lock);
    if (qk_failed(guard.status())) return guard.status();
    qk_Status s = qk_threadSetUserHandle(self.get(), none.get());
    const std::int64_t i = indexOfThread(&gStatics.attached, self.get());
    if (i >= 0)
        s = qk_firstFailure(
            s, qk_threadRefArrayErase(&gStatics.attached,
                                      static_cast<qk_ThreadRef*>(gStatics.attached.data) + i));
    bumpGeneration();
    return s;
}

// Under the pool lock. `added` tells whether the thread was not attached before: its exit
// callback is registered after the lock is left (registration takes the kernel's lifecycle lock,
// which exit processing holds while it calls the callback that takes the pool lock).
qk_Status attachLocked(const qk_ThreadRef* thread, const qk_Handle* pool, bool* added) {
    *added = false;
    std::uint32_t first = 0, second = 0;
    qk_Status s = qk_threadGetAttributes(thread, &first, &second, nullptr, nullptr, nullptr);
    if (qk_failed(s)) return s;
    if (second) return qip_kCannotAttach;
    if (!pool || !*pool) return qip_kNoPool;
    if (qk_failed(s = qk_threadSetUserHandle(thread, const_cast<qk_Handle*>(pool)))) return s;
    bumpGeneration();
    if (indexOfThread(&gStatics.attached, thread) < 0) {
        if (qk_failed(s = qk_threadRefArrayPush(&gStatics.attached, thread))) return s;
        *added = true;
    }
    return qk_kOk;
}

qk_Status registerDetach(const qk_ThreadRef* thread) {
    return qk_registerThreadExitCallback(thread, &detachThread, nullptr);
}

// Runs locked(thread, &added) for the given thread (null: the calling one) under the pool lock,
// then registers the exit callback of a thread it newly attached.
template <typename Locked>
qk_Status underPoolLock(const qk_ThreadRef* thread, Locked locked) {
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    ThreadOf t(thread);
    if (qk_failed(t.status())) return t.status();
    bool added = false;
    {
        Section guard(&gStatics.lock);
        if (qk_failed(s = guard.status()) || qk_failed(s = locked(t.get(), &added))) return s;
    }
    return added ? registerDetach(t.get()) : qk_kOk;
}

bool isStale(qip_Pool* p) {
    return atomic(p->stale).load(std::memory_order_acquire) != 0;
}

qk_Status setReady(qip_Worker* w, std::int32_t ready) {
    Section guard(&w->lock);
    if (qk_failed(guard.status())) return guard.status();
    w->ready = ready;
    return qk_kOk;
}

qk_Status workerQueue(qip_Worker* w, qk_Handle* queue) {
    Section guard(&w->lock);
    if (qk_failed(guard.status())) return guard.status();
    return qk_handleCopy(queue, &w->queue);
}

// Takes the first pending ticket of a queue (of the run `pair` when given) into *ticket, which
// stays empty when there is none.
qk_Status takeTicket(qip_Queue* q, const std::uint32_t* pair, qk_Handle* ticket) {
    Section guard(&q->lock);
    if (qk_failed(guard.status())) return guard.status();
    for (std::int64_t i = 0; i < q->pending.count; ++i) {
        qk_Handle* h = handleAt(&q->pending, i);
        auto* t = payloadOf<qip_Ticket>(h);
        if (pair && (t->run[0] != pair[0] || t->run[1] != pair[1])) continue;
        const qk_Status s = qk_handleCopy(ticket, h);
        return qk_failed(s) ? s : qk_arrayEraseOne(&q->pending, h);
    }
    return qk_kOk;
}

bool stopRequested(qip_Worker* w) {
    return atomic(w->stopRequest).load(std::memory_order_acquire) != 0;
}

// Runs the tickets of the worker's queue until there are none or a stop is requested.
void runPending(qip_Worker* w) {
    while (!stopRequested(w)) {
        Held queue, ticket;
        if (qk_failed(workerQueue(w, queue.get())) || !queue) return;
        if (qk_failed(takeTicket(payloadOf<qip_Queue>(queue.get()), nullptr, ticket.get())) ||
            !ticket)
            return;
        // A job's failure is in its result; the worker carries on.
        qip_runTicket(ticket.get());
    }
}

// How long an idle worker watches its wake flag before it sleeps: a run that follows soon after
// the last one finds it awake, without an event on either side.
constexpr auto kWorkerSpin = std::chrono::microseconds(50);

bool wakeFlagSet(qip_Worker* w) {
    return atomic(w->wakeFlag).load(std::memory_order_acquire) != 0;
}

// Watches the wake flag for a while; whether it was set.
bool spinForWake(qip_Worker* w) {
    const auto end = std::chrono::steady_clock::now() + kWorkerSpin;
    for (std::uint32_t i = 1;; ++i) {
        if (wakeFlagSet(w)) return true;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= end) return false;
    }
}

// Waits for a wake: the flag, or the event once the worker announced that it sleeps. The worker
// stores `sleeping` before it reads the flag and the waker stores the flag before it reads
// `sleeping` (seq_cst), so at least one of them sees the other; an event set for a worker that
// did not sleep only makes its next wait return at once.
bool waitForWake(qip_Worker* w) {
    if (spinForWake(w)) return true;
    atomic(w->sleeping).store(1, std::memory_order_seq_cst);
    bool woken = true;
    if (!atomic(w->wakeFlag).load(std::memory_order_seq_cst))
        woken = qk_succeeded(qk_eventWait(&w->wake, qk_kWaitForever, nullptr));
    atomic(w->sleeping).store(0, std::memory_order_seq_cst);
    return woken;
}

// The worker threads' work loop. The argument is a reference to the worker, which the loop owns.
qk_Status workerMain(void* argument) {
    qk_Handle self = static_cast<qk_Handle>(argument);
    auto* w = payloadOf<qip_Worker>(&self);
    gLiveWorkers.fetch_add(1, std::memory_order_acq_rel);
    setReady(w, 1);
    qk_eventSet(&w->started);
    while (waitForWake(w)) {
        atomic(w->wakeFlag).exchange(0, std::memory_order_acq_rel);
        if (stopRequested(w)) break;
        runPending(w);
    }
    setReady(w, 0);
    gLiveWorkers.fetch_sub(1, std::memory_order_acq_rel);
    qk_handleRelease(&self);
    return qk_kOk;
}

// A worker with a running thread, registered and moved into the pool.
qk_Status startWorker(const qk_Handle* pool) {
    Held worker, forThread;
    qk_Status s = qip_workerCreate(worker.get());
    if (qk_failed(s)) return s;
    auto* w = payloadOf<qip_Worker>(worker.get());
    if (qk_failed(s = qk_handleCopy(forThread.get(), worker.get()))) return s;
    if (qk_failed(s = qk_threadStart(&w->thread, &workerMain, *forThread.get()))) return s;
    *forThread.get() = nullptr;  // the thread owns that reference now
    Held queue;
    if (qk_succeeded(s = qk_eventWait(&w->started, qk_kWaitForever, nullptr)) &&
        qk_succeeded(s = qip_poolQueue(pool, queue.get()))) {
        Section guard(&gStatics.lock);
        if (qk_succeeded(s = guard.status()) &&
            qk_succeeded(s = qk_arrayPushBack(&gStatics.registry, worker.get())))
            s = qk_arrayPushBack(&payloadOf<qip_Pool>(pool)->workers, worker.get());
    }
    if (qk_failed(s)) {
        // Unregistered, nobody would stop it.
        qip_stopWorker(worker.get());
        qk_threadJoin(&w->thread);
        return s;
    }
    return qip_moveWorker(worker.get(), pool, queue.get());
}

// Whether the calling thread may help run its tickets (its first attribute word).
qk_Status callerMayHelp(std::uint32_t* helps) {
    Section guard(&gStatics.lock);
    if (qk_failed(guard.status())) return guard.status();
    ThreadOf self(nullptr);
    if (qk_failed(self.status())) return self.status();
    std::uint32_t second = 0;
    return qk_threadGetAttributes(self.get(), helps, &second, nullptr, nullptr, nullptr);
}

// Wakes the first `count` workers of a list (all of them for a negative count).
qk_Status wakeWorkers(const qk_Array* workers, std::int64_t count) {
    qk_Status s = qk_kOk;
    const std::int64_t n = count < 0 || count > workers->count ? workers->count : count;
    for (std::int64_t i = 0; i < n; ++i)
        s = qk_firstFailure(s, qip_wakeWorker(handleAt(workers, i)));
    return s;
}

// Wakes every worker of a queue.
qk_Status wakeQueue(const qk_Handle* queue) {
    auto* q = payloadOf<qip_Queue>(queue);
    HandleList wake(&workerElement);
    if (qk_failed(wake.status())) return wake.status();
    {
        Section guard(&q->lock);
        if (qk_failed(guard.status())) return guard.status();
        const qk_Status s = qk_arrayAssign(wake.get(), &q->workers);
        if (qk_failed(s)) return s;
    }
    return wakeWorkers(wake.get(), -1);
}

// The pool path of a run: tickets into the pool's queue, the calling thread helping. A woken
// worker takes tickets until the queue has none, so one worker per ticket is enough, less the one
// that a helping submitter takes itself.
qk_Status enqueueTickets(TicketRun* run, const qk_Handle* queue, const qk_Array* jobs,
                         const std::uint32_t pair[2], bool helps) {
    auto* q = payloadOf<qip_Queue>(queue);
    HandleList wake(&workerElement);
    if (qk_failed(wake.status())) return wake.status();
    bool queued = false;
    qk_Status s = qk_kOk;
    {
        Section guard(&q->lock);
        if (qk_failed(guard.status())) return guard.status();
        // A queue without workers would leave the tickets to the helping submitter alone.
        if (!atomic(q->stopped).load(std::memory_order_acquire) && q->workers.count > 0) {
            queued = true;
            for (std::int64_t i = 0; qk_succeeded(s) && i < jobs->count; ++i) {
                Held ticket;
                s = makeTicket(run, handleAt(jobs, i), pair, ticket.get());
                // A ticket the run waits for but nobody would take must not stay in its list.
                if (qk_succeeded(s) && qk_failed(s = qk_arrayPushBack(&q->pending, ticket.get())))
                    qk_arrayResize(&run->tickets, run->tickets.count - 1);
            }
            s = qk_firstFailure(s, qk_arrayAssign(wake.get(), &q->workers));
        }
    }
    if (queued) {
        // A failed enqueue wakes everyone: the helper may stop early.
        const std::int64_t needed = qk_failed(s) ? -1 : jobs->count - (helps ? 1 : 0);
        return qk_firstFailure(s, wakeWorkers(wake.get(), needed));
    }
    // A stale pool: every ticket runs here, each done event set after its run.
    for (std::int64_t i = 0; i < jobs->count; ++i) {
        Held ticket;
        qk_Status t = makeTicket(run, handleAt(jobs, i), pair, ticket.get());
        if (qk_succeeded(t)) t = qip_runTicket(ticket.get());
        s = qk_firstFailure(s, t);
    }
    return s;
}

qk_Status helpRunTickets(const qk_Handle* queue, const std::uint32_t pair[2]) {
    auto* q = payloadOf<qip_Queue>(queue);
    for (;;) {
        Held ticket;
        qk_Status s = takeTicket(q, pair, ticket.get());
        if (qk_failed(s) || !ticket) return s;
        if (qk_failed(s = qip_runTicket(ticket.get()))) return s;
    }
}

}  // namespace

namespace qip_internal {

qk_Status runOnPool(TicketRun* run, const qk_Handle* pool, const qk_Array* jobs) {
    Held queue;
    qk_Status s = qip_poolQueue(pool, queue.get());
    if (qk_failed(s) || qk_failed(s = qk_handleCopy(&run->pool, pool))) return s;
    std::uint32_t helps = 0;
    if (qk_failed(s = callerMayHelp(&helps))) return s;
    const std::uint64_t serial = gRunSerial.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t pair[2] = {static_cast<std::uint32_t>(serial >> 32),
                                   static_cast<std::uint32_t>(serial)};
    s = enqueueTickets(run, queue.get(), jobs, pair, helps != 0);
    // Helping also after a failed enqueue: the tickets queued so far are waited for.
    if (helps) {
        const std::uint32_t outer = tHelping;
        tHelping = 1;
        const qk_Status helped = helpRunTickets(queue.get(), pair);
        tHelping = outer;
        // Stopped early: what it left needs every worker.
        if (qk_failed(helped)) wakeQueue(queue.get());
        s = qk_firstFailure(s, helped);
    }
    return s;
}

void setStopFault(StopFault fault) {
    gStopFault.store(fault);
}

std::int32_t liveWorkerThreads() {
    return gLiveWorkers.load(std::memory_order_acquire);
}

qk_Status attachedThreadCount(std::int32_t* count) {
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    Section guard(&gStatics.lock);
    if (qk_failed(s = guard.status())) return s;
    return qk_arrayCountInt(&gStatics.attached, count);
}

}  // namespace qip_internal

qk_Status qip_poolCreate(qk_Handle* pool) {
    if (!pool) return qk_kBadArgument;
    qip_Pool* p = nullptr;
    qk_Status s = newObject(&ObjectKind<destroyPool>::descriptor, &p);
    if (qk_failed(s)) return s;
    if (qk_failed(s = qk_arrayInit(&p->workers, 0, sizeof(qk_Handle), &workerElement)) ||
        qk_failed(s = queueCreate(&p->queue))) {
        discard(p, destroyPool);
        return s;
    }
    return publish(pool, p, false);
}

qk_Status qip_workerCreate(qk_Handle* worker) {
    if (!worker) return qk_kBadArgument;
    qip_Worker* w = nullptr;
    qk_Status s = newObject(&ObjectKind<destroyWorker>::descriptor, &w);
    if (qk_failed(s)) return s;
    if (qk_failed(s = qk_critSecCreate(&w->lock)) ||
        qk_failed(s = qk_eventCreate(&w->wake, 0, 0)) ||
        qk_failed(s = qk_eventCreate(&w->started, 1, 0))) {
        discard(w, destroyWorker);
        return s;
    }
    return publish(worker, w, false);
}

qk_Status qip_enableWorkers(std::int32_t count) {
    if (count < 1 || count > kMaxWorkers) return qk_kBadArgument;
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    Held pool;
    {
        Section guard(&gStatics.lock);
        if (qk_failed(s = guard.status()) ||
            qk_failed(s = qk_handleCopy(pool.get(), &gStatics.defaultPool)))
            return s;
    }
    for (std::int32_t i = 0; i < count; ++i)
        if (qk_failed(s = startWorker(pool.get()))) break;
    // Whatever started is usable.
    gEnabled.store(1, std::memory_order_release);
    return s;
}

qk_Status qip_availableWorkers(std::int32_t* count, qk_Handle* pool) {
    if (!count || !pool) return qk_kBadArgument;
    *count = 1;
    qk_Status s = qk_handleRelease(pool);
    if (qk_failed(s) || !gEnabled.load(std::memory_order_acquire) || tHelping) return s;
    if (qk_failed(s = statics())) return s;
    std::uint32_t helps = 0;
    if (qk_failed(s = callerMayHelp(&helps))) return s;
    if (!helps) return qk_kOk;
    Held found;
    std::int32_t ready = 1;
    if (qk_failed(s = qip_threadPool(nullptr, found.get())) ||
        qk_failed(s = qip_countReadyWorkers(found.get(), &ready)))
        return s;
    if (ready < 2) return qk_kOk;
    *count = ready;
    *pool = *found.get();
    *found.get() = nullptr;
    return qk_kOk;
}

qk_Status qip_attachThread(const qk_ThreadRef* thread, const qk_Handle* pool) {
    return underPoolLock(
        thread, [&](const qk_ThreadRef* t, bool* added) { return attachLocked(t, pool, added); });
}

qk_Status qip_threadPool(const qk_ThreadRef* thread, qk_Handle* pool) {
    if (!pool) return qk_kBadArgument;
    return underPoolLock(thread, [&](const qk_ThreadRef* t, bool* added) {
        qk_Status s = qk_threadGetUserHandle(t, pool);
        if (qk_failed(s)) return s;
        auto* p = payloadOf<qip_Pool>(pool);
        if (p && !isStale(p)) return s;
        if (qk_failed(s = attachLocked(t, &gStatics.defaultPool, added))) return s;
        return qk_handleCopy(pool, &gStatics.defaultPool);
    });
}

qk_Status qip_countReadyWorkers(const qk_Handle* pool, std::int32_t* count) {
    if (!count) return qk_kBadArgument;
    *count = 1;
    auto* p = payloadOf<qip_Pool>(pool);
    if (!p) return qk_kOk;
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    HandleList workers(&workerElement);
    if (qk_failed(s = workers.status())) return s;
    {
        Section guard(&gStatics.lock);
        if (qk_failed(s = guard.status()) ||
            qk_failed(s = qk_arrayAssign(workers.get(), &p->workers)))
            return s;
    }
    std::int32_t ready = 0;
    for (std::int64_t i = 0; i < workers.get()->count; ++i) {
        auto* w = payloadOf<qip_Worker>(handleAt(workers.get(), i));
        Section guard(&w->lock);
        if (qk_failed(s = guard.status())) return s;
        if (w->ready) ++ready;
    }
    *count = ready;
    return qk_kOk;
}

qk_Status qip_poolQueue(const qk_Handle* pool, qk_Handle* queue) {
    if (!queue) return qk_kBadArgument;
    auto* p = payloadOf<qip_Pool>(pool);
    return p ? qk_handleCopy(queue, &p->queue) : qip_kNoPool;
}

qk_Status qip_moveWorker(const qk_Handle* worker, const qk_Handle* pool, const qk_Handle* queue) {
    auto* w = payloadOf<qip_Worker>(worker);
    if (!w || !pool || !queue) return qk_kBadArgument;
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    Held current;
    if (qk_failed(s = workerQueue(w, current.get()))) return s;
    if (*current.get() != *queue) {
        if (current) s = qip_queueMembership(current.get(), worker, 0);
        if (*queue) s = qk_firstFailure(s, qip_queueMembership(queue, worker, 1));
        if (qk_failed(s)) return s;
    }
    {
        Section guard(&gStatics.lock);
        if (qk_failed(s = guard.status())) return s;
        {
            Section own(&w->lock);
            if (qk_failed(s = own.status()) || qk_failed(s = qk_handleCopy(&w->queue, queue)))
                return s;
        }
        if (w->thread.object &&
            qk_failed(s = qk_threadSetUserHandle(&w->thread, const_cast<qk_Handle*>(pool))))
            return s;
    }
    return qip_wakeWorker(worker);
}

qk_Status qip_queueMembership(const qk_Handle* queue, const qk_Handle* worker, std::int32_t add) {
    auto* q = payloadOf<qip_Queue>(queue);
    if (!q || !worker || !*worker) return qk_kBadArgument;
    qk_Array left{};
    qk_Status s = qip_ticketListInit(&left);
    if (qk_failed(s)) return s;
    {
        Section guard(&q->lock);
        if (qk_succeeded(s = guard.status())) {
            const std::int64_t i = indexOf(&q->workers, *worker);
            if (add && i < 0) {
                s = qk_arrayPushBack(&q->workers, worker);
            } else if (!add && i >= 0) {
                s = qk_arrayEraseOne(&q->workers, handleAt(&q->workers, i));
                if (qk_succeeded(s) && q->workers.count == 0) s = qk_arraySwap(&left, &q->pending);
            }
        }
    }
    // Tickets nobody would take any more run here, outside the queue's lock.
    for (std::int64_t i = 0; i < left.count; ++i)
        s = qk_firstFailure(s, qip_runTicket(handleAt(&left, i)));
    return qk_firstFailure(s, qk_arrayDestroy(&left));
}

qk_Status qip_removeWorker(const qk_Handle* pool, std::int32_t index) {
    auto* p = payloadOf<qip_Pool>(pool);
    if (!p) return qip_kNoPool;
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    Section guard(&gStatics.lock);
    if (qk_failed(s = guard.status())) return s;
    if (index < 0 || index >= p->workers.count) return qip_kBadWorkerIndex;
    Held worker, none;
    if (qk_failed(s = qk_handleCopy(worker.get(), handleAt(&p->workers, index))) ||
        qk_failed(s = qk_arrayEraseOne(&p->workers, handleAt(&p->workers, index))))
        return s;
    return qip_moveWorker(worker.get(), none.get(), none.get());
}

qk_Status qip_removeAllWorkers(const qk_Handle* pool) {
    auto* p = payloadOf<qip_Pool>(pool);
    if (!p) return qip_kNoPool;
    qk_Status s = statics();
    if (qk_failed(s)) return s;
    Section guard(&gStatics.lock);
    if (qk_failed(s = guard.status())) return s;
    for (std::int64_t n = p->workers.count; n > 0; --n)
        s = qk_firstFailure(s, qip_removeWorker(pool, 0));
    return s;
}

qk_Status qip_wakeWorker(const qk_Handle* worker) {
    auto* w = payloadOf<qip_Worker>(worker);
    if (!w) return qk_kBadArgument;
    Section guard(&w->lock);
    if (qk_failed(guard.status())) return guard.status();
    atomic(w->wakeFlag).exchange(1, std::memory_order_seq_cst);
    if (!atomic(w->sleeping).load(std::memory_order_seq_cst)) return qk_kOk;
    return qk_eventSet(&w->wake);
}

qk_Status qip_stopWorker(const qk_Handle* worker) {
    auto* w = payloadOf<qip_Worker>(worker);
    if (!w) return qk_kBadArgument;
    atomic(w->stopRequest).store(1, std::memory_order_release);
    return qip_wakeWorker(worker);
}

qk_Status qip_markPoolStale(const qk_Handle* pool) {
    auto* p = payloadOf<qip_Pool>(pool);
    if (!p) return qip_kNoPool;
    atomic(p->stale).exchange(1, std::memory_order_acq_rel);
    if (auto* q = payloadOf<qip_Queue>(&p->queue))
        atomic(q->stopped).exchange(1, std::memory_order_acq_rel);
    return qk_kOk;
}

qk_Status qip_shutdownWorkers(void*) {
    // Nothing to stop before the statics exist or after they are gone.
    if (atomic(gOnce).load(std::memory_order_acquire) != 1 ||
        gFreed.load(std::memory_order_acquire))
        return qk_kOk;
    Held fresh;
    HandleList pools(&handleElement<handleConstructEmpty>), workers(&workerElement);
    qk_Status s = qk_firstFailure(pools.status(), workers.status());
    if (qk_failed(s)) return s;
    const qk_Status made = qip_poolCreate(fresh.get());
    {
        Section guard(&gStatics.lock);
        if (qk_failed(s = guard.status())) return s;
        gEnabled.store(0, std::memory_order_release);
        // The pools of the registered workers' threads and the default pool go stale.
        const auto collect = [&](const qk_Handle* pool) {
            if (!*pool || indexOf(pools.get(), *pool) >= 0) return qk_kOk;
            return qk_arrayPushBack(pools.get(), pool);
        };
        s = qk_arrayAssign(workers.get(), &gStatics.registry);
        for (std::int64_t i = 0; qk_succeeded(s) && i < workers.get()->count; ++i) {
            Held pool;
            auto* w = payloadOf<qip_Worker>(handleAt(workers.get(), i));
            if (qk_succeeded(s = qk_threadGetUserHandle(&w->thread, pool.get())))
                s = collect(pool.get());
        }
        s = qk_firstFailure(s, collect(&gStatics.defaultPool));
        for (std::int64_t i = 0; i < pools.get()->count; ++i)
            qip_markPoolStale(handleAt(pools.get(), i));
        s = qk_firstFailure(s, qk_arrayClear(&gStatics.registry));
        s = qk_firstFailure(s, qk_arrayClear(&gStatics.attached));
        if (qk_succeeded(made))
            s = qk_firstFailure(s, qk_handleCopy(&gStatics.defaultPool, fresh.get()));
        bumpGeneration();
    }
    s = qk_firstFailure(made, s);
    for (std::int64_t i = 0; i < pools.get()->count; ++i)
        s = qk_firstFailure(s, qip_removeAllWorkers(handleAt(pools.get(), i)));
    // Every worker is stopped and joined whatever failed before it: a worker left running would
    // outlive the statics that the kernel's shutdown frees.
    const StopFault fault = gStopFault.load();
    for (std::int64_t i = 0; i < workers.get()->count; ++i) {
        qk_Handle* worker = handleAt(workers.get(), i);
        qk_Status stop = qip_stopWorker(worker);
        if (fault) stop = fault(static_cast<std::int32_t>(i), stop);
        s = qk_firstFailure(s, stop);
        s = qk_firstFailure(s, qk_threadJoin(&payloadOf<qip_Worker>(worker)->thread));
    }
    return s;
}

qk_Status qip_poolStaticsFree(void*) {
    if (gFreed.exchange(true, std::memory_order_acq_rel)) return qk_kOk;
    Statics& g = gStatics;
    qk_Status s = qk_critSecDestroy(&g.lock);
    s = qk_firstFailure(s, qk_arrayDestroy(&g.registry));
    s = qk_firstFailure(s, qk_arrayDestroy(&g.attached));
    return qk_firstFailure(s, qk_handleRelease(&g.defaultPool));
}
