/*
 * Wraps a numeric affine value as a 3D transform: each operation hands the value to a numeric
 * routine and turns a failing status into an exception. Composition does not multiply matrices but
 * builds a list of two parts. Archiving converts the value to a matrix and a vector and back, and
 * archive() and archiveBody() share archiveFields() for that.
 */
#include <tqx/geometry/xform3d/xflin3d.h>

qc3DXformLinear::qc3DXformLinear() {
    qf_throwIfError(qn_affine3SetIdentity(&value_));
}

qc3DXformLinear::qc3DXformLinear(const qc3Matrix& matrix, const qc3Vect& translation) {
    qn_Mat3 m;
    qn_Vec3 t;
    qf_throwIfError(qn_mat3Set(&m, matrix.element(0, 0), matrix.element(0, 1), matrix.element(0, 2),
                               matrix.element(1, 0), matrix.element(1, 1), matrix.element(1, 2),
                               matrix.element(2, 0), matrix.element(2, 1), matrix.element(2, 2)));
    qf_throwIfError(qn_vec3Set(&t, translation.x, translation.y, translation.z));
    qf_throwIfError(qn_affine3Set(&value_, &m, &t));
}

qc3Vect qc3DXformLinear::mapPoint(const qc3Vect& in) const {
    const qn_Vec3 p = {in.x, in.y, in.z};
    qn_Vec3 q;
    qf_throwIfError(qn_affine3MapPoint(&value_, &p, &q));
    return {q.x, q.y, q.z};
}

void qc3DXformLinear::mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const {
    qn_Affine3 identity;
    std::uint32_t same = 0;
    qf_throwIfError(qn_affine3SetIdentity(&identity));
    // The flag lets the list call below assign the points unchanged when the value equals the
    // identity.
    qf_throwIfError(qn_affine3Equal(&value_, &identity, &same));
    // The routine gets a 32-bit count and may run several times for a long list, so it must depend
    // only on the records passed to it.
    qf_map3DPointList(in, out, same != 0, [this](std::int32_t n, const qn_Vec3* src, qn_Vec3* dst) {
        return qn_affine3MapPoints(&value_, n, src, dst);
    });
}

qc3DXformHandle qc3DXformLinear::compose(const qc3DXformBase& other) const {
    // The result maps a point through other first and then through this transform.
    return qf_compose3DGeneric(*this, other);
}

qc3DXformHandle qc3DXformLinear::inverse() const {
    // Inverted before an object is made: a singular matrix allocates nothing.
    qn_Affine3 inverted;
    qf_throwIfError(qn_affine3Invert(&value_, &inverted));
    return new qc3DXformLinear(inverted);
}

qc3DXformHandle qc3DXformLinear::clone() const {
    return new qc3DXformLinear(*this);
}

void qc3DXformLinear::archiveFields(qcArchive& a) {
    qf_archive3DXformBase(a, *this);
    if (a.isStoring()) {
        qc3Matrix matrix;
        // The loop relies on the nine elements lying one after another from m00, row by row: i = 5
        // goes to row 1, column 2.
        const double* m = &value_.m.m00;
        for (int i = 0; i < 9; ++i) matrix.setElement(i / 3, i % 3, m[i]);
        qc3Vect t(value_.t0, value_.t1, value_.t2);
        qf_archive3Matrix(a, matrix);
        qf_archive3Vect(a, t);
        return;
    }
    // The stored determinant is not used: the elements are taken as they are.
    qc3Matrix matrix;
    qc3Vect t;
    qf_archive3Matrix(a, matrix);
    qf_archive3Vect(a, t);
    // Comes after both reads, so a failed read leaves the registration and the value alone, and
    // before the value changes.
    if (registered) unregisterFromArchives();
    // Going through the constructor raises any failing status before value_ is touched. Only the
    // value is then copied, as assignment of whole transforms is deleted.
    qc3DXformLinear loaded(matrix, t);
    value_ = loaded.value_;
}

int qc3DXformLinear::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc3DXformLinear), "geometry/xform3d/xflin3d", 108,
                           [&] { archiveFields(a); });
}

void qc3DXformLinear::archiveBody(qcArchive& a, q_UInt8 version) {
    // Version 0 is the only layout; the check precedes any read of the fields.
    if (version != 0) throw qcArchive::UnknownVersion("geometry/xform3d/xflin3d", 108);
    archiveFields(a);
}
