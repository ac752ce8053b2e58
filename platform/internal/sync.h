// State shared by the kernel-object and thread emulation. One process-wide lock guards every
// object, the handle table, the name table and the message queues; every change that can end a
// wait wakes all waiters, which then re-test their own objects.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <tqx/platform/sync.h>
#include <tqx/platform/thread.h>

namespace tqx::platform::detail {

struct Object {
    explicit Object(ObjectKind k) : kind(k) {}
    ObjectKind kind;
    std::wstring name;
    // Mutex: owning thread id (0: free), recursion depth, abandoned by an owner that ended.
    q_UInt32 owner = 0;
    q_UInt32 recursion = 0;
    bool abandoned = false;
    // Semaphore.
    q_Int32 count = 0;
    q_Int32 maximum = 0;
    // Event (and thread: signalled once the thread has ended).
    bool manualReset = false;
    bool signalled = false;
    // Thread.
    q_UInt32 threadId = 0;
    int priority = kPriorityNormal;
};

using ObjectPtr = std::shared_ptr<Object>;

struct ThreadRecord {
    q_UInt32 id = 0;
    ObjectPtr object;                     // the thread object, created on first need
    std::vector<ObjectPtr> ownedMutexes;  // mutexes this thread holds at least once
    bool ended = false;
};

// A message sent to a window of another thread: it waits in that thread's queue of sent
// messages until the thread runs it, while the sender waits for `done`.
struct SentMessage {
    void* window;
    q_UInt32 message;
    q_UInt64 wParam;
    q_Int64 lParam;
    q_Int64 result = 0;
    bool done = false;
};

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, ObjectPtr> handles;
    std::uintptr_t nextHandle = 4;
    std::unordered_map<std::wstring, std::weak_ptr<Object>> names;
    std::unordered_map<q_UInt32, std::deque<Message>> queues;
    std::unordered_map<q_UInt32, std::deque<SentMessage*>> sent;
    // Installed by the window manager: runs one sent message (outside the lock), and forgets the
    // windows of a thread that ended (under the lock).
    q_Int64 (*runSent)(const SentMessage& message) = nullptr;
    void (*threadEnded)(q_UInt32 threadId) = nullptr;
};

// Runs the sent messages waiting for the calling thread; `g` holds the kernel lock and holds it
// again on return. Answers whether any ran.
bool runSentMessagesLocked(std::unique_lock<std::mutex>& g, q_UInt32 self);

// Never destroyed: waits and releases may still happen while the process runs its exit steps.
Kernel& kernel();

// The calling thread's record, created on first use. Caller holds the kernel lock.
ThreadRecord& currentThreadLocked();

// Under the kernel lock.
ObjectPtr lookupLocked(Handle handle);
Handle insertLocked(ObjectPtr object);

// The end of a thread: every mutex it still owns becomes abandoned, its queue goes, its thread
// object becomes signalled. Takes the kernel lock.
void endThread(ThreadRecord* record);

}  // namespace tqx::platform::detail
