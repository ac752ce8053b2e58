/// \file
/// Synchronisation objects of the procedural kernel: mutexes, critical sections, events and
/// semaphores on caller-owned slots, and run-once over one process-wide re-entrant mutex.
///
/// Kernel waits take milliseconds; qk_kWaitForever (0x7FFFFFFF) waits without limit. They are never
/// ended by the object layer's break signal.
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"

/// An operating-system object (mutex, event, semaphore or thread), or null.
using qk_OsHandle = void*;

inline constexpr std::uint32_t qk_kWaitForever = 0x7FFFFFFF;

struct qk_MutexSlot {
    qk_OsHandle handle;   ///< null when empty
    std::uint32_t valid;  ///< 1 once created
};

struct qk_EventSlot {
    qk_OsHandle handle;
    std::uint32_t valid;
};

/// A re-entrant, non-waitable lock. Its slot is a pointer, null when empty.
struct qk_CriticalSection;

/// Mutexes. `owned` (optional) tells whether the caller owns the new mutex.
qk_Status qk_mutexCreate(qk_MutexSlot* slot, std::uint32_t initiallyOwned, std::uint32_t* owned);
qk_Status qk_mutexClose(qk_MutexSlot* slot);
/// Waits without limit; `acquired` (optional) is 1 when the mutex was taken (also from an owner
/// that ended without releasing it).
qk_Status qk_mutexLock(qk_MutexSlot* slot, std::uint32_t* acquired);
qk_Status qk_mutexUnlock(qk_MutexSlot* slot);

/// Critical sections: the general family and the thread-lock family behave alike.
qk_Status qk_critSecCreate(qk_CriticalSection** slot);
qk_Status qk_critSecDestroy(qk_CriticalSection** slot);
qk_Status qk_critSecEnter(qk_CriticalSection** slot, std::uint32_t* entered);
qk_Status qk_critSecLeave(qk_CriticalSection** slot);
qk_Status qk_threadLockCreate(qk_CriticalSection** slot);
qk_Status qk_threadLockDestroy(qk_CriticalSection** slot);
qk_Status qk_threadLockEnter(qk_CriticalSection** slot, std::uint32_t* entered);
qk_Status qk_threadLockLeave(qk_CriticalSection** slot);

/// Events.
qk_Status qk_eventCreate(qk_EventSlot* slot, std::uint32_t manualReset, std::uint32_t initialState);
qk_Status qk_eventClose(qk_EventSlot* slot);
/// `signalled` (optional) is 1 when the event ended the wait, 0 on time-out.
qk_Status qk_eventWait(qk_EventSlot* slot, std::uint32_t milliseconds, std::uint32_t* signalled);
qk_Status qk_eventSet(qk_EventSlot* slot);

/// Semaphores.
qk_Status qk_semaphoreCreate(qk_OsHandle* handle, std::int32_t initialCount,
                             std::int32_t maximumCount);
qk_Status qk_semaphoreRelease(qk_OsHandle handle);
/// Closes any operating-system object and empties the handle; an empty handle: 0.
qk_Status qk_osHandleClose(qk_OsHandle* handle);

/// Run-once. The flag word is 0 until `function` has succeeded once, then 1. Run-once functions
/// may nest: the once mutex is re-entrant for its owner.
using qk_OnceFunction = qk_Status (*)(void* argument);
qk_Status qk_runOnce(qk_OnceFunction function, void* argument, std::uint32_t* flag);
/// The process-wide once mutex, created on first use; 0x80000000 after the kernel closed it.
qk_Status qk_onceMutex(qk_MutexSlot** slot);
/// Closes the once mutex (run by the kernel's final shutdown).
qk_Status qk_onceMutexShutdown();
