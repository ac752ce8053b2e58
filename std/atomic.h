// The object layer's atomic counters: every reference count changes only through these.
#pragma once

#include <atomic>

#include "kernel/qk_cleanup.h"
#include "std/types.h"

// One interlocked read-modify-write each; they answer the new value. The counter is a plain
// 32-bit integer: it wraps, it has no floor. Inline: every handle copy runs one (the kernel's
// qk_atomicIncrement and qk_atomicDecrement do the same for its own callers).
// g++ 12 follows a handle's null test into the inlined add and warns of a write to no object
// on a path where the count is never reached.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
inline q_Int32 qf_atomicAdd(q_Int32* counter, q_Int32 delta) {
    const auto add = static_cast<q_UInt32>(delta);
    return static_cast<q_Int32>(
        __atomic_add_fetch(reinterpret_cast<q_UInt32*>(counter), add, __ATOMIC_SEQ_CST));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline q_Int32 qf_atomicIncrement(q_Int32* counter) {
    return qf_atomicAdd(counter, 1);
}

inline q_Int32 qf_atomicDecrement(q_Int32* counter) {
    return qf_atomicAdd(counter, -1);
}
