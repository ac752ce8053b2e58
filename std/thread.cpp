#include <algorithm>
#include <atomic>
#include <vector>

#include <tqx/platform/thread.h>
#include <tqx/platform/tlsslot.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/atomic.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>
#include <tqx/std/thread.h>

namespace plat = tqx::platform;

#define qmThreadErrors(X)                                    \
    X(qcThreadID::CouldNotRegister, 0x10002101, qcException) \
    X(qcThreadID::CreateFailed, 0x10002103, qcException)

#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmThreadErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    qmThreadErrors(qmDefineErrorArchive) void qf_registerThreadTypes() {
    qmThreadErrors(qmRegisterPersistentClass)
}

// Access to the record's private lock for the helpers of this unit.
struct qc_ThreadAccess {
    static std::mutex& hookLock(qc_Thread& t) { return t.hookLock_; }
};

namespace {

// The slot that finds a thread's record. It is allocated by whichever operation needs it first
// and freed for good when the last record of the process is destroyed.
class qc_InternalTLSNotAvailable {};

std::mutex gSlotLock;
bool gSlotAllocated = false;
bool gSlotFreed = false;
q_UInt32 gSlotIndex = 0;
q_Int32 gLiveRecords = 0;

q_UInt32 slotIndex() {
    std::lock_guard<std::mutex> g(gSlotLock);
    if (gSlotFreed) throw qc_InternalTLSNotAvailable();
    if (!gSlotAllocated) {
        if (!plat::tlsSlotAlloc(&gSlotIndex)) throw qc_InternalTLSNotAvailable();
        gSlotAllocated = true;
    }
    return gSlotIndex;
}

qc_Thread* slotRecord() {
    return static_cast<qc_Thread*>(plat::tlsSlotGet(slotIndex()));
}

void setSlotRecord(qc_Thread* record) {
    plat::tlsSlotSet(slotIndex(), record);
}

std::atomic<bool> gShuttingDown{false};

constexpr int kLevelPriorities[7] = {plat::kPriorityIdle,        plat::kPriorityLowest,
                                     plat::kPriorityBelowNormal, plat::kPriorityNormal,
                                     plat::kPriorityAboveNormal, plat::kPriorityHighest,
                                     plat::kPriorityTimeCritical};

// A plain mutex of the platform, waited for without limit and without the break signal: the
// lists must stay usable while threads are being broken.
class PlainMutex {
  public:
    PlainMutex() : handle_(plat::createMutex(false, std::wstring(), nullptr)) {}
    void lock() { plat::waitForObject(handle_, plat::kInfinite); }
    void unlock() { plat::releaseMutex(handle_); }
    void close() {
        plat::Handle h = handle_;
        handle_ = nullptr;
        plat::closeHandle(h);
    }
    bool valid() const { return handle_ != nullptr; }

  private:
    plat::Handle handle_;
};

// Started threads that have not yet ended.
struct ThreadRegistry {
    PlainMutex mutex;
    std::vector<qcThreadID> threads;
};

std::atomic<ThreadRegistry*> gRegistry{nullptr};

void stopRegisteredThreads(ThreadRegistry& registry);

// Stops the registered threads at exit. The registry's memory stays: the last exit step may
// still look at it after this ran.
struct RegistryAtExit {
    ~RegistryAtExit() {
        ThreadRegistry* registry = gRegistry.load();
        if (!registry) return;
        stopRegisteredThreads(*registry);
        registry->mutex.close();
        registry->threads.clear();
    }
};

ThreadRegistry& threadRegistry() {
    if (ThreadRegistry* r = gRegistry.load()) return *r;
    qcLockGuard guard(qf_libraryMutex(), true);
    if (!gRegistry.load()) {
        static RegistryAtExit atExit;
        gRegistry.store(new ThreadRegistry);
    }
    return *gRegistry.load();
}

bool unregisterThread(q_UInt32 threadId) {
    ThreadRegistry* registry = gRegistry.load();
    if (!registry || !registry->mutex.valid()) return false;
    std::lock_guard<PlainMutex> g(registry->mutex);
    auto& list = registry->threads;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const qcThreadID& t) { return t.get()->threadId == threadId; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Waits until the thread has ended its work, then at most 200 ms more for the thread itself.
void joinThread(const qc_Thread& record) {
    const plat::Handle handles[2] = {record.doneSemaphore.handle(), record.threadHandle};
    const q_UInt32 r = plat::waitForAny(handles, record.threadHandle ? 2 : 1, plat::kInfinite);
    // Every joiner sees the done signal: the one that took it gives it back.
    if (r == plat::kWaitObject0) plat::releaseSemaphore(record.doneSemaphore.handle(), 1, nullptr);
    if (record.threadHandle) plat::waitForObject(record.threadHandle, 200);
}

void stopRegisteredThreads(ThreadRegistry& registry) {
    if (!registry.mutex.valid()) return;
    std::vector<qcThreadID> copy;
    {
        std::lock_guard<PlainMutex> g(registry.mutex);
        copy = registry.threads;
    }
    // Threads that end meanwhile remove themselves from the registry, not from the copy.
    for (qcThreadID& thread : copy) {
        const qc_Thread* record = thread.get();
        plat::releaseSemaphore(record->breakSemaphore, 1, nullptr);
        plat::postThreadMessage(record->threadId, plat::kWmQuit, 0, 0);
        joinThread(*record);
        thread = qcThreadID();
    }
}

// Adopted threads: the first is held by a static, the others by this list until their exit hook.
struct AdoptedThreads {
    PlainMutex mutex;
    bool firstDone = false;
    std::vector<qcThreadID> threads;
};

AdoptedThreads& adoptedThreads() {
    static AdoptedThreads* const adopted = new AdoptedThreads;
    return *adopted;
}

// Built on first use: adoption can happen inside start-up, before this unit's statics exist.
qcThreadID& firstAdopted() {
    static qcThreadID first;
    return first;
}

void unregisterAdoptedThread(const qcThreadID& thread, void*) {
    AdoptedThreads& adopted = adoptedThreads();
    std::vector<qcThreadID> dropped;  // released after the mutex
    std::lock_guard<PlainMutex> g(adopted.mutex);
    auto& list = adopted.threads;
    for (auto it = list.begin(); it != list.end();) {
        if (it->get() == thread.get()) {
            dropped.push_back(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void registerAdoptedThread(const qcThreadID& thread) {
    AdoptedThreads& adopted = adoptedThreads();
    {
        std::lock_guard<PlainMutex> g(adopted.mutex);
        if (!adopted.firstDone) {
            adopted.firstDone = true;
            firstAdopted() = thread;
            return;
        }
        adopted.threads.push_back(thread);
    }
    thread.addExitHook(unregisterAdoptedThread, nullptr);
}

void runExitHooks() {
    qc_Thread* record = nullptr;
    try {
        record = slotRecord();
    } catch (const qc_InternalTLSNotAvailable&) {
    }
    if (record) {
        qcThreadID self(record);
        for (;;) {
            qc_Thread::ExitHook hook;
            {
                std::lock_guard<std::mutex> g(qc_ThreadAccess::hookLock(*record));
                if (record->exitHookCount == 0) break;
                hook = record->exitHooks[record->exitHookCount - 1];
            }
            if (hook.hook) hook.hook(self, hook.argument);
            std::lock_guard<std::mutex> g(qc_ThreadAccess::hookLock(*record));
            --record->exitHookCount;
        }
    }
    qf_throwIfError(qf_kernelThreadDetach());
}

q_UInt32 threadStartRoutine(void* argument) {
    auto* record = static_cast<qc_Thread*>(argument);
    qcThreadID self(record);
    try {
        setSlotRecord(record);
    } catch (const qc_InternalTLSNotAvailable&) {
        return 0;
    }
    record->startedSemaphore.unlock();
    if (record->priorityLevel != qc_Thread::keepPriority)
        plat::setCurrentThreadPriority(qf_priorityForLevel(record->priorityLevel));
    try {
        record->function(record->argument);
    } catch (const qc_Resource::BrokenLock&) {
        // The thread was told to stop.
    } catch (const qcException& e) {
        (void)e.code();
    }
    runExitHooks();
    unregisterThread(record->threadId);
    try {
        setSlotRecord(nullptr);
    } catch (const qc_InternalTLSNotAvailable&) {
    }
    // The done signal goes out through a handle of our own, after the record may be gone, so a
    // joiner never waits on a closed handle.
    plat::Handle done = plat::duplicateHandle(record->doneSemaphore.handle());
    self = qcThreadID();
    plat::releaseSemaphore(done, 1, nullptr);
    plat::closeHandle(done);
    return 0;
}

}  // namespace

qc_Thread::qc_Thread() {
    (void)slotIndex();
    qf_atomicIncrement(&gLiveRecords);
    breakSemaphore = plat::createSemaphore(0, 1, std::wstring(), nullptr);
}

qc_Thread::~qc_Thread() {
    if (breakSemaphore) plat::closeHandle(breakSemaphore);
    if (threadHandle) plat::closeHandle(threadHandle);
    // A record that dies on its own thread must not be found there again.
    {
        std::lock_guard<std::mutex> g(gSlotLock);
        if (gSlotAllocated && !gSlotFreed && plat::tlsSlotGet(gSlotIndex) == this)
            plat::tlsSlotSet(gSlotIndex, nullptr);
    }
    if (qf_atomicDecrement(&gLiveRecords) == 0) {
        std::lock_guard<std::mutex> g(gSlotLock);
        if (!gSlotFreed) {
            gSlotFreed = true;
            if (gSlotAllocated) plat::tlsSlotFree(gSlotIndex);
        }
    }
}

int qf_priorityForLevel(q_UInt32 level) {
    return level < 7 ? kLevelPriorities[level] : plat::kPriorityTimeCritical;
}

q_UInt32 qf_levelForPriority(int priority) {
    for (q_UInt32 level = 0; level < 6; ++level)
        if (kLevelPriorities[level] == priority) return level;
    return 6;
}

qcThreadID qcThreadID::create(qcThreadFunction function, void* argument, q_UInt32 priorityLevel,
                              q_UInt32 stackSize) {
    if (gShuttingDown.load()) throw CreateFailed();
    // A level outside the table would index past it.
    if (!function || (priorityLevel > 6 && priorityLevel != qc_Thread::keepPriority))
        throw CreateFailed();
    qcThreadID result;
    try {
        result = qcThreadID(new qc_Thread);
    } catch (const qc_InternalTLSNotAvailable&) {
        throw CreateFailed();
    }
    qc_Thread* record = result.record();
    record->function = function;
    record->argument = argument;
    record->priorityLevel = priorityLevel == qc_Thread::keepPriority
                                ? qf_levelForPriority(plat::currentThreadPriority())
                                : priorityLevel;
    ThreadRegistry& registry = threadRegistry();
    {
        // The entry and the handle are made under the registry mutex, so that a stop that copies
        // the registry sees the thread's handle stored.
        std::lock_guard<PlainMutex> g(registry.mutex);
        registry.threads.push_back(result);
        plat::Handle handle =
            plat::createThread(threadStartRoutine, record,
                               stackSize == defaultStackSize ? 0 : stackSize, &record->threadId);
        record->threadHandle = handle;
        if (handle) return result;
        auto& list = registry.threads;
        list.erase(std::find(list.begin(), list.end(), result));
    }
    throw CreateFailed();
}

qcThreadID qcThreadID::current() {
    try {
        if (qc_Thread* record = slotRecord()) return qcThreadID(record);
        qcThreadID self(new qc_Thread);
        qc_Thread* record = self.record();
        setSlotRecord(record);
        record->threadHandle = plat::openCurrentThread();
        record->threadId = plat::currentThreadId();
        registerAdoptedThread(self);
        return self;
    } catch (const qc_InternalTLSNotAvailable&) {
        return qcThreadID();
    }
}

void qcThreadID::detachCurrent() {
    qc_Thread* record = nullptr;
    try {
        record = slotRecord();
    } catch (const qc_InternalTLSNotAvailable&) {
    }
    qcThreadID self(record);
    runExitHooks();
    if (!record) return;
    unregisterThread(record->threadId);
    try {
        setSlotRecord(nullptr);
    } catch (const qc_InternalTLSNotAvailable&) {
    }
}

q_UInt32 qcThreadID::currentPriorityLevel() {
    return qf_levelForPriority(plat::currentThreadPriority());
}

void qcThreadID::addExitHook(qcThreadExitHook hook, void* argument) const {
    checkedRep();
    qc_Thread* record = rootRep();
    std::lock_guard<std::mutex> g(qc_ThreadAccess::hookLock(*record));
    if (record->exitHookCount >= qc_Thread::maxExitHooks) throw CouldNotRegister();
    record->exitHooks[record->exitHookCount++] = qc_Thread::ExitHook{hook, argument};
}

void qcThreadID::waitForEnd() const {
    if (const qc_Thread* record = get()) joinThread(*record);
}

void qcThreadID::breakWait() const {
    plat::releaseSemaphore(checkedRep()->breakSemaphore, 1, nullptr);
}

q_UInt32 qcThreadID::id() const {
    return checkedRep()->threadId;
}

void qf_shutdownThreads() {
    if (ThreadRegistry* registry = gRegistry.load()) stopRegisteredThreads(*registry);
    gShuttingDown.store(true);
}

plat::Handle qf_currentBreakSemaphore() {
    qcThreadID self = qcThreadID::current();
    return self ? self.get()->breakSemaphore : nullptr;
}
