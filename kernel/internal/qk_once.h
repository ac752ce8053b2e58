// One-time initialisation for the kernel's own process-wide records. It sits below the kernel's
// thread layer, so it uses a plain mutex: a failed initialisation leaves the flag clear and the
// next caller tries again; concurrent first callers wait for one run. Constant-initialised, so
// it works from other units' static initializers (the start-up table initialises the timers).
#pragma once

#include <atomic>
#include <mutex>

#include <tqx/kernel/qk_status.h>

namespace tqx::kernel {

class Once {
  public:
    constexpr Once() = default;

    template <class F>
    qk_Status run(F&& f) {
        if (done_.load(std::memory_order_acquire)) return qk_kOk;
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return qk_kOk;
        qk_Status s = f();
        if (qk_succeeded(s)) done_.store(true, std::memory_order_release);
        return s;
    }

  private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
};

}  // namespace tqx::kernel
