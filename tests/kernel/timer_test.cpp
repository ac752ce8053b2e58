#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <tqx/kernel/internal/qk_timer.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_timer.h>

namespace {

using tqx::kernel::kOverheadUnmeasured;

TEST(KernelSleep, MillisecondTable) {
    const struct {
        double seconds;
        std::uint64_t ms;
    } cases[] = {{0, 0},         {0.0001, 1},         {0.0004, 1}, {0.0005, 1},
                 {0.0015, 2},    {0.0016, 2},         {0.001, 1},  {1.2344, 1234},
                 {1.2345, 1235}, {5e6, 5000000000ull}};  // beyond 32 bits: slept as asked, not as
                                                         // "no limit"
    for (const auto& c : cases)
        EXPECT_EQ(tqx::kernel::sleepMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST(KernelSleep, RefusesNegativeAndNaN) {
    EXPECT_EQ(qk_sleep(-0.5), qk_kBadArgument);
    EXPECT_EQ(qk_sleep(-std::numeric_limits<double>::infinity()), qk_kBadArgument);
    EXPECT_EQ(qk_sleep(std::numeric_limits<double>::quiet_NaN()), qk_kBadArgument);
    EXPECT_EQ(qk_sleep(0), qk_kOk);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_sleep(0.0016), qk_kOk);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(1900));
}

qk_Timer stoppedTimer(std::uint64_t accumulated, std::uint32_t laps) {
    qk_Timer t{};
    t.accumulated = qk_ticksFrom(accumulated);
    t.laps = laps;
    t.divisor = 1;
    return t;
}

TEST(KernelTimer, SecondsComputation) {
    double s = -1;
    // 3 laps of 1000 ticks with an overhead of 10 per lap.
    qk_Timer t = stoppedTimer(3000, 3);
    ASSERT_EQ(tqx::kernel::timerSeconds(t, 0, 10, 1000, &s), qk_kOk);
    EXPECT_DOUBLE_EQ(s, 2.97);
    // The overhead table's high bits are not part of the overhead.
    ASSERT_EQ(tqx::kernel::timerSeconds(t, 0, 0x100000000ull | 10, 1000, &s), qk_kOk);
    EXPECT_DOUBLE_EQ(s, 2.97);
    // A never measured overhead counts as 0, not as "all bits set".
    ASSERT_EQ(tqx::kernel::timerSeconds(t, 0, kOverheadUnmeasured, 1000, &s), qk_kOk);
    EXPECT_DOUBLE_EQ(s, 3.0);
    // A correction above the total gives 0.
    ASSERT_EQ(tqx::kernel::timerSeconds(stoppedTimer(5, 1), 0, 10, 1000, &s), qk_kOk);
    EXPECT_EQ(s, 0.0);
    // A running lap counts up to now and carries its own overhead.
    qk_Timer r = stoppedTimer(1000, 1);
    r.running = 1;
    r.start = qk_ticksFrom(5000);
    ASSERT_EQ(tqx::kernel::timerSeconds(r, 6000, 10, 1000, &s), qk_kOk);
    EXPECT_DOUBLE_EQ(s, 1.98);
    // The divisor.
    qk_Timer d = stoppedTimer(4000, 0);
    d.divisor = 4;
    ASSERT_EQ(tqx::kernel::timerSeconds(d, 0, 0, 1000, &s), qk_kOk);
    EXPECT_DOUBLE_EQ(s, 1.0);
    // Carries across the 32-bit halves.
    ASSERT_EQ(tqx::kernel::timerSeconds(stoppedTimer(0x100000000ull, 0), 0, 0, 1, &s), qk_kOk);
    EXPECT_EQ(s, 4294967296.0);
    // No frequency: no division by zero.
    EXPECT_EQ(tqx::kernel::timerSeconds(t, 0, 0, 0, &s), qk_kFailure);
    EXPECT_EQ(s, 0.0);
}

TEST(KernelTimer, Lifecycle) {
    qk_Timer t;
    ASSERT_EQ(qk_timerInit(&t, 0), qk_kOk);
    EXPECT_EQ(t.backEnd, 0);
    EXPECT_EQ(t.divisor, 1);
    double s = -1;
    ASSERT_EQ(qk_timerElapsed(&t, &s), qk_kOk);
    EXPECT_EQ(s, 0.0);  // never started

    ASSERT_EQ(qk_timerStart(&t), qk_kOk);
    qk_sleep(0.002);
    ASSERT_EQ(qk_timerStop(&t), qk_kOk);
    ASSERT_EQ(qk_timerStop(&t), qk_kOk);  // stopped twice: one lap
    EXPECT_EQ(t.laps, 1u);
    ASSERT_EQ(qk_timerElapsed(&t, &s), qk_kOk);
    EXPECT_GE(s, 0.0015);

    ASSERT_EQ(qk_timerInit(&t, 1), qk_kOk);
    EXPECT_EQ(t.running, 1);
    qk_sleep(0.002);
    const qk_Ticks before = t.start;
    ASSERT_EQ(qk_timerReset(&t), qk_kOk);  // keeps running from a new start
    EXPECT_EQ(t.running, 1);
    EXPECT_GT(qk_ticksValue(t.start), qk_ticksValue(before));
    EXPECT_EQ(t.laps, 0u);
    ASSERT_EQ(qk_timerElapsed(&t, &s), qk_kOk);
    EXPECT_LT(s, 10.0);

    std::uint64_t f = 0;
    ASSERT_EQ(qk_timerFrequency(&t, &f), qk_kOk);
    EXPECT_EQ(f, 1000000000u);
    std::uint64_t overhead = 0;
    ASSERT_EQ(qk_measureTimerOverhead(&t, &overhead), qk_kOk);
    EXPECT_EQ(t.running, 0);
    EXPECT_LT(overhead, 1000000u);

    t.backEnd = 7;
    EXPECT_EQ(qk_timerStart(&t), qk_kBadArgument);
    EXPECT_EQ(qk_timerElapsed(&t, &s), qk_kBadArgument);
}

TEST(KernelTimer, CycleCounterBackEnd) {
    qk_Timer t;
    ASSERT_EQ(qk_timerInit(&t, 0), qk_kOk);
    t.backEnd = qk_kBackEndCycleCounter;
    ASSERT_EQ(qk_timerStart(&t), qk_kOk);
    qk_sleep(0.002);
    ASSERT_EQ(qk_timerStop(&t), qk_kOk);
    double s = 0;
    ASSERT_EQ(qk_timerElapsed(&t, &s), qk_kOk);
    EXPECT_GT(s, 0.0);
    std::uint64_t rate = 0;
    ASSERT_EQ(qk_cycleCounterFrequency(&rate), qk_kOk);
    EXPECT_GT(rate, 0u);
}

TEST(KernelTicks, Arithmetic) {
    qk_Ticks a = {0x00000005, 0x00000002}, b = {0x00000007, 0x00000001}, d;
    ASSERT_EQ(qk_ticksDifference(&d, &a, &b), qk_kOk);  // borrows from the high half
    EXPECT_EQ(d.low, 0xFFFFFFFEu);
    EXPECT_EQ(d.high, 0u);
    double v = 0;
    ASSERT_EQ(qk_ticksToDouble(&a, &v), qk_kOk);
    EXPECT_EQ(v, 2.0 * 4294967296.0 + 5.0);
    ASSERT_EQ(qk_ticksZero(&a), qk_kOk);
    EXPECT_EQ(qk_ticksValue(a), 0u);
    ASSERT_EQ(qk_int64ToDouble(-3, &v), qk_kOk);
    EXPECT_EQ(v, -3.0);
    qk_Ticks p, q;
    ASSERT_EQ(qk_readPerformanceCounter(&p), qk_kOk);
    ASSERT_EQ(qk_readPerformanceCounter(&q), qk_kOk);
    EXPECT_GE(qk_ticksValue(q), qk_ticksValue(p));
    ASSERT_EQ(qk_readCycleCounter(&p), qk_kOk);
    std::uint64_t f = 0;
    ASSERT_EQ(qk_queryPerformanceFrequency(&f), qk_kOk);
    EXPECT_EQ(f, 1000000000u);  // nanoseconds pass the 32-bit check
}

// ---- cycle-counter rate on fake clocks ----

std::uint64_t gTime = 0;
std::uint64_t gReads = 0;
std::uint32_t gMhz = 0;
std::uint64_t fakePerformance() {
    ++gReads;
    return ++gTime;
}
std::uint64_t fakeCycles() {
    return gTime * 30;
}
std::uint32_t fakeMhz() {
    return gMhz;
}

TEST(CycleRate, RegistryClock) {
    gMhz = 4500;
    int attempts = -1;
    const tqx::kernel::CycleRateSources src{fakeMhz, fakePerformance, fakeCycles, 1000};
    EXPECT_EQ(tqx::kernel::determineCycleRate(src, &attempts), 4500000000ull);
    EXPECT_EQ(attempts, 0);
}

TEST(CycleRate, CalibrationTable) {
    // The fake counter advances one tick per read; the cycle counter runs 30 times as fast.
    const struct {
        std::uint64_t frequency, rate;
        int attempts;
        std::uint64_t minReads, maxReads;
    } cases[] = {
        // 100000 ticks/s: a 0.02 s window is 2000 reads and its error 0.1 %: precise at once.
        {100000, 3000000, 1, 2000, 2010},
        // 1000 ticks/s: windows of about 21 reads with an error near 10 %: never precise, so
        // the calibration gives up after 25 attempts of at least 0.02 s each.
        {1000, 30000, 25, 25 * 20, 25 * 30},
    };
    gMhz = 0;
    for (const auto& c : cases) {
        gTime = gReads = 0;
        int attempts = -1;
        const tqx::kernel::CycleRateSources src{fakeMhz, fakePerformance, fakeCycles, c.frequency};
        EXPECT_EQ(tqx::kernel::determineCycleRate(src, &attempts), c.rate) << c.frequency;
        EXPECT_EQ(attempts, c.attempts) << c.frequency;
        EXPECT_GE(gReads, c.minReads) << c.frequency;
        EXPECT_LE(gReads, c.maxReads) << c.frequency;
    }
}

TEST(CycleRate, NoPerformanceFrequency) {
    gMhz = 0;
    const tqx::kernel::CycleRateSources src{fakeMhz, fakePerformance, fakeCycles, 0};
    EXPECT_EQ(tqx::kernel::determineCycleRate(src, nullptr), 0u);
}

}  // namespace
