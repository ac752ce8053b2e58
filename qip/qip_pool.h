/// \file
/// The worker pool behind qip_runJobsAndWait. Every thread that uses the pool is attached to a
/// pool object; a pool has a queue of pending tickets and workers (kernel threads) that the queue
/// wakes, and the submitting thread runs its own queued tickets while it waits.
///
/// The pool is off until an application calls qip_enableWorkers: until then every job runs on the
/// thread that submits it. The kernel's stop turns it off again, marks every pool stale, takes the
/// workers out of their pools, and stops and joins every worker thread.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/qip/qip_status.h>

/// A counted worker pool (see the file's comment): the default one, or one from qip_poolCreate;
/// qip_threadPool gives a thread's pool.
struct qip_Pool {
    /// Payload: this object.
    qk_Object header;
    qk_Array workers;    ///< worker handles
    qk_Handle queue;     ///< the pool's qip_Queue
    std::int32_t stale;  ///< 1: takes no new threads, its queue no tickets (atomic)
};

/// A pool's queue of pending tickets and the workers it wakes.
struct qip_Queue {
    /// Payload: this object.
    qk_Object header;
    /// Guards pending and workers.
    qk_CriticalSection* lock;
    qk_Array pending;      ///< ticket handles, in submission order
    qk_Array workers;      ///< worker handles
    std::int32_t stopped;  ///< 1: tickets run on their submitter (atomic)
};

/// A counted worker: one kernel thread that takes tickets from its queue.
struct qip_Worker {
    /// Payload: this object.
    qk_Object header;
    qk_CriticalSection* lock;  ///< guards ready and queue
    /// The worker's thread; empty until started.
    qk_ThreadRef thread;
    std::int32_t ready;        ///< available for tickets while non-zero
    qk_Handle queue;           ///< the queue the worker takes tickets from, or empty
    qk_EventSlot wake;         ///< auto-reset
    std::int32_t stopRequest;  ///< atomic
    std::int32_t wakeFlag;     ///< atomic
    /// 1 while the worker sleeps on `wake` (atomic): a waker that finds it 0 only sets the flag,
    /// which the worker, spinning briefly after its last ticket, sees without the event.
    std::int32_t sleeping;
    qk_EventSlot started;  ///< manual reset, set once the worker's thread is ready
};

/// Starts `count` workers (1 to 256) in the default pool and turns the pool on. Returns when
/// every new worker is ready; a failure keeps the workers already started. After the kernel's
/// stop it fails with qk_kShutDown.
qk_Status qip_enableWorkers(std::int32_t count);

/// Attaches a thread (null: the calling thread) to a pool. qip_kCannotAttach when the thread's
/// second attribute word is set, qip_kNoPool for an empty pool handle.
qk_Status qip_attachThread(const qk_ThreadRef* thread, const qk_Handle* pool);
/// The thread's pool (null: the calling thread); a thread without one, or whose pool is stale, is
/// attached to the default pool first.
qk_Status qip_threadPool(const qk_ThreadRef* thread, qk_Handle* pool);
/// Ready workers of a pool; 1 for an empty pool handle.
qk_Status qip_countReadyWorkers(const qk_Handle* pool, std::int32_t* count);
/// A new handle to the pool's queue in *queue; qip_kNoPool for an empty pool handle.
qk_Status qip_poolQueue(const qk_Handle* pool, qk_Handle* queue);
/// Moves a worker to a queue (leaving its current one) and its thread to a pool, then wakes it.
qk_Status qip_moveWorker(const qk_Handle* worker, const qk_Handle* pool, const qk_Handle* queue);
/// Adds or removes a worker. A removal that leaves the queue without workers runs its pending
/// tickets on the calling thread, after the queue's lock is left.
qk_Status qip_queueMembership(const qk_Handle* queue, const qk_Handle* worker, std::int32_t add);
/// Takes the worker at `index` out of the pool and detaches it from its queue and pool.
qk_Status qip_removeWorker(const qk_Handle* pool, std::int32_t index);
/// Takes every worker out of the pool, as qip_removeWorker does; the first failure is answered.
qk_Status qip_removeAllWorkers(const qk_Handle* pool);
/// Wakes the worker: sets its wake flag and, if it sleeps, its event.
qk_Status qip_wakeWorker(const qk_Handle* worker);
/// Asks the worker's thread to end and wakes it; does not wait.
qk_Status qip_stopWorker(const qk_Handle* worker);
/// Marks the pool stale and stops its queue: its tickets then run on their submitters.
qk_Status qip_markPoolStale(const qk_Handle* pool);
/// A new pool (not stale, without workers) with its queue.
qk_Status qip_poolCreate(qk_Handle* pool);
/// A new worker without a thread: it belongs to no queue and is not ready.
qk_Status qip_workerCreate(qk_Handle* worker);

/// The kernel's stop-list and shutdown-list callbacks.
qk_Status qip_shutdownWorkers(void* argument);
/// Frees the pool records and the default pool at the kernel's shutdown; a second call does
/// nothing.
qk_Status qip_poolStaticsFree(void* argument);
