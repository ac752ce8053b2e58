/*
 * Undoes the steps of a routine by calling the records its caller has stacked, and updates shared
 * 32-bit counters atomically. Both clean-up entry points turn the status word into a selection bit
 * and call a matching record by its kind. The caller owns the array, count and status; nothing
 * here locks them, and only the counters are atomic.
 */
#include <atomic>

#include <tqx/kernel/qk_cleanup.h>

namespace {

constexpr bool isFailure(std::uint32_t status) {
    return (status & 0x80000000u) != 0;
}

constexpr std::uint32_t selectionBit(std::uint32_t status) {
    return isFailure(status) ? qk_cleanupOnFailure : qk_cleanupOnSuccess;
}

// Calls the record by its kind; `called` tells whether anything was called.
std::uint32_t callRecord(qk_CleanupRecord& r, bool* called) {
    *called = false;
    // A null function or unknown kind yields 0 with called still false, so qk_runCleanups keeps
    // the previous result.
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
std::int32_t wrapAdd(std::int32_t v, std::int32_t d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(d));
}

}  // namespace

void qk_runCleanups(qk_CleanupRecord* records, std::int32_t& count, qk_Status& status) {
    const std::int32_t n = count;
    // Closed before the first call: a second run starts with n = -1 and calls nothing.
    count = -1;
    // Chosen once from the incoming status, so a failing clean-up does not switch the run to the
    // failure records.
    const std::uint32_t select = selectionBit(status);
    std::uint32_t r = 0;
    for (std::int32_t i = n - 1; i >= 0; --i) {
        qk_CleanupRecord& record = records[i];
        if (record.flags & select) {
            bool called = false;
            std::uint32_t result = callRecord(record, &called);
            if (called) r = result;
        }
        record.flags = 0;
        if (isFailure(r)) break;
    }
    // An incoming failure outlives whatever the clean-ups return.
    if (!isFailure(status)) status = r;
}

void qk_popCleanup(qk_CleanupRecord* records, std::int32_t& count, qk_Status& status,
                   std::uint32_t id, bool run) {
    std::int32_t found = -1;
    for (std::int32_t i = count - 1; i >= 0; --i) {
        if (records[i].id == id) {
            found = i;
            break;
        }
    }
    // A closed stack also ends here, its count still -1.
    if (found < 0) return;
    if (run) {
        qk_CleanupRecord& record = records[found];
        std::uint32_t result = 0;
        if (record.flags & selectionBit(status)) {
            bool called = false;
            result = callRecord(record, &called);
        }
        record.flags = 0;
        if (!isFailure(status)) status = result;
    }
    // Closes the gap in order: with count 3 and found 0, records 1 and 2 move to 0 and 1, and slot
    // 2 is blanked.
    for (std::int32_t i = found; i + 1 < count; ++i) records[i] = records[i + 1];
    records[count - 1].id = 0xFFFFFFFFu;
    records[count - 1].flags = 0;
    --count;
}

qk_Status qk_atomicIncrement(std::int32_t& counter, std::int32_t* newValue) {
    // fetch_add returns the old value, so the step is added again: 0x7FFFFFFF gives -2147483648.
    std::int32_t v = wrapAdd(std::atomic_ref<std::int32_t>(counter).fetch_add(1), 1);
    if (newValue) *newValue = v;
    return 0;
}

qk_Status qk_atomicDecrement(std::int32_t& counter, std::int32_t* newValue) {
    std::int32_t v = wrapAdd(std::atomic_ref<std::int32_t>(counter).fetch_sub(1), -1);
    if (newValue) *newValue = v;
    return 0;
}

qk_Status qk_atomicExchange(std::int32_t& counter, std::int32_t value, std::int32_t* oldValue) {
    std::int32_t v = std::atomic_ref<std::int32_t>(counter).exchange(value);
    if (oldValue) *oldValue = v;
    return 0;
}
