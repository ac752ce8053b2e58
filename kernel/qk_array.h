/// \file
/// The procedural layers' growable array: contiguous elements of a fixed byte size whose
/// construction, copying, assignment and destruction come from an optional element-type record,
/// with storage from an allocator record. Without an element type the array moves plain bytes.
/// Every operation returns a status word; a failing element operation or allocator call stops the
/// operation, and the array stays consistent (`end` matches `count`).
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"

struct qk_ArrayAllocator;

/// The element-type record of a kernel array: how its elements are constructed, copied, assigned
/// and destroyed (null entries: plain bytes).
struct qk_ArrayElementType {
    /// Constructs a new element in raw memory.
    qk_Status (*construct)(void* element, const qk_ArrayAllocator* allocator);
    qk_Status (*copy)(void* destination, const void* source);    ///< into raw memory
    qk_Status (*assign)(void* destination, const void* source);  ///< onto a live element
    qk_Status (*destroy)(void* element);                         ///< ends a live element
    std::int32_t fillByte;  ///< without construct: new elements filled with it when >= 0
};

/// The allocator record of a kernel array: allocation, reallocation and release of its storage.
struct qk_ArrayAllocator {
    qk_Status (*alloc)(std::int64_t bytes, void** storage);  ///< new storage
    /// Storage of `bytes` in place of `oldStorage`.
    qk_Status (*realloc)(std::int64_t bytes, void** storage, void* oldStorage);
    qk_Status (*free)(void** storage);  ///< releases the storage and clears the pointer
};

/// The kernel's allocate, reallocate and free.
extern const qk_ArrayAllocator qk_defaultArrayAllocator;

/// The procedural layers' growable array: count, capacity and element size over contiguous storage,
/// with its element-type and allocator records.
struct qk_Array {
    std::int64_t count;                      ///< elements
    std::int64_t capacity;                   ///< elements the storage holds
    std::int64_t elementSize;                ///< bytes per element
    void* data;                              ///< the first element
    void* end;                               ///< data + count x elementSize
    const qk_ArrayElementType* elementType;  ///< null: plain bytes
    const qk_ArrayAllocator* allocator;      ///< where the storage comes from
};

/// An array of `count` new elements of `elementSize` bytes with the default allocator.
qk_Status qk_arrayInit(qk_Array* array, std::int64_t count, std::int64_t elementSize,
                       const qk_ArrayElementType* elementType);
/// An array of copies of the elements from `first` up to `last` (both null: empty), with
/// the element type and allocator given (null: the default).
qk_Status qk_arrayInitRange(qk_Array* array, std::int64_t elementSize, const void* first,
                            const void* last, const qk_ArrayElementType* elementType,
                            const qk_ArrayAllocator* allocator);
/// An array of copies of the elements of `source`, with its element type and allocator.
qk_Status qk_arrayInitCopy(qk_Array* array, const qk_Array* source);
/// Destroys the elements and releases the storage.
qk_Status qk_arrayDestroy(qk_Array* array);

/// New elements at the end, or the last ones destroyed, up to `newCount`.
qk_Status qk_arrayResize(qk_Array* array, std::int64_t newCount);
/// qk_arrayResize with new elements copied from `element` (which may lie in the array).
qk_Status qk_arrayResizeFill(qk_Array* array, std::int64_t newCount, const void* element);
/// Appends a copy of `element`.
qk_Status qk_arrayPushBack(qk_Array* array, const void* element);
/// Inserts copies of the elements from `first` up to `last` before `position`.
qk_Status qk_arrayInsertRange(qk_Array* array, void* position, const void* first, const void* last);
/// Inserts a copy of `element` before `position`.
qk_Status qk_arrayInsertOne(qk_Array* array, void* position, const void* element);
/// Destroys the elements from `first` up to `last`; the later ones move down.
qk_Status qk_arrayEraseRange(qk_Array* array, void* first, void* last);
/// Destroys `element`; the later ones move down.
qk_Status qk_arrayEraseOne(qk_Array* array, void* element);
/// Destroys every element; the storage stays.
qk_Status qk_arrayClear(qk_Array* array);
/// The array becomes copies of the elements from `first` up to `last` (which may lie in it).
qk_Status qk_arrayAssignRange(qk_Array* array, const void* first, const void* last);
/// The array becomes a copy of `source`.
qk_Status qk_arrayAssign(qk_Array* array, const qk_Array* source);
/// Exchanges the two array records.
qk_Status qk_arraySwap(qk_Array* a, qk_Array* b);

/// The first element and the end (either pointer may be null, not both).
qk_Status qk_arrayBounds(const qk_Array* array, void** begin, void** end);
/// The count as 32 bits; qk_kFailure when it does not fit.
qk_Status qk_arrayCountInt(const qk_Array* array, std::int32_t* count);
/// The first element and the count as 32 bits; qk_kFailure when the count does not fit.
qk_Status qk_arrayDataAndCount(const qk_Array* array, void** data, std::int32_t* count);
