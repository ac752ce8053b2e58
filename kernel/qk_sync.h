/// \file
/// Synchronisation objects of the procedural kernel: mutexes, critical sections, events and
/// semaphores on caller-owned slots, and run-once over one process-wide re-entrant mutex.
///
/// Kernel waits take milliseconds; qk_kWaitForever (0x7FFFFFFF) waits without limit. They are never
/// ended by the object layer's break signal.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// An operating-system object (mutex, event, semaphore or thread), or null.
using qk_OsHandle = void*;

/// The wait time in milliseconds that never runs out.
inline constexpr std::uint32_t qk_kWaitForever = 0x7FFFFFFF;

/// A caller-owned slot for a kernel mutex: zero it, then qk_mutexCreate fills it and qk_mutexClose
/// empties it.
struct qk_MutexSlot {
    qk_OsHandle handle;   ///< null when empty
    std::uint32_t valid;  ///< 1 once created
};

/// A caller-owned slot for a kernel event: zero it, then qk_eventCreate fills it and qk_eventClose
/// empties it.
struct qk_EventSlot {
    /// The event object; null when empty.
    qk_OsHandle handle;
    /// 1 once created.
    std::uint32_t valid;
};

/// A re-entrant, non-waitable lock. Its slot is a pointer, null when empty.
struct qk_CriticalSection;

/// Mutexes. `owned` (optional) tells whether the caller owns the new mutex.
qk_Status qk_mutexCreate(qk_MutexSlot* slot, std::uint32_t initiallyOwned, std::uint32_t* owned);
/// Closes the mutex and empties the slot; an empty slot: 0.
qk_Status qk_mutexClose(qk_MutexSlot* slot);
/// Waits without limit; `acquired` (optional) is 1 when the mutex was taken (also from an owner
/// that ended without releasing it).
qk_Status qk_mutexLock(qk_MutexSlot* slot, std::uint32_t* acquired);
/// Releases the mutex once; the caller must own it.
qk_Status qk_mutexUnlock(qk_MutexSlot* slot);

/// Critical sections: the general family and the thread-lock family behave alike.
qk_Status qk_critSecCreate(qk_CriticalSection** slot);
/// Ends the lock and nulls the slot.
qk_Status qk_critSecDestroy(qk_CriticalSection** slot);
/// Enters the lock (again, for its owner); *entered (optional) is 1 when it was entered.
qk_Status qk_critSecEnter(qk_CriticalSection** slot, std::uint32_t* entered);
/// Leaves the lock once.
qk_Status qk_critSecLeave(qk_CriticalSection** slot);
/// As qk_critSecCreate.
qk_Status qk_threadLockCreate(qk_CriticalSection** slot);
/// As qk_critSecDestroy.
qk_Status qk_threadLockDestroy(qk_CriticalSection** slot);
/// As qk_critSecEnter.
qk_Status qk_threadLockEnter(qk_CriticalSection** slot, std::uint32_t* entered);
/// As qk_critSecLeave.
qk_Status qk_threadLockLeave(qk_CriticalSection** slot);

/// Events.
qk_Status qk_eventCreate(qk_EventSlot* slot, std::uint32_t manualReset, std::uint32_t initialState);
/// Closes the event and empties the slot.
qk_Status qk_eventClose(qk_EventSlot* slot);
/// `signalled` (optional) is 1 when the event ended the wait, 0 on time-out.
qk_Status qk_eventWait(qk_EventSlot* slot, std::uint32_t milliseconds, std::uint32_t* signalled);
/// Signals the event: a manual-reset event stays signalled, an automatic one frees one waiter.
qk_Status qk_eventSet(qk_EventSlot* slot);

/// Semaphores.
qk_Status qk_semaphoreCreate(qk_OsHandle* handle, std::int32_t initialCount,
                             std::int32_t maximumCount);
/// Releases the semaphore by one count.
qk_Status qk_semaphoreRelease(qk_OsHandle handle);
/// Closes any operating-system object and empties the handle; an empty handle: 0.
qk_Status qk_osHandleClose(qk_OsHandle* handle);

/// Run-once. The flag word is 0 until `function` has succeeded once, then 1. Run-once functions
/// may nest: the once mutex is re-entrant for its owner.
using qk_OnceFunction = qk_Status (*)(void* argument);
/// Runs function(argument) under the once mutex unless *flag is already 1; sets *flag to 1 once it
/// succeeded, and a failure is answered and left to be tried again.
qk_Status qk_runOnce(qk_OnceFunction function, void* argument, std::uint32_t* flag);
/// The process-wide once mutex, created on first use; 0x80000000 after the kernel closed it.
qk_Status qk_onceMutex(qk_MutexSlot** slot);
/// Closes the once mutex (run by the kernel's final shutdown).
qk_Status qk_onceMutexShutdown();
