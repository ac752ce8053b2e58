// What the job and pool units share: making counted objects, reaching an object through its
// handle, handle-array element types, and the record of one run.
#pragma once

#include <atomic>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/qip/qip_status.h>

namespace qip_internal {

// The pool's and the jobs' words are plain integers of their C records, shared between threads:
// every access goes through an atomic view of the word.
template <class T>
std::atomic_ref<T> atomic(T& word) {
    return std::atomic_ref<T>(word);
}

// The constant descriptor of a kind of counted object: its destroy, the kernel's atomic counts.
template <qk_Status (*destroy)(void** payload, std::uint64_t argument)>
struct ObjectKind {
    static constexpr qk_ObjectTable table{destroy, qk_objectAddRefAtomic, qk_objectReleaseAtomic};
    static constexpr qk_ObjectDescriptor descriptor{0, nullptr, &table};
};

// Frees an object's block (the last step of every destroy).
inline void freeObject(void** payload) {
    qk_free(payload);
}

// A zeroed object of type T (whose first field is its qk_Object header) with the descriptor's
// table; its count is 0 until a handle takes it.
template <class T>
qk_Status newObject(const qk_ObjectDescriptor* descriptor, T** out) {
    void* block = nullptr;
    const qk_Status s = qk_allocZeroed(sizeof(T), &block);
    if (qk_failed(s)) return s;
    T* object = static_cast<T*>(block);
    qk_objectInit(&object->header, object, descriptor);
    *out = object;
    return qk_kOk;
}

// The object a handle refers to, null for an empty handle.
template <class T>
T* payloadOf(const qk_Handle* handle) {
    return handle && *handle ? static_cast<T*>((*handle)->payload) : nullptr;
}

// Hands a new object to a handle: Create fills an empty handle, Renew replaces its object.
template <class T>
qk_Status publish(qk_Handle* handle, T* object, bool renew) {
    return renew ? qk_handleAssign(handle, &object->header)
                 : qk_handleInit(handle, &object->header);
}

// Element operations of every handle array: copies share the object, destroy releases it.
qk_Status handleCopyConstruct(void* destination, const void* source);
qk_Status handleAssign(void* destination, const void* source);
qk_Status handleDestroy(void* element);
// Construct of an array whose new elements are new objects made by `create`.
template <qk_Status (*create)(qk_Handle*)>
qk_Status handleConstruct(void* element, const qk_ArrayAllocator*) {
    auto* handle = static_cast<qk_Handle*>(element);
    *handle = nullptr;
    return create(handle);
}
// An empty handle.
qk_Status handleConstructEmpty(void* element, const qk_ArrayAllocator*);
template <qk_Status (*construct)(void*, const qk_ArrayAllocator*)>
inline constexpr qk_ArrayElementType handleElement{construct, handleCopyConstruct, handleAssign,
                                                   handleDestroy, -1};

inline qk_Handle* handleAt(const qk_Array* array, std::int64_t i) {
    return static_cast<qk_Handle*>(array->data) + i;
}

extern const qk_ArrayElementType ticketElement;

// One run of a job list: its tickets and the pool it runs on.
struct TicketRun {
    qk_Array tickets;
    qk_Handle pool;
};

// A ticket for a job, appended to the run's list.
qk_Status makeTicket(TicketRun* run, const qk_Handle* job, const std::uint32_t pair[2],
                     qk_Handle* ticket);
// The pool path of a run (the pool unit).
qk_Status runOnPool(TicketRun* run, const qk_Handle* pool, const qk_Array* jobs);
// Every ticket of the run waits for its job without limit.
qk_Status waitRun(const TicketRun* run);

}  // namespace qip_internal
