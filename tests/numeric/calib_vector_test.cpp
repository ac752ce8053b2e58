// The calibration-map family's vector bodies: a forward map of the radial-inverse camera
// (distortion model 5) gives on every target the processor has the bits and the status the
// portable form gives, over rows that end inside a block and points that leave the vector steps
// (far out, not a number, at infinity) anywhere in a block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_records.h>

#include "tests/kernel/kernel_test_support.h"
#include "tests/numeric/calib_test_support.h"

namespace {

using tqx::kernel::VectorPath;
using tqx::kernel::test::ForcedPath;

struct Mapped {
    qk_Status status;
    std::vector<qn_Vec2> out;
};

// The points from `first` on, into an array that starts `first` points in as well: a start
// off the vectors' alignment.
Mapped mapOn(VectorPath path, qn_CalibXform* c, const std::vector<qn_Vec2>& in, std::size_t first) {
    const ForcedPath forced(path);
    Mapped m{qn_kOk, std::vector<qn_Vec2>(in.size(), qn_Vec2{-7.0, -7.0})};
    m.status = qn_calibMapPoints(c, static_cast<std::int32_t>(in.size() - first), in.data() + first,
                                 m.out.data() + first);
    return m;
}

// The points of the plane a 640 x 480 grid's corners span, `n` of them, at random.
std::vector<qn_Vec2> planePoints(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(-0.3, 0.3), y(-0.25, 0.25);
    std::vector<qn_Vec2> points(n);
    for (qn_Vec2& p : points) p = {x(random), y(random)};
    return points;
}

TEST(CalibVectorMap, EveryTargetGivesThePortableBitsAndStatus) {
    const auto paths = tqx::kernel::test::runnablePaths();
    const qn_CalibPose tilted = qn_test::pose(0.25, -0.2, 0.1, -0.02, 0.015, 1.0);
    // The plane point the tilted camera sees at infinity: its depth is zero.
    const double angles[3] = {0.25, -0.2, 0.1};
    qn_Mat3 R;
    qn_mat3FromEulerAngles(angles, &R);
    const qn_Vec2 atInfinity{-tilted.tz / R.m20, 0.0};

    std::vector<qn_Vec2> mixed = planePoints(203, 1);
    const qn_Vec2 odd[] = {{40.0, -30.0}, {NAN, 0.1}, {0.5, -0.45}, {INFINITY, 0.0}};
    for (std::size_t i = 0; i < 4; ++i) mixed[5 + 37 * i] = odd[i];
    std::vector<qn_Vec2> failing = planePoints(61, 2);
    failing[42] = atInfinity;

    const struct {
        const char* name;
        std::vector<double> kc;  // k, then the centre
        std::vector<qn_Vec2> points;
        qk_Status status;
        std::size_t first = 0;
    } cases[] = {
        {"a row of whole blocks", {0.3, -0.012, 0.01}, planePoints(640, 3), qn_kOk},
        {"a row that ends inside a block", {0.3, -0.012, 0.01}, planePoints(1021, 4), qn_kOk},
        {"points off the steps in several blocks", {0.3, -0.012, 0.01}, mixed, qn_kOk},
        {"a negative coefficient", {-0.9, 0.03, -0.02}, planePoints(333, 5), qn_kOk},
        {"a coefficient for the closed form", {4e-7, 0.0, 0.0}, planePoints(77, 6), qn_kOk},
        {"a point at infinity inside a block",
         {0.3, -0.012, 0.01},
         failing,
         qn_kCalibMapsToInfinity},
        {"fewer points than a block", {0.3, -0.012, 0.01}, planePoints(3, 7), qn_kOk},
        {"a start one point in", {0.3, -0.012, 0.01}, planePoints(100, 8), qn_kOk, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qn_test::Calib camera;
        qn_test::Intrinsics in(800.0, 780.0, 0.4, 320.0, 240.0, 5, c.kc);
        ASSERT_EQ(qn_calibSetFromParameters(camera.get(), in.get(), &tilted), qn_kOk);
        const Mapped portable = mapOn(VectorPath::Portable, camera.get(), c.points, c.first);
        EXPECT_EQ(portable.status, c.status);
        for (VectorPath path : paths) {
            SCOPED_TRACE(tqx::kernel::targetName(path));
            const Mapped m = mapOn(path, camera.get(), c.points, c.first);
            EXPECT_EQ(m.status, portable.status);
            ASSERT_EQ(
                std::memcmp(m.out.data(), portable.out.data(), m.out.size() * sizeof(qn_Vec2)), 0);
        }
    }
}

}  // namespace
