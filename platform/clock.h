/// \file
/// Clocks of the operating system and the processor: the monotonic clock (nanoseconds), the
/// processor's cycle counter and millisecond sleeps.
#pragma once

#include <cstdint>

namespace tqx::platform {

/// Ticks of the monotonic clock; one tick is one nanosecond.
std::uint64_t monotonicTicks();
/// Ticks per second of monotonicTicks (1e9).
std::uint64_t monotonicFrequency();
/// The processor's cycle counter (rdtsc); 0 on processors without one.
std::uint64_t cycleCounter();
/// Sleeps at least the given milliseconds; 0 only yields the processor.
void sleepMilliseconds(std::uint64_t milliseconds);
/// Sleeps until the process ends (a wait without limit).
[[noreturn]] void sleepForever();

}  // namespace tqx::platform
