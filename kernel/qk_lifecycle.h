/// \file
/// Lifecycle of the procedural kernel: it counts its users, runs its stop list at the first stop
/// and its shutdown list when the last user has gone, and runs thread-exit callbacks when a thread
/// leaves it. qk_stop answers 0 (shut down now), 65 (stop requested, users remain), 66 (already
/// stopped and shut down) or 67 (already stopped, shutdown pending).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_status.h>
#include <tqx/kernel/qk_thread.h>

/// A lifecycle callback: given its registered argument; a failure is reported, the others still
/// run.
using qk_LifecycleCallback = qk_Status (*)(void* argument);

/// Counts one more user of the kernel.
qk_Status qk_addUser();
/// Counts one user less; after a stop, the last user's release shuts the kernel down.
qk_Status qk_releaseUser();
/// A new reference to the lifecycle lock (created on first use); 0x80000044 once closing.
qk_Status qk_getLifecycleLock(qk_Handle* handle);
/// Adds a callback to the stop list, run at the first stop, last registered first. 0x80000044 once
/// closing.
qk_Status qk_registerStopCallback(qk_LifecycleCallback callback, void* argument);
/// Adds a callback to the shutdown list, run when the last user has gone, last registered first.
qk_Status qk_registerShutdownCallback(qk_LifecycleCallback callback, void* argument);
/// A null thread, or the calling thread, puts the callback on the calling thread's own exit list;
/// for another thread it runs on that thread when it leaves the kernel.
qk_Status qk_registerThreadExitCallback(const qk_ThreadRef* thread, qk_LifecycleCallback callback,
                                        void* argument);
/// Runs the calling thread's exit callbacks (last registered first) and ends its thread context;
/// nothing for a thread that never used the kernel.
qk_Status qk_threadExitProcessing();
/// The calling thread leaves the kernel: its exit callbacks run and it stops being a user.
qk_Status qk_threadDetach();
/// Runs the stop list now, last registered first; each callback once.
qk_Status qk_runStopCallbacks();
/// Runs the shutdown list and frees the kernel's thread records; a second call answers 0x80000044.
qk_Status qk_shutdown();
/// The stop of one start: the last stops the kernel (see the file's comment for its answers).
qk_Status qk_stop();
