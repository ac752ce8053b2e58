/// \file
/// Reference-counted kernel objects and handles for the procedural layers. An object header
/// points to its payload and carries a function table {destroy, add reference, release}; a
/// handle is one pointer to a header and owns one reference while it is not empty.
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"

struct qk_ObjectTable {
    /// Called with the address of the header's `payload` field when the count reaches 0.
    qk_Status (*destroy)(void** payloadField, std::uint64_t argument);
    qk_Status (*addRef)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                        std::uint64_t argument);
    qk_Status (*release)(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                         std::uint64_t argument);
};

struct qk_Object {
    const qk_ObjectTable* table;
    void* payload;
    std::uint64_t argument;
    std::uint32_t* counter;  ///< &ownCount, or a count shared with other headers
    std::uint32_t ownCount;
};

struct qk_ObjectDescriptor {
    std::uint64_t argument;
    std::uint32_t* counter;  ///< null: the header's own count
    const qk_ObjectTable* table;
};

/// A handle: null (empty) or a header it holds one reference to.
using qk_Handle = qk_Object*;

/// The default table: destroy frees the payload through the kernel allocator; add and release
/// are the atomic increment and decrement of the 32-bit count.
extern const qk_ObjectTable qk_defaultObjectTable;
extern const qk_ObjectDescriptor qk_defaultObjectDescriptor;

qk_Status qk_freePayload(void** payloadField, std::uint64_t argument);
qk_Status qk_objectAddRefAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                std::uint64_t argument);
qk_Status qk_objectReleaseAtomic(std::uint32_t* counter, std::uint32_t* newCount, void* payload,
                                 std::uint64_t argument);

qk_Status qk_objectInit(qk_Object* header, void* payload, const qk_ObjectDescriptor* descriptor);
qk_Status qk_objectInitDefault(qk_Object* header, void* payload);

qk_Status qk_handleInit(qk_Handle* handle, qk_Object* header);
qk_Status qk_handleRelease(qk_Handle* handle);
qk_Status qk_handleAssign(qk_Handle* handle, qk_Object* header);
qk_Status qk_handleCopy(qk_Handle* destination, const qk_Handle* source);
qk_Status qk_handleInitCopy(qk_Handle* destination, const qk_Handle* source);
qk_Status qk_handleIsNull(const qk_Handle* handle, std::int32_t* isNull);
qk_Status qk_handleGetObject(const qk_Handle* handle, qk_Object** header);
qk_Status qk_handleGetPayload(const qk_Handle* handle, void** payload);

/// The same operations under the names the numeric and image-processing code uses.
qk_Status qk_refInit(qk_Handle* handle, qk_Object* header);
qk_Status qk_refRelease(qk_Handle* handle);
qk_Status qk_refAssign(qk_Handle* handle, qk_Object* header);
qk_Status qk_refIsNull(const qk_Handle* handle, std::int32_t* isNull);
qk_Status qk_refGetPayload(const qk_Handle* handle, void** payload);
