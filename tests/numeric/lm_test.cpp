/*
 * Tests a damped least-squares solver through its C-style record and calls. A Problem holds the
 * residual lambda and is handed to the solver as its data pointer; a Solver owns the record, gives
 * it defaults, sets it up and clears it. The run tests then call qn_lmRun and read back the sum,
 * parameters, damping and evaluation count, which together show the path the iteration took.
 * Further tests call the forward-difference Jacobian and the normal step directly and compare them
 * with independently computed results. The last group turns the worker pool on and requires the
 * same bits as serial work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <tqx/numeric/qn_eigen.h>
#include <tqx/numeric/qn_lm.h>
#include <tqx/numeric/qn_svd.h>
#include <tqx/qip/qip_pool.h>

#include "numeric_test_helpers.h"

using qn_test::Mat;

namespace {

using qn_test::kNaN;

// A problem given as a lambda over the parameter and residual rows; counts its evaluations.
struct Problem {
    std::int32_t m, n;
    std::function<qk_Status(const double* x, double* r)> f;
    // Atomic because a parallel Jacobian evaluates the residuals from several threads at once. It
    // also makes Problem neither copyable nor movable, so the factories below rely on their return
    // value being built in place.
    std::atomic<int> calls{0};

    static qk_Status residuals(qn_LmSolver*, const qn_Matrix* x, qn_Matrix* r, void* data) {
        auto* p = static_cast<Problem*>(data);
        // Counted before the lambda runs, so an evaluation that ends in a failure status counts
        // too.
        ++p->calls;
        return p->f(x->rows[0], r->rows[0]);
    }
};

// Noise-free y = a exp(-b t) + c at 100 points of [0, 5).
constexpr double kDecay[3] = {2.5, 1.3, 0.4};
// The data come from the model itself, so the residuals vanish at kDecay apart from rounding and a
// fit can be checked against the known parameters.
Problem decayProblem() {
    return Problem{100, 3, [](const double* x, double* r) {
                       for (int k = 0; k < 100; ++k) {
                           const double t = 0.05 * k;
                           const double y = kDecay[0] * std::exp(-kDecay[1] * t) + kDecay[2];
                           r[k] = x[0] * std::exp(-x[1] * t) + x[2] - y;
                       }
                       return qn_kOk;
                   }};
}

// r = x - 3: every damped step from 0 is an improvement.
Problem towardThree() {
    // With one residual of slope 1 the normal matrix is 1 and the gradient equals r, so steps can
    // be worked out by hand: at 0, r = -3 and the sum is 9.
    return Problem{1, 1, [](const double* x, double* r) {
                       r[0] = x[0] - 3.0;
                       return qn_kOk;
                   }};
}

Mat row(std::initializer_list<double> v) {
    return Mat{v};
}

// A solver record set up for a problem with the forward-difference Jacobian, cleared at the end.
struct Solver {
    qn_LmSolver s;
    Solver() { qn_lmInitDefaults(&s); }
    // DefaultsAndClear also clears the record itself, so a second clear of the same record has to
    // work.
    ~Solver() { qn_lmClear(&s); }
    // The record keeps the address of p as callback data, so p must still exist whenever the
    // solver evaluates residuals.
    qk_Status setup(Problem& p, const Mat& start) {
        return qn_lmSetup(&s, Problem::residuals, qn_lmForwardDifferenceJacobian, p.m, p.n,
                          start.get(), 1, &p);
    }
    qn_LmSolver* operator->() { return &s; }
    double param(int i) const { return s.parameters.rows[0][i]; }
};

TEST(LmSolver, DefaultsAndClear) {
    Solver lm;
    EXPECT_EQ(lm->changeTolerance, 1e-15);
    EXPECT_EQ(lm->targetTolerance, 1e-15);
    EXPECT_EQ(lm->damping, 0.01);
    EXPECT_EQ(lm->maxOuterIterations, 100);
    EXPECT_EQ(lm->differenceStep, 1e-8);
    EXPECT_EQ(lm->conditionLimit, 1e20);
    EXPECT_EQ(lm->maxInnerIterations, 15);
    EXPECT_EQ(lm->parallel, 0);
    EXPECT_EQ(lm->jacobianFunction, qn_lmForwardDifferenceJacobian);
    EXPECT_EQ(lm->stepFunction, qn_lmNormalStep);
    EXPECT_EQ(lm->parameters.rows, nullptr);

    Problem p = decayProblem();
    ASSERT_EQ(lm.setup(p, row({1, 1, 1})), qn_kOk);
    // The Jacobian is stored with one row per parameter and one column per residual, 3 x 100 here.
    // Code that indexes it must use rows[parameter][residual].
    EXPECT_EQ(lm->jacobian.rowCount, 3);
    EXPECT_EQ(lm->jacobian.columnCount, 100);
    EXPECT_EQ(lm->spareResiduals.columnCount, 100);
    EXPECT_EQ(lm->normalMatrix.rowCount, 3);
    ASSERT_EQ(qn_lmClear(&lm.s), qn_kOk);
    EXPECT_EQ(lm->residualCount, 0);
    EXPECT_EQ(lm->damping, 0.0);
    EXPECT_EQ(lm->maxInnerIterations, 0);
    EXPECT_EQ(lm->residualFunction, nullptr);
    EXPECT_EQ(lm->jacobianFunction, nullptr);
    EXPECT_EQ(lm->stepFunction, qn_lmNormalStep);  // not the clear's to forget
    EXPECT_EQ(lm->jacobian.rows, nullptr);
    EXPECT_EQ(lm->spareResiduals.rows, nullptr);
    // The flag given to setup as 1 outlives the clear, unlike the damping and the inner limit,
    // which go to zero.
    EXPECT_EQ(lm->keepJacobian, 1);
}

TEST(LmSolver, SetupRefusesBadShapesAndChangesNothing) {
    Problem p = decayProblem();
    struct Case {
        const char* what;
        std::int32_t m, n;
        Mat start;
        std::int32_t keep;
    };
    // Each row breaks one condition and leaves the others valid, so a refusal can be traced to
    // that condition. The last one is refused because forward differences need the Jacobian matrix
    // to write into.
    const Case cases[] = {
        {"no residuals", 0, 3, row({1, 1, 1}), 1},
        {"no parameters", 100, 0, Mat(1, 0), 1},
        {"column of parameters", 100, 3, Mat{{1}, {1}, {1}}, 1},
        {"too few parameters", 100, 3, row({1, 1}), 1},
        {"forward differences without the Jacobian", 100, 3, row({1, 1, 1}), 0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so the zero and null checks below cannot be disturbed by
        // an earlier case.
        Solver lm;
        EXPECT_EQ(qn_lmSetup(&lm.s, Problem::residuals, qn_lmForwardDifferenceJacobian, c.m, c.n,
                             c.start.get(), c.keep, &p),
                  qn_kShapeMismatch)
            << c.what;
        EXPECT_EQ(lm->residualCount, 0) << c.what;
        EXPECT_EQ(lm->residualFunction, nullptr) << c.what;
        EXPECT_EQ(lm->parameters.rows, nullptr) << c.what;
    }
    Solver lm;
    // The shapes are right here; a missing residual function is reported with a status of its own,
    // not as a shape mismatch.
    EXPECT_EQ(qn_lmSetup(&lm.s, nullptr, qn_lmForwardDifferenceJacobian, 100, 3,
                         row({1, 1, 1}).get(), 1, &p),
              qk_kBadArgument);
}

TEST(LmSolver, FitsAnExponentialDecay) {
    Problem p = decayProblem();
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({1, 0.5, 0})), qn_kOk);
    double sum = -1;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    // Over 100 residuals a sum below 1e-20 means a root mean square error under 1e-11.
    EXPECT_LT(sum, 1e-20);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lm.param(i), kDecay[i], 1e-9) << i;
}

TEST(LmSolver, StartAtTheTargetReturnsAtOnce) {
    Problem p{2, 1, [](const double* x, double* r) {
                  r[0] = x[0] - 1.0;
                  r[1] = 0x1p-52;  // squared: 2^-104, below 1e-30
                  return qn_kOk;
              }};
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({1.0})), qn_kOk);
    double sum = -1;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    // Exact equality holds because r[0] is exactly 0 and squaring a power of two does not round.
    // The sum is small but not zero, so it is the tolerance that ends the run.
    EXPECT_EQ(sum, 0x1p-104);
    EXPECT_EQ(p.calls, 1);  // no Jacobian, no trial
    EXPECT_EQ(lm->damping, 0.01);
}

TEST(LmSolver, NoOuterIterationsEvaluatesOnce) {
    Problem p = decayProblem();
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({1, 0.5, 0})), qn_kOk);
    lm->maxOuterIterations = 0;
    double sum = -1, expected = 0;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    qn_matrixSumOfSquares(&lm->residuals, &expected);
    EXPECT_EQ(sum, expected);
    // The start is a poor fit: at t = 0 the residual is 1 - 2.9 = -1.9, which alone adds 3.61. The
    // run therefore ends because of the limit, not because the target was reached.
    EXPECT_GT(sum, 1.0);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(lm.param(0), 1.0);
}

TEST(LmSolver, AcceptedStepDividesTheDampingAndItCarriesOver) {
    Problem p = towardThree();
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({0.0})), qn_kOk);
    // One outer iteration per run makes a single accepted step visible. The first solves (1 +
    // 0.01) s = -3, and x - s gives about 2.9703; the damping then falls from 0.01 to 0.001.
    lm->maxOuterIterations = 1;
    double sum;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    EXPECT_DOUBLE_EQ(lm->damping, 0.001);
    const double afterFirst = lm.param(0);
    EXPECT_GT(afterFirst, 2.9);
    // The second run goes on from the parameters and damping left in the record: r is about
    // -0.0297, and the step with damping 0.001 brings x to about 2.99997.
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    EXPECT_DOUBLE_EQ(lm->damping, 0.0001);
    EXPECT_GT(lm.param(0), afterFirst);
}

// A step function that always walks uphill, so every trial is worse.
qk_Status uphillStep(qn_LmSolver*, qn_Matrix*, const qn_Matrix* gradient, qn_Matrix* step, double,
                     void*) {
    qk_Status st = qn_matrixCopy(step, gradient);
    // The solver subtracts the step from the parameters, so a step along the gradient goes
    // downhill and its negative goes uphill. The damping is ignored, so repeated trials land on
    // the same point.
    if (qk_succeeded(st)) st = qn_matrixScale(step, -1.0);
    return st;
}

TEST(LmSolver, InnerLimitEndsWithTheLastTrialAtTheAcceptedPoint) {
    Problem p = towardThree();
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({0.0})), qn_kOk);
    lm->stepFunction = uphillStep;
    double sum;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    EXPECT_EQ(p.calls, 1 + 1 + 15);  // start, one Jacobian column, 15 trials
    // The parameters stay at the accepted point, where the sum is 9, while the reported sum
    // belongs to the last, rejected trial. A caller must not take the two as a pair after this
    // ending.
    EXPECT_EQ(lm.param(0), 0.0);
    // Each rejected trial multiplies the damping by 10, so 15 of them take 0.01 to 1e13.
    EXPECT_DOUBLE_EQ(lm->damping, 0.01 * 1e15);
    // The last trial went from 0 to -gradient = -(-3 x 1) = 3 more away: r = -6.
    EXPECT_NEAR(sum, 36.0, 1e-6);
}

TEST(LmSolver, RefusesAnInnerLimitBelowOne) {
    Problem p = decayProblem();
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({1, 0.5, 0})), qn_kOk);
    // Zero is refused for the inner limit, though it is a valid outer limit. The check comes
    // before the first evaluation, hence no calls below.
    lm->maxInnerIterations = 0;
    double sum = -1;
    EXPECT_EQ(qn_lmRun(&lm.s, &sum), qn_kShapeMismatch);
    EXPECT_EQ(p.calls, 0);
    EXPECT_EQ(sum, -1);
}

TEST(LmSolver, NonFiniteStartFailsAndWritesNothing) {
    Problem p{1, 1, [](const double*, double* r) {
                  r[0] = kNaN;
                  return qn_kOk;
              }};
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({2.0})), qn_kOk);
    // A sum of squares cannot be negative, so -1 still being there proves that the failed run
    // wrote no result.
    double sum = -1;
    EXPECT_EQ(qn_lmRun(&lm.s, &sum), qn_kSingular);
    EXPECT_EQ(sum, -1);
    EXPECT_EQ(lm->damping, 0.01);
    EXPECT_EQ(lm.param(0), 2.0);
}

TEST(LmSolver, NaNTrialsAreWorseAndTheAcceptedPointStays) {
    // sqrt(x) turns NaN left of 0; the minimum of (sqrt(x) - 2)^2 + (0.001 x)^2 is near 4. The
    // undamped step from x = 25 lands on x = -5.
    int nanTrials = 0;
    Problem p{2, 1, [&](const double* x, double* r) {
                  r[0] = std::sqrt(x[0]) - 2.0;
                  r[1] = 1e-3 * x[0];
                  // Counting the NaN evaluations proves that the run really left the domain;
                  // without it the test could pass on a path that stayed right of 0. A plain int
                  // is enough because the Jacobian is serial by default.
                  if (std::isnan(r[0])) ++nanTrials;
                  return qn_kOk;
              }};
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({25.0})), qn_kOk);
    // At x = 25 the gradient is 0.300025 and the normal matrix 0.010001, so the default damping of
    // 0.01 would step by 15 to x = 10 and meet no NaN. From 1e-12, ten trials overshoot 0 before
    // the damping has grown to 0.01 and the eleventh is accepted, inside the limit of 15.
    lm->damping = 1e-12;
    double sum;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    EXPECT_TRUE(std::isfinite(lm.param(0)));
    EXPECT_TRUE(std::isfinite(sum));
    // The second residual pulls the minimum slightly below 4, to about 3.99994, well within this
    // tolerance.
    EXPECT_NEAR(lm.param(0), 4.0, 1e-3);
    EXPECT_GT(nanTrials, 0);
}

TEST(LmSolver, InnerLimitOnNaNTrialsReportsTheAcceptedSum) {
    // Every step goes below 1, where the residual is NaN.
    Problem p{1, 1, [](const double* x, double* r) {
                  // At 1 the residual is 0.5 with slope 1, so each step lowers x. Even at the
                  // damping of the 15th trial, 1e12, the step of 5e-13 is large enough to give a
                  // double below 1. The forward difference moves x upwards and stays finite.
                  r[0] = x[0] >= 1.0 ? x[0] - 0.5 : kNaN;
                  return qn_kOk;
              }};
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({1.0})), qn_kOk);
    double sum = -1;
    ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
    // 0.5 squared, the sum at the accepted point. A finite last trial is reported as it is, as in
    // the uphill test, but a NaN one is not.
    EXPECT_EQ(sum, 0.25);
    EXPECT_EQ(lm.param(0), 1.0);
}

TEST(LmSolver, CallbackFailureEndsTheRunWithItsStatus) {
    std::atomic<int> left{5};
    Problem p{1, 1, [&](const double* x, double* r) {
                  r[0] = x[0] - 3.0;
                  // Five evaluations succeed as left counts down to 0; the sixth, the Jacobian of
                  // the third iteration, makes it -1 and fails.
                  return --left < 0 ? qn_kDivideByZero : qn_kOk;
              }};
    Solver lm;
    ASSERT_EQ(lm.setup(p, row({0.0})), qn_kOk);
    double sum = -1;
    EXPECT_EQ(qn_lmRun(&lm.s, &sum), qn_kDivideByZero);
    EXPECT_EQ(sum, -1);
    // Two accepted steps would have brought the damping to 0.0001, but the record takes it over
    // only when a run succeeds. The parameters do keep the accepted steps.
    EXPECT_EQ(lm->damping, 0.01);  // not written back
    // Start, Jacobian, accepted trial, Jacobian, accepted trial: then the failure.
    EXPECT_GT(lm.param(0), 2.9);
}

TEST(LmSolver, RunRefusesARecordThatWasNotSetUp) {
    Solver lm;
    double sum;
    EXPECT_EQ(qn_lmRun(&lm.s, &sum), qn_kShapeMismatch);
    Problem p = decayProblem();
    ASSERT_EQ(lm.setup(p, row({1, 1, 1})), qn_kOk);
    // The lambda writes 100 values whatever the width of the row, so the run has to check the
    // shape before its first evaluation; otherwise the write would go past the end.
    qn_matrixResize(&lm->residuals, 1, 10);  // too small for the residual function
    EXPECT_EQ(qn_lmRun(&lm.s, &sum), qn_kShapeMismatch);
    EXPECT_EQ(p.calls, 0);
}

TEST(LmForwardDifference, ColumnsGradientAndNormalMatrix) {
    // r0 = x0 x1, r1 = x0^2, r2 = 3 x1: J = [[x1, 2 x0, 0], [x0, 0, 3]].
    Problem p{3, 2, [](const double* x, double* r) {
                  r[0] = x[0] * x[1];
                  r[1] = x[0] * x[0];
                  r[2] = 3.0 * x[1];
                  return qn_kOk;
              }};
    Solver lm;
    Mat x = row({2.0, -1.0});
    ASSERT_EQ(lm.setup(p, x), qn_kOk);
    Mat r(1, 3);
    // The differences are taken against r, so it must hold the residuals at this same x, here [-2,
    // 4, -3].
    Problem::residuals(&lm.s, x.get(), r.get(), &p);
    Mat g, a;
    ASSERT_EQ(qn_lmForwardDifferenceJacobian(&lm.s, x.get(), r.get(), &lm->jacobian, g.get(),
                                             a.get(), &p),
              qn_kOk);
    const double expected[2][3] = {{-1.0, 4.0, 0.0}, {2.0, 0.0, 3.0}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lm->jacobian.rows[i][k], expected[i][k], 1e-6) << i << "," << k;
    Mat j(2, 3);
    qn_matrixCopy(j.get(), &lm->jacobian);
    // The gradient is r times the transposed Jacobian and the normal matrix is J times its
    // transpose, with one J row per parameter. Here they come to about [18, -13] and [[17, -2],
    // [-2, 13]].
    const Mat gExpected = qn_test::naiveProduct(r, false, j, true);
    const Mat aExpected = qn_test::naiveProduct(j, false, j, true);
    // These use the computed Jacobian rather than the exact one, so the error of the differences
    // cancels out and the tolerance can be far tighter than the 1e-6 above.
    EXPECT_LT(qn_test::maxAbsDiff(g, gExpected), 1e-12);
    EXPECT_LT(qn_test::maxAbsDiff(a, aExpected), 1e-12);
    EXPECT_EQ(x(0, 0), 2.0);  // the caller's parameters are not touched
}

TEST(LmForwardDifference, RefusesAJacobianOfTheWrongShape) {
    Problem p = decayProblem();
    Solver lm;
    Mat x = row({1, 1, 1});
    ASSERT_EQ(lm.setup(p, x), qn_kOk);
    Mat r(1, 100), g, a;
    // The right shape is 3 x 100; tried are an empty matrix, the transposed shape and one that is
    // a column short. All are refused before any residual is evaluated.
    for (Mat j : {Mat(), Mat(100, 3), Mat(3, 99)})
        EXPECT_EQ(
            qn_lmForwardDifferenceJacobian(&lm.s, x.get(), r.get(), j.get(), g.get(), a.get(), &p),
            qn_kShapeMismatch);
    EXPECT_EQ(p.calls, 0);
}

TEST(LmNormalStep, SolvesTheDampedSystemAndRestoresTheDiagonal) {
    Solver lm;
    // The step is called without a setup, so the parameter count it checks the matrix against is
    // set by hand.
    lm->parameterCount = 2;
    Mat a{{4.0, 1.0}, {1.0, 3.0}};
    const Mat before = a;
    Mat g = row({1.0, 2.0}), step;
    ASSERT_EQ(qn_lmNormalStep(&lm.s, a.get(), g.get(), step.get(), 1.0, nullptr), qn_kOk);
    // (A + I) s = g: [[5, 1], [1, 4]] s = [1, 2].
    EXPECT_NEAR(step(0, 0), 2.0 / 19.0, 1e-15);
    // By Cramer's rule the determinant is 5 x 4 - 1 x 1 = 19, with numerators 1 x 4 - 1 x 2 = 2
    // and 5 x 2 - 1 x 1 = 9.
    EXPECT_NEAR(step(0, 1), 9.0 / 19.0, 1e-15);
    EXPECT_EQ(step.rows(), 1);
    EXPECT_EQ(qn_test::maxAbsDiff(a, before), 0.0);

    // A damping that swamps the diagonal still leaves it as it was.
    Mat small{{1e-9, 0.0}, {0.0, 3e-7}};
    // Doubles near 1e13 are about 0.002 apart, so 1e-9 + 1e13 rounds to 1e13 and subtracting the
    // damping again would leave 0. The diagonal has to be put back from saved values.
    const Mat smallBefore = small;
    ASSERT_EQ(qn_lmNormalStep(&lm.s, small.get(), g.get(), step.get(), 1e13, nullptr), qn_kOk);
    EXPECT_EQ(small(0, 0), smallBefore(0, 0));
    EXPECT_EQ(small(1, 1), smallBefore(1, 1));
}

// The damped step decides by a cheap bound where it can and by the eigenvalue check where it
// cannot: the step must be exactly what the checked solve (or its least-squares fallback) gives,
// from well-conditioned systems through ones near the limit to singular and indefinite ones.
TEST(LmNormalStep, StepIsExactlyTheCheckedSolves) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // Builds J times its transpose from n rows, of which those from rank on are zero. Row i is
    // scaled by spread^-i: with n = 6 and spread 10 the last row is scaled by 1e-5, and its
    // diagonal entry is of the order of 1e-10 beside the first.
    const auto gram = [&](std::int32_t n, std::int32_t rank, double spread) {
        Mat j(n, 3 * n), a;
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t k = 0; k < 3 * n; ++k)
                j(i, k) = i < rank ? value(gen) * std::pow(spread, -i) : 0.0;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
        // return a matrix.
        EXPECT_EQ(qn_matrixGramRows(j.get(), a.get()), qn_kOk);
        return a;
    };
    struct Case {
        const char* what;
        Mat a;
        double damping, limit;
    };
    std::vector<Case> cases;
    for (std::int32_t n : {1, 2, 3, 9, 20, 40})
        cases.push_back({"well conditioned", gram(n, n, 1.0), 0.01, 1e20});
    cases.push_back({"near the limit", gram(6, 6, 1e3), 1e-14, 1e20});
    cases.push_back({"beyond a low limit", gram(6, 6, 10.0), 0.0, 1e4});
    cases.push_back({"rank deficient", gram(5, 3, 1.0), 0.0, 1e20});
    // The damping lifts the two zero eigenvalues to 1e-3, which makes the singular matrix
    // solvable.
    cases.push_back({"rank deficient, damped", gram(5, 3, 1.0), 1e-3, 1e20});
    // Its eigenvalues are 3 and -1, so it is invertible but not positive definite.
    cases.push_back({"indefinite", Mat{{1.0, 2.0}, {2.0, 1.0}}, 0.0, 1e20});
    cases.push_back({"zero", Mat(3, 3), 0.0, 1e20});
    // The entries are tiny but the condition number is 1, so size alone must not change the
    // result.
    cases.push_back({"tiny", Mat{{1e-15, 0.0}, {0.0, 1e-15}}, 0.0, 1e20});
    cases.push_back({"NaN", Mat{{1.0, 0.0}, {0.0, std::nan("")}}, 0.0, 1e20});
    for (Case& c : cases) {
        const std::int32_t n = c.a.rows();
        Mat g(1, n);
        for (std::int32_t i = 0; i < n; ++i) g(0, i) = value(gen);
        Solver lm;
        lm->parameterCount = n;
        lm->conditionLimit = c.limit;
        Mat step;
        const qk_Status st =
            qn_lmNormalStep(&lm.s, c.a.get(), g.get(), step.get(), c.damping, nullptr);
        // The copy is taken after the step call, so a diagonal left damped would be damped twice
        // here and the results would differ.
        Mat damped = c.a, expected, column, solution;
        for (std::int32_t i = 0; i < n; ++i) damped(i, i) += c.damping;
        double condition;
        qk_Status want = qn_kOk;
        if (qk_failed(qn_matrixSolveChecked(damped.get(), g.get(), expected.get(), 1, &condition,
                                            c.limit))) {
            // The least-squares solve takes its right-hand side as a column, while gradient and
            // step are rows, hence the transposes before and after.
            ASSERT_EQ(qn_matrixTranspose(g.get(), column.get()), qn_kOk);
            want = qn_matrixSolveLeastSquares(damped.get(), column.get(), solution.get(), c.limit);
            if (qk_succeeded(want)) {
                ASSERT_EQ(qn_matrixTranspose(solution.get(), expected.get()), qn_kOk);
            }
        }
        ASSERT_EQ(st, want) << c.what;
        if (qk_failed(st)) continue;  // a NaN system: the least-squares fallback refuses it
        ASSERT_EQ(step.rows(), 1) << c.what;
        ASSERT_EQ(step.cols(), n) << c.what;
        for (std::int32_t i = 0; i < n; ++i) {
            // NaN compares unequal to itself, so an expected NaN needs a check of its own.
            if (std::isnan(expected(0, i))) {
                EXPECT_TRUE(std::isnan(step(0, i))) << c.what << " " << i;
            } else {
                EXPECT_EQ(step(0, i), expected(0, i)) << c.what << " " << i;
            }
        }
    }
}

TEST(LmNormalStep, SingularSystemFallsBackToLeastSquares) {
    Solver lm;
    lm->parameterCount = 2;
    lm->conditionLimit = 1e10;  // refuses the rounding-level eigenvalue of this matrix
    // The eigenvalues are 2 and 0. Rounding may turn the 0 into something like 1e-16, a ratio near
    // 2e16 that the default limit of 1e20 would let through.
    Mat a{{1.0, 1.0}, {1.0, 1.0}};
    Mat g = row({2.0, 2.0}), step;
    ASSERT_EQ(qn_lmNormalStep(&lm.s, a.get(), g.get(), step.get(), 0.0, nullptr), qn_kOk);
    // The minimum-norm solution of [[1, 1], [1, 1]] s = [2, 2].
    EXPECT_NEAR(step(0, 0), 1.0, 1e-9);
    EXPECT_NEAR(step(0, 1), 1.0, 1e-9);
    EXPECT_EQ(step.rows(), 1);
    Mat wrong(3, 3);
    EXPECT_EQ(qn_lmNormalStep(&lm.s, wrong.get(), g.get(), step.get(), 0.0, nullptr),
              qn_kShapeMismatch);
}

// A 20-parameter model: r_k = sum_i sin(x_i (k + 1) / 40) - y_k. Records the threads that
// evaluated it; with `overlap` set, an evaluation waits (at most 10 s) until a second thread has
// come in, so that the jobs are seen to run on more than one thread.
struct WideProblem : Problem {
    // Guards the set of threads, which several workers may insert into at once.
    std::mutex lock;
    std::set<std::thread::id> threads;
    bool overlap = false;
    WideProblem() : Problem{60, 20, nullptr} {
        // Assigned in the body because the lambda captures this; it refers to this very object,
        // which therefore must not move.
        f = [this](const double* x, double* r) {
            {
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The lock is taken anew on each pass so that another thread can get in and register.
            // Once two threads are known, evaluations no longer wait.
            while (overlap && std::chrono::steady_clock::now() < end) {
                std::lock_guard<std::mutex> guard(lock);
                if (threads.size() > 1) break;
            }
            for (int k = 0; k < 60; ++k) {
                double v = 0.0;
                for (int i = 0; i < 20; ++i) v += std::sin(x[i] * (k + 1) / 40.0);
                r[k] = v - 0.1 * k;
            }
            return qn_kOk;
        };
    }
};

Mat wideStart() {
    Mat x(1, 20);
    // Distinct start values give distinct Jacobian rows, so a row stored in the wrong place would
    // show in the comparison.
    for (int i = 0; i < 20; ++i) x(0, i) = 0.05 * i;
    return x;
}

// Tests that turn the worker pool on leave it off again.
class LmParallel : public ::testing::Test {
  protected:
    // The framework calls this even after a failed ASSERT has left the test early, so the pool
    // does not stay on for later tests.
    void TearDown() override { EXPECT_EQ(qip_shutdownWorkers(nullptr), qk_kOk); }

    // The Jacobian, gradient and normal matrix of the wide problem at its start.
    static void jacobian(WideProblem& p, std::int32_t parallel, Mat* j, Mat* g, Mat* a) {
        Solver lm;
        Mat x = wideStart();
        ASSERT_EQ(lm.setup(p, x), qn_kOk);
        lm->parallel = parallel;
        Mat r(1, 60);
        Problem::residuals(&lm.s, x.get(), r.get(), &p);
        // The evaluation just above ran on the calling thread and must not count. The overlap is
        // switched on only after it, or that lone evaluation would wait the full 10 s.
        p.threads.clear();
        p.overlap = parallel != 0;
        ASSERT_EQ(qn_lmForwardDifferenceJacobian(&lm.s, x.get(), r.get(), &lm->jacobian, g->get(),
                                                 a->get(), &p),
                  qn_kOk);
        qn_matrixCopy(j->get(), &lm->jacobian);
    }
};

bool sameBits(const Mat& a, const Mat& b) {
    // The shapes are compared first so that the byte count fits both matrices. The single memcmp
    // from rows[0] relies on the rows lying one after another in memory. Unlike ==, it tells 0
    // from -0 and accepts equal NaN patterns.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.get()->rows[0], b.get()->rows[0], sizeof(double) * a.rows() * a.cols()) ==
               0;
}

TEST_F(LmParallel, JacobianOnWorkersEqualsTheSerialOneBitForBit) {
    WideProblem serialProblem, parallelProblem;
    Mat js, gs, as, jp, gp, ap;
    jacobian(serialProblem, 0, &js, &gs, &as);
    ASSERT_EQ(qip_enableWorkers(4), qk_kOk);
    jacobian(parallelProblem, 1, &jp, &gp, &ap);
    EXPECT_TRUE(sameBits(js, jp));
    EXPECT_TRUE(sameBits(gs, gp));
    EXPECT_TRUE(sameBits(as, ap));
    EXPECT_EQ(serialProblem.threads.size(), 1u);
    // More than one thread is all that can be asked; how many of the workers take a job depends on
    // scheduling.
    EXPECT_GT(parallelProblem.threads.size(), 1u);
}

TEST_F(LmParallel, FiveColumnsOverTwoJobs) {
    ASSERT_EQ(qip_enableWorkers(2), qk_kOk);
    // Which columns each private parameter copy perturbed.
    std::mutex lock;
    // Each job perturbs its own copy of the parameters, so the address of the row tells the jobs
    // apart.
    std::map<const double*, std::vector<int>> columns;
    Problem p{3, 5, nullptr};
    const double start[5] = {1, 2, 3, 4, 5};
    p.f = [&](const double* x, double* r) {
        for (int i = 0; i < 5; ++i)
            if (x[i] != start[i]) {
                std::lock_guard<std::mutex> guard(lock);
                // A column not restored before the next one was perturbed would be recorded again,
                // giving 0, 0, 1 instead of 0, 1, so the ranges below also check the restoring.
                columns[x].push_back(i);
            }
        for (int k = 0; k < 3; ++k) r[k] = x[k] * x[k + 2];
        return qn_kOk;
    };
    Solver lm;
    Mat x = row({1, 2, 3, 4, 5});
    ASSERT_EQ(lm.setup(p, x), qn_kOk);
    lm->parallel = 1;
    Mat r(1, 3), g, a;
    p.f(x.get()->rows[0], r.get()->rows[0]);  // at the start: records nothing
    ASSERT_EQ(qn_lmForwardDifferenceJacobian(&lm.s, x.get(), r.get(), &lm->jacobian, g.get(),
                                             a.get(), &p),
              qn_kOk);
    std::set<std::vector<int>> ranges;
    // The map is ordered by address, which varies from run to run; a set of ranges makes the
    // comparison independent of it.
    for (const auto& entry : columns) ranges.insert(entry.second);
    EXPECT_EQ(ranges, (std::set<std::vector<int>>{{0, 1}, {2, 3, 4}}));
}

TEST_F(LmParallel, ColumnJobFailureEndsTheJacobian) {
    ASSERT_EQ(qip_enableWorkers(2), qk_kOk);
    Problem p{2, 4, [](const double* x, double* r) {
                  r[0] = x[0];
                  r[1] = x[3];
                  // Perturbing the last column fails.
                  return x[3] != 0.0 ? qn_kDivideByZero : qn_kOk;
              }};
    Solver lm;
    // The first three columns evaluate without error and only the last one fails, so the success
    // of other work must not hide its status.
    Mat x = row({0, 0, 0, 0});
    ASSERT_EQ(lm.setup(p, x), qn_kOk);
    lm->parallel = 1;
    Mat r(1, 2), g, a;
    EXPECT_EQ(qn_lmForwardDifferenceJacobian(&lm.s, x.get(), r.get(), &lm->jacobian, g.get(),
                                             a.get(), &p),
              qn_kDivideByZero);
}

TEST_F(LmParallel, FitWithTheJacobianAsJobsWithThePoolOffAndOn) {
    Mat fits[2];
    // The first pass asks for a parallel Jacobian with no workers enabled, which must still give a
    // full fit; the second repeats it with three.
    for (int on = 0; on < 2; ++on) {
        if (on) {
            ASSERT_EQ(qip_enableWorkers(3), qk_kOk);
        }
        Problem p = decayProblem();
        Solver lm;
        ASSERT_EQ(lm.setup(p, row({1, 0.5, 0})), qn_kOk);
        lm->parallel = 1;
        double sum = -1;
        ASSERT_EQ(qn_lmRun(&lm.s, &sum), qn_kOk);
        EXPECT_LT(sum, 1e-20);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(lm.param(i), kDecay[i], 1e-9) << i;
        // The parameters are copied out because the solver clears its record at the end of each
        // pass.
        fits[on] = Mat(1, 3);
        qn_matrixCopy(fits[on].get(), &lm->parameters);
    }
    EXPECT_TRUE(sameBits(fits[0], fits[1]));
}

}  // namespace
