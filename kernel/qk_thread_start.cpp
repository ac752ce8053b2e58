#include <atomic>
#include <new>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/platform/sync.h>
#include <tqx/platform/thread.h>

namespace {

// Shared by the starter and the new thread; the last of the two frees it, so a starter that
// cannot wait leaves nothing behind that the thread still writes.
struct StartRecord {
    qk_ThreadCallback function;
    void* argument;
    qk_EventSlot started;
    qk_ThreadRef thread;  // the new thread's object, filled by the new thread
    qk_Status status;
    std::atomic<int> owners;
};

void dropStart(StartRecord* start) {
    if (start->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    qk_threadRefRelease(&start->thread);
    qk_eventClose(&start->started);
    start->~StartRecord();
    void* block = start;
    qk_free(&block);
}

q_UInt32 threadMain(void* p) {
    auto* start = static_cast<StartRecord*>(p);
    const qk_ThreadCallback function = start->function;
    void* const argument = start->argument;
    const qk_Status context = qk_currentThreadRefInit(&start->thread);
    start->status = context;
    qk_eventSet(&start->started);
    dropStart(start);
    const qk_Status result = qk_succeeded(context) ? function(argument) : context;
    qk_threadDetach();
    return result;
}

}  // namespace

qk_Status qk_threadStart(qk_ThreadRef* ref, qk_ThreadCallback function, void* argument) {
    if (!ref || !function) return qk_kBadArgument;
    void* block = nullptr;
    qk_Status s = qk_allocZeroed(sizeof(StartRecord), &block);
    if (qk_failed(s)) return s;
    auto* start = new (block) StartRecord{function, argument, {}, {nullptr}, qk_kOk, {2}};
    if (qk_failed(s = qk_eventCreate(&start->started, 1, 0))) {
        start->owners.store(1, std::memory_order_relaxed);
        dropStart(start);
        return s;
    }
    q_UInt32 id = 0;
    tqx::platform::Handle thread = tqx::platform::createThread(&threadMain, start, 0, &id);
    if (!thread) {
        start->owners.store(1, std::memory_order_relaxed);
        dropStart(start);
        return qk_kSystemRefused;
    }
    // The thread's kernel object holds its own handle to the thread.
    tqx::platform::closeHandle(thread);
    s = qk_eventWait(&start->started, qk_kWaitForever, nullptr);
    if (qk_succeeded(s)) s = start->status;
    if (qk_succeeded(s)) {
        ref->object = start->thread.object;  // the new thread's count passes to the caller
        start->thread.object = nullptr;
    }
    dropStart(start);
    return s;
}
