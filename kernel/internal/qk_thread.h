// Layout of the kernel's thread objects and thread contexts, shared by the thread, lifecycle and
// handler-chain units (and their tests).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_cleanup.h>
#include <tqx/kernel/qk_handlers.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_thread.h>

struct qk_ThreadObject {
    qk_Status (*destroy)(void** payload);  // runs when the count reaches 0
    std::uint32_t refCount;                // changed atomically
    qk_ThreadObject* self;
    qk_OsHandle threadHandle;  // the thread, for an object made for the calling thread; else null
    std::uint32_t threadId;    // 0xFFFFFFFF unless made for the calling thread
    qk_OsHandle spareSemaphoreA;
    qk_OsHandle spareSemaphoreB;
    qk_OsHandle finishedSemaphore;  // released when the thread has left the kernel
    std::uint32_t exiting;          // 1 once exit processing ran (atomic)
    qk_CriticalSection* lock;       // guards the handler chain and the user handles
    qk_HandlerNode* handlerChain;   // chain head, null once destroyed
    std::uint32_t parentFlag;
    qk_ThreadRef parent;
    std::uint32_t attributes[3];  // 1, 0, 0xFFFFFFFF
    std::uint32_t useCount;       // atomic
    qk_Handle userHandleA;
    qk_Handle userHandleB;
};

struct qk_ThreadRecordList {
    std::int32_t count;
    std::int32_t capacity;
    qk_CleanupRecord* records;  // clean-up records, run with status 0
};

struct qk_ThreadContext {
    qk_ThreadRef thread;
    qk_ThreadRecordList values;
    qk_ThreadRecordList exitCallbacks;
};

namespace tqx::kernel {

// Appends a record, growing the list to 2 x max(5, count + 2) records when it is full.
qk_Status appendThreadRecord(qk_ThreadRecordList* list, const qk_CleanupRecord& record);
// Runs a list last first as a success run (records flagged 0x10), frees it; every record runs,
// the first failure is returned.
qk_Status runThreadRecords(qk_ThreadRecordList* list);

// Marks the calling thread's object as exiting, destroys its handler chain, releases its finished
// semaphore. Run by exit processing after the thread's own exit lists.
qk_Status finishThreadObject(qk_ThreadObject* object);

// The handler chain of a new thread object, and its destruction with every node.
qk_Status handlerChainCreate(qk_HandlerNode** head);
qk_Status handlerChainDestroy(qk_HandlerNode** head);

}  // namespace tqx::kernel
