// Process-wide objects of the remote-call layer: created on first use by checking, taking the
// library mutex and checking again.
#pragma once

#include <atomic>
#include <cstdlib>

#include <tqx/std/libmutex.h>

template <class T>
T* qf_rpcCreateOnce(std::atomic<T*>& slot, void (*destroyAtExit)()) {
    if (T* existing = slot.load(std::memory_order_acquire)) return existing;
    qcLockGuard guard(qf_libraryMutex(), true);
    T* object = slot.load(std::memory_order_acquire);
    if (!object) {
        object = new T;
        slot.store(object, std::memory_order_release);
        if (destroyAtExit) std::atexit(destroyAtExit);
    }
    return object;
}
