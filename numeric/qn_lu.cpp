#include <cmath>
#include <cstdint>

#include <tqx/numeric/internal/qn_inverse.h>
#include <tqx/numeric/internal/qn_kernels.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/internal/qn_simd.h>
#include <tqx/numeric/qn_lu.h>

using namespace qn_internal;

namespace {

// Step j's pivot: the last row at or below j with the largest scaled value (starting at the
// diagonal, so a column whose scaled values are all NaN never beats it), exchanged into row j
// whole. Returns false when the pivot is too small in strict mode; the tolerant mode puts the
// tiny pivot in its place.
bool pivotStep(double** a, std::int32_t n, std::int32_t j, std::int32_t* pivots, double* parity,
               double* scale, int strict) {
    double big = 0.0;
    std::int32_t imax = j;
    for (std::int32_t i = j; i < n; ++i) {
        const double d = scale[i] * std::fabs(a[i][j]);
        if (d >= big) {
            big = d;
            imax = i;
        }
    }
    if (imax != j) {
        double* t = a[imax];
        // Exchange the contents, not the row pointers: the rows stay one block.
        for (std::int32_t k = 0; k < n; ++k) {
            const double v = t[k];
            t[k] = a[j][k];
            a[j][k] = v;
        }
        *parity = -*parity;
        scale[imax] = scale[j];
    }
    pivots[j] = imax;
    // A NaN pivot counts as too small, so a NaN system is never reported as factored.
    if (!(std::fabs(a[j][j]) >= qn_kLuPivotTolerance)) {
        if (strict) return false;
        a[j][j] = qn_kLuTinyPivot;
    }
    return true;
}

}  // namespace

namespace {

// Row scales: 1 / the largest magnitude of each row; false for a row without a non-zero value.
bool rowScales(double* const* a, std::int32_t n, double* scale) {
    for (std::int32_t i = 0; i < n; ++i) {
        double big = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
            const double v = std::fabs(a[i][j]);
            if (v > big) big = v;
        }
        if (big == 0.0) return false;
        scale[i] = 1.0 / big;
    }
    return true;
}

// Systems of up to four unknowns: the same pivot rule and the same elimination (one step at a
// time over whole rows, terms in increasing k) with the loop bounds known, so that the whole
// factorisation unrolls and loop control no longer dominates.
template <int N>
int decomposeFixed(double** a, std::int32_t* pivots, double* parity, double* scale, int strict) {
    *parity = 1.0;
    if (!rowScales(a, N, scale)) return 0;
    for (std::int32_t j = 0; j < N; ++j) {
        if (!pivotStep(a, N, j, pivots, parity, scale, strict)) return 0;
        if (j == N - 1) break;
        const double r = 1.0 / a[j][j];
        for (std::int32_t i = j + 1; i < N; ++i) {
            a[i][j] *= r;
            const double l = -a[i][j];
            for (std::int32_t k = j + 1; k < N; ++k) a[i][k] += l * a[j][k];
        }
    }
    return 1;
}

// Four steps j .. j + 3 with columns beyond the panel left for one pass (n > j + 4). The panel
// (columns j .. j + 3) is eliminated step by step first, which is all its pivots need; then the
// panel's pivot rows take their terms beyond it, and each row below takes the four steps' terms
// in one pass, in order: every element still sums its terms in increasing k. Rows exchanged
// inside the panel both still owe the same steps beyond it, so whole-row exchanges stay right.
#if TQX_X86
// axpy4 four lanes at a time: the same sums in the same order for every element.
TQX_TARGET_AVX void axpy4Avx(double* c, const double s[4], const double* b0, const double* b1,
                             const double* b2, const double* b3, std::int32_t n) {
    const __m256d v0 = _mm256_set1_pd(s[0]), v1 = _mm256_set1_pd(s[1]), v2 = _mm256_set1_pd(s[2]),
                  v3 = _mm256_set1_pd(s[3]);
    std::int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        __m256d x = _mm256_loadu_pd(c + j);
        x = _mm256_add_pd(x, _mm256_mul_pd(v0, _mm256_loadu_pd(b0 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v1, _mm256_loadu_pd(b1 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v2, _mm256_loadu_pd(b2 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v3, _mm256_loadu_pd(b3 + j)));
        _mm256_storeu_pd(c + j, x);
    }
    for (; j < n; ++j)
        c[j] = (((c[j] + s[0] * b0[j]) + s[1] * b1[j]) + s[2] * b2[j]) + s[3] * b3[j];
}

// Eight steps' terms in one pass, in order: c + s0 b0, then + s1 b1, and so on to s7 b7.
TQX_TARGET_AVX void axpy8Avx(double* c, const double s[8], const double* const b[8],
                             std::int32_t n) {
    __m256d v[8];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) v[q] = _mm256_set1_pd(s[q]);
    const double *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3], *b4 = b[4], *b5 = b[5], *b6 = b[6],
                 *b7 = b[7];
    std::int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        __m256d x = _mm256_loadu_pd(c + j);
        x = _mm256_add_pd(x, _mm256_mul_pd(v[0], _mm256_loadu_pd(b0 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[1], _mm256_loadu_pd(b1 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[2], _mm256_loadu_pd(b2 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[3], _mm256_loadu_pd(b3 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[4], _mm256_loadu_pd(b4 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[5], _mm256_loadu_pd(b5 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[6], _mm256_loadu_pd(b6 + j)));
        x = _mm256_add_pd(x, _mm256_mul_pd(v[7], _mm256_loadu_pd(b7 + j)));
        _mm256_storeu_pd(c + j, x);
    }
    for (; j < n; ++j) {
        double x = c[j];
        for (int q = 0; q < 8; ++q) x += s[q] * b[q][j];
        c[j] = x;
    }
}
#endif

// Systems from this size on take the AVX path of the four-step passes when the record offers it.
constexpr std::int32_t kWideElimination = 32;

// The steps j .. e - 1 of a panel within its own columns: each pivot, the multipliers below it
// and their terms in the panel's later columns. False when a pivot fails.
bool factorPanel(double** a, std::int32_t n, std::int32_t j, std::int32_t e, std::int32_t* pivots,
                 double* parity, double* scale, int strict) {
    for (std::int32_t c = j; c < e; ++c) {
        if (!pivotStep(a, n, c, pivots, parity, scale, strict)) return false;
        const double r = 1.0 / a[c][c];
        for (std::int32_t i = c + 1; i < n; ++i) {
            a[i][c] *= r;
            const double l = -a[i][c];
            for (std::int32_t k = c + 1; k < e; ++k) a[i][k] += l * a[c][k];
        }
    }
    return true;
}

bool panelOfFour(double** a, std::int32_t n, std::int32_t j, std::int32_t* pivots, double* parity,
                 double* scale, int strict, bool avx) {
    const std::int32_t e = j + 4;
    if (!factorPanel(a, n, j, e, pivots, parity, scale, strict)) return false;
    const std::int32_t rest = n - e;
    const double* u0 = a[j] + e;
    const double* u1 = a[j + 1] + e;
    const double* u2 = a[j + 2] + e;
    const double* u3 = a[j + 3] + e;
    axpy(a[j + 1] + e, -a[j + 1][j], u0, rest);
    axpy2(a[j + 2] + e, -a[j + 2][j], u0, -a[j + 2][j + 1], u1, rest);
    axpy2(a[j + 3] + e, -a[j + 3][j], u0, -a[j + 3][j + 1], u1, rest);
    axpy(a[j + 3] + e, -a[j + 3][j + 2], u2, rest);
#if TQX_X86
    const auto update = avx ? axpy4Avx : axpy4;
#else
    (void)avx;
    const auto update = axpy4;
#endif
    for (std::int32_t i = e; i < n; ++i) {
        const double l[4] = {-a[i][j], -a[i][j + 1], -a[i][j + 2], -a[i][j + 3]};
        update(a[i] + e, l, u0, u1, u2, u3, rest);
    }
    return true;
}

// Eight steps j .. j + 7 as panelOfFour takes four (n > j + 8): each row below takes the eight
// steps' terms in one pass, so the trailing rows, larger than the second-level cache from about
// 350 columns on, are read and written half as often. Every element still sums its terms in
// increasing k.
bool panelOfEight(double** a, std::int32_t n, std::int32_t j, std::int32_t* pivots, double* parity,
                  double* scale, int strict, bool avx) {
    constexpr int kSteps = 8;
    const std::int32_t e = j + kSteps;
    if (!factorPanel(a, n, j, e, pivots, parity, scale, strict)) return false;
    const std::int32_t rest = n - e;
    const double* u[kSteps];
    for (int q = 0; q < kSteps; ++q) u[q] = a[j + q] + e;
    // The panel's pivot rows take the terms of the rows above them, in order.
    for (int m = 1; m < kSteps; ++m) {
        double* row = a[j + m];
        int q = 0;
        if (m >= 4) {
            const double l[4] = {-row[j], -row[j + 1], -row[j + 2], -row[j + 3]};
            axpy4(row + e, l, u[0], u[1], u[2], u[3], rest);
            q = 4;
        }
        for (; q + 2 <= m; q += 2)
            axpy2(row + e, -row[j + q], u[q], -row[j + q + 1], u[q + 1], rest);
        if (q < m) axpy(row + e, -row[j + q], u[q], rest);
    }
    for (std::int32_t i = e; i < n; ++i) {
        double* row = a[i];
        double l[kSteps];
        for (int q = 0; q < kSteps; ++q) l[q] = -row[j + q];
#if TQX_X86
        if (avx) {
            axpy8Avx(row + e, l, u, rest);
            continue;
        }
#else
        (void)avx;
#endif
        axpy4(row + e, l, u[0], u[1], u[2], u[3], rest);
        axpy4(row + e, l + 4, u[4], u[5], u[6], u[7], rest);
    }
    return true;
}

}  // namespace

int qn_luDecompose(double** a, std::int32_t n, std::int32_t* pivots, double* parity, double* scale,
                   int strict) {
    switch (n) {
        case 1:
            return decomposeFixed<1>(a, pivots, parity, scale, strict);
        case 2:
            return decomposeFixed<2>(a, pivots, parity, scale, strict);
        case 3:
            return decomposeFixed<3>(a, pivots, parity, scale, strict);
        case 4:
            return decomposeFixed<4>(a, pivots, parity, scale, strict);
        default:
            break;
    }
    *parity = 1.0;
    if (!rowScales(a, n, scale)) return 0;
    // Crout's sums a[i][j] - sum over k < min(i, j) of a[i][k] a[k][j], with the terms taken
    // in increasing k, are formed by eliminating one k at a time over whole rows: the same
    // roundings in the same order, but with contiguous inner loops. Four steps share one pass
    // over the trailing rows while more than four columns remain; then two steps share one:
    // step j first updates only column j + 1, which is all that step j + 1's pivot needs, then
    // each row takes both steps' terms in order.
    std::int32_t j = 0;
    const bool avx = n >= kWideElimination && avxAvailable();
    // Small systems keep four steps a pass: their rows stay cached, and eight steps' panel
    // elimination, one value at a time, would outweigh the passes saved.
    if (n >= kWideElimination)
        for (; n - j > 8; j += 8)
            if (!panelOfEight(a, n, j, pivots, parity, scale, strict, avx)) return 0;
    for (; n - j > 4; j += 4)
        if (!panelOfFour(a, n, j, pivots, parity, scale, strict, avx)) return 0;
    while (j < n) {
        if (!pivotStep(a, n, j, pivots, parity, scale, strict)) return 0;
        if (j == n - 1) break;
        const double r = 1.0 / a[j][j];
        const double* u0 = a[j] + j + 1;
        if (j + 2 >= n) {
            for (std::int32_t i = j + 1; i < n; ++i) {
                a[i][j] *= r;
                // Adding the negated product rounds exactly as subtracting it.
                axpy(a[i] + j + 1, -a[i][j], u0, n - j - 1);
            }
            ++j;
            continue;
        }
        for (std::int32_t i = j + 1; i < n; ++i) {
            a[i][j] *= r;
            a[i][j + 1] += -a[i][j] * u0[0];
        }
        if (!pivotStep(a, n, j + 1, pivots, parity, scale, strict)) return 0;
        // The new pivot row still owes step j its terms beyond column j + 1.
        const std::int32_t rest = n - j - 2;
        axpy(a[j + 1] + j + 2, -a[j + 1][j], u0 + 1, rest);
        const double r1 = 1.0 / a[j + 1][j + 1];
        const double* u1 = a[j + 1] + j + 2;
        for (std::int32_t i = j + 2; i < n; ++i) {
            a[i][j + 1] *= r1;
            axpy2(a[i] + j + 2, -a[i][j], u0 + 1, -a[i][j + 1], u1, rest);
        }
        j += 2;
    }
    return 1;
}

void qn_luBackSubstitute(double* const* a, std::int32_t n, const std::int32_t* pivots, double* b) {
    std::int32_t first = -1;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = pivots[i];
        double s = b[p];
        b[p] = b[i];
        if (first >= 0) {
            for (std::int32_t k = first; k < i; ++k) s -= a[i][k] * b[k];
        } else if (s != 0.0) {
            first = i;
        }
        b[i] = s;
    }
    for (std::int32_t i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (std::int32_t k = i + 1; k < n; ++k) s -= a[i][k] * b[k];
        b[i] = s / a[i][i];
    }
}

qk_Status qn_matrixLuDecompose(qn_Matrix* a, std::int32_t** pivots, int strict) {
    if (a->rowCount != a->columnCount) return qn_kShapeMismatch;
    const std::int32_t n = a->rowCount;
    qk_Status st = allocZeroedArray(n, pivots);
    if (qk_failed(st)) return st;
    // Small systems keep their scales on the stack.
    double small[4];
    ScopedBlock<double> scale;
    if (n > 4 && qk_failed(st = scale.allocate(n))) {
        releaseArray(pivots);
        return st;
    }
    double parity;
    if (!qn_luDecompose(a->rows, n, *pivots, &parity, n > 4 ? scale.get() : small, strict)) {
        releaseArray(pivots);
        return qn_kSingular;
    }
    return qn_kOk;
}

namespace {

bool isVectorOfLength(const qn_Matrix* b, std::int32_t n) {
    return (b->rowCount == 1 && b->columnCount == n) || (b->rowCount == n && b->columnCount == 1);
}

}  // namespace

qk_Status qn_matrixLuSolve(const qn_Matrix* a, qn_Matrix* b, const std::int32_t* pivots) {
    if (a->rowCount != a->columnCount) return qn_kShapeMismatch;
    const std::int32_t n = a->rowCount;
    if (!isVectorOfLength(b, n)) return qn_kShapeMismatch;
    if (n == 0) return qn_kOk;
    if (!pivots) return qn_kShapeMismatch;
    // The pivot record comes from the caller: every entry must name a row at or below its step.
    for (std::int32_t i = 0; i < n; ++i)
        if (pivots[i] < i || pivots[i] >= n) return qn_kShapeMismatch;
    qn_luBackSubstitute(a->rows, n, pivots, b->rows[0]);
    return qn_kOk;
}

namespace {

// The inverse of a small matrix with its work storage on the stack: the same factors and
// substitutions as the general path, without the four work allocations that dominate its time.
constexpr std::int32_t kSmallInverse = 16;

// kLanes columns of the inverse at once: the substitutions of qn_luBackSubstitute on the
// identity's columns c .. c + kLanes - 1, one lane each, written into x (n x kLanes, row k
// holding entry k of every column). The forward pass skips the rows where every lane is still
// zero, not each lane's own: every term it adds beyond the skipping pass is an exact zero (a
// finite factor times +0) taken from a value of +0 or 1, so the lanes round exactly as single
// substitutions do. The factors must be finite. Sixteen lanes keep eight independent chains of
// subtractions in flight.
constexpr int kLanes = 16;

// s (kLanes values) minus f times each of x[k * kLanes ..], for k in [begin, end).
inline void subtractRuns(double* s, const double* a, std::int32_t begin, std::int32_t end,
                         const double* x) {
#if defined(__SSE2__)
    __m128d r0 = _mm_loadu_pd(s), r1 = _mm_loadu_pd(s + 2), r2 = _mm_loadu_pd(s + 4),
            r3 = _mm_loadu_pd(s + 6), r4 = _mm_loadu_pd(s + 8), r5 = _mm_loadu_pd(s + 10),
            r6 = _mm_loadu_pd(s + 12), r7 = _mm_loadu_pd(s + 14);
    for (std::int32_t k = begin; k < end; ++k) {
        const __m128d f = _mm_set1_pd(a[k]);
        const double* xk = x + kLanes * k;
        r0 = _mm_sub_pd(r0, _mm_mul_pd(f, _mm_loadu_pd(xk)));
        r1 = _mm_sub_pd(r1, _mm_mul_pd(f, _mm_loadu_pd(xk + 2)));
        r2 = _mm_sub_pd(r2, _mm_mul_pd(f, _mm_loadu_pd(xk + 4)));
        r3 = _mm_sub_pd(r3, _mm_mul_pd(f, _mm_loadu_pd(xk + 6)));
        r4 = _mm_sub_pd(r4, _mm_mul_pd(f, _mm_loadu_pd(xk + 8)));
        r5 = _mm_sub_pd(r5, _mm_mul_pd(f, _mm_loadu_pd(xk + 10)));
        r6 = _mm_sub_pd(r6, _mm_mul_pd(f, _mm_loadu_pd(xk + 12)));
        r7 = _mm_sub_pd(r7, _mm_mul_pd(f, _mm_loadu_pd(xk + 14)));
    }
    _mm_storeu_pd(s, r0);
    _mm_storeu_pd(s + 2, r1);
    _mm_storeu_pd(s + 4, r2);
    _mm_storeu_pd(s + 6, r3);
    _mm_storeu_pd(s + 8, r4);
    _mm_storeu_pd(s + 10, r5);
    _mm_storeu_pd(s + 12, r6);
    _mm_storeu_pd(s + 14, r7);
#else
    for (std::int32_t k = begin; k < end; ++k)
        for (int l = 0; l < kLanes; ++l) s[l] -= a[k] * x[kLanes * k + l];
#endif
}

#if TQX_X86
// The AVX path takes twice the lanes, four to a register: sixteen chains in flight.
constexpr int kWideLanes = 32;

TQX_TARGET_AVX void subtractRunsWide(double* s, const double* a, std::int32_t begin,
                                     std::int32_t end, const double* x) {
    // Unrolled, so that the sums stay in registers: a loop over them keeps them in memory, and
    // every difference then waits for the store of the one before.
    __m256d r[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) r[v] = _mm256_loadu_pd(s + 4 * v);
    for (std::int32_t k = begin; k < end; ++k) {
        const __m256d f = _mm256_set1_pd(a[k]);
        const double* xk = x + kWideLanes * k;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
            r[v] = _mm256_sub_pd(r[v], _mm256_mul_pd(f, _mm256_loadu_pd(xk + 4 * v)));
    }
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) _mm256_storeu_pd(s + 4 * v, r[v]);
}
#endif

// lanes is kLanes with subtractRuns, or kWideLanes with subtractRunsWide.
template <int lanes,
          void (*subtract)(double*, const double*, std::int32_t, std::int32_t, const double*)>
void solveIdentityColumns(double* const* a, std::int32_t n, const std::int32_t* pivots,
                          std::int32_t c, double* x) {
    for (std::int32_t k = 0; k < n; ++k)
        for (int l = 0; l < lanes; ++l) x[lanes * k + l] = k == c + l ? 1.0 : 0.0;
    double s[lanes];
    // Rows before `lead` are +0 in every lane: their terms, taken first onto +0 or 1, change
    // nothing, so the forward pass starts at the first row that holds a 1.
    std::int32_t lead = -1;
    for (std::int32_t i = 0; i < n; ++i) {
        double* xi = x + lanes * i;
        double* xp = x + lanes * pivots[i];
        bool one = false;
        for (int l = 0; l < lanes; ++l) {
            s[l] = xp[l];
            xp[l] = xi[l];
            one = one || s[l] != 0.0;
        }
        if (lead < 0 && one) lead = i;
        if (lead >= 0) subtract(s, a[i], lead, i, x);
        for (int l = 0; l < lanes; ++l) xi[l] = s[l];
    }
    for (std::int32_t i = n - 1; i >= 0; --i) {
        double* xi = x + lanes * i;
        for (int l = 0; l < lanes; ++l) s[l] = xi[l];
        subtract(s, a[i], i + 1, n, x);
        for (int l = 0; l < lanes; ++l) xi[l] = s[l] / a[i][i];
    }
}

// Columns begin .. end - 1 of the inverse of the factors t, written into the rows of out (row
// r of out holding entry r of each column), `lanes` columns at a time (end - begin >= lanes)
// with x (n x lanes) as work. The last block overlaps the one before when the range is not a
// multiple of the lanes: its columns come out the same again.
template <int lanes,
          void (*subtract)(double*, const double*, std::int32_t, std::int32_t, const double*)>
void solveColumns(double* const* t, std::int32_t n, const std::int32_t* pivots, double* const* out,
                  std::int32_t begin, std::int32_t end, double* x) {
    for (std::int32_t first = begin; first < end; first += lanes) {
        const std::int32_t b = first + lanes <= end ? first : end - lanes;
        solveIdentityColumns<lanes, subtract>(t, n, pivots, b, x);
        // Row by row, so that every block writes whole runs of out's rows.
        for (std::int32_t r = 0; r < n; ++r) {
            double* o = out[r] + b;
            const double* xr = x + lanes * r;
            for (int l = 0; l < lanes; ++l) o[l] = xr[l];
        }
    }
}

bool allFinite(double* const* rows, std::int32_t n) {
    for (std::int32_t r = 0; r < n; ++r)
        for (std::int32_t c = 0; c < n; ++c)
            if (!std::isfinite(rows[r][c])) return false;
    return true;
}

qk_Status invertSmall(const qn_Matrix* a, qn_Matrix* out) {
    const std::int32_t n = a->rowCount;
    double t[kSmallInverse * kSmallInverse], inv[kSmallInverse * kSmallInverse];
    double* tRows[kSmallInverse];
    double* invRows[kSmallInverse];
    std::int32_t pivots[kSmallInverse];
    double scale[kSmallInverse];
    for (std::int32_t i = 0; i < n; ++i) {
        tRows[i] = t + i * n;
        invRows[i] = inv + i * n;
        for (std::int32_t j = 0; j < n; ++j) {
            tRows[i][j] = a->rows[i][j];
            invRows[i][j] = 0.0;
        }
    }
    double parity;
    if (!qn_luDecompose(tRows, n, pivots, &parity, scale, 1)) return qn_kSingular;
    // Beyond the fixed sizes every column at once, one lane each (lanes past n solve zeros):
    // the substitutions' chains of subtractions then run side by side, with the same roundings.
    bool finite = n > 4;
    for (std::int32_t i = 0; finite && i < n * n; ++i) finite = std::isfinite(t[i]);
    double lanes[kSmallInverse * kLanes];
    if (finite) {
        solveIdentityColumns<kLanes, subtractRuns>(tRows, n, pivots, 0, lanes);
    } else {
        for (std::int32_t i = 0; i < n; ++i) {
            invRows[i][i] = 1.0;
            qn_luBackSubstitute(tRows, n, pivots, invRows[i]);
        }
    }
    // Row i of the solutions is column i of the inverse; a is no longer read, so out may be a.
    const qk_Status st =
        out->rowCount == n && out->columnCount == n ? qn_kOk : qn_matrixResize(out, n, n);
    if (qk_failed(st)) return st;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j)
            out->rows[j][i] = finite ? lanes[kLanes * j + i] : invRows[i][j];
    return qn_kOk;
}

}  // namespace

namespace qn_internal {

// Eight doubles more than the blocks take, so that the blocks can start on a cache line: the
// substitutions read whole rows of them for every row they solve, and a row that starts off a
// line splits every other vector load across two.
std::int64_t inverseWorkSize(std::int32_t n) {
#if TQX_X86
    return std::int64_t{n} * kWideLanes + 8;
#else
    return std::int64_t{n} * kLanes + 8;
#endif
}

void solveInverseColumns(double* const* t, std::int32_t n, const std::int32_t* pivots,
                         std::int32_t columns, double* const* out, double* work) {
    const auto line = (reinterpret_cast<std::uintptr_t>(work) + 63) & ~std::uintptr_t{63};
    work = reinterpret_cast<double*>(line);
    std::int32_t c = 0;
    if (columns >= kLanes && allFinite(t, n)) {
        std::int32_t narrowFrom = 0;
#if TQX_X86
        // Wide blocks, the last one overlapping back; a tail of up to sixteen columns takes one
        // narrow block instead, so that few columns are solved twice.
        if (columns >= kWideLanes && avxAvailable()) {
            const std::int32_t tail = columns % kWideLanes;
            const std::int32_t wideTo = tail > kLanes ? columns : columns - tail;
            solveColumns<kWideLanes, subtractRunsWide>(t, n, pivots, out, 0, wideTo, work);
            narrowFrom = wideTo;
        }
#endif
        if (narrowFrom < columns)
            solveColumns<kLanes, subtractRuns>(t, n, pivots, out, narrowFrom, columns, work);
        c = columns;
    }
    // Factors that are not all finite: one column at a time, each solved in the work.
    for (; c < columns; ++c) {
        for (std::int32_t r = 0; r < n; ++r) work[r] = r == c ? 1.0 : 0.0;
        qn_luBackSubstitute(t, n, pivots, work);
        for (std::int32_t r = 0; r < n; ++r) out[r][c] = work[r];
    }
}

}  // namespace qn_internal

qk_Status qn_matrixInvert(const qn_Matrix* a, qn_Matrix* out) {
    if (a->rowCount != a->columnCount) return qn_kShapeMismatch;
    const std::int32_t n = a->rowCount;
    if (n > 0 && n <= kSmallInverse) return invertSmall(a, out);
    if (n < 0) return qn_kNegativeDimension;
    // The factors in rows on cache lines, for the elimination's and substitutions' row passes.
    LinedRows t;
    ScopedBlock<std::int32_t> pivots;
    ScopedBlock<double> scale, work;
    qk_Status st;
    if (qk_failed(st = t.allocate(n, n)) || qk_failed(st = pivots.allocate(n)) ||
        qk_failed(st = scale.allocate(n)) || qk_failed(st = work.allocate(inverseWorkSize(n))))
        return st;
    for (std::int32_t r = 0; r < n; ++r)
        for (std::int32_t c = 0; c < n; ++c) t[r][c] = a->rows[r][c];
    double parity;
    if (!qn_luDecompose(t.rows(), n, pivots.get(), &parity, scale.get(), 1)) return qn_kSingular;
    // a is no longer read, so out may be a; the columns go straight into its rows.
    if ((out->rowCount != n || out->columnCount != n) && qk_failed(st = qn_matrixResize(out, n, n)))
        return st;
    solveInverseColumns(t.rows(), n, pivots.get(), n, out->rows, work.get());
    return qn_kOk;
}
