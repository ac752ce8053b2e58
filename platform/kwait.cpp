#include "platform/kwait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_set>

namespace tqx::platform::kwait {

namespace {

enum class Kind { Mutex, Event, Semaphore, Thread };

struct ThreadRec;

}  // namespace

struct Object {
    Kind kind;
    int refs = 1;
    // mutex
    ThreadRec* owner = nullptr;
    std::uint32_t recursion = 0;
    bool abandoned = false;
    // event
    bool manual = false;
    bool signalled = false;
    // semaphore
    std::int32_t count = 0;
    std::int32_t maximum = 0;
    // thread
    bool ended = false;
};

namespace {

// Per-thread record. Trivially destructible so that it can be read while the thread ends; the
// pthread key's destructor does the end-of-thread work.
struct ThreadRec {
    bool initialised;
    std::uint32_t id;
    Object* endObject;  // the thread's own waitable object, null until someone asks for a handle
    int ownedMutexes;
};

thread_local ThreadRec tRec;

// One lock and one condition for every kernel waitable object: kernel waits are rare and short
// lived, and a single condition makes waiting for any of several objects simple and exact.
struct Globals {
    std::mutex m;
    std::condition_variable cv;
    std::unordered_set<Object*> mutexes;  // live mutexes, for abandonment when an owner ends
    pthread_key_t key;
};

void threadEnded(void* p);

Globals& g() {
    // Never destroyed: threads may still end while the process runs its at-exit steps.
    static Globals* globals = [] {
        auto* gl = new Globals;
        pthread_key_create(&gl->key, &threadEnded);
        return gl;
    }();
    return *globals;
}

ThreadRec& self() {
    ThreadRec& r = tRec;
    if (!r.initialised) {
        r.initialised = true;
        r.id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        r.endObject = nullptr;
        r.ownedMutexes = 0;
    }
    return r;
}

// Called with the global lock held.
void releaseRef(Object* o) {
    if (--o->refs == 0) {
        if (o->kind == Kind::Mutex) g().mutexes.erase(o);
        delete o;
    }
}

void threadEnded(void* p) {
    auto* r = static_cast<ThreadRec*>(p);
    Globals& gl = g();
    {
        std::lock_guard<std::mutex> lk(gl.m);
        if (r->ownedMutexes > 0) {
            for (Object* o : gl.mutexes) {
                if (o->owner == r) {
                    o->owner = nullptr;
                    o->recursion = 0;
                    o->abandoned = true;
                }
            }
            r->ownedMutexes = 0;
        }
        if (r->endObject) {
            r->endObject->ended = true;
            releaseRef(r->endObject);
            r->endObject = nullptr;
        }
    }
    gl.cv.notify_all();
}

// Marks the calling thread as one whose end must be processed.
void watchThreadEnd(ThreadRec& r) {
    pthread_setspecific(g().key, &r);
}

// Takes the object for r when it is signalled. Called with the global lock held.
bool tryTake(Object* o, ThreadRec& r, bool* abandoned) {
    *abandoned = false;
    switch (o->kind) {
        case Kind::Mutex:
            if (o->owner == nullptr) {
                o->owner = &r;
                o->recursion = 1;
                ++r.ownedMutexes;
                watchThreadEnd(r);
                *abandoned = o->abandoned;
                o->abandoned = false;
                return true;
            }
            if (o->owner == &r && o->recursion < 0x7FFFFFFF) {
                ++o->recursion;
                return true;
            }
            return false;
        case Kind::Event:
            if (!o->signalled) return false;
            if (!o->manual) o->signalled = false;
            return true;
        case Kind::Semaphore:
            if (o->count <= 0) return false;
            --o->count;
            return true;
        case Kind::Thread:
            return o->ended;
    }
    return false;
}

Handle make(Object* o) {
    std::lock_guard<std::mutex> lk(g().m);
    if (o->kind == Kind::Mutex) g().mutexes.insert(o);
    return o;
}

}  // namespace

Handle createMutex(bool initiallyOwned) {
    auto* o = new (std::nothrow) Object{Kind::Mutex};
    if (!o) return nullptr;
    Handle h = make(o);
    if (initiallyOwned) waitForOne(h, 0);
    return h;
}

Handle createEvent(bool manualReset, bool initialState) {
    auto* o = new (std::nothrow) Object{Kind::Event};
    if (!o) return nullptr;
    o->manual = manualReset;
    o->signalled = initialState;
    return make(o);
}

Handle createSemaphore(std::int32_t initialCount, std::int32_t maximumCount) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
    auto* o = new (std::nothrow) Object{Kind::Semaphore};
    if (!o) return nullptr;
    o->count = initialCount;
    o->maximum = maximumCount;
    return make(o);
}

Handle currentThreadHandle() {
    ThreadRec& r = self();
    Globals& gl = g();
    std::lock_guard<std::mutex> lk(gl.m);
    if (!r.endObject) {
        r.endObject = new (std::nothrow) Object{Kind::Thread};
        if (!r.endObject) return nullptr;
        watchThreadEnd(r);
    }
    ++r.endObject->refs;
    return r.endObject;
}

Handle duplicate(Handle h) {
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lk(g().m);
    ++h->refs;
    return h;
}

bool close(Handle h) {
    if (!h) return false;
    std::lock_guard<std::mutex> lk(g().m);
    releaseRef(h);
    return true;
}

bool releaseMutex(Handle h) {
    if (!h || h->kind != Kind::Mutex) return false;
    ThreadRec& r = self();
    Globals& gl = g();
    {
        std::lock_guard<std::mutex> lk(gl.m);
        if (h->owner != &r) return false;
        if (--h->recursion > 0) return true;
        h->owner = nullptr;
        --r.ownedMutexes;
    }
    gl.cv.notify_all();
    return true;
}

bool setEvent(Handle h) {
    if (!h || h->kind != Kind::Event) return false;
    Globals& gl = g();
    {
        std::lock_guard<std::mutex> lk(gl.m);
        h->signalled = true;
    }
    gl.cv.notify_all();
    return true;
}

bool resetEvent(Handle h) {
    if (!h || h->kind != Kind::Event) return false;
    std::lock_guard<std::mutex> lk(g().m);
    h->signalled = false;
    return true;
}

bool releaseSemaphore(Handle h, std::int32_t count, std::int32_t* previous) {
    if (!h || h->kind != Kind::Semaphore || count <= 0) return false;
    Globals& gl = g();
    {
        std::lock_guard<std::mutex> lk(gl.m);
        if (count > h->maximum - h->count) return false;
        if (previous) *previous = h->count;
        h->count += count;
    }
    gl.cv.notify_all();
    return true;
}

std::uint32_t waitForAny(const Handle* handles, int n, std::uint32_t milliseconds) {
    if (!handles || n < 1 || n > 8) return kWaitFailed;
    for (int i = 0; i < n; ++i)
        if (!handles[i]) return kWaitFailed;
    ThreadRec& r = self();
    Globals& gl = g();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lk(gl.m);
    for (;;) {
        for (int i = 0; i < n; ++i) {
            bool abandoned = false;
            if (tryTake(handles[i], r, &abandoned))
                return (abandoned ? kWaitAbandoned0 : kWaitObject0) + static_cast<std::uint32_t>(i);
        }
        if (milliseconds == 0) return kWaitTimeout;
        if (milliseconds == kInfinite) {
            gl.cv.wait(lk);
        } else if (gl.cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            milliseconds = 0;  // one last look, then time out
        }
    }
}

std::uint32_t waitForOne(Handle h, std::uint32_t milliseconds) {
    return waitForAny(&h, 1, milliseconds);
}

std::uint32_t currentThreadId() {
    return self().id;
}

static_assert(sizeof(std::recursive_mutex) <= sizeof(CriticalSection::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CriticalSection));

void initCriticalSection(CriticalSection* cs) {
    new (cs->storage) std::recursive_mutex;
}

void deleteCriticalSection(CriticalSection* cs) {
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->~recursive_mutex();
}

void enterCriticalSection(CriticalSection* cs) {
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->lock();
}

void leaveCriticalSection(CriticalSection* cs) {
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->unlock();
}

}  // namespace tqx::platform::kwait
