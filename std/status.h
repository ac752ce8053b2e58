/// \file
/// Status words and their translation into exceptions.
///
/// The procedural layers (kernel, numeric library, image processing) report every outcome as a
/// 32-bit status word: bit 31 clear is success (0 plain, positive values informational, never
/// translated); bit 31 set is failure, 0x80000000 | facility << 5 | code, with an 11-bit facility
/// and a 5-bit code. The object layers pass each status word to qf_throwIfError, which asks the
/// throwers registered for the word's facility and falls back on qcUnknownError.
#pragma once

#include <tqx/kernel/qk_status.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

/// A thrower throws for the status words it knows and returns for every other.
using qf_ErrorThrower = void (*)(q_UInt32 status);

/// Bit 31, and the facility field (bits 5 to 15): the kernel's tests.
inline constexpr auto& qf_isFailure = qk_failed;
inline constexpr auto& qf_statusFacility = qk_statusFacility;
constexpr q_UInt32 qf_statusCode(q_UInt32 status) {
    return status & 0x1Fu;
}
constexpr q_UInt32 qf_makeFailure(q_Int32 facility, q_UInt32 code) {
    return 0x80000000u | (static_cast<q_UInt32>(facility) & 0x7FFu) << 5 | (code & 0x1Fu);
}

/// Appends a thrower to those of the facility (a null thrower is ignored). Throwers are
/// registered during start-up only; lookups afterwards are not locked.
void qf_registerErrorFacility(q_Int32 facility, qf_ErrorThrower thrower);

/// Throws for a failure status: calls the facility's throwers in registration order; when none
/// throws, throws qcUnknownError with the status word.
[[noreturn]] void qf_throwFailure(q_UInt32 status);

/// Does nothing for a success; throws for a failure, as qf_throwFailure. Inline: the object layers
/// check every status word they get, most of them on paths that cost a few calls in all.
inline void qf_throwIfError(q_UInt32 status) {
    if (qf_isFailure(status)) [[unlikely]]
        qf_throwFailure(status);
}

/// The throwers this unit installs (facilities 1 memory, 3 timeouts, 30 pel windows, 44 linear
/// algebra and transform cores, 53 pel functions).
void qf_throwMemoryStatus(q_UInt32 status);
void qf_throwTimeoutStatus(q_UInt32 status);
void qf_throwPelStatus(q_UInt32 status);
void qf_throwMathStatus(q_UInt32 status);
void qf_throwPelFuncStatus(q_UInt32 status);
