/*
 * Checks a sleep helper with unusable and short durations, and a performance counter against its
 * own readings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <tqx/std/clock.h>

namespace {

TEST(ClockHelpers, SleepSecondsIgnoresNegativeAndNaN) {
    const auto t0 = std::chrono::steady_clock::now();
    qf_sleepSeconds(-1.0);
    qf_sleepSeconds(std::numeric_limits<double>::quiet_NaN());
    qf_sleepSeconds(-std::numeric_limits<double>::infinity());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    const auto t1 = std::chrono::steady_clock::now();
    qf_sleepSeconds(0.003);
    // The sleep may end 0.6 ms early, so 2.4 ms is enough to pass.
    EXPECT_GE(std::chrono::steady_clock::now() - t1,
              std::chrono::milliseconds(3) - std::chrono::microseconds(600));
}

TEST(ClockHelpers, PerformanceCounter) {
    EXPECT_EQ(qf_performanceFrequency(), 1000000000u);
    const q_UInt64 a = qf_performanceTicks();
    const double d = qf_performanceCount();
    const q_UInt64 b = qf_performanceTicks();
    EXPECT_LE(a, b);
    // The double reading was taken between the two tick readings; one tick of slack allows for
    // rounding, as a double can't hold every integer above 2^53.
    EXPECT_GE(d, static_cast<double>(a) - 1);
    EXPECT_LE(d, static_cast<double>(b) + 1);
}

}  // namespace
