// The camera-model table registered at start-up and the camera/plane model behind distortion
// model 6.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tqx/numeric/internal/qn_camera_table.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_camera_model.h>
#include <tqx/std/startup/internal/rows.h>

#include "calib_test_support.h"
#include "xform_probe.h"

namespace {

using qn_test::Calib;
using qn_test::CalibSnapshot;
using qn_test::Intrinsics;

// kc[0] = 0; axis {offset kc[2], scale kc[1], k kc[3], c kc[4]}; motion (kc[5], kc[6], kc[7]).
const std::vector<double> kScan = {0.0, 0.002, -0.6, 0.05, 0.1, 0.0, 0.01, 0.002};
// Three rotation angles come first, then the translation, so this camera is slightly tilted and
// has a z translation of 1.5.
const qn_CalibPose kPose{0.15, -0.1, 0.05, 0.02, -0.03, 1.5};

// Builds a model-6 camera with unit scales and a zero centre, so image coordinates come straight
// from the scan model. An ASSERT in a helper leaves only the helper: after a failed set the
// calling test goes on with the camera as it is.
void setScanCamera(qn_CalibXform* c, const std::vector<double>& kc = kScan,
                   const qn_CalibPose& p = kPose) {
    Intrinsics in(1, 1, 0, 0, 0, 6, kc);
    ASSERT_EQ(qn_calibSetFromParameters(c, in.get(), &p), qn_kOk);
}

// The rows that ran at start-up are searched by name, and then the table must hold the plane
// model's own prepare function. A new calibration already carries a model instance, before any
// model-6 parameters are set.
TEST(CameraModelTable, TheStartUpRowRegistersTheCameraPlaneModel) {
    int count = 0;
    const char* const* rows = tqx::startup::ranRows(&count);
    bool ran = false;
    for (int i = 0; i < count; ++i) ran = ran || std::string(rows[i]) == "camera/plane model";
    EXPECT_TRUE(ran);
    ASSERT_NE(qn_cameraModel(), nullptr);
    EXPECT_EQ(qn_cameraModel()->prepare, &qn_cameraPlaneModelPrepare);
    Calib c;
    EXPECT_NE(c->cameraModel, nullptr);
}

// The backward map comes from inverting the forward calibration, and direction 0 marks it as image
// to plane. Since neither camera has mapped a point when the inversion is made, each one prepares
// its model on its first map.
TEST(CameraPlaneModel, BackwardOfForwardIsTheIdentity) {
    Calib forward, backward;
    setScanCamera(forward.get());
    ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
    EXPECT_EQ(backward->direction, 0);
    for (const qn_Vec2 p : {qn_Vec2{0.0, 0.0}, qn_Vec2{0.1, -0.2}, qn_Vec2{-0.3, 0.25}}) {
        qn_Vec2 image, back;
        ASSERT_EQ(qn_calibMapPoint(forward.get(), &p, &image), qn_kOk);
        ASSERT_EQ(qn_calibMapPoint(backward.get(), &image, &back), qn_kOk);
        EXPECT_NEAR(back.x, p.x, 1e-10);
        EXPECT_NEAR(back.y, p.y, 1e-10);
    }
}

// The comparison is exact, not within a tolerance: the array call has to give the same bits as the
// single-point call in both directions, so a change to the arithmetic of one must be made in the
// other as well.
TEST(CameraPlaneModel, ManyPointsMapExactlyAsOnePointAtATime) {
    Calib forward, backward;
    setScanCamera(forward.get());
    ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
    const qn_Vec2 plane[3] = {{0.0, 0.0}, {0.1, -0.2}, {-0.3, 0.25}};
    qn_Vec2 image[3], back[3];
    ASSERT_EQ(qn_calibMapPoints(forward.get(), 3, plane, image), qn_kOk);
    ASSERT_EQ(qn_calibMapPoints(backward.get(), 3, image, back), qn_kOk);
    for (int i = 0; i < 3; ++i) {
        qn_Vec2 one, oneBack;
        ASSERT_EQ(qn_calibMapPoint(forward.get(), &plane[i], &one), qn_kOk);
        ASSERT_EQ(qn_calibMapPoint(backward.get(), &image[i], &oneBack), qn_kOk);
        EXPECT_EQ(image[i].x, one.x);
        EXPECT_EQ(image[i].y, one.y);
        EXPECT_EQ(back[i].x, oneBack.x);
        EXPECT_EQ(back[i].y, oneBack.y);
    }
}

TEST(CameraPlaneModel, ForwardMapFollowsTheScanGeometry) {
    // Identity pose, unit axis: column = x / (z + s n.z) with s = -y / n.y.
    Calib c;
    // Offset, k and c are 0 and the scale is 1, so the axis map changes nothing and the result
    // shows the bare geometry. The motion is (0, 0.5, 0.25) per row and the camera stands at z =
    // 2.
    setScanCamera(c.get(), {0, 1, 0, 0, 0, 0.0, 0.5, 0.25}, {0, 0, 0, 0, 0, 2.0});
    const qn_Vec2 p{0.4, -0.3};
    qn_Vec2 out;
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &out), qn_kOk);
    // The prepared pose is the inverse of the calibration's: the plane point is at z = -2.
    const double s = 0.3 / 0.5, d = -2.0 + s * 0.25;
    // With y = -0.3 the row is s = 0.3 / 0.5 = 0.6. The depth is then -2 + 0.6 * 0.25 = -1.85, and
    // the column is 0.4 / -1.85, about -0.216.
    EXPECT_NEAR(out.y, s, 1e-12);
    EXPECT_NEAR(out.x, 0.4 / d, 1e-12);
}

// The row is found by dividing by the motion's y, so a y of 0 has no answer, and 1e-16 has to
// count as 0 too. The third case has a usable row but divides by a depth of 0 when it comes to the
// column.
TEST(CameraPlaneModel, MotionWithoutYAndPointsAtDepthZeroMapToInfinity) {
    struct Case {
        std::vector<double> kc;
        qn_CalibPose pose;
    } cases[] = {
        {{0, 1, 0, 0, 0, 0.3, 0.0, 0.1}, kPose},
        {{0, 1, 0, 0, 0, 0.3, 1e-16, 0.1}, kPose},
        // Identity rotation at z = 0 and a motion in y only: the depth is 0.
        {{0, 1, 0, 0, 0, 0.0, 1.0, 0.0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Calib c;
        setScanCamera(c.get(), k.kc, k.pose);
        const qn_Vec2 p{0.1, 0.2};
        // The 9.0 is a marker: a point that maps to infinity must leave the caller's output as it
        // was.
        qn_Vec2 out{9.0, 9.0};
        EXPECT_EQ(qn_calibMapPoint(c.get(), &p, &out), qn_kCalibMapsToInfinity);
        EXPECT_EQ(out.x, 9.0);
    }
}

// Works on the core directly, without a calibration around it, to reach a viewing ray that never
// meets the plane z = 0. The call still returns qn_kOk and gives the displaced centre B in place
// of an intersection.
TEST(CameraPlaneModel, BackProjectionParallelToThePlaneReturnsTheDisplacedCentre) {
    qn_CameraPlaneCore core;
    qn_cameraPlaneCoreInit(&core);
    const qn_Vec3 motion{0.0, 1.0, 0.0};
    qn_cameraPlaneCoreSetMotion(&core, &motion);
    // Identity pose: E - B = (a, 0, 1) has z 1, so tilt the scan plane away with a rotation
    // that makes the viewing direction parallel to z = 0.
    qn_Pose3d pose;
    qn_pose3dInit(&pose);
    // The inverse of this rotation is its transpose, which takes the viewing direction (a, 0, 1)
    // to (a, 1, 0). The z component is 0 for every a, so the ray is parallel to the plane whatever
    // the column.
    const qn_Mat3 r{1, 0, 0, 0, 0, -1, 0, 1, 0};  // a quarter turn about x
    qn_pose3dSetRotationMatrix(&pose, &r);
    qn_cameraPlaneCoreSetPose(&core, &pose);
    const qn_Vec2 image{0.0, 2.0};
    qn_Vec3 out;
    ASSERT_EQ(qn_cameraPlaneCoreBackProject(&core, &image, &out), qn_kOk);
    // B = M'^T m with m = -2 n = (0, -2, 0); the inverse rotation maps it to (0, 0, 2).
    EXPECT_NEAR(out.x, 0.0, 1e-15);
    EXPECT_NEAR(out.y, 0.0, 1e-12);
    EXPECT_NEAR(out.z, 2.0, 1e-12);
}

// The first map prepares the model from the coefficients and sets modelPrepared; later maps use
// the prepared instance without reading kc again. Code that writes kc directly therefore sees no
// effect until a setter has cleared the flag.
TEST(CameraPlaneModel, AnInstanceIsReusedUntilASetterClearsTheFlag) {
    Calib c;
    setScanCamera(c.get());
    const qn_Vec2 p{0.1, 0.1};
    qn_Vec2 first, second, third;
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &first), qn_kOk);
    EXPECT_EQ(c->modelPrepared, 1);
    c->intrinsics.kc[1] *= 2.0;  // not a setter: the prepared instance stays
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &second), qn_kOk);
    EXPECT_EQ(first.x, second.x);
    std::vector<double> doubled = kScan;
    doubled[1] *= 2.0;
    setScanCamera(c.get(), doubled);
    EXPECT_EQ(c->modelPrepared, 0);
    ASSERT_EQ(qn_calibMapPoint(c.get(), &p, &third), qn_kOk);
    // Only the scale kc[1] was doubled, and the column varies as its inverse, so x must come out
    // at half its first value.
    EXPECT_NEAR(third.x, first.x / 2.0, 1e-9);
}

// Setting these coefficients succeeds; the refusal comes from the first map, when the model is
// prepared. A kc[0] that is not exactly 0 is a bad model, even at 1e-300, while a scale kc[1] of 0
// makes the axis singular.
TEST(CameraPlaneModel, InvalidCoefficientsAreRefused) {
    for (const std::vector<double>& kc : {std::vector<double>{1e-300, 1, 0, 0, 0, 0, 1, 0},
                                          std::vector<double>{0, 0, 0, 0, 0, 0, 1, 0}}) {
        Calib c;
        setScanCamera(c.get(), kc);
        const qn_Vec2 p{0.1, 0.1};
        qn_Vec2 out;
        EXPECT_EQ(qn_calibMapPoint(c.get(), &p, &out),
                  kc[0] != 0.0 ? qn_kCalibBadCameraModel : qn_kSingular);
        if (kc[0] != 0.0) {
            EXPECT_EQ(c->modelPrepared, 0);
        }
    }
    // Eight coefficients are required: a model-6 record set with another count.
    Calib c;
    setScanCamera(c.get());
    const double affine[6] = {0, 0, 1, 0, 0, 1};
    const qn_DistortionRecord six{6, 3, 0};
    const qn_Mat3 R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const qn_Vec3 t{0, 0, 1};
    // The count passed is 7 although kScan holds eight values. Here the setter itself refuses, so
    // a wrong count never gets as far as a map.
    EXPECT_EQ(qn_calibSetFromMatrices(c.get(), affine, kScan.data(), 7, &six, &R, &t, 1),
              qn_kCalibBadModel);
}

TEST(CameraPlaneModel, LinearityAndLinearApproximation) {
    Calib forward, backward;
    setScanCamera(forward.get());
    ASSERT_EQ(qn_calibInvert(forward.get(), backward.get()), qn_kOk);
    // Starting at 1 makes the check on 0 meaningful: the call must have written the answer.
    std::uint32_t linear = 1;
    ASSERT_EQ(qn_calibIsLinear(forward.get(), &linear), qn_kOk);
    EXPECT_EQ(linear, 0u);
    for (qn_CalibXform* c : {forward.get(), backward.get()}) {
        SCOPED_TRACE(c->direction);
        // Each direction needs a point in its own units: plane coordinates for the forward map, a
        // column and a row for the backward one. Row 3 at a y motion of 0.01 per row is a
        // displacement of only 0.03 in y.
        const qn_Vec2 p = c->direction != 0 ? qn_Vec2{0.1, -0.05} : qn_Vec2{200.0, 3.0};
        qn_test::expectApproximationMatchesDifferences(c, p, 1e-6, 0.05, 1e-9);
    }
}

// Uses the model as a transform object of its own, through the generic handle calls, so its kind
// has to supply both the point map and the inverse.
TEST(CameraPlaneModel, TheModelIsA2dTransformKindWithAnInverse) {
    qn_test::Handle h, inverse;
    ASSERT_EQ(qn_internal::makeObject<qn_CameraPlaneModel>(
                  h.ptr(), false, nullptr,
                  [](qn_CameraPlaneModel* m, qk_Object** header) {
                      // The init has to come before the setters, which fill in parts of a core
                      // that is already initialised.
                      qn_cameraPlaneModelInit(m);
                      const qn_AxisMap axis{{0.1, 0.5}, 0.02, 0.0};
                      const qn_Vec3 motion{0.0, 0.2, 0.01};
                      qn_cameraPlaneCoreSetAxis(&m->core, &axis);
                      qn_cameraPlaneCoreSetMotion(&m->core, &motion);
                      const qn_Affine3 pose{0.0, 0.0, 2.0, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
                      // The pose is written straight into the core here: no rotation, and a shift
                      // of 2 along z.
                      qn_pose3dSetAffine(&m->core.pose, &pose);
                      *header = &m->base.header;
                      return qn_kOk;
                  }),
              qn_kOk);
    ASSERT_EQ(qn_xform2dInvertHandle(h.ptr(), inverse.ptr()), qn_kOk);
    const qn_Vec2 p{0.3, -0.4};
    qn_Vec2 image, back;
    ASSERT_EQ(qn_xform2dMapPoint(h.ptr(), &p, &image), qn_kOk);
    ASSERT_EQ(qn_xform2dMapPoint(inverse.ptr(), &image, &back), qn_kOk);
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);
}

TEST(CameraModelTable, WithoutARegisteredModelModel6FailsAndChangesNothing) {
    // The table must be hidden before the calibration is made, since the instance is attached when
    // the calibration is created; in the other order c would carry a model.
    qn_internal::HiddenCameraModel hidden;
    ASSERT_EQ(qn_cameraModel(), nullptr);
    Calib c;
    EXPECT_EQ(c->cameraModel, nullptr);
    // The setter accepts model 6 even with no model registered; the missing model is reported only
    // by the calls that need it.
    setScanCamera(c.get());
    const CalibSnapshot before(c.get());
    const qn_Vec2 p{0.1, 0.1};
    qn_Vec2 out;
    qn_Affine2 a;
    std::uint32_t linear;
    EXPECT_EQ(qn_calibMapPoint(c.get(), &p, &out), qn_kCalibNoCameraModel);
    EXPECT_EQ(qn_calibIsLinear(c.get(), &linear), qn_kCalibNoCameraModel);
    EXPECT_EQ(qn_calibLinearApprox(c.get(), &p, &a), qn_kCalibNoCameraModel);
    // All three failing calls have to leave the calibration as the snapshot recorded it.
    EXPECT_TRUE(before == CalibSnapshot(c.get()));
    // Other models still map.
    Intrinsics in(100, 100, 0, 0, 0, 3, {0.1});
    const qn_CalibPose pose{0, 0, 0, 0, 0, 1};
    ASSERT_EQ(qn_calibSetFromParameters(c.get(), in.get(), &pose), qn_kOk);
    EXPECT_EQ(qn_calibMapPoint(c.get(), &p, &out), qn_kOk);
}

// The instance outlives its table entry here, so the release cannot depend on finding the model in
// the table. It must still destroy the instance and clear the pointer.
TEST(CameraModelTable, AnInstanceMadeBeforeTheTableIsHiddenIsStillDestroyed) {
    Calib c;
    ASSERT_NE(c->cameraModel, nullptr);
    qn_internal::HiddenCameraModel hidden;
    EXPECT_EQ(qn_calibRelease(c.get()), qn_kOk);
    EXPECT_EQ(c->cameraModel, nullptr);
}

}  // namespace
