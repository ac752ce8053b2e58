/*
 * Checks two cubic solvers: one returns the real roots of x^3 + a x^2 + b x + c in an array, the
 * other the single wanted solution of k x^3 + x = y. Small wrappers call them and check the
 * status, and the tests then put the roots back into the equation. Known roots, the order they
 * come in, NaN input and very small k are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_cubic.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::kNaN;

// The roots are copied out before the array is destroyed, since r.data goes with it. The status
// uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<double> roots(double a, double b, double c) {
    qk_Array r;
    qn_doubleArrayInit(&r, 0);
    EXPECT_EQ(qn_cubicRoots(a, b, c, &r), 0u);
    const auto* d = static_cast<const double*>(r.data);
    std::vector<double> out(d, d + r.count);
    qk_arrayDestroy(&r);
    return out;
}

double cubicAt(double a, double b, double c, double x) {
    return ((x + a) * x + b) * x + c;
}

TEST(CubicRoots, BranchesGiveTheirRootsInOrder) {
    struct Case {
        double a, b, c;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0}},     // triple root: the double-root branch
        {0, -1, 0, {-1, 1, 0}},   // three distinct roots
        {-3, 3, -1, {1, 1, 1}},   // (x - 1)^3
        {-4, 5, -2, {2, 1, 1}},   // (x - 1)^2 (x - 2): -2A - a/3 first
        {0, 0, -8, {2}},          // one real root
        {-6, 11, -6, {1, 3, 2}},  // (x - 1)(x - 2)(x - 3)
    };
    // Roots are compared by position, so the solver's unsorted order, such as 1, 3, 2, is part of
    // what callers get. The looser 1e-6 suits repeated roots: near a double root an error of 1e-6
    // changes the cubic by only about 1e-12.
    for (const Case& c : cases) {
        const std::vector<double> r = roots(c.a, c.b, c.c);
        ASSERT_EQ(r.size(), c.expected.size()) << c.a << " " << c.b << " " << c.c;
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_NEAR(r[i], c.expected[i], 1e-6) << i;
            EXPECT_NEAR(cubicAt(c.a, c.b, c.c, r[i]), 0.0, 1e-9);
        }
    }
}

TEST(CubicRoots, NaNCoefficientsGiveOneNaNRoot) {
    for (int which = 0; which < 3; ++which) {
        double k[3] = {1, -2, 0.5};
        k[which] = kNaN;
        const std::vector<double> r = roots(k[0], k[1], k[2]);
        ASSERT_EQ(r.size(), 1u) << which;
        EXPECT_TRUE(std::isnan(r[0]));
    }
}

TEST(CubicRoots, AnArrayOfOtherElementsIsRefused) {
    qk_Array r;
    qn_byteArrayInit(&r, 0);
    EXPECT_EQ(qn_cubicRoots(0, -1, 0, &r), qn_kShapeMismatch);
    qk_arrayDestroy(&r);
}

double axis(double y, double k) {
    double x = kNaN;
    EXPECT_EQ(qn_solveCubicAxis(y, k, &x), 0u);
    return x;
}

TEST(SolveCubicAxis, SolvesKx3PlusXEqualsY) {
    struct Case {
        double y, k;
    };
    const Case cases[] = {{0.0, 0.3},  {1.0, 0.5},    {-250.0, 2e-4}, {3.0, 1e-6},
                          {0.5, -0.1}, {-0.8, -0.05}, {40.0, -0.5},   {-7.0, -3.0}};
    for (const Case& c : cases) {
        const double x = axis(c.y, c.k);
        EXPECT_NEAR(c.k * x * x * x + x, c.y, 1e-9 * (1 + std::fabs(c.y))) << c.y << " " << c.k;
    }
    EXPECT_NEAR(axis(0.0, 0.3), 0.0, 1e-12);
}

TEST(SolveCubicAxis, TinyKGivesYAndThreeRootsGiveTheOneNearestY) {
    for (double k : {0.0, 1e-11, -1e-11, 5e-12}) EXPECT_EQ(axis(2.5, k), 2.5) << k;
    // k x^3 + x = y with small negative k has three real solutions: the one near y is wanted.
    const double y = 0.5, k = -0.01;
    // The three solutions lie near 0.501, 9.74 and -10.24. All of them satisfy the equation, so
    // the distance to y is what tells the right one.
    const double x = axis(y, k);
    EXPECT_NEAR(k * x * x * x + x, y, 1e-12);
    EXPECT_LT(std::fabs(x - y), 0.01);
}

TEST(SolveCubicAxis, NaNInGivesNaNOut) {
    EXPECT_TRUE(std::isnan(axis(1.0, kNaN)));
    for (double k : {0.0, 0.5, -0.5, -1e-3}) EXPECT_TRUE(std::isnan(axis(kNaN, k))) << k;
}

}  // namespace
