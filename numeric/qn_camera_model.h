/// \file
/// The camera-model table and the camera/plane model. Distortion model 6 of a calibration hands
/// all mapping to a camera model registered in a process-wide table of ten operations, written
/// once at start-up and read without a lock afterwards; there is no way to unregister it.
///
/// The library registers the camera/plane model: a camera that images one scan line through a
/// one-dimensional lens mapping while it moves along a motion vector, so that an image row is a
/// position along the motion and an image column comes from the perspective of the scan line.
/// The model is itself a 2D transform kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_quaternion.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_xform2d.h>

/// The operations of a registered camera model (see the file's comment):
/// qn_cameraPlaneModelRegister fills the one the library has.
struct qn_CameraModelTable {
    qk_Status (*create)(void** slot);   ///< destroys what the slot holds, then a new instance
    qk_Status (*destroy)(void** slot);  ///< when set: release, free, null
    /// Sets up a new instance.
    qk_Status (*init)(void* instance);
    /// destination becomes a copy of source.
    qk_Status (*copy)(void* destination, const void* source);
    /// Back to the state after init.
    qk_Status (*reset)(void* instance);
    /// Frees what the instance owns.
    qk_Status (*release)(void* instance);
    /// The image of a point, in the calibration's direction.
    qk_Status (*map)(void* instance, const qn_Vec2* in, qn_Vec2* out);
    /// *out is 1 when the model maps affinely, else 0.
    qk_Status (*isLinear)(void* instance, std::uint32_t* out);
    /// The affine map that agrees with the model at `point` to first order.
    qk_Status (*linearApprox)(void* instance, const qn_Vec2* point, qn_Affine2* out);
    /// The calibration's instance, rebuilt from its coefficients and pose unless prepared.
    qk_Status (*prepare)(qn_CalibXform* calibration, void** instance);
};

static_assert(sizeof(qn_CameraModelTable) == 80 && offsetof(qn_CameraModelTable, prepare) == 72,
              "ten operations in slot order");

/// Copies the table and marks a model registered.
qk_Status qn_cameraModelRegister(const qn_CameraModelTable* table);
/// The registered table, or null.
const qn_CameraModelTable* qn_cameraModel();

/// The lens mapping of one image axis: v = scale x + offset, a = v + k (v - c)^3.
struct qn_AxisMap {
    /// v = scale x + offset.
    qn_LinearMap1d map;
    /// The centre of the cubic term.
    double k, c;
};

/// The camera/plane model's parameters: the scan line's lens mapping, the camera pose and the
/// motion vector. Set up with qn_cameraPlaneCoreInit and its setters, or prepared from a
/// calibration's coefficients.
struct qn_CameraPlaneCore {
    /// The scan line's lens mapping.
    qn_AxisMap axis;
    /// The camera's pose in the plane's frame.
    qn_Pose3d pose;
    qn_Vec3 motion;           ///< n
    std::uint32_t direction;  ///< 1: plane -> image
};

/// The camera/plane model as a 2D transform object: set up with qn_cameraPlaneModelInit.
struct qn_CameraPlaneModel {
    /// The generic 2D transform part; table qn_kCameraPlaneModelOps.
    qn_Xform2d base;
    /// The model's parameters.
    qn_CameraPlaneCore core;
};

static_assert(sizeof(qn_AxisMap) == 32 && offsetof(qn_AxisMap, k) == 16 &&
                  offsetof(qn_CameraPlaneCore, pose) == 32 &&
                  offsetof(qn_CameraPlaneCore, motion) == 32 + sizeof(qn_Pose3d) &&
                  offsetof(qn_CameraPlaneCore, direction) == 56 + sizeof(qn_Pose3d) &&
                  offsetof(qn_CameraPlaneModel, core) == sizeof(qn_Xform2d),
              "the camera/plane records' fields are moved directly by the layers above");

/// The kind's operation table; its address identifies a camera/plane model.
extern const qn_Xform2dOps qn_kCameraPlaneModelOps;
/// Element type of growable arrays of cores (new ones with direction 0).
extern const qk_ArrayElementType qn_kCameraPlaneCoreElement;

/// The identity mapping: scale 1, offset 0, no cubic term.
qk_Status qn_axisMapInit(qn_AxisMap* axis);
/// a of x: the linear map, then the cubic term about c.
qk_Status qn_axisMapForward(const qn_AxisMap* axis, double x, double* out);
/// Fails with qn_kSingular for a scale of exactly 0.
qk_Status qn_axisMapInverse(const qn_AxisMap* axis, double a, double* out);

/// Identity lens mapping and pose, no motion, mapping plane to image.
qk_Status qn_cameraPlaneCoreInit(qn_CameraPlaneCore* core);
/// destination becomes a copy of source.
qk_Status qn_cameraPlaneCoreCopy(qn_CameraPlaneCore* destination, const qn_CameraPlaneCore* source);
/// Sets the lens mapping.
qk_Status qn_cameraPlaneCoreSetAxis(qn_CameraPlaneCore* core, const qn_AxisMap* axis);
/// Sets the camera pose.
qk_Status qn_cameraPlaneCoreSetPose(qn_CameraPlaneCore* core, const qn_Pose3d* pose);
/// Sets the motion vector n.
qk_Status qn_cameraPlaneCoreSetMotion(qn_CameraPlaneCore* core, const qn_Vec3* motion);
/// (column, row) of a plane point; a motion without y component or a point at depth 0 fails
/// with qn_kCalibMapsToInfinity.
qk_Status qn_cameraPlaneCoreProject(qn_CameraPlaneCore* core, const qn_Vec3* point, qn_Vec2* out);
/// The plane point (z = 0) seen at (column, row).
qk_Status qn_cameraPlaneCoreBackProject(qn_CameraPlaneCore* core, const qn_Vec2* point,
                                        qn_Vec3* out);

/// An object of the kind with the parameters of qn_cameraPlaneCoreInit.
qk_Status qn_cameraPlaneModelInit(qn_CameraPlaneModel* model);
/// An object of the kind with source's parameters.
qk_Status qn_cameraPlaneModelInitCopy(qn_CameraPlaneModel* model,
                                      const qn_CameraPlaneModel* source);
/// The image of a point in the model's direction.
qk_Status qn_cameraPlaneModelMapPoint(qn_CameraPlaneModel* model, const qn_Vec2* in, qn_Vec2* out);
/// The affine map that agrees with the model at `point` to first order.
qk_Status qn_cameraPlaneModelLinearApprox(qn_CameraPlaneModel* model, const qn_Vec2* point,
                                          qn_Affine2* out);
/// The calibration's instance from its 8 coefficients (kc[0] exactly 0, else
/// qn_kCalibBadCameraModel) and its pose; on failure the instance is unchanged.
qk_Status qn_cameraPlaneModelPrepare(qn_CalibXform* calibration, void** instance);
/// Registers the camera/plane model; run once at start-up.
qk_Status qn_cameraPlaneModelRegister();
