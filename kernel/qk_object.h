/// \file
/// Reference-counted kernel objects and handles for the procedural layers. An object header
/// points to its payload and carries a function table {destroy, add reference, release}; a
/// handle is one pointer to a header and owns one reference while it is not empty.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// How an object's count is kept and the object ended: qk_defaultObjectTable, or a caller's own
/// table (payloads that own more than one block, counts shared between headers).
struct qk_ObjectTable {
    /// Called with the address of the header's `payload` field when the count reaches 0.
    qk_Status (*destroy)(void** payloadField, std::uint64_t argument);
    /// Counts one more reference; *newCount (may be null) receives the new count.
    qk_Status (*addRef)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                        std::uint64_t argument);
    /// Counts one reference less; *newCount receives the new count, and 0 then destroys the
    /// payload.
    qk_Status (*release)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                         std::uint64_t argument);
};

/// The header of a counted kernel object: what a qk_Handle points to. A caller sets one up over its
/// payload with qk_objectInit (count 0) and holds it through handles; the last handle's release
/// calls the table's destroy.
struct qk_Object {
    /// The operations on the object.
    const qk_ObjectTable* table;
    /// The object's data.
    void* payload;
    /// Given to every table operation.
    std::uint64_t argument;
    std::uint32_t* counter;  ///< &ownCount, or a count shared with other headers
    /// The count when counter points here; 0xFFFFFFFF while a shared count is used.
    std::uint32_t ownCount;
};

/// The table, argument and count a header is set up with; null members take the defaults.
struct qk_ObjectDescriptor {
    /// Copied into the header's argument.
    std::uint64_t argument;
    std::uint32_t* counter;  ///< null: the header's own count
    /// Null: qk_defaultObjectTable.
    const qk_ObjectTable* table;
};

/// A handle: null (empty) or a header it holds one reference to.
using qk_Handle = qk_Object*;

/// The default table: destroy frees the payload through the kernel allocator; add and release
/// are the atomic increment and decrement of the 32-bit count.
extern const qk_ObjectTable qk_defaultObjectTable;
/// The default table and the header's own count.
extern const qk_ObjectDescriptor qk_defaultObjectDescriptor;

/// The default destroy: frees the payload through qk_free.
qk_Status qk_freePayload(void** payloadField, std::uint64_t argument);
/// The default add-reference: the atomic increment of *counter.
qk_Status qk_objectAddRefAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                std::uint64_t argument);
/// The default release: the atomic decrement of *counter.
qk_Status qk_objectReleaseAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                 std::uint64_t argument);

/// Sets up a header over payload (not null) with the descriptor (null: the default one); the count
/// starts at 0, owned by no handle.
qk_Status qk_objectInit(qk_Object* header, void* payload, const qk_ObjectDescriptor* descriptor);
/// qk_objectInit with the default descriptor.
qk_Status qk_objectInitDefault(qk_Object* header, void* payload);

/// The handle holds a new reference to header, or is empty for null; it held nothing before.
qk_Status qk_handleInit(qk_Handle* handle, qk_Object* header);
/// Gives the handle's reference back (the last one destroys the object) and empties it.
qk_Status qk_handleRelease(qk_Handle* handle);
/// The handle holds header instead: the new reference is taken before the old one goes.
qk_Status qk_handleAssign(qk_Handle* handle, qk_Object* header);
/// destination, already set up, holds what source holds.
qk_Status qk_handleCopy(qk_Handle* destination, const qk_Handle* source);
/// destination, not set up before, holds what source holds.
qk_Status qk_handleInitCopy(qk_Handle* destination, const qk_Handle* source);
/// *isNull is 1 for an empty handle, else 0.
qk_Status qk_handleIsNull(const qk_Handle* handle, std::int32_t* isNull);
/// The header the handle holds, or null.
qk_Status qk_handleGetObject(const qk_Handle* handle, qk_Object** header);
/// The payload of the held object, or null for an empty handle.
qk_Status qk_handleGetPayload(const qk_Handle* handle, void** payload);

/// The same operations under the names the numeric and image-processing code uses.
qk_Status qk_refInit(qk_Handle* handle, qk_Object* header);
/// As qk_handleRelease.
qk_Status qk_refRelease(qk_Handle* handle);
/// As qk_handleAssign.
qk_Status qk_refAssign(qk_Handle* handle, qk_Object* header);
/// As qk_handleIsNull.
qk_Status qk_refIsNull(const qk_Handle* handle, std::int32_t* isNull);
/// As qk_handleGetPayload.
qk_Status qk_refGetPayload(const qk_Handle* handle, void** payload);
