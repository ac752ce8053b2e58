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
using Handle = Object*;

// Wait results, as the kernel's callers test them.
constexpr std::uint32_t kWaitObject0 = 0;        ///< + index of the object that ended the wait
constexpr std::uint32_t kWaitAbandoned0 = 0x80;  ///< + index of a mutex whose owner ended
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;  ///< milliseconds: no limit

/// Creation gives null when the arguments are refused.
Handle createMutex(bool initiallyOwned);
Handle createEvent(bool manualReset, bool initialState);
Handle createSemaphore(std::int32_t initialCount, std::int32_t maximumCount);

/// A new handle to the calling thread: signalled once the thread has ended.
Handle currentThreadHandle();

Handle duplicate(Handle h);  ///< null for a null handle
bool close(Handle h);        ///< false for a null handle

bool releaseMutex(Handle h);  ///< false unless the caller owns it
bool setEvent(Handle h);
bool resetEvent(Handle h);
/// False when the count would pass the maximum (the count is then unchanged).
bool releaseSemaphore(Handle h, std::int32_t count, std::int32_t* previous = nullptr);

/// Waits until any of the n objects (1 to 8) is signalled and takes it (a mutex is then owned, an
/// auto-reset event reset, a semaphore counted down), or the time runs out. Objects are tested in
/// order, so the first signalled one wins.
std::uint32_t waitForAny(const Handle* handles, int n, std::uint32_t milliseconds);
std::uint32_t waitForOne(Handle h, std::uint32_t milliseconds);

/// The operating system's id of the calling thread.
std::uint32_t currentThreadId();

/// A non-waitable re-entrant lock that the caller places in its own storage.
struct CriticalSection {
    alignas(16) unsigned char storage[64];
};
void initCriticalSection(CriticalSection* cs);
void deleteCriticalSection(CriticalSection* cs);
void enterCriticalSection(CriticalSection* cs);
void leaveCriticalSection(CriticalSection* cs);

}  // namespace tqx::platform::kwait
