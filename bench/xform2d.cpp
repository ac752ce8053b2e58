// 2D transforms of the numeric library against their peers: thin-plate-spline build and mapping
// against OpenCV's shape transformer, fits of point pairs against Eigen's umeyama and an Eigen
// least-squares solve, and polynomial-map evaluation and composed-chain mapping against plain
// loops. Prints the time ratios at the end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/geometry/math/xfpoly.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_fit2d.h>
#include <tqx/numeric/qn_polymap.h>
#include <tqx/numeric/qn_tps.h>
#include <tqx/numeric/qn_xform2d.h>
#include <tqx/perspective/qip_perspective.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/archive/strstream.h>

#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_EIGEN)
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#if defined(TQX_BENCH_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/shape/shape_transformer.hpp>

#include "opencv_peer.h"
#endif

namespace {

// The 1M in the benchmark names stands for this count and is written out there, so a change here
// needs those names changed too.
constexpr int kMapPoints = 1000000;
constexpr int kFitPairs = 1000;

// A given seed and count yield the same points on every call. The library's benchmarks and their
// peers rely on this to work on equal input without sharing a vector.
std::vector<qn_Vec2> randomPoints(int n, unsigned seed, double extent = 100.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(0.0, extent);
    std::vector<qn_Vec2> p(static_cast<std::size_t>(n));
    // A braced list is evaluated from left to right, so x takes the first draw and y the second
    // with any compiler.
    for (qn_Vec2& v : p) v = {d(gen), d(gen)};
    return p;
}

// A lens-like distortion of the sources.
std::vector<qn_Vec2> distorted(const std::vector<qn_Vec2>& s) {
    std::vector<qn_Vec2> t;
    for (const qn_Vec2& p : s) {
        // Grows with the squared distance from the centre (50, 50). At the corner (0, 0) that is
        // 5000, so f = 1.15 and the point moves to (-7.5, -7.5); the centre stays where it is.
        const double dx = p.x - 50, dy = p.y - 50, f = 1.0 + 3e-5 * (dx * dx + dy * dy);
        t.push_back({50 + dx * f, 50 + dy * f});
    }
    return t;
}

// Builds names such as TpsBuild/tqx/100. The number takes the place of the shape, by which the
// reporter pairs a library run with its peer.
std::string label(const char* op, const char* impl, int n) {
    return std::string(op) + "/" + impl + "/" + std::to_string(n);
}

// Marks the run as failed, which keeps it out of the ratio table. It does not leave the caller's
// loop or function.
void check(qk_Status st, benchmark::State& state) {
    if (qk_failed(st)) state.SkipWithError("numeric routine failed");
}

// Times building alone. Targets go before sources in the call, and the 0.0 matches the
// regularisation of 0 given to OpenCV's transformer.
void tqxTpsBuild(benchmark::State& state, int n) {
    const std::vector<qn_Vec2> s = randomPoints(n, 1), t = distorted(s);
    for (auto _ : state) {
        qn_ThinPlateSpline spline;
        check(qn_tpsInitFromPoints(&spline, t.data(), s.data(), n, 0.0), state);
        benchmark::DoNotOptimize(spline.wx);
        // The spline is initialised anew in every iteration, so it has to be released in every
        // iteration; both are part of the time.
        qn_tpsRelease(&spline);
    }
}

// The spline is built once before the loop, so the time is that of mapping kMapPoints points in
// one call. It also serves as the "core" row of DeformMap.
void tqxTpsMap(benchmark::State& state, int n) {
    const std::vector<qn_Vec2> s = randomPoints(n, 1), t = distorted(s);
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 2);
    std::vector<qn_Vec2> out(in.size());
    qn_ThinPlateSpline spline;
    check(qn_tpsInitFromPoints(&spline, t.data(), s.data(), n, 0.0), state);
    for (auto _ : state) {
        check(qn_tpsMapPoints(&spline, kMapPoints, in.data(), out.data()), state);
        benchmark::DoNotOptimize(out.data());
    }
    qn_tpsRelease(&spline);
}

#if defined(TQX_BENCH_HAVE_OPENCV)
// A single row of two-channel floats, the form in which the shape transformer takes points. OpenCV
// thus works from single-precision input where the library has doubles.
cv::Mat shape(const std::vector<qn_Vec2>& p) {
    cv::Mat m(1, static_cast<int>(p.size()), CV_32FC2);
    for (std::size_t i = 0; i < p.size(); ++i)
        m.at<cv::Point2f>(0, static_cast<int>(i)) = cv::Point2f(float(p[i].x), float(p[i].y));
    return m;
}

// Pairs point i of one shape with point i of the other. The transformer takes its pairs from such
// a list, not from the order of the points.
std::vector<cv::DMatch> identityMatches(int n) {
    std::vector<cv::DMatch> m;
    for (int i = 0; i < n; ++i) m.emplace_back(i, i, 0.0f);
    return m;
}

void opencvTpsBuild(benchmark::State& state, int n) {
    const std::vector<qn_Vec2> s = randomPoints(n, 1), t = distorted(s);
    const cv::Mat from = shape(s), to = shape(t);
    std::vector<cv::DMatch> matches = identityMatches(n);
    for (auto _ : state) {
        // A new transformer per iteration, as the library side initialises and releases its spline
        // per iteration.
        cv::Ptr<cv::ThinPlateSplineShapeTransformer> tps =
            cv::createThinPlateSplineShapeTransformer(0);
        tps->estimateTransformation(from, to, matches);
        benchmark::DoNotOptimize(tps.get());
    }
}

// Uses the seeds of tqxTpsMap, so both map the same million points through a spline of the same
// pairs. The conversion to floats happens before timing.
void opencvTpsMap(benchmark::State& state, int n) {
    const std::vector<qn_Vec2> s = randomPoints(n, 1), t = distorted(s);
    const cv::Mat from = shape(s), to = shape(t), in = shape(randomPoints(kMapPoints, 2));
    std::vector<cv::DMatch> matches = identityMatches(n);
    cv::Ptr<cv::ThinPlateSplineShapeTransformer> tps = cv::createThinPlateSplineShapeTransformer(0);
    tps->estimateTransformation(from, to, matches);
    cv::Mat out;
    for (auto _ : state) {
        tps->applyTransformation(in, out);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

// Targets are the sources turned by 0.3 rad, scaled by 1.2 and shifted by (5, -3), with noise of
// 0.01 in each coordinate. A rigid fit cannot take up the scale, so its residual is far above the
// noise; similarity and affine fits can reach noise level.
struct FitData {
    std::vector<qn_Vec2> targets, sources;
    explicit FitData(unsigned seed) : sources(randomPoints(kFitPairs, seed)) {
        std::mt19937 gen(seed + 1);
        std::normal_distribution<double> noise(0.0, 0.01);
        const double c = std::cos(0.3) * 1.2, s = std::sin(0.3) * 1.2;
        for (const qn_Vec2& p : sources)
            targets.push_back(
                {c * p.x - s * p.y + 5 + noise(gen), s * p.x + c * p.y - 3 + noise(gen)});
    }
};

// One body for the three kinds of fit. The parameters are set before the loop, so an iteration is
// the fit of kFitPairs pairs and its error figures.
void tqxFit(benchmark::State& state, std::uint32_t kind) {
    const FitData d(3);
    qn_FitParams params;
    qn_fitParamsInit(&params);
    params.kind = kind;
    qn_FitResult r;
    for (auto _ : state) {
        check(qn_fitTransform2d(&params, d.targets.data(), d.sources.data(), kFitPairs, &r), state);
        benchmark::DoNotOptimize(r.rms);
    }
}

#if defined(TQX_BENCH_HAVE_EIGEN)
// umeyama and the solve do not report an RMS error: the peers compute it too, as the fits do.
double eigenRms(const Eigen::Matrix2Xd& src, const Eigen::Matrix2Xd& dst,
                const Eigen::Matrix3d& t) {
    // Points are columns: the 2x2 part turns and scales them all, then the translation column is
    // added to each.
    const Eigen::Matrix2Xd mapped =
        (t.topLeftCorner<2, 2>() * src).colwise() + t.topRightCorner<2, 1>();
    // The squared norm sums both coordinates, and the division is by the number of points, so this
    // is the root mean square of the distances, not of single coordinates.
    return std::sqrt((mapped - dst).squaredNorm() / double(src.cols()));
}

void eigenUmeyama(benchmark::State& state, bool scaling) {
    const FitData d(3);
    Eigen::Matrix2Xd src(2, kFitPairs), dst(2, kFitPairs);
    for (int i = 0; i < kFitPairs; ++i) {
        src.col(i) << d.sources[i].x, d.sources[i].y;
        dst.col(i) << d.targets[i].x, d.targets[i].y;
    }
    for (auto _ : state) {
        // Without scaling the result is a rotation and a translation, the peer of the rigid fit;
        // with it a common scale is added, the peer of the similarity fit.
        const Eigen::Matrix3d t = Eigen::umeyama(src, dst, scaling);
        benchmark::DoNotOptimize(eigenRms(src, dst, t));
    }
}

// The full affine fit as a least-squares problem [u v 1] X = [x y], through its normal
// equations, as the moment sums of the library's fit are.
void eigenAffineSolve(benchmark::State& state) {
    const FitData d(3);
    // a and b hold a pair per row for the solve, while src and dst hold the same pairs per column
    // for eigenRms. All four are filled before timing.
    Eigen::MatrixX3d a(kFitPairs, 3);
    Eigen::MatrixX2d b(kFitPairs, 2);
    Eigen::Matrix2Xd src(2, kFitPairs), dst(2, kFitPairs);
    for (int i = 0; i < kFitPairs; ++i) {
        a.row(i) << d.sources[i].x, d.sources[i].y, 1.0;
        b.row(i) << d.targets[i].x, d.targets[i].y;
        src.col(i) << d.sources[i].x, d.sources[i].y;
        dst.col(i) << d.targets[i].x, d.targets[i].y;
    }
    for (auto _ : state) {
        // The 3x3 matrix and the 3x2 right-hand side are sums over the pairs, so the solve itself
        // is small and the passes over the data make up the cost. The spelled-out result type
        // forces the evaluation here; auto would keep an unevaluated expression.
        const Eigen::Matrix<double, 3, 2> x = (a.transpose() * a).ldlt().solve(a.transpose() * b);
        Eigen::Matrix3d t = Eigen::Matrix3d::Identity();
        // The columns of x belong to the output coordinates, and its rows to u, v and 1.
        // Transposed, they form the two upper rows of a 3x3 transform, and the identity supplies
        // the last row 0 0 1.
        t.topRows<2>() = x.transpose();
        benchmark::DoNotOptimize(eigenRms(src, dst, t));
    }
}
#endif

std::vector<double> order5Map() {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-1e-3, 1e-3);
    // One leading element and 21 pairs: monomial k has its x coefficient at 2k + 1 and its y
    // coefficient at 2k + 2, which makes 43.
    std::vector<double> c(43);
    for (double& v : c) v = d(gen);
    // Index 3 is the x coefficient of the monomial x (k = 1) and index 6 the y coefficient of y (k
    // = 2), so the map is the identity plus terms of at most 0.001 each.
    c[3] += 1.0;
    c[6] += 1.0;
    return c;
}

// The unnamed int is the order shown in the benchmark's name; the order in use is the 5 written in
// the call. Points lie in [0, 2), so no fifth power exceeds 32.
void tqxPolyEval(benchmark::State& state, int) {
    const std::vector<double> c = order5Map();
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 4, 2.0);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) qn_polyMapEval(c.data(), 5, &in[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
    }
}

// The same polynomial as a sum of its 21 monomials, each formed by products.
inline qn_Vec2 plainPolyPoint(const double* c, const qn_Vec2& p) {
    // Exponents of x and y for monomial k, in the order of the coefficient pairs. Reordering the
    // rows would attach coefficients to the wrong monomials.
    static const int e[21][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0},
                                 {0, 3}, {2, 1}, {1, 2}, {4, 0}, {0, 4}, {2, 2}, {3, 1},
                                 {1, 3}, {5, 0}, {0, 5}, {3, 2}, {2, 3}, {4, 1}, {1, 4}};
    double px[6] = {1, 0, 0, 0, 0, 0}, py[6] = {1, 0, 0, 0, 0, 0};
    // Powers 0 to 5 of both coordinates, each from the one before; element 0 stays 1, which covers
    // monomials without x or without y.
    for (int k = 1; k < 6; ++k) {
        px[k] = px[k - 1] * p.x;
        py[k] = py[k - 1] * p.y;
    }
    double x = 0, y = 0;
    for (int k = 0; k < 21; ++k) {
        // For k = 8 the exponents are {2, 1}: m = x * x * y, with coefficients c[17] and c[18].
        // The last monomial, k = 20, reaches c[42], the end of the 43.
        const double m = px[e[k][0]] * py[e[k][1]];
        x += c[2 * k + 1] * m;
        y += c[2 * k + 2] * m;
    }
    return {x, y};
}

// Kept out of line so that the compiler cannot merge the loop with the caller, where it would see
// how the input was made.
__attribute__((noinline)) void plainPolyRoutine(const double* c, const std::vector<qn_Vec2>& in,
                                                std::vector<qn_Vec2>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = plainPolyPoint(c, in[i]);
}

void plainPolyEval(benchmark::State& state, int) {
    const std::vector<double> c = order5Map();
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 4, 2.0);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        plainPolyRoutine(c.data(), in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// Shared by the numeric chain, the plain loop, the composed transform and the linear trip. The
// chain benchmarks agree because all apply element 0 first, so the order here matters.
const qn_Affine2 kSteps[3] = {
    {1, 2, 1.1, 0.1, -0.2, 0.9}, {-3, 0.5, 0.8, 0, 0, 1.25}, {0, 0, 0.99, -0.05, 0.05, 0.99}};

// A flat composed object of three plain affine steps, the first applied first.
qk_Handle composedChain() {
    // The caller owns the returned handle and has to release it.
    qk_Handle steps[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) qn_xform2dCreateAffine(&steps[i], &kSteps[i]);
    void* block = nullptr;
    qk_allocZeroed(sizeof(qn_ComposedXform2d), &block);
    auto* tail = static_cast<qn_ComposedXform2d*>(block);
    // Builds the part [1, 2] first: step 2, the later one, is passed before step 1.
    qn_composedXform2dInit(tail, qn_xform2dObject(&steps[2]), qn_xform2dObject(&steps[1]));
    qk_Handle tailHandle = nullptr, chain = nullptr;
    qk_handleInit(&tailHandle, &tail->base.header);
    // Composing puts the other object at the head of a copy of the list: [0, 1, 2].
    qn_composedXform2dCompose(&tail->base, qn_xform2dObject(&steps[0]), &chain);
    // The composed chain is a list of its own by now, so the tail and the three step handles can
    // go. What the chain still needs it keeps through its own references.
    qk_handleRelease(&tailHandle);
    for (qk_Handle& s : steps) qk_handleRelease(&s);
    return chain;
}

// The unnamed int is the number of steps shown in the name; the chain has the three of kSteps
// regardless.
void tqxChainMap(benchmark::State& state, int) {
    qk_Handle chain = composedChain();
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 5);
    std::vector<qn_Vec2> out(in.size());
    // The whole array in one call: the chain applies its steps over it.
    for (auto _ : state) {
        qn_xform2dMapPoints(&chain, static_cast<std::int32_t>(in.size()), in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    qk_handleRelease(&chain);
}

// The same three steps as the library's chain, but point by point: a point passes through all
// steps before the next one is taken up.
__attribute__((noinline)) void plainChainRoutine(const std::vector<qn_Vec2>& in,
                                                 std::vector<qn_Vec2>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        double x = in[i].x, y = in[i].y;
        for (const qn_Affine2& a : kSteps) {
            // Both new coordinates are computed from the old pair before either is stored; writing
            // x first would put the new x into the formula for y.
            const double nx = a.m00 * x + a.m01 * y + a.tx, ny = a.m10 * x + a.m11 * y + a.ty;
            x = nx;
            y = ny;
        }
        out[i] = {x, y};
    }
}

void plainChainMap(benchmark::State& state, int) {
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 5);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        plainChainRoutine(in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// --- Perspective and calibration transforms: the library class, the routine underneath, and
// OpenCV's closest call (the calibration columns show what a user pays; the models differ).

constexpr double kHomography[9] = {1.02, 0.05, 3.0, -0.04, 0.98, -2.0, 2e-4, -1e-4, 1.0};
// The radial coefficient given to the library's camera and, as the first distortion coefficient,
// to OpenCV. The other three coefficients stay 0 there.
constexpr double kK1 = -0.28;
constexpr double kFocal = 800.0, kCx = 320.0, kCy = 240.0;
// Three angles and a translation. opencvProjectPoints derives its rotation and translation vectors
// from the same record, so both sides view the plane from one pose.
const qn_CalibPose kBenchPose{0.25, -0.2, 0.1, -0.02, 0.015, 1.0};

// The fixed 1M takes the place of the shape in the name, so the rows of one op match whatever
// their impl.
std::string mapLabel(const char* op, const char* impl) {
    return std::string(op) + "/" + impl + "/1M";
}

std::unique_ptr<qc2XformPerspective> benchPerspective() {
    qc3Matrix m;
    // The array is stored row by row: i = 5 is row 1, column 2, the value -2.0.
    for (int i = 0; i < 9; ++i) m.setElement(i / 3, i % 3, kHomography[i]);
    return std::make_unique<qc2XformPerspective>(m);
}

// A forward model-3 camera; points of the target plane within its view.
std::unique_ptr<qc2XformCalib2> benchCamera() {
    // Model 3 is given one coefficient, kK1. Scale and centre are the values cameraMatrix puts
    // into OpenCV's matrix.
    qcCalibIntrinsicParams in;
    in.setScale({kFocal, kFocal});
    in.setCenter({kCx, kCy});
    in.setDistortion(3, {kK1});
    auto x = std::make_unique<qc2XformCalib2>();
    x->setParameters(in, qcCalibExtrinsicParams(kBenchPose));
    return x;
}

// Random points in a square, not a regular grid: [0, 0.4) moved by -0.2 gives [-0.2, 0.2). With
// the focal length of 800, 0.2 at unit distance is 160 pels from the centre. The fixed seed
// returns the same points on every call.
std::vector<qc2Vect> planeGrid() {
    std::vector<qc2Vect> p;
    const std::vector<qn_Vec2> r = randomPoints(kMapPoints, 7, 0.4);
    for (const qn_Vec2& v : r) p.push_back({v.x - 0.2, v.y - 0.2});
    return p;
}

// Image points made by sending planeGrid through the forward camera. The inverse map thus gets
// input that has a point on the plane, and its exact answer is planeGrid again.
std::vector<qc2Vect> imageGrid() {
    const auto camera = benchCamera();
    std::vector<qc2Vect> p;
    for (const qc2Vect& v : planeGrid()) p.push_back(camera->mapPoint(v));
    return p;
}

// One mapPoint call per point through a base class reference, as code that does not know the
// concrete transform makes it. Out of line, so the compiler cannot use the type known to the
// caller. out must be at least as long as in.
__attribute__((noinline)) void mapAll(const qc2XformBase& x, const std::vector<qc2Vect>& in,
                                      std::vector<qc2Vect>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = x.mapPoint(in[i]);
}

// The class's list operation over the points (`list`), or its map point after point.
void tqxPerspectiveMap(benchmark::State& state, bool list) {
    const auto x = benchPerspective();
    std::vector<qc2Vect> in;
    // Seed 8 is used by the core and OpenCV versions as well, so all three map the same points.
    for (const qn_Vec2& v : randomPoints(kMapPoints, 8)) in.push_back({v.x, v.y});
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        // Tested once per million points, so the branch does not show in the time.
        if (list) {
            x->mapPoints(in, out);
        } else {
            mapAll(*x, in, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The core's many-points routine (`list`), or its one-point map point after point.
void corePerspectiveMap(benchmark::State& state, bool list) {
    qip_Perspective p;
    qip_perspectiveInitIdentity(&p);
    // Replaces the nine elements of the identity, in the row order in which benchPerspective reads
    // the same array.
    std::copy(kHomography, kHomography + 9, p.h);
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 8);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        if (list) {
            check(qip_perspectiveMapPoints(&p, kMapPoints, in.data(), out.data()), state);
        } else {
            // The status of every point is tested inside the timed loop, as part of what the
            // one-point routine costs its caller.
            for (std::size_t i = 0; i < in.size(); ++i)
                check(qip_perspectiveMapPoint(&p, &in[i], &out[i]), state);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The class's list operation (`list`), or its map point after point.
void tqxCalibMap(benchmark::State& state, bool inverse, bool list) {
    const auto camera = benchCamera();
    // Owns the inverse for as long as x refers to it, so it must stay in scope through the loop.
    // In the forward case it is empty and is not dereferenced.
    const qc2XformHandle inv = inverse ? camera->inverse() : qc2XformHandle();
    const qc2XformBase& x = inverse ? *inv : *camera;
    // The direction picks the input: image points for the inverse, plane points for the forward
    // camera. Making them costs a million maps in the inverse case, before timing starts.
    const std::vector<qc2Vect> in = inverse ? imageGrid() : planeGrid();
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        if (list) {
            x.mapPoints(in, out);
        } else {
            mapAll(x, in, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The core's many-points routine (`list`), or its one-point map point after point.
void coreCalibMap(benchmark::State& state, bool inverse, bool list) {
    const auto camera = benchCamera();
    const qc2XformHandle inv = inverse ? camera->inverse() : qc2XformHandle();
    qn_CalibXform core;
    check(qn_calibInit(&core), state);
    // Takes the calibration record out of the very transform that tqxCalibMap times, so both run
    // on the same numbers. The inverse comes back as a base class handle, and the cast of a
    // reference throws if it is of another class.
    check(qn_calibCopy(&core, inverse ? &dynamic_cast<const qc2XformCalib2&>(*inv).calibration()
                                      : &camera->calibration()),
          state);
    std::vector<qn_Vec2> in;
    // Both branches return a vector by value, and the range-for keeps that temporary alive until
    // the loop ends.
    for (const qc2Vect& v : inverse ? imageGrid() : planeGrid()) in.push_back({v.x, v.y});
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        if (list) {
            check(qn_calibMapPoints(&core, static_cast<std::int32_t>(in.size()), in.data(),
                                    out.data()),
                  state);
        } else {
            for (std::size_t i = 0; i < in.size(); ++i)
                check(qn_calibMapPoint(&core, &in[i], &out[i]), state);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Pairs with qn_calibInit and qn_calibCopy above; the record is in use until the last
    // iteration.
    qn_calibRelease(&core);
}

// The many-points routine on the portable path: the processor record claims no AVX2 meanwhile
// (ratio_reporter.h reaches the processor record).
void portablePerspectiveMap(benchmark::State& state) {
    qk_CpuInfo info;
    if (qk_failed(qk_getCpuInfo(&info))) state.SkipWithError("no processor record");
    // Clears the AVX2 bit in a local copy and leaves the other features as recorded.
    info.extendedFeatures &= ~qk_kCpuAVX2;
    // The override has to be in place before the mapping starts, since the routine chooses its
    // path by the processor record.
    qk_setCpuInfoOverride(&info);
    corePerspectiveMap(state, true);
    // The record is shared by the whole process. Without this reset, the benchmarks that run later
    // would see a processor without AVX2 too.
    qk_resetCpuInfo();
}

#if defined(TQX_BENCH_HAVE_OPENCV)
void opencvPerspectiveMap(benchmark::State& state) {
    // A header over the constant array, without a copy. The constructor wants a non-const pointer,
    // and the transform merely reads its matrix.
    const cv::Mat h(3, 3, CV_64F, const_cast<double*>(kHomography));
    cv::Mat in(kMapPoints, 1, CV_64FC2), out;
    const std::vector<qn_Vec2> p = randomPoints(kMapPoints, 8);
    for (int i = 0; i < kMapPoints; ++i) in.at<cv::Vec2d>(i) = {p[i].x, p[i].y};
    for (auto _ : state) {
        cv::perspectiveTransform(in, out, h);
        benchmark::DoNotOptimize(out.data);
    }
}

cv::Mat cameraMatrix() {
    // Rows f 0 cx, 0 f cy, 0 0 1, from the constants the library's camera uses. The callers build
    // it inside the timed loop, which is negligible beside a million points.
    return (cv::Mat_<double>(3, 3) << kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
}

void opencvProjectPoints(benchmark::State& state) {
    const std::vector<qc2Vect> plane = planeGrid();
    cv::Mat in(kMapPoints, 1, CV_64FC3), out;
    // OpenCV projects points in space, so the points of the plane get z = 0.
    for (int i = 0; i < kMapPoints; ++i) in.at<cv::Vec3d>(i) = {plane[i].x, plane[i].y, 0};
    const qn_CalibPose& p = kBenchPose;
    const double angles[3] = {p.a, p.b, p.c};
    qn_Mat3 r;
    // The library's own routine turns the angles into a matrix, so their order and sense agree
    // with the camera under test.
    qn_mat3FromEulerAngles(angles, &r);
    // R wraps the storage of r from m00 on, nine doubles row by row, so r must outlive it.
    cv::Mat rvec, R(3, 3, CV_64F, &r.m00);
    // projectPoints takes the rotation as a vector, axis times angle, and Rodrigues converts the
    // matrix to that form.
    cv::Rodrigues(R, rvec);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << p.tx, p.ty, p.tz);
    const cv::Mat dist = (cv::Mat_<double>(1, 4) << kK1, 0, 0, 0);
    for (auto _ : state) {
        cv::projectPoints(in, rvec, tvec, cameraMatrix(), dist, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// Without a new camera matrix the results are normalised coordinates. The step from there back to
// the target plane, which the library's inverse includes, is not part of this time.
void opencvUndistortPoints(benchmark::State& state) {
    const std::vector<qc2Vect> image = imageGrid();
    cv::Mat in(kMapPoints, 1, CV_64FC2), out;
    for (int i = 0; i < kMapPoints; ++i) in.at<cv::Vec2d>(i) = {image[i].x, image[i].y};
    const cv::Mat dist = (cv::Mat_<double>(1, 4) << kK1, 0, 0, 0);
    for (auto _ : state) {
        cv::undistortPoints(in, out, cameraMatrix(), dist);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

void registerPerspectiveAndCalibration() {
    // Sets milliseconds on every benchmark registered here. Library and peers need the same unit,
    // because the ratios are formed from times in each run's own unit.
    const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectiveMap", "tqx").c_str(), tqxPerspectiveMap,
                                    true));
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectiveMap", "core").c_str(), corePerspectiveMap,
                                    true));
    // The portable path is registered as a peer, so its column shows how the list operation
    // compares with the routine without AVX2.
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectiveMap", "portable").c_str(),
                                    portablePerspectiveMap));
    // The same point after point, as a caller without the list operation maps.
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectivePointMap", "tqx").c_str(),
                                    tqxPerspectiveMap, false));
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectivePointMap", "core").c_str(),
                                    corePerspectiveMap, false));
    // The two flags are inverse and list, in that order.
    ms(benchmark::RegisterBenchmark(mapLabel("CalibMap", "tqx").c_str(), tqxCalibMap, false, true));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibMap", "core").c_str(), coreCalibMap, false,
                                    true));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibInverseMap", "tqx").c_str(), tqxCalibMap, true,
                                    true));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibInverseMap", "core").c_str(), coreCalibMap, true,
                                    true));
    // The same point after point.
    ms(benchmark::RegisterBenchmark(mapLabel("CalibPointMap", "tqx").c_str(), tqxCalibMap, false,
                                    false));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibPointMap", "core").c_str(), coreCalibMap, false,
                                    false));
#if defined(TQX_BENCH_HAVE_OPENCV)
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectiveMap", "opencv").c_str(),
                                    opencvPerspectiveMap));
    // The same OpenCV run under a second op name. The reporter looks up a peer by op, so without
    // it the point-after-point row would have no OpenCV figure.
    ms(benchmark::RegisterBenchmark(mapLabel("PerspectivePointMap", "opencv").c_str(),
                                    opencvPerspectiveMap));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibMap", "opencv").c_str(), opencvProjectPoints));
    ms(benchmark::RegisterBenchmark(mapLabel("CalibInverseMap", "opencv").c_str(),
                                    opencvUndistortPoints));
#endif
}

// --- The library's transform classes beside the routines underneath ("core"): deformation
// mapping, the polynomial transform and the polynomial map between two affine parts, numeric
// code mapping through the wrapper of a composed transform, and a linear client transform's trip
// to numeric code and back as a view makes it per frame (beside malloc and free of both
// objects).

std::vector<qc2Vect> libraryPoints(const std::vector<qn_Vec2>& p) {
    // Copies the points into the vector type of the transform classes. The benchmarks call it
    // before their loops, so the conversion is not timed.
    std::vector<qc2Vect> out;
    out.reserve(p.size());
    for (const qn_Vec2& v : p) out.push_back({v.x, v.y});
    return out;
}

// Uses the 100 pairs, the seeds and the 0.0 of tqxTpsMap, which is registered as its core row. The
// ratio is therefore the cost of the class over the routine.
void tqxDeformMap(benchmark::State& state) {
    const std::vector<qn_Vec2> s = randomPoints(100, 1), t = distorted(s);
    const qc2XformDeform d(libraryPoints(t), libraryPoints(s), 0.0);
    const std::vector<qc2Vect> in = libraryPoints(randomPoints(kMapPoints, 2));
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        d.mapPoints(in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// The pre and post parts of the polynomial cases, near the identity.
const qn_Affine2 kPolyPre{0.1, -0.05, 0.9, 0.05, -0.04, 1.1};
const qn_Affine2 kPolyPost{3.0, -2.0, 1.2, -0.1, 0.1, 0.8};

void tqxPolyXformMap(benchmark::State& state) {
    const std::vector<double> c = order5Map();
    qc2XformPoly x(5, c, c);
    // Before and after refer to the order in which a point passes: kPolyPre, the polynomial,
    // kPolyPost, the order corePolyBetweenAffines writes out.
    x.applyLinearBefore(qc2XformLinear::fromAffineRecord(kPolyPre));
    x.applyLinearAfter(qc2XformLinear::fromAffineRecord(kPolyPost));
    const std::vector<qc2Vect> in = libraryPoints(randomPoints(kMapPoints, 4, 2.0));
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        mapAll(x, in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// The overload for the other class family, whose mapPoint writes into an argument. The type of the
// first argument chooses between the two.
__attribute__((noinline)) void mapAll(const qc2DMap& m, const std::vector<qc2Vect>& in,
                                      std::vector<qc2Vect>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) m.mapPoint(in[i], out[i]);
}

void tqxPolyMap2d(benchmark::State& state) {
    const std::vector<double> c = order5Map();
    // The braces zero the array, so elements beyond the 43 copied ones, if it has more, are 0. It
    // must hold at least 43.
    qc2DPolynomialMap::Coefficients coefficients{};
    std::copy(c.begin(), c.end(), coefficients.begin());
    const qc2DPolynomialMap plain(5, coefficients);
    // Gives the order kPolyPre, polynomial, kPolyPost, so this map and the qc2XformPoly case
    // compute the same function and can share their peers.
    const qc2DMapHandle m = plain.precededBy(qc2DLinearMap(qc2Affine::fromRecord(kPolyPre)))
                                ->followedBy(qc2DLinearMap(qc2Affine::fromRecord(kPolyPost)));
    const std::vector<qc2Vect> in = libraryPoints(randomPoints(kMapPoints, 4, 2.0));
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        mapAll(*m, in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// Both polynomial cases underneath: the affine, the polynomial, the affine.
void corePolyBetweenAffines(benchmark::State& state) {
    const std::vector<double> c = order5Map();
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 4, 2.0);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            qn_Vec2 q;
            qn_affine2MapPoint(&kPolyPre, &in[i], &q);
            // Evaluates in place: q is the result of the first affine and is overwritten by the
            // polynomial's value, which the second affine then reads.
            check(qn_polyMapEval(c.data(), 5, &q, &q), state);
            qn_affine2MapPoint(&kPolyPost, &q, &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

inline qn_Vec2 plainAffine(const qn_Affine2& a, const qn_Vec2& p) {
    return {a.m00 * p.x + a.m01 * p.y + a.tx, a.m10 * p.x + a.m11 * p.y + a.ty};
}

// The innermost call runs first: kPolyPre, then the polynomial, then kPolyPost. Out of line for
// the same reason as plainPolyRoutine.
__attribute__((noinline)) void plainPolyBetweenRoutine(const double* c,
                                                       const std::vector<qn_Vec2>& in,
                                                       std::vector<qn_Vec2>& out) {
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = plainAffine(kPolyPost, plainPolyPoint(c, plainAffine(kPolyPre, in[i])));
}

void plainPolyBetweenAffines(benchmark::State& state) {
    const std::vector<double> c = order5Map();
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 4, 2.0);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        plainPolyBetweenRoutine(c.data(), in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// A composed transform of three linear parts (kSteps, the first applied first).
qc2XformHandle composedOfThree() {
    auto* c = new qc2XformComposed(qc2XformLinear::fromAffineRecord(kSteps[0]), true);
    // Takes ownership before the list grows, so nothing leaks if a prepend throws; c stays usable
    // as a plain pointer meanwhile.
    qc2XformHandle held(c);
    // A prepended part is applied after those already in the list. Prepending 1 and then 2 to a
    // list that starts with 0 therefore applies 0, 1, 2.
    c->prepend(qc2XformLinear::fromAffineRecord(kSteps[1]), true);
    c->prepend(qc2XformLinear::fromAffineRecord(kSteps[2]), true);
    return held;
}

void tqxWrapperMap(benchmark::State& state) {
    qk_Handle wrapper = nullptr;
    // The handle from composedOfThree is a temporary and ends with this statement, so the wrapper
    // has to keep the transform alive by itself for the loop below.
    qf_wrapXformForNumeric(*composedOfThree(), &wrapper);
    const std::vector<qn_Vec2> in = randomPoints(kMapPoints, 5);
    std::vector<qn_Vec2> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            check(qn_xform2dMapPoint(&wrapper, &in[i], &out[i]), state);
        benchmark::DoNotOptimize(out.data());
    }
    qk_handleRelease(&wrapper);
}

// Here "core" means the composed class called directly, without the wrapper. The WrapperMap ratio
// thus shows what numeric code pays for going through the wrapper.
void coreComposedMap(benchmark::State& state) {
    const qc2XformHandle c = composedOfThree();
    const std::vector<qc2Vect> in = libraryPoints(randomPoints(kMapPoints, 5));
    std::vector<qc2Vect> out(in.size());
    for (auto _ : state) {
        mapAll(*c, in, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void tqxLinearTrip(benchmark::State& state) {
    const qc2XformHandle client = new qc2XformLinear(qc2XformLinear::fromAffineRecord(kSteps[0]));
    for (auto _ : state) {
        qk_Handle numeric = nullptr;
        qf_xformToNumeric(*client, &numeric);
        const qc2XformHandle back = qf_xformFromNumeric(numeric);
        benchmark::DoNotOptimize(back.get());
        // Releases the numeric object while back still exists; back goes at the end of the
        // iteration. Both are created and freed within each iteration, as in the malloc version.
        qk_handleRelease(&numeric);
    }
}

// The floor for the trip: two blocks of the sizes of the two objects. DoNotOptimize lets the
// pointers escape, as the compiler could otherwise remove a malloc whose block is merely freed.
void mallocLinearTrip(benchmark::State& state) {
    for (auto _ : state) {
        void* numeric = std::malloc(sizeof(qn_Xform2d));
        benchmark::DoNotOptimize(numeric);
        void* back = std::malloc(sizeof(qc2XformLinear));
        benchmark::DoNotOptimize(back);
        std::free(back);
        std::free(numeric);
    }
}

void registerLibraryTransforms() {
    const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    ms(benchmark::RegisterBenchmark(mapLabel("DeformMap", "tqx").c_str(), tqxDeformMap));
    // The thin-plate-spline benchmark under another op name, so that DeformMap finds a core row.
    // The 100 must equal the number of pairs in tqxDeformMap.
    ms(benchmark::RegisterBenchmark(mapLabel("DeformMap", "core").c_str(), tqxTpsMap, 100));
#if defined(TQX_BENCH_HAVE_OPENCV)
    ms(benchmark::RegisterBenchmark(mapLabel("DeformMap", "opencv").c_str(), opencvTpsMap, 100));
#endif
    using Case = std::pair<const char*, void (*)(benchmark::State&)>;
    // Both classes compute the same function, so the same core and plain benchmarks serve both
    // ops. They are registered again because the reporter pairs by op.
    for (const auto& [op, tqx] :
         {Case{"PolyXformMap", tqxPolyXformMap}, Case{"PolyMap2d", tqxPolyMap2d}}) {
        ms(benchmark::RegisterBenchmark(mapLabel(op, "tqx").c_str(), tqx));
        ms(benchmark::RegisterBenchmark(mapLabel(op, "core").c_str(), corePolyBetweenAffines));
        ms(benchmark::RegisterBenchmark(mapLabel(op, "plain").c_str(), plainPolyBetweenAffines));
    }
    ms(benchmark::RegisterBenchmark(mapLabel("WrapperMap", "tqx").c_str(), tqxWrapperMap));
    ms(benchmark::RegisterBenchmark(mapLabel("WrapperMap", "core").c_str(), coreComposedMap));
    // Left in the default nanoseconds, and so is its peer; the two must stay in the same unit.
    benchmark::RegisterBenchmark("LinearTrip/tqx/1", tqxLinearTrip);
    benchmark::RegisterBenchmark("LinearTrip/malloc/1", mallocLinearTrip);
}

// [x, x] over [x, x] ... over one linear step, as deep as the loader admits: walking it passes
// 2^24 transforms, yet it holds 24. Its operations are set against the same operations on an
// unshared list of as many transforms ("flat"): each shared transform is worked on once.
constexpr int kSharedDepth = 23;

qc2XformHandle sharedList() {
    qc2XformHandle x = new qc2XformLinear(qc2XformLinear::fromAffineRecord(kSteps[0]));
    // Each turn makes a list that names the previous one twice. The new list must hold x itself,
    // since the assignment drops the old handle. The objects number 1 + 23 = 24, while a walk
    // without memory of what it has seen meets 2^24 - 1 = 16777215.
    for (int i = 0; i < kSharedDepth; ++i) x = new qc2XformComposed(*x, *x, false, false);
    return x;
}

// The constructor's step and 23 prepended ones make 24 linear steps, as many as sharedList holds
// objects.
qc2XformHandle flatList() {
    const qc2XformLinear step = qc2XformLinear::fromAffineRecord(kSteps[0]);
    auto* c = new qc2XformComposed(step, true);
    qc2XformHandle held(c);
    for (int i = 0; i < kSharedDepth; ++i) c->prepend(step, true);
    return held;
}

// A list naming one list of 4000 transforms 4193 times: its walk is just under the bound, its
// archive 616 KB, and loading it meets each stored transform once. "flat" loads a list of as many
// transforms, none shared.
std::string storedForm(qc2XformBase& x) {
    // Writes the header and then the object into a memory buffer and returns the bytes. The header
    // comes first in the stream, so it has to be written first.
    qcStrstreambuf buffer;
    qcArchive a(&buffer, qcArchive::store, qcArchive::littleEndian, false);
    a.archiveHeader();
    a.archivePersistentPointer(&x, nullptr);
    return buffer.text();
}

std::string wideList(bool shared) {
    constexpr int kWide = 4000;
    // 2^24 / 4001 = 4193, where 4001 is the list and its 4000 steps. The walk is 4193 * 4001 + 1 =
    // 16776194 with the top list, under 2^24 = 16777216; one more place would exceed it.
    constexpr int kPlaces = (1 << 24) / (kWide + 1);
    const qc2XformLinear step = qc2XformLinear::fromAffineRecord(kSteps[0]);
    auto* wide = new qc2XformComposed(step, true);
    const qc2XformHandle held(wide);
    // Starts at 1 because the constructor has already taken the first step.
    for (int i = 1; i < kWide; ++i) wide->prepend(step, true);
    if (!shared) return storedForm(*wide);
    auto* top = new qc2XformComposed(*wide, false);
    const qc2XformHandle topHeld(top);
    // Every place has to name the same object. With copies there would be 4193 separate lists, and
    // the archive would grow by about that factor.
    for (int i = 1; i < kPlaces; ++i) top->prepend(*wide, false);
    return storedForm(*top);
}

// Takes a pointer to the stored bytes, which must stay valid until the benchmarks have run. A new
// archive per iteration starts reading at the beginning again.
void loadStored(benchmark::State& state, const std::string* bytes) {
    for (auto _ : state) {
        qcMemoryArchive a(bytes->data(), static_cast<q_Int32>(bytes->size()), false, false);
        qcPersistent* object = nullptr;
        a.archivePersistentPointer(nullptr, &object);
        // The cast gives null for an object of another class, which is then reported like a failed
        // load. The handle frees the loaded transforms at the end of the iteration, so their
        // destruction is timed as well.
        const qc2XformHandle loaded = dynamic_cast<qc2XformBase*>(object);
        if (loaded.isNull()) state.SkipWithError("nothing loaded");
    }
}

void registerSharedLists() {
    // Static because the benchmarks run after this function has returned, and the registration
    // keeps bare pointers to the strings. The same holds for the two handles below.
    static const std::string wideShared = wideList(true);
    static const std::string wideFlat = wideList(false);
    benchmark::RegisterBenchmark("SharedLoad/tqx/4000", loadStored, &wideShared)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SharedLoad/flat/4000", loadStored, &wideFlat)
        ->Unit(benchmark::kMillisecond);
    static const qc2XformHandle shared = sharedList();
    static const qc2XformHandle flat = flatList();
    using Op = void (*)(benchmark::State&, const qc2XformBase*);
    // The lambdas capture nothing, so they convert to the function pointer type Op. The handle
    // returned here is a temporary, so freeing the inverse is part of each iteration.
    const auto inverse = [](benchmark::State& state, const qc2XformBase* x) {
        for (auto _ : state) benchmark::DoNotOptimize(x->inverse().get());
    };
    const auto approx = [](benchmark::State& state, const qc2XformBase* x) {
        // The steps are linear, so the point at which the approximation is taken does not affect
        // the result.
        for (auto _ : state) benchmark::DoNotOptimize(x->linearApprox(qc2Vect(1, 2)));
    };
    const auto linear = [](benchmark::State& state, const qc2XformBase* x) {
        for (auto _ : state) benchmark::DoNotOptimize(x->isLinear());
    };
    for (const auto& [name, op] : {std::pair<const char*, Op>{"SharedInverse", inverse},
                                   std::pair<const char*, Op>{"SharedLinearApprox", approx},
                                   std::pair<const char*, Op>{"SharedIsLinear", linear}}) {
        // The flat list is registered as the peer. A ratio near 1 means that a shared object is
        // worked on once; an operation that walked every mention would do about 700000 times the
        // work (16777215 / 24).
        benchmark::RegisterBenchmark(label(name, "tqx", kSharedDepth).c_str(), op, shared.get());
        benchmark::RegisterBenchmark(label(name, "flat", kSharedDepth).c_str(), op, flat.get());
    }
}

void registerAll() {
    // These runs keep the default nanoseconds on both sides, while the million-point runs below
    // use milliseconds on both sides.
    for (int n : {100, 400}) {
        benchmark::RegisterBenchmark(label("TpsBuild", "tqx", n).c_str(), tqxTpsBuild, n);
#if defined(TQX_BENCH_HAVE_OPENCV)
        benchmark::RegisterBenchmark(label("TpsBuild", "opencv", n).c_str(), opencvTpsBuild, n);
#endif
    }
    // The number in the label and the one passed on must agree: the label is for the reporter, the
    // argument sets the number of pairs.
    benchmark::RegisterBenchmark(label("TpsMap1M", "tqx", 100).c_str(), tqxTpsMap, 100)
        ->Unit(benchmark::kMillisecond);
#if defined(TQX_BENCH_HAVE_OPENCV)
    benchmark::RegisterBenchmark(label("TpsMap1M", "opencv", 100).c_str(), opencvTpsMap, 100)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(label("FitRigid", "tqx", kFitPairs).c_str(), tqxFit, qn_kFitRigid);
    benchmark::RegisterBenchmark(label("FitSimilarity", "tqx", kFitPairs).c_str(), tqxFit,
                                 qn_kFitSimilarity);
    benchmark::RegisterBenchmark(label("FitAffine", "tqx", kFitPairs).c_str(), tqxFit,
                                 qn_kFitAffine);
#if defined(TQX_BENCH_HAVE_EIGEN)
    // The flag is umeyama's scaling: false for the rigid fit here, true for the similarity fit
    // below. The affine fit has no umeyama form and goes to the least-squares solve.
    benchmark::RegisterBenchmark(label("FitRigid", "eigen", kFitPairs).c_str(), eigenUmeyama,
                                 false);
    benchmark::RegisterBenchmark(label("FitSimilarity", "eigen", kFitPairs).c_str(), eigenUmeyama,
                                 true);
    benchmark::RegisterBenchmark(label("FitAffine", "eigen", kFitPairs).c_str(), eigenAffineSolve);
#endif
    // The 5 completes the name and fills the unused int parameter; changing it here does not
    // change the order that is evaluated.
    benchmark::RegisterBenchmark(label("PolyEval1M", "tqx", 5).c_str(), tqxPolyEval, 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("PolyEval1M", "plain", 5).c_str(), plainPolyEval, 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("ChainMap1M", "tqx", 3).c_str(), tqxChainMap, 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("ChainMap1M", "plain", 3).c_str(), plainChainMap, 3)
        ->Unit(benchmark::kMillisecond);
    registerPerspectiveAndCalibration();
    registerLibraryTransforms();
    registerSharedLists();
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before runBenchmarks, which runs what is registered by then.
    registerAll();
    // Called after the flags are accepted and before the first benchmark, so OpenCV's thread
    // setting is in force for all its runs.
    const auto setUp = [] {
#if !defined(TQX_BENCH_HAVE_EIGEN)
        noteMissingPeer("Eigen 3");
#endif
#if defined(TQX_BENCH_HAVE_OPENCV)
        tqx::bench::openCvPeerOnOneThread();
#else
        noteMissingPeer("OpenCV");
#endif
    };
    // The first name of a pair must equal the impl part of the benchmark names; the second heads
    // the column. An op without a run of some peer shows a dash there.
    return runBenchmarks(argc, argv,
                         {{"eigen", "vs eigen"},
                          {"opencv", "vs opencv"},
                          {"plain", "vs plain loop"},
                          {"core", "vs core"},
                          {"malloc", "vs malloc+free"},
                          {"portable", "vs portable"},
                          {"flat", "vs unshared list"}},
                         setUp);
}
