#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_lu.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::Mat;

using qn_test::kNaN;

struct Factored {
    int ok;
    double parity;
    std::vector<std::int32_t> pivots;
};

Factored factor(Mat& a, int strict) {
    const std::int32_t n = a.rows();
    Factored f{0, 0.0, std::vector<std::int32_t>(n, -7)};
    std::vector<double> scale(n);
    f.ok = qn_luDecompose(a->rows, n, f.pivots.data(), &f.parity, scale.data(), strict);
    return f;
}

TEST(LuDecompose, ExchangeParityAndPivots) {
    Mat a{{0, 1}, {1, 0}};
    const Factored f = factor(a, 1);
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.parity, -1.0);
    EXPECT_EQ(f.pivots, (std::vector<std::int32_t>{1, 1}));
}

TEST(LuDecompose, StrictAndTolerantPivotRule) {
    struct Case {
        const char* name;
        Mat m;
        int strict, tolerant;  // results of the two modes
    };
    const double justAbove = 1.0000000000000002e-14;
    Case cases[] = {
        {"rank one", Mat{{1, 2}, {2, 4}}, 0, 1},
        {"diag(1, 1e-14)", Mat{{1, 0}, {0, 1e-14}}, 0, 1},
        {"pivot just above the tolerance", Mat{{1, 0}, {0, justAbove}}, 1, 1},
        {"zero row", Mat{{1, 2}, {0, 0}}, 0, 0},
        {"zero matrix", Mat{{0, 0}, {0, 0}}, 0, 0},
        {"NaN row", Mat{{kNaN, kNaN}, {1, 2}}, 0, 0},
    };
    for (Case& c : cases) {
        Mat s = c.m, t = c.m;
        EXPECT_EQ(factor(s, 1).ok, c.strict) << c.name;
        EXPECT_EQ(factor(t, 0).ok, c.tolerant) << c.name;
    }
    // The tolerant mode puts exactly 1e-12 in place of the vanished pivot.
    Mat r{{1, 2}, {2, 4}};
    ASSERT_EQ(factor(r, 0).ok, 1);
    EXPECT_EQ(r(1, 1), 1e-12);
    Mat tiny{{1, 0}, {0, -1e-15}};
    ASSERT_EQ(factor(tiny, 0).ok, 1);
    EXPECT_EQ(tiny(1, 1), 1e-12);  // positive whatever the sign
    Mat keep{{1, 0}, {0, justAbove}};
    ASSERT_EQ(factor(keep, 1).ok, 1);
    EXPECT_EQ(keep(1, 1), justAbove);
}

TEST(LuDecompose, AllNaNColumnStillAssignsItsPivotRowAndFails) {
    // The scaled values of column 0 are NaN, so no row ever beats the running maximum.
    Mat a{{kNaN, 1, 0}, {kNaN, 0, 1}, {kNaN, 1, 1}};
    Mat b = a;
    const Factored strict = factor(a, 1);
    EXPECT_EQ(strict.ok, 0);
    EXPECT_EQ(strict.pivots[0], 0);
    const Factored tolerant = factor(b, 0);
    EXPECT_EQ(tolerant.pivots[0], 0);
    for (std::int32_t p : tolerant.pivots) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 3);
    }
}

TEST(LuDecompose, RandomMatricesAreReconstructedFromTheirFactors) {
    for (std::int32_t n : {1, 3, 9, 40}) {
        const Mat a = qn_test::randomMat(n, n, 100 + n);
        Mat lu = a;
        const Factored f = factor(lu, 1);
        ASSERT_EQ(f.ok, 1) << n;
        // Apply the recorded exchanges to A, then compare with L U.
        Mat pa = a;
        for (std::int32_t j = 0; j < n; ++j)
            for (std::int32_t k = 0; k < n; ++k) std::swap(pa(j, k), pa(f.pivots[j], k));
        double det = f.parity;
        for (std::int32_t i = 0; i < n; ++i) {
            det *= lu(i, i);
            for (std::int32_t j = 0; j < n; ++j) {
                double s = 0.0;
                for (std::int32_t k = 0; k <= std::min(i, j); ++k)
                    s += (k == i ? 1.0 : lu(i, k)) * lu(k, j);
                EXPECT_NEAR(s, pa(i, j), 1e-12) << n << " " << i << " " << j;
            }
        }
        EXPECT_TRUE(std::isfinite(det));
    }
}

// Crout's column-by-column order, kept here as the reference the elimination must match
// bit for bit.
int croutReference(Mat& m, std::vector<std::int32_t>& piv) {
    const std::int32_t n = m.rows();
    double** a = m->rows;
    std::vector<double> scale(n);
    for (std::int32_t i = 0; i < n; ++i) {
        double big = 0.0;
        for (std::int32_t j = 0; j < n; ++j) big = std::max(big, std::fabs(a[i][j]));
        if (big == 0.0) return 0;
        scale[i] = 1.0 / big;
    }
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < j; ++i) {
            double sum = a[i][j];
            for (std::int32_t k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        std::int32_t imax = j;
        for (std::int32_t i = j; i < n; ++i) {
            double sum = a[i][j];
            for (std::int32_t k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const double d = scale[i] * std::fabs(sum);
            if (d >= big) {
                big = d;
                imax = i;
            }
        }
        if (imax != j) {
            for (std::int32_t k = 0; k < n; ++k) std::swap(a[imax][k], a[j][k]);
            scale[imax] = scale[j];
        }
        piv[j] = imax;
        if (std::fabs(a[j][j]) < 1.0000000000000002e-14) a[j][j] = 1e-12;
        if (j != n - 1)
            for (std::int32_t i = j + 1; i < n; ++i) a[i][j] *= 1.0 / a[j][j];
    }
    return 1;
}

TEST(LuDecompose, MatchesCroutsOrderBitForBit) {
    for (std::int32_t n : {2, 5, 16, 33}) {
        Mat a = qn_test::randomMat(n, n, 700 + n);
        // A few exact ties and a rank-deficient tail exercise the pivot choice and the tolerant
        // rule.
        a(1, 0) = a(0, 0);
        for (std::int32_t j = 0; j < n; ++j) a(n - 1, j) = 2.0 * a(n - 2, j);
        Mat ref = a;
        std::vector<std::int32_t> refPiv(n);
        ASSERT_EQ(croutReference(ref, refPiv), 1);
        const Factored f = factor(a, 0);
        ASSERT_EQ(f.ok, 1);
        EXPECT_EQ(f.pivots, refPiv) << n;
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = 0; j < n; ++j)
                EXPECT_EQ(a(i, j), ref(i, j)) << n << " " << i << " " << j;
    }
}

// Up to four unknowns take a path of their own, more four steps per pass, and from 32 on eight:
// all must still match the reference bit for bit, on random systems and on nearly singular ones,
// in both pivot modes (the strict mode may refuse what the tolerant one patches, like the
// reference). 41 and 67 leave rows beyond the eight-step panels that end inside a vector.
TEST(LuDecompose, FixedSizesAndFourStepPassesMatchCroutsOrder) {
    for (std::int32_t n : {1, 2, 3, 4, 6, 8, 9, 13, 41, 67, 200}) {
        for (int nearSingular = 0; nearSingular < 2; ++nearSingular) {
            Mat a = qn_test::randomMat(n, n, 900 + n + 1000 * nearSingular);
            if (nearSingular && n > 1) {
                for (std::int32_t j = 0; j < n; ++j) a(n - 1, j) = a(0, j) * (1.0 + 1e-15);
                a(n - 1, 0) += 1e-16;
            }
            for (int strict = 0; strict < 2; ++strict) {
                Mat ref = a, got = a;
                std::vector<std::int32_t> refPiv(n);
                const int refOk = croutReference(ref, refPiv);
                const Factored f = factor(got, strict);
                const bool refSmall = [&] {
                    for (std::int32_t i = 0; i < n; ++i)
                        if (ref(i, i) == 1e-12) return true;
                    return false;
                }();
                const char* what = nearSingular ? "near-singular" : "random";
                ASSERT_EQ(refOk, 1) << n << " " << what;
                if (strict && refSmall) {
                    EXPECT_EQ(f.ok, 0) << n << " " << what;
                    continue;
                }
                ASSERT_EQ(f.ok, 1) << n << " " << what << " " << strict;
                EXPECT_EQ(f.pivots, refPiv) << n << " " << what;
                for (std::int32_t i = 0; i < n; ++i)
                    for (std::int32_t j = 0; j < n; ++j)
                        ASSERT_EQ(got(i, j), ref(i, j)) << n << " " << what << " " << i << " " << j;
            }
        }
    }
}

TEST(MatrixLu, WrappersCheckShapesAndSolveBothVectorShapes) {
    Mat rect(2, 3);
    std::int32_t* piv = nullptr;
    EXPECT_EQ(qn_matrixLuDecompose(rect.get(), &piv, 1), 0x8000058au);
    EXPECT_EQ(piv, nullptr);

    Mat singular{{1, 2}, {2, 4}};
    EXPECT_EQ(qn_matrixLuDecompose(singular.get(), &piv, 1), 0x80000582u);
    EXPECT_EQ(piv, nullptr);  // freed again on failure

    const Mat a{{4, 1, 2}, {1, 5, 3}, {2, 3, 6}};
    Mat lu = a;
    ASSERT_EQ(qn_matrixLuDecompose(lu.get(), &piv, 1), 0u);
    ASSERT_NE(piv, nullptr);
    Mat wide(1, 4);
    EXPECT_EQ(qn_matrixLuSolve(lu.get(), wide.get(), piv), 0x8000058au);
    EXPECT_EQ(qn_matrixLuSolve(rect.get(), wide.get(), piv), 0x8000058au);
    for (bool column : {true, false}) {
        Mat b = column ? Mat{{1}, {2}, {3}} : Mat{{1, 2, 3}};
        ASSERT_EQ(qn_matrixLuSolve(lu.get(), b.get(), piv), 0u);
        const double* x = b->rows[0];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a(i, 0) * x[0] + a(i, 1) * x[1] + a(i, 2) * x[2], i + 1.0, 1e-14);
    }
    // A pivot record naming a row outside the matrix is refused, not followed.
    std::int32_t bad[3] = {0, 7, 2};
    Mat b{{1, 2, 3}};
    EXPECT_EQ(qn_matrixLuSolve(lu.get(), b.get(), bad), 0x8000058au);
    EXPECT_EQ(b(0, 1), 2.0);
    qk_freeT(&piv);
}

TEST(MatrixInvert, InPlaceRandomAndSingular) {
    for (std::int32_t n : {1, 2, 9, 30}) {
        const Mat a = qn_test::randomMat(n, n, 200 + n);
        Mat inv = a;
        ASSERT_EQ(qn_matrixInvert(inv.get(), inv.get()), 0u) << n;  // out is A itself
        EXPECT_LT(
            qn_test::maxAbsDiff(qn_test::naiveProduct(a, false, inv, false), qn_test::identity(n)),
            1e-10);
    }
    Mat rect(2, 3), out{{5}};
    EXPECT_EQ(qn_matrixInvert(rect.get(), out.get()), 0x8000058au);
    Mat singular{{1, 2}, {2, 4}};
    EXPECT_EQ(qn_matrixInvert(singular.get(), out.get()), 0x80000582u);
    EXPECT_EQ(out.rows(), 1);
    EXPECT_EQ(out(0, 0), 5.0);
    EXPECT_EQ(singular(1, 1), 4.0);  // the input is not touched
    Mat nan{{kNaN, 1}, {1, 1}};
    EXPECT_EQ(qn_matrixInvert(nan.get(), out.get()), 0x80000582u);
}

// Small inverses take their own path; every size must give exactly the columns that solving
// with the factors gives.
TEST(MatrixInvert, EverySizeEqualsSolvingEachColumnWithTheFactors) {
    for (std::int32_t n : {1, 3, 5, 9, 12, 16, 17, 24, 41, 90, -9, -16, -41, -90}) {
        // Negative: a sparse, row-permuted matrix, whose columns start with long runs of zeros.
        // 90 ends with a wide block that overlaps the one before.
        const bool sparse = n < 0;
        if (sparse) n = -n;
        Mat a = qn_test::randomMat(n, n, 300 + n);
        if (sparse)
            for (std::int32_t i = 0; i < n; ++i)
                for (std::int32_t j = 0; j < n; ++j)
                    if (j != (i * 7 + 3) % n && (i + j) % 5 != 0) a(i, j) = 0.0;
        Mat inv;
        ASSERT_EQ(qn_matrixInvert(a.get(), inv.get()), 0u) << n;
        Mat lu = a;
        std::int32_t* piv = nullptr;
        ASSERT_EQ(qn_matrixLuDecompose(lu.get(), &piv, 1), 0u);
        for (std::int32_t c = 0; c < n; ++c) {
            Mat e(n, 1);
            e(c, 0) = 1.0;
            ASSERT_EQ(qn_matrixLuSolve(lu.get(), e.get(), piv), 0u);
            for (std::int32_t r = 0; r < n; ++r)
                ASSERT_EQ(inv(r, c), e(r, 0)) << n << " " << r << " " << c;
        }
        qk_freeT(&piv);
    }
}

}  // namespace
