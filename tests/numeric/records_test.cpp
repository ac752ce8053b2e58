/*
 * Checks the small fixed-size records: vectors, 2x2 and 3x3 matrices, affine maps, a
 * one-dimensional linear map and ranges, along with scalar rounding and comparison. The failure
 * cases share a pattern: the output is given known values, the call must return its error code,
 * and the output must still hold those values. Several calls pass one record as both input and
 * output, which works only if the inputs are read before results are stored over them. Exact
 * comparison is kept for arithmetic without rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <tqx/numeric/qn_records.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::kInf;
using qn_test::kNaN;

TEST(Vec2DivScalar, ZeroNegativeZeroAndNaNFailAndLeaveTheOutput) {
    const qn_Vec2 v{3.0, 4.0};
    // -0.0 equals 0.0, so one comparison catches both, but NaN is unequal to everything and needs
    // a condition of its own.
    for (double s : {0.0, -0.0, kNaN}) {
        qn_Vec2 out{7.0, 8.0};
        EXPECT_EQ(qn_vec2DivScalar(&out, &v, s), 0x80000583u) << s;
        EXPECT_EQ(out.x, 7.0);
        EXPECT_EQ(out.y, 8.0);
    }
    qn_Vec2 out;
    ASSERT_EQ(qn_vec2DivScalar(&out, &v, 2.0), 0u);
    EXPECT_EQ(out.x, 1.5);
    EXPECT_EQ(out.y, 2.0);
}

TEST(Rounding, TiesGoAwayFromZeroAndOutOfRangeGivesIntegerIndefinite) {
    struct Case {
        double x;
        std::int32_t round, floor;
    };
    // 2147483647.4 rounds down and fits, while 2147483647.5 rounds away from zero to 2^31, which
    // does not fit; its floor still does. INT32_MIN is both the marker for values out of range and
    // the true result for -2^31, so the result alone cannot tell them apart.
    const Case cases[] = {
        {2.5, 3, 2},
        {-2.5, -3, -3},
        {-0.5, -1, -1},
        {0.49, 0, 0},
        {2147483647.0, 2147483647, 2147483647},
        {-2147483648.0, INT32_MIN, INT32_MIN},
        {2147483647.4, 2147483647, 2147483647},
        {2147483647.5, INT32_MIN, 2147483647},
        {3e9, INT32_MIN, INT32_MIN},
        {-3e9, INT32_MIN, INT32_MIN},
        {kNaN, INT32_MIN, INT32_MIN},
        {kInf, INT32_MIN, INT32_MIN},
        {-kInf, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qn_roundToInt(c.x), c.round) << c.x;
        EXPECT_EQ(qn_floorToInt(c.x), c.floor) << c.x;
    }
}

TEST(Scalars, MinAndMaxOfEqualValuesReturnTheSecondArgument) {
    // The two zeros compare equal, so EXPECT_EQ could not tell which argument came back; the sign
    // bit can.
    EXPECT_TRUE(std::signbit(qn_minDouble(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(qn_minDouble(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(qn_maxDouble(0.0, -0.0)));
    EXPECT_EQ(qn_minDouble(1.0, 2.0), 1.0);
    EXPECT_EQ(qn_maxDouble(1.0, 2.0), 2.0);
    // The difference is exactly 0.5, so the tolerance itself still counts as near.
    EXPECT_EQ(qn_nearlyEqual(1.0, 1.5, 0.5), 1);
    EXPECT_EQ(qn_nearlyEqual(1.0, 1.5, 0.4), 0);
    // These two calls place the default tolerance between 1e-12 and 1e-10.
    EXPECT_EQ(qn_nearlyEqualDefault(1.0, 1.0 + 1e-12), 1);
    EXPECT_EQ(qn_nearlyEqualDefault(1.0, 1.0 + 1e-10), 0);
}

qn_Mat3 diag3(double a, double b, double c) {
    return qn_Mat3{a, 0, 0, 0, b, 0, 0, 0, c};
}

TEST(Mat3Invert, DeterminantAndCofactorThresholds) {
    struct Case {
        const char* name;
        qn_Mat3 m;
        bool ok;
    };
    // Three factors of this size multiply to about 1e-151, just under the limit for the
    // determinant.
    const double c151 = std::cbrt(1e-151);
    // The determinant alone does not decide: diag(1e-20, 1, 1) has 1e-20, far above 1e-150, yet
    // fails, since its inverse would need an element of 1e20. diag(1e-6, 1e6, 1) has determinant 1
    // and passes. The matrix of 1 to 9 has determinant -3 + 12 - 9 = 0.
    const Case cases[] = {
        {"det 1e-151", diag3(c151, c151, c151), false},
        {"det 1e-150 exactly is not above it", diag3(1e-150, 1.0, 1.0), false},
        {"diag(1e-6, 1e6, 1)", diag3(1e-6, 1e6, 1.0), true},
        {"diag(1e-20, 1, 1)", diag3(1e-20, 1.0, 1.0), false},
        {"zero", diag3(0, 0, 0), false},
        {"NaN element", diag3(kNaN, 1.0, 1.0), false},
        {"infinite element", diag3(kInf, 1.0, 1.0), false},
        {"rank two", qn_Mat3{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"general", qn_Mat3{2, -1, 0, -1, 2, -1, 0, -1, 2}, true},
    };
    for (const Case& c : cases) {
        qn_Mat3 out;
        qn_mat3Set(&out, 9, 9, 9, 9, 9, 9, 9, 9, 9);
        const qk_Status st = qn_mat3Invert(&c.m, &out);
        if (!c.ok) {
            EXPECT_EQ(st, 0x80000582u) << c.name;
            EXPECT_EQ(out.m00, 9.0) << c.name;
            EXPECT_EQ(out.m22, 9.0) << c.name;
            continue;
        }
        ASSERT_EQ(st, 0u) << c.name;
        qn_Mat3 prod;
        qn_mat3Mul(&prod, &c.m, &out);
        const double* p = &prod.m00;
        // The nine elements are walked row by row from m00, so the diagonal sits at 0, 4 and 8,
        // the multiples of 4.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(p[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12) << c.name << " " << i;
    }
}

TEST(Mat3, MulAliasesTransposeAndDeterminant) {
    qn_Mat3 a{1, 2, 3, 4, 5, 6, 7, 8, 10};
    // Multiplying by this permutation turns the row (1, 2, 3) into (3, 1, 2). Every element moves,
    // so overwriting a row while it is still being read would show.
    const qn_Mat3 b{0, 1, 0, 0, 0, 1, 1, 0, 0};
    qn_Mat3 expect;
    qn_mat3Mul(&expect, &a, &b);
    qn_mat3Mul(&a, &a, &b);  // out aliases the first input
    EXPECT_EQ(std::memcmp(&a, &expect, sizeof a), 0);
    qn_Mat3 t;
    qn_mat3Transpose(&a, &t);
    EXPECT_EQ(t.m01, a.m10);
    EXPECT_EQ(t.m20, a.m02);
    double det;
    const qn_Mat3 m{1, 2, 3, 4, 5, 6, 7, 8, 10};
    qn_mat3Determinant(&m, &det);
    // Along the first row: 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_DOUBLE_EQ(det, -3.0);
}

TEST(Mat3FromEulerAngles, IsRxRyRzAndOrthonormal) {
    const double single[3] = {0.3, 0.0, 0.0};
    qn_Mat3 r;
    qn_mat3FromEulerAngles(single, &r);
    // With only the first angle set, the signs of the two sines fix the direction of rotation for
    // column vectors.
    EXPECT_DOUBLE_EQ(r.m11, std::cos(0.3));
    EXPECT_DOUBLE_EQ(r.m12, -std::sin(0.3));
    EXPECT_DOUBLE_EQ(r.m21, std::sin(0.3));
    const double angles[3] = {0.3, -0.7, 1.1};
    qn_mat3FromEulerAngles(angles, &r);
    // The first row of Rx Ry Rz is that of Ry Rz: (cb cg, -cb sg, sb).
    EXPECT_NEAR(r.m00, std::cos(-0.7) * std::cos(1.1), 1e-15);
    EXPECT_NEAR(r.m01, -std::cos(-0.7) * std::sin(1.1), 1e-15);
    EXPECT_NEAR(r.m02, std::sin(-0.7), 1e-15);
    qn_Mat3 rt, prod;
    qn_mat3Transpose(&r, &rt);
    // The rows of a rotation are orthogonal unit vectors, so the product with its transpose is the
    // identity.
    qn_mat3Mul(&prod, &r, &rt);
    const double* p = &prod.m00;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-15);
}

TEST(Affine2, InvertComposeAndSingular) {
    qn_Affine2 a;
    // The arguments are the matrix row by row, then the translation. The determinant is 2 * 3 - 1
    // * (-1) = 7, so an inverse exists.
    qn_affine2Set(&a, 2, 1, -1, 3, 5, -7);
    EXPECT_EQ(a.tx, 5.0);  // the translation is stored first
    qn_Affine2 inv, id;
    ASSERT_EQ(qn_affine2Invert(&a, &inv), 0u);
    qn_affine2Compose(&id, &a, &inv);
    EXPECT_NEAR(id.m00, 1.0, 1e-15);
    EXPECT_NEAR(id.m01, 0.0, 1e-15);
    EXPECT_NEAR(id.tx, 0.0, 1e-14);
    EXPECT_NEAR(id.ty, 0.0, 1e-14);
    const qn_Vec2 p{0.5, 2.0};
    qn_Vec2 q, back;
    qn_affine2MapPoint(&a, &p, &q);
    EXPECT_EQ(q.x, 2 * 0.5 + 1 * 2.0 + 5);
    qn_affine2MapPoint(&inv, &q, &back);
    EXPECT_NEAR(back.x, p.x, 1e-14);
    EXPECT_NEAR(back.y, p.y, 1e-14);

    qn_Affine2 singular, out;
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and out must stay
    // the identity.
    qn_affine2Set(&singular, 1, 2, 2, 4, 0, 0);
    qn_affine2SetIdentity(&out);
    EXPECT_EQ(qn_affine2Invert(&singular, &out), 0x80000582u);
    EXPECT_EQ(out.m00, 1.0);
}

TEST(Affine2FitLeastSquares, FailsOnTooFewOrCollinearPairsAndReproducesAnExactMap) {
    qn_Affine2 truth;
    qn_affine2Set(&truth, 1.5, -0.25, 0.75, 2.0, 10.0, -3.0);
    // The first three points do not lie on one line, so the fit is already determined with n = 3.
    const qn_Vec2 src[] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {-1, 4}};
    qn_Vec2 dst[5];
    for (int i = 0; i < 5; ++i) qn_affine2MapPoint(&truth, &src[i], &dst[i]);
    qn_Affine2 out, untouched;
    qn_affine2SetIdentity(&out);
    untouched = out;
    // An affine map has six unknowns and each pair gives two equations, so two pairs are too few.
    // The targets come before the sources in the argument list.
    EXPECT_EQ(qn_affine2FitLeastSquares(&out, dst, src, 2), 0x80000000u);
    EXPECT_EQ(qn_affine2FitLeastSquares(&out, dst, src, -1), 0x80000000u);
    // Points on one line say nothing about how the map acts across that line, so the count of
    // three does not help.
    const qn_Vec2 collinear[] = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(qn_affine2FitLeastSquares(&out, dst, collinear, 3), 0x80000000u);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    for (int n : {3, 4, 5}) {
        ASSERT_EQ(qn_affine2FitLeastSquares(&out, dst, src, n), 0u) << n;
        EXPECT_NEAR(out.m00, truth.m00, 1e-12);
        EXPECT_NEAR(out.m01, truth.m01, 1e-12);
        EXPECT_NEAR(out.m10, truth.m10, 1e-12);
        EXPECT_NEAR(out.m11, truth.m11, 1e-12);
        EXPECT_NEAR(out.tx, truth.tx, 1e-12);
        EXPECT_NEAR(out.ty, truth.ty, 1e-12);
    }
}

TEST(Affine3, MapPointsCountsInvertAndEqual) {
    qn_Affine3 a;
    // This matrix doubles x and turns (y, z) into (-z, y). With the translation, (1, 1, 1) goes to
    // (2 + 1, -1 + 2, 1 + 3) = (3, 1, 4).
    const qn_Mat3 m{2, 0, 0, 0, 0, -1, 0, 1, 0};
    const qn_Vec3 t{1, 2, 3};
    qn_affine3Set(&a, &m, &t);
    EXPECT_EQ(a.t0, 1.0);
    qn_Vec3 pts[2] = {{1, 1, 1}, {0, 0, 0}};
    qn_Vec3 sentinel = pts[0];
    // A negative count is an error, while zero succeeds; neither may touch the points.
    EXPECT_EQ(qn_affine3MapPoints(&a, -1, pts, pts), 0x80000595u);
    EXPECT_EQ(qn_affine3MapPoints(&a, 0, pts, pts), 0u);
    EXPECT_EQ(std::memcmp(&pts[0], &sentinel, sizeof sentinel), 0);
    ASSERT_EQ(qn_affine3MapPoints(&a, 2, pts, pts), 0u);  // in place
    EXPECT_EQ(pts[0].x, 3.0);
    EXPECT_EQ(pts[0].y, 1.0);
    EXPECT_EQ(pts[0].z, 4.0);
    EXPECT_EQ(pts[1].z, 3.0);

    qn_Affine3 inv, id, ident;
    ASSERT_EQ(qn_affine3Invert(&a, &inv), 0u);
    qn_affine3Compose(&id, &a, &inv);
    qn_affine3SetIdentity(&ident);
    // 7 is neither of the two possible answers, so a call that wrote nothing would be noticed.
    std::uint32_t eq = 7;
    qn_affine3Equal(&id, &ident, &eq);
    EXPECT_EQ(eq, 1u);
    qn_Affine3 into;
    // The output comes first here, the reverse of qn_affine3Invert, and the result must agree bit
    // for bit.
    ASSERT_EQ(qn_affine3InvertInto(&into, &a), 0u);
    EXPECT_EQ(std::memcmp(&into, &inv, sizeof inv), 0);

    qn_Affine3 b = a;
    b.t2 = 99;
    qn_affine3Equal(&a, &b, &eq);
    EXPECT_EQ(eq, 0u);
    b = a;
    // A check for differences above some bound would be false for NaN and miss it, so equality has
    // to be what is tested for.
    b.m.m22 = kNaN;
    qn_affine3Equal(&a, &b, &eq);
    EXPECT_EQ(eq, 0u);

    qn_Affine3 singular = a, out = ident;
    singular.m = qn_Mat3{0, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(qn_affine3Invert(&singular, &out), 0x80000582u);
    EXPECT_EQ(std::memcmp(&out, &ident, sizeof out), 0);
}

TEST(LinearMapAndRanges, InverseFailsOnZeroScaleAndRangesStartAtTheirFloor) {
    qn_LinearMap1d map;
    qn_linearMapInitIdentity(&map);
    // A zero scale sends every input to the same value, so there is nothing to invert and out
    // keeps its 5.
    map.scale = 0.0;
    double out = 5.0;
    EXPECT_EQ(qn_linearMapInvert(&map, 1.0, &out), 0x80000582u);
    EXPECT_EQ(out, 5.0);
    // The offset comes first and the scale second: 4 * 2 + 1 = 9, and back again (9 - 1) / 4 = 2.
    map = qn_LinearMap1d{1.0, 4.0};
    qn_linearMapApply(&map, 2.0, &out);
    EXPECT_EQ(out, 9.0);
    qn_linearMapInvert(&map, 9.0, &out);
    EXPECT_EQ(out, 2.0);
    qn_Range r;
    qn_initRangeUnbounded(&r);
    EXPECT_EQ(r.flag, 1);
    // Both ends start at the lowest value, not at opposite extremes; the angle range below does
    // the same with -pi.
    EXPECT_EQ(r.first, -kInf);
    EXPECT_EQ(r.second, -kInf);
    qn_initRangeAngle(&r);
    EXPECT_EQ(r.first, -3.141592653589793);
    EXPECT_EQ(r.second, -3.141592653589793);
}

TEST(Mat2AndVec2, AlgebraWithAliasing) {
    qn_Mat2 a;
    qn_mat2Set(&a, 1, 2, 3, 4);
    double det;
    qn_mat2Determinant(&a, &det);
    EXPECT_EQ(det, -2.0);
    qn_Mat2 b = a;
    // Storing m00 = 7 into b too early would make m10 come out as 3 * 7 + 4 * 3 = 33 instead of
    // 15.
    qn_mat2Mul(&b, &a, &b);  // aliases the second input
    EXPECT_EQ(b.m00, 7.0);
    EXPECT_EQ(b.m01, 10.0);
    EXPECT_EQ(b.m10, 15.0);
    EXPECT_EQ(b.m11, 22.0);
    qn_Vec2 v{1, 1};
    // The same holds for the vector: with x already replaced by 3, y would be 3 * 3 + 4 = 13
    // instead of 7.
    qn_mat2MulVec2(&a, &v, &v);
    EXPECT_EQ(v.x, 3.0);
    EXPECT_EQ(v.y, 7.0);
    double n, d;
    const qn_Vec2 p{3, 4}, q{0, 0};
    qn_vec2Norm(&p, &n);
    qn_vec2Distance(&p, &q, &d);
    EXPECT_EQ(n, 5.0);
    EXPECT_EQ(d, 5.0);
}

}  // namespace
