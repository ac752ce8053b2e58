/*
 * Counts references to objects through handles and destroys an object when its last reference
 * goes. A header ties a payload to a counter and to a table of add-reference, release and destroy
 * functions, which qk_objectInit fills with defaults where the descriptor gives none.
 * Initialisation leaves the count at 0, so a handle must take the first reference before any
 * release. Handle operations go through takeReference and dropReference, which call the table,
 * with shortcuts for the default atomic functions. The qk_ref functions forward to their handle
 * counterparts.
 */
#include <atomic>

#include <tqx/kernel/internal/qk_object.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>

namespace {

// Drops the reference a handle holds on `header`; destroys the object when it was the last.
qk_Status dropReference(qk_Object* header) {
    const qk_ObjectTable* table = header->table;
    if (table == nullptr || table->release == nullptr || table->destroy == nullptr)
        return qk_kBadArgument;
    // Starting at 1 means that a release function which leaves the new count unwritten keeps the
    // object alive.
    std::uint32_t n = 1;
    // The default operations run here without their calls: most objects count with them.
    if (table->release == qk_objectReleaseAtomic && header->counter != nullptr) {
        // A null counter does not enter this branch; it reaches the table's release function,
        // which refuses it.
        std::atomic_ref<std::uint32_t> count(*header->counter);
        // The only reference: no other holder can change the count, so the locked decrement is
        // not needed.
        if (count.load(std::memory_order_acquire) == 1) {
            count.store(0, std::memory_order_relaxed);
            n = 0;
        } else {
            // fetch_sub returns the count before the decrement: from 3 it yields 3, n becomes 2
            // and the object stays.
            n = count.fetch_sub(1) - 1;
        }
    } else {
        // If a table's release function fails, the object is not destroyed, since its count is
        // unknown.
        const qk_Status s = table->release(header->counter, &n, header->payload, header->argument);
        if (qk_failed(s)) return s;
    }
    if (n != 0) return qk_kOk;
    // Nothing reads the header after either destroy call, because the header may be part of the
    // memory being freed. Both receive the address of the payload field, so the field can be
    // cleared as well.
    if (table->destroy == qk_freePayload) return qk_free(&header->payload);
    return table->destroy(&header->payload, header->argument);
}

// The new count is asked for only because the table function has a parameter for it; callers need
// just the status.
qk_Status takeReference(qk_Object* header) {
    if (header->table == nullptr || header->table->addRef == nullptr) return qk_kBadArgument;
    std::uint32_t n = 0;
    return header->table->addRef(header->counter, &n, header->payload, header->argument);
}

}  // namespace

qk_Status qk_freePayload(void** payloadField, std::uint64_t) {
    return qk_free(payloadField);
}

qk_Status qk_objectAddRefAtomic(std::uint32_t* counter, std::uint32_t* newCount, void*,
                                std::uint64_t) {
    if (counter == nullptr) return qk_kBadArgument;
    // The new count is computed from the value this very operation replaced; a separate load could
    // already see another thread's change.
    const std::uint32_t n = std::atomic_ref<std::uint32_t>(*counter).fetch_add(1) + 1;
    if (newCount != nullptr) *newCount = n;
    return qk_kOk;
}

qk_Status qk_objectReleaseAtomic(std::uint32_t* counter, std::uint32_t* newCount, void*,
                                 std::uint64_t) {
    if (counter == nullptr) return qk_kBadArgument;
    const std::uint32_t n = std::atomic_ref<std::uint32_t>(*counter).fetch_sub(1) - 1;
    if (newCount != nullptr) *newCount = n;
    return qk_kOk;
}

// The shortcuts in dropReference and qk_handleInitNew recognise these functions by address, so a
// table with its own counting functions goes through the calls instead.
const qk_ObjectTable qk_defaultObjectTable = {qk_freePayload, qk_objectAddRefAtomic,
                                              qk_objectReleaseAtomic};
const qk_ObjectDescriptor qk_defaultObjectDescriptor = {0, nullptr, &qk_defaultObjectTable};

// The header must stay at its address when it uses its own counter, since the counter pointer then
// points into the header itself; a bytewise copy would still count on the original.
qk_Status qk_objectInit(qk_Object* header, void* payload, const qk_ObjectDescriptor* descriptor) {
    if (header == nullptr || payload == nullptr) return qk_kBadArgument;
    const qk_ObjectDescriptor* d = descriptor != nullptr ? descriptor : &qk_defaultObjectDescriptor;
    header->table = d->table != nullptr ? d->table : &qk_defaultObjectTable;
    header->payload = payload;
    header->argument = d->argument;
    header->counter = d->counter != nullptr ? d->counter : &header->ownCount;
    // This store must precede the zeroing below. When the counter is ownCount, the zero wins and
    // counting starts at 0; in the reverse order the first reference would wrap 0xFFFFFFFF to 0.
    // With an external counter, ownCount keeps this value.
    header->ownCount = 0xFFFFFFFFu;
    *header->counter = 0;
    return qk_kOk;
}

qk_Status qk_objectInitDefault(qk_Object* header, void* payload) {
    return qk_objectInit(header, payload, nullptr);
}

// The previous value of the handle is overwritten without a release, so the handle must not hold a
// reference on entry.
qk_Status qk_handleInit(qk_Handle* handle, qk_Object* header) {
    if (handle == nullptr) return qk_kBadArgument;
    *handle = nullptr;
    if (header == nullptr) return qk_kOk;
    // A handle whose reference could not be taken stays empty, so no release follows it.
    qk_Status s = takeReference(header);
    if (qk_succeeded(s)) *handle = header;
    return s;
}

qk_Status qk_handleInitNew(qk_Handle* handle, qk_Object* header) {
    if (handle == nullptr) return qk_kBadArgument;
    // A count of 0 with the default function means no handle holds the object yet, so a plain
    // store of 1 replaces the atomic increment. This requires that no other thread can reach the
    // object at this point. Other cases, including a null header, take the general route.
    if (header == nullptr || header->table == nullptr ||
        header->table->addRef != qk_objectAddRefAtomic || header->counter == nullptr ||
        *header->counter != 0)
        return qk_handleInit(handle, header);
    *header->counter = 1;
    *handle = header;
    return qk_kOk;
}

// The handle is cleared before the reference is dropped, since destruction may free memory that
// contains the handle. A second release finds null and succeeds without touching a count.
qk_Status qk_handleRelease(qk_Handle* handle) {
    if (handle == nullptr) return qk_kBadArgument;
    qk_Object* old = *handle;
    *handle = nullptr;
    return old != nullptr ? dropReference(old) : qk_kOk;
}

qk_Status qk_handleAssign(qk_Handle* handle, qk_Object* header) {
    if (handle == nullptr) return qk_kBadArgument;
    qk_Object* old = *handle;
    // Assigning the object already held changes no count.
    if (old == header) return qk_kOk;
    // The new reference is taken before the old one goes: the old object may be what keeps the
    // new one alive (assigning a handle the next link of the object it holds).
    if (header != nullptr) {
        // On failure the handle still holds its old object with its reference intact. Example:
        // moving from A with count 1 to B with count 2 raises B to 3, then drops A to 0 and
        // destroys it.
        qk_Status s = takeReference(header);
        if (qk_failed(s)) return s;
    }
    *handle = header;
    // A failure here concerns only the old object; the handle already holds the new one.
    return old != nullptr ? dropReference(old) : qk_kOk;
}

qk_Status qk_handleCopy(qk_Handle* destination, const qk_Handle* source) {
    if (destination == nullptr || source == nullptr) return qk_kBadArgument;
    if (destination == source) return qk_kOk;
    return qk_handleAssign(destination, *source);
}

// The destination is treated as uninitialised and set to null first, so the assignment finds no
// old object to release. A null source therefore still leaves an empty handle behind.
qk_Status qk_handleInitCopy(qk_Handle* destination, const qk_Handle* source) {
    if (destination == nullptr) return qk_kBadArgument;
    *destination = nullptr;
    if (source == nullptr) return qk_kBadArgument;
    if (destination == source) return qk_kOk;
    return qk_handleAssign(destination, *source);
}

qk_Status qk_handleIsNull(const qk_Handle* handle, std::int32_t* isNull) {
    if (handle == nullptr || isNull == nullptr) return qk_kBadArgument;
    *isNull = *handle == nullptr ? 1 : 0;
    return qk_kOk;
}

// The returned pointer carries no reference of its own, so it is valid only while some handle
// keeps the object alive.
qk_Status qk_handleGetObject(const qk_Handle* handle, qk_Object** header) {
    if (handle == nullptr || header == nullptr) return qk_kBadArgument;
    *header = *handle;
    return qk_kOk;
}

// An empty handle yields a null payload and success. As with the header, no reference is taken for
// the caller.
qk_Status qk_handleGetPayload(const qk_Handle* handle, void** payload) {
    if (handle == nullptr || payload == nullptr) return qk_kBadArgument;
    *payload = *handle != nullptr ? (*handle)->payload : nullptr;
    return qk_kOk;
}

qk_Status qk_refInit(qk_Handle* handle, qk_Object* header) {
    return qk_handleInit(handle, header);
}
qk_Status qk_refRelease(qk_Handle* handle) {
    return qk_handleRelease(handle);
}
qk_Status qk_refAssign(qk_Handle* handle, qk_Object* header) {
    return qk_handleAssign(handle, header);
}
qk_Status qk_refIsNull(const qk_Handle* handle, std::int32_t* isNull) {
    return qk_handleIsNull(handle, isNull);
}
qk_Status qk_refGetPayload(const qk_Handle* handle, void** payload) {
    return qk_handleGetPayload(handle, payload);
}
