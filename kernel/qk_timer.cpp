/*
 * Accumulates ticks of one of two counters over laps and turns them into seconds. The first
 * qk_timerInit measures the frequencies and then the start-stop overheads into gFrequency and
 * gOverhead, both indexed by back end; qk_timerElapsed combines them with a timer's own ticks. The
 * cycle counter's rate has its own cache behind a mutex, so it can be asked for without a timer.
 * Timer objects carry no lock, so threads sharing one must serialise their calls.
 */
#include <atomic>
#include <cfenv>
#include <cmath>
#include <mutex>

#include <tqx/kernel/internal/qk_once.h>
#include <tqx/kernel/internal/qk_timer.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_timer.h>
#include <tqx/platform/clock.h>

namespace {

using tqx::kernel::kOverheadUnmeasured;

// Constant-initialised: start-up initialises timers from another unit's static initializer.
constinit std::atomic<std::uint64_t> gFrequency[2] = {0, 0};
// The sentinel keeps "not measured" apart from a measured overhead of 0.
constinit std::atomic<std::uint64_t> gOverhead[2] = {kOverheadUnmeasured, kOverheadUnmeasured};
constinit tqx::kernel::Once gFrequencyOnce, gOverheadOnce;

// 0 means not known yet. A failed determination stores 0 too, so the next caller tries again.
constinit std::atomic<std::uint64_t> gCycleRate{0};
constinit std::mutex gCycleRateMutex;

// The back end indexes the two-element tables, so a timer's value must pass this check before any
// lookup.
bool validBackEnd(std::int32_t b) {
    return b == qk_kBackEndPerformanceCounter || b == qk_kBackEndCycleCounter;
}

std::uint64_t readBackEnd(std::int32_t backEnd) {
    return backEnd == qk_kBackEndCycleCounter ? tqx::platform::cycleCounter()
                                              : tqx::platform::monotonicTicks();
}

std::uint32_t registryMhz() {
    return qk_registryCpuMhz();
}

// Both back ends' frequencies; the result is that of the last one.
qk_Status measureFrequencies() {
    std::uint64_t f = 0;
    // On failure the entry stays 0, which timerSeconds answers with qk_kFailure.
    if (qk_succeeded(qk_queryPerformanceFrequency(&f))) gFrequency[0].store(f);
    std::uint64_t c = 0;
    qk_Status s = qk_cycleCounterFrequency(&c);
    if (qk_succeeded(s)) gFrequency[1].store(c);
    return s;
}

qk_Status measureOverheads() {
    for (std::int32_t b = 0; b < 2; ++b) {
        // Filled by hand, because qk_timerInit would enter the very once-guard that is running
        // this measurement.
        qk_Timer t{};
        t.backEnd = b;
        t.divisor = 1;
        std::uint64_t o = 0;
        qk_measureTimerOverhead(&t, &o);
        gOverhead[b].store(o);
    }
    return qk_kOk;
}

}  // namespace

namespace tqx::kernel {

// Two completed laps totalling 2,000,080 ticks with an overhead of 40 lose 80 ticks; the remaining
// 2,000,000 at 10^9 ticks per second give 0.002 s.
qk_Status timerSeconds(const qk_Timer& timer, std::uint64_t now, std::uint64_t overheadEntry,
                       std::uint64_t frequency, double* seconds) {
    std::uint64_t total = qk_ticksValue(timer.accumulated);
    if (timer.running) total += now - qk_ticksValue(timer.start);
    // An overhead that was never measured counts as none: subtracting "all bits set" per lap would
    // make every time 0.
    const std::uint64_t overhead =
        overheadEntry == kOverheadUnmeasured ? 0 : (overheadEntry & 0xFFFFFFFFu);
    // The open lap counts as a full one, so it is charged a whole start-stop overhead. Widening
    // before the addition keeps a full 32-bit lap count from wrapping to 0.
    const std::uint64_t laps = std::uint64_t{timer.laps} + (timer.running ? 1 : 0);
    // Cannot overflow: at most 2^32 laps times an overhead below 2^32.
    const std::uint64_t correction = laps * overhead;
    // Clamped because unsigned subtraction would wrap: 100 ticks less a correction of 120 must
    // give 0, not a huge time.
    total = total > correction ? total - correction : 0;
    if (frequency == 0) {
        *seconds = 0.0;
        return qk_kFailure;
    }
    double s = static_cast<double>(total);
    if (timer.divisor >= 2) s /= timer.divisor;
    *seconds = s / static_cast<double>(frequency);
    return qk_kOk;
}

// Rounds to the nearest millisecond, but never a positive time down to 0: 0.0016 s gives 2, and
// 0.0004 s would give 0 and is raised to 1. The caller must have refused negative values and NaN.
std::uint64_t sleepMilliseconds(double seconds) {
    const double ms = seconds * 1000.0 + 0.5;
    // The literal rounds to 2^64 as a double; converting a value that large to 64 bits would be
    // undefined.
    if (ms >= 18446744073709551615.0) return ~std::uint64_t{0};
    std::uint64_t n = static_cast<std::uint64_t>(ms);
    if (n == 0 && seconds > 0) n = 1;
    return n;
}

// Takes the registry's clock when it is non-zero, with no measurement. Otherwise it counts cycles
// over windows of at least 20 ms and keeps the rate of the window with the least relative error.
// The result is 0 when the clock has no frequency or no window had an error below 100 percent.
std::uint64_t determineCycleRate(const CycleRateSources& src, int* attempts) {
    if (attempts != nullptr) *attempts = 0;
    const std::uint32_t mhz = src.registryMhz != nullptr ? src.registryMhz() : 0;
    if (mhz != 0) return std::uint64_t{mhz} * 1000000u;
    const double f = static_cast<double>(src.performanceFrequency);
    if (f <= 0) return 0;
    double best = 100.0;
    std::uint64_t rate = 0;
    int n = 0;
    while (n < 25) {
        // The cycle counter is read between two clock reads at each end of the window; the gap
        // between the two bounds how far the cycle reading may lie from its time stamp.
        const std::uint64_t q0 = src.performanceCounter();
        const std::uint64_t c0 = src.cycleCounter();
        const std::uint64_t q0b = src.performanceCounter();
        // Spins on the clock until the window is long enough to make the gaps at its ends small in
        // proportion.
        while (static_cast<double>(src.performanceCounter() - q0) / f < 0.02) {
        }
        const std::uint64_t q1 = src.performanceCounter();
        const std::uint64_t c1 = src.cycleCounter();
        const std::uint64_t q1b = src.performanceCounter();
        const double window = static_cast<double>(q1 - q0) / f;
        // In percent of the window: gaps of 5,000 ns at each end of 20 ms give 0.05, which is good
        // enough to end the search.
        const double error =
            (static_cast<double>(q1b - q1) / f + static_cast<double>(q0b - q0) / f) / window *
            100.0;
        if (error < best) {
            best = error;
            // 60,000,000 cycles in 0.02 s give 3,000,000,000 per second; adding 0.5 rounds to the
            // nearest integer.
            rate = static_cast<std::uint64_t>(static_cast<double>(c1 - c0) / window + 0.5);
        }
        ++n;
        if (best <= 0.1) break;
    }
    if (attempts != nullptr) *attempts = n;
    return rate;
}

}  // namespace tqx::kernel

qk_Status qk_timerInit(qk_Timer* timer, std::int32_t startFlag) {
    if (timer == nullptr) return qk_kBadArgument;
    // The overheads are measured only once the frequencies are known; failures are not reported.
    // The measurements (and the registry text they may parse) leave the caller's floating-point
    // flags as they were.
    std::fenv_t env;
    std::fegetenv(&env);
    if (qk_succeeded(gFrequencyOnce.run(measureFrequencies))) gOverheadOnce.run(measureOverheads);
    std::fesetenv(&env);
    timer->backEnd = qk_kBackEndPerformanceCounter;
    timer->divisor = 1;
    timer->accumulated = qk_Ticks{0, 0};
    timer->laps = 0;
    timer->running = 0;
    timer->start = qk_Ticks{0, 0};
    if (startFlag) {
        // Read after the measurements above, so the first lap does not include them.
        timer->start = qk_ticksFrom(readBackEnd(timer->backEnd));
        timer->running = 1;
    }
    return qk_kOk;
}

qk_Status qk_timerStart(qk_Timer* timer) {
    if (timer == nullptr || !validBackEnd(timer->backEnd)) return qk_kBadArgument;
    if (!timer->running) {
        timer->start = qk_ticksFrom(readBackEnd(timer->backEnd));
        timer->running = 1;
    }
    return qk_kOk;
}

qk_Status qk_timerStop(qk_Timer* timer) {
    if (timer == nullptr || !validBackEnd(timer->backEnd)) return qk_kBadArgument;
    if (timer->running) {
        // The counter is read before the bookkeeping, which keeps that work out of the lap.
        const std::uint64_t now = readBackEnd(timer->backEnd);
        timer->accumulated =
            qk_ticksFrom(qk_ticksValue(timer->accumulated) + (now - qk_ticksValue(timer->start)));
        timer->running = 0;
        ++timer->laps;
    }
    return qk_kOk;
}

qk_Status qk_timerReset(qk_Timer* timer) {
    if (timer == nullptr || !validBackEnd(timer->backEnd)) return qk_kBadArgument;
    timer->accumulated = qk_Ticks{0, 0};
    timer->laps = 0;
    if (timer->running) timer->start = qk_ticksFrom(readBackEnd(timer->backEnd));
    return qk_kOk;
}

qk_Status qk_timerElapsed(const qk_Timer* timer, double* seconds) {
    if (timer == nullptr || seconds == nullptr || !validBackEnd(timer->backEnd))
        return qk_kBadArgument;
    const std::int32_t b = timer->backEnd;
    const std::uint64_t now = timer->running ? readBackEnd(b) : 0;
    // The frequency is still 0 if it was never measured; the call then sets *seconds to 0 and
    // fails.
    return tqx::kernel::timerSeconds(*timer, now, gOverhead[b].load(), gFrequency[b].load(),
                                     seconds);
}

qk_Status qk_timerFrequency(const qk_Timer* timer, std::uint64_t* frequency) {
    if (timer == nullptr || frequency == nullptr || !validBackEnd(timer->backEnd))
        return qk_kBadArgument;
    *frequency = gFrequency[timer->backEnd].load();
    return qk_kOk;
}

qk_Status qk_measureTimerOverhead(qk_Timer* timer, std::uint64_t* overhead) {
    if (timer == nullptr || overhead == nullptr || !validBackEnd(timer->backEnd))
        return qk_kBadArgument;
    // An open lap would make the first qk_timerStart below do nothing.
    qk_timerStop(timer);
    std::uint64_t best = ~std::uint64_t{0};
    for (int i = 0; i < 100; ++i) {
        qk_timerReset(timer);
        qk_timerStart(timer);
        qk_timerStop(timer);
        const std::uint64_t t = qk_ticksValue(timer->accumulated);
        // The minimum is kept because interruptions only lengthen a lap.
        if (t < best) best = t;
    }
    *overhead = best;
    return qk_kOk;
}

qk_Status qk_readPerformanceCounter(qk_Ticks* ticks) {
    if (ticks == nullptr) return qk_kBadArgument;
    *ticks = qk_ticksFrom(tqx::platform::monotonicTicks());
    return qk_kOk;
}

qk_Status qk_readCycleCounter(qk_Ticks* ticks) {
    if (ticks == nullptr) return qk_kBadArgument;
    *ticks = qk_ticksFrom(tqx::platform::cycleCounter());
    return qk_kOk;
}

qk_Status qk_queryPerformanceFrequency(std::uint64_t* frequency) {
    if (frequency == nullptr) return qk_kBadArgument;
    const std::uint64_t f = tqx::platform::monotonicFrequency();
    if (f == 0 || f > 0xFFFFFFFFu) return qk_kFailure;
    *frequency = f;
    return qk_kOk;
}

qk_Status qk_cycleCounterFrequency(std::uint64_t* frequency) {
    if (frequency == nullptr) return qk_kBadArgument;
    std::uint64_t rate = gCycleRate.load(std::memory_order_acquire);
    if (rate == 0) {
        std::lock_guard<std::mutex> lock(gCycleRateMutex);
        // Checked again under the lock: another thread may have finished the measurement while
        // this one waited.
        rate = gCycleRate.load(std::memory_order_relaxed);
        if (rate == 0) {
            const tqx::kernel::CycleRateSources sources{registryMhz, tqx::platform::monotonicTicks,
                                                        tqx::platform::cycleCounter,
                                                        tqx::platform::monotonicFrequency()};
            rate = tqx::kernel::determineCycleRate(sources, nullptr);
            gCycleRate.store(rate, std::memory_order_release);
        }
    }
    *frequency = rate;
    return rate == 0 ? qk_kFailure : qk_kOk;
}

qk_Status qk_sleep(double seconds) {
    // Written as a negated comparison so that NaN, which compares false, is refused too.
    if (!(seconds >= 0)) return qk_kBadArgument;
    if (std::isinf(seconds)) tqx::platform::sleepForever();
    tqx::platform::sleepMilliseconds(tqx::kernel::sleepMilliseconds(seconds));
    return qk_kOk;
}

qk_Status qk_ticksZero(qk_Ticks* out) {
    if (out == nullptr) return qk_kBadArgument;
    *out = qk_Ticks{0, 0};
    return qk_kOk;
}

// The difference is complete before *out is written, so out may be a or b. 5 - 7 wraps to high
// 0xFFFFFFFF, low 0xFFFFFFFE.
qk_Status qk_ticksDifference(qk_Ticks* out, const qk_Ticks* a, const qk_Ticks* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return qk_kBadArgument;
    *out = qk_ticksFrom(qk_ticksValue(*a) - qk_ticksValue(*b));
    return qk_kOk;
}

// The high half weighs 2^32: high 1 and low 5 give 4294967301. Counts above 2^53 may be rounded.
qk_Status qk_ticksToDouble(const qk_Ticks* ticks, double* out) {
    if (ticks == nullptr || out == nullptr) return qk_kBadArgument;
    *out = static_cast<double>(ticks->high) * 4294967296.0 + static_cast<double>(ticks->low);
    return qk_kOk;
}

qk_Status qk_int64ToDouble(std::int64_t value, double* out) {
    if (out == nullptr) return qk_kBadArgument;
    *out = static_cast<double>(value);
    return qk_kOk;
}
