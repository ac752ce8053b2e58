/// \file
/// Timers and clock helpers of the kernel. Two back ends measure time: the performance counter
/// (index 0, the monotonic clock in nanoseconds) and the processor's cycle counter (index 1).
/// Timer objects accumulate laps, subtract the measured overhead of a start-stop pair per lap
/// and report seconds.
#pragma once

#include <cstdint>

#include "kernel/qk_status.h"

/// An unsigned 64-bit tick count kept as two 32-bit halves.
struct qk_Ticks {
    std::uint32_t low;
    std::uint32_t high;
};

inline constexpr std::int32_t qk_kBackEndPerformanceCounter = 0;
inline constexpr std::int32_t qk_kBackEndCycleCounter = 1;

struct qk_Timer {
    qk_Ticks accumulated;  ///< ticks of all completed laps
    std::int32_t running;  ///< 1 while a lap is open
    qk_Ticks start;        ///< reading at the start of the open lap
    std::uint32_t laps;    ///< completed laps
    std::int32_t backEnd;  ///< 0 or 1
    std::int32_t divisor;  ///< when 2 or more, the elapsed time is divided by it
};

qk_Status qk_timerInit(qk_Timer* timer, std::int32_t startFlag);
qk_Status qk_timerStart(qk_Timer* timer);
qk_Status qk_timerStop(qk_Timer* timer);
qk_Status qk_timerReset(qk_Timer* timer);
qk_Status qk_timerElapsed(const qk_Timer* timer, double* seconds);
qk_Status qk_timerFrequency(const qk_Timer* timer, std::uint64_t* frequency);
qk_Status qk_measureTimerOverhead(qk_Timer* timer, std::uint64_t* overhead);

qk_Status qk_readPerformanceCounter(qk_Ticks* ticks);
qk_Status qk_readCycleCounter(qk_Ticks* ticks);
qk_Status qk_queryPerformanceFrequency(std::uint64_t* frequency);
qk_Status qk_cycleCounterFrequency(std::uint64_t* frequency);

/// Sleeps for the given seconds: negative and NaN are refused, +infinity waits without limit, a
/// positive time sleeps at least 1 ms.
qk_Status qk_sleep(double seconds);

qk_Status qk_ticksZero(qk_Ticks* out);
qk_Status qk_ticksDifference(qk_Ticks* out, const qk_Ticks* a, const qk_Ticks* b);
qk_Status qk_ticksToDouble(const qk_Ticks* ticks, double* out);
qk_Status qk_int64ToDouble(std::int64_t value, double* out);

inline std::uint64_t qk_ticksValue(const qk_Ticks& t) {
    return (static_cast<std::uint64_t>(t.high) << 32) | t.low;
}
inline qk_Ticks qk_ticksFrom(std::uint64_t v) {
    return qk_Ticks{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}
