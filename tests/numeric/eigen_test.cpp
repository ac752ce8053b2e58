/*
 * Tests the symmetric eigenvalue routines, the condition number and the solver that checks it.
 * Eigenpairs are verified by multiplying back, and solutions by known values or residuals. The
 * solver computes a condition number, compares it with the caller's limit and only then writes a
 * solution, so many tests preset the output to see that failures leave it alone. The symmetric
 * flag selects between two paths, and several tests run both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <tqx/numeric/qn_eigen.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::Mat;

using qn_test::kNaN;

// The eigenvalues come back as one row in no promised order, hence the sort before comparing with
// 1 and 3.
TEST(SymmetricEigenvalues, TwoByTwo) {
    const Mat a{{2, 1}, {1, 2}};
    Mat out;
    ASSERT_EQ(qn_matrixSymmetricEigenvalues(a.get(), out.get()), 0u);
    ASSERT_EQ(out.rows(), 1);
    ASSERT_EQ(out.cols(), 2);
    std::vector<double> v{out(0, 0), out(0, 1)};
    std::sort(v.begin(), v.end());
    EXPECT_NEAR(v[0], 1.0, 1e-15);
    EXPECT_NEAR(v[1], 3.0, 1e-15);
    EXPECT_EQ(a(0, 1), 1.0);  // the input is read only
}

TEST(SymmetricEigenvalues, FailuresLeaveTheOutput) {
    Mat out{{5}};
    const Mat rect(2, 3);
    EXPECT_EQ(qn_matrixSymmetricEigenvalues(rect.get(), out.get()), 0x80000000u);
    const Mat nan{{1, kNaN}, {kNaN, 2}};
    EXPECT_EQ(qn_matrixSymmetricEigenvalues(nan.get(), out.get()), 0x80000582u);
    // With zeros off the diagonal there is nothing to eliminate, so the NaN has to be noticed on
    // the diagonal itself.
    const Mat nanDiag{{kNaN, 0}, {0, 2}};
    EXPECT_EQ(qn_matrixSymmetricEigenvalues(nanDiag.get(), out.get()), 0x80000582u);
    EXPECT_EQ(out.rows(), 1);
    EXPECT_EQ(out(0, 0), 5.0);
}

TEST(TridiagonalQl, EigenvectorsOfRandomSymmetricMatrices) {
    for (std::int32_t n : {1, 2, 3, 9, 25}) {
        Mat a = qn_test::randomMat(n, n, 300 + n);
        // Copies the lower triangle onto the upper one, which makes the random matrix exactly
        // symmetric.
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = 0; j < i; ++j) a(j, i) = a(i, j);
        // The reduction overwrites its matrix, so it works on a copy and a stays intact for the
        // check of a z = d z.
        Mat z = a;
        // Exactly sized heap arrays: a read of d[n] or e[n] would be caught under the sanitizers.
        std::vector<double> d(n), e(n);
        qn_tridiagonalize(z->rows, n, d.data(), e.data(), 1);
        // Takes the diagonal, the off-diagonal and the matrix left by the reduction, and turns the
        // columns of z into eigenvectors. Column k belongs to d[k], so d may be sorted only after
        // the vectors have been checked.
        ASSERT_EQ(qn_tridiagonalQl(d.data(), e.data(), n, z->rows), 1) << n;
        for (std::int32_t k = 0; k < n; ++k)
            for (std::int32_t i = 0; i < n; ++i) {
                double az = 0.0;
                for (std::int32_t j = 0; j < n; ++j) az += a(i, j) * z(j, k);
                EXPECT_NEAR(az, d[k] * z(i, k), 1e-12) << n << " " << k;
            }
        EXPECT_LT(
            qn_test::maxAbsDiff(qn_test::naiveProduct(z, true, z, false), qn_test::identity(n)),
            1e-12);
        // The value-only path gives the same values.
        Mat vals;
        ASSERT_EQ(qn_matrixSymmetricEigenvalues(a.get(), vals.get()), 0u);
        std::vector<double> w(vals->rows[0], vals->rows[0] + n);
        std::sort(w.begin(), w.end());
        std::sort(d.begin(), d.end());
        for (std::int32_t k = 0; k < n; ++k) EXPECT_NEAR(w[k], d[k], 1e-12);
    }
}

TEST(TridiagonalQl, NonConvergenceReturnsZero) {
    std::vector<double> d{kNaN, 1.0, 2.0}, e{0.0, 1.0, 1.0};
    // A NaN on the diagonal keeps the iteration from converging, and the return of 0 reports it.
    // The null matrix asks for values only.
    EXPECT_EQ(qn_tridiagonalQl(d.data(), e.data(), 3, nullptr), 0);
}

TEST(ConditionNumber, TableForBothPaths) {
    struct Case {
        const char* name;
        Mat m;
        double cond;
    };
    // The number is the ratio of largest to smallest magnitude, so diag(-4, 2) gives 2. A matrix
    // that vanishes, or nearly does, gives the fixed 1e28 instead: diag(1e-15, 1e-15) would
    // otherwise have a ratio of 1.
    const Case cases[] = {
        {"zero", Mat(2, 2), 1e28},
        {"diag(1e-15, 1e-15)", Mat{{1e-15, 0}, {0, 1e-15}}, 1e28},
        {"diag(4, 2)", Mat{{4, 0}, {0, 2}}, 2.0},
        {"diag(-4, 2)", Mat{{-4, 0}, {0, 2}}, 2.0},
        {"identity", qn_test::identity(3), 1.0},
    };
    for (const Case& c : cases)
        for (int symmetric : {0, 1}) {
            double cond = -1;
            ASSERT_EQ(qn_matrixConditionNumber(c.m.get(), symmetric, &cond), 0u) << c.name;
            EXPECT_DOUBLE_EQ(cond, c.cond) << c.name << " symmetric " << symmetric;
        }
    double cond = -1;
    const Mat rect(2, 3), nan{{kNaN, 0}, {0, 1}};
    EXPECT_EQ(qn_matrixConditionNumber(rect.get(), 1, &cond), 0x80000000u);
    EXPECT_EQ(qn_matrixConditionNumber(nan.get(), 0, &cond), 0x80000582u);
    EXPECT_EQ(qn_matrixConditionNumber(nan.get(), 1, &cond), 0x80000582u);
    EXPECT_EQ(cond, -1.0);
}

TEST(SolveChecked, LimitShapesAndTolerantPivots) {
    const Mat a{{4, 0}, {0, 2}};
    for (int symmetric : {0, 1}) {
        Mat b{{8}, {2}}, x{{7, 7}};
        double cond = 0;
        // The condition number is 4 / 2 = 2 and a limit of 2.0 still accepts it. The output starts
        // as a row and is reshaped to the column shape of b.
        ASSERT_EQ(qn_matrixSolveChecked(a.get(), b.get(), x.get(), symmetric, &cond, 2.0), 0u);
        EXPECT_EQ(cond, 2.0);
        ASSERT_EQ(x.rows(), 2);
        ASSERT_EQ(x.cols(), 1);
        EXPECT_EQ(x(0, 0), 2.0);
        EXPECT_EQ(x(1, 0), 1.0);
        Mat keep{{7, 7}};
        // Over the limit the condition number is still reported, but the output keeps its shape
        // and values. A NaN limit refuses as well.
        EXPECT_EQ(qn_matrixSolveChecked(a.get(), b.get(), keep.get(), symmetric, &cond, 1.5),
                  0x80000582u);
        EXPECT_EQ(cond, 2.0);
        EXPECT_EQ(keep.rows(), 1);
        EXPECT_EQ(keep(0, 1), 7.0);
        EXPECT_EQ(qn_matrixSolveChecked(a.get(), b.get(), keep.get(), symmetric, &cond, kNaN),
                  0x80000582u);
    }
    double cond = -3;
    Mat x;
    const Mat rect(2, 3), b3{{1, 2, 3}}, b2{{1, 2}};
    EXPECT_EQ(qn_matrixSolveChecked(rect.get(), b2.get(), x.get(), 1, &cond, 1e30), 0x8000058au);
    EXPECT_EQ(qn_matrixSolveChecked(a.get(), b3.get(), x.get(), 0, &cond, 1e30), 0x8000058au);
    EXPECT_EQ(cond, -3.0);  // nothing computed before the shape checks

    // Singular, but within a generous limit: the tolerant LU replaces the vanished pivot.
    const Mat s{{1, 2}, {2, 4}};
    // Elimination leaves a pivot of 0, as the second row is twice the first. The right-hand side
    // here is a row, and the solution comes back as a row too.
    ASSERT_EQ(qn_matrixSolveChecked(s.get(), b2.get(), x.get(), 0, &cond, 1e30), 0u);
    EXPECT_GE(cond, 1e15);
    EXPECT_TRUE(std::isfinite(x(0, 0)));
    EXPECT_TRUE(std::isfinite(x(0, 1)));
    // A zero row fails even the tolerant decomposition.
    const Mat z{{1, 2}, {0, 0}};
    EXPECT_EQ(qn_matrixSolveChecked(z.get(), b2.get(), x.get(), 0, &cond, 1e30), 0x80000582u);
}

TEST(SolveChecked, RandomSystems) {
    for (std::int32_t n : {3, 9, 30}) {
        const Mat a = qn_test::randomMat(n, n, 400 + n), b = qn_test::randomMat(n, 1, 500 + n);
        Mat x;
        double cond;
        ASSERT_EQ(qn_matrixSolveChecked(a.get(), b.get(), x.get(), 0, &cond, 1e12), 0u) << n;
        EXPECT_LT(qn_test::maxAbsDiff(qn_test::naiveProduct(a, false, x, false), b), 1e-11);
    }
}

}  // namespace
