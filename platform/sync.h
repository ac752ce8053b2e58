/// \file
/// Kernel objects with the semantics the library was designed against: re-entrant mutexes that
/// know their owner and report abandonment, counting semaphores with a maximum, manual- and
/// auto-reset events, thread objects that become signalled when their thread ends, waits on any
/// of several objects with a millisecond timeout, handle duplication and a process-local table of
/// named objects that knows each object's kind.
#pragma once

#include <atomic>
#include <string>

#include <tqx/platform/types.h>

namespace tqx::platform {

/// A handle names one reference to a kernel object; every handle is closed once. Handles are
/// looked up in a table, so a stale or foreign value is refused instead of being dereferenced.
using Handle = void*;

/// The kind of object a handle refers to, as objectKind answers it.
enum class ObjectKind { Mutex, Semaphore, Event, Thread };

/// How a create call ended. Opened: an object of that name and kind existed and the new handle
/// refers to it. KindConflict: the name belongs to an object of another kind (no handle).
enum class CreateResult { Created, Opened, KindConflict, Failed };

/// Milliseconds: wait without limit.
constexpr q_UInt32 kInfinite = 0xFFFFFFFFu;
/// Plus the index of the object that ended the wait.
constexpr q_UInt32 kWaitObject0 = 0x00u;
/// Plus the index of a mutex whose owner ended without releasing it.
constexpr q_UInt32 kWaitAbandoned0 = 0x80u;
/// The time ran out.
constexpr q_UInt32 kWaitTimeout = 0x102u;
/// A bad handle or count.
constexpr q_UInt32 kWaitFailed = 0xFFFFFFFFu;
/// The most handles one waitForAny takes.
constexpr q_UInt32 kMaximumWaitObjects = 64;

/// An empty name creates an unnamed object. `result` may be null.
Handle createMutex(bool initiallyOwned, const std::wstring& name, CreateResult* result);
/// A semaphore of initialCount, counted down by each wait, up to maximumCount.
Handle createSemaphore(q_Int32 initialCount, q_Int32 maximumCount, const std::wstring& name,
                       CreateResult* result);
/// A manual-reset event (stays signalled until reset) or an auto-reset one (one waiter takes it).
Handle createEvent(bool manualReset, bool initialState, const std::wstring& name,
                   CreateResult* result);

/// Fails (false) when the calling thread does not own the mutex.
bool releaseMutex(Handle mutex);
/// Fails when the count would pass the maximum; the count is then unchanged.
bool releaseSemaphore(Handle semaphore, q_Int32 count, q_Int32* previousCount);
/// Signals the event; false for a bad handle.
bool setEvent(Handle event);
/// Unsignals the event; false for a bad handle.
bool resetEvent(Handle event);

/// A new handle to the same object (null for an invalid handle).
Handle duplicateHandle(Handle handle);
/// Drops the handle's reference; false for a bad or already closed handle.
bool closeHandle(Handle handle);
/// The kind of object the handle refers to; false for a bad handle.
bool objectKind(Handle handle, ObjectKind* kind);
namespace detail {
extern std::atomic<q_UInt64> handleCloses;
}  // namespace detail
/// Handles closed so far in the process. Handle values are never reused, so a handle found valid
/// while this read n is still valid while it reads n: a caller may keep such an answer and skip
/// the lookup (and its lock).
inline q_UInt64 handleCloseCount() noexcept {
    return detail::handleCloses.load(std::memory_order_acquire);
}
/// Number of open handles in the process (for leak checks in tests).
std::size_t openHandleCount();

/// Waits until one of the objects is signalled (lowest index first) and acquires it. Answers
/// kWaitObject0 + i, kWaitAbandoned0 + i for a mutex whose owner ended without releasing it (the
/// caller owns it now), kWaitTimeout, or kWaitFailed (bad handle or count). kInfinite waits for
/// ever; 0 tests once.
q_UInt32 waitForAny(const Handle* handles, q_UInt32 count, q_UInt32 milliseconds);
/// waitForAny over one object.
q_UInt32 waitForObject(Handle handle, q_UInt32 milliseconds);

}  // namespace tqx::platform
