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

#include "platform/sync.h"
#include "platform/thread.h"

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

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::uintptr_t, ObjectPtr> handles;
    std::uintptr_t nextHandle = 4;
    std::unordered_map<std::wstring, std::weak_ptr<Object>> names;
    std::unordered_map<q_UInt32, std::deque<Message>> queues;
};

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
