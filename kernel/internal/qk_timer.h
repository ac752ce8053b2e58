// The timer computations behind the kernel's timers, separated from the clocks so that tests
// can drive them with their own readings.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>
#include <tqx/kernel/qk_timer.h>

namespace tqx::kernel {

// The overhead table's value before measurement.
inline constexpr std::uint64_t kOverheadUnmeasured = ~std::uint64_t{0};

// Seconds of a timer at the reading `now`, given its back end's overhead entry and frequency.
qk_Status timerSeconds(const qk_Timer& timer, std::uint64_t now, std::uint64_t overheadEntry,
                       std::uint64_t frequency, double* seconds);

// Milliseconds that qk_sleep sleeps for a finite, non-negative time.
std::uint64_t sleepMilliseconds(double seconds);

// The clocks that determine the cycle-counter rate.
struct CycleRateSources {
    std::uint32_t (*registryMhz)();
    std::uint64_t (*performanceCounter)();
    std::uint64_t (*cycleCounter)();
    std::uint64_t performanceFrequency;
};
// Determines the rate without caching it; `attempts` (optional) receives the calibration
// attempts made (0 when the registry answered).
std::uint64_t determineCycleRate(const CycleRateSources& sources, int* attempts);

}  // namespace tqx::kernel
