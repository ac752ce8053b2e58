// Test seams: make the creation of the kernel's process-wide locks fail, to show that callers
// waiting for a failing creator get its status. Null removes the fault.
#pragma once

#include <tqx/kernel/qk_status.h>

namespace tqx::kernel {

using CreationFault = qk_Status (*)();
void setLifecycleLockCreationFault(CreationFault fault);
void setOnceMutexCreationFault(CreationFault fault);

}  // namespace tqx::kernel
