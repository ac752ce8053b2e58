/*
 * Reads the monotonic clock and the processor's cycle counter and puts threads to sleep. The
 * functions share no state and can be called in any order.
 */
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <tqx/platform/clock.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tqx::platform {

std::uint64_t monotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t monotonicFrequency() {
    return 1000000000u;
}

std::uint64_t cycleCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

void sleepMilliseconds(std::uint64_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{};
    // 2500 ms becomes 2 s and 500000000 ns; nanosleep refuses a nanosecond part of a full second
    // or more.
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // Signals interrupt the sleep; the rest is slept again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void sleepForever() {
    // pause returns once a signal handler has run, so the loop waits again.
    for (;;) pause();
}

}  // namespace tqx::platform
