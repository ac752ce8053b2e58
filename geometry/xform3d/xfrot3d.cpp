/*
 * Wraps a numeric rotation about the origin as a 3D transform. Mapping does no arithmetic when
 * core_ carries its identity flag, and failing statuses are raised as exceptions. Inverse and
 * clone answer new rotations, compose a two-element list. An archive holds R as a matrix, so a
 * load rebuilds core_ from nine elements through qn_rotation3dSetMatrix.
 */
#include <tqx/geometry/xform3d/xfrot3d.h>

qc3DRotation::qc3DRotation() {
    qf_throwIfError(qn_rotation3dInit(&core_));
}

qc3DRotation::qc3DRotation(const qn_Rotation3d& rotation) {
    qf_throwIfError(qn_rotation3dInit(&core_));
    // Unlike the rigid transform, a failing copy needs no release here, because a numeric rotation
    // owns nothing.
    qf_throwIfError(qn_rotation3dCopy(&core_, &rotation));
}

qc3DRotation::qc3DRotation(const qc3DRotation& other) : qc3DXformBase(other) {
    qf_throwIfError(qn_rotation3dInitCopy(&core_, &other.core_));
}

qc3Matrix qc3DRotation::matrix() const {
    qc3Matrix m;
    const double* r = &core_.matrix.m00;
    // The nine elements lie row by row from m00: i = 5 gives row 1, column 2.
    for (int i = 0; i < 9; ++i) m.setElement(i / 3, i % 3, r[i]);
    return m;
}

qc3Vect qc3DRotation::mapPoint(const qc3Vect& in) const {
    if (core_.identity != 0) return in;
    const qn_Vec3 p = {in.x, in.y, in.z};
    qn_Vec3 q;
    qf_throwIfError(qn_rotation3dMapPoint(&core_, &p, &q));
    return {q.x, q.y, q.z};
}

void qc3DRotation::mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const {
    qf_map3DPointList(in, out, core_.identity != 0,
                      [this](std::int32_t n, const qn_Vec3* src, qn_Vec3* dst) {
                          return qn_rotation3dMapPoints(&core_, n, src, dst);
                      });
}

qc3DXformHandle qc3DRotation::compose(const qc3DXformBase& other) const {
    return qf_compose3DGeneric(*this, other);
}

qc3DXformHandle qc3DRotation::inverse() const {
    qn_Rotation3d inverted;
    qf_throwIfError(qn_rotation3dInit(&inverted));
    qf_throwIfError(qn_rotation3dInvert(&core_, &inverted));
    return new qc3DRotation(inverted);
}

qc3DXformHandle qc3DRotation::clone() const {
    return new qc3DRotation(*this);
}

void qc3DRotation::archiveFields(qcArchive& a) {
    qf_archive3DXformBase(a, *this);
    // One variable serves both directions: filled from core_ when storing, a placeholder for the
    // archived matrix when loading.
    qc3Matrix m = a.isStoring() ? matrix() : qc3Matrix();
    qf_archive3Matrix(a, m);
    if (a.isStoring()) return;
    // The stored determinant is not used. A matrix that is not orthonormal becomes the nearest
    // rotation; a reflection is refused and the rotation keeps its value.
    qn_Mat3 elements;
    double* e = &elements.m00;
    // The reverse of the walk in matrix(): e[7] takes row 2, column 1.
    for (int i = 0; i < 9; ++i) e[i] = m.element(i / 3, i % 3);
    if (registered) unregisterFromArchives();
    qf_throwIfError(qn_rotation3dSetMatrix(&core_, &elements));
}

int qc3DRotation::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc3DRotation), "geometry/xform3d/xfrot3d", 162,
                           [&] { archiveFields(a); });
}

void qc3DRotation::archiveBody(qcArchive& a, q_UInt8 version) {
    // Checked before any field is read, so an unknown version leaves the rotation as it was.
    if (version != 0) throw qcArchive::UnknownVersion("geometry/xform3d/xfrot3d", 162);
    archiveFields(a);
}
