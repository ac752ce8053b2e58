/*
 * Keeps mutexes, semaphores, events and thread objects behind one process-wide lock and one
 * condition variable. A handle is a number that the kernel table maps to a shared object, so
 * operations take the lock, look the handle up, then test or change the object. A wait tries to
 * acquire its objects and otherwise sleeps until a release, a signal or a thread's end wakes all
 * sleepers to test again. Mutex ownership is recorded both in the object and in the owner's thread
 * record, and the two must change together.
 */
#include <algorithm>
#include <atomic>
#include <chrono>

#include <tqx/platform/internal/sync.h>
#include <tqx/platform/sync.h>

namespace tqx::platform {
namespace detail {

Kernel& kernel() {
    static Kernel* const k = new Kernel;
    return *k;
}

// Returns a counted reference, so the object outlives a close of the handle for as long as the
// caller keeps it. Null is never in the table, since handles start at 4.
ObjectPtr lookupLocked(Handle handle) {
    auto& k = kernel();
    auto it = k.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == k.handles.end() ? nullptr : it->second;
}

Handle insertLocked(ObjectPtr object) {
    auto& k = kernel();
    std::uintptr_t value = k.nextHandle;
    // Values run 4, 8, 12 and so on and are not given out again after a close, which is how a
    // stale handle is recognised.
    k.nextHandle += 4;
    k.handles.emplace(value, std::move(object));
    return reinterpret_cast<Handle>(value);
}

}  // namespace detail

namespace {

using detail::Kernel;
using detail::kernel;
using detail::Object;
using detail::ObjectPtr;

void setResult(CreateResult* out, CreateResult r) {
    if (out) *out = r;
}

// Creates an object or opens the one of that name. `init` fills a new object.
template <class Init>
Handle createNamed(ObjectKind kind, const std::wstring& name, CreateResult* result, Init init) {
    Kernel& k = kernel();
    // Held across lookup, init and registration, so two threads creating the same name cannot both
    // make an object. The init callbacks run under it and must not lock it again.
    std::lock_guard<std::mutex> g(k.lock);
    if (!name.empty()) {
        auto it = k.names.find(name);
        if (it != k.names.end()) {
            if (ObjectPtr existing = it->second.lock()) {
                if (existing->kind != kind) {
                    setResult(result, CreateResult::KindConflict);
                    return nullptr;
                }
                setResult(result, CreateResult::Opened);
                // init is not run here: the existing object keeps its state, and the caller's
                // initial ownership, counts or event flags have no effect.
                return detail::insertLocked(std::move(existing));
            }
            // The name table holds weak references, so an entry can outlive its object; an expired
            // one makes way for the new object.
            k.names.erase(it);
        }
    }
    auto object = std::make_shared<Object>(kind);
    object->name = name;
    init(object);
    if (!name.empty()) k.names[name] = object;
    setResult(result, CreateResult::Created);
    return detail::insertLocked(std::move(object));
}

void forgetOwned(detail::ThreadRecord& self, const ObjectPtr& mutex) {
    auto& owned = self.ownedMutexes;
    owned.erase(std::remove(owned.begin(), owned.end(), mutex), owned.end());
}

// Whether the object can be acquired by `self` now; acquires it when so. Sets `abandoned` when a
// mutex is taken over from an owner that ended.
bool tryAcquireLocked(const ObjectPtr& o, detail::ThreadRecord& self, bool* abandoned) {
    *abandoned = false;
    switch (o->kind) {
        case ObjectKind::Mutex:
            // Re-entry only deepens the count; the mutex enters ownedMutexes once, at the first
            // acquisition.
            if (o->owner == self.id) {
                ++o->recursion;
                return true;
            }
            if (o->owner != 0) return false;
            o->owner = self.id;
            o->recursion = 1;
            *abandoned = o->abandoned;
            // Cleared on takeover, so only the first new owner is told of the abandonment.
            o->abandoned = false;
            self.ownedMutexes.push_back(o);
            return true;
        case ObjectKind::Semaphore:
            if (o->count <= 0) return false;
            --o->count;
            return true;
        case ObjectKind::Event:
            if (!o->signalled) return false;
            // An auto-reset event is used up by the first waiter to get here; a manual-reset one
            // stays signalled.
            if (!o->manualReset) o->signalled = false;
            return true;
        case ObjectKind::Thread:
            return o->signalled;
    }
    return false;
}

}  // namespace

Handle createMutex(bool initiallyOwned, const std::wstring& name, CreateResult* result) {
    return createNamed(ObjectKind::Mutex, name, result, [&](const ObjectPtr& o) {
        if (initiallyOwned) {
            // Owned like a mutex acquired by a wait: when the creator ends, it is abandoned.
            detail::ThreadRecord& self = detail::currentThreadLocked();
            o->owner = self.id;
            o->recursion = 1;
            self.ownedMutexes.push_back(o);
        }
    });
}

Handle createSemaphore(q_Int32 initialCount, q_Int32 maximumCount, const std::wstring& name,
                       CreateResult* result) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        setResult(result, CreateResult::Failed);
        return nullptr;
    }
    return createNamed(ObjectKind::Semaphore, name, result, [&](const ObjectPtr& o) {
        o->count = initialCount;
        o->maximum = maximumCount;
    });
}

Handle createEvent(bool manualReset, bool initialState, const std::wstring& name,
                   CreateResult* result) {
    return createNamed(ObjectKind::Event, name, result, [&](const ObjectPtr& o) {
        o->manualReset = manualReset;
        o->signalled = initialState;
    });
}

bool releaseMutex(Handle mutex) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(mutex);
    detail::ThreadRecord& self = detail::currentThreadLocked();
    if (!o || o->kind != ObjectKind::Mutex || o->owner != self.id) return false;
    // A mutex acquired three times needs three releases; the first two leave it owned and wake
    // nobody.
    if (--o->recursion == 0) {
        o->owner = 0;
        forgetOwned(self, o);
        k.changed.notify_all();
    }
    return true;
}

bool releaseSemaphore(Handle semaphore, q_Int32 count, q_Int32* previousCount) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(semaphore);
    if (!o || o->kind != ObjectKind::Semaphore || count <= 0) return false;
    // Compared by subtraction, because adding the counts could overflow. With a maximum of 10 and
    // a count of 8, releasing 3 is refused, as 3 > 2.
    if (count > o->maximum - o->count) return false;
    if (previousCount) *previousCount = o->count;
    o->count += count;
    // All waiters are woken because they share one condition variable: waking a single one could
    // pick a thread that waits for another object.
    k.changed.notify_all();
    return true;
}

bool setEvent(Handle event) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(event);
    if (!o || o->kind != ObjectKind::Event) return false;
    o->signalled = true;
    k.changed.notify_all();
    return true;
}

bool resetEvent(Handle event) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(event);
    if (!o || o->kind != ObjectKind::Event) return false;
    o->signalled = false;
    return true;
}

Handle duplicateHandle(Handle handle) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(handle);
    return o ? detail::insertLocked(std::move(o)) : nullptr;
}

std::atomic<q_UInt64> detail::handleCloses{0};

bool closeHandle(Handle handle) {
    Kernel& k = kernel();
    ObjectPtr last;  // destroyed after the lock is left
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == k.handles.end()) return false;
    last = std::move(it->second);
    k.handles.erase(it);
    // Counted after the erase, with release order to pair with the acquire load in
    // handleCloseCount.
    detail::handleCloses.fetch_add(1, std::memory_order_release);
    // A use count of 1 means that only this local still refers to the object. A waiter or an
    // owner's thread record counts too; the name then stays until a later close or createNamed
    // removes it.
    if (last.use_count() == 1 && !last->name.empty()) {
        // The last handle of a named object takes its name with it.
        auto n = k.names.find(last->name);
        if (n != k.names.end() && n->second.lock() == last) k.names.erase(n);
    }
    return true;
}

bool objectKind(Handle handle, ObjectKind* kind) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = detail::lookupLocked(handle);
    if (!o) return false;
    if (kind) *kind = o->kind;
    return true;
}

std::size_t openHandleCount() {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    return k.handles.size();
}

q_UInt32 waitForAny(const Handle* handles, q_UInt32 count, q_UInt32 milliseconds) {
    if (!handles || count == 0 || count > kMaximumWaitObjects) return kWaitFailed;
    Kernel& k = kernel();
    std::unique_lock<std::mutex> g(k.lock);
    // These references keep the objects alive while the wait has the lock released, even if
    // another thread closes the handles.
    std::vector<ObjectPtr> objects;
    objects.reserve(count);
    for (q_UInt32 i = 0; i < count; ++i) {
        ObjectPtr o = detail::lookupLocked(handles[i]);
        if (!o) return kWaitFailed;
        objects.push_back(std::move(o));
    }
    detail::ThreadRecord& self = detail::currentThreadLocked();
    // Fixed once, so that wake-ups meant for other objects do not lengthen the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The lowest index wins and only that object is acquired. Index 2 answers 0x02, or 0x82
        // for an abandoned mutex; indexes end at 63, so the two ranges stay apart.
        for (q_UInt32 i = 0; i < count; ++i) {
            bool abandoned = false;
            if (tryAcquireLocked(objects[i], self, &abandoned))
                return (abandoned ? kWaitAbandoned0 : kWaitObject0) + i;
        }
        if (milliseconds == 0) return kWaitTimeout;
        if (milliseconds == kInfinite) {
            // The lock is held from the test until the wait releases it, so no change in between
            // is missed.
            k.changed.wait(g);
        } else if (k.changed.wait_until(g, deadline) == std::cv_status::timeout) {
            // One last test: the object may have been signalled just as the time ran out.
            for (q_UInt32 i = 0; i < count; ++i) {
                bool abandoned = false;
                if (tryAcquireLocked(objects[i], self, &abandoned))
                    return (abandoned ? kWaitAbandoned0 : kWaitObject0) + i;
            }
            return kWaitTimeout;
        }
    }
}

q_UInt32 waitForObject(Handle handle, q_UInt32 milliseconds) {
    return waitForAny(&handle, 1, milliseconds);
}

}  // namespace tqx::platform
