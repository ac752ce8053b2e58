// Camera calibration:
// - a full fit (qn_calibSolveFromPoints) of one view of a 10 x 10 target for distortion models
//   0, 1, 2, 3 and 5, beside OpenCV's calibrateCamera on the same single view (its default
//   five-coefficient model) when the build found OpenCV;
// - mapping a 640 x 480 grid forward (plane -> pixel) and backward (pixel -> plane) through a
//   pose-based calibration of each model in one qn_calibMapPoints call, beside OpenCV's
//   projectPoints and undistortPoints.
//   Model 2's backward map takes Newton steps per point, from (0, 0) as its solver would.
// The models differ from OpenCV's, so the ratios say what a user pays, not who is faster at
// the same work. Prints the time ratios at the end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>

#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "opencv_peer.h"
#endif

namespace {

constexpr int kGridW = 640, kGridH = 480;

// One distortion model and its coefficients. The length of kc differs by model, from one value to
// seven, and only its data pointer is passed on, so each list must hold as many values as its
// model reads.
struct ModelCase {
    std::uint32_t model;
    std::vector<double> kc;
};

// The registered benchmarks keep pointers to these entries, so the array must live until the run
// ends.
const ModelCase kModels[] = {
    {0, {1.08, 0.01, -0.015}},
    {1, {1.0, 1.05, 0.04, 0.95, 0.012, -0.008}},
    {2, {0.002, -0.001, -0.25, 0.08, 0.0, 0.01, -0.012}},
    {3, {-0.28}},
    {5, {0.3, -0.012, 0.01}},
};

// Both sides share this pose: Camera takes it directly, cvPose turns it into OpenCV's form.
const qn_CalibPose kPose{0.25, -0.2, 0.1, -0.02, 0.015, 1.0};

// Builds names such as "Fit10x10/tqx/m0". The middle part tells the library's rows from those of
// the peer, whose "opencv" is also the key main passes for the ratio column.
std::string label(const char* op, const char* impl, std::uint32_t model) {
    return std::string(op) + "/" + impl + "/m" + std::to_string(model);
}

// A forward pose-based calibration of the model; released by its owner.
struct Camera {
    // forward takes plane points to pixels; backward is its inverse and takes pixels to the plane.
    qn_CalibXform forward{}, backward{};
    explicit Camera(const ModelCase& m) {
        qn_CalibIntrinsics in{};
        // The same five camera numbers stand in cameraMatrix; change both together or the two
        // sides no longer measure the same camera.
        qn_calibIntrinsicsSet(&in, 800.0, 780.0, 0.4, 320.0, 240.0, m.model, m.kc.data());
        qn_calibInit(&forward);
        qn_calibInit(&backward);
        qn_calibSetFromParameters(&forward, &in, &kPose);
        // Inverting needs a finished forward calibration, so this comes after the parameters are
        // set.
        qn_calibInvert(&forward, &backward);
        qn_calibIntrinsicsRelease(&in);
    }
    ~Camera() {
        qn_calibRelease(&forward);
        qn_calibRelease(&backward);
    }
    // The destructor releases both transforms, so a copy would release them a second time.
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
};

std::vector<qn_Vec2> targetPoints() {
    std::vector<qn_Vec2> points;
    // Ten points each way, 0.05 apart and centred on the origin: i = 0 gives -0.225 and i = 9
    // gives -0.225 + 0.45 = 0.225.
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) points.push_back({-0.225 + 0.05 * i, -0.225 + 0.05 * j});
    return points;
}

// The pixel grid, and the plane points that the model-3 camera images onto it (the forward
// benchmark maps these).
std::vector<qn_Vec2> pixelGrid() {
    std::vector<qn_Vec2> grid;
    grid.reserve(kGridW * kGridH);
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x) grid.push_back({double(x), double(y)});
    return grid;
}

// Covers x from -0.25 to just under 0.25 and y from -0.2 to just under 0.2, row by row. The factor
// 0.5 makes the product a double before the division, so x = 320 gives -0.25 + 160.0 / 640 = 0.
std::vector<qn_Vec2> planeGrid() {
    std::vector<qn_Vec2> plane;
    plane.reserve(kGridW * kGridH);
    for (int y = 0; y < kGridH; ++y)
        for (int x = 0; x < kGridW; ++x)
            plane.push_back({-0.25 + 0.5 * x / kGridW, -0.2 + 0.4 * y / kGridH});
    return plane;
}

// The points are made by mapping the target through a camera of the same model, so the fit gets
// noise-free data that its model can reproduce. All of this happens before the timed loop.
void tqxFit(benchmark::State& state, const ModelCase* m) {
    Camera camera(*m);
    qk_Array pairs;
    qn_pointPairArrayInit(&pairs, 0);
    for (const qn_Vec2& p : targetPoints()) {
        qn_Vec2 image;
        qn_calibMapPoint(&camera.forward, &p, &image);
        // The pixel comes first in a pair, then the plane point.
        const qn_CalibPointPair pair{image.x, image.y, p.x, p.y};
        qk_arrayPushBack(&pairs, &pair);
    }
    qn_CalibXform fit{};
    // Initialised once and solved into again on each iteration; the release after the loop is also
    // reached when a failed fit breaks out.
    qn_calibInit(&fit);
    for (auto _ : state) {
        if (qk_failed(qn_calibSolveFromPoints(&fit, &pairs, m->model))) {
            state.SkipWithError("the fit failed");
            break;
        }
        benchmark::DoNotOptimize(fit.homographyCamera->forward[0]);
    }
    qn_calibRelease(&fit);
    qk_arrayDestroy(&pairs);
}

// One iteration maps the whole grid, 640 * 480 = 307200 points, in one call. The direction picks
// both the transform and the points that suit it: plane points forward, pixels backward.
void tqxMap(benchmark::State& state, const ModelCase* m, bool forward) {
    Camera camera(*m);
    const std::vector<qn_Vec2> in = forward ? planeGrid() : pixelGrid();
    // Sized beforehand, because the call writes through a bare pointer and cannot grow the vector.
    std::vector<qn_Vec2> out(in.size());
    qn_CalibXform* c = forward ? &camera.forward : &camera.backward;
    const auto n = static_cast<std::int32_t>(in.size());
    for (auto _ : state) {
        if (qk_failed(qn_calibMapPoints(c, n, in.data(), out.data()))) {
            state.SkipWithError("the map failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

#if defined(TQX_BENCH_HAVE_OPENCV)
cv::Matx33d cameraMatrix() {
    return {800.0, 0.4, 320.0, 0.0, 780.0, 240.0, 0.0, 0.0, 1.0};
}

// OpenCV's order is k1, k2, p1, p2, k3. The first five coefficients of the model 2 case are the
// same numbers in another order.
const cv::Vec<double, 5> kCvDistortion{-0.25, 0.08, 0.002, -0.001, 0.0};

// OpenCV takes a rotation vector, so the pose's Euler angles go through a rotation matrix and
// Rodrigues.
void cvPose(cv::Vec3d* rvec, cv::Vec3d* tvec) {
    qn_Mat3 r;
    const double angles[3] = {kPose.a, kPose.b, kPose.c};
    qn_mat3FromEulerAngles(angles, &r);
    const cv::Matx33d R(r.m00, r.m01, r.m02, r.m10, r.m11, r.m12, r.m20, r.m21, r.m22);
    cv::Rodrigues(R, *rvec);
    *tvec = {kPose.tx, kPose.ty, kPose.tz};
}

// The model case is ignored: OpenCV does the same work for every model, and is registered per
// model only to give each library row a partner.
void opencvFit(benchmark::State& state, const ModelCase*) {
    cv::Vec3d rvec, tvec;
    cvPose(&rvec, &tvec);
    std::vector<cv::Point3f> object;
    // The target is flat, so z is 0; calibrateCamera takes its points in single precision.
    for (const qn_Vec2& p : targetPoints()) object.emplace_back(float(p.x), float(p.y), 0.0f);
    std::vector<cv::Point2f> image;
    cv::projectPoints(object, rvec, tvec, cameraMatrix(), kCvDistortion, image);
    // The outer vector has one entry per view, here a single one.
    const std::vector<std::vector<cv::Point3f>> objects{object};
    const std::vector<std::vector<cv::Point2f>> images{image};
    for (auto _ : state) {
        cv::Mat k, d;
        std::vector<cv::Mat> rs, ts;
        // OpenCV reports failure by throwing; catching it skips this benchmark and lets the others
        // run.
        try {
            const double rms =
                cv::calibrateCamera(objects, images, cv::Size(kGridW, kGridH), k, d, rs, ts);
            benchmark::DoNotOptimize(rms);
        } catch (const cv::Exception&) {
            state.SkipWithError("calibrateCamera failed");
            break;
        }
    }
}

// The pose enters only the forward direction.
void opencvMap(benchmark::State& state, const ModelCase*, bool forward) {
    cv::Vec3d rvec, tvec;
    cvPose(&rvec, &tvec);
    if (forward) {
        std::vector<cv::Point3d> object;
        for (const qn_Vec2& p : planeGrid()) object.emplace_back(p.x, p.y, 0.0);
        std::vector<cv::Point2d> image;
        for (auto _ : state) {
            cv::projectPoints(object, rvec, tvec, cameraMatrix(), kCvDistortion, image);
            benchmark::DoNotOptimize(image.data());
        }
        return;
    }
    std::vector<cv::Point2d> pixels;
    for (const qn_Vec2& p : pixelGrid()) pixels.emplace_back(p.x, p.y);
    std::vector<cv::Point2d> normalised;
    for (auto _ : state) {
        // With no rotation or new camera matrix given, the results are normalised camera
        // coordinates. The pose is not undone, whereas the library's backward map goes on to the
        // target plane.
        cv::undistortPoints(pixels, normalised, cameraMatrix(), kCvDistortion);
        benchmark::DoNotOptimize(normalised.data());
    }
}
#endif

void registerAll() {
    // Iterates by reference, so that &m points into kModels and stays valid after this function
    // returns.
    for (const ModelCase& m : kModels) {
        benchmark::RegisterBenchmark(label("Fit10x10", "tqx", m.model).c_str(), tqxFit, &m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label("MapForward640x480", "tqx", m.model).c_str(), tqxMap, &m,
                                     true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label("MapBackward640x480", "tqx", m.model).c_str(), tqxMap,
                                     &m, false)
            ->Unit(benchmark::kMillisecond);
#if defined(TQX_BENCH_HAVE_OPENCV)
        // Operation and model suffix match the library's row, which makes the two comparable in
        // the table.
        benchmark::RegisterBenchmark(label("Fit10x10", "opencv", m.model).c_str(), opencvFit, &m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label("MapForward640x480", "opencv", m.model).c_str(),
                                     opencvMap, &m, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label("MapBackward640x480", "opencv", m.model).c_str(),
                                     opencvMap, &m, false)
            ->Unit(benchmark::kMillisecond);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before the run, which only sees benchmarks already registered.
    registerAll();
    return runBenchmarks(argc, argv, {{"opencv", "vs opencv"}}, [] {
#if defined(TQX_BENCH_HAVE_OPENCV)
        tqx::bench::openCvPeerOnOneThread();
#else
        // Without OpenCV only the library's own times are measured, and the missing peer is noted.
        noteMissingPeer("OpenCV");
#endif
    });
}
