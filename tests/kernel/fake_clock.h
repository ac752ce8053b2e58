// A fake performance counter for the handler chains: 1000 ticks per second, moved by the test.
#pragma once

#include <atomic>

#include <tqx/kernel/qk_handlers.h>

namespace tqx::kernel::test {

inline constexpr double kFakeFrequency = 1000.0;

inline std::atomic<double>& fakeNow() {
    static std::atomic<double> now{0};
    return now;
}

inline qk_Status fakeTicks(double* now) {
    *now = fakeNow().load();
    return qk_kOk;
}

inline qk_Status fakeFrequency(double* f) {
    *f = kFakeFrequency;
    return qk_kOk;
}

inline const qk_HandlerClock kFakeClock = {&fakeTicks, &fakeFrequency};

}  // namespace tqx::kernel::test
