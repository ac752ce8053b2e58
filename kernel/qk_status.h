/// \file
/// Status words of the procedural kernel. Every kernel routine returns one: bit 31 clear is
/// success (0 plain, positive values informational), bit 31 set is failure, laid out as
/// 0x80000000 | facility << 5 | code. The object layers translate failures into exceptions;
/// the kernel itself never throws.
#pragma once

#include <cstdint>

/// A kernel status word (see the file's comment); test it with qk_failed and qk_succeeded.
using qk_Status = std::uint32_t;

/// Success and the kernel's own failures (facilities 0, 1, 2, 3 and 6).
inline constexpr qk_Status qk_kOk = 0;
/// General failure.
inline constexpr qk_Status qk_kFailure = 0x80000000u;
/// A null pointer, a negative or NaN time.
inline constexpr qk_Status qk_kBadArgument = 0x80000002u;
/// A processor architecture other than x86 or x64.
inline constexpr qk_Status qk_kBadArchitecture = 0x80000005u;
/// A negative size, count or product.
inline constexpr qk_Status qk_kNegativeSize = 0x80000022u;
/// The heap refused.
inline constexpr qk_Status qk_kOutOfMemory = 0x80000023u;
/// A bad 2D row length, row count or stride.
inline constexpr qk_Status qk_kBadGeometry = 0x80000029u;
/// An element size below 1 or a negative count.
inline constexpr qk_Status qk_kBadFillPattern = 0x8000002Au;
/// The kernel is shut down.
inline constexpr qk_Status qk_kShutDown = 0x80000044u;
/// A time limit ran out.
inline constexpr qk_Status qk_kTimeLimit = 0x80000061u;
/// The operating system refused.
inline constexpr qk_Status qk_kSystemRefused = 0x800000C2u;
/// An empty thread reference.
inline constexpr qk_Status qk_kEmptyThreadRef = 0x800000C3u;
/// A thread exiting or without a handler chain.
inline constexpr qk_Status qk_kThreadExiting = 0x800000C4u;
/// Further thread and synchronisation failures.
inline constexpr qk_Status qk_kThreadFailureC5 = 0x800000C5u;
/// A further thread or synchronisation failure.
inline constexpr qk_Status qk_kThreadFailureC6 = 0x800000C6u;

/// Informational successes of the kernel's stop.
inline constexpr qk_Status qk_kStopUsersRemain = 65;
/// qk_stop: the kernel was already stopped and shut down.
inline constexpr qk_Status qk_kStopAlreadyShutDown = 66;
/// qk_stop: the kernel was already stopped; its shutdown waits for the last user.
inline constexpr qk_Status qk_kStopShutdownPending = 67;

/// Facilities of the kernel's failures (the memory facility's thrower maps out-of-memory).
inline constexpr std::int32_t qk_kFacilityGeneral = 0;
/// Sizes and memory: the facility of qk_kNegativeSize, qk_kOutOfMemory, qk_kBadGeometry and
/// qk_kBadFillPattern.
inline constexpr std::int32_t qk_kFacilityMemory = 1;
/// The facility of qk_kShutDown.
inline constexpr std::int32_t qk_kFacilityArgument = 2;
/// Time limits: the facility of qk_kTimeLimit.
inline constexpr std::int32_t qk_kFacilityTimeout = 3;
/// Threads and synchronisation: the facility of the 0x800000C* failures.
inline constexpr std::int32_t qk_kFacilityThread = 6;

/// True when bit 31 is set.
inline constexpr bool qk_failed(qk_Status s) {
    return (s & 0x80000000u) != 0;
}
/// True when bit 31 is clear, informational values included.
inline constexpr bool qk_succeeded(qk_Status s) {
    return (s & 0x80000000u) == 0;
}
/// The status a clean-up sequence reports: `current` when it already failed, else `next`, so
/// that the first failure of several steps is the one returned.
inline constexpr qk_Status qk_firstFailure(qk_Status current, qk_Status next) {
    return qk_failed(current) ? current : next;
}
/// The facility field, bits 5 to 15.
inline constexpr std::int32_t qk_statusFacility(qk_Status s) {
    return static_cast<std::int32_t>((s >> 5) & 0x7FFu);
}
