/*
 * Computes eigenvalues of symmetric matrices, condition numbers, and a linear solve guarded by the
 * condition number. The eigenvalue path runs qn_tridiagonalize and then qn_tridiagonalQl on the
 * same d and e, in that order. qn_matrixConditionNumber takes that path for symmetric input and
 * singular values otherwise, and qn_matrixSolveChecked consults it before factoring a copy of the
 * matrix. Matrix results are built in scoped temporaries and moved out last, so a failure on the
 * way leaves the output matrix as it was.
 */
#include <cmath>

#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/qn_eigen.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>

using namespace qn_internal;

void qn_tridiagonalize(double** a, std::int32_t n, double* d, double* e, int wantTransformation) {
    for (std::int32_t i = n - 1; i >= 1; --i) {
        const std::int32_t l = i - 1;
        double h = 0.0;
        if (l > 0) {
            double scale = 0.0;
            for (std::int32_t k = 0; k <= l; ++k) scale += std::fabs(a[i][k]);
            // The row is already zero left of the diagonal, so no reflection is needed; h stays 0,
            // which tells the accumulation below to skip this row.
            if (scale == 0.0) {
                e[i] = a[i][l];
            } else {
                for (std::int32_t k = 0; k <= l; ++k) {
                    a[i][k] /= scale;
                    h += a[i][k] * a[i][k];
                }
                double f = a[i][l];
                // g takes the sign opposite to f so that f - g does not cancel. A row 3, 4 left of
                // the diagonal has scale 7, h = 25/49 and g = -5/7, hence e[i] = -5.
                double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                a[i][l] = f - g;
                f = 0.0;
                for (std::int32_t j = 0; j <= l; ++j) {
                    // The reduction does not read above the diagonal, so column i can keep u / h
                    // for the accumulation, where u is the scaled row i.
                    if (wantTransformation) a[j][i] = a[i][j] / h;
                    g = 0.0;
                    // Row j of the matrix times u from the lower triangle alone: past the
                    // diagonal, a[k][j] stands for a[j][k].
                    for (std::int32_t k = 0; k <= j; ++k) g += a[j][k] * a[i][k];
                    for (std::int32_t k = j + 1; k <= l; ++k) g += a[k][j] * a[i][k];
                    // e[0..l] is free as scratch here, since these entries get their final values
                    // in later passes.
                    e[j] = g / h;
                    f += e[j] * a[i][j];
                }
                const double hh = f / (h + h);
                for (std::int32_t j = 0; j <= l; ++j) {
                    f = a[i][j];
                    // e[j] must be corrected before the inner loop, which reads e[0..j] for the
                    // rank-two update of row j.
                    g = e[j] - hh * f;
                    e[j] = g;
                    for (std::int32_t k = 0; k <= j; ++k) a[j][k] -= f * e[k] + g * a[i][k];
                }
            }
        } else {
            e[i] = a[i][l];
        }
        d[i] = h;
    }
    if (n > 0) {
        e[0] = 0.0;
        if (wantTransformation) d[0] = 0.0;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (wantTransformation) {
            if (d[i] != 0.0) {
                // Applies reflection i to the leading block built so far: row i holds u and column
                // i holds u / h.
                for (std::int32_t j = 0; j < i; ++j) {
                    double g = 0.0;
                    for (std::int32_t k = 0; k < i; ++k) g += a[i][k] * a[k][j];
                    for (std::int32_t k = 0; k < i; ++k) a[k][j] -= g * a[k][i];
                }
            }
            d[i] = a[i][i];
            a[i][i] = 1.0;
            for (std::int32_t j = 0; j < i; ++j) a[j][i] = a[i][j] = 0.0;
        } else {
            d[i] = a[i][i];
        }
    }
}

int qn_tridiagonalQl(double* d, double* e, std::int32_t n, double** z) {
    // After this shift e[i] couples d[i] and d[i + 1], as the sweeps below index it.
    for (std::int32_t i = 1; i < n; ++i) e[i - 1] = e[i];
    if (n > 0) e[n - 1] = 0.0;
    for (std::int32_t l = 0; l < n; ++l) {
        int iterations = 0;
        for (;;) {
            std::int32_t m;
            // m = n-1 is tested first, so d[n] is never read.
            for (m = l; m < n - 1; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                // An off-diagonal entry is negligible once adding it no longer changes the sum of
                // its two neighbours.
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            if (iterations == qn_kQlMaxIterations) return 0;
            ++iterations;
            // The shift comes from the 2 x 2 block at l. For d = (2, 2) and e = 1: g = 0, r = 1,
            // the next g is 1, and one sweep leaves d = (1, 3).
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::fabs(std::sqrt(g * g + 1.0));
            g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? r : -r));
            double s = 1.0, c = 1.0, p = 0.0;
            for (std::int32_t i = m - 1; i >= l; --i) {
                double f = s * e[i];
                const double b = c * e[i];
                // Dividing the smaller by the larger keeps t within [-1, 1], so its square cannot
                // overflow.
                if (std::fabs(f) >= std::fabs(g)) {
                    const double t = g / f;
                    r = std::sqrt(t * t + 1.0);
                    e[i + 1] = f * r;
                    s = 1.0 / r;
                    c = t * s;
                } else {
                    const double t = f / g;
                    r = std::sqrt(t * t + 1.0);
                    e[i + 1] = g * r;
                    c = 1.0 / r;
                    s = t * c;
                }
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                if (z) {
                    for (std::int32_t k = 0; k < n; ++k) {
                        f = z[k][i + 1];
                        z[k][i + 1] = s * z[k][i] + c * f;
                        z[k][i] = c * z[k][i] - s * f;
                    }
                }
            }
            d[l] -= p;
            e[l] = g;
            e[m] = 0.0;
        }
    }
    return 1;
}

qk_Status qn_matrixSymmetricEigenvalues(const qn_Matrix* a, qn_Matrix* out) {
    if (a->rowCount != a->columnCount) return qn_kFailure;
    const std::int32_t n = a->rowCount;
    ScopedMatrix t, values;
    ScopedBlock<double> e;
    qk_Status st;
    if (qk_failed(st = qn_matrixCopy(t.get(), a)) ||
        qk_failed(st = qn_matrixResize(values.get(), 1, n)) || qk_failed(st = e.allocate(n)))
        return st;
    if (n > 0) {
        qn_tridiagonalize(t->rows, n, values[0], e.get(), 0);
        if (!qn_tridiagonalQl(values[0], e.get(), n, nullptr)) return qn_kSingular;
    }
    moveMatrix(out, values.get());
    return qn_kOk;
}

qk_Status qn_matrixConditionNumber(const qn_Matrix* a, int symmetric, double* out) {
    const std::int32_t n = a->columnCount;
    ScopedMatrix values;
    qk_Status st;
    if (symmetric) {
        if (qk_failed(st = qn_matrixSymmetricEigenvalues(a, values.get()))) return st;
    } else {
        ScopedMatrix u, s, v;
        if (qk_failed(st = qn_matrixSvd(a, u.get(), s.get(), v.get())) ||
            qk_failed(st = qn_matrixResize(values.get(), 1, n)))
            return st;
        for (std::int32_t i = 0; i < n; ++i) values[0][i] = s[i][i];
    }
    double big = 0.0, small = HUGE_VAL;
    for (std::int32_t i = 0; i < n; ++i) {
        // Eigenvalues may be negative: -4 and 2 give a condition number of 2.
        const double v = std::fabs(values[0][i]);
        if (v > big) big = v;
        if (v < small) small = v;
    }
    *out = (n > 0 && small != 0.0 && big >= 1e-14) ? big / small : qn_kConditionUnbounded;
    return qn_kOk;
}

qk_Status qn_matrixSolveChecked(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* x, int symmetric,
                                double* conditionNumber, double limit) {
    if (a->rowCount != a->columnCount) return qn_kShapeMismatch;
    const std::int32_t n = a->rowCount;
    if (!((b->rowCount == 1 && b->columnCount == n) || (b->rowCount == n && b->columnCount == 1)))
        return qn_kShapeMismatch;
    // The number is stored even when the solve is then refused. symmetric is the caller's promise
    // and is not checked; with it the estimate reads the lower triangle and diagonal, while the
    // factoring takes the whole matrix.
    qk_Status st = qn_matrixConditionNumber(a, symmetric, conditionNumber);
    if (qk_failed(st)) return st;
    // Written so that a NaN limit refuses to solve.
    if (!(limit >= *conditionNumber)) return qn_kSingular;
    ScopedMatrix t, solution;
    ScopedBlock<std::int32_t> pivots;
    ScopedBlock<double> scale;
    if (qk_failed(st = qn_matrixCopy(t.get(), a)) ||
        qk_failed(st = qn_matrixCopy(solution.get(), b)) || qk_failed(st = pivots.allocate(n)) ||
        qk_failed(st = scale.allocate(n)))
        return st;
    double parity;
    if (!qn_luDecompose(t->rows, n, pivots.get(), &parity, scale.get(), 0)) return qn_kSingular;
    // solution[0] is passed as n consecutive doubles, so the rows of a column b must lie back to
    // back. x ends with the shape of b.
    if (n > 0) qn_luBackSubstitute(t->rows, n, pivots.get(), solution[0]);
    moveMatrix(x, solution.get());
    return qn_kOk;
}
