/// \file
/// Kernel threads: counted thread objects reached through thread references, and the per-thread
/// context that holds the calling thread's object and its exit callbacks. Every thread that needs
/// the kernel gets a context on its first such operation and leaves with qk_threadDetach.
#pragma once

#include <cstdint>

#include "kernel/qk_object.h"
#include "kernel/qk_status.h"

struct qk_ThreadObject;
struct qk_ThreadContext;

/// One pointer to a thread object, or null. A non-empty reference owns one count of its object.
struct qk_ThreadRef {
    qk_ThreadObject* object;
};

using qk_ThreadCallback = qk_Status (*)(void* argument);

/// Thread references.
qk_Status qk_threadRefInit(qk_ThreadRef* ref);
qk_Status qk_threadRefInitFromObject(qk_ThreadRef* ref, qk_ThreadObject* object);
qk_Status qk_threadRefInitCopy(qk_ThreadRef* ref, const qk_ThreadRef* source);
qk_Status qk_threadRefAssign(qk_ThreadRef* ref, const qk_ThreadRef* source);
qk_Status qk_threadRefRelease(qk_ThreadRef* ref);
qk_Status qk_threadRefObject(const qk_ThreadRef* ref, qk_ThreadObject** object);
/// -1, 0 or 1 by the objects' addresses.
qk_Status qk_threadRefCompare(const qk_ThreadRef* a, const qk_ThreadRef* b, std::int32_t* result);
qk_Status qk_threadGetId(const qk_ThreadRef* ref, std::uint32_t* id);
/// The three attribute words; when asked, the use count incremented atomically and a copy of the
/// first user handle.
qk_Status qk_threadGetAttributes(const qk_ThreadRef* ref, std::uint32_t* a, std::uint32_t* b,
                                 std::uint32_t* c, std::uint32_t* newUseCount, qk_Handle* handle);
/// The second user handle (the image-processing library keeps a thread's worker pool there).
qk_Status qk_threadSetUserHandle(const qk_ThreadRef* ref, qk_Handle* handle);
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
qk_Status qk_hasThreadContext(std::uint32_t* has);
qk_Status qk_currentThreadRefInit(qk_ThreadRef* ref);
qk_Status qk_currentThreadRefAssign(qk_ThreadRef* ref);
qk_Status qk_currentThreadObject(qk_ThreadObject** object);
/// Runs `function(argument)` when the calling thread leaves the kernel, last registered first.
qk_Status qk_pushThreadExitCallback(qk_ThreadCallback function, void* argument);
qk_Status qk_releaseThreadContext();
qk_Status qk_freeThreadContextKey();
