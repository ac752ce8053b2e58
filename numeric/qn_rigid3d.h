/// \file
/// Rotations and rigid motions as 3D transform objects (numeric/qn_xform3d.h). A rotation keeps
/// its matrix with the transpose and, when known, its quaternion; a rigid motion maps p to
/// R p + t. Both are initialised in place (embedded, on the stack, in arrays) or made on the heap
/// by the invert and clone slots.
///
/// The field orders of qn_Rotation3d and qn_Rigid3d are a contract: the 3D transforms of the
/// layers above move their fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_quaternion.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_xform3d.h>

/// A rotation about the origin as a numeric 3D transform object (see the file's comment): set up
/// with qn_rotation3dInit or qn_rotation3dInitCopy, set from a matrix with qn_rotation3dSetMatrix.
/// The library's qc3DRotation owns one.
struct qn_Rotation3d {
    /// The generic 3D transform part; table qn_kRotation3dOps.
    qn_Xform3d base;
    qn_Mat3 matrix;          ///< row-major
    qn_Mat3 transpose;       ///< kept in step with matrix
    std::uint32_t identity;  ///< 1 exactly when matrix is the identity, compared exactly
    /// The rotation's quaternion, valid while quaternionValid is set.
    qn_Quaternion quaternion;
    std::int32_t quaternionValid;  ///< 1 when quaternion holds the rotation
};

static_assert(offsetof(qn_Rotation3d, base) == 0 && offsetof(qn_Rotation3d, matrix) == 144 &&
                  offsetof(qn_Rotation3d, transpose) == 216 &&
                  offsetof(qn_Rotation3d, identity) == 288 &&
                  offsetof(qn_Rotation3d, quaternion) == 296 &&
                  offsetof(qn_Rotation3d, quaternionValid) == 384,
              "the rotation's fields are moved directly by the layers above");

/// A rigid motion p -> R p + t as a numeric 3D transform object: set up with qn_rigid3dInit, then
/// qn_rigid3dSetRotation and qn_rigid3dSetTranslation. The library's qc3DXformRigid owns one.
struct qn_Rigid3d {
    /// The generic 3D transform part; table qn_kRigid3dOps.
    qn_Xform3d base;
    /// t, added after the rotation.
    qn_Vec3 translation;
    /// R.
    qn_Rotation3d rotation;
    std::uint32_t identity;  ///< the rotation is the identity and the translation is 0 (-0 too)
};

static_assert(offsetof(qn_Rigid3d, base) == 0 && offsetof(qn_Rigid3d, translation) == 144 &&
                  offsetof(qn_Rigid3d, rotation) == 168 &&
                  offsetof(qn_Rigid3d, identity) == 168 + sizeof(qn_Rotation3d),
              "the rigid motion's fields are moved directly by the layers above");

/// The rotation kind's operation table; its address identifies a rotation.
extern const qn_Xform3dOps qn_kRotation3dOps;
/// The rigid kind's operation table; its address identifies a rigid motion.
extern const qn_Xform3dOps qn_kRigid3dOps;
/// Element type of growable arrays of rigid motions (fill byte -1).
extern const qk_ArrayElementType qn_kRigid3dElement;

/// The identity rotation with its quaternion (1, 0, 0, 0).
qk_Status qn_rotation3dInit(qn_Rotation3d* rotation);
/// A new rotation equal to source.
qk_Status qn_rotation3dInitCopy(qn_Rotation3d* rotation, const qn_Rotation3d* source);
/// Copies the rotation and its caches, not the object head.
qk_Status qn_rotation3dCopy(qn_Rotation3d* destination, const qn_Rotation3d* source);
/// The nearest rotation of m. A scaled reflection gives qn_kNoRotationMatrix, an orthonormal one
/// qn_kSingular; on failure the rotation keeps its state. The quaternion is no longer known.
qk_Status qn_rotation3dSetMatrix(qn_Rotation3d* rotation, const qn_Mat3* m);
/// The rotation matrix.
qk_Status qn_rotation3dGetMatrix(const qn_Rotation3d* rotation, qn_Mat3* out);
/// The quaternion, computed from the matrix and cached when it is not known.
qk_Status qn_rotation3dGetQuaternion(qn_Rotation3d* rotation, qn_Quaternion* out);
/// *out is 1 when the matrix is exactly the identity, else 0.
qk_Status qn_rotation3dIsIdentity(const qn_Rotation3d* rotation, std::uint32_t* out);
/// in may be out.
qk_Status qn_rotation3dMapPoint(const qn_Rotation3d* rotation, const qn_Vec3* in, qn_Vec3* out);
/// out[i] = R in[i] for n points; in may be out.
qk_Status qn_rotation3dMapPoints(const qn_Rotation3d* rotation, std::int32_t n, const qn_Vec3* in,
                                 qn_Vec3* out);
/// destination may be source.
qk_Status qn_rotation3dInvert(const qn_Rotation3d* source, qn_Rotation3d* destination);

/// The identity motion.
qk_Status qn_rigid3dInit(qn_Rigid3d* rigid);
/// A new rigid motion equal to source.
qk_Status qn_rigid3dInitCopy(qn_Rigid3d* rigid, const qn_Rigid3d* source);
/// destination (initialised) becomes a copy of source; the object head stays.
qk_Status qn_rigid3dCopy(qn_Rigid3d* destination, const qn_Rigid3d* source);
/// The rotation becomes a copy of *rotation; the translation stays.
qk_Status qn_rigid3dSetRotation(qn_Rigid3d* rigid, const qn_Rotation3d* rotation);
/// A copy of the rotation into *out (initialised).
qk_Status qn_rigid3dGetRotation(const qn_Rigid3d* rigid, qn_Rotation3d* out);
/// The translation becomes *translation; the rotation stays.
qk_Status qn_rigid3dSetTranslation(qn_Rigid3d* rigid, const qn_Vec3* translation);
/// The translation.
qk_Status qn_rigid3dGetTranslation(const qn_Rigid3d* rigid, qn_Vec3* out);
/// *out is 1 when the rotation is the identity and the translation 0, else 0.
qk_Status qn_rigid3dIsIdentity(const qn_Rigid3d* rigid, std::uint32_t* out);
/// R in + t; in may be out.
qk_Status qn_rigid3dMapPoint(const qn_Rigid3d* rigid, const qn_Vec3* in, qn_Vec3* out);
/// A negative n maps nothing and returns 0, but for the identity with distinct arrays, whose
/// copy of a negative size fails.
qk_Status qn_rigid3dMapPoints(const qn_Rigid3d* rigid, std::int32_t n, const qn_Vec3* in,
                              qn_Vec3* out);
/// The inverse motion p -> R^T p - R^T t; destination may be source.
qk_Status qn_rigid3dInvert(const qn_Rigid3d* source, qn_Rigid3d* destination);
/// Owns nothing: returns 0.
qk_Status qn_rigid3dRelease(qn_Rigid3d* rigid);
