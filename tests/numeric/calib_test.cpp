// Calibration records, the distortion models both ways, pose-based mapping, inversion, linear
// approximations and the refusals that must leave an object as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>

#include "calib_test_support.h"
#include "xform_probe.h"

namespace {

using qn_test::Calib;
using qn_test::CalibSnapshot;
using qn_test::Intrinsics;

// Checks the calibration functions against independent references: round trips, closed forms,
// hand-written camera equations, finite differences and one-point-at-a-time results. The list of
// models with their coefficients drives most tests; each entry becomes a distortion record for the
// point functions, or a pose-based forward calibration that is then inverted and mapped both ways.
// Tests of refusals fill outputs with a sentinel or take a snapshot first, so a failing call that
// writes something shows up. The later tests build on what the earlier ones establish:
// single-point distortion first, then whole calibrations, then the same objects behind generic
// transform handles.
struct ModelCase {
    std::uint32_t model;
    std::vector<double> kc;
};

// Every model with coefficients that distort noticeably within the unit disc.
const std::vector<ModelCase> kModels = {
    {0, {1.1, 0.02, -0.01}},
    {1, {1.0, 1.1, 0.05, 0.9, 0.01, 0.02}},
    {2, {0.001, -0.002, -0.2, 0.05, 0.01, 0.01, -0.02}},
    {3, {-0.25}},
    {4, {}},
    {5, {0.2, -0.01, 0.02}},
    {7, {}},
};

// Lets the library fill the record from the model number alone. Tests that need an inconsistent
// record, such as an unknown model, build it by hand instead.
qn_DistortionRecord recordOf(std::uint32_t model) {
    qn_DistortionRecord r;
    qn_distortionRecordInit(&r, model);
    return r;
}

TEST(CalibDistortion, UndistortInvertsDistortForEveryModel) {
    // All four points lie inside the unit disc; the outermost, (0.6, 0.55), has radius about 0.81.
    const qn_Vec2 points[] = {{0.3, -0.2}, {-0.45, 0.1}, {0.05, 0.4}, {0.6, 0.55}};
    for (const ModelCase& m : kModels) {
        const qn_DistortionRecord record = recordOf(m.model);
        // The count is 0 for models 4 and 7, whose coefficient lists are empty, so both calls then
        // have nothing to apply.
        const auto n = static_cast<std::int32_t>(m.kc.size());
        for (const qn_Vec2& p : points) {
            qn_Vec2 d, back;
            ASSERT_EQ(qn_distortPoint(m.kc.data(), n, &p, &record, &d), qn_kOk) << m.model;
            ASSERT_EQ(qn_undistortPoint(m.kc.data(), n, &d, &record, nullptr, &back), qn_kOk)
                << m.model;
            EXPECT_NEAR(back.x, p.x, 1e-9) << "model " << m.model;
            EXPECT_NEAR(back.y, p.y, 1e-9) << "model " << m.model;
            // A round trip would also pass if both directions did nothing, so models with
            // coefficients must move each point by more than 1e-4. Models without coefficients are
            // left out because they have no displacement to show.
            if (!m.kc.empty()) {
                EXPECT_GT(std::hypot(d.x - p.x, d.y - p.y), 1e-4) << m.model;
            }
        }
    }
}

TEST(CalibDistortion, ThePointAtTheCentreStaysThereForModels0And1) {
    for (const ModelCase& m : {kModels[0], kModels[1]}) {
        const qn_DistortionRecord record = recordOf(m.model);
        const auto n = static_cast<std::int32_t>(m.kc.size());
        // The centre sits in different slots: kc[1], kc[2] for model 0 and kc[4], kc[5] for model
        // 1. The radius there is exactly 0, so a scale formed as a quotient by the radius would
        // give NaN; the comparisons below are exact for that reason.
        const qn_Vec2 centre = m.model == 0 ? qn_Vec2{m.kc[1], m.kc[2]} : qn_Vec2{m.kc[4], m.kc[5]};
        qn_Vec2 d, u;
        ASSERT_EQ(qn_distortPoint(m.kc.data(), n, &centre, &record, &d), qn_kOk);
        ASSERT_EQ(qn_undistortPoint(m.kc.data(), n, &centre, &record, nullptr, &u), qn_kOk);
        EXPECT_EQ(d.x, centre.x);
        EXPECT_EQ(d.y, centre.y);
        EXPECT_EQ(u.x, centre.x);
        EXPECT_EQ(u.y, centre.y);
    }
}

TEST(CalibDistortion, Model0UndistortionClampsRadiiFromOne) {
    const double kc[3] = {1.0, 0.0, 0.0};
    const qn_DistortionRecord record = recordOf(0);
    const qn_Vec2 far{3.0, 0.0};
    qn_Vec2 out;
    ASSERT_EQ(qn_undistortPoint(kc, 3, &far, &record, nullptr, &out), qn_kOk);
    // The arcsine has no real value at radius 3, so the radius is held at 0.9999 inside it, and
    // the resulting scale multiplies the original 3.0. That scale is tan(asin(0.9999)) / 0.9999,
    // about 70.7, which puts the point near x = 212.1.
    EXPECT_DOUBLE_EQ(out.x, 3.0 * std::tan(std::asin(0.9999)) / 0.9999);
    EXPECT_TRUE(std::isfinite(out.x));
}

TEST(CalibDistortion, Model2WithSevenCoefficientsHasNoTangentialScale) {
    // Only p2 is set: the result is d + tangential terms with B = 1 at any radius.
    const double kc[7] = {0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0};
    const qn_DistortionRecord record = recordOf(2);
    const qn_Vec2 p{0.5, 0.25};
    qn_Vec2 d;
    ASSERT_EQ(qn_distortPoint(kc, 7, &p, &record, &d), qn_kOk);
    // For p = (0.5, 0.25), r2 is 0.3125, so x becomes 0.5 + 0.1 * (0.3125 + 0.5) = 0.58125 and y
    // becomes 0.25 + 2 * 0.1 * 0.125 = 0.275.
    const double r2 = p.x * p.x + p.y * p.y;
    EXPECT_DOUBLE_EQ(d.x, p.x + 0.1 * (r2 + 2.0 * p.x * p.x));
    EXPECT_DOUBLE_EQ(d.y, p.y + 2.0 * 0.1 * p.x * p.y);
}

// Without a solver of the caller's, model 2's inverse takes Newton steps; a fresh solver (which
// starts from (0, 0) as well) runs the Levenberg-Marquardt iterations. Both must find the same
// point, also where the distortion folds over and the steps hand over to the solver.
TEST(CalibDistortion, Model2InverseMatchesAFreshSolver) {
    const std::vector<std::vector<double>> coefficients = {
        {0.001, -0.002, -0.2, 0.05, 0.01, 0.01, -0.02},
        {0.002, -0.001, -0.25, 0.08, 0.0, 0.01, -0.012},
        {-0.01, 0.02, 0.4, -0.3, 0.1, -0.05, 0.03},
        {0.0, 0.0, -0.6, 0.0, 0.0, 0.0, 0.0},
    };
    // The fixed points cover the origin, its close neighbourhood and places far outside the unit
    // disc. The constant seed makes the sixty random ones the same on every run with a given
    // standard library.
    std::vector<qn_Vec2> points = {{0.0, 0.0},  {0.01, -0.02}, {1e-9, 0.0},
                                   {2.5, -1.5}, {6.0, 6.0},    {-40.0, 3.0}};
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> coordinate(-0.9, 0.9);
    for (int i = 0; i < 60; ++i) points.push_back({coordinate(gen), coordinate(gen)});
    const qn_DistortionRecord record = recordOf(2);
    for (const std::vector<double>& kc : coefficients) {
        for (const qn_Vec2& p : points) {
            // A new solver for each point keeps its start at (0, 0); sharing one across points
            // would let an earlier solve influence the next.
            qn_UndistortSolver solver{};
            ASSERT_EQ(qn_undistortSolverInit(&solver), qn_kOk);
            // Both outputs start at zero, so if both calls fail without writing, the comparison
            // below still sees equal values.
            qn_Vec2 newton{}, lm{};
            const qk_Status a = qn_undistortPoint(kc.data(), 7, &p, &record, nullptr, &newton);
            const qk_Status b = qn_undistortPoint(kc.data(), 7, &p, &record, &solver, &lm);
            // Released before the assertion, because a failing ASSERT returns from the test at
            // once and would skip the release.
            qn_undistortSolverRelease(&solver);
            ASSERT_EQ(a, b) << p.x << " " << p.y;
            // Absolute 1e-12 near the origin, and growing with the result for points that land far
            // away.
            const double tolerance = 1e-12 * (1.0 + std::fabs(lm.x) + std::fabs(lm.y));
            EXPECT_NEAR(newton.x, lm.x, tolerance) << kc[2] << ": " << p.x << " " << p.y;
            EXPECT_NEAR(newton.y, lm.y, tolerance) << kc[2] << ": " << p.x << " " << p.y;
        }
    }
    // A NaN point fails the same way on both roads.
    const qn_Vec2 nan{std::numeric_limits<double>::quiet_NaN(), 0.0};
    qn_UndistortSolver solver{};
    ASSERT_EQ(qn_undistortSolverInit(&solver), qn_kOk);
    qn_Vec2 out;
    // Only the agreement of the two statuses is required, not a particular code.
    EXPECT_EQ(qn_undistortPoint(coefficients[0].data(), 7, &nan, &record, nullptr, &out),
              qn_undistortPoint(coefficients[0].data(), 7, &nan, &record, &solver, &out));
    qn_undistortSolverRelease(&solver);
}

TEST(CalibDistortion, CountsOtherThanTheModelsAreRefusedAndZeroReturnsThePoint) {
    // Eight values, so that even the largest count tried below reads inside the array.
    const double kc[8] = {0.1, 1.0, 0.1, 1.0, 0.0, 0.0, 0.0, 0.0};
    const qn_Vec2 p{0.2, 0.3};
    // The models taking at least one coefficient. For these a count of 0 means "no distortion",
    // while a nonzero count has to match the model exactly.
    for (std::uint32_t model : {0u, 1u, 2u, 3u, 5u}) {
        const qn_DistortionRecord record = recordOf(model);
        std::int32_t need;
        ASSERT_EQ(qn_distortionCoefCount(model, &need), qn_kOk);
        for (std::int32_t count = 1; count <= 8; ++count) {
            if (count == need) continue;
            // The sentinel shows that a refused call leaves the output alone.
            qn_Vec2 out{7.0, 7.0};
            EXPECT_EQ(qn_distortPoint(kc, count, &p, &record, &out), qn_kCalibBadModel)
                << model << " " << count;
            EXPECT_EQ(qn_undistortPoint(kc, count, &p, &record, nullptr, &out), qn_kCalibBadModel)
                << model << " " << count;
            EXPECT_EQ(out.x, 7.0);
        }
        qn_Vec2 out;
        ASSERT_EQ(qn_distortPoint(kc, 0, &p, &record, &out), qn_kOk);
        EXPECT_EQ(out.x, p.x);
        ASSERT_EQ(qn_undistortPoint(kc, 0, &p, &record, nullptr, &out), qn_kOk);
        EXPECT_EQ(out.y, p.y);
    }
    // A model-2 record whose radial count would index past seven coefficients.
    const qn_DistortionRecord wide{2, 6, 0};
    qn_Vec2 out;
    EXPECT_EQ(qn_distortPoint(kc, 7, &p, &wide, &out), qn_kCalibBadModel);
    // Model 6 is refused here although a calibration can be set up with it, as a later test does
    // with eight coefficients: the single-point functions do not serve it.
    for (std::uint32_t model : {6u, 8u, 0xFFFFFFFFu}) {
        const qn_DistortionRecord record{model, 3, 0};
        EXPECT_EQ(qn_distortPoint(kc, 8, &p, &record, &out), qn_kCalibBadModel);
        EXPECT_EQ(qn_undistortPoint(kc, 8, &p, &record, nullptr, &out), qn_kCalibBadModel);
    }
}

TEST(CalibDistortion, ForwardDivisorsNearZeroAreRefused) {
    const qn_Vec2 p{0.2, 0.3};
    // Each row puts one divisor at or near zero: kc[0] for model 0, kc[1] or kc[3] for model 1.
    // The values 5e-11 and -1e-11 show that closeness to zero counts, whatever the sign, not just
    // equality.
    struct Case {
        std::uint32_t model;
        std::vector<double> kc;
    } cases[] = {
        {0, {0.0, 0.1, 0.0}},
        {0, {5e-11, 0.0, 0.0}},
        {1, {1.0, 0.0, 0.1, 1.0, 0.0, 0.0}},
        {1, {1.0, 1.0, 0.1, -1e-11, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        const qn_DistortionRecord record = recordOf(c.model);
        qn_Vec2 out;
        EXPECT_EQ(
            qn_distortPoint(c.kc.data(), static_cast<std::int32_t>(c.kc.size()), &p, &record, &out),
            qn_kCalibDivideByZero)
            << c.model;
    }
}

TEST(CalibDistortion, CubicRootSolvesItsEquation) {
    for (double k : {-0.3, -0.05, 0.02, 0.5, 3.0})
        for (double r : {0.05, 0.4, 1.2}) {
            const qn_CubicRoot s = qn_cubicRealRoot(r, k);
            // For negative k, s - |k| s^3 peaks at 2 / (3 sqrt(3 |k|)), and a larger r has no root
            // on the rising branch; squaring gives the condition 27 |k| r^2 > 4. Of the pairs here
            // only k = -0.3 with r = 1.2 is skipped, at about 11.7; k = -0.05 with the same r
            // gives 1.9 and is checked.
            if (k < 0.0 && 27.0 * -k * r * r > 4.0) continue;  // no root near r: not asked
            ASSERT_EQ(s.found, 1) << k << " " << r;
            EXPECT_NEAR(k * s.root * s.root * s.root + s.root, r, 1e-12) << k << " " << r;
        }
    // A NaN in either argument has to come back as "not found" rather than as a NaN root.
    EXPECT_EQ(qn_cubicRealRoot(0.3, std::nan("")).found, 0);
    EXPECT_EQ(qn_cubicRealRoot(std::nan(""), 0.2).found, 0);
}

// The radial inverse takes Newton steps in place of the closed cubic root; both must give the
// same point, from tiny to huge |k| r^2 of either sign, and the closed form's own cases (k or r
// at most 1e-10, no root near r or one near the double root) keep their answers.
TEST(CalibDistortion, RadialInverseStepsMatchTheClosedForm) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> exponent(-6.0, 4.0), angle(0.0, 6.283185307179586);
    for (int i = 0; i < 4000; ++i) {
        // The magnitude of k runs from 1e-6 to 1e4 with alternating sign, and halving the exponent
        // gives r from 1e-3 to 1e2. Together |k| r^2 spans roughly 1e-12 to 1e8.
        const double k = (i % 2 ? -1.0 : 1.0) * std::pow(10.0, exponent(gen)),
                     r = std::pow(10.0, exponent(gen) / 2.0);
        const double a = angle(gen);
        const qn_Vec2 q{r * std::cos(a), r * std::sin(a)};
        qn_Vec2 p;
        ASSERT_EQ(qn_radialInverse(k, &q, &p), qn_kOk);
        // Recomputed from q instead of reusing r, since rounding in the sine and cosine shifts the
        // length slightly, and the exact comparison below needs the radius that q really has.
        const double rq = std::sqrt(q.x * q.x + q.y * q.y);
        const qn_CubicRoot closed = qn_cubicRealRoot(rq, k);
        ASSERT_EQ(closed.found, 1);
        // No root near r, or one near the double root (27 |k| r^2 = 4): the closed form's own
        // answer; the steps stop at 27 |k| r^2 = 3.125, where the slope at the root is 1/2.
        if (k < 0.0 && 27.0 * -k * rq * rq > 3.2) {
            EXPECT_EQ(p.x, q.x * closed.root / rq) << k << " " << r;
            continue;
        }
        // Values from 3.0 to 3.2 straddle the switch at 3.125, where either road may have been
        // taken, so nothing is asserted there. The switch value follows from 1 - 3 |k| s^2 = 1/2:
        // then |k| s^2 = 1/6, r = 5/6 s, and 27 |k| r^2 = 27 * 25 / 216 = 3.125.
        if (k < 0.0 && 27.0 * -k * rq * rq > 3.0) continue;
        // The closed form loses digits to cancellation, most for small k: compare within its
        // own error, and the steps' root with the cubic to rounding.
        const double s = std::sqrt(p.x * p.x + p.y * p.y);
        EXPECT_NEAR(s, closed.root, (std::fabs(k) < 1e-3 ? 1e-6 : 1e-11) * closed.root)
            << k << " " << r;
        // Putting the root back into the cubic does not depend on the closed form's accuracy, so
        // this bound can be far tighter than the one above.
        EXPECT_NEAR((k * s * s * s + s) / rq, 1.0, 1e-14) << k << " " << r;
        // The result must keep the direction of q. Cross-multiplying p.x / s = q.x / rq avoids a
        // division, and the tiny constant keeps the bound above zero.
        EXPECT_NEAR(p.x * rq, q.x * s, 1e-14 * rq * s + 1e-300);
    }
    // Pairs at or below the 1e-10 limits, plus small k that lies above them. The closed form
    // itself decides, through its found flag, which expectation applies to each.
    for (const auto& [k, x] : {std::pair{1e-10, 0.3}, std::pair{0.3, 1e-10}, std::pair{0.3, 5e-11},
                               std::pair{9e-7, 0.3}, std::pair{1e-8, 2.0}}) {
        const qn_Vec2 q{x, 0.0};
        qn_Vec2 p;
        ASSERT_EQ(qn_radialInverse(k, &q, &p), qn_kOk);
        const qn_CubicRoot closed = qn_cubicRealRoot(x, k);
        if (closed.found) {
            EXPECT_EQ(p.x, q.x * closed.root / x) << k << " " << x;
        } else {  // the two-step approximation
            // The first step divides x by 1 + k x^2; the second divides the original x again, now
            // using the improved radius q1 in the factor.
            const double d1 = 1.0 + k * x * x, q1 = x / d1;
            EXPECT_EQ(p.x, x / (1.0 + k * q1 * q1)) << k << " " << x;
        }
    }
}

TEST(CalibDistortion, RadialInverseUndoesModel3) {
    // k = 0 and k = 1e-16 check that a vanishing cubic term does not lead to a division by k, and
    // the zero point does the same for the radius: a NaN result would fail the comparisons below.
    for (double k : {-0.2, 0.0, 1e-16, 0.3})
        for (const qn_Vec2 q : {qn_Vec2{0.2, -0.1}, qn_Vec2{0.5, 0.4}, qn_Vec2{0.0, 0.0}}) {
            qn_Vec2 p;
            ASSERT_EQ(qn_radialInverse(k, &q, &p), qn_kOk);
            // Model 3 applied forward by hand: the point is scaled by 1 + k r^2, which must lead
            // back to q.
            const double f = 1.0 + k * (p.x * p.x + p.y * p.y);
            EXPECT_NEAR(p.x * f, q.x, k == 0.0 || std::fabs(k) < 1e-15 ? 1e-15 : 1e-12);
            EXPECT_NEAR(p.y * f, q.y, 1e-12);
        }
}

TEST(CalibModel1Angle, SolvesAndRefusesZeroDivisors) {
    double theta = 0.0;
    // With a = b = d = 1 and c = 0 the equation reduces to tan(theta) = 0.7, so the answer must
    // equal the arctangent exactly, without iteration error.
    ASSERT_EQ(qn_solveModel1Angle(1.0, 1.0, 0.0, 1.0, 0.7, &theta), qn_kOk);
    EXPECT_EQ(theta, std::atan2(0.7, 1.0));
    ASSERT_EQ(qn_solveModel1Angle(0.9, 1.2, 0.1, 0.8, 0.5, &theta), qn_kOk);
    // The general case has no closed form to compare with, so theta is put back into a tan(theta /
    // b) + c sin(theta / d) and has to give the radius 0.5.
    EXPECT_NEAR(0.9 * std::tan(theta / 1.2) + 0.1 * std::sin(theta / 0.8), 0.5, 1e-11);
    EXPECT_EQ(qn_solveModel1Angle(1.0, 1e-11, 0.0, 1.0, 0.5, &theta), qn_kCalibDivideByZero);
    // A zero d is refused even though c = 0 would make the sine term vanish.
    EXPECT_EQ(qn_solveModel1Angle(1.0, 1.0, 0.0, 0.0, 0.5, &theta), qn_kCalibDivideByZero);
}

TEST(CalibIntrinsics, DefaultsAndTheUnknownModelThatIsStoredBeforeItIsRefused) {
    // The default is model 3 with a single zero coefficient, so its factor 1 + 0 * r^2 leaves
    // every finite point in place.
    Intrinsics in;
    EXPECT_EQ(in->scaleX, 1.0);
    EXPECT_EQ(in->distortionModel, 3);
    ASSERT_EQ(in->kcCount, 1);
    EXPECT_EQ(in->kc[0], 0.0);

    const double kc[3] = {0.5, 0.1, 0.2};
    ASSERT_EQ(qn_calibIntrinsicsSetDistortion(in.get(), 5, kc), qn_kOk);
    // The refused call has one lasting effect: the new model number stays, while the three
    // coefficients set before are kept. Model and coefficients no longer belong together
    // afterwards.
    EXPECT_EQ(qn_calibIntrinsicsSetDistortion(in.get(), 9, kc), qn_kCalibBadModel);
    std::uint32_t model;
    qn_calibIntrinsicsGetModel(in.get(), &model);
    EXPECT_EQ(model, 9u);
    const double* kept;
    std::int32_t count;
    qn_calibIntrinsicsGetDistortion(in.get(), &kept, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(kept[2], 0.2);

    // A calibration set from such intrinsics fails every map with the same status.
    Calib c;
    const qn_CalibPose p = qn_test::pose(0, 0, 0, 0, 0, 1);
    // Setting succeeds with the unknown model, so callers meet the refusal only when they map a
    // point.
    ASSERT_EQ(qn_calibSetFromParameters(c.get(), in.get(), &p), qn_kOk);
    const qn_Vec2 q{0.1, 0.1};
    qn_Vec2 out;
    EXPECT_EQ(qn_calibMapPoint(c.get(), &q, &out), qn_kCalibBadModel);

    qn_CalibIntrinsics fresh{};
    // On an object that never held coefficients the refusal must allocate none: kc stays null,
    // which is why no release follows.
    EXPECT_EQ(qn_calibIntrinsicsSet(&fresh, 1, 1, 0, 0, 0, 12, kc), qn_kCalibBadModel);
    EXPECT_EQ(fresh.kcCount, 0);
    EXPECT_EQ(fresh.kc, nullptr);
}

// A pose-based forward calibration of the model.
void setPoseBased(qn_CalibXform* c, const ModelCase& m, const qn_CalibPose& p) {
    // These intrinsics are released when the helper returns, while callers go on mapping with c,
    // so the calibration must hold coefficients of its own.
    Intrinsics in(800.0, 780.0, 0.5, 320.0, 240.0, m.model, m.kc);
    // A failing ASSERT leaves only this helper; the calling test carries on with whatever c then
    // holds.
    ASSERT_EQ(qn_calibSetFromParameters(c, in.get(), &p), qn_kOk);
}

TEST(CalibPoseBased, BackwardOfForwardIsTheIdentityForEveryModel) {
    const qn_CalibPose tilted = qn_test::pose(0.2, -0.15, 0.1, -0.05, 0.02, 1.2);
    // Turned about the z axis only, so the depth is the same for all plane points. Model 4 uses
    // this pose and the other models, apart from 7, the tilted one.
    const qn_CalibPose straight = qn_test::pose(0, 0, 0.3, 0.01, -0.02, 1.0);
    const qn_Vec2 points[] = {{0.0, 0.0}, {0.2, -0.1}, {-0.25, 0.3}, {0.3, 0.28}};
    for (const ModelCase& m : kModels) {
        Calib forward, backward;
        // The backward model-7 map does not intersect the plane: it inverts only an identity
        // rotation.
        setPoseBased(forward.get(), m,
                     m.model == 7 ? qn_test::pose(0, 0, 0, 0.1, 0.2, 1.0)
                                  : (m.model == 4 ? straight : tilted));
        ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
        // Direction 0 is the backward map, from pixels to the plane; the forward calibration has a
        // nonzero direction.
        EXPECT_EQ(backward->direction, 0);
        for (const qn_Vec2& p : points) {
            qn_Vec2 pixel, back;
            ASSERT_EQ(qn_calibMapPoint(forward.get(), &p, &pixel), qn_kOk) << m.model;
            ASSERT_EQ(qn_calibMapPoint(backward.get(), &pixel, &back), qn_kOk) << m.model;
            EXPECT_NEAR(back.x, p.x, 1e-9) << "model " << m.model;
            EXPECT_NEAR(back.y, p.y, 1e-9) << "model " << m.model;
        }
    }
}

// Many points through one call: bit for bit what one point at a time gives, for every model both
// ways, a fitted solution both ways, and a point that fails part-way.
TEST(CalibPoseBased, ManyPointsMapExactlyAsOnePointAtATime) {
    std::vector<qn_Vec2> plane, pixels;
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 9; ++i) {
            // The plane grid covers x from -0.3 to 0.3 and y from -0.25 to 0.23; the pixel grid
            // covers 20 to 620 by 15 to 435.
            plane.push_back({-0.3 + 0.075 * i, -0.25 + 0.08 * j});
            pixels.push_back({20.0 + 75.0 * i, 15.0 + 70.0 * j});
        }
    plane.push_back({0.02, -0.01});  // near model 0's and 1's centres in the untilted view
    const auto expectSame = [&](qn_CalibXform* c, const std::vector<qn_Vec2>& in) {
        // Filled with NaN so that an entry the list call does not write can never compare equal to
        // the single-point result.
        std::vector<qn_Vec2> many(in.size(), qn_Vec2{NAN, NAN});
        ASSERT_EQ(
            qn_calibMapPoints(c, static_cast<std::int32_t>(in.size()), in.data(), many.data()),
            qn_kOk);
        for (std::size_t i = 0; i < in.size(); ++i) {
            qn_Vec2 one;
            ASSERT_EQ(qn_calibMapPoint(c, &in[i], &one), qn_kOk);
            EXPECT_EQ(many[i].x, one.x) << i;
            EXPECT_EQ(many[i].y, one.y) << i;
        }
    };
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(::testing::Message() << "model " << m.model);
        Calib forward, backward;
        setPoseBased(forward.get(), m,
                     m.model == 7 ? qn_test::pose(0, 0, 0, 0.1, 0.2, 1.0)
                                  : qn_test::pose(0.2, -0.15, 0.1, -0.05, 0.02, 1.2));
        ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
        expectSame(forward.get(), plane);
        expectSame(backward.get(), pixels);
        if (m.model == 5) {
            qk_Array pairs;
            ASSERT_EQ(qn_pointPairArrayInit(&pairs, 0), qn_kOk);
            for (const qn_Vec2& p : plane) {
                qn_Vec2 image;
                ASSERT_EQ(qn_calibMapPoint(forward.get(), &p, &image), qn_kOk);
                // The pair takes the image position first and the plane position second, the
                // reverse of the order in which they were computed.
                const qn_CalibPointPair pair{image.x, image.y, p.x, p.y};
                ASSERT_EQ(qk_arrayPushBack(&pairs, &pair), qn_kOk);
            }
            Calib fit, inverse;
            ASSERT_EQ(qn_calibSolveFromPoints(fit.get(), &pairs, 1), qn_kOk);
            ASSERT_EQ(qn_calibInvert(fit.get(), inverse.get()), qn_kOk);
            expectSame(fit.get(), plane);
            // The fitted solution was made from plane points and their images, so its inverse
            // takes pixels, like the pose-based backward map.
            expectSame(inverse.get(), pixels);
            qk_arrayDestroy(&pairs);
        }
    }

    // The third point lies where the plane meets the camera's focal plane.
    const double angles[3] = {0.0, 0.3, 0.0};
    // The same angles as the pose below, to obtain the third row of its rotation. Depth is R.m20 x
    // + R.m21 y + tz, so choosing tz as minus the first two terms at the bad point makes its depth
    // 0.
    qn_Mat3 R;
    qn_mat3FromEulerAngles(angles, &R);
    const qn_Vec2 bad{0.2, 0.1};
    Calib c;
    setPoseBased(c.get(), kModels[0],
                 qn_test::pose(0.0, 0.3, 0.0, 0.0, 0.0, -(R.m20 * bad.x + R.m21 * bad.y)));
    const qn_Vec2 in[4] = {{-0.1, 0.0}, {0.0, 0.05}, bad, {-0.2, 0.1}};
    qn_Vec2 out[4];
    // Points before the failing one must be written, and the failing one and those after it must
    // keep 7.0, even though the fourth would map on its own.
    for (qn_Vec2& o : out) o = {7.0, 7.0};
    EXPECT_EQ(qn_calibMapPoints(c.get(), 4, in, out), qn_kCalibMapsToInfinity);
    for (int i = 0; i < 2; ++i) {
        qn_Vec2 one;
        ASSERT_EQ(qn_calibMapPoint(c.get(), &in[i], &one), qn_kOk);
        EXPECT_EQ(out[i].x, one.x);
        EXPECT_EQ(out[i].y, one.y);
    }
    EXPECT_EQ(out[2].x, 7.0);
    EXPECT_EQ(out[3].x, 7.0);
    EXPECT_EQ(qn_calibMapPoints(c.get(), -1, in, out), qn_kNegativeCount);
    // With a count of zero the pointers are not used, so null is accepted for both.
    EXPECT_EQ(qn_calibMapPoints(c.get(), 0, nullptr, nullptr), qn_kOk);
}

// Long lists of model-1 points read their radii (forward) or start each angle solve (backward)
// from a table over the list's radii: the points must land where one at a time puts them (to
// rounding), also at the distortion centre,
// and coefficients the table cannot serve (an angle falling with the radius, a divisor near
// zero) leave the list to the plain solves, bit for bit and with their status.
TEST(CalibPoseBased, LongModel1ListsMatchOnePointAtATime) {
    const std::vector<std::vector<double>> coefficients = {
        {1.0, 1.1, 0.05, 0.9, 0.01, 0.02},
        {1.0, 1.05, 0.04, 0.95, 0.012, -0.008},
        {0.7, 0.6, 0.3, 1.7, -0.02, 0.0},
        {1.0, 0.33, 0.05, 0.9, 0.0, 0.0},   // a steep radial function near the edge
        {-1.0, 1.1, 0.05, 0.9, 0.0, 0.0},   // the angle falls as the radius grows
        {1.0, 1e-11, 0.05, 0.9, 0.0, 0.0},  // b within 1e-10 of 0
    };
    std::vector<qn_Vec2> pixels, plane;
    // 80 by 60 gives 4800 pixels, ranging from -40 to 710.5 in x and from -30 to 501 in y. The
    // plane list below has 130 by 130, or 16900 points.
    for (int j = 0; j < 60; ++j)  // long enough for the table
        for (int i = 0; i < 80; ++i) pixels.push_back({-40.0 + 9.5 * i, -30.0 + 9.0 * j});
    for (int j = 0; j < 130; ++j)  // long enough for the forward table
        for (int i = 0; i < 130; ++i) plane.push_back({-0.4 + 0.8 * i / 130, -0.3 + 0.6 * j / 130});
    for (const std::vector<double>& kc : coefficients) {
        SCOPED_TRACE(::testing::Message() << kc[0] << " " << kc[1] << " " << kc[2]);
        Calib forward, backward;
        setPoseBased(forward.get(), ModelCase{1, kc},
                     qn_test::pose(0.2, -0.15, 0.1, -0.05, 0.02, 1.2));
        ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
        // Forward, the radii from a table wherever it agrees with the direct evaluation to 1e-14
        // of the value: within a fraction of 1e-10 pixel of one point at a time.
        std::vector<qn_Vec2> image(plane.size());
        // The status is kept instead of asserted because the row with b = 1e-11 has to fail. It
        // must then match the status of mapping the first point alone.
        const qk_Status fst = qn_calibMapPoints(
            forward.get(), static_cast<std::int32_t>(plane.size()), plane.data(), image.data());
        qn_Vec2 single;
        EXPECT_EQ(fst, qn_calibMapPoint(forward.get(), &plane[0], &single));
        if (qk_succeeded(fst)) {
            for (std::size_t i = 0; i < plane.size(); ++i) {
                ASSERT_EQ(qn_calibMapPoint(forward.get(), &plane[i], &single), qn_kOk);
                EXPECT_NEAR(image[i].x, single.x, 1e-10) << i;
                EXPECT_NEAR(image[i].y, single.y, 1e-10) << i;
            }
        }
        std::vector<qn_Vec2> in = pixels;
        // The distortion centre is carried through the intrinsics by hand, including the skew of
        // 0.5. For the first row, (0.01, 0.02) becomes (328.01, 255.6).
        in.push_back({800.0 * kc[4] + 0.5 * kc[5] + 320.0, 780.0 * kc[5] + 240.0});  // the centre
        std::vector<qn_Vec2> many(in.size());
        const qk_Status st = qn_calibMapPoints(backward.get(), static_cast<std::int32_t>(in.size()),
                                               in.data(), many.data());
        qn_Vec2 one;
        // Only the row with b = 1e-11 enters here; there is no mapped point to compare, so the
        // loop goes on after the statuses.
        if (kc[1] < 1e-10) {
            EXPECT_EQ(st, qn_kCalibDivideByZero);
            EXPECT_EQ(qn_calibMapPoint(backward.get(), &in[0], &one), qn_kCalibDivideByZero);
            continue;
        }
        ASSERT_EQ(st, qn_kOk);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(qn_calibMapPoint(backward.get(), &in[i], &one), qn_kOk);
            // With a negative first coefficient the table is not used, so the list takes the same
            // plain solves as single points and must agree bit for bit.
            if (kc[0] < 0.0) {
                EXPECT_EQ(many[i].x, one.x) << i;
                EXPECT_EQ(many[i].y, one.y) << i;
            } else {
                // The solves stop once the model's equation holds to 1e-12: the two starts may
                // end that far apart in the angle.
                EXPECT_NEAR(many[i].x, one.x, 1e-11) << i;
                EXPECT_NEAR(many[i].y, one.y, 1e-11) << i;
            }
        }
    }
}

TEST(CalibPoseBased, ForwardMapFollowsTheCameraEquations) {
    Calib c;
    setPoseBased(c.get(), kModels[3], qn_test::pose(0.1, 0.2, -0.3, 0.05, -0.04, 1.5));
    const qn_Vec2 p{0.12, -0.07};
    qn_Vec2 out;
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &out), qn_kOk);
    const double angles[3] = {0.1, 0.2, -0.3};
    qn_Mat3 R;
    qn_mat3FromEulerAngles(angles, &R);
    // The expected pixel is built step by step: rotate and shift the plane point, divide by depth,
    // scale by 1 - 0.25 r^2, then apply focal lengths, skew and centre. The third column of R is
    // missing because plane points have z = 0.
    const double X = R.m00 * p.x + R.m01 * p.y + 0.05, Y = R.m10 * p.x + R.m11 * p.y - 0.04,
                 Z = R.m20 * p.x + R.m21 * p.y + 1.5;
    const double u = X / Z, v = Y / Z, f = 1.0 - 0.25 * (u * u + v * v);
    EXPECT_NEAR(out.x, 800.0 * u * f + 0.5 * v * f + 320.0, 1e-9);
    EXPECT_NEAR(out.y, 780.0 * v * f + 240.0, 1e-9);
}

TEST(CalibPoseBased, PlanePointsAtDepthZeroMapToInfinityExceptForModel7) {
    for (std::uint32_t model : {3u, 7u}) {
        Calib c;
        // With no rotation and a zero translation every plane point has depth 0. Index 6 of the
        // list holds model 7, since the list has no model 6; that model maps such a point while
        // model 3 must refuse it and leave the output untouched.
        setPoseBased(c.get(), model == 3 ? kModels[3] : kModels[6],
                     qn_test::pose(0, 0, 0, 0, 0, 0));
        const qn_Vec2 p{0.2, 0.1};
        qn_Vec2 out{5.0, 5.0};
        EXPECT_EQ(qn_calibMapPoint(c.get(), &p, &out),
                  model == 3 ? qn_kCalibMapsToInfinity : qn_kOk);
        if (model == 3) {
            EXPECT_EQ(out.x, 5.0);
        }
    }
}

TEST(CalibPoseBased, ZeroCoefficientsSkipTheDistortionBothWays) {
    // Model 0 with k = 0 would divide by zero if it were applied.
    Calib c, inverse;
    setPoseBased(c.get(), {0, {0.0, 0.0, 0.0}}, qn_test::pose(0.1, 0, 0, 0, 0, 1));
    // The inversion must succeed too, so the all-zero coefficients may not be treated as a
    // singular model.
    ASSERT_EQ(qn_calibInvert(c.get(), inverse.get()), qn_kOk);
    const qn_Vec2 p{0.3, 0.2};
    qn_Vec2 pixel, back;
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &pixel), qn_kOk);
    ASSERT_EQ(qn_calibMapPoint(inverse.get(), &pixel, &back), qn_kOk);
    EXPECT_NEAR(back.x, p.x, 1e-12);
    // Preset to 2, which is neither answer, so a call that writes nothing cannot pass.
    std::uint32_t linear = 2;
    ASSERT_EQ(qn_calibIsLinear(c.get(), &linear), qn_kOk);
    EXPECT_EQ(linear, 0u);  // tilted about x: R21 is not 0
}

TEST(CalibPoseBased, LinearityAndLinearApproximationsAgreeWithFiniteDifferences) {
    {
        Calib flat;
        // Turned only about z, every plane point keeps depth 2, so the perspective division is by
        // a constant. With no distortion either, the whole map is affine.
        setPoseBased(flat.get(), {4, {}}, qn_test::pose(0, 0, 0.4, 0.1, 0.2, 2.0));
        std::uint32_t linear = 0;
        ASSERT_EQ(qn_calibIsLinear(flat.get(), &linear), qn_kOk);
        EXPECT_EQ(linear, 1u);
    }
    for (const ModelCase& m : {kModels[2], kModels[3], kModels[5]}) {
        Calib forward, backward;
        setPoseBased(forward.get(), m, qn_test::pose(0.2, -0.1, 0.05, 0.0, 0.0, 1.0));
        ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
        for (qn_CalibXform* c : {forward.get(), backward.get()}) {
            SCOPED_TRACE(::testing::Message()
                         << "model " << m.model << " direction " << c->direction);
            // The step follows the input's units. Forward inputs are plane coordinates, with a
            // step of 1e-6; backward inputs are pixels, with a step of 1e-3, which at 800 pixels
            // per unit is about 1.25e-6 in the plane.
            if (c->direction != 0)
                qn_test::expectApproximationMatchesDifferences(c, {0.1, -0.05}, 1e-6, 2e-3, 1e-3);
            else
                qn_test::expectApproximationMatchesDifferences(c, {400.0, 200.0}, 1e-3, 2e-3, 1e-5);
        }
    }
}

TEST(CalibPoseBased, InvertingTheInverseMapsLikeTheOriginal) {
    Calib c, inverse, again;
    setPoseBased(c.get(), kModels[2], qn_test::pose(0.3, 0.1, -0.2, 0.02, 0.03, 1.1));
    ASSERT_EQ(qn_calibInvert(c.get(), inverse.get()), qn_kOk);
    ASSERT_EQ(qn_calibInvert(inverse.get(), again.get()), qn_kOk);
    // Two inversions bring back the forward direction, and the pose read below must again be the
    // original one, from its first angle to its last translation.
    EXPECT_EQ(again->direction, 1);
    for (const qn_Vec2 p : {qn_Vec2{0.1, 0.2}, qn_Vec2{-0.3, 0.05}}) {
        qn_Vec2 a, b;
        ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &a), qn_kOk);
        ASSERT_EQ(qn_calibMapPoint(again.get(), &p, &b), qn_kOk);
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
    }
    double pose[6];
    ASSERT_EQ(qn_calibGetPose(again.get(), pose), qn_kOk);
    EXPECT_NEAR(pose[0], 0.3, 1e-12);
    EXPECT_NEAR(pose[5], 1.1, 1e-12);
}

TEST(CalibPoseBased, GettersAndInversionRefuseWhatIsNotComputed) {
    Calib c, target;
    // After a reset there is neither a pose nor intrinsics to return, and nothing to invert; each
    // call reports that with its own status.
    ASSERT_EQ(qn_calibReset(c.get()), qn_kOk);
    double pose[6];
    Intrinsics out;
    EXPECT_EQ(qn_calibGetPose(c.get(), pose), qn_kCalibNoPose);
    EXPECT_EQ(qn_calibGetIntrinsics(c.get(), out.get()), qn_kCalibNoIntrinsics);
    EXPECT_EQ(qn_calibInvert(c.get(), target.get()), qn_kCalibNotInvertible);

    Calib six;
    // Model 6 is accepted when the parameters are set, yet both getters refuse it: success in
    // setting a calibration does not promise that pose and intrinsics can be read back.
    setPoseBased(six.get(), {6, {0, 1, 0, 0, 0, 0, 1, 0}}, qn_test::pose(0, 0, 0, 0, 0, 1));
    EXPECT_EQ(qn_calibGetPose(six.get(), pose), qn_kCalibNoPose);
    EXPECT_EQ(qn_calibGetIntrinsics(six.get(), out.get()), qn_kCalibNoIntrinsics);

    Calib singular;
    // The first two numbers are the offset and the last four the columns (1, 2) and (2, 4). Their
    // determinant is 1 * 4 - 2 * 2 = 0, so setting works but inversion has to report a singular
    // matrix.
    const double affine[6] = {1, 2, 1, 2, 2, 4};
    const qn_Mat3 R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const qn_Vec3 t{0, 0, 1};
    const qn_DistortionRecord record = recordOf(4);
    ASSERT_EQ(qn_calibSetFromMatrices(singular.get(), affine, nullptr, 0, &record, &R, &t, 1),
              qn_kOk);
    EXPECT_EQ(qn_calibInvert(singular.get(), target.get()), qn_kSingular);
}

TEST(CalibPoseBased, SetFromMatricesRefusesACountOtherThanTheModelsAndChangesNothing) {
    Calib c;
    setPoseBased(c.get(), kModels[5], qn_test::pose(0.1, 0.2, 0.3, 0, 0, 1));
    // Taken once before the loop and compared once after it, so a change made by any of the
    // refused calls would be noticed.
    const CalibSnapshot before(c.get());
    const double affine[6] = {320, 240, 800, 0, 0, 800};
    const double kc[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const qn_Mat3 R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const qn_Vec3 t{0, 0, 2};
    for (std::uint32_t model : {0u, 1u, 2u, 3u, 5u, 6u, 9u}) {
        const qn_DistortionRecord record{model, 3, 0};
        // Starts at -1, which no tried count equals, so that if the lookup for the unknown model 9
        // writes nothing, every count is still tried and must be refused.
        std::int32_t need = -1;
        qn_distortionCoefCount(model, &need);
        for (std::int32_t count : {0, 1, 2, 4, 8})
            if (count != need) {
                EXPECT_EQ(qn_calibSetFromMatrices(c.get(), affine, kc, count, &record, &R, &t, 1),
                          qn_kCalibBadModel)
                    << model << " " << count;
            }
    }
    EXPECT_TRUE(before == CalibSnapshot(c.get()));

    const qn_DistortionRecord record = recordOf(3);
    // The matching count is accepted, and the affine is split into parameters: its third number
    // becomes the x scale 800 and its second the y centre 240.
    ASSERT_EQ(qn_calibSetFromMatrices(c.get(), affine, kc, 1, &record, &R, &t, 1), qn_kOk);
    EXPECT_EQ(c->intrinsics.scaleX, 800.0);
    EXPECT_EQ(c->intrinsics.centerY, 240.0);
    EXPECT_EQ(c->intrinsics.kcCount, 1);
    EXPECT_EQ(c->pose.tz, 2.0);
}

TEST(CalibPoseBased, SetFromParametersLeavesTheObjectWhenTheIntrinsicsAreItsOwn) {
    Calib c;
    setPoseBased(c.get(), kModels[1], qn_test::pose(0.1, 0.2, 0.3, 0, 0, 1));
    const qn_CalibPose p = c->pose;
    // The source is the object's own member. Releasing the old coefficients before copying the new
    // ones would read freed memory, so the six values, the fourth being 0.9, must survive the
    // call.
    ASSERT_EQ(qn_calibSetFromParameters(c.get(), &c->intrinsics, &p), qn_kOk);
    EXPECT_EQ(c->intrinsics.kcCount, 6);
    EXPECT_EQ(c->intrinsics.kc[3], 0.9);
    EXPECT_EQ(c->pose.c, 0.3);
}

TEST(CalibObject, HandlesInvertCloneAndReleaseThroughTheKindsTable) {
    qn_test::Handle h, inverse, clone;
    // The callback builds the calibration inside the handle's storage. If the initialisation fails
    // it returns early without setting the header; once that has succeeded the header is handed
    // over, along with the status of setting the parameters.
    qk_Status st = qn_internal::makeObject<qn_CalibXform>(
        h.ptr(), false, qn_calibRelease, [](qn_CalibXform* c, qk_Object** header) {
            qk_Status s = qn_calibInit(c);
            if (qk_failed(s)) return s;
            Intrinsics in(500, 500, 0, 100, 100, 3, {-0.1});
            const qn_CalibPose p = qn_test::pose(0.1, 0, 0, 0, 0, 1);
            s = qn_calibSetFromParameters(c, in.get(), &p);
            *header = &c->base.header;
            return s;
        });
    ASSERT_EQ(st, qn_kOk);
    std::uint32_t is = 0;
    qn_xform2dIsCalibration(h.ptr(), &is);
    EXPECT_EQ(is, 1u);
    ASSERT_EQ(qn_xform2dInvertHandle(h.ptr(), inverse.ptr()), qn_kOk);
    ASSERT_EQ(qn_xform2dCloneHandle(h.ptr(), clone.ptr()), qn_kOk);
    const qn_Vec2 p{0.05, 0.1};
    qn_Vec2 a, b, back;
    ASSERT_EQ(qn_xform2dMapPoint(h.ptr(), &p, &a), qn_kOk);
    ASSERT_EQ(qn_xform2dMapPoint(clone.ptr(), &p, &b), qn_kOk);
    ASSERT_EQ(qn_xform2dMapPoint(inverse.ptr(), &a, &back), qn_kOk);
    // A clone computes with the same numbers, so its result must be identical; the inverse goes
    // through further arithmetic and only has to agree to 1e-12.
    EXPECT_EQ(a.x, b.x);
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);
    qn_test::Handle probe;
    ASSERT_EQ(qn_test::newProbe(probe.ptr(), 1, 2), qn_kOk);
    // The flag still holds 1 from the calibration, so reading 0 proves that the call wrote its
    // answer for a transform of another kind.
    qn_xform2dIsCalibration(probe.ptr(), &is);
    EXPECT_EQ(is, 0u);
}

}  // namespace
