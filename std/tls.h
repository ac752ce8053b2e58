/// \file
/// Thread-local storage slots: each thread has its own pointer-sized value under one slot object.
/// All slots share a single platform TLS index, under which each thread keeps a table of values
/// indexed by slot number, created when the thread first stores a value and freed when it ends.
#pragma once

#include <tqx/std/types.h>

/// A thread-local slot: each thread has its own pointer-sized value under it.
class qcTlsSlot {
  public:
    /// Slots are meant to be static objects created during start-up: creation is not
    /// synchronised with other threads' use.
    qcTlsSlot();
    /// Destroying slot 0 (usually the last slot destroyed) frees the calling thread's table and
    /// the shared index; destroying any other slot does nothing.
    ~qcTlsSlot();
    qcTlsSlot(const qcTlsSlot&) = delete;
    qcTlsSlot& operator=(const qcTlsSlot&) = delete;

    /// Null on a thread that has stored nothing in this slot.
    void* get() const;
    void set(void* value);
    q_Int32 number() const noexcept { return number_; }

  private:
    q_Int32 number_;
};
