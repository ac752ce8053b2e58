// Calibration objects and intrinsics owned by a test, and a snapshot of everything a failing
// call must leave as it was.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>

namespace qn_test {

// Gives tests calibration objects and intrinsics that are released at the end of their scope, a
// by-value snapshot for checking that a refused call changed nothing, and a comparison of a linear
// approximation with forward differences. The two owners pass their raw pointer to the library
// through get(), and the snapshot and the comparison work on that same pointer. A snapshot has to
// be taken before the call under test and compared with a second one taken after it.
class Calib {
  public:
    // EXPECT instead of ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    Calib() { EXPECT_EQ(qn_calibInit(&c_), qn_kOk); }
    ~Calib() { qn_calibRelease(&c_); }
    // Copying would leave two owners that both release the same storage.
    Calib(const Calib&) = delete;
    Calib& operator=(const Calib&) = delete;
    qn_CalibXform* get() { return &c_; }
    qn_CalibXform* operator->() { return &c_; }

  private:
    qn_CalibXform c_;
};

class Intrinsics {
  public:
    Intrinsics(double fx, double fy, double skew, double cx, double cy, std::uint32_t model,
               const std::vector<double>& kc) {
        // An empty list is fine for a model without coefficients; data() may then be null.
        EXPECT_EQ(qn_calibIntrinsicsSet(&in_, fx, fy, skew, cx, cy, model, kc.data()), qn_kOk);
    }
    Intrinsics() { qn_calibIntrinsicsInit(&in_); }
    ~Intrinsics() { qn_calibIntrinsicsRelease(&in_); }
    Intrinsics(const Intrinsics&) = delete;
    Intrinsics& operator=(const Intrinsics&) = delete;
    qn_CalibIntrinsics* get() { return &in_; }
    qn_CalibIntrinsics* operator->() { return &in_; }

  private:
    // Zeroed here because the constructor with parameters calls the setter without initialising
    // the struct first.
    qn_CalibIntrinsics in_{};
};

// The three angles come first and the translation last, the order in which the pose getter fills
// its six numbers.
inline qn_CalibPose pose(double a, double b, double c, double tx, double ty, double tz) {
    return {a, b, c, tx, ty, tz};
}

// Every field a calibration's mapping depends on, by value.
struct CalibSnapshot {
    std::int32_t direction, homography, modelPrepared, model, kcCount;
    std::uint32_t state;
    qn_DistortionRecord record;
    qn_CalibPose pose;
    qn_Mat3 rotation;
    qn_Vec3 translation;
    qn_Affine2 affine;
    // Copied out of the object's arrays; keeping pointers would show later changes in both
    // snapshots and hide them.
    std::vector<double> kc, cameraKc, camera;
    // Just the number of stored pairs, not their contents.
    std::int64_t pairs;

    // The distortion record and the homography camera are dereferenced, so both must be present in
    // the object. The coefficient pointers may be null when their count is 0, which gives empty
    // vectors.
    explicit CalibSnapshot(const qn_CalibXform* o)
        : direction(o->direction),
          homography(o->homography),
          modelPrepared(o->modelPrepared),
          model(o->intrinsics.distortionModel),
          kcCount(o->intrinsics.kcCount),
          state(o->state),
          record(*o->distortion),
          pose(o->pose),
          rotation(o->rotation),
          translation(o->translation),
          affine(o->intrinsicAffine),
          kc(o->intrinsics.kc, o->intrinsics.kc + o->intrinsics.kcCount),
          cameraKc(o->homographyCamera->kc, o->homographyCamera->kc + o->homographyCamera->kcCount),
          pairs(o->pointPairs.count) {
        const qn_HomographyCamera* c = o->homographyCamera;
        // Flattened into 8 + 8 + 5 + 5 + 1 = 27 doubles so that a single vector comparison covers
        // the camera. The model number fits a double exactly.
        camera.assign(c->forward, c->forward + 8);
        camera.insert(camera.end(), c->inverse, c->inverse + 8);
        camera.insert(camera.end(), c->intrinsics, c->intrinsics + 5);
        camera.insert(camera.end(), c->inverseIntrinsics, c->inverseIntrinsics + 5);
        camera.push_back(c->record.model);
    }

    bool operator==(const CalibSnapshot& o) const {
        // The structs are compared by bytes, so even 0.0 against -0.0 counts as a change. The
        // vectors are compared by value, where a NaN would never equal itself.
        return direction == o.direction && homography == o.homography &&
               modelPrepared == o.modelPrepared && model == o.model && kcCount == o.kcCount &&
               state == o.state && std::memcmp(&record, &o.record, sizeof record) == 0 &&
               std::memcmp(&pose, &o.pose, sizeof pose) == 0 &&
               std::memcmp(&rotation, &o.rotation, sizeof rotation) == 0 &&
               std::memcmp(&translation, &o.translation, sizeof translation) == 0 &&
               std::memcmp(&affine, &o.affine, sizeof affine) == 0 && kc == o.kc &&
               cameraKc == o.cameraKc && camera == o.camera && pairs == o.pairs;
    }
};

// The linear approximation at p against forward differences with step h: each derivative within
// jacobianTolerance times the derivatives' scale, the value at p within valueTolerance.
inline void expectApproximationMatchesDifferences(qn_CalibXform* c, const qn_Vec2& p, double h,
                                                  double jacobianTolerance, double valueTolerance) {
    qn_Affine2 a;
    ASSERT_EQ(qn_calibLinearApprox(c, &p, &a), qn_kOk);
    qn_Vec2 f0, fx, fy;
    const qn_Vec2 px{p.x + h, p.y}, py{p.x, p.y + h};
    ASSERT_EQ(qn_calibMapPoint(c, &p, &f0), qn_kOk);
    ASSERT_EQ(qn_calibMapPoint(c, &px, &fx), qn_kOk);
    ASSERT_EQ(qn_calibMapPoint(c, &py, &fy), qn_kOk);
    // One scale serves all four derivatives: the sum of the two diagonal ones. An off-diagonal
    // derivative near zero, such as a small skew, would otherwise get a bound too tight for
    // differencing error.
    const double scale = std::fabs((fx.x - f0.x) / h) + std::fabs((fy.y - f0.y) / h);
    EXPECT_NEAR(a.m00, (fx.x - f0.x) / h, jacobianTolerance * scale);
    EXPECT_NEAR(a.m10, (fx.y - f0.y) / h, jacobianTolerance * scale);
    EXPECT_NEAR(a.m01, (fy.x - f0.x) / h, jacobianTolerance * scale);
    EXPECT_NEAR(a.m11, (fy.y - f0.y) / h, jacobianTolerance * scale);
    qn_Vec2 at;
    // Matching slopes do not fix the offset, so the approximation must also give the map's own
    // value at p. The bound mixes absolute and relative error: at a value of 400 with a tolerance
    // of 1e-3 it is 0.401.
    qn_affine2MapPoint(&a, &p, &at);
    EXPECT_NEAR(at.x, f0.x, valueTolerance * (1.0 + std::fabs(f0.x)));
    EXPECT_NEAR(at.y, f0.y, valueTolerance * (1.0 + std::fabs(f0.y)));
}

}  // namespace qn_test
