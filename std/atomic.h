/// \file
/// The object layer's atomic counters: every reference count changes only through these.
#pragma once

#include <atomic>

#include <tqx/kernel/qk_cleanup.h>
#include <tqx/std/types.h>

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

/// Adds `delta` in one step when the sum stays within 0 and `most`: true with the new value in
/// `result`; false, the counter unchanged, when the sum would leave that range.
inline bool qf_atomicAddWithin(q_Int32* counter, q_Int32 delta, q_Int32 most, q_Int32* result) {
    std::atomic_ref<q_Int32> value(*counter);
    q_Int32 now = value.load();
    for (;;) {
        const q_Int64 sum = q_Int64{now} + delta;
        if (sum < 0 || sum > most) return false;
        if (value.compare_exchange_weak(now, static_cast<q_Int32>(sum))) {
            *result = static_cast<q_Int32>(sum);
            return true;
        }
    }
}

inline q_Int32 qf_atomicIncrement(q_Int32* counter) {
    return qf_atomicAdd(counter, 1);
}

inline q_Int32 qf_atomicDecrement(q_Int32* counter) {
    return qf_atomicAdd(counter, -1);
}
