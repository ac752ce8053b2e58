// Creation of a process-wide kernel object by exactly one caller. The first caller creates it;
// callers that arrive meanwhile poll every 5 ms until it is published. When the creation fails,
// the failure is published too: the callers that were waiting for that creator return its status
// instead of waiting for ever, and a later caller tries again.
#pragma once

#include <atomic>
#include <cstdint>

#include <tqx/kernel/qk_status.h>

namespace tqx::kernel {

class PublishedOnce {
  public:
    // `create` makes the object; it runs on one caller at a time and at most until it succeeds.
    template <class Create>
    qk_Status get(Create&& create) {
        for (;;) {
            if (state_.load(std::memory_order_acquire) == kReady) return qk_kOk;
            const std::uint32_t failuresSeen = failures_.load(std::memory_order_acquire);
            int expected = kIdle;
            if (state_.compare_exchange_strong(expected, kCreating, std::memory_order_acq_rel)) {
                const qk_Status s = create();
                if (qk_succeeded(s)) {
                    state_.store(kReady, std::memory_order_release);
                    return qk_kOk;
                }
                lastFailure_.store(s, std::memory_order_relaxed);
                failures_.fetch_add(1, std::memory_order_release);
                state_.store(kIdle, std::memory_order_release);
                return s;
            }
            while (state_.load(std::memory_order_acquire) == kCreating) pause();
            if (state_.load(std::memory_order_acquire) == kReady) return qk_kOk;
            if (failures_.load(std::memory_order_acquire) != failuresSeen)
                return lastFailure_.load(std::memory_order_relaxed);
            // The state went idle without a failure that we saw begin: try again ourselves.
        }
    }

    bool ready() const { return state_.load(std::memory_order_acquire) == kReady; }

    // Forgets the object (after it was destroyed), so that a later get creates it again.
    void reset() { state_.store(kIdle, std::memory_order_release); }

  private:
    static void pause();

    static constexpr int kIdle = 0;
    static constexpr int kCreating = 1;
    static constexpr int kReady = 2;
    std::atomic<int> state_{kIdle};
    std::atomic<std::uint32_t> failures_{0};
    std::atomic<qk_Status> lastFailure_{qk_kOk};
};

}  // namespace tqx::kernel
