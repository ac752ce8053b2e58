// Test seams of the worker pool.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_status.h>

namespace qip_internal {

// Replaces the status of each worker's stop request in the kernel stop sequence (null: none).
using StopFault = qk_Status (*)(std::int32_t index, qk_Status status);
void setStopFault(StopFault fault);

// Worker threads whose work loop is running.
std::int32_t liveWorkerThreads();
// Threads attached to a pool.
qk_Status attachedThreadCount(std::int32_t* count);

}  // namespace qip_internal
