/// \file
/// Camera calibration: a 2D transform kind that maps between a planar target (plane coordinates,
/// z = 0) and the image of a camera (pixels). A calibration is pose-based (the target's rotation
/// and translation in the camera frame, a distortion model and an intrinsic affine), a
/// plane-homography solution fitted to point pairs (numeric/qn_calib_fit.h), or, for distortion
/// model 6, hands its mapping to the registered camera model (numeric/qn_camera_model.h).
///
/// Distortion models and their coefficients (kc):
///   0  k, cx, cy            fisheye: r_d = sin(atan(r) / k) about (cx, cy)
///   1  a, b, c, d, cx, cy   r_d = a tan(atan(r) / b) + c sin(atan(r) / d) about (cx, cy)
///   2  p1, p2, radial..., tangential scale..., cy, cx   (7 with 3 radial terms)
///   3  k                    p (1 + k |p|^2)
///   4  none                 identity
///   5  k, cx, cy            the inverse of model 3 about (cx, cy)
///   6  8 values             the camera/plane model
///   7  none                 identity, and the forward map skips the perspective division
///
/// Field orders of the records below are a contract: the calibration transform of the layers
/// above moves their fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_lm.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_xform2d.h>

struct qn_HomographyCamera;

/// The intrinsic parameters of a camera: scale, principal point, skew and the distortion model with
/// its coefficients. Set up with qn_calibIntrinsicsInit or qn_calibIntrinsicsSet and ended with
/// qn_calibIntrinsicsRelease; the library's qcCalibIntrinsicParams owns one.
struct qn_CalibIntrinsics {
    double scaleX, scaleY;    ///< pixel scale in x and y
    double centerX, centerY;  ///< principal point
    double skew;              ///< x pixels per unit of y
    double* kc;               ///< kcCount distortion coefficients, owned
    /// Entries of kc: the model's coefficient count.
    std::int32_t kcCount;
    /// The distortion model, 0 to 7 (see the file's comment).
    std::int32_t distortionModel;
};

/// \var qn_CalibIntrinsics::scaleX
/// Focal scale in pels per unit of the normalised plane, x then y.
/// \var qn_CalibIntrinsics::centerX
/// The principal point in pels, x then y.

/// The target in the camera frame: R = Rx(a) Ry(b) Rz(c), then the translation.
struct qn_CalibPose {
    /// Angles a, b, c in radians, then the translation tx, ty, tz in the target's units.
    double a, b, c, tx, ty, tz;
};

/// A distortion model and its term counts, as qn_distortPoint and qn_undistortPoint take it
/// (qn_distortionRecordInit).
struct qn_DistortionRecord {
    /// The model, 0 to 7.
    std::uint32_t model;
    std::uint32_t radialCount;  ///< 3 throughout the library
    std::uint32_t extraCount;   ///< 0 throughout the library
};

/// One correspondence of a calibration solve: an image point in pels, then its point on the target
/// plane.
struct qn_CalibPointPair {
    /// Image x and y in pels, then plane x and y in the target's units.
    double imageX, imageY, planeX, planeY;
};

/// Inverts model 2 by a Levenberg-Marquardt solve of distort(q) = target.
struct qn_UndistortSolver {
    /// The distorted point whose undistorted form is sought.
    qn_Vec2 target;
    qk_Array coefficients;  ///< doubles
    /// Model 2 and its term counts.
    qn_DistortionRecord record;
    /// The Levenberg-Marquardt state; its last solution starts the next solve.
    qn_LmSolver solver;
};

/// State bits.
inline constexpr std::uint32_t qn_kCalibAffineValid = 0x1;
/// The rotation and translation fields are current.
inline constexpr std::uint32_t qn_kCalibRotationValid = 0x2;
/// The intrinsics are current.
inline constexpr std::uint32_t qn_kCalibIntrinsicsValid = 0x4;
/// The pose is current.
inline constexpr std::uint32_t qn_kCalibPoseValid = 0x8;

/// A numeric calibration object, one kind of 2D transform (see the file's comment): set up with
/// qn_calibInit, then qn_calibSetFromParameters, qn_calibSetFromMatrices or a fit
/// (numeric/qn_calib_fit.h); ended with qn_calibRelease. The library's qc2XformCalib2 owns one.
struct qn_CalibXform {
    /// The generic 2D transform part; table qn_kCalibOps.
    qn_Xform2d base;
    std::int32_t direction;  ///< 1: plane -> pixel, 0: pixel -> plane
    /// The pose of the target in the camera frame.
    qn_CalibPose pose;
    qn_CalibIntrinsics intrinsics;  ///< its model is the object's distortion model
    /// In a backward object the inverse quantities: R^T, -R^T t and A^-1.
    qn_Mat3 rotation;
    /// The translation t of the rigid motion (-R^T t in a backward object).
    qn_Vec3 translation;
    /// The intrinsic affine map A from normalised points to pels (A^-1 in a backward object).
    qn_Affine2 intrinsicAffine;
    /// qn_kCalib*Valid bits: which derived fields are current.
    std::uint32_t state;
    qn_DistortionRecord* distortion;        ///< owned
    qn_UndistortSolver* undistortSolver;    ///< owned
    qn_HomographyCamera* homographyCamera;  ///< owned
    std::int32_t homography;                ///< 1: maps through the homography camera
    qk_Array pointPairs;                    ///< qn_CalibPointPair of the last solve
    std::int32_t modelPrepared;             ///< 1: the camera-model instance is current
    void* cameraModel;                      ///< the registered camera model's instance, or null
};

static_assert(sizeof(qn_CalibIntrinsics) == 56 && offsetof(qn_CalibIntrinsics, skew) == 32 &&
                  offsetof(qn_CalibIntrinsics, kc) == 40 &&
                  offsetof(qn_CalibIntrinsics, kcCount) == 48 &&
                  offsetof(qn_CalibIntrinsics, distortionModel) == 52,
              "the intrinsics' fields are moved directly by the layers above");
static_assert(sizeof(qn_CalibPose) == 48 && offsetof(qn_CalibPose, tx) == 24);
static_assert(sizeof(qn_DistortionRecord) == 12 && offsetof(qn_DistortionRecord, extraCount) == 8);
static_assert(sizeof(qn_CalibPointPair) == 32 && offsetof(qn_CalibPointPair, planeX) == 16);
static_assert(offsetof(qn_CalibXform, base) == 0 &&
                  offsetof(qn_CalibXform, direction) == sizeof(qn_Xform2d) &&
                  offsetof(qn_CalibXform, direction) < offsetof(qn_CalibXform, pose) &&
                  offsetof(qn_CalibXform, pose) < offsetof(qn_CalibXform, intrinsics) &&
                  offsetof(qn_CalibXform, intrinsics) < offsetof(qn_CalibXform, rotation) &&
                  offsetof(qn_CalibXform, rotation) < offsetof(qn_CalibXform, translation) &&
                  offsetof(qn_CalibXform, translation) < offsetof(qn_CalibXform, intrinsicAffine) &&
                  offsetof(qn_CalibXform, intrinsicAffine) < offsetof(qn_CalibXform, state) &&
                  offsetof(qn_CalibXform, state) < offsetof(qn_CalibXform, distortion) &&
                  offsetof(qn_CalibXform, distortion) < offsetof(qn_CalibXform, undistortSolver) &&
                  offsetof(qn_CalibXform, undistortSolver) <
                      offsetof(qn_CalibXform, homographyCamera) &&
                  offsetof(qn_CalibXform, homographyCamera) < offsetof(qn_CalibXform, homography) &&
                  offsetof(qn_CalibXform, homography) < offsetof(qn_CalibXform, pointPairs) &&
                  offsetof(qn_CalibXform, pointPairs) < offsetof(qn_CalibXform, modelPrepared) &&
                  offsetof(qn_CalibXform, modelPrepared) < offsetof(qn_CalibXform, cameraModel),
              "the calibration's fields are moved directly by the layers above");

/// The kind's operation table; its address identifies a calibration object.
extern const qn_Xform2dOps qn_kCalibOps;

/// Intrinsics. Setters that take coefficients read as many as the model needs.
/// Scales 1, centre (0, 0), skew 0, model 3 with the one coefficient 0.
qk_Status qn_calibIntrinsicsInit(qn_CalibIntrinsics* intrinsics);
/// Initialises a record that is not yet initialised; an unknown model leaves it without
/// coefficients and fails with qn_kCalibBadModel.
qk_Status qn_calibIntrinsicsSet(qn_CalibIntrinsics* intrinsics, double scaleX, double scaleY,
                                double skew, double centerX, double centerY, std::uint32_t model,
                                const double* coefficients);
/// Stores the model id first: an unknown one fails with qn_kCalibBadModel and keeps the old
/// coefficients, and later uses of the record fail the same way.
qk_Status qn_calibIntrinsicsSetDistortion(qn_CalibIntrinsics* intrinsics, std::uint32_t model,
                                          const double* coefficients);
/// The record's coefficients (kept by the record) and their count.
qk_Status qn_calibIntrinsicsGetDistortion(const qn_CalibIntrinsics* intrinsics,
                                          const double** coefficients, std::int32_t* count);
/// The record's distortion model.
qk_Status qn_calibIntrinsicsGetModel(const qn_CalibIntrinsics* intrinsics, std::uint32_t* model);
/// destination (initialised) becomes a copy of source, coefficients included.
qk_Status qn_calibIntrinsicsCopy(qn_CalibIntrinsics* destination, const qn_CalibIntrinsics* source);
/// Frees the coefficients; the record may be set again.
qk_Status qn_calibIntrinsicsRelease(qn_CalibIntrinsics* intrinsics);
/// Angles 0, translation (0, 0, 1).
qk_Status qn_calibPoseInit(qn_CalibPose* pose);
/// From three angles in radians and a translation.
qk_Status qn_calibPoseSet(qn_CalibPose* pose, const double angles[3], const double translation[3]);

/// Calibration objects.
qk_Status qn_calibInit(qn_CalibXform* object);
/// A new object equal to source.
qk_Status qn_calibInitCopy(qn_CalibXform* object, const qn_CalibXform* source);
/// Back to the state of qn_calibInit: the identity, no point pairs; on failure unchanged.
qk_Status qn_calibReset(qn_CalibXform* object);
/// destination (initialised) becomes a copy of source.
qk_Status qn_calibCopy(qn_CalibXform* destination, const qn_CalibXform* source);
/// Frees what the object owns.
qk_Status qn_calibRelease(qn_CalibXform* object);
/// The destroy operation of the kind's descriptor.
qk_Status qn_calibDestroy(void** payloadField, std::uint64_t argument);
/// A forward pose-based calibration; on failure the object is unchanged.
qk_Status qn_calibSetFromParameters(qn_CalibXform* object, const qn_CalibIntrinsics* intrinsics,
                                    const qn_CalibPose* pose);
/// affine: {tx, ty, m00, m01, m10, m11}. count must be the record's model's coefficient count,
/// else qn_kCalibBadModel and nothing changes.
qk_Status qn_calibSetFromMatrices(qn_CalibXform* object, const double affine[6],
                                  const double* coefficients, std::int32_t count,
                                  const qn_DistortionRecord* record, const qn_Mat3* rotation,
                                  const qn_Vec3* translation, std::int32_t direction);
/// destination (initialised) becomes the inverse of source.
qk_Status qn_calibInvert(const qn_CalibXform* source, qn_CalibXform* destination);
/// The pose as {a, b, c, tx, ty, tz}.
qk_Status qn_calibGetPose(const qn_CalibXform* object, double out[6]);
/// out is an initialised record.
qk_Status qn_calibGetIntrinsics(const qn_CalibXform* object, qn_CalibIntrinsics* out);
/// The object's distortion model.
qk_Status qn_calibGetDistortionModel(const qn_CalibXform* object, std::uint32_t* model);
/// The image of one point: plane to pels forward, pels to plane backward.
qk_Status qn_calibMapPoint(qn_CalibXform* object, const qn_Vec2* in, qn_Vec2* out);
/// n points, each as qn_calibMapPoint maps it (the same values), with the checks of the object run
/// once. The first point that fails ends the call with its status; the points before it are
/// mapped. A negative n fails with qn_kNegativeCount.
qk_Status qn_calibMapPoints(qn_CalibXform* object, std::int32_t n, const qn_Vec2* in, qn_Vec2* out);
/// *out is 1 when the object maps affinely (no distortion, no perspective tilt), else 0.
qk_Status qn_calibIsLinear(qn_CalibXform* object, std::uint32_t* out);
/// The affine map that agrees with the calibration at `point` to first order.
qk_Status qn_calibLinearApprox(qn_CalibXform* object, const qn_Vec2* point, qn_Affine2* out);
/// *out is 1 when the handle holds a calibration object, else 0.
qk_Status qn_xform2dIsCalibration(const qk_Handle* handle, std::uint32_t* out);

/// Distortion of normalised points. The count must be the model's (a count of 0 returns the
/// point unchanged); any other count, model 6 and unknown models fail with qn_kCalibBadModel.
qk_Status qn_distortionRecordInit(qn_DistortionRecord* record, std::uint32_t model);
/// The coefficient count of a model; unknown models fail with qn_kCalibBadModel.
qk_Status qn_distortionCoefCount(std::uint32_t model, std::int32_t* count);
/// The distorted form of a normalised point.
qk_Status qn_distortPoint(const double* kc, std::int32_t count, const qn_Vec2* in,
                          const qn_DistortionRecord* record, qn_Vec2* out);
/// Model 2 solves with the given solver (which starts from its last solution), or with a
/// temporary one that starts at (0, 0) when solver is null.
qk_Status qn_undistortPoint(const double* kc, std::int32_t count, const qn_Vec2* in,
                            const qn_DistortionRecord* record, qn_UndistortSolver* solver,
                            qn_Vec2* out);
/// 1 when count < 1 or every |kc[i]| <= tolerance.
int qn_coefsAllNearZero(const double* kc, std::int32_t count, double tolerance);
/// The angles a, b, c (radians) with rotation = Rx(a) Ry(b) Rz(c).
qk_Status qn_mat3ToEulerAngles(double angles[3], const qn_Mat3* rotation);
/// The point q' with q = q' (1 + k |q'|^2).
qk_Status qn_radialInverse(double k, const qn_Vec2* q, qn_Vec2* out);

/// The real root of k s^3 + s - r = 0 used by qn_radialInverse.
struct qn_CubicRoot {
    /// The root, when found.
    double root;
    /// 1 when a real root was found.
    std::int32_t found;
};
/// The real root s of k s^3 + s - r = 0 near r; not found for NaN or when no real root exists.
qn_CubicRoot qn_cubicRealRoot(double r, double k);

/// Model 2, target (0, 0), no coefficients, a new solver.
qk_Status qn_undistortSolverInit(qn_UndistortSolver* solver);
/// Frees the coefficients and the solver.
qk_Status qn_undistortSolverRelease(qn_UndistortSolver* solver);
/// The residual function of the undistortion solve: distort(parameters) - target.
qk_Status qn_undistortResiduals(qn_LmSolver* solver, const qn_Matrix* parameters,
                                qn_Matrix* residuals, void* userData);

/// Growable arrays of point pairs: one view's pairs, and a list of views.
qk_Status qn_pointPairArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty list of point-pair arrays (one per view).
qk_Status qn_pointPairArrayListInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An array of qn_CalibPointPair.
extern const qk_ArrayElementType qn_kPointPairArrayElement;
/// An array of point-pair arrays, one per view.
extern const qk_ArrayElementType qn_kPointPairArrayListElement;
/// count point pairs, not initialised.
qk_Status qn_pointPairArrayInit(qk_Array* array, std::int64_t count);
/// count empty point-pair arrays.
qk_Status qn_pointPairArrayListInit(qk_Array* array, std::int64_t count);
