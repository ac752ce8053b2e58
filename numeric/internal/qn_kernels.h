// Inner loops of the dense products and of the LU elimination, inline so that small shapes
// pay no call per row. Each keeps the summation of one output element in increasing k order,
// or splits it into a fixed set of partial sums, and never fuses multiplies with adds.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace qn_internal {

// sum over k < n of a[k] b[k]: eight terms per step (four two-lane partial sums, with
// prefetch) when n > 8, two terms per step otherwise, plus a final odd term.
inline double dot(const double* a, const double* b, std::int32_t n) {
    std::int32_t k = 0;
    double sum = 0.0;
    if (n > 8) {
#if defined(__SSE2__)
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(),
                s3 = _mm_setzero_pd();
        for (; k + 8 <= n; k += 8) {
            _mm_prefetch(reinterpret_cast<const char*>(a + k + 32), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + k + 32), _MM_HINT_T0);
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a + k), _mm_loadu_pd(b + k)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a + k + 2), _mm_loadu_pd(b + k + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(a + k + 4), _mm_loadu_pd(b + k + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(a + k + 6), _mm_loadu_pd(b + k + 6)));
        }
        const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
        double lanes[2];
        _mm_storeu_pd(lanes, s);
        sum = lanes[0] + lanes[1];
#else
        double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (; k + 8 <= n; k += 8)
            for (int l = 0; l < 8; ++l) s[l] += a[k + l] * b[k + l];
        sum = ((s[0] + s[2]) + (s[4] + s[6])) + ((s[1] + s[3]) + (s[5] + s[7]));
#endif
    }
    double t0 = 0.0, t1 = 0.0;
    for (; k + 2 <= n; k += 2) {
        t0 += a[k] * b[k];
        t1 += a[k + 1] * b[k + 1];
    }
    if (k < n) t0 += a[k] * b[k];
    return sum + (t0 + t1);
}

// sum over k < n of a[k] b[k][column]: a row times a column of a row-pointer matrix, two terms
// per step plus a final odd term (for short inner dimensions).
inline double dotColumn(const double* a, double* const* b, std::int32_t column, std::int32_t n) {
    double t0 = 0.0, t1 = 0.0;
    std::int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        t0 += a[k] * b[k][column];
        t1 += a[k + 1] * b[k + 1][column];
    }
    if (k < n) t0 += a[k] * b[k][column];
    return t0 + t1;
}

// c[j] += s b[j] for j < n.
inline void axpy(double* c, double s, const double* b, std::int32_t n) {
    std::int32_t j = 0;
#if defined(__SSE2__)
    const __m128d vs = _mm_set1_pd(s);
    for (; j + 4 <= n; j += 4) {
        _mm_storeu_pd(c + j, _mm_add_pd(_mm_loadu_pd(c + j), _mm_mul_pd(vs, _mm_loadu_pd(b + j))));
        _mm_storeu_pd(c + j + 2,
                      _mm_add_pd(_mm_loadu_pd(c + j + 2), _mm_mul_pd(vs, _mm_loadu_pd(b + j + 2))));
    }
#endif
    for (; j < n; ++j) c[j] += s * b[j];
}

// c[j] = (c[j] + s0 b0[j]) + s1 b1[j] for j < n: two elimination steps in one pass over c, in
// the same order as two single steps.
inline void axpy2(double* c, double s0, const double* b0, double s1, const double* b1,
                  std::int32_t n) {
    std::int32_t j = 0;
#if defined(__SSE2__)
    const __m128d v0 = _mm_set1_pd(s0), v1 = _mm_set1_pd(s1);
    for (; j + 4 <= n; j += 4) {
        __m128d x = _mm_loadu_pd(c + j), y = _mm_loadu_pd(c + j + 2);
        x = _mm_add_pd(x, _mm_mul_pd(v0, _mm_loadu_pd(b0 + j)));
        y = _mm_add_pd(y, _mm_mul_pd(v0, _mm_loadu_pd(b0 + j + 2)));
        x = _mm_add_pd(x, _mm_mul_pd(v1, _mm_loadu_pd(b1 + j)));
        y = _mm_add_pd(y, _mm_mul_pd(v1, _mm_loadu_pd(b1 + j + 2)));
        _mm_storeu_pd(c + j, x);
        _mm_storeu_pd(c + j + 2, y);
    }
#endif
    for (; j < n; ++j) c[j] = (c[j] + s0 * b0[j]) + s1 * b1[j];
}

// c[j] = (((c[j] + s0 b0[j]) + s1 b1[j]) + s2 b2[j]) + s3 b3[j] for j < n: four rows of a
// row-times-matrix product in one pass over c, in the same order as four single steps.
inline void axpy4(double* c, const double s[4], const double* b0, const double* b1,
                  const double* b2, const double* b3, std::int32_t n) {
    std::int32_t j = 0;
#if defined(__SSE2__)
    const __m128d v0 = _mm_set1_pd(s[0]), v1 = _mm_set1_pd(s[1]), v2 = _mm_set1_pd(s[2]),
                  v3 = _mm_set1_pd(s[3]);
    for (; j + 2 <= n; j += 2) {
        __m128d x = _mm_loadu_pd(c + j);
        x = _mm_add_pd(x, _mm_mul_pd(v0, _mm_loadu_pd(b0 + j)));
        x = _mm_add_pd(x, _mm_mul_pd(v1, _mm_loadu_pd(b1 + j)));
        x = _mm_add_pd(x, _mm_mul_pd(v2, _mm_loadu_pd(b2 + j)));
        x = _mm_add_pd(x, _mm_mul_pd(v3, _mm_loadu_pd(b3 + j)));
        _mm_storeu_pd(c + j, x);
    }
#endif
    for (; j < n; ++j)
        c[j] = (((c[j] + s[0] * b0[j]) + s[1] * b1[j]) + s[2] * b2[j]) + s[3] * b3[j];
}

}  // namespace qn_internal
