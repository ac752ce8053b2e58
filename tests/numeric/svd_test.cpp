/*
 * Tests the two singular value decompositions and what is built on them: pseudo-inverse, least
 * squares and nearest rotation. Factors are judged by multiplying them back together and by their
 * orthonormality, because the signs of singular vectors are not unique. Failures are checked by
 * status and by outputs that keep their earlier contents. The last test runs the same work with
 * the real processor record and with one that has its extended features cleared, and compares the
 * results bit by bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <tqx/kernel/qk_cpu.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::Mat;

using qn_test::kInf;
using qn_test::kNaN;

using SvdFn = qk_Status (*)(const qn_Matrix*, qn_Matrix*, qn_Matrix*, qn_Matrix*);

// U S V^T over the first m rows of U.
Mat reconstruct(const Mat& u, const Mat& s, const Mat& v, std::int32_t m) {
    // n comes from V because U may have more rows than the input: for a 2 x 3 input qn_matrixSvd
    // returns a 3 x 3 U, and the caller passes m = 2 to leave the padding out.
    const std::int32_t n = v.rows();
    Mat out(m, n);
    for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            // Reads just the diagonal of S, so stray values beside it are not noticed here.
            // Indexing v(j, k) and not v(k, j) is what applies the transpose.
            for (std::int32_t k = 0; k < n; ++k) sum += u(i, k) * s(k, k) * v(j, k);
            out(i, j) = sum;
        }
    return out;
}

TEST(MatrixSvd, DiagonalInputIsSortedWithMatchingVectors) {
    // The values 1, 3, 2 come back as 3, 2, 1, so the columns must move with them: the first
    // belongs to axis 1, the second to axis 2 and the last to axis 0. Signs are free, hence the
    // absolute values.
    const Mat a{{1, 0, 0}, {0, 3, 0}, {0, 0, 2}};
    Mat u, s, v;
    ASSERT_EQ(qn_matrixSvd(a.get(), u.get(), s.get(), v.get()), 0u);
    EXPECT_EQ(s(0, 0), 3.0);
    EXPECT_EQ(s(1, 1), 2.0);
    EXPECT_EQ(s(2, 2), 1.0);
    EXPECT_EQ(s(0, 1), 0.0);
    // The columns follow their values: the first belongs to the input's second axis.
    EXPECT_EQ(std::fabs(u(1, 0)), 1.0);
    EXPECT_EQ(std::fabs(v(1, 0)), 1.0);
    EXPECT_EQ(std::fabs(u(2, 1)), 1.0);
    EXPECT_EQ(std::fabs(v(0, 2)), 1.0);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, 3), a), 1e-15);
}

TEST(MatrixSvdClassic, DiagonalInputKeepsItsOrderWithPositiveValues) {
    // The classic form does not sort: 1, -3, 2 becomes 1, 3, 2 in place. The sign of -3 has to
    // move into the vectors, which the reconstruction confirms.
    const Mat a{{1, 0, 0}, {0, -3, 0}, {0, 0, 2}};
    Mat u, s, v;
    ASSERT_EQ(qn_matrixSvdClassic(a.get(), u.get(), s.get(), v.get()), 0u);
    EXPECT_EQ(s(0, 0), 1.0);
    EXPECT_EQ(s(1, 1), 3.0);
    EXPECT_EQ(s(2, 2), 2.0);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, 3), a), 1e-15);
}

TEST(MatrixSvd, NegativeDiagonalNegatesTheColumnOfV) {
    const Mat a{{-2, 0}, {0, 1}};
    Mat u, s, v;
    ASSERT_EQ(qn_matrixSvd(a.get(), u.get(), s.get(), v.get()), 0u);
    EXPECT_EQ(s(0, 0), 2.0);
    EXPECT_EQ(s(1, 1), 1.0);
    // Flipping a column of U together with its column of V changes nothing, so only their product
    // is fixed: -2 = u * 2 * v requires u * v = -1.
    EXPECT_EQ(u(0, 0) * v(0, 0), -1.0);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, 2), a), 1e-15);
}

TEST(MatrixSvd, WideInputGetsPaddedLeftVectors) {
    const Mat a{{1, 2, 3}, {4, 5, 6}};
    Mat u, s, v;
    ASSERT_EQ(qn_matrixSvd(a.get(), u.get(), s.get(), v.get()), 0u);
    // The two forms differ in shape for wide input. qn_matrixSvd pads U to 3 x 3, while the
    // classic one below keeps the two rows of the input; both have three columns, and either way
    // the first two rows rebuild the input.
    EXPECT_EQ(u.rows(), 3);
    EXPECT_EQ(u.cols(), 3);
    EXPECT_EQ(s.rows(), 3);
    EXPECT_EQ(v.rows(), 3);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, 2), a), 1e-14);
    Mat uc, sc, vc;
    ASSERT_EQ(qn_matrixSvdClassic(a.get(), uc.get(), sc.get(), vc.get()), 0u);
    EXPECT_EQ(uc.rows(), 2);
    EXPECT_EQ(uc.cols(), 3);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(uc, sc, vc, 2), a), 1e-14);
}

struct Shape {
    std::int32_t m, n;
};

// GoogleTest finds this overload through the argument's type and prints a shape as 100x9 where it
// would otherwise dump its bytes.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.m << "x" << s.n;
}

class SvdRandom : public ::testing::TestWithParam<Shape> {};

TEST_P(SvdRandom, BothKernelsReconstructWithOrthonormalFactors) {
    const Shape sh = GetParam();
    // The seed depends on the shape, 24 for 3 x 3 and 709 for 100 x 9, so each shape in the list
    // has its own repeatable matrix.
    const Mat a = qn_test::randomMat(sh.m, sh.n, 7 * sh.m + sh.n);
    // The order matters: the loop below expects sorted values from index 0 only.
    const SvdFn fns[] = {qn_matrixSvd, qn_matrixSvdClassic};
    for (int which = 0; which < 2; ++which) {
        Mat u, s, v;
        ASSERT_EQ(fns[which](a.get(), u.get(), s.get(), v.get()), 0u) << which;
        ASSERT_EQ(s.rows(), sh.n);
        EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, sh.m), a), 1e-12) << which;
        // V is n x n for both kernels, so its orthonormality can be checked for tall and wide
        // shapes alike.
        EXPECT_LT(
            qn_test::maxAbsDiff(qn_test::naiveProduct(v, true, v, false), qn_test::identity(sh.n)),
            1e-12);
        for (std::int32_t i = 0; i < sh.n; ++i) {
            EXPECT_GE(s(i, i), 0.0);
            // Descending order is promised by qn_matrixSvd alone; the classic kernel leaves the
            // values in the order it finds them.
            if (which == 0 && i > 0) {
                EXPECT_GE(s(i - 1, i - 1), s(i, i));
            }
        }
        // For wide input the classic U has only m rows. With 5 x 8 that makes eight columns of
        // length five, which cannot all be orthonormal, so the check is left out there.
        if (sh.m >= sh.n) {
            EXPECT_LT(qn_test::maxAbsDiff(qn_test::naiveProduct(u, true, u, false),
                                          qn_test::identity(sh.n)),
                      1e-12);
        }
    }
}

// Mixes square, tall and wide shapes, down to a single element. The last three step over the stack
// limit in one dimension at a time.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SvdRandom,
    ::testing::Values(Shape{1, 1}, Shape{3, 3}, Shape{9, 9}, Shape{100, 9}, Shape{5, 8},
                      Shape{40, 40}, Shape{2, 1},
                      // the work on the stack up to 16 x 16, beyond on the heap
                      Shape{16, 16}, Shape{17, 16}, Shape{16, 17}));

// The hypotenuses and norms take the sum of squares where it cannot overflow or underflow, and the
// overflow-safe form elsewhere: values near either end of the range decompose as well.
TEST(MatrixSvd, ValuesNearTheEndsOfTheRangeDecompose) {
    // 1e155 squared is 1e310, beyond the largest double, and 1e-155 squared is 1e-310, where
    // digits are already lost. At 1e300 and 1e-300 the squares become infinity and zero.
    for (double scale : {1e155, 1e-155, 1e300, 1e-300}) {
        Mat a = qn_test::randomMat(4, 3, 5);
        for (std::int32_t i = 0; i < 4; ++i)
            for (std::int32_t j = 0; j < 3; ++j) a(i, j) *= scale;
        Mat u, s, v;
        ASSERT_EQ(qn_matrixSvd(a.get(), u.get(), s.get(), v.get()), 0u) << scale;
        Mat r = reconstruct(u, s, v, 4);
        for (std::int32_t i = 0; i < 4; ++i)
            for (std::int32_t j = 0; j < 3; ++j) {
                ASSERT_TRUE(std::isfinite(s(j, j))) << scale;
                // Both sides are divided by the scale to make the tolerance relative. Without
                // that, 1e300 could never come within 1e-12, and at 1e-300 any small result would
                // pass.
                EXPECT_NEAR(r(i, j) / scale, a(i, j) / scale, 1e-12) << scale;
            }
    }
}

TEST(MatrixSvd, RankDeficientInputConverges) {
    // The second row is twice the first and the last is zero, so the rank is 2. The third singular
    // value must come out near zero, and the iteration has to end all the same.
    Mat a{{1, 2, 3}, {2, 4, 6}, {1, 1, 1}, {0, 0, 0}};
    Mat u, s, v;
    ASSERT_EQ(qn_matrixSvd(a.get(), u.get(), s.get(), v.get()), 0u);
    EXPECT_LT(s(2, 2), 1e-14);
    EXPECT_LT(qn_test::maxAbsDiff(reconstruct(u, s, v, 4), a), 1e-14);
}

class SvdBadValues : public ::testing::TestWithParam<double> {};

TEST_P(SvdBadValues, EveryKernelTerminatesWithSingularAndLeavesItsOutputs) {
    const double bad = GetParam();
    // Steps along the diagonal: 0, 4 and 8 become (0, 0), (1, 1) and (2, 2) through pos / 3 and
    // pos % 3.
    for (int pos = 0; pos < 9; pos += 4) {
        Mat a = qn_test::randomMat(3, 3, 11);
        a(pos / 3, pos % 3) = bad;
        const SvdFn fns[] = {qn_matrixSvd, qn_matrixSvdClassic};
        for (int which = 0; which < 2; ++which) {
            // The outputs start as 1 x 1 matrices with distinct values, so both a resize and a
            // write on the way to the failure would be seen.
            Mat u{{42}}, s{{43}}, v{{44}};
            EXPECT_EQ(fns[which](a.get(), u.get(), s.get(), v.get()), 0x80000582u)
                << which << " " << pos;
            EXPECT_EQ(u.rows(), 1);
            EXPECT_EQ(u(0, 0), 42.0);
            EXPECT_EQ(s(0, 0), 43.0);
            EXPECT_EQ(v(0, 0), 44.0);
        }
    }
    // The raw kernel reports the same bound.
    for (std::int32_t n : {1, 2}) {
        // The smallest inputs: the bad value alone, then beside ordinary neighbours.
        Mat w = n == 1 ? Mat{{bad}} : Mat{{bad, 1}, {1, 1}}, u, v, s;
        EXPECT_EQ(qn_svdKernel(w.get(), u.get(), v.get(), s.get()), 0x80000582u) << n;
        // Built afresh and not taken from w, so the classic result does not depend on what the raw
        // kernel did to its input.
        Mat c = n == 1 ? Mat{{bad}} : Mat{{bad, 1}, {1, 1}};
        EXPECT_EQ(qn_matrixSvdClassic(c.get(), u.get(), s.get(), v.get()), 0x80000582u) << n;
    }
}

// A NaN makes ordered comparisons false, so a convergence test may never be met and the loop needs
// a bound to end. The infinities lead there too, since infinity minus infinity is a NaN.
INSTANTIATE_TEST_SUITE_P(Values, SvdBadValues, ::testing::Values(kNaN, kInf, -kInf));

TEST(SvdKernelClassic, NaNNormReachesTheFirstRowWithoutReadingBeforeIt) {
    // Heap arrays of exactly the right size, so that a read of w[-1] would be caught.
    std::vector<double> w(2);
    Mat a{{kNaN, 0}, {0, 1}, {0, 0}}, v(2, 2);
    // Starts at 1, so the kernel has to write the 0. Failing to converge is reported through this
    // flag while the status stays 0, unlike in qn_matrixSvd.
    int converged = 1;
    EXPECT_EQ(qn_svdKernelClassic(a->rows, 3, 2, w.data(), v->rows, &converged), 0u);
    EXPECT_EQ(converged, 0);
    Mat wide(2, 3), vw(3, 3);
    std::vector<double> w3(3);
    EXPECT_EQ(qn_svdKernelClassic(wide->rows, 2, 3, w3.data(), vw->rows, &converged), 0u);
    EXPECT_EQ(converged, 0);
}

TEST(MatrixSvd, NegativeDimensionsAndNarrowKernelInput) {
    // The row pointer is null, so the negative size must be refused before any element is read.
    qn_Matrix bad{nullptr, -2, 3};
    Mat u, s, v;
    EXPECT_EQ(qn_matrixSvd(&bad, u.get(), s.get(), v.get()), 0x80000521u);
    // The raw kernel does no padding and refuses fewer rows than columns, although qn_matrixSvd
    // accepts a 2 x 3 input.
    Mat w(2, 3);
    EXPECT_EQ(qn_svdKernel(w.get(), u.get(), v.get(), s.get()), 0x8000058au);
}

TEST(MatrixPseudoInverse, ZeroCopyDampingAndSmallMatrices) {
    const Mat zero(2, 3);
    Mat out;
    ASSERT_EQ(qn_matrixPseudoInverse(zero.get(), 1e20, out.get()), 0u);
    // The result keeps the 2 x 3 shape of the input and is not 3 x 2, because a zero matrix is
    // copied and not inverted.
    EXPECT_EQ(out.rows(), 2);
    EXPECT_EQ(out.cols(), 3);

    const Mat d{{1, 0}, {0, 1e-12}};
    ASSERT_EQ(qn_matrixPseudoInverse(d.get(), 1e20, out.get()), 0u);
    EXPECT_NEAR(out(0, 0), 1.0, 1e-15);
    EXPECT_NEAR(out(1, 1), 1e8, 1e-6);  // damped: 1e-12 / (1e-10)^2, not 1e12

    // A matrix whose largest singular value is below 10 is still inverted, not copied.
    const Mat small{{2, 0}, {0, 0.5}};
    ASSERT_EQ(qn_matrixPseudoInverse(small.get(), 1e20, out.get()), 0u);
    EXPECT_NEAR(out(0, 0), 0.5, 1e-15);
    EXPECT_NEAR(out(1, 1), 2.0, 1e-15);
    // These two inputs stand on either side of the copy rule: a largest singular value of 1e-8 is
    // still inverted, to 1e8, while one of 3e-10 returns the matrix as it came.
    const Mat tiny{{1e-8, 0}, {0, 1e-8}};
    ASSERT_EQ(qn_matrixPseudoInverse(tiny.get(), 1e20, out.get()), 0u);
    EXPECT_NEAR(out(0, 0), 1e8, 1e-6);
    const Mat negligible{{1e-10, 0}, {0, 3e-10}};
    ASSERT_EQ(qn_matrixPseudoInverse(negligible.get(), 1e20, out.get()), 0u);
    EXPECT_EQ(out(0, 0), 1e-10);  // the copy rule

    // A random tall matrix: the pseudo-inverse is a left inverse.
    const Mat a = qn_test::randomMat(6, 3, 99);
    ASSERT_EQ(qn_matrixPseudoInverse(a.get(), 1e20, out.get()), 0u);
    ASSERT_EQ(out.rows(), 3);
    ASSERT_EQ(out.cols(), 6);
    EXPECT_LT(
        qn_test::maxAbsDiff(qn_test::naiveProduct(out, false, a, false), qn_test::identity(3)),
        1e-12);

    // Wide input: n columns in the result, the last ones belonging to the padding.
    const Mat wide{{1, 0, 0}, {0, 2, 0}};
    ASSERT_EQ(qn_matrixPseudoInverse(wide.get(), 1e20, out.get()), 0u);
    EXPECT_EQ(out.rows(), 3);
    EXPECT_EQ(out.cols(), 3);
    EXPECT_NEAR(out(1, 1), 0.5, 1e-15);

    // The 5 in the output must outlive the failure of the decomposition underneath.
    Mat nan{{kNaN}}, keep{{5}};
    EXPECT_EQ(qn_matrixPseudoInverse(nan.get(), 1e20, keep.get()), 0x80000582u);
    EXPECT_EQ(keep(0, 0), 5.0);
}

TEST(MatrixSolveLeastSquares, FitsALineAndPassesShapeFailures) {
    // y = 2 x + 1 sampled without noise.
    Mat a(5, 2), b(5, 1), x;
    for (int i = 0; i < 5; ++i) {
        a(i, 0) = i;
        a(i, 1) = 1;
        b(i, 0) = 2.0 * i + 1;
    }
    ASSERT_EQ(qn_matrixSolveLeastSquares(a.get(), b.get(), x.get(), 1e20), 0u);
    EXPECT_NEAR(x(0, 0), 2.0, 1e-13);
    EXPECT_NEAR(x(1, 0), 1.0, 1e-13);
    // Four right-hand rows do not fit a matrix of five, and the resulting shape status must reach
    // the caller.
    Mat wrong(4, 1);
    EXPECT_EQ(qn_matrixSolveLeastSquares(a.get(), wrong.get(), x.get(), 1e20), 0x8000058au);
}

TEST(Mat3NearestRotation, RotationsReflectionsAndScaledReflections) {
    const double ang[3] = {0.2, 0.4, -0.9};
    qn_Mat3 rot;
    qn_mat3FromEulerAngles(ang, &rot);
    qn_Mat3 out;
    // A rotation may miss the 1e-15 orthonormality test in its last bits; either way it comes back.
    ASSERT_EQ(qn_mat3NearestRotation(&rot, &out), 0u);
    const double* r = &rot.m00;
    const double* o = &out.m00;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(o[i], r[i], 1e-15);
    const qn_Mat3 ident{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The identity is already orthonormal and has to come back with the same bits.
    ASSERT_EQ(qn_mat3NearestRotation(&ident, &out), 0u);
    EXPECT_EQ(std::memcmp(&out, &ident, sizeof out), 0);

    // A reflection has no nearby rotation to settle on. The plain and the doubled one are refused
    // with different statuses, and a NaN gives the same status as the plain reflection.
    struct Case {
        qn_Mat3 m;
        qk_Status st;
    };
    const Case refused[] = {
        {qn_Mat3{1, 0, 0, 0, 1, 0, 0, 0, -1}, 0x80000582u},
        {qn_Mat3{2, 0, 0, 0, 2, 0, 0, 0, -2}, 0x8000058cu},
        {qn_Mat3{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, 0x80000582u},
    };
    for (const Case& c : refused) {
        qn_Mat3 keep = ident;
        EXPECT_EQ(qn_mat3NearestRotation(&c.m, &keep), c.st);
        EXPECT_EQ(std::memcmp(&keep, &ident, sizeof keep), 0);
    }

    // A scaled, slightly sheared rotation comes back as a rotation.
    qn_Mat3 noisy = rot;
    // Stretches one entry by 1% and shifts another by 0.02, enough that the input is no longer
    // orthonormal but still has a positive determinant.
    noisy.m00 *= 1.01;
    noisy.m12 += 0.02;
    ASSERT_EQ(qn_mat3NearestRotation(&noisy, &out), 0u);
    qn_Mat3 t, p;
    qn_mat3Transpose(&out, &t);
    // The destination comes first, so p is the transpose of out times out. It must be the
    // identity, whose diagonal sits at the indices 0, 4 and 8 that i % 4 == 0 picks.
    qn_mat3Mul(&p, &t, &out);
    const double* pp = &p.m00;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(pp[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-14);
    // A reflection passes the orthonormality check as well; only the determinant of +1 tells a
    // rotation from it.
    double det;
    qn_mat3Determinant(&out, &det);
    EXPECT_NEAR(det, 1.0, 1e-14);
}

// The AVX paths (rotations of the SVD sweeps, the eight-step elimination passes and the wide
// substitutions of the inverse, the blocked product) give the same bits as the two-lane paths
// that a processor record without AVX selects.
TEST(NumericVectorPaths, AvxAndTwoLanePathsAgreeBitForBit) {
    qk_CpuInfo info;
    ASSERT_EQ(qk_getCpuInfo(&info), 0u);
    // Without AVX both runs would take the same path and the comparison would prove nothing.
    if ((info.extendedFeatures & qk_kCpuAVX) == 0) GTEST_SKIP() << "no AVX here";
    struct Outputs {
        Mat u, s, v, inv, product, narrow;
    };
    const auto run = [](const Mat& a) {
        // The checks in here are EXPECT because ASSERT returns without a value, which a lambda
        // returning Outputs does not allow.
        Outputs o;
        EXPECT_EQ(qn_matrixSvd(a.get(), o.u.get(), o.s.get(), o.v.get()), 0u);
        EXPECT_EQ(qn_matrixInvert(a.get(), o.inv.get()), 0u);
        EXPECT_EQ(qn_matrixMul(a.get(), a.get(), o.product.get()), 0u);
        // A product whose shape leaves tails of rows and of columns beyond the blocks.
        const Mat b = qn_test::randomMat(a.cols(), a.rows() / 2 + 3, 5);
        EXPECT_EQ(qn_matrixMul(a.get(), b.get(), o.narrow.get()), 0u);
        return o;
    };
    // Compares bytes and not values, so 0.0 against -0.0 counts as a difference too. Shapes are
    // checked first, since the row loop would otherwise read beyond the smaller matrix.
    const auto same = [](const Mat& x, const Mat& y) {
        if (x.rows() != y.rows() || x.cols() != y.cols()) return false;
        for (std::int32_t i = 0; i < x.rows(); ++i)
            if (std::memcmp(x.get()->rows[i], y.get()->rows[i], sizeof(double) * x.cols()) != 0)
                return false;
        return true;
    };
    for (std::int32_t n : {17, 40, 67}) {
        const Mat a = qn_test::randomMat(n, n, 300 + n);
        const Outputs wide = run(a);
        qk_CpuInfo narrow = info;
        // Starts from the real record and clears only the extended features, so the rest still
        // describes this processor.
        narrow.extendedFeatures = 0;
        ASSERT_EQ(qk_setCpuInfoOverride(&narrow), 0u);
        const Outputs twoLane = run(a);
        // The override holds until it is reset. Left in place, it would make the next size run the
        // two-lane path twice and would carry over into later tests.
        ASSERT_EQ(qk_resetCpuInfo(), 0u);
        EXPECT_TRUE(same(wide.u, twoLane.u)) << n;
        EXPECT_TRUE(same(wide.s, twoLane.s)) << n;
        EXPECT_TRUE(same(wide.v, twoLane.v)) << n;
        EXPECT_TRUE(same(wide.inv, twoLane.inv)) << n;
        EXPECT_TRUE(same(wide.product, twoLane.product)) << n;
        EXPECT_TRUE(same(wide.narrow, twoLane.narrow)) << n;
    }
}

}  // namespace
