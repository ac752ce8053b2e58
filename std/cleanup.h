/// \file
/// Guarding a procedural clean-up stack from an object-layer scope: when a failing status word
/// becomes an exception, the guard runs the records marked for failure, last first, and closes the
/// stack. On success the wrapper runs the stack itself with its final status; the guard then does
/// nothing.
#pragma once

#include <tqx/kernel/qk_cleanup.h>
#include <tqx/std/types.h>

/// Runs a procedural clean-up stack's failure records, last first, when a failing status becomes an
/// exception in its scope.
class qcCleanupStackGuard {
  public:
    qcCleanupStackGuard(qk_CleanupRecord* records, q_Int32* count) noexcept
        : count_(count), records_(records) {}
    ~qcCleanupStackGuard() {
        if (*count_ >= 0) {
            q_UInt32 status = 0x80000000u;
            qk_runCleanups(records_, *count_, status);
        }
        *count_ = -1;
    }
    qcCleanupStackGuard(const qcCleanupStackGuard&) = delete;
    qcCleanupStackGuard& operator=(const qcCleanupStackGuard&) = delete;

  private:
    q_Int32* count_;
    qk_CleanupRecord* records_;
};
