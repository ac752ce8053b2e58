/// \file
/// Fixed-size records of the numeric library and the small algebra on them. Field orders are a
/// contract: the transform archives and every other routine of the library rely on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric/qn_status.h"

/// A 2D point or vector of the numeric library.
struct qn_Vec2 {
    /// The coordinates.
    ///@{
    double x, y;
    ///@}
};

/// A 3D point or vector of the numeric library.
struct qn_Vec3 {
    /// The coordinates.
    ///@{
    double x, y, z;
    ///@}
};

/// A 2x2 matrix, row-major.
struct qn_Mat2 {
    /// The elements, mRC for row R and column C.
    ///@{
    double m00, m01, m10, m11;
    ///@}
};

/// A 3x3 matrix, row-major.
struct qn_Mat3 {
    /// The elements, mRC for row R and column C.
    ///@{
    double m00, m01, m02, m10, m11, m12, m20, m21, m22;
    ///@}
};

/// x' = m00 x + m01 y + tx, y' = m10 x + m11 y + ty; the translation comes first.
struct qn_Affine2 {
    /// The translation, then the matrix elements.
    ///@{
    double tx, ty, m00, m01, m10, m11;
    ///@}
};

/// p' = M p + t; the translation comes first.
struct qn_Affine3 {
    /// The translation t.
    ///@{
    double t0, t1, t2;
    ///@}
    qn_Mat3 m;  ///< The matrix M.
};

/// y = scale x + offset
struct qn_LinearMap1d {
    /// The terms of the map.
    ///@{
    double offset, scale;
    ///@}
};

/// An interval of the numeric library: a flag and its two ends (an array element of the unbounded
/// or angle kind starts from minus infinity or minus pi).
struct qn_Range {
    std::int32_t flag;  ///< Set to 1 by the initialisers.
    /// The two ends.
    ///@{
    double first, second;
    ///@}
};

static_assert(sizeof(qn_Vec2) == 16 && offsetof(qn_Vec2, y) == 8);
static_assert(sizeof(qn_Vec3) == 24 && offsetof(qn_Vec3, z) == 16);
static_assert(sizeof(qn_Mat2) == 32 && offsetof(qn_Mat2, m01) == 8 && offsetof(qn_Mat2, m10) == 16 &&
              offsetof(qn_Mat2, m11) == 24);
static_assert(sizeof(qn_Mat3) == 72 && offsetof(qn_Mat3, m10) == 24 && offsetof(qn_Mat3, m20) == 48 &&
              offsetof(qn_Mat3, m22) == 64);
static_assert(sizeof(qn_Affine2) == 48 && offsetof(qn_Affine2, tx) == 0 && offsetof(qn_Affine2, ty) == 8 &&
              offsetof(qn_Affine2, m00) == 16 && offsetof(qn_Affine2, m11) == 40);
static_assert(sizeof(qn_Affine3) == 96 && offsetof(qn_Affine3, t0) == 0 && offsetof(qn_Affine3, t2) == 16 &&
              offsetof(qn_Affine3, m) == 24);
static_assert(sizeof(qn_LinearMap1d) == 16 && offsetof(qn_LinearMap1d, offset) == 0 &&
              offsetof(qn_LinearMap1d, scale) == 8);
static_assert(sizeof(qn_Range) == 24 && offsetof(qn_Range, flag) == 0 && offsetof(qn_Range, first) == 8 &&
              offsetof(qn_Range, second) == 16);

// 2D records.

/// Sets `out` to (x, y).
qn_Status qn_vec2Set(qn_Vec2* out, double x, double y);
/// Sets `out` to (0, 0).
qn_Status qn_vec2SetZero(qn_Vec2* out);
/// `out` = the length of `v`.
qn_Status qn_vec2Norm(const qn_Vec2* v, double* out);
/// `out` = a + b.
qn_Status qn_vec2Add(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b);
/// `out` = a - b.
qn_Status qn_vec2Sub(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b);
/// `out` = v / s; qn_kDivideByZero when s is 0 or NaN.
qn_Status qn_vec2DivScalar(qn_Vec2* out, const qn_Vec2* v, double s);
/// `out` = the distance between `a` and `b`.
qn_Status qn_vec2Distance(const qn_Vec2* a, const qn_Vec2* b, double* out);
/// Sets `out` to the identity.
qn_Status qn_mat2SetIdentity(qn_Mat2* out);
/// Sets `out` from its elements.
qn_Status qn_mat2Set(qn_Mat2* out, double m00, double m01, double m10, double m11);
/// `out` = the determinant of `m`.
qn_Status qn_mat2Determinant(const qn_Mat2* m, double* out);
/// `out` = a b.
qn_Status qn_mat2Mul(qn_Mat2* out, const qn_Mat2* a, const qn_Mat2* b);
/// `out` = m v.
qn_Status qn_mat2MulVec2(const qn_Mat2* m, const qn_Vec2* v, qn_Vec2* out);
/// Sets `out` to the identity map.
qn_Status qn_affine2SetIdentity(qn_Affine2* out);
/// Sets `out` from its matrix elements and translation.
qn_Status qn_affine2Set(qn_Affine2* out, double m00, double m01, double m10, double m11, double tx, double ty);
/// `out` = the image of `p`.
qn_Status qn_affine2MapPoint(const qn_Affine2* a, const qn_Vec2* p, qn_Vec2* out);
/// `out` maps a point by `second`, then by `first`.
qn_Status qn_affine2Compose(qn_Affine2* out, const qn_Affine2* first, const qn_Affine2* second);
/// `out` = the inverse of `a`; qn_kSingular when its determinant is 0.
qn_Status qn_affine2Invert(const qn_Affine2* a, qn_Affine2* out);
/// The map that takes the `n` sources nearest their targets, by least squares; qn_kFailure
/// with fewer than 3 points or a degenerate fit.
qn_Status qn_affine2FitLeastSquares(qn_Affine2* out, const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n);

// 3D records.

/// Sets `out` to (x, y, z).
qn_Status qn_vec3Set(qn_Vec3* out, double x, double y, double z);
/// Sets `out` to (0, 0, 0).
qn_Status qn_vec3SetZero(qn_Vec3* out);
/// `out` = a + b.
qn_Status qn_vec3Add(qn_Vec3* out, const qn_Vec3* a, const qn_Vec3* b);
/// `out` = s v.
qn_Status qn_vec3Scale(qn_Vec3* out, const qn_Vec3* v, double s);
/// Sets `out` from its elements, row by row.
qn_Status qn_mat3Set(qn_Mat3* out, double m00, double m01, double m02, double m10, double m11, double m12,
                     double m20, double m21, double m22);
/// Sets `out` to the identity.
qn_Status qn_mat3SetIdentity(qn_Mat3* out);
/// `out` = a b.
qn_Status qn_mat3Mul(qn_Mat3* out, const qn_Mat3* a, const qn_Mat3* b);
/// `out` = the transpose of `m`.
qn_Status qn_mat3Transpose(const qn_Mat3* m, qn_Mat3* out);
/// `out` = m v.
qn_Status qn_mat3MulVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out);
/// The same as qn_mat3MulVec3.
qn_Status qn_mat3TransformVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out);
/// `out` = the determinant of `m`.
qn_Status qn_mat3Determinant(const qn_Mat3* m, double* out);
/// `out` = the inverse of `m`; qn_kSingular when the determinant is too small for it.
qn_Status qn_mat3Invert(const qn_Mat3* m, qn_Mat3* out);
/// The rotation Rx(angles[0]) Ry(angles[1]) Rz(angles[2]), angles in radians.
qn_Status qn_mat3FromEulerAngles(const double angles[3], qn_Mat3* out);
/// Sets `out` to the identity map.
qn_Status qn_affine3SetIdentity(qn_Affine3* out);
/// Sets `out` from its matrix and translation.
qn_Status qn_affine3Set(qn_Affine3* out, const qn_Mat3* m, const qn_Vec3* t);
/// `out` = M p + t.
qn_Status qn_affine3MapPoint(const qn_Affine3* a, const qn_Vec3* p, qn_Vec3* out);
/// Maps `n` points from `in` to `out`; qn_kNegativeCount when n is negative.
qn_Status qn_affine3MapPoints(const qn_Affine3* a, std::int32_t n, const qn_Vec3* in, qn_Vec3* out);
/// `out` maps a point by `second`, then by `first`.
qn_Status qn_affine3Compose(qn_Affine3* out, const qn_Affine3* first, const qn_Affine3* second);
/// `destination` = the inverse of `source` (qn_mat3Invert's failures pass).
qn_Status qn_affine3Invert(const qn_Affine3* source, qn_Affine3* destination);
/// qn_affine3Invert with its arguments the other way round.
qn_Status qn_affine3InvertInto(qn_Affine3* destination, const qn_Affine3* source);
/// `out` = 1 when the two maps are exactly equal, else 0.
qn_Status qn_affine3Equal(const qn_Affine3* a, const qn_Affine3* b, std::uint32_t* out);

// Scalars, tolerance and rounding.

/// 1 when a and b differ by at most `tolerance`, else 0.
int qn_nearlyEqual(double a, double b, double tolerance);
/// qn_nearlyEqual with tolerance 1e-11.
int qn_nearlyEqualDefault(double a, double b);
/// The smaller of a and b (b when they are equal or either is NaN).
double qn_minDouble(double a, double b);
/// The larger of a and b (b when they are equal or either is NaN).
double qn_maxDouble(double a, double b);
/// x times x.
double qn_square(double x);
/// The floor of x; -2147483648 outside the 32-bit range or for NaN.
std::int32_t qn_floorToInt(double x);
/// x rounded half away from zero; -2147483648 outside the 32-bit range or for NaN.
std::int32_t qn_roundToInt(double x);

// One-dimensional linear maps and ranges.

/// Sets `map` to y = x.
qn_Status qn_linearMapInitIdentity(qn_LinearMap1d* map);
/// `out` = scale x + offset.
qn_Status qn_linearMapApply(const qn_LinearMap1d* map, double x, double* out);
/// `out` = the x that maps to y; qn_kSingular when the scale is 0.
qn_Status qn_linearMapInvert(const qn_LinearMap1d* map, double y, double* out);
/// Sets the flag to 1 and both ends to minus infinity.
qn_Status qn_initRangeUnbounded(qn_Range* range);
/// Sets the flag to 1 and both ends to minus pi.
qn_Status qn_initRangeAngle(qn_Range* range);
