/*
 * Inverts, compares and archives the plain affine value p -> M p + t, with one data routine for
 * both archive directions.
 */
#include <tqx/geometry/math/xform.h>
#include <tqx/std/archive/persist.h>

bool qc2Affine::isIdentity() const noexcept {
    return translation.x == 0 && translation.y == 0 && matrix.a() == 1 && matrix.b() == 0 &&
           matrix.c() == 0 && matrix.d() == 1;
}

qc2Affine qc2Affine::inverse() const {
    qc2Affine r;
    matrix.inverse(r.matrix);
    // Solving q = M p + t for p: doubling with translation (4, 6) inverts to halving with (-2,
    // -3).
    r.translation = r.matrix * qc2Vect(-translation.x, -translation.y);
    return r;
}

void qf_archiveAffineData(qcArchive& a, qc2Affine& v) {
    qf_archive2Vect(a, v.translation);
    qf_archive2Matrix(a, v.matrix);
}

void qf_archiveAffine(qcArchive& a, qc2Affine& v) {
    qf_archiveVersionByte(a, "geometry/math/xform", 107);
    qf_archiveAffineData(a, v);
    q_Int8 identity = v.isIdentity() ? 1 : 0;
    a.archiveInt8(identity);
}
