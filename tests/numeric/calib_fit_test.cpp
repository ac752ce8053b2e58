// Calibration from point pairs: synthetic views of a 10 x 10 target from known cameras are
// fitted and must map both ways as the cameras do; refused and failed solves leave the object
// as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <tqx/kernel/qk_handlers.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/status.h>

#include "../kernel/fake_clock.h"
#include "calib_test_support.h"

namespace {

using qn_test::Calib;
using qn_test::CalibSnapshot;
using qn_test::Intrinsics;

class PairArray {
  public:
    PairArray() { qn_pointPairArrayInit(&a_, 0); }
    ~PairArray() { qk_arrayDestroy(&a_); }
    PairArray(const PairArray&) = delete;
    PairArray& operator=(const PairArray&) = delete;
    void push(const qn_CalibPointPair& p) { ASSERT_EQ(qk_arrayPushBack(&a_, &p), qn_kOk); }
    const qk_Array* get() const { return &a_; }
    const qn_CalibPointPair& operator[](std::int64_t i) const {
        return static_cast<const qn_CalibPointPair*>(a_.data)[i];
    }
    std::int64_t size() const { return a_.count; }

  private:
    qk_Array a_{};
};

qn_Vec2 map(qn_CalibXform* c, const qn_Vec2& p) {
    qn_Vec2 out{NAN, NAN};
    EXPECT_EQ(qn_calibMapPoint(c, &p, &out), qn_kOk);
    return out;
}

double distance(const qn_Vec2& a, const qn_Vec2& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The 10 x 10 target (5 cm pitch, centred) and the 9 x 9 points between its corners.
std::vector<qn_Vec2> target(bool heldOut) {
    std::vector<qn_Vec2> points;
    const int n = heldOut ? 9 : 10;
    const double first = heldOut ? -0.2 : -0.225;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) points.push_back({first + 0.05 * i, first + 0.05 * j});
    return points;
}

struct FitCase {
    std::uint32_t model;
    std::vector<double> kc;
    double fx, tz;           // a wide-angle view for the fisheye-like models 0 and 1
    double centreTolerance;  // the distortion centre's error, in pixels, with noise
};

// The largest error, in pixels, of a noise-free fit.
constexpr double kExactTolerance = 1e-6;

// Each model with a distortion of a few pixels or more at the corners of the view. Model 1's
// four shape coefficients are nearly dependent over one view: plain damped steps crawl along
// the valley this makes and stop far short of the noise-free tolerance.
const FitCase kFitModels[] = {
    {0, {1.3, 0.01, -0.015}, 300.0, 0.45, 5.0},
    {1, {0.6, 1.0, 0.4, 1.0, 0.012, -0.008}, 200.0, 0.3, 20.0},
    {2, {0.002, -0.001, -0.25, 0.08, 0.0, 0.01, -0.012}, 800.0, 1.0, 400.0},
    {3, {-0.28}, 800.0, 1.0, 5.0},
    {5, {0.3, -0.012, 0.01}, 800.0, 1.0, 5.0},
};

// Two poses at the model's distance.
qn_CalibPose poseAt(int i, double tz) {
    return i == 0 ? qn_CalibPose{0.25, -0.2, 0.1, -0.02, 0.015, tz}
                  : qn_CalibPose{-0.15, 0.3, -0.05, 0.03, -0.01, 1.1 * tz};
}

// The distortion centre in pixels: the intrinsic map applied to the centre of the model's
// distortion (the origin for model 3).
qn_Vec2 centreOf(std::uint32_t model, const double* kc, std::int32_t n, const double K[5]) {
    qn_Vec2 c{0.0, 0.0};
    if (model == 0 || model == 5) c = {kc[1], kc[2]};
    if (model == 1) c = {kc[4], kc[5]};
    if (model == 2) c = {kc[n - 1], kc[n - 2]};
    return {K[0] * c.x + K[1] * c.y + K[2], K[3] * c.y + K[4]};
}

// Per-coordinate RMS errors in pixels (comparable with the noise's sigma).
struct Errors {
    double fitForward = 0, fitBackward = 0;    // over the fit points
    double heldForward = 0, heldBackward = 0;  // over the held-out points against the truth
    double maxAll = 0;                         // the largest single distance of the four
};

// Fits one view and measures the fit's mapping both ways against the observations and the
// truth; backward errors are taken to pixels through the true camera.
Errors fitAndMeasure(qn_CalibXform* truth, std::uint32_t model, double sigma, unsigned seed,
                     Calib& fit) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    PairArray pairs;
    std::vector<qn_Vec2> observed;
    for (const qn_Vec2& p : target(false)) {
        qn_Vec2 image = map(truth, p);
        if (sigma > 0) image = {image.x + noise(gen), image.y + noise(gen)};
        observed.push_back(image);
        pairs.push({image.x, image.y, p.x, p.y});
    }
    EXPECT_EQ(qn_calibSolveFromPoints(fit.get(), pairs.get(), model), qn_kOk) << model;
    Calib inverse;
    EXPECT_EQ(qn_calibInvert(fit.get(), inverse.get()), qn_kOk);
    // The solution's linear approximations, both ways, against finite differences.
    qn_test::expectApproximationMatchesDifferences(fit.get(), {0.05, -0.1}, 1e-7, 2e-3, 1e-4);
    qn_test::expectApproximationMatchesDifferences(inverse.get(), {300.0, 200.0}, 1e-4, 2e-3, 1e-4);
    Errors e;
    const auto rms = [](double sum, std::size_t n) { return std::sqrt(sum / (2.0 * n)); };
    double f = 0, b = 0;
    const std::vector<qn_Vec2> plane = target(false);
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const double ef = distance(map(fit.get(), plane[i]), observed[i]);
        const double eb =
            distance(map(truth, map(inverse.get(), observed[i])), map(truth, plane[i]));
        f += ef * ef;
        b += eb * eb;
        e.maxAll = std::fmax(e.maxAll, std::fmax(ef, eb));
    }
    e.fitForward = rms(f, plane.size());
    e.fitBackward = rms(b, plane.size());
    f = b = 0;
    const std::vector<qn_Vec2> held = target(true);
    for (const qn_Vec2& p : held) {
        const qn_Vec2 image = map(truth, p);
        const double ef = distance(map(fit.get(), p), image);
        const double eb = distance(map(truth, map(inverse.get(), image)), image);
        f += ef * ef;
        b += eb * eb;
        e.maxAll = std::fmax(e.maxAll, std::fmax(ef, eb));
    }
    e.heldForward = rms(f, held.size());
    e.heldBackward = rms(b, held.size());
    return e;
}

class CalibFitViews : public ::testing::TestWithParam<FitCase> {};

TEST_P(CalibFitViews, FitsMapBothWaysLikeTheCameraThatMadeTheView) {
    const FitCase& m = GetParam();
    const double sigma = 0.1;
    for (int view = 0; view < 2; ++view) {
        const qn_CalibPose pose = poseAt(view, m.tz);
        Calib truth;
        Intrinsics in(m.fx, 0.975 * m.fx, 0.4, 320.0, 240.0, m.model, m.kc);
        ASSERT_EQ(qn_calibSetFromParameters(truth.get(), in.get(), &pose), qn_kOk);
        const double trueK[5] = {m.fx, 0.4, 320.0, 0.975 * m.fx, 240.0};
        const qn_Vec2 trueCentre =
            centreOf(m.model, m.kc.data(), static_cast<std::int32_t>(m.kc.size()), trueK);

        for (const double s : {0.0, sigma}) {
            Calib fit;
            const Errors e = fitAndMeasure(truth.get(), m.model, s, 17u + m.model, fit);
            const qn_HomographyCamera* c = fit->homographyCamera;
            const qn_Vec2 centre = centreOf(m.model, c->kc, c->kcCount, c->intrinsics);
            SCOPED_TRACE(::testing::Message()
                         << "model " << m.model << " sigma " << s << " pose tz " << pose.tz);
            std::uint32_t model;
            qn_calibGetDistortionModel(fit.get(), &model);
            EXPECT_EQ(model, m.model);
            if (s == 0.0) {
                EXPECT_LT(e.maxAll, kExactTolerance);
                EXPECT_LT(distance(centre, trueCentre), 100.0 * kExactTolerance);
                if (m.model == 3) {
                    EXPECT_NEAR(c->kc[0] / (c->intrinsics[0] * c->intrinsics[0]),
                                m.kc[0] / (m.fx * m.fx), 1e-12);
                }
            } else {
                // 200 residuals, at most 20 parameters: the fit error is about sigma, and the
                // fitted map is nearer the truth than the noise.
                EXPECT_GT(e.fitForward, 0.7 * sigma);
                EXPECT_LT(e.fitForward, 1.2 * sigma);
                EXPECT_GT(e.fitBackward, 0.7 * sigma);
                EXPECT_LT(e.fitBackward, 1.2 * sigma);
                EXPECT_LT(e.heldForward, sigma);
                EXPECT_LT(e.heldBackward, sigma);
                // The centre trades against the tangential terms of model 2 and the shape
                // coefficients of model 1.
                EXPECT_LT(distance(centre, trueCentre), m.centreTolerance);
                if (m.model == 3) {
                    EXPECT_NEAR(c->kc[0] / (c->intrinsics[0] * c->intrinsics[0]),
                                m.kc[0] / (m.fx * m.fx), 0.05 * std::fabs(m.kc[0]) / (m.fx * m.fx));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFittedModel, CalibFitViews, ::testing::ValuesIn(kFitModels),
                         [](const auto& info) {
                             return "Model" + std::to_string(info.param.model);
                         });

// The fit's Jacobian (closed-form for models 0, 1, 3 and 4, differences for 2 and 5) against
// central differences of its residuals, away from the initial solution and, for the models with
// a distortion centre, with one point on the centre, where the closed form takes its limit.
TEST(CalibFit, TheFitsJacobianMatchesCentralDifferencesOfItsResiduals) {
    std::vector<FitCase> models(std::begin(kFitModels), std::end(kFitModels));
    models.push_back({4, {}, 800.0, 1.0, 0.0});
    for (const FitCase& m : models) {
        SCOPED_TRACE(::testing::Message() << "model " << m.model);
        Calib truth;
        Intrinsics in(m.fx, 0.975 * m.fx, 0.4, 320.0, 240.0, m.model, m.kc);
        const qn_CalibPose pose = poseAt(0, m.tz);
        ASSERT_EQ(qn_calibSetFromParameters(truth.get(), in.get(), &pose), qn_kOk);
        PairArray pairs;
        for (const qn_Vec2& p : target(false)) {
            const qn_Vec2 image = map(truth.get(), p);
            pairs.push({image.x, image.y, p.x, p.y});
        }
        qn_HomographyCamera camera;
        ASSERT_EQ(qn_homographyCameraInit(&camera), qn_kOk);
        qn_LmSolver solver;
        qn_lmInitDefaults(&solver);
        qn_DistortionRecord record;
        qn_distortionRecordInit(&record, m.model);
        ASSERT_EQ(qn_homographyCameraFit(&camera, &solver, pairs.get(), &record, 1e-8, 1e-8, 100),
                  qn_kOk);
        EXPECT_EQ(solver.jacobianFunction, &qn_homographyCameraJacobian);
        const std::int32_t n = solver.parameterCount, rows = solver.residualCount;
        double* p = solver.parameters.rows[0];
        for (std::int32_t i = 0; i < n; ++i) p[i] += 0.01 * ((i % 3) - 1);
        const std::int32_t centre = m.model == 0 ? 1 : m.model == 1 ? 4 : -1;
        if (centre >= 0) {
            const double* h = p + camera.kcCount + 5;
            const double X = camera.planePoints.rows[0][0], Y = camera.planePoints.rows[0][1];
            const double w = h[6] * X + h[7] * Y + 1.0;
            p[centre] = (h[0] * X + h[1] * Y + h[2]) / w;
            p[centre + 1] = (h[3] * X + h[4] * Y + h[5]) / w;
        }
        qn_Matrix r, plus, minus;
        for (qn_Matrix* x : {&r, &plus, &minus}) {
            qn_matrixInit(x);
            ASSERT_EQ(qn_matrixResize(x, 1, rows), qn_kOk);
        }
        ASSERT_EQ(qn_homographyCameraResiduals(&solver, &solver.parameters, &r, &camera), qn_kOk);
        ASSERT_EQ(solver.jacobianFunction(&solver, &solver.parameters, &r, &solver.jacobian,
                                          &solver.gradient, &solver.normalMatrix, &camera),
                  qn_kOk);
        for (std::int32_t i = 0; i < n; ++i) {
            const double keep = p[i], h = 1e-6 * std::fmax(1.0, std::fabs(keep));
            p[i] = keep + h;
            ASSERT_EQ(qn_homographyCameraResiduals(&solver, &solver.parameters, &plus, &camera),
                      qn_kOk);
            p[i] = keep - h;
            ASSERT_EQ(qn_homographyCameraResiduals(&solver, &solver.parameters, &minus, &camera),
                      qn_kOk);
            p[i] = keep;
            double scale = 1.0;
            for (std::int32_t k = 0; k < rows; ++k)
                scale = std::fmax(scale, std::fabs(plus.rows[0][k] - minus.rows[0][k]) / (2 * h));
            for (std::int32_t k = 0; k < rows; ++k) {
                const double difference = (plus.rows[0][k] - minus.rows[0][k]) / (2 * h);
                ASSERT_NEAR(solver.jacobian.rows[i][k], difference, 1e-5 * scale)
                    << "parameter " << i << " residual " << k;
            }
        }
        for (qn_Matrix* x : {&r, &plus, &minus}) qn_matrixFree(x);
        qn_lmClear(&solver);
        qn_homographyCameraRelease(&camera);
    }
}

TEST(CalibFit, NinePairsOfAnIdentityCameraGiveAnExactHomographyAndNoDistortion) {
    PairArray pairs;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) pairs.push({10.0 * i, 10.0 * j, 10.0 * i, 10.0 * j});
    for (std::uint32_t model : {2u, 3u, 5u}) {
        Calib c;
        ASSERT_EQ(qn_calibSolveFromPoints(c.get(), pairs.get(), model), qn_kOk) << model;
        EXPECT_EQ(c->homography, 1);
        EXPECT_EQ(c->pointPairs.count, 9);
        const qn_HomographyCamera* cam = c->homographyCamera;
        for (std::int32_t i = 0; i < cam->kcCount; ++i) EXPECT_NEAR(cam->kc[i], 0.0, 1e-9) << model;
        for (std::int64_t i = 0; i < pairs.size(); ++i) {
            const qn_Vec2 p{pairs[i].planeX, pairs[i].planeY};
            const qn_Vec2 q = map(c.get(), p);
            EXPECT_NEAR(q.x, pairs[i].imageX, 1e-9);
            EXPECT_NEAR(q.y, pairs[i].imageY, 1e-9);
        }
    }
}

TEST(CalibFit, PointNormalisationAndTheNullVector) {
    qn_test::Calib unused;
    qn_Matrix m;
    qn_matrixInit(&m);
    ASSERT_EQ(qn_matrixResize(&m, 1, 6), qn_kOk);
    const double same[6] = {2, 3, 2, 3, 2, 3};
    std::copy(same, same + 6, m.rows[0]);
    double s, ox, oy;
    EXPECT_EQ(qn_pointsNormalize(&m, &s, &ox, &oy), qn_kCalibBadPoints);
    const double points[6] = {0, 0, 2, 0, 1, 3};
    std::copy(points, points + 6, m.rows[0]);
    ASSERT_EQ(qn_pointsNormalize(&m, &s, &ox, &oy), qn_kOk);
    double mean = 0;
    for (int i = 0; i < 3; ++i) mean += std::hypot(m.rows[0][2 * i], m.rows[0][2 * i + 1]) / 3;
    EXPECT_NEAR(mean, 1.0 / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(s * 1.0 + ox, 0.0, 1e-15);  // the centroid (1, 1) goes to the origin
    EXPECT_NEAR(s * 1.0 + oy, 0.0, 1e-15);

    // A 2 x 3 matrix of rank 2 has the null vector (1, -2, 1) / sqrt(6), up to sign.
    qn_Matrix a, v;
    qn_matrixInit(&a);
    qn_matrixInit(&v);
    ASSERT_EQ(qn_matrixResize(&a, 2, 3), qn_kOk);
    const double rows[2][3] = {{1, 1, 1}, {1, 2, 3}};
    for (int i = 0; i < 2; ++i) std::copy(rows[i], rows[i] + 3, a.rows[i]);
    ASSERT_EQ(qn_matrixNullVector(&a, &v), qn_kOk);
    const double sign = v.rows[0][0] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * v.rows[0][0], 1.0 / std::sqrt(6.0), 1e-12);
    EXPECT_NEAR(sign * v.rows[0][1], -2.0 / std::sqrt(6.0), 1e-12);
    qn_matrixFree(&a);
    qn_matrixFree(&v);
    qn_matrixFree(&m);
}

// A pose-based calibration, then the refused or failing solve: nothing may change.
class CalibFitRefusals : public ::testing::Test {
  protected:
    void SetUp() override {
        Intrinsics in(600, 600, 0, 320, 240, 3, {-0.1});
        const qn_CalibPose p{0.1, 0.2, 0.0, 0.0, 0.0, 1.0};
        ASSERT_EQ(qn_calibSetFromParameters(c_.get(), in.get(), &p), qn_kOk);
        for (const qn_Vec2& p2 : target(false)) {
            const qn_Vec2 image = map(c_.get(), p2);
            good_.push({image.x, image.y, p2.x, p2.y});
        }
    }
    void expectUnchangedAfter(qk_Status expected, const qk_Array* pairs, std::uint32_t model) {
        const CalibSnapshot before(c_.get());
        const qn_Vec2 p{0.1, 0.05};
        const qn_Vec2 mapped = map(c_.get(), p);
        EXPECT_EQ(qn_calibSolveFromPoints(c_.get(), pairs, model), expected) << model;
        EXPECT_TRUE(before == CalibSnapshot(c_.get())) << model;
        const qn_Vec2 again = map(c_.get(), p);
        EXPECT_EQ(mapped.x, again.x);
        EXPECT_EQ(mapped.y, again.y);
    }
    Calib c_;
    PairArray good_;
};

TEST_F(CalibFitRefusals, TooFewPairsOrAModelThatCannotBeFittedChangeNothing) {
    PairArray eight;
    for (std::int64_t i = 0; i < 8; ++i) eight.push(good_[i]);
    expectUnchangedAfter(qn_kCalibTooFewPoints, eight.get(), 3);
    for (std::uint32_t model : {6u, 8u, 100u})
        expectUnchangedAfter(qn_kCalibBadModel, good_.get(), model);
    qk_Array wrong;
    ASSERT_EQ(qk_arrayInit(&wrong, 20, 16, nullptr), qn_kOk);
    expectUnchangedAfter(qn_kShapeMismatch, &wrong, 3);
    qk_arrayDestroy(&wrong);
}

TEST_F(CalibFitRefusals, DegenerateOrNonFinitePointsFailAndChangeNothing) {
    PairArray same, nan;
    for (int i = 0; i < 12; ++i) same.push({1.0 * i, 2.0 * i, 0.5, 0.5});
    expectUnchangedAfter(qn_kCalibBadPoints, same.get(), 3);
    for (std::int64_t i = 0; i < good_.size(); ++i) {
        qn_CalibPointPair p = good_[i];
        if (i == 5) p.imageX = NAN;
        nan.push(p);
    }
    expectUnchangedAfter(qn_kCalibBadPoints, nan.get(), 3);
}

// Targets on one line, imaged through the fixture's distorted camera and an undistorted one, over
// the set-up calibration and over an earlier fit: all refused, nothing changed.
TEST_F(CalibFitRefusals, TargetsOnOneLineAreRefusedWhateverTheLine) {
    struct Line {
        double ox, oy, dx, dy;
    };
    const Line lines[] = {{0, 0, 1, 0},        {0, 0.3, 1, 0},     {0.2, -0.1, 0, 1},
                          {0, 0, 0, -1},       {-0.1, 0.05, 1, 1}, {0.3, 0.3, 1, -0.25},
                          {5e3, -2e3, 1, 3e3}, {0, 0, 1e-3, 7e-4}};
    Intrinsics straight(600, 600, 0, 320, 240, 3, {0.0});
    const qn_CalibPose p{0.1, 0.2, 0.0, 0.0, 0.0, 1.0};
    Calib undistorted;
    ASSERT_EQ(qn_calibSetFromParameters(undistorted.get(), straight.get(), &p), qn_kOk);
    for (const bool earlierFit : {false, true}) {
        if (earlierFit) {
            ASSERT_EQ(qn_calibSolveFromPoints(c_.get(), good_.get(), 3), qn_kOk);
        }
        for (const Line& l : lines) {
            for (qn_CalibXform* camera : {c_.get(), undistorted.get()}) {
                PairArray pairs;
                const double scale = std::hypot(l.ox, l.oy) > 1 ? 1e-4 : 1.0;
                for (int i = 0; i < 12; ++i) {
                    const double t = 0.05 * (i - 6);
                    const qn_Vec2 plane{scale * (l.ox + t * l.dx), scale * (l.oy + t * l.dy)};
                    const qn_Vec2 image = map(camera, plane);
                    pairs.push({image.x, image.y, plane.x, plane.y});
                }
                for (std::uint32_t model : {0u, 3u})
                    expectUnchangedAfter(qn_kCalibBadPoints, pairs.get(), model);
            }
        }
    }
    // A spread target whose images lie on one line.
    PairArray flatImages;
    for (std::int64_t i = 0; i < good_.size(); ++i) {
        const qn_CalibPointPair q = good_[i];
        flatImages.push({q.imageX, 2.0 * q.imageX + 1.0, q.planeX, q.planeY});
    }
    expectUnchangedAfter(qn_kCalibBadPoints, flatImages.get(), 3);
}

TEST_F(CalibFitRefusals, ASuccessfulSolveReplacesAnEarlierOneWhole) {
    ASSERT_EQ(qn_calibSolveFromPoints(c_.get(), good_.get(), 2), qn_kOk);
    EXPECT_EQ(c_->homographyCamera->kcCount, 7);
    PairArray eight;
    for (std::int64_t i = 0; i < 8; ++i) eight.push(good_[i]);
    expectUnchangedAfter(qn_kCalibTooFewPoints, eight.get(), 3);
    ASSERT_EQ(qn_calibSolveFromPoints(c_.get(), good_.get(), 3), qn_kOk);
    EXPECT_EQ(c_->homographyCamera->kcCount, 1);
    EXPECT_EQ(c_->pointPairs.count, 100);
}

class CalibFitTimeLimit : public CalibFitRefusals {
  protected:
    void SetUp() override {
        CalibFitRefusals::SetUp();
        tqx::kernel::test::fakeNow().store(1000.0);
        qk_setHandlerClock(&tqx::kernel::test::kFakeClock);
        qk_handlerRegistrationInit(&registration_);
        ASSERT_EQ(qk_addTimeoutHandler(&registration_, nullptr, 0.5, qk_kTimeLimit), qn_kOk);
        tqx::kernel::test::fakeNow().store(2000.0);  // the limit has run out before the solve
    }
    void TearDown() override {
        qk_unregisterHandlers(&registration_);
        qk_setHandlerClock(nullptr);
        qk_threadDetach();
    }
    qk_HandlerRegistration registration_;
};

TEST_F(CalibFitTimeLimit, AnExpiredLimitEndsTheSolveAfterTheRefineAndChangesNothing) {
    expectUnchangedAfter(qk_kTimeLimit, good_.get(), 3);
    // A limit that fired is removed: the next one is added anew.
    ASSERT_EQ(qk_addTimeoutHandler(&registration_, nullptr, 0.5, qk_kTimeLimit), qn_kOk);
    tqx::kernel::test::fakeNow().store(3000.0);
    EXPECT_THROW(qf_throwIfError(qn_calibSolveFromPoints(c_.get(), good_.get(), 3)),
                 qcTimeout::Expired);
}

}  // namespace
