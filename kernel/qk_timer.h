/// \file
/// Timers and clock helpers of the kernel. Two back ends measure time: the performance counter
/// (index 0, the monotonic clock in nanoseconds) and the processor's cycle counter (index 1).
/// Timer objects accumulate laps, subtract the measured overhead of a start-stop pair per lap
/// and report seconds.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// An unsigned 64-bit tick count kept as two 32-bit halves.
struct qk_Ticks {
    /// The low 32 bits.
    std::uint32_t low;
    /// The high 32 bits.
    std::uint32_t high;
};

/// The monotonic clock, in nanoseconds.
inline constexpr std::int32_t qk_kBackEndPerformanceCounter = 0;
/// The processor's cycle counter.
inline constexpr std::int32_t qk_kBackEndCycleCounter = 1;

/// A lap timer (see the file's comment): a caller declares one, sets it up with qk_timerInit and
/// reads it with qk_timerElapsed.
struct qk_Timer {
    qk_Ticks accumulated;  ///< ticks of all completed laps
    std::int32_t running;  ///< 1 while a lap is open
    qk_Ticks start;        ///< reading at the start of the open lap
    std::uint32_t laps;    ///< completed laps
    std::int32_t backEnd;  ///< 0 or 1
    std::int32_t divisor;  ///< when 2 or more, the elapsed time is divided by it
};

/// Zero laps on the performance counter, running when startFlag is non-zero; the first call
/// measures the back ends' rates and overheads once per process.
qk_Status qk_timerInit(qk_Timer* timer, std::int32_t startFlag);
/// Opens a lap, unless one is open.
qk_Status qk_timerStart(qk_Timer* timer);
/// Closes the open lap and adds it to the total; nothing when none is open.
qk_Status qk_timerStop(qk_Timer* timer);
/// Zero laps and ticks; an open lap restarts now.
qk_Status qk_timerReset(qk_Timer* timer);
/// The completed laps and the open one in seconds, less the measured overhead per lap and divided
/// by the divisor.
qk_Status qk_timerElapsed(const qk_Timer* timer, double* seconds);
/// Ticks per second of the timer's back end.
qk_Status qk_timerFrequency(const qk_Timer* timer, std::uint64_t* frequency);
/// The least ticks of 100 empty laps in *overhead; the timer is left stopped with that last lap.
qk_Status qk_measureTimerOverhead(qk_Timer* timer, std::uint64_t* overhead);

/// The monotonic clock now, in nanoseconds.
qk_Status qk_readPerformanceCounter(qk_Ticks* ticks);
/// The processor's cycle counter now.
qk_Status qk_readCycleCounter(qk_Ticks* ticks);
/// Ticks per second of the performance counter (10^9 here); fails when above 32 bits.
qk_Status qk_queryPerformanceFrequency(std::uint64_t* frequency);
/// Cycles per second of the cycle counter, measured once (or taken from the registry's clock).
qk_Status qk_cycleCounterFrequency(std::uint64_t* frequency);

/// Sleeps for the given seconds: negative and NaN are refused, +infinity waits without limit, a
/// positive time sleeps at least 1 ms.
qk_Status qk_sleep(double seconds);

/// Sets *out to zero.
qk_Status qk_ticksZero(qk_Ticks* out);
/// *out = *a - *b, wrapping modulo 2^64.
qk_Status qk_ticksDifference(qk_Ticks* out, const qk_Ticks* a, const qk_Ticks* b);
/// The tick count as a double.
qk_Status qk_ticksToDouble(const qk_Ticks* ticks, double* out);
/// The value as a double.
qk_Status qk_int64ToDouble(std::int64_t value, double* out);

/// The tick count as one 64-bit value.
inline std::uint64_t qk_ticksValue(const qk_Ticks& t) {
    return (static_cast<std::uint64_t>(t.high) << 32) | t.low;
}
/// The tick count of a 64-bit value.
inline qk_Ticks qk_ticksFrom(std::uint64_t v) {
    return qk_Ticks{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}
