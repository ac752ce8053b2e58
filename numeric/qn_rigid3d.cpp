/*
 * Implements rotations and rigid motions p -> R p + t, each as direct functions and as a transform
 * object reached through an operation table. The local slot functions turn the generic object
 * pointer into the concrete record and forward to the direct functions, or build a new heap object
 * for invert and clone. Both records keep derived state (transpose, quaternion, identity flags)
 * beside their primary values; the setters refresh it, because mapping and inversion rely on it
 * without checking. Initialise a record before any other call: copying and inverting fill its
 * fields but leave the base, and so the table, alone.
 */
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_rigid3d.h>
#include <tqx/numeric/qn_svd.h>

using namespace qn_internal;

namespace {

// The cast holds because base sits at offset 0 of the record, which the header asserts. The object
// must really be a rotation; nothing here checks its table.
qn_Rotation3d* rotationOf(qn_Xform3d* object) {
    return reinterpret_cast<qn_Rotation3d*>(object);
}
qn_Rigid3d* rigidOf(qn_Xform3d* object) {
    return reinterpret_cast<qn_Rigid3d*>(object);
}

// Compares exactly, so a matrix that is off by one rounding counts as not the identity and merely
// takes the general path. A NaN element also gives false.
bool isIdentity(const qn_Mat3& m) {
    return m.m00 == 1.0 && m.m01 == 0.0 && m.m02 == 0.0 && m.m10 == 0.0 && m.m11 == 1.0 &&
           m.m12 == 0.0 && m.m20 == 0.0 && m.m21 == 0.0 && m.m22 == 1.0;
}

qn_Mat3 transposed(const qn_Mat3& m) {
    return {m.m00, m.m10, m.m20, m.m01, m.m11, m.m21, m.m02, m.m12, m.m22};
}

// Reads the point first, so that in may be out.
inline qn_Vec3 rotate(const qn_Mat3& r, const qn_Vec3& p) {
    const double x = p.x, y = p.y, z = p.z;
    return {r.m00 * x + r.m01 * y + r.m02 * z, r.m10 * x + r.m11 * y + r.m12 * z,
            r.m20 * x + r.m21 * y + r.m22 * z};
}

// Must run after each change of the rotation or the translation: a stale 1 would make
// qn_rigid3dMapPoints copy its input unmapped.
void updateRigidIdentity(qn_Rigid3d* rigid) {
    const qn_Vec3& t = rigid->translation;
    rigid->identity = rigid->rotation.identity != 0 && t.x == 0.0 && t.y == 0.0 && t.z == 0.0;
}

qk_Status copyPoints(std::int32_t n, const qn_Vec3* in, qn_Vec3* out) {
    if (in == out) return qn_kOk;
    // The 64-bit factor keeps the byte count from overflowing: from n = 89478486 on, n * 24 no
    // longer fits in 32 bits. It is signed, so n = -1 gives -24 and not a huge size.
    return copyBytes(n * std::int64_t{sizeof(qn_Vec3)}, in, out);
}

// A new heap object of kind T that fill completes, assigned to *out only once it is whole.
template <typename T, typename Init, typename Fill>
qk_Status newKind(qk_Handle* out, Init init, Fill fill) {
    return makeObject<T>(out, false, nullptr, [&](T* o, qk_Object** header) {
        *header = &o->base.header;
        // init comes first because the fill steps, copy and invert, never write base; without it
        // the new object would have no operation table.
        const qk_Status st = init(o);
        return qk_failed(st) ? st : fill(o);
    });
}

// The slots.
qk_Status rotationMapPoint(qn_Xform3d* o, const qn_Vec3* in, qn_Vec3* out) {
    return qn_rotation3dMapPoint(rotationOf(o), in, out);
}
qk_Status rotationMapPoints(qn_Xform3d* o, std::int32_t n, const qn_Vec3* in, qn_Vec3* out) {
    return qn_rotation3dMapPoints(rotationOf(o), n, in, out);
}
// Shared by both tables: either map is affine everywhere, which is also why the linear
// approximations ignore the point they are given.
qk_Status alwaysLinear(qn_Xform3d*, std::uint32_t* out) {
    *out = 1;
    return qn_kOk;
}
qk_Status rotationLinearApprox(qn_Xform3d* o, const qn_Vec3*, qn_Affine3* out) {
    *out = {0.0, 0.0, 0.0, rotationOf(o)->matrix};
    return qn_kOk;
}
qk_Status rotationInvert(qn_Xform3d* o, qk_Handle* out) {
    return newKind<qn_Rotation3d>(out, qn_rotation3dInit, [&](qn_Rotation3d* r) {
        return qn_rotation3dInvert(rotationOf(o), r);
    });
}
qk_Status rotationClone(qn_Xform3d* o, qk_Handle* out) {
    return newKind<qn_Rotation3d>(out, qn_rotation3dInit, [&](qn_Rotation3d* r) {
        return qn_rotation3dCopy(r, rotationOf(o));
    });
}

qk_Status rigidMapPoint(qn_Xform3d* o, const qn_Vec3* in, qn_Vec3* out) {
    return qn_rigid3dMapPoint(rigidOf(o), in, out);
}
qk_Status rigidMapPoints(qn_Xform3d* o, std::int32_t n, const qn_Vec3* in, qn_Vec3* out) {
    return qn_rigid3dMapPoints(rigidOf(o), n, in, out);
}
qk_Status rigidLinearApprox(qn_Xform3d* o, const qn_Vec3*, qn_Affine3* out) {
    const qn_Rigid3d* r = rigidOf(o);
    *out = {r->translation.x, r->translation.y, r->translation.z, r->rotation.matrix};
    return qn_kOk;
}
qk_Status rigidInvert(qn_Xform3d* o, qk_Handle* out) {
    return newKind<qn_Rigid3d>(out, qn_rigid3dInit,
                               [&](qn_Rigid3d* r) { return qn_rigid3dInvert(rigidOf(o), r); });
}
qk_Status rigidClone(qn_Xform3d* o, qk_Handle* out) {
    return newKind<qn_Rigid3d>(out, qn_rigid3dInit,
                               [&](qn_Rigid3d* r) { return qn_rigid3dCopy(r, rigidOf(o)); });
}

qk_Status rigidElementInit(void* element, const qk_ArrayAllocator*) {
    return qn_rigid3dInit(static_cast<qn_Rigid3d*>(element));
}
// For an element whose memory holds no object yet, so it sets up the base too; rigidElementAssign
// expects an element that is already initialised.
qk_Status rigidElementInitCopy(void* destination, const void* source) {
    return qn_rigid3dInitCopy(static_cast<qn_Rigid3d*>(destination),
                              static_cast<const qn_Rigid3d*>(source));
}
qk_Status rigidElementAssign(void* destination, const void* source) {
    return qn_rigid3dCopy(static_cast<qn_Rigid3d*>(destination),
                          static_cast<const qn_Rigid3d*>(source));
}
qk_Status rigidElementRelease(void* element) {
    return qn_rigid3dRelease(static_cast<qn_Rigid3d*>(element));
}

}  // namespace

// The entries are positional and must follow the member order of qn_Xform3dOps.
const qn_Xform3dOps qn_kRotation3dOps = {
    rotationMapPoint,         rotationMapPoints, alwaysLinear, rotationLinearApprox,
    qn_xform3dComposeObjects, rotationInvert,    rotationClone};
const qn_Xform3dOps qn_kRigid3dOps = {rigidMapPoint,     rigidMapPoints,           alwaysLinear,
                                      rigidLinearApprox, qn_xform3dComposeObjects, rigidInvert,
                                      rigidClone};
const qk_ArrayElementType qn_kRigid3dElement = {rigidElementInit, rigidElementInitCopy,
                                                rigidElementAssign, rigidElementRelease, -1};

// The matrix, transpose, flag and quaternion all describe the identity together, so no later call
// has to compute a quaternion for a fresh rotation. If the base fails, the other fields stay
// unwritten.
qk_Status qn_rotation3dInit(qn_Rotation3d* rotation) {
    const qk_Status st = qn_xform3dInit(&rotation->base, &qn_kRotation3dOps, nullptr);
    if (qk_failed(st)) return st;
    qn_mat3SetIdentity(&rotation->matrix);
    qn_mat3SetIdentity(&rotation->transpose);
    rotation->identity = 1;
    rotation->quaternionValid = 1;
    return qn_quaternionSet(&rotation->quaternion, 1.0, 0.0, 0.0, 0.0);
}

qk_Status qn_rotation3dInitCopy(qn_Rotation3d* rotation, const qn_Rotation3d* source) {
    const qk_Status st = qn_rotation3dInit(rotation);
    return qk_failed(st) ? st : qn_rotation3dCopy(rotation, source);
}

qk_Status qn_rotation3dCopy(qn_Rotation3d* destination, const qn_Rotation3d* source) {
    if (destination == source) return qn_kOk;
    destination->matrix = source->matrix;
    destination->transpose = source->transpose;
    destination->identity = source->identity;
    destination->quaternionValid = source->quaternionValid;
    destination->quaternion = source->quaternion;
    return qn_kOk;
}

qk_Status qn_rotation3dSetMatrix(qn_Rotation3d* rotation, const qn_Mat3* m) {
    qn_Mat3 r;
    // The result goes to a local, so a failure leaves the rotation untouched.
    const qk_Status st = qn_mat3NearestRotation(m, &r);
    // Only a reflection found after the decomposition is renamed: diag(2, 2, -2) is not
    // orthonormal, its nearest orthogonal matrix has determinant -1, and it ends here. diag(1, 1,
    // -1) is caught earlier as orthonormal, and its qn_kSingular passes through below.
    if (st == qn_kReflection) return qn_kNoRotationMatrix;
    if (qk_failed(st)) return st;
    rotation->matrix = r;
    // Taken from r and not from m: qn_rotation3dInvert hands out the transpose as the inverse,
    // which holds only for an orthonormal matrix.
    rotation->transpose = transposed(r);
    rotation->identity = isIdentity(r) ? 1 : 0;
    // The old quaternion belongs to the old matrix. Clearing the flag makes
    // qn_rotation3dGetQuaternion compute a new one on demand.
    rotation->quaternionValid = 0;
    return qn_quaternionClear(&rotation->quaternion);
}

qk_Status qn_rotation3dGetMatrix(const qn_Rotation3d* rotation, qn_Mat3* out) {
    *out = rotation->matrix;
    return qn_kOk;
}

qk_Status qn_rotation3dGetQuaternion(qn_Rotation3d* rotation, qn_Quaternion* out) {
    if (rotation->quaternionValid == 0) {
        const qk_Status st = qn_matrixToQuaternion(&rotation->matrix, &rotation->quaternion);
        // The flag is still 0 here, so the next call tries again; *out is not written.
        if (qk_failed(st)) return st;
        rotation->quaternionValid = 1;
    }
    *out = rotation->quaternion;
    return qn_kOk;
}

qk_Status qn_rotation3dIsIdentity(const qn_Rotation3d* rotation, std::uint32_t* out) {
    *out = rotation->identity;
    return qn_kOk;
}

qk_Status qn_rotation3dMapPoint(const qn_Rotation3d* rotation, const qn_Vec3* in, qn_Vec3* out) {
    *out = rotate(rotation->matrix, *in);
    return qn_kOk;
}

qk_Status qn_rotation3dMapPoints(const qn_Rotation3d* rotation, std::int32_t n, const qn_Vec3* in,
                                 qn_Vec3* out) {
    if (rotation->identity != 0) return copyPoints(n, in, out);
    const qn_Mat3 r = rotation->matrix;
    // Each point is read whole before its slot is written, so out may equal in. With out = in + 1,
    // each result would become the next input.
    for (std::int32_t i = 0; i < n; ++i) out[i] = rotate(r, in[i]);
    return qn_kOk;
}

// The inverse of a rotation is its transpose, so the two stored matrices change places and no
// arithmetic or rounding is involved. A known quaternion is conjugated; an unknown one stays
// unknown.
qk_Status qn_rotation3dInvert(const qn_Rotation3d* source, qn_Rotation3d* destination) {
    const qn_Rotation3d s = *source;  // source may be destination
    destination->matrix = s.transpose;
    destination->transpose = s.matrix;
    destination->identity = s.identity;
    destination->quaternionValid = s.quaternionValid;
    if (s.quaternionValid != 0)
        return qn_quaternionConjugate(&s.quaternion, &destination->quaternion);
    return qn_quaternionClear(&destination->quaternion);
}

qk_Status qn_rigid3dInit(qn_Rigid3d* rigid) {
    qk_Status st = qn_xform3dInit(&rigid->base, &qn_kRigid3dOps, nullptr);
    // The embedded rotation gets a base and table of its own, so it is a complete transform object
    // in itself.
    if (qk_failed(st) || qk_failed(st = qn_rotation3dInit(&rigid->rotation))) return st;
    rigid->translation = {0.0, 0.0, 0.0};
    rigid->identity = 1;
    return qn_kOk;
}

qk_Status qn_rigid3dInitCopy(qn_Rigid3d* rigid, const qn_Rigid3d* source) {
    const qk_Status st = qn_rigid3dInit(rigid);
    return qk_failed(st) ? st : qn_rigid3dCopy(rigid, source);
}

qk_Status qn_rigid3dCopy(qn_Rigid3d* destination, const qn_Rigid3d* source) {
    if (destination == source) return qn_kOk;
    destination->translation = source->translation;
    // The status can be dropped, as qn_rotation3dCopy returns nothing but qn_kOk.
    qn_rotation3dCopy(&destination->rotation, &source->rotation);
    destination->identity = source->identity;
    return qn_kOk;
}

qk_Status qn_rigid3dSetRotation(qn_Rigid3d* rigid, const qn_Rotation3d* rotation) {
    qn_rotation3dCopy(&rigid->rotation, rotation);
    updateRigidIdentity(rigid);
    return qn_kOk;
}

qk_Status qn_rigid3dGetRotation(const qn_Rigid3d* rigid, qn_Rotation3d* out) {
    return qn_rotation3dCopy(out, &rigid->rotation);
}

qk_Status qn_rigid3dSetTranslation(qn_Rigid3d* rigid, const qn_Vec3* translation) {
    rigid->translation = *translation;
    updateRigidIdentity(rigid);
    return qn_kOk;
}

qk_Status qn_rigid3dGetTranslation(const qn_Rigid3d* rigid, qn_Vec3* out) {
    *out = rigid->translation;
    return qn_kOk;
}

qk_Status qn_rigid3dIsIdentity(const qn_Rigid3d* rigid, std::uint32_t* out) {
    *out = rigid->identity;
    return qn_kOk;
}

// For a quarter turn about z and t = (1, 0, 0), the point (1, 0, 0) rotates to (0, 1, 0) and ends
// at (1, 1, 0).
qk_Status qn_rigid3dMapPoint(const qn_Rigid3d* rigid, const qn_Vec3* in, qn_Vec3* out) {
    const qn_Vec3 p = rotate(rigid->rotation.matrix, *in);
    const qn_Vec3& t = rigid->translation;
    *out = {p.x + t.x, p.y + t.y, p.z + t.z};
    return qn_kOk;
}

qk_Status qn_rigid3dMapPoints(const qn_Rigid3d* rigid, std::int32_t n, const qn_Vec3* in,
                              qn_Vec3* out) {
    // The cases run from cheapest to dearest: copy, add only, rotate only, both.
    if (rigid->identity != 0) return copyPoints(n, in, out);
    const qn_Vec3 t = rigid->translation;
    if (rigid->rotation.identity != 0) {
        for (std::int32_t i = 0; i < n; ++i) out[i] = {in[i].x + t.x, in[i].y + t.y, in[i].z + t.z};
        return qn_kOk;
    }
    if (t.x == 0.0 && t.y == 0.0 && t.z == 0.0) {
        // The rotation's own identity flag is known to be 0 here, so this call goes to its loop
        // and not to its copy.
        return qn_rotation3dMapPoints(&rigid->rotation, n, in, out);
    }
    const qn_Mat3 r = rigid->rotation.matrix;
    for (std::int32_t i = 0; i < n; ++i) {
        const qn_Vec3 p = rotate(r, in[i]);
        out[i] = {p.x + t.x, p.y + t.y, p.z + t.z};
    }
    return qn_kOk;
}

qk_Status qn_rigid3dInvert(const qn_Rigid3d* source, qn_Rigid3d* destination) {
    // Works from a copy, so that source may be destination.
    const qn_Vec3 t = source->translation;
    const std::uint32_t identity = source->identity;
    qk_Status st = qn_kOk;
    // Copying keeps the zeros of the translation as they are; negating them would turn 0 into -0.
    if (identity != 0) {
        st = qn_rotation3dCopy(&destination->rotation, &source->rotation);
        destination->translation = t;
    } else {
        st = qn_rotation3dInvert(&source->rotation, &destination->rotation);
        // Needs the rotation already inverted by the line above, as it applies R^T to -t. With the
        // quarter turn about z and t = (1, 0, 0) this gives (0, 1, 0), and the inverse takes (1,
        // 1, 0) back to (1, 0, 0).
        destination->translation = rotate(destination->rotation.matrix, {-t.x, -t.y, -t.z});
    }
    // A motion is the identity exactly when its inverse is, so the flag carries over.
    destination->identity = identity;
    return st;
}

// Gives the release slot of qn_kRigid3dElement its target; a field that came to own memory would
// have to be freed here.
qk_Status qn_rigid3dRelease(qn_Rigid3d*) {
    return qn_kOk;
}
