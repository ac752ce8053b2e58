/*
 * Adapts the kernel's reference-counted handles to transform objects and to growable arrays of
 * them. The public handle functions forward to the kernel and return its status unchanged. The
 * array callbacks receive untyped element addresses, cast them to handles and go either through
 * those public functions or straight to the qk_ref* calls. Initialising calls are for raw storage,
 * while assigning and releasing need a handle that is already initialised.
 */
#include <tqx/numeric/qn_handles.h>

namespace {

qk_Handle* asHandle(void* element) {
    return static_cast<qk_Handle*>(element);
}
const qk_Handle* asHandle(const void* element) {
    return static_cast<const qk_Handle*>(element);
}

qk_Status refInitEmpty(void* element, const qk_ArrayAllocator*) {
    return qk_refInit(asHandle(element), nullptr);
}
qk_Status refInitCopy(void* destination, const void* source) {
    // The source element is dereferenced here, so its address must not be null, though the handle
    // stored in it may be.
    return qk_refInit(asHandle(destination), *asHandle(source));
}
qk_Status refAssign(void* destination, const void* source) {
    return qk_refAssign(asHandle(destination), *asHandle(source));
}
qk_Status refRelease(void* element) {
    return qk_refRelease(asHandle(element));
}

}  // namespace

qk_Status qn_xformHandleInit(qk_Handle* handle) {
    return qk_refInit(handle, nullptr);
}

qk_Status qn_xformHandleInitCopy(qk_Handle* handle, const qk_Handle* source) {
    return qk_handleInitCopy(handle, source);
}

qk_Status qn_xformHandleCopy(qk_Handle* destination, const qk_Handle* source) {
    return qk_handleCopy(destination, source);
}

qk_Status qn_xformHandleRelease(qk_Handle* handle) {
    return qk_refRelease(handle);
}

qk_Status qn_xformHandleReset(qk_Handle* handle) {
    // Assigning null, unlike initialising with null, first gives up the reference held.
    return qk_refAssign(handle, nullptr);
}

qk_Status qn_xformHandleGetObject(const qk_Handle* handle, void** object) {
    return qk_refGetPayload(handle, object);
}

qk_Status qn_handleInitEmpty(void* element, const qk_ArrayAllocator*) {
    return qn_xformHandleInit(asHandle(element));
}

qk_Status qn_handleElementInitCopy(void* destination, const void* source) {
    return qn_xformHandleInitCopy(asHandle(destination), asHandle(source));
}

qk_Status qn_handleElementAssign(void* destination, const void* source) {
    return qn_xformHandleCopy(asHandle(destination), asHandle(source));
}

qk_Status qn_handleElementRelease(void* element) {
    return qn_xformHandleRelease(asHandle(element));
}

// The header's extern declaration gives this const table external linkage; without it, a
// namespace-scope const would be local to this file.
const qk_ArrayElementType qn_kXformHandleElement = {qn_handleInitEmpty, qn_handleElementInitCopy,
                                                    qn_handleElementAssign, qn_handleElementRelease,
                                                    -1};
const qk_ArrayElementType qn_kXformRefElement = {refInitEmpty, refInitCopy, refAssign, refRelease,
                                                 -1};

qk_Status qn_xformHandleArrayInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, sizeof(qk_Handle), &qn_kXformHandleElement);
}

qk_Status qn_xformHandleArrayInsert(qk_Array* array, void* position, const qk_Handle* handle) {
    // The address of the handle is passed, not its value, because the array's elements are
    // themselves qk_Handle.
    return qk_arrayInsertOne(array, position, handle);
}
