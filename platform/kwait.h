/// \file
/// Waitable objects for the procedural kernel, with the semantics of the Windows kernel objects it
/// was written against: re-entrant mutexes that know their owner and report abandonment, manual-
/// and auto-reset events, counting semaphores with a maximum, and thread handles that become
/// signalled when their thread ends. A handle is a counted reference; duplicating adds one, closing
/// drops one.
///
/// These waits are never broken by the object layer's break signal: a kernel wait ends only on its
/// objects or its time limit.
#pragma once

#include <cstdint>

namespace tqx::platform::kwait {

struct Object;
/// A counted reference to a waitable object; null is none.
using Handle = Object*;

// Wait results, as the kernel's callers test them.
constexpr std::uint32_t kWaitObject0 = 0;        ///< + index of the object that ended the wait
constexpr std::uint32_t kWaitAbandoned0 = 0x80;  ///< + index of a mutex whose owner ended
/// The wait ended because its time ran out.
constexpr std::uint32_t kWaitTimeout = 0x102;
/// The wait itself failed (a null or closed handle).
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;  ///< milliseconds: no limit

/// Creation gives null when the arguments are refused.
Handle createMutex(bool initiallyOwned);
/// A manual-reset event (stays signalled until reset) or an auto-reset one (one waiter takes it).
Handle createEvent(bool manualReset, bool initialState);
/// A semaphore of initialCount, counted down by each wait, up to maximumCount.
Handle createSemaphore(std::int32_t initialCount, std::int32_t maximumCount);

/// A new handle to the calling thread: signalled once the thread has ended.
Handle currentThreadHandle();

Handle duplicate(Handle h);  ///< null for a null handle
bool close(Handle h);        ///< false for a null handle

bool releaseMutex(Handle h);  ///< false unless the caller owns it
/// Signals the event; false for a null handle.
bool setEvent(Handle h);
/// Unsignals the event; false for a null handle.
bool resetEvent(Handle h);
/// False when the count would pass the maximum (the count is then unchanged).
bool releaseSemaphore(Handle h, std::int32_t count, std::int32_t* previous = nullptr);

/// Waits until any of the n objects (1 to 8) is signalled and takes it (a mutex is then owned, an
/// auto-reset event reset, a semaphore counted down), or the time runs out. Objects are tested in
/// order, so the first signalled one wins.
std::uint32_t waitForAny(const Handle* handles, int n, std::uint32_t milliseconds);
/// waitForAny over one object.
std::uint32_t waitForOne(Handle h, std::uint32_t milliseconds);

/// The operating system's id of the calling thread.
std::uint32_t currentThreadId();

/// A non-waitable re-entrant lock that the caller places in its own storage.
struct CriticalSection {
    /// Room for the lock; the caller keeps it in place from init to delete.
    alignas(16) unsigned char storage[64];
};
/// Sets up the lock in cs.
void initCriticalSection(CriticalSection* cs);
/// Ends the lock; nobody may hold it.
void deleteCriticalSection(CriticalSection* cs);
/// Enters the lock, again for its owner.
void enterCriticalSection(CriticalSection* cs);
/// Leaves the lock once.
void leaveCriticalSection(CriticalSection* cs);

}  // namespace tqx::platform::kwait
