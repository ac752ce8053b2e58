/// \file
/// Quaternions with cached norm and unit form, the conversions between rotation matrices and
/// quaternions, and 3D poses (a quaternion rotation, its cached matrix and a translation).
///
/// The field orders of qn_Quaternion and qn_Pose3d are a contract: the 3D transforms of the layers
/// above move their fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

/// w + x i + y j + z k, of any length. squaredNorm is kept current by every setter; norm and unit
/// (w, x, y, z divided by norm) are caches, valid while their flags are set.
struct qn_Quaternion {
    /// The components w + x i + y j + z k; set them through qn_quaternionSet, which keeps the
    /// caches right.
    double w, x, y, z;
    /// w^2 + x^2 + y^2 + z^2, always current.
    double squaredNorm;
    /// The length, valid while normValid is set.
    double norm;
    double unit[4];  ///< w, x, y, z
    /// 1 while norm is current.
    std::int32_t normValid;
    /// 1 while unit is current.
    std::int32_t unitValid;
};

static_assert(sizeof(qn_Quaternion) == 88 && offsetof(qn_Quaternion, squaredNorm) == 32 &&
                  offsetof(qn_Quaternion, norm) == 40 && offsetof(qn_Quaternion, unit) == 48 &&
                  offsetof(qn_Quaternion, normValid) == 80 &&
                  offsetof(qn_Quaternion, unitValid) == 84,
              "the quaternion's fields are moved directly by the layers above");

/// p -> R p + t, R the rotation matrix of the normalised quaternion; as an affine record {t, R}.
struct qn_Pose3d {
    /// The rotation as a quaternion of any length; its unit form rotates.
    qn_Quaternion rotation;
    std::int32_t matrixValid;  ///< 1 when matrix is the rotation matrix of rotation
    /// The cached rotation matrix, valid while matrixValid is set.
    qn_Mat3 matrix;
    /// The translation t, applied after the rotation.
    qn_Vec3 translation;
};

static_assert(offsetof(qn_Pose3d, rotation) == 0 && offsetof(qn_Pose3d, matrixValid) == 88 &&
                  offsetof(qn_Pose3d, matrix) == 96 && offsetof(qn_Pose3d, translation) == 168,
              "the pose's fields are moved directly by the layers above");

/// (0, 0, 0, 0) with norm 0 known and no unit form.
qk_Status qn_quaternionClear(qn_Quaternion* q);
/// Sets the components; the norm and unit caches become invalid.
qk_Status qn_quaternionSet(qn_Quaternion* q, double w, double x, double y, double z);
/// The four components.
qk_Status qn_quaternionGet(const qn_Quaternion* q, double* w, double* x, double* y, double* z);
/// (w, -x, -y, -z), carrying q's caches (the unit form conjugated). out may be q.
qk_Status qn_quaternionConjugate(const qn_Quaternion* q, qn_Quaternion* out);
/// The unit quaternion of q; q's norm and unit caches are filled on the way. A zero quaternion
/// gives qn_kZeroQuaternion and leaves out unchanged. out may be q.
qk_Status qn_quaternionNormalized(qn_Quaternion* q, qn_Quaternion* out);

/// The quaternion of a rotation matrix (not normalised further).
qk_Status qn_matrixToQuaternion(const qn_Mat3* r, qn_Quaternion* out);
/// The rotation matrix of q's unit form; qn_kZeroQuaternion for a zero quaternion.
qk_Status qn_quaternionToMatrix(qn_Quaternion* q, qn_Mat3* out);

/// The identity rotation and no translation.
qk_Status qn_pose3dInit(qn_Pose3d* pose);
/// The identity rotation; the translation stays.
qk_Status qn_pose3dResetRotation(qn_Pose3d* pose);
/// The rotation of a rotation matrix, through its quaternion.
qk_Status qn_pose3dSetRotationMatrix(qn_Pose3d* pose, const qn_Mat3* matrix);
/// The rotation matrix, from the cache when it is valid; a computed one is cached.
qk_Status qn_pose3dGetRotationMatrix(qn_Pose3d* pose, qn_Mat3* out);
/// The pose as an affine record {t, R}.
qk_Status qn_pose3dGetAffine(qn_Pose3d* pose, qn_Affine3* out);
/// The rotation from the affine's matrix, then (on success) its translation.
qk_Status qn_pose3dSetAffine(qn_Pose3d* pose, const qn_Affine3* affine);
/// out may be in.
qk_Status qn_pose3dMapPoint(qn_Pose3d* pose, const qn_Vec3* in, qn_Vec3* out);
