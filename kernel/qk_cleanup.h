/// \file
/// The per-call clean-up stack of the procedural layers and the kernel's atomic counters.
///
/// A routine keeps an array of records and a count; after each acquisition it pushes a record
/// that says what releases it and when (on success, on failure or both), and it runs the stack
/// once with its final status. Records run last first. A count of -1 marks a stack that has run.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// A clean-up function returns a status word. Kinds 1 and 2 pass the argument, kind 4 the address
/// of the record's own argument field, kind 8 passes nothing useful (null).
typedef qk_Status (*qk_CleanupFunction)(void* argument);

/// One entry of a clean-up stack (see the file's comment), pushed with qk_pushCleanup after the
/// step it undoes.
struct qk_CleanupRecord {
    /// The caller's tag, for qk_popCleanup.
    std::uint32_t id;
    /// A qk_cleanupKind* value with qk_cleanupOnSuccess, qk_cleanupOnFailure or both.
    std::uint32_t flags;
    /// The value the function is given (or whose address it is, for qk_cleanupKindArgAddress).
    std::uint64_t argument;
    /// Releases what the step acquired.
    qk_CleanupFunction function;
};
static_assert(sizeof(qk_CleanupRecord) == 24, "clean-up records are 24 bytes");

enum : std::uint32_t {
    qk_cleanupKindMask = 0x0F,
    qk_cleanupKindArg = 1,
    qk_cleanupKindArg2 = 2,
    qk_cleanupKindArgAddress = 4,
    qk_cleanupKindNoArg = 8,
    qk_cleanupOnSuccess = 0x10,
    qk_cleanupOnFailure = 0x20,
};

/// Runs the records that the final status selects (failure: bit 31 set), last first, and closes
/// the stack (count -1). A clean-up that fails stops the run; a success status becomes the result
/// of the last clean-up that ran.
void qk_runCleanups(qk_CleanupRecord* records, std::int32_t& count, qk_Status& status);

/// Removes the topmost record with this id, first running it when `run` is set and the status
/// selects it.
void qk_popCleanup(qk_CleanupRecord* records, std::int32_t& count, qk_Status& status,
                   std::uint32_t id, bool run);

/// Pushes a record; the owner guarantees the capacity of the array.
inline void qk_pushCleanup(qk_CleanupRecord* records, std::int32_t& count, std::uint32_t id,
                           std::uint32_t flags, std::uint64_t argument,
                           qk_CleanupFunction function) {
    records[count] = qk_CleanupRecord{id, flags, argument, function};
    ++count;
}

/// Sequentially consistent 32-bit interlocked operations; the out values may be null. Return 0.
qk_Status qk_atomicIncrement(std::int32_t& counter, std::int32_t* newValue);
/// The interlocked decrement.
qk_Status qk_atomicDecrement(std::int32_t& counter, std::int32_t* newValue);
/// Stores value and answers the old one in *oldValue.
qk_Status qk_atomicExchange(std::int32_t& counter, std::int32_t value, std::int32_t* oldValue);
