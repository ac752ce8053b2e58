/// \file
/// The procedural layers' growable array: contiguous elements of a fixed byte size whose
/// construction, copying, assignment and destruction come from an optional element-type record,
/// with storage from an allocator record. Without an element type the array moves plain bytes.
/// Every operation returns a status word; a failing element operation or allocator call stops the
/// operation, and the array stays consistent (`end` matches `count`).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

struct qk_ArrayAllocator;

/// How an array makes, copies, assigns and ends its elements, for element kinds that are not plain
/// bytes. A caller keeps one constant record per element kind and passes it to qk_arrayInit; a null
/// entry falls back to the byte operation.
struct qk_ArrayElementType {
    /// Builds a new element in raw memory; the allocator is the array's, for elements that own
    /// storage.
    qk_Status (*construct)(void* element, const qk_ArrayAllocator* allocator);
    qk_Status (*copy)(void* destination, const void* source);    ///< into raw memory
    qk_Status (*assign)(void* destination, const void* source);  ///< onto a live element
    /// Ends an element before its memory is reused or freed.
    qk_Status (*destroy)(void* element);
    std::int32_t fillByte;  ///< without construct: new elements filled with it when >= 0
};

/// Where an array's storage comes from: qk_defaultArrayAllocator, or a caller's record of three
/// functions with the kernel allocator's status conventions.
struct qk_ArrayAllocator {
    /// New storage of `bytes` bytes in *storage.
    qk_Status (*alloc)(std::int64_t bytes, void** storage);
    /// Storage of `bytes` bytes holding the contents of oldStorage, in *storage.
    qk_Status (*realloc)(std::int64_t bytes, void** storage, void* oldStorage);
    /// Frees *storage and nulls it.
    qk_Status (*free)(void** storage);
};

/// The kernel's allocate, reallocate and free.
extern const qk_ArrayAllocator qk_defaultArrayAllocator;

/// A growable array of fixed-size elements (see the file's comment). A caller declares one, sets it
/// up with qk_arrayInit, qk_arrayInitRange or qk_arrayInitCopy, and ends it with qk_arrayDestroy;
/// the fields are read directly.
struct qk_Array {
    /// Live elements.
    std::int64_t count;
    /// Elements the storage holds room for.
    std::int64_t capacity;
    /// Bytes per element, at least 1.
    std::int64_t elementSize;
    /// The first element; null while nothing was allocated.
    void* data;
    void* end;  ///< data + count x elementSize
    /// Null for plain bytes.
    const qk_ArrayElementType* elementType;
    /// The allocator record the storage came from.
    const qk_ArrayAllocator* allocator;
};

/// count new elements of elementSize bytes (at least 1), made by the element type (or filled with
/// its fillByte; left as allocated without a type), from the kernel's allocator. A negative count
/// fails with qk_kNegativeSize.
qk_Status qk_arrayInit(qk_Array* array, std::int64_t count, std::int64_t elementSize,
                       const qk_ArrayElementType* elementType);
/// A copy of the elements in [first, last) (both null: none), with the given element type and
/// allocator (null: the kernel's).
qk_Status qk_arrayInitRange(qk_Array* array, std::int64_t elementSize, const void* first,
                            const void* last, const qk_ArrayElementType* elementType,
                            const qk_ArrayAllocator* allocator);
/// A copy of source, with its element type and allocator; source may not be the array itself.
qk_Status qk_arrayInitCopy(qk_Array* array, const qk_Array* source);
/// Ends every element and frees the storage; the record is left invalid until set up again.
qk_Status qk_arrayDestroy(qk_Array* array);

/// Grows with new elements (as qk_arrayInit makes them) or ends those past newCount.
qk_Status qk_arrayResize(qk_Array* array, std::int64_t newCount);
/// Grows with copies of *element (which may lie in the array itself) or ends those past newCount.
qk_Status qk_arrayResizeFill(qk_Array* array, std::int64_t newCount, const void* element);
/// Appends a copy of *element, growing the storage as needed.
qk_Status qk_arrayPushBack(qk_Array* array, const void* element);
/// Inserts copies of [first, last) before `position`, an element pointer of this array or its end.
qk_Status qk_arrayInsertRange(qk_Array* array, void* position, const void* first, const void* last);
/// Inserts a copy of *element before `position`.
qk_Status qk_arrayInsertOne(qk_Array* array, void* position, const void* element);
/// Ends the elements of [first, last) and closes the gap.
qk_Status qk_arrayEraseRange(qk_Array* array, void* first, void* last);
/// Ends the element at `element` and closes the gap.
qk_Status qk_arrayEraseOne(qk_Array* array, void* element);
/// Ends every element; the storage stays.
qk_Status qk_arrayClear(qk_Array* array);
/// The array becomes copies of [first, last).
qk_Status qk_arrayAssignRange(qk_Array* array, const void* first, const void* last);
/// The array becomes a copy of source's elements (the element sizes must match); its element
/// type and allocator stay.
qk_Status qk_arrayAssign(qk_Array* array, const qk_Array* source);
/// Exchanges the two records whole: storage, counts, element types and allocators.
qk_Status qk_arraySwap(qk_Array* a, qk_Array* b);

/// The first element and the end; either out pointer may be null, not both.
qk_Status qk_arrayBounds(const qk_Array* array, void** begin, void** end);
/// The count as a 32-bit value; a count past that range fails.
qk_Status qk_arrayCountInt(const qk_Array* array, std::int32_t* count);
/// The data pointer and the count as a 32-bit value; a count past that range fails.
qk_Status qk_arrayDataAndCount(const qk_Array* array, void** data, std::int32_t* count);
