/// \file
/// A kernel handle that gives its reference back when the scope ends, for C++ callers that hold
/// a temporary object while an exception may pass.
#pragma once

#include "kernel/qk_object.h"

struct qk_ScopedHandle {
    qk_Handle handle = nullptr;

    qk_ScopedHandle() = default;
    qk_ScopedHandle(const qk_ScopedHandle&) = delete;
    qk_ScopedHandle& operator=(const qk_ScopedHandle&) = delete;
    ~qk_ScopedHandle() { qk_handleRelease(&handle); }
};
