/// \file
/// The failures of the procedural layers that the foundation's throwers translate into
/// exceptions (std/status.h), with the facilities they are registered for. They live here, below
/// the foundation, so that its throwers name them: the numeric library's and the image-processing
/// library's status headers include this one and keep their other words themselves.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

// Facility 3, time limits (qk_kTimeLimit, the kernel's own, is in qk_status.h).

/// A wait was cancelled.
inline constexpr qk_Status qk_kTimeCancelled = 0x80000062u;
/// A time limit of the library's own ran out.
inline constexpr qk_Status qk_kInternalTimeLimit = 0x80000064u;

// Facility 30, images and pel windows.

/// Images and their arguments: qip_kBadImageArgument, qip_kUnboundImage.
inline constexpr std::int32_t qip_kFacilityImage = 30;
/// A source image without storage.
inline constexpr qk_Status qip_kUnboundImage = 0x800003C3u;
/// A window that does not lie in its image.
inline constexpr qk_Status qip_kBadWindow = 0x800003C4u;
/// A transform that is not linear where a linear one is needed.
inline constexpr qk_Status qip_kNonlinearXform = 0x800003CAu;

// Facility 44, linear algebra and the transform cores.

/// Singular perspective matrices and points mapped to infinity.
inline constexpr std::int32_t qip_kFacilitySingular = 44;
/// Singular, ill-conditioned or not converged.
inline constexpr qk_Status qn_kSingular = 0x80000582u;
/// Division by zero, a point at infinity.
inline constexpr qk_Status qn_kDivideByZero = 0x80000583u;
/// Linear approximation of a non-linear map.
inline constexpr qk_Status qn_kNotLinear = 0x80000585u;
/// An operation the transform kind does not provide.
inline constexpr qk_Status qn_kNotImplemented = 0x80000586u;
/// A negative or NaN smoothness.
inline constexpr qk_Status qn_kTpsBadSmoothness = 0x80000587u;
/// Fewer than 3 (used) points.
inline constexpr qk_Status qn_kTpsTooFewPoints = 0x80000588u;
/// The nearest rotation is a reflection.
inline constexpr qk_Status qn_kReflection = 0x8000058cu;

// Facility 53, pel functions.

/// Overlapping source and destination: qip_kOverlap.
inline constexpr std::int32_t qip_kFacilityOverlap = 53;
/// A source shares pels with the destination at another position.
inline constexpr qk_Status qip_kOverlap = 0x800006A1u;
/// The first and the last of the pel functions' bad-argument failures.
inline constexpr qk_Status qip_kPelFuncBadParamsFirst = 0x800006A2u;
inline constexpr qk_Status qip_kPelFuncBadParamsLast = 0x800006A5u;

// Facility 62, calibration: the failures from 0x800007C0 on, each its own message.

inline constexpr std::int32_t qn_kFacilityCalib = 62;
/// The first of the calibration's failures.
inline constexpr qk_Status qn_kCalibFirst = 0x800007C0u;

// Facility 118, 3D mathematics.

inline constexpr std::int32_t qn_kFacility3DMath = 118;
/// The matrix is a scaled reflection.
inline constexpr qk_Status qn_kNoRotationMatrix = 0x80000EC1u;
/// An invalid rotation axis.
inline constexpr qk_Status qn_kInvalidAxis = 0x80000EC4u;
/// A quaternion of norm 0.
inline constexpr qk_Status qn_kZeroQuaternion = 0x80000EC5u;
/// A rotation angle too small.
inline constexpr qk_Status qn_kRotationTooSmall = 0x80000EC6u;

// Facility 169, 16-bit range buffers.

inline constexpr std::int32_t qk_kFacilityRange16 = 169;
/// A range buffer's mask whose window is not the values' window.
inline constexpr qk_Status qk_kRangeMaskWindowMismatch = 0x80001521u;
