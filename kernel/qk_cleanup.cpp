#include "kernel/qk_cleanup.h"

#include <atomic>

namespace {

constexpr bool isFailure(q_UInt32 status) {
    return (status & 0x80000000u) != 0;
}

constexpr q_UInt32 selectionBit(q_UInt32 status) {
    return isFailure(status) ? qk_cleanupOnFailure : qk_cleanupOnSuccess;
}

// Calls the record by its kind; `called` tells whether anything was called.
q_UInt32 callRecord(qk_CleanupRecord& r, bool* called) {
    *called = false;
    if (!r.function) return 0;
    void* arg = nullptr;
    switch (r.flags & qk_cleanupKindMask) {
        case qk_cleanupKindArg:
        case qk_cleanupKindArg2:
            arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.argument));
            break;
        case qk_cleanupKindArgAddress:
            arg = &r.argument;
            break;
        case qk_cleanupKindNoArg:
            break;
        default:
            return 0;
    }
    *called = true;
    return r.function(arg);
}

// The counters wrap like the hardware's interlocked add; signed overflow must not be reached.
q_Int32 wrapAdd(q_Int32 v, q_Int32 d) {
    return static_cast<q_Int32>(static_cast<q_UInt32>(v) + static_cast<q_UInt32>(d));
}

}  // namespace

void qk_runCleanups(qk_CleanupRecord* records, q_Int32& count, q_UInt32& status) {
    const q_Int32 n = count;
    count = -1;
    const q_UInt32 select = selectionBit(status);
    q_UInt32 r = 0;
    for (q_Int32 i = n - 1; i >= 0; --i) {
        qk_CleanupRecord& record = records[i];
        if (record.flags & select) {
            bool called = false;
            q_UInt32 result = callRecord(record, &called);
            if (called) r = result;
        }
        record.flags = 0;
        if (isFailure(r)) break;
    }
    if (!isFailure(status)) status = r;
}

void qk_popCleanup(qk_CleanupRecord* records, q_Int32& count, q_UInt32& status, q_UInt32 id,
                   bool run) {
    q_Int32 found = -1;
    for (q_Int32 i = count - 1; i >= 0; --i) {
        if (records[i].id == id) {
            found = i;
            break;
        }
    }
    if (found < 0) return;
    if (run) {
        qk_CleanupRecord& record = records[found];
        q_UInt32 result = 0;
        if (record.flags & selectionBit(status)) {
            bool called = false;
            result = callRecord(record, &called);
        }
        record.flags = 0;
        if (!isFailure(status)) status = result;
    }
    for (q_Int32 i = found; i + 1 < count; ++i) records[i] = records[i + 1];
    records[count - 1].id = 0xFFFFFFFFu;
    records[count - 1].flags = 0;
    --count;
}

q_UInt32 qk_atomicIncrement(q_Int32& counter, q_Int32* newValue) {
    q_Int32 v = wrapAdd(std::atomic_ref<q_Int32>(counter).fetch_add(1), 1);
    if (newValue) *newValue = v;
    return 0;
}

q_UInt32 qk_atomicDecrement(q_Int32& counter, q_Int32* newValue) {
    q_Int32 v = wrapAdd(std::atomic_ref<q_Int32>(counter).fetch_sub(1), -1);
    if (newValue) *newValue = v;
    return 0;
}

q_UInt32 qk_atomicExchange(q_Int32& counter, q_Int32 value, q_Int32* oldValue) {
    q_Int32 v = std::atomic_ref<q_Int32>(counter).exchange(value);
    if (oldValue) *oldValue = v;
    return 0;
}
