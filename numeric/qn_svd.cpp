#include <cmath>

#include <tqx/numeric/internal/qn_kernels.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/internal/qn_simd.h>
#include <tqx/numeric/qn_svd.h>

using namespace qn_internal;

namespace {

// The overflow-safe hypotenuse the sweeps and norms need: sqrt(a^2 + b^2) where the squares can
// neither overflow nor fall below the normal range (within one ulp of hypot, which is correctly
// rounded and costs several times more), hypot elsewhere.
inline double hypotenuse(double a, double b) {
    const double s = a * a + b * b;
    return s < 1e300 && s > 1e-300 ? std::sqrt(s) : std::hypot(a, b);
}

// The 2-norm of x[0 .. count): as the hypotenuse chain over the values, by one sum of squares
// where it stays in the safe range.
inline double norm2(const double* x, std::int32_t count) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < count; ++i) sum += x[i] * x[i];
    if (sum < 1e300 && sum > 1e-300) return std::sqrt(sum);
    double h = 0.0;
    for (std::int32_t i = 0; i < count; ++i) h = std::hypot(h, x[i]);
    return h;
}

// Rotation of columns a and b of every row of x: the plane rotation (c, s) from the right.
inline void rotateColumns(double* const* x, std::int32_t rows, std::int32_t a, std::int32_t b,
                          double c, double s) {
    for (std::int32_t i = 0; i < rows; ++i) {
        double* r = x[i];
        const double t = c * r[a] + s * r[b];
        r[b] = -s * r[a] + c * r[b];
        r[a] = t;
    }
}

// The same rotation on two contiguous rows: x = c x + s y, y = -s x + c y, element by element
// (two lanes at a time give the same roundings).
inline void rotateRows(double* x, double* y, std::int32_t count, double c, double s) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d vc = _mm_set1_pd(c), vs = _mm_set1_pd(s), vns = _mm_set1_pd(-s);
    for (; i + 2 <= count; i += 2) {
        const __m128d a = _mm_loadu_pd(x + i), b = _mm_loadu_pd(y + i);
        _mm_storeu_pd(x + i, _mm_add_pd(_mm_mul_pd(vc, a), _mm_mul_pd(vs, b)));
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_mul_pd(vns, a), _mm_mul_pd(vc, b)));
    }
#endif
    for (; i < count; ++i) {
        const double t = c * x[i] + s * y[i];
        y[i] = -s * x[i] + c * y[i];
        x[i] = t;
    }
}

// A sweep's rotations j = first .. last - 1, rotation j acting on rows j and j + 1 as
// rotateRows does, applied in that order. The rows are taken eight values at a time through the
// whole sequence, so each row is loaded and stored once per sweep; every value sees the same
// rotations in the same order as one rotation at a time across whole rows.
#if TQX_X86
// rotateSequence's blocks of sixteen values, four lanes at a time; returns how many it did.
TQX_TARGET_AVX std::int32_t rotateSequenceAvx(double* const* x, std::int32_t first,
                                              std::int32_t last, const double* c, const double* s,
                                              std::int32_t count) {
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const double* r = x[first] + i;
        __m256d a0 = _mm256_loadu_pd(r), a1 = _mm256_loadu_pd(r + 4), a2 = _mm256_loadu_pd(r + 8),
                a3 = _mm256_loadu_pd(r + 12);
        for (std::int32_t j = first; j < last; ++j) {
            const __m256d vc = _mm256_set1_pd(c[j]), vs = _mm256_set1_pd(s[j]),
                          vns = _mm256_set1_pd(-s[j]);
            double* out = x[j] + i;
            const double* next = x[j + 1] + i;
            const __m256d b0 = _mm256_loadu_pd(next), b1 = _mm256_loadu_pd(next + 4),
                          b2 = _mm256_loadu_pd(next + 8), b3 = _mm256_loadu_pd(next + 12);
            _mm256_storeu_pd(out, _mm256_add_pd(_mm256_mul_pd(vc, a0), _mm256_mul_pd(vs, b0)));
            _mm256_storeu_pd(out + 4, _mm256_add_pd(_mm256_mul_pd(vc, a1), _mm256_mul_pd(vs, b1)));
            _mm256_storeu_pd(out + 8, _mm256_add_pd(_mm256_mul_pd(vc, a2), _mm256_mul_pd(vs, b2)));
            _mm256_storeu_pd(out + 12, _mm256_add_pd(_mm256_mul_pd(vc, a3), _mm256_mul_pd(vs, b3)));
            a0 = _mm256_add_pd(_mm256_mul_pd(vns, a0), _mm256_mul_pd(vc, b0));
            a1 = _mm256_add_pd(_mm256_mul_pd(vns, a1), _mm256_mul_pd(vc, b1));
            a2 = _mm256_add_pd(_mm256_mul_pd(vns, a2), _mm256_mul_pd(vc, b2));
            a3 = _mm256_add_pd(_mm256_mul_pd(vns, a3), _mm256_mul_pd(vc, b3));
        }
        double* end = x[last] + i;
        _mm256_storeu_pd(end, a0);
        _mm256_storeu_pd(end + 4, a1);
        _mm256_storeu_pd(end + 8, a2);
        _mm256_storeu_pd(end + 12, a3);
    }
    return i;
}
#endif

void rotateSequence(double* const* x, std::int32_t first, std::int32_t last, const double* c,
                    const double* s, std::int32_t count, bool avx) {
    if (first >= last) return;
    std::int32_t i = 0;
#if TQX_X86
    if (avx) i = rotateSequenceAvx(x, first, last, c, s, count);
#else
    (void)avx;
#endif
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const double* r = x[first] + i;
        __m128d a0 = _mm_loadu_pd(r), a1 = _mm_loadu_pd(r + 2), a2 = _mm_loadu_pd(r + 4),
                a3 = _mm_loadu_pd(r + 6);
        for (std::int32_t j = first; j < last; ++j) {
            const __m128d vc = _mm_set1_pd(c[j]), vs = _mm_set1_pd(s[j]), vns = _mm_set1_pd(-s[j]);
            double* out = x[j] + i;
            const double* next = x[j + 1] + i;
            const __m128d b0 = _mm_loadu_pd(next), b1 = _mm_loadu_pd(next + 2),
                          b2 = _mm_loadu_pd(next + 4), b3 = _mm_loadu_pd(next + 6);
            _mm_storeu_pd(out, _mm_add_pd(_mm_mul_pd(vc, a0), _mm_mul_pd(vs, b0)));
            _mm_storeu_pd(out + 2, _mm_add_pd(_mm_mul_pd(vc, a1), _mm_mul_pd(vs, b1)));
            _mm_storeu_pd(out + 4, _mm_add_pd(_mm_mul_pd(vc, a2), _mm_mul_pd(vs, b2)));
            _mm_storeu_pd(out + 6, _mm_add_pd(_mm_mul_pd(vc, a3), _mm_mul_pd(vs, b3)));
            a0 = _mm_add_pd(_mm_mul_pd(vns, a0), _mm_mul_pd(vc, b0));
            a1 = _mm_add_pd(_mm_mul_pd(vns, a1), _mm_mul_pd(vc, b1));
            a2 = _mm_add_pd(_mm_mul_pd(vns, a2), _mm_mul_pd(vc, b2));
            a3 = _mm_add_pd(_mm_mul_pd(vns, a3), _mm_mul_pd(vc, b3));
        }
        double* end = x[last] + i;
        _mm_storeu_pd(end, a0);
        _mm_storeu_pd(end + 2, a1);
        _mm_storeu_pd(end + 4, a2);
        _mm_storeu_pd(end + 6, a3);
    }
#endif
    for (; i < count; ++i) {
        double a = x[first][i];
        for (std::int32_t j = first; j < last; ++j) {
            const double b = x[j + 1][i];
            x[j][i] = c[j] * a + s[j] * b;
            a = -s[j] * a + c[j] * b;
        }
        x[last][i] = a;
    }
}

inline void swapRows(double* x, double* y, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const double t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// sum over i < count of x[i] y[i], in increasing i.
inline double dotInOrder(const double* x, const double* y, std::int32_t count) {
    double t = 0.0;
    for (std::int32_t i = 0; i < count; ++i) t += x[i] * y[i];
    return t;
}

// One Householder reflection applied to the rows j0 .. j1 - 1 of x: for each, t = the sum over
// i < count of h[i] x[j][offset + i] in increasing i, then x[j][offset ..] += (-t / pivot) h.
// Eight sums run side by side: each keeps its own order, but their chains overlap.
void reflectRows(const double* h, double pivot, double* const* x, std::int32_t j0, std::int32_t j1,
                 std::int32_t offset, std::int32_t count) {
    std::int32_t j = j0;
    for (; j + 8 <= j1; j += 8) {
        const double* y[8];
        for (int l = 0; l < 8; ++l) y[l] = x[j + l] + offset;
        double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (std::int32_t i = 0; i < count; ++i) {
            const double hi = h[i];
            for (int l = 0; l < 8; ++l) t[l] += hi * y[l][i];
        }
        for (int l = 0; l < 8; ++l) axpy(x[j + l] + offset, -t[l] / pivot, h, count);
    }
    for (; j < j1; ++j) {
        const double t = dotInOrder(h, x[j] + offset, count);
        axpy(x[j] + offset, -t / pivot, h, count);
    }
}

qk_Status prepareOutput(qn_Matrix* m, std::int32_t rows, std::int32_t cols) {
    const qk_Status st = qn_matrixResize(m, rows, cols);
    if (qk_failed(st)) return st;
    return qn_matrixFill(m, 0.0);
}

}  // namespace

namespace {

// The state of one decomposition. It works on the transposes of W, U and V: every column that
// the bidiagonalisation, the accumulation of the reflections and the QR sweeps' rotations walk
// down is then one contiguous row. Each value is computed by the same operations in the same
// order as on the untransposed matrices; only the memory order differs.
struct Golub {
    std::int32_t p, n, nu;  // rows, columns, columns of U (min(p, n))
    double** At;
    double** Ut;
    double** Vt;
    double* s;                  // the diagonal, then the singular values
    double* e;                  // the superdiagonal
    double* work;               // p values
    double *vc, *vs, *uc, *us;  // one sweep's rotations of V and of U
    bool avx;
    std::int32_t nct = 0, nrt = 0;

    // Householder bidiagonalisation of At: the reflections are left in Ut and Vt.
    void bidiagonalise() {
        nct = p - 1 < n ? p - 1 : n;
        nrt = n - 2 < p ? n - 2 : p;
        if (nrt < 0) nrt = 0;
        const std::int32_t kmax = nct > nrt ? nct : nrt;
        for (std::int32_t k = 0; k < kmax; ++k) {
            double* ak = At[k];
            if (k < nct) reflectColumn(k, ak);
            if (k < nct && s[k] != 0.0) reflectRows(ak + k, ak[k], At, k + 1, n, k, p - k);
            for (std::int32_t j = k + 1; j < n; ++j) e[j] = At[j][k];
            if (k < nct)
                for (std::int32_t i = k; i < p; ++i) Ut[k][i] = ak[i];
            if (k < nrt) reflectRow(k);
        }
    }

    // The reflection that zeroes column k below the diagonal; s[k] gets the diagonal value.
    void reflectColumn(std::int32_t k, double* ak) {
        s[k] = norm2(ak + k, p - k);
        if (s[k] != 0.0) {
            if (ak[k] < 0.0) s[k] = -s[k];
            for (std::int32_t i = k; i < p; ++i) ak[i] /= s[k];
            ak[k] += 1.0;
        }
        s[k] = -s[k];
    }

    // The reflection that zeroes row k right of the superdiagonal, applied to the rows below;
    // e[k] gets the superdiagonal value, Vt[k] the reflection.
    void reflectRow(std::int32_t k) {
        e[k] = norm2(e + k + 1, n - k - 1);
        if (e[k] != 0.0) {
            if (e[k + 1] < 0.0) e[k] = -e[k];
            for (std::int32_t i = k + 1; i < n; ++i) e[i] /= e[k];
            e[k + 1] += 1.0;
        }
        e[k] = -e[k];
        if (k + 1 < p && e[k] != 0.0) {
            const std::int32_t len = p - k - 1;
            for (std::int32_t i = k + 1; i < p; ++i) work[i] = 0.0;
            for (std::int32_t j = k + 1; j < n; ++j) axpy(work + k + 1, e[j], At[j] + k + 1, len);
            for (std::int32_t j = k + 1; j < n; ++j) {
                const double t = -e[j] / e[k + 1];
                axpy(At[j] + k + 1, t, work + k + 1, len);
            }
        }
        for (std::int32_t i = k + 1; i < n; ++i) Vt[k][i] = e[i];
    }

    // The order of the final bidiagonal, with its last diagonal and superdiagonal values set.
    std::int32_t finalOrder() {
        const std::int32_t q = n < p + 1 ? n : p + 1;
        if (nct < n) s[nct] = At[nct][nct];
        if (p < q) s[q - 1] = 0.0;
        if (nrt + 1 < q) e[nrt] = At[q - 1][nrt];
        e[q - 1] = 0.0;
        return q;
    }

    // U and V from the reflections left in them, last reflection first.
    void accumulateU() {
        for (std::int32_t j = nct; j < nu; ++j) {
            for (std::int32_t i = 0; i < p; ++i) Ut[j][i] = 0.0;
            Ut[j][j] = 1.0;
        }
        for (std::int32_t k = nct - 1; k >= 0; --k) {
            double* uk = Ut[k];
            if (s[k] != 0.0) {
                reflectRows(uk + k, uk[k], Ut, k + 1, nu, k, p - k);
                for (std::int32_t i = k; i < p; ++i) uk[i] = -uk[i];
                uk[k] = 1.0 + uk[k];
                for (std::int32_t i = 0; i < k; ++i) uk[i] = 0.0;
            } else {
                for (std::int32_t i = 0; i < p; ++i) uk[i] = 0.0;
                uk[k] = 1.0;
            }
        }
    }
    void accumulateV() {
        for (std::int32_t k = n - 1; k >= 0; --k) {
            double* vk = Vt[k];
            if (k < nrt && e[k] != 0.0)
                reflectRows(vk + k + 1, vk[k + 1], Vt, k + 1, nu, k + 1, n - k - 1);
            for (std::int32_t i = 0; i < n; ++i) vk[i] = 0.0;
            vk[k] = 1.0;
        }
    }

    // What the next pass on the leading q x q block does: 4 when s[q-1] has converged, 3 for a
    // QR step on s[k+1 .. q-1], 2 for a split at a negligible s[k], 1 for a negligible s[q-1].
    // k is the value before the block the pass works on.
    int nextPass(std::int32_t q, std::int32_t& kOut) {
        constexpr double eps = 0x1p-52;
        std::int32_t k;
        for (k = q - 2; k >= 0; --k) {
            if (std::fabs(e[k]) <= eps * (std::fabs(s[k]) + std::fabs(s[k + 1]))) {
                e[k] = 0.0;
                break;
            }
        }
        kOut = k;
        if (k == q - 2) return 4;
        std::int32_t ks;
        for (ks = q - 1; ks > k; --ks) {
            const double t =
                (ks != q ? std::fabs(e[ks]) : 0.0) + (ks != k + 1 ? std::fabs(e[ks - 1]) : 0.0);
            if (std::fabs(s[ks]) <= eps * t) {
                s[ks] = 0.0;
                break;
            }
        }
        if (ks == k) return 3;
        if (ks == q - 1) return 1;
        kOut = ks;
        return 2;
    }

    // Deflates a negligible s[q-1], rotating V.
    void deflateLast(std::int32_t k, std::int32_t q) {
        double f = e[q - 2];
        e[q - 2] = 0.0;
        for (std::int32_t j = q - 2; j >= k; --j) {
            const double t = hypotenuse(s[j], f);
            const double cs = s[j] / t, sn = f / t;
            s[j] = t;
            if (j != k) {
                f = -sn * e[j - 1];
                e[j - 1] = cs * e[j - 1];
            }
            rotateRows(Vt[j], Vt[q - 1], n, cs, sn);
        }
    }

    // Splits at a negligible s[k-1], rotating U.
    void split(std::int32_t k, std::int32_t q) {
        double f = e[k - 1];
        e[k - 1] = 0.0;
        for (std::int32_t j = k; j < q; ++j) {
            const double t = hypotenuse(s[j], f);
            const double cs = s[j] / t, sn = f / t;
            s[j] = t;
            f = -sn * e[j];
            e[j] = cs * e[j];
            rotateRows(Ut[j], Ut[k - 1], p, cs, sn);
        }
    }

    // One QR step on s[k .. q-1]: the shift from the trailing 2 x 2 block (on values scaled to
    // at most 1), then the chase.
    void qrStep(std::int32_t k, std::int32_t q) {
        double scale = std::fabs(s[q - 1]);
        const double others[4] = {std::fabs(s[q - 2]), std::fabs(e[q - 2]), std::fabs(s[k]),
                                  std::fabs(e[k])};
        for (double o : others)
            if (o > scale) scale = o;
        const double sp = s[q - 1] / scale, spm1 = s[q - 2] / scale, epm1 = e[q - 2] / scale;
        const double sk = s[k] / scale, ek = e[k] / scale;
        const double b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0;
        const double c = (sp * epm1) * (sp * epm1);
        double shift = 0.0;
        if (b != 0.0 || c != 0.0) {
            shift = std::sqrt(b * b + c);
            if (b < 0.0) shift = -shift;
            shift = c / (b + shift);
        }
        chase(k, q, (sk + sp) * (sk - sp) + shift, sk * ek);
    }

    // Chases the bulge (f, g) down the block; the rotations touch only U and V, so they are
    // gathered and applied per sweep.
    void chase(std::int32_t k, std::int32_t q, double f, double g) {
        for (std::int32_t j = k; j < q - 1; ++j) {
            double t = hypotenuse(f, g);
            double cs = f / t, sn = g / t;
            if (j != k) e[j - 1] = t;
            f = cs * s[j] + sn * e[j];
            e[j] = cs * e[j] - sn * s[j];
            g = sn * s[j + 1];
            s[j + 1] = cs * s[j + 1];
            vc[j] = cs;
            vs[j] = sn;
            t = hypotenuse(f, g);
            cs = f / t;
            sn = g / t;
            s[j] = t;
            f = cs * e[j] + sn * s[j + 1];
            s[j + 1] = -sn * e[j] + cs * s[j + 1];
            g = sn * e[j + 1];
            e[j + 1] = cs * e[j + 1];
            uc[j] = cs;
            us[j] = sn;
        }
        e[q - 2] = f;
        rotateSequence(Vt, k, q - 1, vc, vs, n, avx);
        rotateSequence(Ut, k, q - 1 < p - 1 ? q - 1 : p - 1, uc, us, p, avx);
    }

    // A converged value: made non-negative and moved down past the smaller values below it.
    void settle(std::int32_t k, std::int32_t q0) {
        if (s[k] <= 0.0) {
            s[k] = s[k] < 0.0 ? -s[k] : 0.0;
            for (std::int32_t i = 0; i < q0; ++i) Vt[k][i] = -Vt[k][i];
        }
        while (k < q0 - 1 && s[k] < s[k + 1]) {
            const double t = s[k];
            s[k] = s[k + 1];
            s[k + 1] = t;
            if (k < n - 1) swapRows(Vt[k], Vt[k + 1], n);
            if (k < p - 1) swapRows(Ut[k], Ut[k + 1], p);
            ++k;
        }
    }

    // The QR sweeps on the bidiagonal of order q until every value has converged; false when
    // one does not within qn_kSvdMaxPasses passes (NaN or infinite input never deflates).
    bool diagonalise(std::int32_t q) {
        const std::int32_t q0 = q;
        int passes = 0;  // since the last value converged
        while (q > 0) {
            if (passes >= qn_kSvdMaxPasses) return false;
            std::int32_t k;
            const int kind = nextPass(q, k);
            ++k;
            switch (kind) {
                case 1:
                    deflateLast(k, q);
                    ++passes;
                    break;
                case 2:
                    split(k, q);
                    ++passes;
                    break;
                case 3:
                    qrStep(k, q);
                    ++passes;
                    break;
                default:
                    settle(k, q0);
                    passes = 0;
                    --q;
                    break;
            }
        }
        return true;
    }

    void copyOut(qn_Matrix* um, qn_Matrix* vm) const {
        for (std::int32_t i = 0; i < p; ++i)
            for (std::int32_t j = 0; j < nu; ++j) um->rows[i][j] = Ut[j][i];
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t j = 0; j < n; ++j) vm->rows[i][j] = Vt[j][i];
    }
};

}  // namespace

qk_Status qn_svdKernel(qn_Matrix* wm, qn_Matrix* um, qn_Matrix* vm, qn_Matrix* sm) {
    const std::int32_t p = wm->rowCount, n = wm->columnCount;
    if (p < n) return qn_kShapeMismatch;
    const std::int32_t nu = n;  // min(p, n)
    qk_Status st;
    if (qk_failed(st = prepareOutput(um, p, nu)) || qk_failed(st = prepareOutput(vm, n, n)) ||
        qk_failed(st = prepareOutput(sm, 1, n)))
        return st;
    if (n == 0) return qn_kOk;
    // Small shapes keep their work on the stack: at 3 x 3 the allocations cost more than the
    // sweeps.
    SmallMatrix<64, 16> em, workm, sweep;
    SmallMatrix<256, 16> atm, utm, vtm;
    if (qk_failed(st = em.resize(1, n)) || qk_failed(st = workm.resize(1, p)) ||
        qk_failed(st = sweep.resize(4, n)) || qk_failed(st = atm.resize(n, p)) ||
        qk_failed(st = utm.resize(nu, p)) || qk_failed(st = vtm.resize(n, n)))
        return st;
    Golub g{p,     n,        nu,       atm->rows, utm->rows, vtm->rows, sm->rows[0],
            em[0], workm[0], sweep[0], sweep[1],  sweep[2],  sweep[3],  n >= 16 && avxAvailable()};
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < n; ++j) g.At[j][i] = wm->rows[i][j];
    g.bidiagonalise();
    const std::int32_t q = g.finalOrder();
    g.accumulateU();
    g.accumulateV();
    const bool converged = g.diagonalise(q);
    g.copyOut(um, vm);
    if (!converged) return qn_kSingular;
    // Small inputs can deflate without a single pass; a value that is not finite still means
    // the decomposition failed.
    for (std::int32_t i = 0; i < n; ++i)
        if (!std::isfinite(g.s[i])) return qn_kSingular;
    return qn_kOk;
}

namespace {

double pythag(double a, double b) {
    const double A = std::fabs(a), B = std::fabs(b);
    if (A > B) return A * std::sqrt(1.0 + (B / A) * (B / A));
    if (B == 0.0) return 0.0;
    return B * std::sqrt(1.0 + (A / B) * (A / B));
}

inline double withSignOf(double magnitude, double sign) {
    return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

}  // namespace

qk_Status qn_svdKernelClassic(double** a, std::int32_t m, std::int32_t n, double* w, double** v,
                              int* converged) {
    *converged = 0;
    if (m < n) return qn_kOk;
    if (n == 0) {
        *converged = 1;
        return qn_kOk;
    }
    ScopedBlock<double> rv1block;
    const qk_Status st = rv1block.allocate(n);
    if (qk_failed(st)) return st;
    double* rv1 = rv1block.get();
    double g = 0.0, scale = 0.0, anorm = 0.0;
    std::int32_t l = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        if (i < m) {
            for (std::int32_t k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (std::int32_t k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const double f = a[i][i];
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (std::int32_t j = l; j < n; ++j) {
                    double sum = 0.0;
                    for (std::int32_t k = i; k < m; ++k) sum += a[k][i] * a[k][j];
                    const double ff = sum / h;
                    for (std::int32_t k = i; k < m; ++k) a[k][j] += ff * a[k][i];
                }
                for (std::int32_t k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m && i != n - 1) {
            for (std::int32_t k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (std::int32_t k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                for (std::int32_t k = l; k < n; ++k) rv1[k] = a[i][k] / h;
                for (std::int32_t j = l; j < m; ++j) {
                    double sum = 0.0;
                    for (std::int32_t k = l; k < n; ++k) sum += a[j][k] * a[i][k];
                    for (std::int32_t k = l; k < n; ++k) a[j][k] += sum * rv1[k];
                }
                for (std::int32_t k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
        // A NaN norm stays NaN (the convergence tests then never hold and the pass bound ends it).
        const double an = std::fabs(w[i]) + std::fabs(rv1[i]);
        anorm = anorm > an ? anorm : an;
    }
    // Right-hand transformations.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                for (std::int32_t j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (std::int32_t j = l; j < n; ++j) {
                    double sum = 0.0;
                    for (std::int32_t k = l; k < n; ++k) sum += a[i][k] * v[k][j];
                    for (std::int32_t k = l; k < n; ++k) v[k][j] += sum * v[k][i];
                }
            }
            for (std::int32_t j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
    // Left-hand transformations.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (std::int32_t j = l; j < n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (std::int32_t j = l; j < n; ++j) {
                double sum = 0.0;
                for (std::int32_t k = l; k < m; ++k) sum += a[k][i] * a[k][j];
                const double f = (sum / a[i][i]) * g;
                for (std::int32_t k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (std::int32_t j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (std::int32_t j = i; j < m; ++j) a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }
    // Diagonalisation of the bidiagonal form.
    for (std::int32_t k = n - 1; k >= 0; --k) {
        for (int its = 1;; ++its) {
            bool cancel = true;
            std::int32_t nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                // l = 0 is always a split: rv1[0] is zero unless a NaN norm spoiled the test,
                // and w[-1] does not exist.
                if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (cancel) {
                double c = 0.0, s = 1.0;
                for (std::int32_t i = l; i <= k; ++i) {
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    double h = pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    rotateColumns(a, m, nm, i, c, s);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (std::int32_t j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (its >= qn_kSvdMaxPasses) return qn_kOk;  // not converged: the flag stays 0
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            double h = rv1[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
            double c = 1.0, s = 1.0;
            for (std::int32_t j = l; j <= nm; ++j) {
                const std::int32_t i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotateColumns(v, n, j, i, c, s);
                z = pythag(f, h);
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotateColumns(a, m, j, i, c, s);
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    for (std::int32_t i = 0; i < n; ++i)
        if (!std::isfinite(w[i])) return qn_kOk;
    *converged = 1;
    return qn_kOk;
}

namespace {

// W: the input copied into the top of a zero-filled max(m, n) x n matrix.
// Work matrices of the two wrappers that never leave them.
using SvdWork = SmallMatrix<256, 16>;

qk_Status paddedCopy(const qn_Matrix* a, SvdWork& w) {
    if (a->rowCount < 0 || a->columnCount < 0) return qn_kNegativeDimension;
    const std::int32_t rows = a->rowCount > a->columnCount ? a->rowCount : a->columnCount;
    const qk_Status st = w.resize(rows, a->columnCount);
    if (qk_failed(st)) return st;
    for (std::int32_t i = 0; i < a->rowCount; ++i)
        for (std::int32_t j = 0; j < a->columnCount; ++j) w->rows[i][j] = a->rows[i][j];
    return qn_kOk;
}

qk_Status diagonalMatrix(qn_Matrix* s, const double* values, std::int32_t n) {
    const qk_Status st = qn_matrixResize(s, n, n);
    if (qk_failed(st)) return st;
    for (std::int32_t i = 0; i < n; ++i) s->rows[i][i] = values[i];
    return qn_kOk;
}

}  // namespace

qk_Status qn_matrixSvd(const qn_Matrix* a, qn_Matrix* u, qn_Matrix* s, qn_Matrix* v) {
    SvdWork w, values;
    ScopedMatrix uw, vw, sw;
    qk_Status st = paddedCopy(a, w);
    if (qk_failed(st)) return st;
    const std::int32_t n = a->columnCount;
    if (qk_failed(st = qn_matrixResize(vw.get(), n, n)) || qk_failed(st = values.resize(1, n)))
        return st;
    if (qk_failed(st = qn_svdKernel(w.get(), uw.get(), vw.get(), values.get()))) return st;
    if (qk_failed(st = diagonalMatrix(sw.get(), n > 0 ? values[0] : nullptr, n))) return st;
    moveMatrix(u, uw.get());
    moveMatrix(s, sw.get());
    moveMatrix(v, vw.get());
    return qn_kOk;
}

qk_Status qn_matrixSvdClassic(const qn_Matrix* a, qn_Matrix* u, qn_Matrix* s, qn_Matrix* v) {
    SvdWork w;
    ScopedMatrix vw, sw;
    ScopedBlock<double> values;
    qk_Status st = paddedCopy(a, w);
    if (qk_failed(st)) return st;
    const std::int32_t m = a->rowCount, n = a->columnCount;
    if (qk_failed(st = qn_matrixResize(vw.get(), n, n)) || qk_failed(st = values.allocate(n)))
        return st;
    int converged = 0;
    if (qk_failed(
            st = qn_svdKernelClassic(w->rows, w->rowCount, n, values.get(), vw->rows, &converged)))
        return st;
    if (!converged) return qn_kSingular;
    ScopedMatrix uw;
    if (qk_failed(st = qn_matrixResize(uw.get(), m, n))) return st;
    for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t j = 0; j < n; ++j) uw[i][j] = w[i][j];
    if (qk_failed(st = diagonalMatrix(sw.get(), values.get(), n))) return st;
    moveMatrix(u, uw.get());
    moveMatrix(s, sw.get());
    moveMatrix(v, vw.get());
    return qn_kOk;
}

qk_Status qn_matrixPseudoInverse(const qn_Matrix* a, double limit, qn_Matrix* out) {
    ScopedMatrix u, s, v;
    qk_Status st = qn_matrixSvd(a, u.get(), s.get(), v.get());
    if (qk_failed(st)) return st;
    const std::int32_t n = s->rowCount;
    double smax = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
        if (s[i][i] > smax) smax = s[i][i];
    // Only a matrix whose largest singular value is itself negligible comes back as a copy;
    // every other matrix is inverted with damping below t, however small t is.
    if (smax < 1e-9) return qn_matrixCopy(out, a);
    const double t = smax / std::sqrt(limit);
    ScopedMatrix d, x;
    if (qk_failed(st = qn_matrixResize(d.get(), n, n))) return st;
    for (std::int32_t i = 0; i < n; ++i) {
        const double sigma = s[i][i];
        d[i][i] = sigma >= t ? 1.0 / sigma : sigma / (t * t);
    }
    if (qk_failed(st = qn_matrixMul(v.get(), d.get(), x.get()))) return st;
    return qn_matrixMulTransposed(x.get(), u.get(), out);
}

qk_Status qn_matrixSolveLeastSquares(const qn_Matrix* a, const qn_Matrix* b, qn_Matrix* x,
                                     double limit) {
    ScopedMatrix pinv;
    const qk_Status st = qn_matrixPseudoInverse(a, limit, pinv.get());
    if (qk_failed(st)) return st;
    return qn_matrixMul(pinv.get(), b, x);
}

qk_Status qn_mat3NearestRotation(const qn_Mat3* m, qn_Mat3* out) {
    ScopedMatrix dm, g;
    qk_Status st = qn_matrixFromMat3(dm.get(), m);
    if (qk_failed(st) || qk_failed(st = qn_matrixGramCols(dm.get(), g.get()))) return st;
    bool orthonormal = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!qn_nearlyEqual(g[i][j], i == j ? 1.0 : 0.0, 1e-15)) orthonormal = false;
    double det;
    if (orthonormal) {
        qn_mat3Determinant(m, &det);
        if (det < 0.0) return qn_kSingular;
        *out = *m;
        return qn_kOk;
    }
    ScopedMatrix u, s, v, r;
    if (qk_failed(st = qn_matrixSvd(dm.get(), u.get(), s.get(), v.get())) ||
        qk_failed(st = qn_matrixMulTransposed(u.get(), v.get(), r.get())))
        return st;
    qn_Mat3 rot;
    qn_mat3FromMatrix(&rot, r.get());
    qn_mat3Determinant(&rot, &det);
    if (det < 0.0) return qn_kReflection;
    *out = rot;
    return qn_kOk;
}
