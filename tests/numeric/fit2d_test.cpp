/*
 * Tests least-squares fits of 2D transforms that carry source points onto target points, for the
 * rigid, similarity, orthogonal affine and affine kinds. Most tests make pairs from a known map,
 * run the fit through one wrapper and compare the transform, the rms error and the status. Others
 * check the layers below: the accumulated sums, down to their order of addition, and the error
 * routines. Pairs that do not determine a transform, and NaN input, must give the degenerate
 * status.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <tqx/numeric/qn_fit2d.h>

#include "numeric_test_helpers.h"

namespace {

using qn_test::kNaN;

// Matched by index: targets[i] is the image of sources[i], so both lists must keep the same
// length.
struct Pairs {
    std::vector<qn_Vec2> targets, sources;
};

// Sources spread over a square, targets their images under a.
Pairs mapped(const qn_Affine2& a, int n, unsigned seed = 1) {
    // The seed is fixed, so each run sees the same points. The braces below also fix the order of
    // the draws, x before y.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-10, 10);
    Pairs p;
    for (int i = 0; i < n; ++i) {
        const qn_Vec2 s{d(gen), d(gen)};
        qn_Vec2 t;
        qn_affine2MapPoint(&a, &s, &t);
        p.sources.push_back(s);
        p.targets.push_back(t);
    }
    return p;
}

qn_Affine2 rotation(double theta, double scale, double tx, double ty, bool reflect = false) {
    const double c = std::cos(theta) * scale, s = std::sin(theta) * scale;
    // The reflection negates the second column of the rotation, which makes the determinant
    // -scale^2.
    return reflect ? qn_Affine2{tx, ty, c, s, s, -c} : qn_Affine2{tx, ty, c, -s, s, c};
}

// Targets go before sources in the call. A null w means an unweighted fit, and the infinite
// default threshold lets every finite error count as within it.
qk_Status fit(std::uint32_t kind, const Pairs& p, qn_FitResult& r, const double* w = nullptr,
              double threshold = std::numeric_limits<double>::infinity()) {
    qn_FitParams params;
    qn_fitParamsInit(&params);
    params.kind = kind;
    params.rmsThreshold = threshold;
    qn_fitResultInit(&r);
    return qn_fitTransform2dWeighted(&params, p.targets.data(), p.sources.data(), w,
                                     static_cast<std::int32_t>(p.targets.size()), &r);
}

void expectAffine(const qn_Affine2& a, const qn_Affine2& b, double tol = 1e-9) {
    EXPECT_NEAR(a.tx, b.tx, tol);
    EXPECT_NEAR(a.ty, b.ty, tol);
    EXPECT_NEAR(a.m00, b.m00, tol);
    EXPECT_NEAR(a.m01, b.m01, tol);
    EXPECT_NEAR(a.m10, b.m10, tol);
    EXPECT_NEAR(a.m11, b.m11, tol);
}

TEST(Fit2d, EachKindReproducesAnExactMapOfItsKind) {
    struct Case {
        std::uint32_t kind;
        qn_Affine2 map;
        int n;
    };
    // The orthogonal affine case has columns 2 (c, s) and 0.5 (-s, c): perpendicular but of
    // different lengths, which a similarity could not reproduce. The similarity with 2 pairs and
    // the affine map with 3 use the fewest pairs that determine them.
    const double c = std::cos(0.4), s = std::sin(0.4);
    const Case cases[] = {
        {qn_kFitRigid, rotation(0.7, 1, 3, -2), 5},
        {qn_kFitRigid, rotation(-1.1, 1, 0.5, 4, true), 5},
        {qn_kFitSimilarity, rotation(2.0, 1.7, -1, 1), 2},
        {qn_kFitSimilarity, rotation(0.3, 0.5, 2, 2), 9},
        {qn_kFitOrthogonalAffine, qn_Affine2{1, 2, 2 * c, -0.5 * s, 2 * s, 0.5 * c}, 6},
        {qn_kFitAffine, qn_Affine2{1, -1, 1.5, 0.2, -0.3, 0.8}, 3},
        {qn_kFitAffine, qn_Affine2{1, -1, 1.5, 0.2, -0.3, 0.8}, 50},
    };
    for (const Case& k : cases) {
        const Pairs p = mapped(k.map, k.n);
        qn_FitResult r;
        ASSERT_EQ(fit(k.kind, p, r), 0u) << k.kind;
        expectAffine(r.transform, k.map);
        EXPECT_NEAR(r.rms, 0.0, 1e-9);
        EXPECT_EQ(r.withinThreshold, 1u);
        // Weights of one give the same fit.
        const std::vector<double> w(p.targets.size(), 1.0);
        ASSERT_EQ(fit(k.kind, p, r, w.data()), 0u);
        expectAffine(r.transform, k.map);
    }
}

TEST(Fit2d, RigidFitOfAReflectionPicksTheReflection) {
    const Pairs p = mapped(rotation(0.25, 1, 1, 1, true), 7);
    qn_FitResult r;
    ASSERT_EQ(fit(qn_kFitRigid, p, r), 0u);
    // A negative determinant shows that the rigid fit chose the reflection, which it has to
    // consider beside the best rotation.
    EXPECT_LT(r.transform.m00 * r.transform.m11 - r.transform.m01 * r.transform.m10, 0.0);
}

TEST(Fit2d, OrthogonalColumnsOfANoisyFitStayOrthogonal) {
    // The misfit comes from the map itself: its columns have the dot product 1.2 * 0.4 - 0.3 * 0.9
    // = 0.21, so no transform with orthogonal columns can match it and the rms stays above 0.
    Pairs p = mapped(qn_Affine2{0, 0, 1.2, 0.4, -0.3, 0.9}, 40);
    qn_FitResult r;
    ASSERT_EQ(fit(qn_kFitOrthogonalAffine, p, r), 0u);
    const qn_Affine2& t = r.transform;
    EXPECT_NEAR(t.m00 * t.m01 + t.m10 * t.m11, 0.0, 1e-9);
    EXPECT_GT(r.rms, 0.0);
}

TEST(Fit2d, ThresholdIsStrict) {
    const Pairs p = mapped(qn_Affine2{0, 0, 1, 0, 0, 1}, 4);
    qn_FitResult r;
    // An identity map is fitted with an error of exactly 0, and 0 is not below a threshold of 0.
    // Missing the threshold is no failure: the status is still 0 and only the flag tells.
    ASSERT_EQ(fit(qn_kFitAffine, p, r, nullptr, 0.0), 0u);
    EXPECT_EQ(r.rms, 0.0);
    EXPECT_EQ(r.withinThreshold, 0u);
}

TEST(Fit2d, BadParametersAndDegenerateDataFail) {
    const Pairs good = mapped(rotation(0.5, 1, 1, 1), 5);
    qn_FitResult r;
    EXPECT_EQ(fit(qn_kFitAffine, good, r, nullptr, -1.0), qn_kFitBadThreshold);
    for (std::uint32_t kind : {0u, 2u, 7u, 0xFFFFFFFFu})
        EXPECT_EQ(fit(kind, good, r), qn_kFitBadKind);

    struct Case {
        std::uint32_t kind;
        int n;
    };
    // Too few pairs for each kind.
    for (const Case c : {Case{qn_kFitSimilarity, 1}, Case{qn_kFitRigid, 2}, Case{qn_kFitAffine, 2},
                         Case{qn_kFitOrthogonalAffine, 2}, Case{qn_kFitAffine, 0}}) {
        // Two pairs are too few for a rigid fit, since a rotation and a reflection can both match
        // two points exactly. A similarity needs two, so it is tried with one.
        const Pairs p = mapped(rotation(0.5, 1, 1, 1), c.n);
        EXPECT_EQ(fit(c.kind, p, r), qn_kFitDegenerate) << c.kind << " " << c.n;
    }
    // Collinear sources.
    Pairs line;
    // The sources all lie on y = 2x, which says nothing about how the map acts across that line.
    for (int i = 0; i < 4; ++i) {
        line.sources.push_back({double(i), 2.0 * i});
        line.targets.push_back({double(i) + 1, 1.0});
    }
    EXPECT_EQ(fit(qn_kFitAffine, line, r), qn_kFitDegenerate);
    // A negative weight sum.
    const std::vector<double> w{-1, -1, -1, -1, -1};
    // Every weight is -1, so their sum is -5 and gives no usable mean.
    EXPECT_EQ(fit(qn_kFitAffine, good, r, w.data()), qn_kFitDegenerate);
}

TEST(Fit2d, NaNPointsAreDegenerateForEveryKind) {
    // Stepping through the kinds relies on their values running without a gap from rigid to
    // affine.
    for (std::uint32_t kind = qn_kFitRigid; kind <= qn_kFitAffine; ++kind) {
        for (int field = 0; field < 4; ++field) {
            Pairs p = mapped(rotation(0.5, 1, 1, 1), 6);
            // Each pass spoils one coordinate of a different pair, so x and y of both targets and
            // sources are covered. The pointers stay valid because the vectors are not resized.
            double* v[4] = {&p.targets[2].x, &p.targets[3].y, &p.sources[1].x, &p.sources[4].y};
            *v[field] = kNaN;
            qn_FitResult r;
            EXPECT_EQ(fit(kind, p, r), qn_kFitDegenerate) << kind << " " << field;
            std::vector<double> w(6, 1.0);
            w[field] = kNaN;
            const Pairs clean = mapped(rotation(0.5, 1, 1, 1), 6);
            EXPECT_EQ(fit(kind, clean, r, w.data()), qn_kFitDegenerate) << kind << " w";
        }
    }
}

TEST(Fit2d, RmsErrors) {
    const std::vector<qn_Vec2> t{{1, 0}, {0, 0}, {3, 4}}, s{{0, 0}, {0, 0}, {0, 0}};
    const qn_Affine2 id{0, 0, 1, 0, 0, 1};
    double rms = -1;
    ASSERT_EQ(qn_fitRmsError(t.data(), s.data(), 3, &id, &rms), 0u);
    // The squared distances are 1, 0 and 25, which gives 26 / 3. With weights 2, 0 and 1 the sum
    // becomes 2 + 25 = 27 over a total weight of 3, an rms of 3.
    EXPECT_DOUBLE_EQ(rms, std::sqrt(26.0 / 3.0));
    const double w[] = {2, 0, 1};
    ASSERT_EQ(qn_fitRmsErrorWeighted(t.data(), s.data(), w, 3, &id, &rms), 0u);
    EXPECT_DOUBLE_EQ(rms, std::sqrt(27.0 / 3.0));
    // With no points, or with weights that add up to 0, there is nothing to divide by.
    EXPECT_EQ(qn_fitRmsError(t.data(), s.data(), 0, &id, &rms), qn_kFitDegenerate);
    const double zero[] = {0, 0, 0};
    EXPECT_EQ(qn_fitRmsErrorWeighted(t.data(), s.data(), zero, 3, &id, &rms), qn_kFitDegenerate);
}

TEST(Fit2d, UnweightedSumsMatchOnePairAtATime) {
    const Pairs p = mapped(qn_Affine2{1, 2, 3, 4, 5, 6}, 11);
    qn_FitSums a, b;
    const std::vector<double> w(11, 1.0);
    ASSERT_EQ(qn_fitSumsAccumulate(p.targets.data(), p.sources.data(), 11, &a), 0u);
    ASSERT_EQ(qn_fitSumsAccumulateWeighted(p.targets.data(), p.sources.data(), w.data(), 11, &b),
              0u);
    EXPECT_EQ(a.n, 11);
    EXPECT_EQ(a.W, 11.0);
    // Reads the sums as an array of 14 doubles, which holds only while the fields from Sx on stay
    // adjacent and of one type. Adding or moving a field means changing this test too.
    const double* x = &a.Sx;
    const double* y = &b.Sx;
    for (int f = 0; f < 14; ++f) EXPECT_NEAR(x[f], y[f], 1e-10 * (1 + std::fabs(y[f]))) << f;
}

// The sums keep four accumulators, pair i going to accumulator i mod 4 within whole groups of
// four and the rest to the first, then add them as (0 + 1) + (2 + 3): exactly, at every count.
TEST(Fit2d, UnweightedSumsKeepTheirOrderExactly) {
    const Pairs p = mapped(qn_Affine2{1, 2, 3, 4, 5, 6}, 13, 5);
    for (std::int32_t n = 0; n <= 13; ++n) {
        double acc[4][14] = {};
        for (std::int32_t i = 0; i < n; ++i) {
            const qn_Vec2 t = p.targets[i], s = p.sources[i];
            const double v[14] = {t.x,       t.y,       t.x * t.x, t.y * t.y, t.x * t.y,
                                  s.x,       s.y,       s.x * s.x, s.y * s.y, s.x * s.y,
                                  s.x * t.x, s.y * t.x, s.x * t.y, s.y * t.y};
            // For n = 7 pairs 0 to 3 go to their own accumulators and pairs 4, 5 and 6 all to the
            // first, since n / 4 * 4 is 4. Floating-point addition depends on order, so any other
            // split could change the last bits.
            double* a = acc[i < n / 4 * 4 ? i % 4 : 0];
            for (int f = 0; f < 14; ++f) a[f] += v[f];
        }
        qn_FitSums sums;
        ASSERT_EQ(qn_fitSumsAccumulate(p.targets.data(), p.sources.data(), n, &sums), 0u);
        const double* got = &sums.Sx;
        for (int f = 0; f < 14; ++f)
            EXPECT_EQ(got[f], (acc[0][f] + acc[1][f]) + (acc[2][f] + acc[3][f])) << n << " " << f;
    }
}

// The rigid fit reports the error of the transform it gives, as the error routines compute it,
// with and without weights, for a rotation and a reflection of noisy points.
TEST(Fit2d, RigidFitReportsItsTransformsError) {
    for (const bool reflect : {false, true}) {
        Pairs p = mapped(rotation(0.4, 1, 2, -1, reflect), 23, 9);
        std::mt19937 gen(4);
        std::normal_distribution<double> noise(0, 0.05);
        for (qn_Vec2& t : p.targets) t = {t.x + noise(gen), t.y + noise(gen)};
        std::vector<double> w(p.targets.size());
        // The weights repeat 0.5, 1.5, 2.5: unequal, so a fit that ignored them would not pass for
        // a weighted one.
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + double(i % 3);
        const double* const weightings[] = {nullptr, w.data()};
        for (const double* weights : weightings) {
            qn_FitResult r;
            ASSERT_EQ(fit(qn_kFitRigid, p, r, weights), 0u);
            double rms = -1;
            const std::int32_t n = static_cast<std::int32_t>(p.targets.size());
            ASSERT_EQ(
                weights != nullptr
                    ? qn_fitRmsErrorWeighted(p.targets.data(), p.sources.data(), weights, n,
                                             &r.transform, &rms)
                    : qn_fitRmsError(p.targets.data(), p.sources.data(), n, &r.transform, &rms),
                0u);
            // Equality is exact, so the fit has to obtain its error by the same arithmetic as the
            // error routines, from the final transform.
            EXPECT_EQ(r.rms, rms) << reflect;
            // The diagonal product is cos^2 for a rotation and -cos^2 for a reflection. At an
            // angle of 0.4 it is about 0.85 in size, too far from 0 for the small noise to turn
            // its sign.
            EXPECT_EQ(r.transform.m00 * r.transform.m11 < 0, reflect);
        }
    }
}

}  // namespace
