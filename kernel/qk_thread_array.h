/// \file
/// Growable arrays of kernel thread references (element size 8): each element owns one count.
#pragma once

#include <cstdint>

#include "kernel/qk_array.h"
#include "kernel/qk_thread.h"

qk_Status qk_threadRefArrayInit(qk_Array* array, std::int64_t count);
qk_Status qk_threadRefArrayErase(qk_Array* array, qk_ThreadRef* element);
qk_Status qk_threadRefArrayPush(qk_Array* array, const qk_ThreadRef* ref);
qk_Status qk_threadRefArrayClear(qk_Array* array);
