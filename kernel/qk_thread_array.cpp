/*
 * Adapts the generic kernel array to elements that are counted thread references. Four callbacks
 * forward an element's construction, copy, assignment and destruction to the qk_threadRef
 * functions, and qk_threadRefArrayInit hands their table to the array. The other functions refuse
 * null pointers and pass on to the generic operation, so an array must go through
 * qk_threadRefArrayInit before them.
 */
#include <tqx/kernel/qk_thread_array.h>

namespace {

// Element operations of thread-reference arrays.
qk_Status elementConstruct(void* element, const qk_ArrayAllocator*) {
    return qk_threadRefInit(static_cast<qk_ThreadRef*>(element));
}
qk_Status elementCopy(void* destination, const void* source) {
    return qk_threadRefInitCopy(static_cast<qk_ThreadRef*>(destination),
                                static_cast<const qk_ThreadRef*>(source));
}
qk_Status elementAssign(void* destination, const void* source) {
    return qk_threadRefAssign(static_cast<qk_ThreadRef*>(destination),
                              static_cast<const qk_ThreadRef*>(source));
}
qk_Status elementDestroy(void* element) {
    return qk_threadRefRelease(static_cast<qk_ThreadRef*>(element));
}

const qk_ArrayElementType kThreadRefType = {&elementConstruct, &elementCopy, &elementAssign,
                                            &elementDestroy, -1};

}  // namespace

qk_Status qk_threadRefArrayInit(qk_Array* array, std::int64_t count) {
    if (!array) return qk_kBadArgument;
    // The element size must stay that of qk_ThreadRef, because the callbacks cast each untyped
    // element pointer to that type.
    return qk_arrayInit(array, count, sizeof(qk_ThreadRef), &kThreadRefType);
}

qk_Status qk_threadRefArrayErase(qk_Array* array, qk_ThreadRef* element) {
    if (!array || !element) return qk_kBadArgument;
    return qk_arrayEraseOne(array, element);
}

qk_Status qk_threadRefArrayPush(qk_Array* array, const qk_ThreadRef* ref) {
    if (!array || !ref) return qk_kBadArgument;
    return qk_arrayPushBack(array, ref);
}

qk_Status qk_threadRefArrayClear(qk_Array* array) {
    if (!array) return qk_kBadArgument;
    return qk_arrayClear(array);
}
