/// \file
/// A kernel handle that gives its reference back when the scope ends, for C++ callers that hold
/// a temporary object while an exception may pass.
#pragma once

#include <tqx/kernel/qk_object.h>

/// An owning kernel handle for C++ code (see the file's comment): declare one, let a kernel routine
/// set its `handle` as an out value, and the destructor releases it.
struct qk_ScopedHandle {
    /// Empty, or holding one reference that the destructor gives back.
    qk_Handle handle = nullptr;

    qk_ScopedHandle() = default;
    qk_ScopedHandle(const qk_ScopedHandle&) = delete;
    qk_ScopedHandle& operator=(const qk_ScopedHandle&) = delete;
    ~qk_ScopedHandle() { qk_handleRelease(&handle); }
};
