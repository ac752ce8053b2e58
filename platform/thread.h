/// \file
/// Threads with the semantics the library was designed against: 32-bit thread ids, thread handles
/// that become signalled when the thread ends, a relative priority per thread, a per-thread
/// message queue (created for started threads at once, for other threads on first use).
#pragma once

#include <cstddef>

#include <tqx/platform/sync.h>
#include <tqx/platform/types.h>

namespace tqx::platform {

/// A thread's function: its answer is the thread's exit code.
using ThreadFunction = q_UInt32 (*)(void* argument);

/// Starts `function(argument)` on a new thread. A stack size of 0 takes the default. Answers the
/// thread's handle (signalled when the thread ends) and stores its id, or null on failure.
Handle createThread(ThreadFunction function, void* argument, std::size_t stackSize,
                    q_UInt32* threadId);

/// The calling thread's 32-bit id.
q_UInt32 currentThreadId();
/// A new handle to the calling thread's thread object.
Handle openCurrentThread();

/// Relative priorities, on the scale the library's priority levels map to.
constexpr int kPriorityIdle = -15;
/// Two below normal.
constexpr int kPriorityLowest = -2;
/// One below normal.
constexpr int kPriorityBelowNormal = -1;
/// The priority of a new thread.
constexpr int kPriorityNormal = 0;
/// One above normal.
constexpr int kPriorityAboveNormal = 1;
/// Two above normal.
constexpr int kPriorityHighest = 2;
/// The highest.
constexpr int kPriorityTimeCritical = 15;
/// Priorities are recorded, not applied to the host scheduler: raising them needs privileges the
/// library cannot assume. A new thread starts at kPriorityNormal.
bool setThreadPriority(Handle thread, int priority);
/// The recorded priority of a thread; false for a handle that is no thread.
bool threadPriority(Handle thread, int* priority);
/// The calling thread's recorded priority.
int currentThreadPriority();
/// Records the calling thread's priority.
bool setCurrentThreadPriority(int priority);

/// Messages of the per-thread queue.
constexpr q_UInt32 kWmQuit = 0x12;
/// One message of a thread's queue, as getMessage and peekMessage fill it.
struct Message {
    /// The message number, such as kWmQuit.
    q_UInt32 message;
    /// The first parameter as posted.
    q_UInt64 wParam;
    /// The second parameter as posted.
    q_Int64 lParam;
    void* window = nullptr;  ///< the window it was posted to, or null for a thread message
};
/// Fails when no live thread with that id has a queue.
bool postThreadMessage(q_UInt32 threadId, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam);
/// Waits for the next message of the calling thread's queue; answers false for the quit message.
/// Messages that other threads send to the thread's windows meanwhile run here, in the waiting
/// thread, while their senders wait (platform/window.h).
bool getMessage(Message* message);
/// Takes the next message without waiting when there is one (answers whether there was); runs
/// the sent messages that wait first.
bool peekMessage(Message* message);

}  // namespace tqx::platform
