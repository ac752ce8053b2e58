/// \file
/// Library threads. Every thread the library starts goes through qcThreadID::create and one
/// common start routine; every other thread (the main thread, a driver's threads, the
/// application's own) is adopted the first time it asks for its qcThreadID, for example by
/// waiting on any qc_Resource. Each known thread has one counted qc_Thread record holding its
/// handle, id, priority level, a break signal, a done signal and a table of exit hooks. At exit
/// every started thread is sent a break signal and a quit message and is joined; from then on no
/// thread can be started.
#pragma once

#include <mutex>

#include <tqx/platform/sync.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/resource.h>
#include <tqx/std/types.h>

class qcThreadID;

/// The function a library thread runs.
using qcThreadFunction = void (*)(void* argument);
/// A function run for a thread when it ends or detaches.
using qcThreadExitHook = void (*)(const qcThreadID& thread, void* argument);

/// A library thread: every thread the library starts goes through qcThreadID::create and this
/// common start.
class qc_Thread : public qcRepBase {
  public:
    /// The size of the hook table.
    static constexpr q_UInt32 maxExitHooks = 32;
    /// Leaves the priority as it is.
    static constexpr q_UInt32 keepPriority = 0xFFFFFFFFu;

    ~qc_Thread() override;

    tqx::platform::Handle threadHandle = nullptr;    ///< the platform thread
    q_UInt32 threadId = 0;                           ///< the platform thread id
    qcThreadFunction function = nullptr;             ///< what the thread runs
    void* argument = nullptr;                        ///< its argument
    q_UInt32 priorityLevel = 3;                      ///< 0 to 6, or keepPriority
    qcSemaphore startedSemaphore{0, 1};              ///< released once the thread has started
    qcSemaphore doneSemaphore{0, 1};                 ///< released once the thread has finished
    tqx::platform::Handle breakSemaphore = nullptr;  ///< the break signal (breakWait)
    q_UInt32 exitHookCount = 0;                      ///< the hooks in the table
    /// A function a library thread runs when it ends.
    struct ExitHook {
        qcThreadExitHook hook;  ///< the function
        void* argument;         ///< its argument
    };
    ExitHook exitHooks[maxExitHooks] = {};  ///< the hook table, in registration order

  private:
    friend class qcThreadID;
    friend struct qc_ThreadAccess;
    qc_Thread();
    /// Guards the hook table: another thread may add a hook while this one runs them.
    std::mutex hookLock_;
};

/// Handle to a qc_Thread record.
class qcThreadID : public qcPtrHandleBase_const<qc_Thread> {
  public:
    class CouldNotRegister;
    class CreateFailed;

    /// The platform's default stack size.
    static constexpr q_UInt32 defaultStackSize = 0xFFFFFFFFu;

    /// An empty handle.
    qcThreadID() noexcept = default;
    /// A handle to the record (null: empty).
    qcThreadID(const qc_Thread* p) noexcept : qcPtrHandleBase_const<qc_Thread>(p) {}

    /// Starts function(argument) on a new library thread. Priority level 0 (idle) to 6 (time
    /// critical), or keepPriority for the creating thread's level.
    static qcThreadID create(qcThreadFunction function, void* argument, q_UInt32 priorityLevel = 3,
                             q_UInt32 stackSize = defaultStackSize);
    /// The calling thread's handle; adopts a thread the library has not seen. Empty once the
    /// process has destroyed its last thread record.
    static qcThreadID current();
    /// Ends the calling thread's membership in the library: its exit hooks run, it leaves the
    /// thread registry and its slot is cleared.
    static void detachCurrent();
    /// The calling thread's priority mapped to a level.
    static q_UInt32 currentPriorityLevel();

    /// Appends an exit hook; throws CouldNotRegister when the table holds 32 already. Hooks run
    /// last-registered first when the thread ends or detaches.
    void addExitHook(qcThreadExitHook hook, void* argument) const;
    /// Waits without limit until the thread has ended its work (returns at once when empty).
    void waitForEnd() const;
    /// Sends the thread its break signal: its current or next resource wait ends with
    /// qc_Resource::BrokenLock.
    void breakWait() const;
    /// The platform thread id.
    q_UInt32 id() const;
    /// The record (null for an empty handle).
    qc_Thread* record() const noexcept { return rootRep(); }
};

/// A thread that could not be entered as a library thread.
class qcThreadID::CouldNotRegister : public qcException {
    qmDeclareException(CouldNotRegister)
};

/// A library thread that could not be started.
class qcThreadID::CreateFailed : public qcException {
    qmDeclareException(CreateFailed)
};

/// Priority levels and the platform priorities they stand for (a priority of no lower level is
/// level 6).
///@{
int qf_priorityForLevel(q_UInt32 level);
q_UInt32 qf_levelForPriority(int priority);
///@}

/// Stops every registered library thread (break signal, quit message, join) and refuses every
/// later qcThreadID::create. The library's last exit step calls it.
void qf_shutdownThreads();

/// The thread's own break semaphore, or null when the calling thread has no record.
tqx::platform::Handle qf_currentBreakSemaphore();

/// Detaches the calling thread from the platform kernel; answers a status word. The one seam
/// through which thread exit reaches the kernel.
q_UInt32 qf_kernelThreadDetach();
