// The library's one-time initialisation of its process-wide records. It sits below the kernel's
// thread layer, so it uses a plain mutex: a failed initialisation (an error status or an
// exception) leaves the flag clear and the next caller tries again; concurrent first callers wait
// for one run. Constant-initialised, so it works from other units' static initializers (the
// start-up table initialises the timers, the remote-call handlers register themselves).
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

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

    // As run, with a lock of the caller's held around the first callers' run: `lock` returns a
    // guard, built only while the flag is clear and before the once's own mutex is taken, so the
    // order is always the caller's lock first (objects that must be built under the library
    // mutex).
    template <class L, class F>
    qk_Status runUnder(L&& lock, F&& f) {
        if (done_.load(std::memory_order_acquire)) return qk_kOk;
        auto guard = lock();
        return run(std::forward<F>(f));
    }

  private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
};

}  // namespace tqx::kernel
