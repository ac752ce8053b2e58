// The per-call clean-up stack of the procedural layers and the kernel's atomic counters.
//
// A routine keeps an array of records and a count; after each acquisition it pushes a record
// that says what releases it and when (on success, on failure or both), and it runs the stack
// once with its final status. Records run last first. A count of -1 marks a stack that has run.
#pragma once

#include "std/types.h"

// A clean-up function returns a status word. Kinds 1 and 2 pass the argument, kind 4 the address
// of the record's own argument field, kind 8 passes nothing useful (null).
typedef q_UInt32 (*qk_CleanupFunction)(void* argument);

struct qk_CleanupRecord {
    q_UInt32 id;
    q_UInt32 flags;
    q_UInt64 argument;
    qk_CleanupFunction function;
};
static_assert(sizeof(qk_CleanupRecord) == 24, "clean-up records are 24 bytes");

enum : q_UInt32 {
    qk_cleanupKindMask = 0x0F,
    qk_cleanupKindArg = 1,
    qk_cleanupKindArg2 = 2,
    qk_cleanupKindArgAddress = 4,
    qk_cleanupKindNoArg = 8,
    qk_cleanupOnSuccess = 0x10,
    qk_cleanupOnFailure = 0x20,
};

// Runs the records that the final status selects (failure: bit 31 set), last first, and closes
// the stack (count -1). A clean-up that fails stops the run; a success status becomes the result
// of the last clean-up that ran.
void qk_runCleanups(qk_CleanupRecord* records, q_Int32& count, q_UInt32& status);

// Removes the topmost record with this id, first running it when `run` is set and the status
// selects it.
void qk_popCleanup(qk_CleanupRecord* records, q_Int32& count, q_UInt32& status, q_UInt32 id,
                   bool run);

// Pushes a record; the owner guarantees the capacity of the array.
inline void qk_pushCleanup(qk_CleanupRecord* records, q_Int32& count, q_UInt32 id, q_UInt32 flags,
                           q_UInt64 argument, qk_CleanupFunction function) {
    records[count] = qk_CleanupRecord{id, flags, argument, function};
    ++count;
}

// Sequentially consistent 32-bit interlocked operations; the out values may be null. Return 0.
q_UInt32 qk_atomicIncrement(q_Int32& counter, q_Int32* newValue);
q_UInt32 qk_atomicDecrement(q_Int32& counter, q_Int32* newValue);
q_UInt32 qk_atomicExchange(q_Int32& counter, q_Int32 value, q_Int32* oldValue);
