// The object layer's atomic counters: every reference count changes only through these.
#pragma once

#include <atomic>

#include "kernel/qk_cleanup.h"
#include "std/types.h"

// One interlocked read-modify-write each; they answer the new value. The counter is a plain
// 32-bit integer: it wraps, it has no floor.
inline q_Int32 qf_atomicIncrement(q_Int32* counter) {
    q_Int32 value = 0;
    qk_atomicIncrement(*counter, &value);
    return value;
}

// Adds `delta` in one interlocked step; answers the new value (wrapping as the others do).
inline q_Int32 qf_atomicAdd(q_Int32* counter, q_Int32 delta) {
    const auto add = static_cast<q_UInt32>(delta);
    return static_cast<q_Int32>(
        std::atomic_ref<q_UInt32>(*reinterpret_cast<q_UInt32*>(counter)).fetch_add(add) + add);
}

inline q_Int32 qf_atomicDecrement(q_Int32* counter) {
    q_Int32 value = 0;
    qk_atomicDecrement(*counter, &value);
    return value;
}
