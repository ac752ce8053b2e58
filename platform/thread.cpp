/*
 * Starts threads and gives each one that uses this layer a record with its id, its thread object
 * and the mutexes it owns. createThread makes the record beforehand; a thread started elsewhere
 * gets one on first need. Both kinds finish in endThread, which abandons mutexes, removes the
 * queue and signals the thread object, after which the record is freed. Messages wait in
 * per-thread queues under the kernel lock, and a receiver also runs messages sent to it while it
 * looks for posted ones.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <tqx/platform/internal/sync.h>
#include <tqx/platform/thread.h>

namespace tqx::platform {
namespace detail {
namespace {

// Starts above 0, because an owner of 0 marks a free mutex. Atomic, since createThread draws an id
// without the kernel lock.
std::atomic<q_UInt32> gNextThreadId{4};

q_UInt32 newThreadId() {
    return gNextThreadId.fetch_add(4);
}

thread_local ThreadRecord* tRecord = nullptr;

// Runs the end of a thread that the platform did not start, when the thread exits.
pthread_key_t gEndKey;
pthread_once_t gEndKeyOnce = PTHREAD_ONCE_INIT;

// Called at thread exit without the kernel lock, which endThread takes itself. tRecord is cleared
// so that a later destructor on this thread makes a new record in place of using the freed one.
void endForeignThread(void* p) {
    auto* record = static_cast<ThreadRecord*>(p);
    endThread(record);
    if (tRecord == record) tRecord = nullptr;
    delete record;
}

void makeEndKey() {
    pthread_key_create(&gEndKey, endForeignThread);
}

ObjectPtr makeThreadObject(q_UInt32 id) {
    auto o = std::make_shared<Object>(ObjectKind::Thread);
    o->threadId = id;
    return o;
}

// Allocated on the heap because createThread may return before the new thread has read it.
struct Start {
    ThreadFunction function;
    void* argument;
    ThreadRecord* record;
};

// Frees the record itself: a started thread's record is not stored under gEndKey, so
// endForeignThread does not free it again.
void* trampoline(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    tRecord = start.record;
    start.function(start.argument);
    endThread(start.record);
    tRecord = nullptr;
    delete start.record;
    return nullptr;
}

}  // namespace

ThreadRecord& currentThreadLocked() {
    if (!tRecord) {
        pthread_once(&gEndKeyOnce, makeEndKey);
        auto* record = new ThreadRecord;
        record->id = newThreadId();
        tRecord = record;
        pthread_setspecific(gEndKey, record);
    }
    return *tRecord;
}

// The thread object can outlive the record through open handles, so it is signalled before the
// record lets go of it.
void endThread(ThreadRecord* record) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    if (record->ended) return;
    record->ended = true;
    for (const ObjectPtr& m : record->ownedMutexes) {
        if (m->owner == record->id) {
            m->owner = 0;
            m->recursion = 0;
            m->abandoned = true;
        }
    }
    record->ownedMutexes.clear();
    k.queues.erase(record->id);
    // Senders waiting for this thread get 0; its windows are gone with it.
    if (auto it = k.sent.find(record->id); it != k.sent.end()) {
        for (SentMessage* m : it->second) m->done = true;
        k.sent.erase(it);
    }
    // Runs with the kernel lock held, so it must not call anything that takes that lock.
    if (k.threadEnded) k.threadEnded(record->id);
    if (record->object) record->object->signalled = true;
    record->object.reset();
    k.changed.notify_all();
}

// Entered and left with the lock held, but releases it around each message so that the handler may
// use this layer. The message leaves the queue first, so a nested call cannot run it twice, and
// the map is searched again each round because it may have changed meanwhile.
bool runSentMessagesLocked(std::unique_lock<std::mutex>& g, q_UInt32 self) {
    Kernel& k = kernel();
    bool ran = false;
    for (;;) {
        auto it = k.sent.find(self);
        if (it == k.sent.end() || it->second.empty()) return ran;
        SentMessage* m = it->second.front();
        it->second.pop_front();
        auto run = k.runSent;
        g.unlock();
        const q_Int64 result = run ? run(*m) : 0;
        g.lock();
        m->result = result;
        m->done = true;
        k.changed.notify_all();
        ran = true;
    }
}

}  // namespace detail

using detail::kernel;
using detail::Kernel;
using detail::ObjectPtr;

Handle createThread(ThreadFunction function, void* argument, std::size_t stackSize,
                    q_UInt32* threadId) {
    if (!function) return nullptr;
    auto* record = new detail::ThreadRecord;
    record->id = detail::newThreadId();
    record->object = detail::makeThreadObject(record->id);
    Handle handle;
    {
        Kernel& k = kernel();
        std::lock_guard<std::mutex> g(k.lock);
        // The queue exists before the thread runs, so a message posted at once is not lost.
        k.queues[record->id];
        handle = detail::insertLocked(record->object);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread; its end is seen by waiting on the handle.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
        // Rounds up to a multiple of 64 KiB: 100000, where that is above the minimum, becomes
        // 131072.
        size = (size + 0xFFFF) & ~std::size_t{0xFFFF};
        pthread_attr_setstacksize(&attr, size);
    }
    // The id is known before the thread runs, so the thread and its creator agree on it at once.
    if (threadId) *threadId = record->id;
    auto* start = new detail::Start{function, argument, record};
    pthread_t thread;
    // Once this succeeds the record belongs to the new thread, which may already have freed it, so
    // it is not touched again here.
    int rc = pthread_create(&thread, &attr, detail::trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        // Undoes the preparation as if the thread had ended: the queue goes, and closing the
        // handle drops the last reference to the object.
        detail::endThread(record);
        delete record;
        closeHandle(handle);
        return nullptr;
    }
    return handle;
}

q_UInt32 currentThreadId() {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    return detail::currentThreadLocked().id;
}

Handle openCurrentThread() {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    detail::ThreadRecord& self = detail::currentThreadLocked();
    if (!self.object) self.object = detail::makeThreadObject(self.id);
    return detail::insertLocked(self.object);
}

namespace {

ObjectPtr threadObjectLocked(Handle thread) {
    ObjectPtr o = detail::lookupLocked(thread);
    return o && o->kind == ObjectKind::Thread ? o : nullptr;
}

ObjectPtr currentThreadObjectLocked() {
    detail::ThreadRecord& self = detail::currentThreadLocked();
    if (!self.object) self.object = detail::makeThreadObject(self.id);
    return self.object;
}

}  // namespace

bool setThreadPriority(Handle thread, int priority) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = threadObjectLocked(thread);
    if (!o) return false;
    o->priority = priority;
    return true;
}

bool threadPriority(Handle thread, int* priority) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    ObjectPtr o = threadObjectLocked(thread);
    if (!o) return false;
    if (priority) *priority = o->priority;
    return true;
}

int currentThreadPriority() {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    return currentThreadObjectLocked()->priority;
}

bool setCurrentThreadPriority(int priority) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    currentThreadObjectLocked()->priority = priority;
    return true;
}

bool postThreadMessage(q_UInt32 threadId, q_UInt32 message, q_UInt64 wParam, q_Int64 lParam) {
    Kernel& k = kernel();
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.queues.find(threadId);
    // A thread not started by createThread has no queue until it calls getMessage or peekMessage,
    // and an ended thread has none.
    if (it == k.queues.end()) return false;
    it->second.push_back(Message{message, wParam, lParam});
    k.changed.notify_all();
    return true;
}

bool getMessage(Message* message) {
    Kernel& k = kernel();
    std::unique_lock<std::mutex> g(k.lock);
    const q_UInt32 self = detail::currentThreadLocked().id;
    // The reference survives the waits below: other insertions into the map do not move its
    // elements, and only this thread's end erases this one.
    auto& queue = k.queues[self];
    for (;;) {
        // After running anything the loop starts over, since the lock was released meanwhile. When
        // nothing ran, the lock stayed held, so a message cannot slip in between the queue test
        // and the wait.
        if (detail::runSentMessagesLocked(g, self)) continue;
        if (!queue.empty()) break;
        k.changed.wait(g);
    }
    Message m = queue.front();
    queue.pop_front();
    if (message) *message = m;
    // The quit message is still removed and copied out; only the answer differs.
    return m.message != kWmQuit;
}

bool peekMessage(Message* message) {
    Kernel& k = kernel();
    std::unique_lock<std::mutex> g(k.lock);
    const q_UInt32 self = detail::currentThreadLocked().id;
    detail::runSentMessagesLocked(g, self);
    auto& queue = k.queues[self];
    if (queue.empty()) return false;
    if (message) *message = queue.front();
    queue.pop_front();
    // True for the quit message as well, unlike getMessage, so the caller must check for kWmQuit
    // itself.
    return true;
}

}  // namespace tqx::platform
