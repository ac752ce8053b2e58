#include <atomic>

#include <tqx/kernel/qk_timer.h>
#include <tqx/std/clock.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

namespace {

constinit std::atomic<q_UInt64> gFrequency{0};
// Started at start-up; it runs for the life of the process.
constinit qk_Timer gProcessTimer{};

// A freshly initialised timer's frequency, through a double as the cache has always kept it.
q_UInt64 measureFrequency() {
    qk_Timer t;
    qf_throwIfError(qk_timerInit(&t, 0));
    std::uint64_t f = 0;
    qf_throwIfError(qk_timerFrequency(&t, &f));
    return static_cast<q_UInt64>(static_cast<double>(f));
}

}  // namespace

void qf_sleepSeconds(double seconds) {
    if (!(seconds >= 0)) return;
    qf_throwIfError(qk_sleep(seconds));
}

double qf_performanceCount() {
    qk_Ticks t;
    qf_throwIfError(qk_readPerformanceCounter(&t));
    double d = 0;
    qf_throwIfError(qk_ticksToDouble(&t, &d));
    return d;
}

q_UInt64 qf_performanceTicks() {
    qk_Ticks t;
    qf_throwIfError(qk_readPerformanceCounter(&t));
    return qk_ticksValue(t);
}

q_UInt64 qf_performanceFrequency() {
    q_UInt64 f = gFrequency.load(std::memory_order_acquire);
    if (f == 0) {
        f = measureFrequency();
        gFrequency.store(f, std::memory_order_release);
    }
    return f;
}

void qf_initTimers() {
    gFrequency.store(measureFrequency(), std::memory_order_release);
    qf_throwIfError(qk_timerInit(&gProcessTimer, 1));
}
