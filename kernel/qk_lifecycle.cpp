#include <atomic>
#include <mutex>

#include <tqx/kernel/internal/qk_faults.h>
#include <tqx/kernel/internal/qk_publish.h>
#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_sync.h>

namespace {

std::atomic<std::int32_t> gStartCount{1};
std::atomic<std::uint32_t> gUserCount{0};
std::atomic<std::uint32_t> gStopRequested{0};
std::atomic<std::uint32_t> gShutDown{0};
std::atomic<std::uint32_t> gShutdownStarted{0};

struct Callback {
    qk_LifecycleCallback callback;
    void* argument;
};

struct CallbackList {
    Callback* entries;
    std::int32_t count;
};

CallbackList gStopList{};
CallbackList gShutdownList{};

struct ExitEntry {
    qk_ThreadRef thread;
    qk_LifecycleCallback callback;
    void* argument;
};

ExitEntry* gExitList = nullptr;
std::atomic<std::int32_t> gExitCount{0};
std::atomic<std::int32_t> gExitPending{0};

// The lifecycle lock: a counted kernel object around a critical section.
struct LockObject {
    qk_Object header;
    qk_CriticalSection* section;
};

qk_Status destroyLockObject(void** payloadField, std::uint64_t) {
    // The payload field lies inside the block that goes here.
    auto* lock = static_cast<LockObject*>(*payloadField);
    qk_Status s = qk_critSecDestroy(&lock->section);
    void* block = lock;
    return qk_firstFailure(s, qk_free(&block));
}

const qk_ObjectTable kLockTable = {&destroyLockObject, &qk_objectAddRefAtomic,
                                   &qk_objectReleaseAtomic};
const qk_ObjectDescriptor kLockDescriptor = {0, nullptr, &kLockTable};

tqx::kernel::PublishedOnce gLockCreation;
std::atomic<bool> gClosing{false};
// Guards the kernel's own handle to the lock while callers copy it and shutdown drops it.
std::mutex gLockHandleGuard;
qk_Handle gLockHandle = nullptr;

std::atomic<tqx::kernel::CreationFault> gLockCreationFault{nullptr};

qk_Status createLock() {
    if (const tqx::kernel::CreationFault fault = gLockCreationFault.load()) {
        const qk_Status s = fault();
        if (qk_failed(s)) return s;
    }
    void* block = nullptr;
    qk_Status s = qk_allocZeroed(sizeof(LockObject), &block);
    if (qk_failed(s)) return s;
    auto* lock = static_cast<LockObject*>(block);
    s = qk_critSecCreate(&lock->section);
    if (qk_succeeded(s)) s = qk_objectInit(&lock->header, lock, &kLockDescriptor);
    if (qk_failed(s)) {
        qk_critSecDestroy(&lock->section);
        qk_free(&block);
        return s;
    }
    std::lock_guard<std::mutex> guard(gLockHandleGuard);
    return qk_handleInit(&gLockHandle, &lock->header);
}

// Holds the lifecycle lock for a scope; `status` is the first failure of taking or leaving it.
class LifecycleLock {
  public:
    LifecycleLock() {
        status_ = qk_getLifecycleLock(&handle_);
        if (qk_failed(status_)) return;
        void* payload = nullptr;
        qk_handleGetPayload(&handle_, &payload);
        lock_ = static_cast<LockObject*>(payload);
        status_ = qk_critSecEnter(&lock_->section, nullptr);
        if (qk_failed(status_)) lock_ = nullptr;
    }
    // Leaves and releases; the first failure of the scope, of leaving and of releasing.
    qk_Status finish(qk_Status scope) {
        qk_Status s = qk_firstFailure(status_, scope);
        if (lock_) s = qk_firstFailure(s, qk_critSecLeave(&lock_->section));
        lock_ = nullptr;
        if (handle_) s = qk_firstFailure(s, qk_handleRelease(&handle_));
        return s;
    }
    ~LifecycleLock() { finish(qk_kOk); }
    bool held() const { return lock_ != nullptr; }
    qk_Status status() const { return status_; }

  private:
    qk_Handle handle_ = nullptr;
    LockObject* lock_ = nullptr;
    qk_Status status_ = qk_kOk;
};

qk_Status registerIn(CallbackList* list, qk_LifecycleCallback callback, void* argument) {
    if (gClosing.load(std::memory_order_acquire)) return qk_kShutDown;
    LifecycleLock lock;
    if (!lock.held()) return lock.finish(qk_kOk);
    if (gClosing.load(std::memory_order_acquire)) return lock.finish(qk_kShutDown);
    void* p = list->entries;
    qk_Status s = qk_realloc(static_cast<std::int64_t>(list->count + 1) * sizeof(Callback), &p);
    if (qk_succeeded(s)) {
        list->entries = static_cast<Callback*>(p);
        list->entries[list->count++] = Callback{callback, argument};
    }
    return lock.finish(s);
}

// Runs a list last registered first. Each entry is taken off under the lock and called without
// it, so a callback may register further ones (they run next) and registration on other threads
// never meets a list that is being freed.
qk_Status runList(CallbackList* list) {
    qk_Status result = qk_kOk;
    for (;;) {
        Callback entry{};
        bool empty = false;
        {
            // Should the lock be unavailable, the list is still run: it is the last chance.
            LifecycleLock lock;
            empty = list->count == 0;
            if (!empty) entry = list->entries[--list->count];
        }
        if (empty) break;
        if (entry.callback) {
            const qk_Status s = entry.callback(entry.argument);
            if (qk_failed(s) && qk_succeeded(result)) result = s;
        }
    }
    void* p = list->entries;
    qk_free(&p);
    list->entries = nullptr;
    list->count = 0;
    return result;
}

void dropExitEntries() {
    const std::int32_t count = gExitCount.exchange(0, std::memory_order_acq_rel);
    for (std::int32_t i = 0; i < count; ++i) qk_threadRefRelease(&gExitList[i].thread);
    gExitPending.store(0, std::memory_order_release);
    void* p = gExitList;
    qk_free(&p);
    gExitList = nullptr;
}

bool isCallingThread(const qk_ThreadRef* thread) {
    if (!thread || !thread->object) return true;
    std::uint32_t has = 0;
    qk_hasThreadContext(&has);
    if (!has) return false;
    qk_ThreadObject* self = nullptr;
    qk_currentThreadObject(&self);
    return self == thread->object;
}

qk_Status afterUserLeft(std::uint32_t remaining) {
    if (!gStopRequested.load(std::memory_order_acquire)) return qk_kOk;
    if (remaining != 0) return qk_kStopUsersRemain;
    return qk_shutdown();
}

}  // namespace

namespace tqx::kernel {

void setLifecycleLockCreationFault(CreationFault fault) {
    gLockCreationFault.store(fault);
}

}  // namespace tqx::kernel

qk_Status qk_addUser() {
    gUserCount.fetch_add(1, std::memory_order_acq_rel);
    return qk_kOk;
}

qk_Status qk_releaseUser() {
    return afterUserLeft(gUserCount.fetch_sub(1, std::memory_order_acq_rel) - 1);
}

qk_Status qk_getLifecycleLock(qk_Handle* handle) {
    if (!handle) return qk_kBadArgument;
    if (gClosing.load(std::memory_order_acquire)) return qk_kShutDown;
    const qk_Status s = gLockCreation.get(&createLock);
    if (qk_failed(s)) return s;
    std::lock_guard<std::mutex> guard(gLockHandleGuard);
    if (!gLockHandle) return qk_kShutDown;  // released by a shutdown meanwhile
    return qk_handleAssign(handle, gLockHandle);
}

qk_Status qk_registerStopCallback(qk_LifecycleCallback callback, void* argument) {
    return registerIn(&gStopList, callback, argument);
}

qk_Status qk_registerShutdownCallback(qk_LifecycleCallback callback, void* argument) {
    return registerIn(&gShutdownList, callback, argument);
}

qk_Status qk_registerThreadExitCallback(const qk_ThreadRef* thread, qk_LifecycleCallback callback,
                                        void* argument) {
    if (gShutDown.load(std::memory_order_acquire)) return qk_kShutDown;
    if (isCallingThread(thread)) return qk_pushThreadExitCallback(callback, argument);
    LifecycleLock lock;
    if (!lock.held()) return lock.finish(qk_kOk);
    if (gClosing.load(std::memory_order_acquire)) return lock.finish(qk_kShutDown);
    const std::int32_t count = gExitCount.load(std::memory_order_relaxed);
    void* p = gExitList;
    qk_Status s = qk_realloc(static_cast<std::int64_t>(count + 1) * sizeof(ExitEntry), &p);
    if (qk_succeeded(s)) {
        gExitList = static_cast<ExitEntry*>(p);
        ExitEntry& e = gExitList[count];
        qk_threadRefInitCopy(&e.thread, thread);
        e.callback = callback;
        e.argument = argument;
        gExitCount.fetch_add(1, std::memory_order_acq_rel);
        gExitPending.fetch_add(1, std::memory_order_acq_rel);
    }
    return lock.finish(s);
}

qk_Status qk_threadExitProcessing() {
    if (gClosing.load(std::memory_order_acquire)) return qk_kShutDown;
    // A thread that never used the kernel has nothing to run; making it a context now would
    // count it as a user that nobody releases.
    std::uint32_t has = 0;
    qk_hasThreadContext(&has);
    if (!has) return qk_kOk;
    qk_ThreadRef self{};
    qk_Status result = qk_currentThreadRefInit(&self);
    if (qk_failed(result)) return result;
    {
        LifecycleLock lock;
        if (lock.held()) {
            for (std::int32_t i = gExitCount.load(std::memory_order_relaxed) - 1; i >= 0; --i) {
                ExitEntry& e = gExitList[i];
                if (!e.callback || e.thread.object != self.object) continue;
                // Taken out before the call: a callback may register more and move the list.
                const qk_LifecycleCallback callback = e.callback;
                void* argument = e.argument;
                qk_ThreadRef entryThread = e.thread;
                e.thread.object = nullptr;
                e.callback = nullptr;
                e.argument = nullptr;
                result = qk_firstFailure(result, callback(argument));
                result = qk_firstFailure(result, qk_threadRefRelease(&entryThread));
                if (gExitPending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    gExitCount.store(0, std::memory_order_relaxed);
                    break;
                }
            }
            if (gExitCount.load(std::memory_order_relaxed) == 0 && gExitList) {
                void* p = gExitList;
                qk_free(&p);
                gExitList = nullptr;
            }
        }
        result = lock.finish(result);
    }
    result = qk_firstFailure(result, qk_releaseThreadContext());
    result = qk_firstFailure(result, tqx::kernel::finishThreadObject(self.object));
    return qk_firstFailure(result, qk_threadRefRelease(&self));
}

qk_Status qk_threadDetach() {
    std::uint32_t has = 0;
    qk_hasThreadContext(&has);
    if (!has) return qk_kOk;
    const qk_Status exit = qk_threadExitProcessing();
    // A failing exit callback must not cancel the final shutdown that this thread owes.
    return qk_firstFailure(exit, qk_releaseUser());
}

qk_Status qk_runStopCallbacks() {
    return runList(&gStopList);
}

qk_Status qk_shutdown() {
    if (gShutdownStarted.exchange(1, std::memory_order_acq_rel)) return qk_kShutDown;
    qk_Status s = runList(&gShutdownList);
    s = qk_firstFailure(s, qk_freeThreadContextKey());
    {
        // No user is left, so no thread can run the exit callbacks still waiting for it.
        LifecycleLock lock;
        dropExitEntries();
        // Closing whether or not the lock was ever made: nothing registered from now on could
        // run. Registrations look at the flag again under the lock.
        gClosing.store(true, std::memory_order_release);
    }
    {
        qk_Handle h = nullptr;
        {
            std::lock_guard<std::mutex> guard(gLockHandleGuard);
            h = gLockHandle;
            gLockHandle = nullptr;
        }
        if (h) s = qk_firstFailure(s, qk_handleRelease(&h));
    }
    gShutDown.store(1, std::memory_order_release);
    return s;
}

qk_Status qk_stop() {
    if (gStartCount.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0)
        return gShutDown.load(std::memory_order_acquire) ? qk_kStopAlreadyShutDown
                                                         : qk_kStopShutdownPending;
    gUserCount.fetch_add(1, std::memory_order_acq_rel);
    gStopRequested.store(1, std::memory_order_release);
    std::uint32_t has = 0;
    qk_hasThreadContext(&has);
    if (has) {
        const qk_Status s = qk_threadDetach();
        if (qk_failed(s)) return s;
    }
    const qk_Status s = qk_runStopCallbacks();
    if (qk_failed(s)) return s;
    return qk_releaseUser();
}
