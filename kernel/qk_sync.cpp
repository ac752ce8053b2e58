/*
 * Wraps the operating system's mutexes, critical sections, events and semaphores in
 * status-returning calls and builds run-once on top of them. Mutex, event and semaphore handles
 * sit in slots the caller owns, while a critical section is a heap block reached through a pointer
 * slot; both critical-section families share the same four helpers. Waits go through one
 * translation of the system's result, in which a time-out is a success. Run-once functions are all
 * serialised by one process-wide mutex, which is created on first use, published through an atomic
 * pointer and closed for good by the shutdown callback registered at its creation.
 */
#include <atomic>

#include <tqx/kernel/internal/qk_faults.h>
#include <tqx/kernel/internal/qk_publish.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_timer.h>
#include <tqx/platform/kwait.h>

namespace kw = tqx::platform::kwait;

// Defined only here, so callers hold a pointer and the platform type stays out of the header.
struct qk_CriticalSection {
    kw::CriticalSection cs;
};

namespace tqx::kernel {
void PublishedOnce::pause() {
    qk_sleep(0.005);
}
}  // namespace tqx::kernel

namespace {

kw::Handle os(qk_OsHandle h) {
    return static_cast<kw::Handle>(h);
}

// Results of a wait as the kernel reports them: 1 for the object (or an abandoned mutex, now
// owned), 0 for a time-out, or a failure.
qk_Status waitResult(std::uint32_t r, std::uint32_t* got) {
    if (r == kw::kWaitObject0 || r == kw::kWaitAbandoned0) {
        if (got) *got = 1;
        return qk_kOk;
    }
    if (r == kw::kWaitTimeout) {
        if (got) *got = 0;
        return qk_kOk;
    }
    // The output is left untouched here; the callers have already set it to 0.
    return qk_kSystemRefused;
}

// Only the exact value 0x7FFFFFFF becomes an endless wait; 500 stays 500 and 0x7FFFFFFE stays a
// finite time.
std::uint32_t osMilliseconds(std::uint32_t ms) {
    return ms == qk_kWaitForever ? kw::kInfinite : ms;
}

// The slot keeps only an address, so the slot may be moved while the lock stays where it was
// initialised. A slot that still holds a lock must be destroyed first, because its pointer is
// overwritten. On failure the slot is null.
qk_Status lockCreate(qk_CriticalSection** slot) {
    if (!slot) return qk_kBadArgument;
    *slot = nullptr;
    void* p = nullptr;
    const qk_Status s = qk_alloc(sizeof(qk_CriticalSection), &p);
    if (qk_failed(s)) return s;
    auto* cs = static_cast<qk_CriticalSection*>(p);
    kw::initCriticalSection(&cs->cs);
    *slot = cs;
    return qk_kOk;
}

// An empty slot is a success, so a second call does nothing. No thread may be inside the lock or
// waiting for it. The slot is nulled even when freeing the block fails, since the lock has already
// ended by then.
qk_Status lockDestroy(qk_CriticalSection** slot) {
    if (!slot) return qk_kBadArgument;
    if (!*slot) return qk_kOk;
    kw::deleteCriticalSection(&(*slot)->cs);
    void* p = *slot;
    const qk_Status s = qk_free(&p);
    *slot = nullptr;
    return s;
}

qk_Status lockEnter(qk_CriticalSection** slot, std::uint32_t* entered) {
    if (entered) *entered = 0;
    if (!slot || !*slot) return qk_kBadArgument;
    kw::enterCriticalSection(&(*slot)->cs);
    if (entered) *entered = 1;
    return qk_kOk;
}

qk_Status lockLeave(qk_CriticalSection** slot) {
    if (!slot || !*slot) return qk_kBadArgument;
    kw::leaveCriticalSection(&(*slot)->cs);
    return qk_kOk;
}

// The once mutex.
qk_MutexSlot gOnceSlot{};
// Null until the mutex in gOnceSlot is fully made, and null again after shutdown; the release
// store and acquire loads make the slot's contents visible along with the pointer.
std::atomic<qk_MutexSlot*> gOncePointer{nullptr};
// Goes from false to true once and is not reset here, so the mutex is refused after shutdown
// instead of being created again.
std::atomic<bool> gOnceClosed{false};
tqx::kernel::PublishedOnce gOnceCreation;
// When set, it is called before the mutex is created, and a failure it returns is reported in
// place of the creation.
std::atomic<tqx::kernel::CreationFault> gOnceCreationFault{nullptr};

qk_Status onceMutexShutdownCallback(void*) {
    return qk_onceMutexShutdown();
}

}  // namespace

// The handle is written over without closing an earlier one, so the slot must be empty. On failure
// the slot is unchanged and *owned is 0.
qk_Status qk_mutexCreate(qk_MutexSlot* slot, std::uint32_t initiallyOwned, std::uint32_t* owned) {
    if (owned) *owned = 0;
    if (!slot) return qk_kBadArgument;
    kw::Handle h = kw::createMutex(initiallyOwned != 0);
    if (!h) return qk_kSystemRefused;
    slot->handle = h;
    slot->valid = 1;
    if (owned) *owned = initiallyOwned != 0 ? 1 : 0;
    return qk_kOk;
}

qk_Status qk_mutexClose(qk_MutexSlot* slot) {
    return slot ? qk_osHandleClose(&slot->handle) : qk_kBadArgument;
}

qk_Status qk_mutexLock(qk_MutexSlot* slot, std::uint32_t* acquired) {
    if (acquired) *acquired = 0;
    if (!slot || !slot->handle) return qk_kBadArgument;
    return waitResult(kw::waitForOne(os(slot->handle), kw::kInfinite), acquired);
}

// Each successful lock needs its own unlock, because the mutex counts repeated locks by its owner.
qk_Status qk_mutexUnlock(qk_MutexSlot* slot) {
    if (!slot || !slot->handle) return qk_kBadArgument;
    return kw::releaseMutex(os(slot->handle)) ? qk_kOk : qk_kSystemRefused;
}

qk_Status qk_critSecCreate(qk_CriticalSection** slot) {
    return lockCreate(slot);
}
qk_Status qk_critSecDestroy(qk_CriticalSection** slot) {
    return lockDestroy(slot);
}
qk_Status qk_critSecEnter(qk_CriticalSection** slot, std::uint32_t* entered) {
    return lockEnter(slot, entered);
}
qk_Status qk_critSecLeave(qk_CriticalSection** slot) {
    return lockLeave(slot);
}
qk_Status qk_threadLockCreate(qk_CriticalSection** slot) {
    return lockCreate(slot);
}
qk_Status qk_threadLockDestroy(qk_CriticalSection** slot) {
    return lockDestroy(slot);
}
qk_Status qk_threadLockEnter(qk_CriticalSection** slot, std::uint32_t* entered) {
    return lockEnter(slot, entered);
}
qk_Status qk_threadLockLeave(qk_CriticalSection** slot) {
    return lockLeave(slot);
}

qk_Status qk_eventCreate(qk_EventSlot* slot, std::uint32_t manualReset,
                         std::uint32_t initialState) {
    if (!slot) return qk_kBadArgument;
    kw::Handle h = kw::createEvent(manualReset != 0, initialState != 0);
    if (!h) return qk_kSystemRefused;
    slot->handle = h;
    slot->valid = 1;
    return qk_kOk;
}

qk_Status qk_eventClose(qk_EventSlot* slot) {
    return slot ? qk_osHandleClose(&slot->handle) : qk_kBadArgument;
}

// A time-out returns qk_kOk with *signalled 0, so a caller using a finite time must look at
// `signalled` and not at the status alone.
qk_Status qk_eventWait(qk_EventSlot* slot, std::uint32_t milliseconds, std::uint32_t* signalled) {
    if (signalled) *signalled = 0;
    if (!slot || !slot->handle) return qk_kBadArgument;
    return waitResult(kw::waitForOne(os(slot->handle), osMilliseconds(milliseconds)), signalled);
}

qk_Status qk_eventSet(qk_EventSlot* slot) {
    if (!slot || !slot->handle) return qk_kBadArgument;
    return kw::setEvent(os(slot->handle)) ? qk_kOk : qk_kSystemRefused;
}

// Both counts go to the system unchecked; a refusal leaves *handle null. With 0 and 1, for
// example, the first waiter blocks until one release.
qk_Status qk_semaphoreCreate(qk_OsHandle* handle, std::int32_t initialCount,
                             std::int32_t maximumCount) {
    if (!handle) return qk_kBadArgument;
    *handle = kw::createSemaphore(initialCount, maximumCount);
    return *handle ? qk_kOk : qk_kSystemRefused;
}

qk_Status qk_semaphoreRelease(qk_OsHandle handle) {
    if (!handle) return qk_kBadArgument;
    return kw::releaseSemaphore(os(handle), 1) ? qk_kOk : qk_kSystemRefused;
}

// The result of the close is not reported. Nulling the handle makes a repeated call harmless.
qk_Status qk_osHandleClose(qk_OsHandle* handle) {
    if (!handle) return qk_kBadArgument;
    if (*handle) {
        kw::close(os(*handle));
        *handle = nullptr;
    }
    return qk_kOk;
}

// The common path is two atomic loads; only a caller that finds no pointer goes through the
// creation. The slot returned belongs to the kernel and must not be closed by the caller.
qk_Status qk_onceMutex(qk_MutexSlot** slot) {
    if (!slot) return qk_kBadArgument;
    *slot = nullptr;
    if (gOnceClosed.load(std::memory_order_acquire)) return qk_kFailure;
    qk_MutexSlot* p = gOncePointer.load(std::memory_order_acquire);
    if (!p) {
        const qk_Status s = gOnceCreation.get([] {
            if (const tqx::kernel::CreationFault fault = gOnceCreationFault.load()) {
                const qk_Status f = fault();
                if (qk_failed(f)) return f;
            }
            const qk_Status c = qk_mutexCreate(&gOnceSlot, 0, nullptr);
            if (qk_failed(c)) return c;
            // Published before the callback is registered, so that a shutdown running right after
            // the registration finds the pointer and closes the mutex.
            gOncePointer.store(&gOnceSlot, std::memory_order_release);
            // Once the kernel has shut down nothing closes the mutex: it then lives as long as
            // the process, which is harmless.
            qk_registerShutdownCallback(&onceMutexShutdownCallback, nullptr);
            return qk_kOk;
        });
        if (qk_failed(s)) return s;
        p = gOncePointer.load(std::memory_order_acquire);
        if (!p) return qk_kFailure;  // closed meanwhile
    }
    *slot = p;
    return qk_kOk;
}

namespace tqx::kernel {
void setOnceMutexCreationFault(CreationFault fault) {
    gOnceCreationFault.store(fault);
}
}  // namespace tqx::kernel

qk_Status qk_onceMutexShutdown() {
    // Closed is set before the pointer is taken; in the other order a caller could find no pointer
    // and no closed mark and start a new creation. The exchange lets only one of several callers
    // close the handle.
    gOnceClosed.store(true, std::memory_order_release);
    if (gOncePointer.exchange(nullptr, std::memory_order_acq_rel)) qk_mutexClose(&gOnceSlot);
    return qk_kOk;
}

// All flags share one mutex, so a slow function holds up every other first run. A function must
// not run once on its own flag: the mutex lets its owner in again, the flag is still 0, and the
// function would start a second time.
qk_Status qk_runOnce(qk_OnceFunction function, void* argument, std::uint32_t* flag) {
    if (!function || !flag) return qk_kBadArgument;
    std::atomic_ref<std::uint32_t> done(*flag);
    // Pairs with the release store below: a caller that sees 1 without locking also sees what the
    // function wrote.
    if (done.load(std::memory_order_acquire) == 1) return qk_kOk;
    qk_MutexSlot* mutex = nullptr;
    qk_Status s = qk_onceMutex(&mutex);
    if (qk_failed(s)) return s;
    s = qk_mutexLock(mutex, nullptr);
    if (qk_failed(s)) return s;
    qk_Status result = qk_kOk;
    // Checked again under the mutex, since another thread may have finished the work while this
    // one waited.
    if (done.load(std::memory_order_acquire) == 0) {
        result = function(argument);
        if (qk_succeeded(result)) done.store(1, std::memory_order_release);
    }
    const qk_Status u = qk_mutexUnlock(mutex);
    // The function's failure outranks the unlock's. An informational success is not passed on: a
    // function returning 65 sets the flag, and the caller gets the unlock's status.
    return qk_failed(result) ? result : u;
}
