/// \file
/// Status words of the numeric library. Every routine returns one: bit 31 clear is success,
/// bit 31 set is failure, laid out as 0x80000000 | facility << 5 | code. Facility 41 covers
/// matrix storage, facility 44 linear algebra; the object layers translate facility 44 and the
/// calibration's facility 62. The words of facility 44 that the foundation translates are kernel
/// words (kernel/qk_facility_status.h).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_facility_status.h>
#include <tqx/kernel/qk_status.h>

/// Success.
inline constexpr qk_Status qn_kOk = 0;
/// Too few or degenerate point pairs.
inline constexpr qk_Status qn_kFailure = 0x80000000u;
/// A negative matrix dimension.
inline constexpr qk_Status qn_kNegativeDimension = 0x80000521u;
/// Shapes that do not fit, a count out of range.
inline constexpr qk_Status qn_kShapeMismatch = 0x8000058au;
/// The output may not be an input here.
inline constexpr qk_Status qn_kAliasedOutput = 0x8000058bu;
/// A negative point count.
inline constexpr qk_Status qn_kNegativeCount = 0x80000595u;

// Facility 62, calibration.

/// A division by a value near 0.
inline constexpr qk_Status qn_kCalibMapsToInfinity = 0x800007c2u;
/// A division by zero inside a distortion model.
inline constexpr qk_Status qn_kCalibDivideByZero = 0x800007c3u;
/// Coinciding or degenerate points.
inline constexpr qk_Status qn_kCalibBadPoints = 0x800007c4u;
/// Fewer than 9 point pairs.
inline constexpr qk_Status qn_kCalibTooFewPoints = 0x800007c7u;
/// The pose is not computed, or model 6.
inline constexpr qk_Status qn_kCalibNoPose = 0x800007c8u;
/// The intrinsics are not computed, or model 6.
inline constexpr qk_Status qn_kCalibNoIntrinsics = 0x800007c9u;
/// No intrinsic affine or rotation.
inline constexpr qk_Status qn_kCalibNotInvertible = 0x800007cbu;
/// An unknown model, a wrong coefficient count.
inline constexpr qk_Status qn_kCalibBadModel = 0x800007ccu;
/// Camera or plane coefficients that are not valid.
inline constexpr qk_Status qn_kCalibBadCameraModel = 0x800007d0u;
/// Model 6 without a camera model.
inline constexpr qk_Status qn_kCalibNoCameraModel = 0x800007d6u;
