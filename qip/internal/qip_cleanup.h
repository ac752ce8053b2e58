// A routine's clean-up stack over the kernel's records: what a routine acquires is pushed with
// when to release it, and the stack runs once with the routine's final status. A scope left
// without finishing (an early return) runs its records as for failure.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_cleanup.h>

namespace tqx::qip {

template <int Capacity>
class CleanupScope {
  public:
    CleanupScope() = default;
    CleanupScope(const CleanupScope&) = delete;
    CleanupScope& operator=(const CleanupScope&) = delete;
    ~CleanupScope() {
        if (count_ > 0) {
            qk_Status failed = qk_kFailure;
            qk_runCleanups(records_, count_, failed);
        }
    }

    // Releases `argument` through `function` when the final status selects `when`
    // (qk_cleanupOnSuccess, qk_cleanupOnFailure or both).
    void push(std::uint32_t when, void* argument, qk_CleanupFunction function) {
        qk_pushCleanup(records_, count_, static_cast<std::uint32_t>(count_ + 1),
                       when | qk_cleanupKindArg, reinterpret_cast<std::uintptr_t>(argument),
                       function);
    }

    // Runs the stack with the routine's status and returns the status the routine reports.
    qk_Status finish(qk_Status status) {
        if (count_ > 0) qk_runCleanups(records_, count_, status);
        count_ = -1;
        return status;
    }

  private:
    static_assert(Capacity > 0);
    qk_CleanupRecord records_[Capacity];
    std::int32_t count_ = 0;
};

}  // namespace tqx::qip
