/// \file
/// Growable arrays of kernel thread references (element size 8): each element owns one count.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_thread.h>

/// count empty references, with the element type that counts each copy and drops each erased one.
qk_Status qk_threadRefArrayInit(qk_Array* array, std::int64_t count);
/// Drops the reference at `element` and closes the gap.
qk_Status qk_threadRefArrayErase(qk_Array* array, qk_ThreadRef* element);
/// Appends a new reference to what *ref holds.
qk_Status qk_threadRefArrayPush(qk_Array* array, const qk_ThreadRef* ref);
/// Drops every reference; the storage stays.
qk_Status qk_threadRefArrayClear(qk_Array* array);
