/*
 * Checks polynomial maps of the plane that are stored as flat coefficient arrays. Random maps are
 * evaluated and compared with a direct sum of monomials, and their derivatives and linear
 * approximations with central differences of the evaluation itself. Both comparisons rest on one
 * layout: entry 0 is skipped, then each monomial has a pair of entries, one for each output
 * coordinate, ordered by total degree. A lower order therefore reads a prefix of a higher order's
 * array.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <tqx/numeric/qn_polymap.h>

namespace {

// Row k holds the powers of x and y in monomial k, and must follow the order of the coefficient
// pairs. Degree n starts at row n(n+1)/2, so degree 3 starts at row 6; within a degree the pure
// powers come before the mixed ones.
const int kExp[21][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0},
                         {0, 3}, {2, 1}, {1, 2}, {4, 0}, {0, 4}, {2, 2}, {3, 1},
                         {1, 3}, {5, 0}, {0, 5}, {3, 2}, {2, 3}, {4, 1}, {1, 4}};

std::size_t countOf(std::uint32_t order) {
    std::uint32_t n = 0;
    // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(qn_polyMapCoefCount(order, &n), 0u);
    return n;
}

// Exactly sized, so that AddressSanitizer sees any read past the order's entries.
std::vector<double> randomMap(std::uint32_t order, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> c(countOf(order));
    // Entry 0 stays zero, as it belongs to no monomial.
    for (std::size_t i = 1; i < c.size(); ++i) c[i] = d(gen);
    return c;
}

// The sum of the monomials, term by term.
qn_Vec2 direct(const std::vector<double>& c, qn_Vec2 p) {
    qn_Vec2 r{0, 0};
    // An array of 13 entries gives (13 - 1) / 2 = 6 monomials, which is every term up to degree 2.
    for (std::size_t k = 0; k < (c.size() - 1) / 2; ++k) {
        const double m = std::pow(p.x, kExp[k][0]) * std::pow(p.y, kExp[k][1]);
        r.x += c[2 * k + 1] * m;
        r.y += c[2 * k + 2] * m;
    }
    return r;
}

qn_Vec2 eval(const std::vector<double>& c, std::uint32_t order, qn_Vec2 p) {
    // NaN compares unequal to everything, so an output that was never written fails the
    // comparisons that follow.
    qn_Vec2 out{NAN, NAN};
    EXPECT_EQ(qn_polyMapEval(c.data(), order, &p, &out), 0u);
    return out;
}

TEST(PolyMap, CoefficientCounts) {
    // The counts are 1 + (n+1)(n+2): order 3 gives 1 + 4 * 5 = 21. Counting goes on past order 5,
    // although evaluation does not.
    const std::uint32_t expected[] = {3, 7, 13, 21, 31, 43, 57};
    for (std::uint32_t n = 0; n < 7; ++n) EXPECT_EQ(countOf(n), expected[n]) << n;
    std::uint32_t out = 0;
    // In 32 bits n + 1 would wrap to 0 here and the formula would yield 1, so such an order has to
    // be refused.
    EXPECT_EQ(qn_polyMapCoefCount(0xFFFFFFFFu, &out), qn_kShapeMismatch);
}

TEST(PolyMap, EvaluationMatchesTheMonomialSum) {
    for (std::uint32_t order = 1; order <= 5; ++order) {
        const std::vector<double> c = randomMap(order, order);
        for (const qn_Vec2 p : {qn_Vec2{0.3, -0.7}, qn_Vec2{1.5, 2.0}, qn_Vec2{-2, 0.1}}) {
            const qn_Vec2 a = eval(c, order, p), b = direct(c, p);
            // The bound is absolute near zero and relative for large values, which the fifth
            // powers of 2.0 bring about.
            EXPECT_NEAR(a.x, b.x, 1e-12 * (1 + std::fabs(b.x))) << order;
            EXPECT_NEAR(a.y, b.y, 1e-12 * (1 + std::fabs(b.y))) << order;
        }
    }
}

TEST(PolyMap, IdentityMapsPointsToThemselves) {
    // 43 entries are enough for order 5. They start at 5.0, so a higher coefficient that was not
    // cleared would bend the map.
    std::vector<double> c(43, 5.0);
    ASSERT_EQ(qn_polyMapInitIdentity(c.data(), 43), 0u);
    for (std::uint32_t order = 1; order <= 5; ++order) {
        const qn_Vec2 p = eval(c, order, {1.25, -3.5});
        EXPECT_EQ(p.x, 1.25);
        EXPECT_EQ(p.y, -3.5);
    }
    // A short array is zeroed and left alone beyond its end.
    std::vector<double> shortArray(3, 5.0);
    // The two ones of the identity belong at entries 3 and 6, both past the end of this array, so
    // only zeros can be written.
    ASSERT_EQ(qn_polyMapInitIdentity(shortArray.data(), 3), 0u);
    EXPECT_EQ(shortArray, std::vector<double>(3, 0.0));
}

// Orders outside 1 to 5 are order 1: they read 7 entries of an exactly sized array and no more.
TEST(PolyMap, OrdersOutsideTheRangeAreOrderOne) {
    const std::vector<double> c = randomMap(1, 9);
    const std::vector<double> zeroOrderDerivative(3, 0.0);
    for (std::uint32_t order : {0u, 6u, 7u, 100u, 0xFFFFFFFFu}) {
        const qn_Vec2 p{0.4, 1.1};
        const qn_Vec2 a = eval(c, order, p), b = eval(c, 1, p);
        EXPECT_EQ(a.x, b.x) << order;
        EXPECT_EQ(a.y, b.y) << order;
        std::uint32_t effective = 9;
        ASSERT_EQ(qn_polyMapEffectiveOrder(c.data(), order, &effective), 0u);
        EXPECT_EQ(effective, 1u) << order;
        qn_Affine2 l;
        ASSERT_EQ(qn_polyMapLinearApprox(c.data(), order, &p, zeroOrderDerivative.data(),
                                         zeroOrderDerivative.data(), &l),
                  0u);
        // A map of order 1 is its own linear approximation at any point. Entries 3 and 4 are the
        // effect of x on the two outputs and fill the first column; entries 5 and 6 do the same
        // for y.
        EXPECT_EQ(l.tx, c[1]);
        EXPECT_EQ(l.ty, c[2]);
        EXPECT_EQ(l.m00, c[3]);
        EXPECT_EQ(l.m01, c[5]);
        EXPECT_EQ(l.m10, c[4]);
        EXPECT_EQ(l.m11, c[6]);
        // Derivatives of such orders write nothing.
        std::vector<double> dx(3, 7.0), dy(3, 7.0);
        ASSERT_EQ(qn_polyMapDerivatives(c.data(), order, dx.data(), dy.data()), 0u);
        EXPECT_EQ(dx, std::vector<double>(3, 7.0));
    }
}

TEST(PolyMap, EffectiveOrderIsTheHighestDegreeWithANonZeroEntry) {
    std::vector<double> c(43, 0.0);
    c[3] = c[6] = 1.0;
    std::uint32_t d = 0;
    ASSERT_EQ(qn_polyMapEffectiveOrder(c.data(), 5, &d), 0u);
    EXPECT_EQ(d, 1u);
    // Degree 3 covers entries 13 to 20. The tiny value counts, so the test is against exact zero
    // and not a tolerance.
    c[14] = -1e-300;  // a degree-3 entry
    ASSERT_EQ(qn_polyMapEffectiveOrder(c.data(), 5, &d), 0u);
    EXPECT_EQ(d, 3u);
    c[42] = 2.0;  // the last degree-5 entry
    ASSERT_EQ(qn_polyMapEffectiveOrder(c.data(), 5, &d), 0u);
    EXPECT_EQ(d, 5u);
    // Order 2 looks at the first 13 entries only, so the values at 14 and 42 are out of its sight.
    ASSERT_EQ(qn_polyMapEffectiveOrder(c.data(), 2, &d), 0u);
    EXPECT_EQ(d, 1u) << "the degree-2 entries are all zero";
}

TEST(PolyMap, DerivativesAndLinearApproxAgreeWithFiniteDifferences) {
    // The truncation error of a central difference is near h^2 = 1e-12 and its rounding error near
    // 1e-16 / h = 1e-10, both well below the 1e-7 allowed.
    const double h = 1e-6;
    for (std::uint32_t order = 1; order <= 5; ++order) {
        const std::vector<double> c = randomMap(order, 20 + order);
        // A derivative is one order lower and needs fewer entries: 3 for order 1. An entry left as
        // NaN would spoil the evaluation below.
        std::vector<double> dx(countOf(order - 1), NAN), dy(countOf(order - 1), NAN);
        ASSERT_EQ(qn_polyMapDerivatives(c.data(), order, dx.data(), dy.data()), 0u);
        for (const qn_Vec2 p : {qn_Vec2{0.2, 0.9}, qn_Vec2{-1.3, 0.4}}) {
            const qn_Vec2 f0 = eval(c, order, p);
            const qn_Vec2 fx = eval(c, order, {p.x + h, p.y}), fy = eval(c, order, {p.x, p.y + h});
            const qn_Vec2 bx = eval(c, order, {p.x - h, p.y}), by = eval(c, order, {p.x, p.y - h});
            // The derivative of an order 1 map has order 0, which evaluation treats as order 1; it
            // would read 7 entries from an array of 3.
            if (order > 1) {
                const qn_Vec2 gx = eval(dx, order - 1, p), gy = eval(dy, order - 1, p);
                EXPECT_NEAR(gx.x, (fx.x - bx.x) / (2 * h), 1e-7) << order;
                EXPECT_NEAR(gx.y, (fx.y - bx.y) / (2 * h), 1e-7) << order;
                EXPECT_NEAR(gy.x, (fy.x - by.x) / (2 * h), 1e-7) << order;
                EXPECT_NEAR(gy.y, (fy.y - by.y) / (2 * h), 1e-7) << order;
            }
            qn_Affine2 l;
            ASSERT_EQ(qn_polyMapLinearApprox(c.data(), order, &p, dx.data(), dy.data(), &l), 0u);
            EXPECT_NEAR(l.m00, (fx.x - bx.x) / (2 * h), 1e-7) << order;
            EXPECT_NEAR(l.m01, (fy.x - by.x) / (2 * h), 1e-7) << order;
            EXPECT_NEAR(l.m10, (fx.y - bx.y) / (2 * h), 1e-7) << order;
            EXPECT_NEAR(l.m11, (fy.y - by.y) / (2 * h), 1e-7) << order;
            qn_Vec2 at;
            // The approximation must meet the map at p itself, so its translation is f(p) minus
            // the linear part applied to p, not simply the constant term.
            qn_affine2MapPoint(&l, &p, &at);
            EXPECT_NEAR(at.x, f0.x, 1e-12) << order;
            EXPECT_NEAR(at.y, f0.y, 1e-12) << order;
        }
    }
}

TEST(PolyMap, Vec3FromRefs) {
    const double x = 1, y = 2, z = 3;
    qn_Vec3 v;
    ASSERT_EQ(qn_vec3SetFromRefs(&v, &x, &y, &z), 0u);
    EXPECT_EQ(v.x, 1.0);
    EXPECT_EQ(v.y, 2.0);
    EXPECT_EQ(v.z, 3.0);
}

}  // namespace
