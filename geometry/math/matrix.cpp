#include <tqx/geometry/math/matrix.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/xform_errors.h>

void qc2Matrix::getElements(double out[4]) const noexcept {
    out[0] = a_;
    out[1] = b_;
    out[2] = c_;
    out[3] = d_;
}

void qc2Matrix::inverse(qc2Matrix& result) const {
    // A NaN determinant compares neither below nor above 0: it counts as singular.
    if (!(det_ < 0 || det_ > 0)) throw qcMathError::Singular();
    const double r = 1 / det_;
    result.set(r * d_, -(r * b_), -(r * c_), r * a_);
}

qc2Matrix operator*(const qc2Matrix& A, const qc2Matrix& B) noexcept {
    return qc2Matrix(A.a_ * B.a_ + A.b_ * B.c_, A.a_ * B.b_ + A.b_ * B.d_,
                     A.c_ * B.a_ + A.d_ * B.c_, A.c_ * B.b_ + A.d_ * B.d_);
}

void qf_archive2Matrix(qcArchive& a, qc2Matrix& m) {
    qf_archiveVersionByte(a, "geometry/math/matrix", 196);
    double v[5] = {m.a_, m.b_, m.c_, m.d_, m.det_};
    for (double& x : v) a.archiveDouble(x);
    // Every writer stores d·a - c·b: computing it again keeps good bytes as they were and a
    // corrupt field out of the inverse. The matrix changes only once all of it was read.
    if (a.isLoading()) m.set(v[0], v[1], v[2], v[3]);
}

int qc3Matrix::index(int row, int column) {
    if (row < 0 || row > 2 || column < 0 || column > 2) throw qcInvariantFailure();
    return 3 * row + column;
}

void qc3Matrix::setElement(int row, int column, double value) {
    m_[index(row, column)] = value;
    const double* m = m_;
    det_ = (m[4] * m[8] - m[5] * m[7]) * m[0] - (m[3] * m[8] - m[6] * m[5]) * m[1] +
           (m[3] * m[7] - m[6] * m[4]) * m[2];
}

double qc3Matrix::element(int row, int column) const {
    return m_[index(row, column)];
}

void qf_archive3Matrix(qcArchive& a, qc3Matrix& m) {
    qf_archiveVersionByte(a, "geometry/math/matrix", 298);
    qc3Matrix v = m;
    for (double& x : v.m_) a.archiveDouble(x);
    a.archiveDouble(v.det_);
    if (a.isLoading()) m = v;
}
