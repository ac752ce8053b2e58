/// \file
/// Status words of the numeric library. Every routine returns one: bit 31 clear is success,
/// bit 31 set is failure, laid out as 0x80000000 | facility << 5 | code. Facility 41 covers
/// matrix storage, facility 44 linear algebra; the object layers translate facility 44 and the
/// calibration's facility 62.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// A numeric status word (see the file's comment): test it with qn_failed and qn_succeeded.
using qn_Status = qk_Status;

/// Success.
inline constexpr qn_Status qn_kOk = 0;
inline constexpr qn_Status qn_kFailure = 0x80000000u;  ///< too few or degenerate point pairs
inline constexpr qn_Status qn_kNegativeDimension = 0x80000521u;  ///< a negative matrix dimension
inline constexpr qn_Status qn_kSingular =
    0x80000582u;  ///< singular, ill-conditioned or not converged
inline constexpr qn_Status qn_kDivideByZero = 0x80000583u;  ///< division by zero, point at infinity
inline constexpr qn_Status qn_kNotLinear = 0x80000585u;  ///< linear approximation of a non-linear
                                                         ///< map
inline constexpr qn_Status qn_kShapeMismatch =
    0x8000058au;  ///< shapes do not fit, count out of range
inline constexpr qn_Status qn_kAliasedOutput = 0x8000058bu;  ///< output may not be an input here
inline constexpr qn_Status qn_kReflection = 0x8000058cu;     ///< nearest rotation is a reflection
inline constexpr qn_Status qn_kNegativeCount = 0x80000595u;  ///< a negative point count

// Facility 118, 3D mathematics.
inline constexpr qn_Status qn_kNoRotationMatrix = 0x80000ec1u;  ///< the matrix is a scaled
                                                                ///< reflection
inline constexpr qn_Status qn_kInvalidAxis = 0x80000ec4u;       ///< an invalid rotation axis
inline constexpr qn_Status qn_kZeroQuaternion = 0x80000ec5u;    ///< a quaternion of norm 0
inline constexpr qn_Status qn_kRotationTooSmall = 0x80000ec6u;  ///< a rotation angle too small

// Facility 62, calibration.
inline constexpr qn_Status qn_kCalibMapsToInfinity = 0x800007c2u;  ///< a division by a value near 0
inline constexpr qn_Status qn_kCalibDivideByZero = 0x800007c3u;    ///< inside a distortion model
inline constexpr qn_Status qn_kCalibBadPoints = 0x800007c4u;       ///< coinciding or degenerate
                                                                   ///< points
inline constexpr qn_Status qn_kCalibTooFewPoints = 0x800007c7u;    ///< fewer than 9 point pairs
inline constexpr qn_Status qn_kCalibNoPose = 0x800007c8u;  ///< pose not computed, or model 6
inline constexpr qn_Status qn_kCalibNoIntrinsics =
    0x800007c9u;  ///< intrinsics not computed, or model 6
inline constexpr qn_Status qn_kCalibNotInvertible = 0x800007cbu;  ///< no intrinsic affine or
                                                                  ///< rotation
inline constexpr qn_Status qn_kCalibBadModel =
    0x800007ccu;  ///< unknown model, wrong coefficient count
inline constexpr qn_Status qn_kCalibBadCameraModel =
    0x800007d0u;  ///< camera/plane coefficients invalid
inline constexpr qn_Status qn_kCalibNoCameraModel = 0x800007d6u;  ///< model 6 without a camera
                                                                  ///< model

/// True when bit 31 is set.
inline constexpr bool qn_failed(qn_Status s) {
    return (s & 0x80000000u) != 0;
}
/// True when bit 31 is clear.
inline constexpr bool qn_succeeded(qn_Status s) {
    return (s & 0x80000000u) == 0;
}
