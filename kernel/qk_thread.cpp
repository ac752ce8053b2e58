/*
 * Keeps a counted object for each thread and a per-thread context that refers to it. The context
 * hangs in one thread-local slot, whose key is allocated by run-once on first need, and it is
 * built when a thread first asks for it with creation allowed. Besides the thread reference it
 * holds two record lists, run from the top down when the context is released. References share the
 * thread object through an atomic count, and the last one to go runs its destroy operation. A
 * joiner waits for the finished semaphore, which the ending thread releases after its handler
 * chain is gone, or for the system's thread handle.
 */
#include <atomic>

#include <tqx/kernel/internal/qk_thread.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/platform/kwait.h>

namespace kw = tqx::platform::kwait;

namespace {

// The counts are plain words in zero-filled heap blocks, so they are made atomic at each use. Once
// an object is shared, these words must be reached only through this function.
std::atomic_ref<std::uint32_t> counter(std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(word);
}

// Relaxed order is enough, because the caller already has something that keeps the object alive;
// only the last drop needs ordering.
void addRef(qk_ThreadObject* object) {
    if (object) counter(object->refCount).fetch_add(1, std::memory_order_relaxed);
}

// Drops one count; the last runs the object's destroy operation.
qk_Status dropRef(qk_ThreadObject* object) {
    if (!object) return qk_kOk;
    // fetch_sub returns the count before the drop, so 1 means this was the last reference: 2
    // becomes 1 and the object stays, 1 becomes 0 and it is destroyed. The acquire-release order
    // lets the destroying thread see what the other holders wrote before they let go.
    if (counter(object->refCount).fetch_sub(1, std::memory_order_acq_rel) != 1) return qk_kOk;
    void* payload = object;
    return object->destroy(&payload);
}

// The user handles change under the object's lock: other threads may read them meanwhile.
qk_Status copyUnderLock(qk_ThreadObject* o, qk_Handle* destination, const qk_Handle* source) {
    qk_Status s = qk_threadLockEnter(&o->lock, nullptr);
    if (qk_failed(s)) return s;
    // The destination's former object loses its reference here, so its destroy operation may run
    // while the lock is held.
    s = qk_handleCopy(destination, source);
    return qk_firstFailure(s, qk_threadLockLeave(&o->lock));
}

// Every step runs even after a failure, and the first failure is the one returned; the results of
// closing the system handles are not looked at. Releasing the parent reference may destroy the
// parent in turn, and so on up the chain. It also serves half-built objects, whose unset fields
// are zero.
qk_Status destroyThreadObject(void** payload) {
    auto* object = static_cast<qk_ThreadObject*>(*payload);
    qk_Status s = tqx::kernel::handlerChainDestroy(&object->handlerChain);
    s = qk_firstFailure(s, qk_threadLockDestroy(&object->lock));
    s = qk_firstFailure(s, qk_handleRelease(&object->userHandleA));
    s = qk_firstFailure(s, qk_handleRelease(&object->userHandleB));
    s = qk_firstFailure(s, qk_threadRefRelease(&object->parent));
    qk_osHandleClose(&object->threadHandle);
    qk_osHandleClose(&object->spareSemaphoreA);
    qk_osHandleClose(&object->spareSemaphoreB);
    qk_osHandleClose(&object->finishedSemaphore);
    void* block = object;
    s = qk_firstFailure(s, qk_free(&block));
    *payload = nullptr;
    return s;
}

// The thread-context slot.
std::uint32_t gKeyOnce = 0;
// Valid only while gKeyAllocated is true; readers must check that flag first.
std::uint32_t gKey = 0;
// Set with release order after gKey is written, so a thread that sees true also sees the key.
std::atomic<bool> gKeyAllocated{false};
std::atomic<bool> gContextsShutDown{false};

qk_Status allocateKey(void*) {
    std::uint32_t key = 0;
    const qk_Status s = qk_tlsAlloc(&key);
    if (qk_failed(s)) return s;
    gKey = key;
    gKeyAllocated.store(true, std::memory_order_release);
    return qk_kOk;
}

// A failed slot read looks the same as a thread without a context: both give null.
qk_ThreadContext* slotContext() {
    if (!gKeyAllocated.load(std::memory_order_acquire)) return nullptr;
    void* value = nullptr;
    if (qk_failed(qk_tlsGet(gKey, &value))) return nullptr;
    return static_cast<qk_ThreadContext*>(value);
}

// One record, called by its kind as the clean-up stack does.
qk_Status callRecord(qk_CleanupRecord* r) {
    if (!r->function) return qk_kOk;
    switch (r->flags & qk_cleanupKindMask) {
        case qk_cleanupKindArg:
        case qk_cleanupKindArg2:
            return r->function(reinterpret_cast<void*>(r->argument));
        case qk_cleanupKindArgAddress:
            // The address lies inside the caller's copy of the record, so the function must not
            // keep it after it returns.
            return r->function(&r->argument);
        case qk_cleanupKindNoArg:
            return r->function(nullptr);
        default:
            return qk_kOk;
    }
}

// Creates the context when the thread has none. A success without a context is turned into a
// failure, so callers may use the pointer without a check.
qk_Status currentContext(qk_ThreadContext** context) {
    qk_ThreadContext* c = nullptr;
    const qk_Status s = qk_getThreadContext(&c, 1, nullptr);
    if (qk_failed(s)) return s;
    if (!c) return qk_kFailure;
    *context = c;
    return qk_kOk;
}

}  // namespace

namespace tqx::kernel {

qk_Status appendThreadRecord(qk_ThreadRecordList* list, const qk_CleanupRecord& record) {
    if (list->count >= list->capacity) {
        const std::int32_t need = list->count + 2;
        // Room grows to twice the larger of count + 2 and 5: an empty list gets 10 records, a full
        // list of 10 gets 2 * 12 = 24, and the next step is 2 * 26 = 52.
        const std::int32_t capacity = 2 * (need > 5 ? need : 5);
        void* p = list->records;
        const qk_Status s =
            qk_realloc(static_cast<std::int64_t>(capacity) * sizeof(qk_CleanupRecord), &p);
        if (qk_failed(s)) return s;
        auto* records = static_cast<qk_CleanupRecord*>(p);
        // The new tail is cleared because the reallocated memory beyond the old capacity has no
        // defined contents.
        for (std::int32_t i = list->capacity; i < capacity; ++i) records[i] = qk_CleanupRecord{};
        list->records = records;
        list->capacity = capacity;
    }
    list->records[list->count++] = record;
    return qk_kOk;
}

qk_Status runThreadRecords(qk_ThreadRecordList* list) {
    qk_Status result = qk_kOk;
    // Taken from the top one at a time, so a callback may register further ones.
    while (list->count > 0) {
        // Copied out before the call: a callback that registers another record can make the array
        // move, and it may reuse this very place.
        qk_CleanupRecord r = list->records[--list->count];
        list->records[list->count].flags = 0;
        // Records without the success flag are dropped without being called. A failing callback
        // does not stop the rest; the first failure is kept.
        if (r.flags & qk_cleanupOnSuccess) result = qk_firstFailure(result, callRecord(&r));
    }
    void* p = list->records;
    qk_free(&p);
    // Leaves an empty list that can be appended to again, starting from a new array.
    list->records = nullptr;
    list->capacity = 0;
    return result;
}

// The exiting mark and the semaphore release happen even when the lock cannot be entered, so
// joiners are not left waiting. The semaphore comes last, so a joiner it wakes finds the mark set
// and the attempt to end the handler chain finished.
qk_Status finishThreadObject(qk_ThreadObject* object) {
    qk_Status s = qk_threadLockEnter(&object->lock, nullptr);
    counter(object->exiting).store(1, std::memory_order_release);
    if (qk_succeeded(s)) {
        s = handlerChainDestroy(&object->handlerChain);
        s = qk_firstFailure(s, qk_threadLockLeave(&object->lock));
    }
    return qk_firstFailure(s, qk_semaphoreRelease(object->finishedSemaphore));
}

}  // namespace tqx::kernel

qk_Status qk_threadRefInit(qk_ThreadRef* ref) {
    if (!ref) return qk_kBadArgument;
    ref->object = nullptr;
    return qk_kOk;
}

// Whatever ref held is overwritten without being released, so it must be new or empty. A null
// object gives an empty reference.
qk_Status qk_threadRefInitFromObject(qk_ThreadRef* ref, qk_ThreadObject* object) {
    if (!ref) return qk_kBadArgument;
    ref->object = object;
    addRef(object);
    return qk_kOk;
}

qk_Status qk_threadRefInitCopy(qk_ThreadRef* ref, const qk_ThreadRef* source) {
    if (!ref || !source) return qk_kBadArgument;
    if (ref == source) return qk_kOk;
    ref->object = source->object;
    addRef(ref->object);
    return qk_kOk;
}

qk_Status qk_threadRefAssign(qk_ThreadRef* ref, const qk_ThreadRef* source) {
    if (!ref || !source) return qk_kBadArgument;
    if (ref == source) return qk_kOk;
    // The new count first: the old object may be what keeps the new one alive.
    qk_ThreadObject* old = ref->object;
    ref->object = source->object;
    addRef(ref->object);
    return dropRef(old);
}

qk_Status qk_threadRefRelease(qk_ThreadRef* ref) {
    if (!ref) return qk_kBadArgument;
    qk_ThreadObject* old = ref->object;
    // Emptied before the drop, so that a destroy operation reaching this reference again finds
    // nothing to release.
    ref->object = nullptr;
    return dropRef(old);
}

// Adds no count: the pointer is good only while some reference keeps the object alive.
qk_Status qk_threadRefObject(const qk_ThreadRef* ref, qk_ThreadObject** object) {
    if (!ref || !object) return qk_kBadArgument;
    *object = ref->object ? ref->object->self : nullptr;
    return qk_kOk;
}

// Orders by address, which only serves equality and a consistent sort; an empty reference equals
// another empty one. The integers are compared because ordering pointers to unrelated objects is
// unspecified in C++.
qk_Status qk_threadRefCompare(const qk_ThreadRef* a, const qk_ThreadRef* b, std::int32_t* result) {
    if (!a || !b || !result) return qk_kBadArgument;
    const auto x = reinterpret_cast<std::uintptr_t>(a->object);
    const auto y = reinterpret_cast<std::uintptr_t>(b->object);
    *result = x < y ? -1 : (x > y ? 1 : 0);
    return qk_kOk;
}

qk_Status qk_threadGetId(const qk_ThreadRef* ref, std::uint32_t* id) {
    if (!ref || !id) return qk_kBadArgument;
    if (!ref->object) return qk_kEmptyThreadRef;
    *id = ref->object->threadId;
    return qk_kOk;
}

// The use count rises only when newUseCount is given, so asking for it is itself a use: from 0 the
// first such caller gets 1. `handle` must already be set up, since its old content is released by
// the copy. If that copy fails, the other outputs have been written and the use count has gone up.
qk_Status qk_threadGetAttributes(const qk_ThreadRef* ref, std::uint32_t* a, std::uint32_t* b,
                                 std::uint32_t* c, std::uint32_t* newUseCount, qk_Handle* handle) {
    if (!ref || !a || !b) return qk_kBadArgument;
    qk_ThreadObject* o = ref->object;
    if (!o) return qk_kEmptyThreadRef;
    *a = o->attributes[0];
    *b = o->attributes[1];
    if (c) *c = o->attributes[2];
    if (newUseCount)
        *newUseCount = counter(o->useCount).fetch_add(1, std::memory_order_relaxed) + 1;
    return handle ? copyUnderLock(o, handle, &o->userHandleA) : qk_kOk;
}

qk_Status qk_threadSetUserHandle(const qk_ThreadRef* ref, qk_Handle* handle) {
    if (!ref || !handle) return qk_kBadArgument;
    qk_ThreadObject* o = ref->object;
    return o ? copyUnderLock(o, &o->userHandleB, handle) : qk_kEmptyThreadRef;
}

qk_Status qk_threadGetUserHandle(const qk_ThreadRef* ref, qk_Handle* handle) {
    if (!ref || !handle) return qk_kBadArgument;
    qk_ThreadObject* o = ref->object;
    return o ? copyUnderLock(o, handle, &o->userHandleB) : qk_kEmptyThreadRef;
}

qk_Status qk_threadJoin(const qk_ThreadRef* ref) {
    if (!ref) return qk_kBadArgument;
    qk_ThreadObject* o = ref->object;
    if (!o) return qk_kEmptyThreadRef;
    kw::Handle objects[2] = {static_cast<kw::Handle>(o->finishedSemaphore),
                             static_cast<kw::Handle>(o->threadHandle)};
    // An object without a system handle, as made for a thread other than the caller, is waited for
    // through the semaphore alone.
    const int n = objects[1] ? 2 : 1;
    const std::uint32_t r = kw::waitForAny(objects, n, kw::kInfinite);
    if (r == kw::kWaitFailed) return qk_kSystemRefused;
    // Passed on, so that every joiner sees it.
    if (r == kw::kWaitObject0) kw::releaseSemaphore(objects[0], 1);
    // The semaphore is released while the thread is still running its last steps, so the thread
    // gets up to 200 ms to end. The result is ignored: a join can succeed slightly before the
    // system thread is gone.
    if (objects[1]) kw::waitForOne(objects[1], 200);
    return qk_kOk;
}

// The reference is filled only on success and starts with count 1, which it owns; an object it
// held before is not released. Without forCallingThread the handle stays null and the id stays
// 0xFFFFFFFF.
qk_Status qk_threadObjectCreate(qk_ThreadRef* ref, std::uint32_t forCallingThread) {
    if (!ref) return qk_kBadArgument;
    void* block = nullptr;
    // Zero-filled so that the failure path can tell what was made from what was not.
    qk_Status s = qk_allocZeroed(sizeof(qk_ThreadObject), &block);
    if (qk_failed(s)) return s;
    auto* o = static_cast<qk_ThreadObject*>(block);
    o->destroy = &destroyThreadObject;
    o->self = o;
    o->threadId = 0xFFFFFFFF;
    o->attributes[0] = 1;
    o->attributes[1] = 0;
    o->attributes[2] = 0xFFFFFFFF;
    if (forCallingThread) {
        o->threadHandle = kw::currentThreadHandle();
        o->threadId = kw::currentThreadId();
        if (!o->threadHandle) s = qk_kSystemRefused;
    }
    if (qk_succeeded(s)) s = qk_semaphoreCreate(&o->spareSemaphoreA, 0, 1);
    if (qk_succeeded(s)) s = qk_semaphoreCreate(&o->spareSemaphoreB, 0, 1);
    if (qk_succeeded(s)) s = qk_semaphoreCreate(&o->finishedSemaphore, 0, 1);
    if (qk_succeeded(s)) s = qk_threadLockCreate(&o->lock);
    if (qk_succeeded(s)) s = tqx::kernel::handlerChainCreate(&o->handlerChain);
    if (qk_failed(s)) {
        // Everything made so far goes again; the destroy operation copes with the empty fields.
        void* payload = o;
        destroyThreadObject(&payload);
        return s;
    }
    // Set last with a plain write, as no other thread can know the object yet. The failure path
    // above calls the destroy operation directly and needs no count.
    o->refCount = 1;
    ref->object = o;
    return qk_kOk;
}

// With `create` 0 a missing context is a success with a null result. With `create` set, the new
// context takes a reference to `object`, or gets a fresh object for the calling thread when that
// is null. An existing context is returned as it is and `object` is then ignored.
qk_Status qk_getThreadContext(qk_ThreadContext** context, std::uint32_t create,
                              qk_ThreadObject* object) {
    if (context) *context = nullptr;
    // After shutdown a mere query still succeeds with null; only a request to create fails.
    if (gContextsShutDown.load(std::memory_order_acquire)) return create ? qk_kShutDown : qk_kOk;
    // A query does not allocate the key: without one no thread can have a context.
    if (!create && !gKeyAllocated.load(std::memory_order_acquire)) return qk_kOk;
    qk_Status s = qk_runOnce(&allocateKey, nullptr, &gKeyOnce);
    if (qk_failed(s)) return s;
    qk_ThreadContext* c = slotContext();
    if (!c && create) {
        void* block = nullptr;
        s = qk_allocZeroed(sizeof(qk_ThreadContext), &block);
        if (qk_failed(s)) return s;
        c = static_cast<qk_ThreadContext*>(block);
        s = object ? qk_threadRefInitFromObject(&c->thread, object)
                   : qk_threadObjectCreate(&c->thread, 1);
        if (qk_succeeded(s)) {
            s = qk_tlsSet(gKey, c);
            // Only this case has a reference to give back; if the previous step failed, the
            // zero-filled reference is still empty.
            if (qk_failed(s)) qk_threadRefRelease(&c->thread);
        }
        if (qk_failed(s)) {
            qk_free(&block);
            return s;
        }
        // Counted only once the context is complete and in its slot, so the failure paths have no
        // user to take back.
        qk_addUser();
    }
    if (context) *context = c;
    return qk_kOk;
}

qk_Status qk_hasThreadContext(std::uint32_t* has) {
    if (!has) return qk_kBadArgument;
    *has = slotContext() != nullptr ? 1 : 0;
    return qk_kOk;
}

// Borrowed: the context holds the count, so the pointer must not outlive the context unless the
// caller takes a reference of its own.
qk_Status qk_currentThreadObject(qk_ThreadObject** object) {
    if (!object) return qk_kBadArgument;
    *object = nullptr;
    qk_ThreadContext* c = nullptr;
    const qk_Status s = currentContext(&c);
    if (qk_failed(s)) return s;
    *object = c->thread.object;
    return qk_kOk;
}

qk_Status qk_currentThreadRefInit(qk_ThreadRef* ref) {
    if (!ref) return qk_kBadArgument;
    // The assignment drops the old object, so an uninitialised pointer must be cleared first.
    ref->object = nullptr;
    return qk_currentThreadRefAssign(ref);
}

qk_Status qk_currentThreadRefAssign(qk_ThreadRef* ref) {
    if (!ref) return qk_kBadArgument;
    qk_ThreadContext* c = nullptr;
    const qk_Status s = currentContext(&c);
    if (qk_failed(s)) return s;
    return qk_threadRefAssign(ref, &c->thread);
}

// Callbacks run in reverse order of registration when the context is released; the argument
// travels as a 64-bit integer and comes back as the same pointer.
qk_Status qk_pushThreadExitCallback(qk_ThreadCallback function, void* argument) {
    qk_ThreadContext* c = nullptr;
    const qk_Status s = currentContext(&c);
    if (qk_failed(s)) return s;
    // Kind 2, run on success and on failure: 0x32.
    const qk_CleanupRecord r{0, qk_cleanupOnSuccess | qk_cleanupOnFailure | qk_cleanupKindArg2,
                             reinterpret_cast<std::uint64_t>(argument), function};
    return tqx::kernel::appendThreadRecord(&c->exitCallbacks, r);
}

qk_Status qk_releaseThreadContext() {
    qk_ThreadContext* c = slotContext();
    if (!c) return qk_kOk;
    // The callbacks run while the slot still holds the context, so they can ask for the current
    // thread and push further callbacks. The slot is cleared before the block is freed, so that no
    // later lookup finds freed memory.
    qk_Status s = tqx::kernel::runThreadRecords(&c->exitCallbacks);
    s = qk_firstFailure(s, tqx::kernel::runThreadRecords(&c->values));
    s = qk_firstFailure(s, qk_tlsSet(gKey, nullptr));
    s = qk_firstFailure(s, qk_threadRefRelease(&c->thread));
    void* block = c;
    return qk_firstFailure(s, qk_free(&block));
}

qk_Status qk_freeThreadContextKey() {
    qk_Status s = qk_kOk;
    // The exchange makes sure that only one caller frees the key. gKeyOnce stays 1, so the key is
    // not allocated a second time.
    if (gKeyAllocated.exchange(false, std::memory_order_acq_rel)) s = qk_tlsFree(gKey);
    gContextsShutDown.store(true, std::memory_order_release);
    return s;
}
