/// \file
/// Kernel threads: counted thread objects reached through thread references, and the per-thread
/// context that holds the calling thread's object and its exit callbacks. Every thread that needs
/// the kernel gets a context on its first such operation and leaves with qk_threadDetach.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_status.h>

struct qk_ThreadObject;
struct qk_ThreadContext;

/// One pointer to a thread object, or null. A non-empty reference owns one count of its object.
struct qk_ThreadRef {
    /// The counted thread object; null for an empty reference.
    qk_ThreadObject* object;
};

/// A thread's function or exit callback: given its argument; its status is the thread's result.
using qk_ThreadCallback = qk_Status (*)(void* argument);

/// Thread references.
qk_Status qk_threadRefInit(qk_ThreadRef* ref);
/// A new reference to `object` (null: an empty one), taking one count of it.
qk_Status qk_threadRefInitFromObject(qk_ThreadRef* ref, qk_ThreadObject* object);
/// A new reference to what source holds.
qk_Status qk_threadRefInitCopy(qk_ThreadRef* ref, const qk_ThreadRef* source);
/// ref holds what source holds instead; the new count is taken before the old one goes.
qk_Status qk_threadRefAssign(qk_ThreadRef* ref, const qk_ThreadRef* source);
/// Drops the reference's count (the last one frees the object) and empties it.
qk_Status qk_threadRefRelease(qk_ThreadRef* ref);
/// The thread object the reference holds, or null.
qk_Status qk_threadRefObject(const qk_ThreadRef* ref, qk_ThreadObject** object);
/// -1, 0 or 1 by the objects' addresses.
qk_Status qk_threadRefCompare(const qk_ThreadRef* a, const qk_ThreadRef* b, std::int32_t* result);
/// The operating system's id of the thread; an empty reference fails with qk_kEmptyThreadRef.
qk_Status qk_threadGetId(const qk_ThreadRef* ref, std::uint32_t* id);
/// The three attribute words; when asked, the use count incremented atomically and a copy of the
/// first user handle.
qk_Status qk_threadGetAttributes(const qk_ThreadRef* ref, std::uint32_t* a, std::uint32_t* b,
                                 std::uint32_t* c, std::uint32_t* newUseCount, qk_Handle* handle);
/// The second user handle (the image-processing library keeps a thread's worker pool there).
qk_Status qk_threadSetUserHandle(const qk_ThreadRef* ref, qk_Handle* handle);
/// *handle holds what the second user handle holds (empty when none was set); an empty
/// reference fails with qk_kEmptyThreadRef.
qk_Status qk_threadGetUserHandle(const qk_ThreadRef* ref, qk_Handle* handle);
/// Waits until the thread has left the kernel, then at most 200 ms more for the thread to end.
qk_Status qk_threadJoin(const qk_ThreadRef* ref);

/// Starts `function(argument)` on a new thread that has its kernel context before the function
/// runs and leaves the kernel (qk_threadDetach) after it returns. `ref` (overwritten, as by
/// qk_threadObjectCreate) receives the new thread's object, so the caller can join it. Fails when
/// the kernel is shut down or the thread cannot be made; the function has then not run.
qk_Status qk_threadStart(qk_ThreadRef* ref, qk_ThreadCallback function, void* argument);

/// Thread objects and contexts.
qk_Status qk_threadObjectCreate(qk_ThreadRef* ref, std::uint32_t forCallingThread);
/// Without `create`: no context (status 0) when none was ever made or the kernel shut down. With
/// it: 0x80000044 after shutdown; otherwise the calling thread's context, made on first use
/// around `object` (or a new object for the calling thread), which counts the thread as a user.
qk_Status qk_getThreadContext(qk_ThreadContext** context, std::uint32_t create,
                              qk_ThreadObject* object);
/// *has is 1 when the calling thread has a kernel context; never makes one.
qk_Status qk_hasThreadContext(std::uint32_t* has);
/// A new reference to the calling thread's object, its context made on first use.
qk_Status qk_currentThreadRefInit(qk_ThreadRef* ref);
/// ref holds the calling thread's object instead, its context made on first use.
qk_Status qk_currentThreadRefAssign(qk_ThreadRef* ref);
/// The calling thread's object, without a count; its context made on first use.
qk_Status qk_currentThreadObject(qk_ThreadObject** object);
/// Runs `function(argument)` when the calling thread leaves the kernel, last registered first.
qk_Status qk_pushThreadExitCallback(qk_ThreadCallback function, void* argument);
/// Runs the calling thread's exit callbacks and frees its context; nothing without one.
qk_Status qk_releaseThreadContext();
/// Frees the thread-local slot of the contexts, at the kernel's final shutdown; no context is made
/// after it.
qk_Status qk_freeThreadContextKey();
