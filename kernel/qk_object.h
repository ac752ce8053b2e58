/// \file
/// Reference-counted kernel objects and handles for the procedural layers. An object header
/// points to its payload and carries a function table {destroy, add reference, release}; a
/// handle is one pointer to a header and owns one reference while it is not empty.
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"

/// The function table of a kernel object: destroy, add reference and release.
struct qk_ObjectTable {
    /// Called with the address of the header's `payload` field when the count reaches 0.
    qk_Status (*destroy)(void** payloadField, std::uint64_t argument);
    /// Adds one to the count and reports the new count (newCount may be null).
    qk_Status (*addRef)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                        std::uint64_t argument);
    /// Takes one from the count and reports the new count (newCount may be null).
    qk_Status (*release)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                         std::uint64_t argument);
};

/// The header of a reference-counted kernel object: its table, payload and count.
struct qk_Object {
    const qk_ObjectTable* table;  ///< how the object is counted and destroyed
    void* payload;                ///< the object itself
    std::uint64_t argument;       ///< passed to every table function
    std::uint32_t* counter;       ///< &ownCount, or a count shared with other headers
    std::uint32_t ownCount;       ///< the count when the header has its own
};

/// What a kernel object is made from: its argument, count and table.
struct qk_ObjectDescriptor {
    std::uint64_t argument;       ///< the header's argument
    std::uint32_t* counter;       ///< null: the header's own count
    const qk_ObjectTable* table;  ///< null: the default table
};

/// A handle: null (empty) or a header it holds one reference to.
using qk_Handle = qk_Object*;

/// The default table: destroy frees the payload through the kernel allocator; add and release
/// are the atomic increment and decrement of the 32-bit count.
///@{
extern const qk_ObjectTable qk_defaultObjectTable;
extern const qk_ObjectDescriptor qk_defaultObjectDescriptor;
///@}

/// The default table's three functions.
///@{
qk_Status qk_freePayload(void** payloadField, std::uint64_t argument);
qk_Status qk_objectAddRefAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                std::uint64_t argument);
qk_Status qk_objectReleaseAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                 std::uint64_t argument);
///@}

/// Sets up a header for `payload` with count 0 from the descriptor (null: the default one).
qk_Status qk_objectInit(qk_Object* header, void* payload, const qk_ObjectDescriptor* descriptor);
/// qk_objectInit with the default descriptor.
qk_Status qk_objectInitDefault(qk_Object* header, void* payload);

/// Initialises the handle to `header` (null: empty), taking a reference; a handle whose
/// reference could not be taken stays empty.
qk_Status qk_handleInit(qk_Handle* handle, qk_Object* header);
/// Empties the handle, giving its reference back.
qk_Status qk_handleRelease(qk_Handle* handle);
/// The handle holds `header` instead (null: empty): the new reference is taken before the old
/// one goes.
qk_Status qk_handleAssign(qk_Handle* handle, qk_Object* header);
/// `destination` holds what `source` holds.
qk_Status qk_handleCopy(qk_Handle* destination, const qk_Handle* source);
/// Initialises `destination` to what `source` holds.
qk_Status qk_handleInitCopy(qk_Handle* destination, const qk_Handle* source);
/// `isNull` = 1 for an empty handle, else 0.
qk_Status qk_handleIsNull(const qk_Handle* handle, std::int32_t* isNull);
/// The header the handle holds, without a reference (null: empty).
qk_Status qk_handleGetObject(const qk_Handle* handle, qk_Object** header);
/// The payload of the object the handle holds, without a reference (null: empty).
qk_Status qk_handleGetPayload(const qk_Handle* handle, void** payload);

/// The same operations under the names the numeric and image-processing code uses.
///@{
qk_Status qk_refInit(qk_Handle* handle, qk_Object* header);
qk_Status qk_refRelease(qk_Handle* handle);
qk_Status qk_refAssign(qk_Handle* handle, qk_Object* header);
qk_Status qk_refIsNull(const qk_Handle* handle, std::int32_t* isNull);
qk_Status qk_refGetPayload(const qk_Handle* handle, void** payload);
///@}
