/*
 * Implements arithmetic on small 2D and 3D vectors, matrices and affine maps, together with scalar
 * helpers for comparison, rounding and 1D linear maps. Matrices are stored by rows and multiply
 * column vectors from the left, and the affine routines build on the matrix ones. Composition
 * applies the second argument to a point before the first. Operations that can fail report it
 * through the status and write their result only on success, and no state is kept between calls.
 */
#include <cmath>

#include <tqx/numeric/internal/qn_affine2.h>
#include <tqx/numeric/qn_records.h>

// The values arrive already computed, so routines that end in this call, such as qn_vec2Add,
// accept one of their inputs as out.
qk_Status qn_vec2Set(qn_Vec2* out, double x, double y) {
    out->x = x;
    out->y = y;
    return qn_kOk;
}

qk_Status qn_vec2SetZero(qn_Vec2* out) {
    return qn_vec2Set(out, 0.0, 0.0);
}

qk_Status qn_vec2Norm(const qn_Vec2* v, double* out) {
    *out = std::sqrt(v->x * v->x + v->y * v->y);
    return qn_kOk;
}

qk_Status qn_vec2Add(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b) {
    return qn_vec2Set(out, a->x + b->x, a->y + b->y);
}

qk_Status qn_vec2Sub(qn_Vec2* out, const qn_Vec2* a, const qn_Vec2* b) {
    return qn_vec2Set(out, a->x - b->x, a->y - b->y);
}

qk_Status qn_vec2DivScalar(qn_Vec2* out, const qn_Vec2* v, double s) {
    // -0.0 compares equal to 0 and fails too; NaN fails rather than spreading.
    if (s == 0.0 || std::isnan(s)) return qn_kDivideByZero;
    // One division and two products; the result can differ in the last bit from dividing each
    // component.
    const double r = 1.0 / s;
    return qn_vec2Set(out, r * v->x, r * v->y);
}

qk_Status qn_vec2Distance(const qn_Vec2* a, const qn_Vec2* b, double* out) {
    const double dx = a->x - b->x, dy = a->y - b->y;
    *out = std::sqrt(dx * dx + dy * dy);
    return qn_kOk;
}

qk_Status qn_mat2SetIdentity(qn_Mat2* out) {
    return qn_mat2Set(out, 1.0, 0.0, 0.0, 1.0);
}

qk_Status qn_mat2Set(qn_Mat2* out, double m00, double m01, double m10, double m11) {
    *out = qn_Mat2{m00, m01, m10, m11};
    return qn_kOk;
}

qk_Status qn_mat2Determinant(const qn_Mat2* m, double* out) {
    *out = m->m11 * m->m00 - m->m10 * m->m01;
    return qn_kOk;
}

qk_Status qn_mat2Mul(qn_Mat2* out, const qn_Mat2* a, const qn_Mat2* b) {
    // The product is finished in r before the store, so out may be a or b.
    const qn_Mat2 r{a->m00 * b->m00 + a->m01 * b->m10, a->m00 * b->m01 + a->m01 * b->m11,
                    a->m10 * b->m00 + a->m11 * b->m10, a->m10 * b->m01 + a->m11 * b->m11};
    *out = r;
    return qn_kOk;
}

qk_Status qn_mat2MulVec2(const qn_Mat2* m, const qn_Vec2* v, qn_Vec2* out) {
    // Copies, so that the second row still sees the original x when out is v.
    const double x = v->x, y = v->y;
    return qn_vec2Set(out, m->m00 * x + m->m01 * y, m->m10 * x + m->m11 * y);
}

qk_Status qn_affine2SetIdentity(qn_Affine2* out) {
    *out = qn_Affine2{0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
    return qn_kOk;
}

// The arguments run matrix first and translation last, while the record stores tx and ty first; a
// brace initialiser has to follow the record.
qk_Status qn_affine2Set(qn_Affine2* out, double m00, double m01, double m10, double m11, double tx,
                        double ty) {
    *out = qn_Affine2{tx, ty, m00, m01, m10, m11};
    return qn_kOk;
}

qk_Status qn_affine2MapPoint(const qn_Affine2* a, const qn_Vec2* p, qn_Vec2* out) {
    *out = qn_internal::mapAffine(*a, *p);
    return qn_kOk;
}

// The result maps p to first(second(p)), so second acts on the point first. With first a scaling
// by 2 and second a shift by (1, 0), tx is 2 * 1 + 0 = 2, and (3, 0) goes to (8, 0).
qk_Status qn_affine2Compose(qn_Affine2* out, const qn_Affine2* first, const qn_Affine2* second) {
    const qn_Affine2& f = *first;
    const qn_Affine2& s = *second;
    qn_Affine2 r;
    r.m00 = f.m00 * s.m00 + f.m01 * s.m10;
    r.m01 = f.m00 * s.m01 + f.m01 * s.m11;
    r.m10 = f.m10 * s.m00 + f.m11 * s.m10;
    r.m11 = f.m10 * s.m01 + f.m11 * s.m11;
    r.tx = f.m00 * s.tx + f.m01 * s.ty + f.tx;
    r.ty = f.m10 * s.tx + f.m11 * s.ty + f.ty;
    *out = r;
    return qn_kOk;
}

qk_Status qn_affine2Invert(const qn_Affine2* a, qn_Affine2* out) {
    const double d = a->m00 * a->m11 - a->m10 * a->m01;
    // Only a determinant of exactly 0 is refused, and out then keeps its contents.
    if (d == 0.0) return qn_kSingular;
    const double r = 1.0 / d;
    qn_Affine2 inv;
    inv.m00 = r * a->m11;
    inv.m01 = -r * a->m01;
    inv.m10 = -r * a->m10;
    inv.m11 = r * a->m00;
    // The inverse of p -> M p + t has the translation -(M^-1 t), so the inverted matrix must be
    // ready first. Scaling by 2 with tx = 4 gives m00 = 0.5 and tx = -2.
    inv.tx = inv.m00 * (-a->tx) + inv.m01 * (-a->ty);
    inv.ty = inv.m10 * (-a->tx) + inv.m11 * (-a->ty);
    *out = inv;
    return qn_kOk;
}

namespace {

// One coefficient of the affine fit: refuses a quotient whose denominator is not clearly
// larger than its numerator's scale (a zero numerator over a zero denominator fails too).
bool fitQuotient(double numerator, double d, double* out) {
    // This keeps an accepted quotient below about 1e15 in size. The negated form also makes a NaN
    // on either side fail.
    if (!(std::fabs(d) > 1e-15 * std::fabs(numerator))) return false;
    *out = numerator / d;
    return true;
}

}  // namespace

// Finds the affine map that takes the sources to the targets with the least sum of squared
// distances. The x' and y' rows are independent problems that share the determinant D, so each is
// solved by Cramer's rule from sums gathered in one pass.
qk_Status qn_affine2FitLeastSquares(qn_Affine2* out, const qn_Vec2* targets, const qn_Vec2* sources,
                                    std::int32_t n) {
    // An affine map has six unknowns and each pair of points gives two equations, so fewer than
    // three pairs cannot fix it.
    if (n < 3) return qn_kFailure;
    double sx = 0, sy = 0, su = 0, sv = 0, sxx = 0, syy = 0, sxy = 0, sux = 0, suy = 0, svx = 0,
           svy = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = sources[i].x, y = sources[i].y, u = targets[i].x, v = targets[i].y;
        sx += x;
        sy += y;
        su += u;
        sv += v;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sux += u * x;
        suy += u * y;
        svx += v * x;
        svy += v * y;
    }
    const double N = 1.0 / n;
    // These are sums about the means, Sxx being the sum of (x - mean x)^2. Removing the means
    // takes the translation out of the equations and leaves a 2 by 2 system for each row.
    const double Sxx = sxx - sx * sx * N;
    const double Syy = syy - sy * sy * N;
    const double Sxy = sxy - N * sx * sy;
    const double Sux = sux - N * su * sx;
    const double Suy = suy - N * su * sy;
    const double Svx = svx - N * sv * sx;
    const double Svy = svy - N * sv * sy;
    // D is 0, up to rounding, when the sources lie on one line. Sources (0, 0), (1, 0), (0, 1)
    // give Sxx = Syy = 2/3, Sxy = -1/3 and D = 1/3.
    const double D = Syy * Sxx - Sxy * Sxy;
    qn_Affine2 r;
    // With target x values 5, 7, 5 for those sources, Sux = 4/3 and Suy = -2/3, so m00 = (8/9 -
    // 2/9) / (1/3) = 2 and m01 = 0. One refused quotient fails the whole fit, and out is left
    // alone because r is local.
    if (!fitQuotient(Sux * Syy - Suy * Sxy, D, &r.m00) ||
        !fitQuotient(Suy * Sxx - Sux * Sxy, D, &r.m01) ||
        !fitQuotient(Svx * Syy - Svy * Sxy, D, &r.m10) ||
        !fitQuotient(Svy * Sxx - Svx * Sxy, D, &r.m11))
        return qn_kFailure;
    // The fitted map sends the mean source to the mean target, which gives the translation. In the
    // example tx = (17 - 2 * 1 - 0 * 1) / 3 = 5.
    r.tx = (su - r.m00 * sx - r.m01 * sy) * N;
    r.ty = (sv - r.m10 * sx - r.m11 * sy) * N;
    *out = r;
    return qn_kOk;
}

qk_Status qn_vec3Set(qn_Vec3* out, double x, double y, double z) {
    *out = qn_Vec3{x, y, z};
    return qn_kOk;
}

qk_Status qn_vec3SetZero(qn_Vec3* out) {
    return qn_vec3Set(out, 0.0, 0.0, 0.0);
}

qk_Status qn_vec3Add(qn_Vec3* out, const qn_Vec3* a, const qn_Vec3* b) {
    return qn_vec3Set(out, a->x + b->x, a->y + b->y, a->z + b->z);
}

qk_Status qn_vec3Scale(qn_Vec3* out, const qn_Vec3* v, double s) {
    return qn_vec3Set(out, s * v->x, s * v->y, s * v->z);
}

// Elements are given row by row; m01 is row 0, column 1.
qk_Status qn_mat3Set(qn_Mat3* out, double m00, double m01, double m02, double m10, double m11,
                     double m12, double m20, double m21, double m22) {
    *out = qn_Mat3{m00, m01, m02, m10, m11, m12, m20, m21, m22};
    return qn_kOk;
}

qk_Status qn_mat3SetIdentity(qn_Mat3* out) {
    return qn_mat3Set(out, 1, 0, 0, 0, 1, 0, 0, 0, 1);
}

qk_Status qn_mat3Mul(qn_Mat3* out, const qn_Mat3* a, const qn_Mat3* b) {
    const qn_Mat3& A = *a;
    const qn_Mat3& B = *b;
    // Held in a local until all nine sums are done, so out may be a or b.
    const qn_Mat3 r{A.m00 * B.m00 + A.m01 * B.m10 + A.m02 * B.m20,
                    A.m00 * B.m01 + A.m01 * B.m11 + A.m02 * B.m21,
                    A.m00 * B.m02 + A.m01 * B.m12 + A.m02 * B.m22,
                    A.m10 * B.m00 + A.m11 * B.m10 + A.m12 * B.m20,
                    A.m10 * B.m01 + A.m11 * B.m11 + A.m12 * B.m21,
                    A.m10 * B.m02 + A.m11 * B.m12 + A.m12 * B.m22,
                    A.m20 * B.m00 + A.m21 * B.m10 + A.m22 * B.m20,
                    A.m20 * B.m01 + A.m21 * B.m11 + A.m22 * B.m21,
                    A.m20 * B.m02 + A.m21 * B.m12 + A.m22 * B.m22};
    *out = r;
    return qn_kOk;
}

qk_Status qn_mat3Transpose(const qn_Mat3* m, qn_Mat3* out) {
    const qn_Mat3 r{m->m00, m->m10, m->m20, m->m01, m->m11, m->m21, m->m02, m->m12, m->m22};
    *out = r;
    return qn_kOk;
}

qk_Status qn_mat3MulVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out) {
    const double x = v->x, y = v->y, z = v->z;
    return qn_vec3Set(out, m->m00 * x + m->m01 * y + m->m02 * z,
                      m->m10 * x + m->m11 * y + m->m12 * z, m->m20 * x + m->m21 * y + m->m22 * z);
}

// The same product as qn_mat3MulVec3; the matrix is not transposed.
qk_Status qn_mat3TransformVec3(const qn_Mat3* m, const qn_Vec3* v, qn_Vec3* out) {
    return qn_mat3MulVec3(m, v, out);
}

// Expansion along the first column: each bracket is the signed cofactor of m10, m20 or m00.
qk_Status qn_mat3Determinant(const qn_Mat3* m, double* out) {
    *out = (m->m21 * m->m02 - m->m22 * m->m01) * m->m10 +
           (m->m12 * m->m01 - m->m11 * m->m02) * m->m20 +
           (m->m22 * m->m11 - m->m21 * m->m12) * m->m00;
    return qn_kOk;
}

qk_Status qn_mat3Invert(const qn_Mat3* m, qn_Mat3* out) {
    const qn_Mat3& M = *m;
    // Adjugate (the transposed cofactor matrix), so that the inverse is adj / det.
    const double c[9] = {M.m11 * M.m22 - M.m12 * M.m21, M.m02 * M.m21 - M.m01 * M.m22,
                         M.m01 * M.m12 - M.m02 * M.m11, M.m12 * M.m20 - M.m10 * M.m22,
                         M.m00 * M.m22 - M.m02 * M.m20, M.m02 * M.m10 - M.m00 * M.m12,
                         M.m10 * M.m21 - M.m11 * M.m20, M.m01 * M.m20 - M.m00 * M.m21,
                         M.m00 * M.m11 - M.m01 * M.m10};
    double det;
    qn_mat3Determinant(m, &det);
    const double ad = std::fabs(det);
    // Written as negated tests so that a NaN determinant or cofactor counts as singular.
    if (!(ad > 1e-150)) return qn_kSingular;
    // The determinant is compared with each cofactor, so no element of the inverse exceeds about
    // 1e15. The diagonal matrix (1, 1, 1e-16) passes the first test but fails here, because its
    // last cofactor is 1. On failure out is not touched.
    for (double cof : c)
        if (!(ad >= 1e-15 * std::fabs(cof))) return qn_kSingular;
    const double r = 1.0 / det;
    *out = qn_Mat3{r * c[0], r * c[1], r * c[2], r * c[3], r * c[4],
                   r * c[5], r * c[6], r * c[7], r * c[8]};
    return qn_kOk;
}

// The result is Rx Ry Rz with the angles in radians, so a column vector is turned about z first,
// then y, then x. Angles (0, 0, pi/2) take (1, 0, 0) to (0, 1, 0), up to rounding.
qk_Status qn_mat3FromEulerAngles(const double angles[3], qn_Mat3* out) {
    const double ca = std::cos(angles[0]), sa = std::sin(angles[0]);
    const double cb = std::cos(angles[1]), sb = std::sin(angles[1]);
    const double cg = std::cos(angles[2]), sg = std::sin(angles[2]);
    const qn_Mat3 rx{1, 0, 0, 0, ca, -sa, 0, sa, ca};
    const qn_Mat3 ry{cb, 0, sb, 0, 1, 0, -sb, 0, cb};
    const qn_Mat3 rz{cg, -sg, 0, sg, cg, 0, 0, 0, 1};
    qn_Mat3 rxy;
    qn_mat3Mul(&rxy, &rx, &ry);
    return qn_mat3Mul(out, &rxy, &rz);
}

qk_Status qn_affine3SetIdentity(qn_Affine3* out) {
    out->t0 = out->t1 = out->t2 = 0.0;
    return qn_mat3SetIdentity(&out->m);
}

qk_Status qn_affine3Set(qn_Affine3* out, const qn_Mat3* m, const qn_Vec3* t) {
    // The translation is copied before the first write to out, so t is read intact even if it
    // overlaps that record.
    const qn_Vec3 tt = *t;
    out->m = *m;
    out->t0 = tt.x;
    out->t1 = tt.y;
    out->t2 = tt.z;
    return qn_kOk;
}

qk_Status qn_affine3MapPoint(const qn_Affine3* a, const qn_Vec3* p, qn_Vec3* out) {
    // The rotated point goes to a local first, so out may be p.
    qn_Vec3 r;
    qn_mat3MulVec3(&a->m, p, &r);
    return qn_vec3Set(out, r.x + a->t0, r.y + a->t1, r.z + a->t2);
}

qk_Status qn_affine3MapPoints(const qn_Affine3* a, std::int32_t n, const qn_Vec3* in,
                              qn_Vec3* out) {
    // A count of 0 succeeds without touching either array.
    if (n < 0) return qn_kNegativeCount;
    // qn_affine3MapPoint's formula with the record in registers.
    const qn_Mat3 m = a->m;
    const double t0 = a->t0, t1 = a->t1, t2 = a->t2;
    for (std::int32_t i = 0; i < n; ++i) {
        // Each point is read whole before its result is stored, so out may be the same array as
        // in. Arrays that overlap with a shift can overwrite points not yet read.
        const double x = in[i].x, y = in[i].y, z = in[i].z;
        out[i] = qn_Vec3{(m.m00 * x + m.m01 * y + m.m02 * z) + t0,
                         (m.m10 * x + m.m11 * y + m.m12 * z) + t1,
                         (m.m20 * x + m.m21 * y + m.m22 * z) + t2};
    }
    return qn_kOk;
}

// As with qn_affine2Compose, second acts on the point first: the matrix is the product first *
// second, and the translation is first applied to second's translation.
qk_Status qn_affine3Compose(qn_Affine3* out, const qn_Affine3* first, const qn_Affine3* second) {
    qn_Affine3 r;
    qn_mat3Mul(&r.m, &first->m, &second->m);
    const qn_Vec3 t2{second->t0, second->t1, second->t2};
    qn_Vec3 mt;
    qn_mat3MulVec3(&first->m, &t2, &mt);
    r.t0 = mt.x + first->t0;
    r.t1 = mt.y + first->t1;
    r.t2 = mt.z + first->t2;
    *out = r;
    return qn_kOk;
}

qk_Status qn_affine3Invert(const qn_Affine3* source, qn_Affine3* destination) {
    qn_Affine3 r;
    const qk_Status st = qn_mat3Invert(&source->m, &r.m);
    // A singular matrix ends the call before destination is written.
    if (qk_failed(st)) return st;
    const qn_Vec3 t{source->t0, source->t1, source->t2};
    qn_Vec3 mt;
    qn_mat3MulVec3(&r.m, &t, &mt);
    // Undoing M p + t gives M^-1 p - M^-1 t, hence the negated product with the already inverted
    // matrix.
    r.t0 = -mt.x;
    r.t1 = -mt.y;
    r.t2 = -mt.z;
    *destination = r;
    return qn_kOk;
}

// Takes its arguments in the reverse order of qn_affine3Invert, destination first; mind this when
// replacing one call with the other.
qk_Status qn_affine3InvertInto(qn_Affine3* destination, const qn_Affine3* source) {
    return qn_affine3Invert(source, destination);
}

qk_Status qn_affine3Equal(const qn_Affine3* a, const qn_Affine3* b, std::uint32_t* out) {
    // Walks the matrix as nine consecutive doubles from m00, so this depends on qn_Mat3 holding
    // its elements side by side.
    const double* ma = &a->m.m00;
    const double* mb = &b->m.m00;
    *out = 0;
    // The answer is in *out, not in the status, which is qn_kOk for unequal records too. The
    // comparison is exact: 0.0 equals -0.0, and a record containing NaN does not equal even
    // itself.
    for (int i = 0; i < 9; ++i)
        if (!(ma[i] == mb[i])) return qn_kOk;
    if (a->t0 == b->t0 && a->t1 == b->t1 && a->t2 == b->t2) *out = 1;
    return qn_kOk;
}

// The tolerance is absolute and inclusive. NaN gives 0, and so do two equal infinities, whose
// difference is NaN.
int qn_nearlyEqual(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance ? 1 : 0;
}

// Doubles of size 65536 and above are spaced by more than 1e-11, so among those only equal values
// pass.
int qn_nearlyEqualDefault(double a, double b) {
    return qn_nearlyEqual(a, b, 1e-11);
}

// If either argument is NaN the comparison is false and b is returned, so the order of the
// arguments matters; qn_maxDouble does the same.
double qn_minDouble(double a, double b) {
    return a < b ? a : b;
}

double qn_maxDouble(double a, double b) {
    return a > b ? a : b;
}

double qn_square(double x) {
    return x * x;
}

// Converting a double outside the 32-bit range is undefined in C++; the library's answer for
// such values (and NaN) is the processor's "integer indefinite", -2147483648.
std::int32_t qn_floorToInt(double x) {
    const double f = std::floor(x);
    // The limits are tested after floor, so 2147483647.9 is still accepted. INT32_MIN can be a
    // real result as well as the out-of-range answer.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return INT32_MIN;
    return static_cast<std::int32_t>(f);
}

std::int32_t qn_roundToInt(double x) {
    // Halves go away from zero, as the cast drops the fraction: 2.5 becomes 3.0 and gives 3, -2.5
    // becomes -3.0 and gives -3, and 2.4 becomes 2.9 and gives 2.
    const double y = x >= 0.0 ? x + 0.5 : x - 0.5;
    // The bounds are open and one unit wider below than the integer range, because the cast still
    // brings -2147483648.7 to -2147483648.
    if (!(y > -2147483649.0 && y < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(y);
}

qk_Status qn_linearMapInitIdentity(qn_LinearMap1d* map) {
    map->offset = 0.0;
    map->scale = 1.0;
    return qn_kOk;
}

qk_Status qn_linearMapApply(const qn_LinearMap1d* map, double x, double* out) {
    *out = map->scale * x + map->offset;
    return qn_kOk;
}

qk_Status qn_linearMapInvert(const qn_LinearMap1d* map, double y, double* out) {
    // With scale 0 every x maps to offset, so there is no single x to return. Otherwise this
    // undoes qn_linearMapApply: scale 2 and offset 3 take 4 to 11, and 11 back to 4.
    if (map->scale == 0.0) return qn_kSingular;
    *out = (y - map->offset) / map->scale;
    return qn_kOk;
}

qk_Status qn_initRangeUnbounded(qn_Range* range) {
    range->flag = 1;
    // first and second receive the same value, negative infinity where doubles are IEEE.
    range->first = range->second = -HUGE_VAL;
    return qn_kOk;
}

qk_Status qn_initRangeAngle(qn_Range* range) {
    range->flag = 1;
    // Both ends start at -pi, so angles here are in radians.
    range->first = range->second = -3.141592653589793;
    return qn_kOk;
}
