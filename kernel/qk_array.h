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

struct qk_ArrayElementType {
    qk_Status (*construct)(void* element, const qk_ArrayAllocator* allocator);
    qk_Status (*copy)(void* destination, const void* source);    ///< into raw memory
    qk_Status (*assign)(void* destination, const void* source);  ///< onto a live element
    qk_Status (*destroy)(void* element);
    std::int32_t fillByte;  ///< without construct: new elements filled with it when >= 0
};

struct qk_ArrayAllocator {
    qk_Status (*alloc)(std::int64_t bytes, void** storage);
    qk_Status (*realloc)(std::int64_t bytes, void** storage, void* oldStorage);
    qk_Status (*free)(void** storage);
};

/// The kernel's allocate, reallocate and free.
extern const qk_ArrayAllocator qk_defaultArrayAllocator;

struct qk_Array {
    std::int64_t count;
    std::int64_t capacity;
    std::int64_t elementSize;
    void* data;
    void* end;  ///< data + count x elementSize
    const qk_ArrayElementType* elementType;
    const qk_ArrayAllocator* allocator;
};

qk_Status qk_arrayInit(qk_Array* array, std::int64_t count, std::int64_t elementSize,
                       const qk_ArrayElementType* elementType);
qk_Status qk_arrayInitRange(qk_Array* array, std::int64_t elementSize, const void* first,
                            const void* last, const qk_ArrayElementType* elementType,
                            const qk_ArrayAllocator* allocator);
qk_Status qk_arrayInitCopy(qk_Array* array, const qk_Array* source);
qk_Status qk_arrayDestroy(qk_Array* array);

qk_Status qk_arrayResize(qk_Array* array, std::int64_t newCount);
qk_Status qk_arrayResizeFill(qk_Array* array, std::int64_t newCount, const void* element);
qk_Status qk_arrayPushBack(qk_Array* array, const void* element);
qk_Status qk_arrayInsertRange(qk_Array* array, void* position, const void* first, const void* last);
qk_Status qk_arrayInsertOne(qk_Array* array, void* position, const void* element);
qk_Status qk_arrayEraseRange(qk_Array* array, void* first, void* last);
qk_Status qk_arrayEraseOne(qk_Array* array, void* element);
qk_Status qk_arrayClear(qk_Array* array);
qk_Status qk_arrayAssignRange(qk_Array* array, const void* first, const void* last);
qk_Status qk_arrayAssign(qk_Array* array, const qk_Array* source);
qk_Status qk_arraySwap(qk_Array* a, qk_Array* b);

qk_Status qk_arrayBounds(const qk_Array* array, void** begin, void** end);
qk_Status qk_arrayCountInt(const qk_Array* array, std::int32_t* count);
qk_Status qk_arrayDataAndCount(const qk_Array* array, void** data, std::int32_t* count);
