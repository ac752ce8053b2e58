/// \file
/// Clock helpers of the object layers over the kernel's timers: sleeping, reading the performance
/// counter and its frequency. Kernel failures are thrown as the library's exceptions.
#pragma once

#include <tqx/std/types.h>

/// Sleeps for the given seconds; a negative time or NaN returns at once without sleeping.
void qf_sleepSeconds(double seconds);
/// The current performance-counter reading in ticks.
double qf_performanceCount();
q_UInt64 qf_performanceTicks();
/// Ticks per second of the performance counter (cached once determined).
q_UInt64 qf_performanceFrequency();
