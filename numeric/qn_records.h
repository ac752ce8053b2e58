/// \file
/// Fixed-size records of the numeric library and the small algebra on them. Field orders are a
/// contract: the transform archives and every other routine of the library rely on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/numeric/qn_status.h>

/// A 2D point or vector of the numeric routines: x, then y. The library's qc2Vect converts to and
/// from it field by field.
struct qn_Vec2 {
    double x, y;
};

/// A 3D point or vector: x, y, z.
struct qn_Vec3 {
    double x, y, z;
};

/// A 2x2 matrix, row by row: mRC is row R, column C.
struct qn_Mat2 {
    double m00, m01, m10, m11;
};

/// A 3x3 matrix, row by row: mRC is row R, column C.
struct qn_Mat3 {
    double m00, m01, m02, m10, m11, m12, m20, m21, m22;
};

/// x' = m00 x + m01 y + tx, y' = m10 x + m11 y + ty; the translation comes first.
struct qn_Affine2 {
    double tx, ty, m00, m01, m10, m11;
};

/// p' = M p + t; the translation comes first.
struct qn_Affine3 {
    double t0, t1, t2;
    /// M, applied before the translation is added.
    qn_Mat3 m;
};

/// y = scale x + offset
struct qn_LinearMap1d {
    double offset, scale;
};

/// A range record of the procedural layers' arrays: a flag and two bounds, set up by
/// qn_initRangeUnbounded or qn_initRangeAngle.
struct qn_Range {
    std::int32_t flag;
    double first, second;
};

static_assert(sizeof(qn_Vec2) == 16 && offsetof(qn_Vec2, y) == 8);
static_assert(sizeof(qn_Vec3) == 24 && offsetof(qn_Vec3, z) == 16);
static_assert(sizeof(qn_Mat2) == 32 && offsetof(qn_Mat2, m01) == 8 &&
              offsetof(qn_Mat2, m10) == 16 && offsetof(qn_Mat2, m11) == 24);
static_assert(sizeof(qn_Mat3) == 72 && offsetof(qn_Mat3, m10) == 24 &&
              offsetof(qn_Mat3, m20) == 48 && offsetof(qn_Mat3, m22) == 64);
static_assert(sizeof(qn_Affine2) == 48 && offsetof(qn_Affine2, tx) == 0 &&
              offsetof(qn_Affine2, ty) == 8 && offsetof(qn_Affine2, m00) == 16 &&
              offsetof(qn_Affine2, m11) == 40);
static_assert(sizeof(qn_Affine3) == 96 && offsetof(qn_Affine3, t0) == 0 &&
              offsetof(qn_Affine3, t2) == 16 && offsetof(qn_Affine3, m) == 24);
static_assert(sizeof(qn_LinearMap1d) == 16 && offsetof(qn_LinearMap1d, offset) == 0 &&
              offsetof(qn_LinearMap1d, scale) == 8);
static_assert(sizeof(qn_Range) == 24 && offsetof(qn_Range, flag) == 0 &&
              offsetof(qn_Range, first) == 8 && offsetof(qn_Range, second) == 16);

/// 2D records.
qk_Status qn_vec2Set(qn_Vec2* out, double x, double y);
/// (0, 0).
qk_Status qn_vec2SetZero(qn_Vec2* out);
/// The Euclidean length.
qk_Status qn_vec2Norm(const qn_Vec2* v, double* out);
/// a + b.
qk_Status qn_vec2Add(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b);
/// a - b.
qk_Status qn_vec2Sub(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b);
/// v / s; s of 0 (either sign) or NaN fails with qn_kDivideByZero.
qk_Status qn_vec2DivScalar(qn_Vec2* out, const qn_Vec2* v, double s);
/// The Euclidean distance between a and b.
qk_Status qn_vec2Distance(const qn_Vec2* a, const qn_Vec2* b, double* out);
/// The identity.
qk_Status qn_mat2SetIdentity(qn_Mat2* out);
/// From the four elements, row by row.
qk_Status qn_mat2Set(qn_Mat2* out, double m00, double m01, double m10, double m11);
/// m00 m11 - m10 m01.
qk_Status qn_mat2Determinant(const qn_Mat2* m, double* out);
/// a b.
qk_Status qn_mat2Mul(qn_Mat2* out, const qn_Mat2* a, const qn_Mat2* b);
/// m v.
qk_Status qn_mat2MulVec2(const qn_Mat2* m, const qn_Vec2* v, qn_Vec2* out);
/// The identity: no translation, unit matrix.
qk_Status qn_affine2SetIdentity(qn_Affine2* out);
/// From the matrix elements row by row, then the translation.
qk_Status qn_affine2Set(qn_Affine2* out, double m00, double m01, double m10, double m11, double tx,
                        double ty);
/// The image of p: M p + t.
qk_Status qn_affine2MapPoint(const qn_Affine2* a, const qn_Vec2* p, qn_Vec2* out);
/// The map first(second(p)): second applied first.
qk_Status qn_affine2Compose(qn_Affine2* out, const qn_Affine2* first, const qn_Affine2* second);
/// The inverse map; a determinant of exactly 0 fails with qn_kSingular.
qk_Status qn_affine2Invert(const qn_Affine2* a, qn_Affine2* out);
/// The least-squares affine map that takes each of the n sources to its target; fewer than 3 pairs
/// fail.
qk_Status qn_affine2FitLeastSquares(qn_Affine2* out, const qn_Vec2* targets, const qn_Vec2* sources,
                                    std::int32_t n);

/// 3D records.
qk_Status qn_vec3Set(qn_Vec3* out, double x, double y, double z);
/// (0, 0, 0).
qk_Status qn_vec3SetZero(qn_Vec3* out);
/// a + b.
qk_Status qn_vec3Add(qn_Vec3* out, const qn_Vec3* a, const qn_Vec3* b);
/// v s.
qk_Status qn_vec3Scale(qn_Vec3* out, const qn_Vec3* v, double s);
/// From the nine elements, row by row.
qk_Status qn_mat3Set(qn_Mat3* out, double m00, double m01, double m02, double m10, double m11,
                     double m12, double m20, double m21, double m22);
/// The identity.
qk_Status qn_mat3SetIdentity(qn_Mat3* out);
/// a b.
qk_Status qn_mat3Mul(qn_Mat3* out, const qn_Mat3* a, const qn_Mat3* b);
/// The transpose of m.
qk_Status qn_mat3Transpose(const qn_Mat3* m, qn_Mat3* out);
/// m v.
qk_Status qn_mat3MulVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out);
/// As qn_mat3MulVec3.
qk_Status qn_mat3TransformVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out);
/// The determinant, by expansion along the first column.
qk_Status qn_mat3Determinant(const qn_Mat3* m, double* out);
/// The inverse by the adjugate; a determinant below 1e-150, or small against a cofactor (1e-15 of
/// it), or NaN, fails with qn_kSingular.
qk_Status qn_mat3Invert(const qn_Mat3* m, qn_Mat3* out);
/// Rx(a) Ry(b) Rz(c) for the angles a, b, c in radians.
qk_Status qn_mat3FromEulerAngles(const double angles[3], qn_Mat3* out);
/// The identity.
qk_Status qn_affine3SetIdentity(qn_Affine3* out);
/// p -> m p + t.
qk_Status qn_affine3Set(qn_Affine3* out, const qn_Mat3* m, const qn_Vec3* t);
/// The image of p: M p + t.
qk_Status qn_affine3MapPoint(const qn_Affine3* a, const qn_Vec3* p, qn_Vec3* out);
/// out[i] = the image of in[i] for n points (n < 0: qn_kNegativeCount).
qk_Status qn_affine3MapPoints(const qn_Affine3* a, std::int32_t n, const qn_Vec3* in, qn_Vec3* out);
/// The map first(second(p)): second applied first.
qk_Status qn_affine3Compose(qn_Affine3* out, const qn_Affine3* first, const qn_Affine3* second);
/// The inverse map; a singular matrix fails as qn_mat3Invert does.
qk_Status qn_affine3Invert(const qn_Affine3* source, qn_Affine3* destination);
/// qn_affine3Invert with the arguments the other way round.
qk_Status qn_affine3InvertInto(qn_Affine3* destination, const qn_Affine3* source);
/// *out is 1 when the matrices and the translations are exactly equal, else 0.
qk_Status qn_affine3Equal(const qn_Affine3* a, const qn_Affine3* b, std::uint32_t* out);

/// Scalars, tolerance and rounding.
int qn_nearlyEqual(double a, double b, double tolerance);
/// qn_nearlyEqual with the tolerance 1e-11.
int qn_nearlyEqualDefault(double a, double b);
/// The smaller; b when either is NaN.
double qn_minDouble(double a, double b);
/// The larger; b when either is NaN.
double qn_maxDouble(double a, double b);
/// x x.
double qn_square(double x);
/// floor(x) as an integer; INT32_MIN when it does not fit (NaN included).
std::int32_t qn_floorToInt(double x);
/// x rounded half away from zero; INT32_MIN when it does not fit (NaN included).
std::int32_t qn_roundToInt(double x);

/// One-dimensional linear maps and ranges.
qk_Status qn_linearMapInitIdentity(qn_LinearMap1d* map);
/// scale x + offset.
qk_Status qn_linearMapApply(const qn_LinearMap1d* map, double x, double* out);
/// The x that the map takes to y; a scale of 0 fails with qn_kSingular.
qk_Status qn_linearMapInvert(const qn_LinearMap1d* map, double y, double* out);
/// Flag 1, both bounds minus infinity.
qk_Status qn_initRangeUnbounded(qn_Range* range);
/// Flag 1, both bounds minus pi.
qk_Status qn_initRangeAngle(qn_Range* range);
