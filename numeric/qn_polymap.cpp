/*
 * Evaluates pairs of 2D polynomials held in one interleaved coefficient array, and derives from
 * such an array its derivative arrays and a tangent affine map. A caller fills the derivative
 * arrays with qn_polyMapDerivatives and then hands them to qn_polyMapLinearApprox, which evaluates
 * all three arrays through qn_polyMapEval. Evaluation nests the powers of x and y as Horner chains
 * over fixed index lists, so those lists, kTerms and the array layout must change together. No
 * state is kept between calls.
 */
#include <tqx/numeric/internal/qn_affine2.h>
#include <tqx/numeric/qn_polymap.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The exponents of x and y of term k.
struct Term {
    int px, py;
};
// The order of the entries is the array layout: x^2 y is term 8, so its coefficients sit at 17 and
// 18. Degrees rise along the table, which lets a lower order use a prefix of it.
constexpr Term kTerms[21] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0},
                             {0, 3}, {2, 1}, {1, 2}, {4, 0}, {0, 4}, {2, 2}, {3, 1},
                             {1, 3}, {5, 0}, {0, 5}, {3, 2}, {2, 3}, {4, 1}, {1, 4}};

// Gives -1 for exponents that are not in the table; a caller that indexes with the result must ask
// only for terms up to degree 5.
constexpr int termIndex(int px, int py) {
    for (int k = 0; k < 21; ++k)
        if (kTerms[k].px == px && kTerms[k].py == py) return k;
    return -1;
}

// Orders outside 2 to 5 are order 1, whose array the caller is sure to have.
std::uint32_t usedOrder(std::uint32_t order) {
    return order >= 2 && order <= qn_kPolyMapMaxOrder ? order : 1;
}

constexpr std::uint32_t termCount(std::uint32_t order) {
    return (order + 2) * (order + 1) / 2;
}

// Horner chain c[idx[0]] + v (c[idx[1]] + v (... c[idx[len - 1]])).
double chain(const double* c, const int* idx, int len, double v) {
    double h = c[idx[len - 1]];
    for (int j = len - 2; j >= 0; --j) h = c[idx[j]] + v * h;
    return h;
}

// One output of an order-n map; c is shifted so that c[1] is that output's constant.
double evalOutput(const double* c, int n, double x, double y) {
    // Indices of the pure powers x to x^5 and y to y^5. For order 2 the sum is c[1] + x (c[3] + x
    // c[7]) + y (c[5] + y c[9]) + xy c[11].
    static const int xs[] = {3, 7, 13, 21, 31}, ys[] = {5, 9, 15, 23, 33};
    // Mixed terms with xy factored out: 17, 27, 39 belong to x^2 y, x^3 y, x^4 y and 19, 29, 41 to
    // x y^2, x y^3, x y^4. Hence the chains are n - 2 long.
    static const int xyx[] = {17, 27, 39}, xyy[] = {19, 29, 41};
    double r = c[1] + x * chain(c, xs, n, x) + y * chain(c, ys, n, y);
    if (n >= 2) {
        const double xy = x * y;
        double inner = c[11];
        if (n >= 3) inner = inner + x * chain(c, xyx, n - 2, x) + y * chain(c, xyy, n - 2, y);
        // Orders 4 and 5 are split because an order-4 array ends at index 30, so c[35] and c[37]
        // may be read for order 5 only.
        if (n == 4) inner = inner + xy * c[25];
        if (n == 5) inner = inner + xy * (c[25] + x * c[35] + y * c[37]);
        r = r + xy * inner;
    }
    return r;
}

#if defined(__SSE2__)
// evalOutput for both outputs at once, lane 0 the x' output and lane 1 the y' output (whose
// coefficients follow the x' ones), with the order known: the same operations in the same order
// on each lane.
template <int len>
__m128d chainBoth(const double* c, const int* idx, __m128d v) {
    // Loads the x' and y' coefficients of one term together. The x' index is odd, so the load has
    // to be the unaligned one.
    __m128d h = _mm_loadu_pd(c + idx[len - 1]);
    for (int j = len - 2; j >= 0; --j) h = _mm_add_pd(_mm_loadu_pd(c + idx[j]), _mm_mul_pd(v, h));
    return h;
}

template <int n>
__m128d evalBoth(const double* c, double x, double y) {
    static constexpr int xs[] = {3, 7, 13, 21, 31}, ys[] = {5, 9, 15, 23, 33};
    static constexpr int xyx[] = {17, 27, 39}, xyy[] = {19, 29, 41};
    const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
    __m128d r = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(c + 1), _mm_mul_pd(vx, chainBoth<n>(c, xs, vx))),
                           _mm_mul_pd(vy, chainBoth<n>(c, ys, vy)));
    // Order 1 must stop here: its array ends at index 6, before c[11].
    if constexpr (n >= 2) {
        const __m128d xy = _mm_set1_pd(x * y);
        __m128d inner = _mm_loadu_pd(c + 11);
        if constexpr (n >= 3)
            inner = _mm_add_pd(_mm_add_pd(inner, _mm_mul_pd(vx, chainBoth<n - 2>(c, xyx, vx))),
                               _mm_mul_pd(vy, chainBoth<n - 2>(c, xyy, vy)));
        if constexpr (n == 4) inner = _mm_add_pd(inner, _mm_mul_pd(xy, _mm_loadu_pd(c + 25)));
        if constexpr (n == 5) {
            const __m128d t =
                _mm_add_pd(_mm_add_pd(_mm_loadu_pd(c + 25), _mm_mul_pd(vx, _mm_loadu_pd(c + 35))),
                           _mm_mul_pd(vy, _mm_loadu_pd(c + 37)));
            inner = _mm_add_pd(inner, _mm_mul_pd(xy, t));
        }
        r = _mm_add_pd(r, _mm_mul_pd(xy, inner));
    }
    return r;
}
#endif

}  // namespace

qk_Status qn_polyMapInitIdentity(double* coefficients, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) coefficients[i] = 0.0;
    if (count > 3) coefficients[3] = 1.0;
    if (count > 6) coefficients[6] = 1.0;
    return qn_kOk;
}

qk_Status qn_polyMapCoefCount(std::uint32_t order, std::uint32_t* count) {
    const std::uint64_t n = order;
    // Computed in 64 bits so that the range test sees the true size: order 65534 gives 4294901761
    // and fits, 65535 does not. Even the largest order, where the product wraps, leaves 2^32 + 1
    // and is refused.
    const std::uint64_t c = (n + 2) * (n + 1) + 1;
    if (c > UINT32_MAX) return qn_kShapeMismatch;
    *count = static_cast<std::uint32_t>(c);
    return qn_kOk;
}

qk_Status qn_polyMapEval(const double* coefficients, std::uint32_t order, const qn_Vec2* in,
                         qn_Vec2* out) {
    const int n = static_cast<int>(usedOrder(order));
    // Both coordinates are read before out is written, so in and out may be the same point.
    const double x = in->x, y = in->y;
#if defined(__SSE2__)
    __m128d both;
    switch (n) {
        case 2:
            both = evalBoth<2>(coefficients, x, y);
            break;
        case 3:
            both = evalBoth<3>(coefficients, x, y);
            break;
        case 4:
            both = evalBoth<4>(coefficients, x, y);
            break;
        case 5:
            both = evalBoth<5>(coefficients, x, y);
            break;
        default:
            both = evalBoth<1>(coefficients, x, y);
            break;
    }
    double lanes[2];
    _mm_storeu_pd(lanes, both);
    out->x = lanes[0];
    out->y = lanes[1];
    return qn_kOk;
#endif
    const double xo = evalOutput(coefficients, n, x, y);
    const double yo = evalOutput(coefficients + 1, n, x, y);
    out->x = xo;
    out->y = yo;
    return qn_kOk;
}

qk_Status qn_polyMapEffectiveOrder(const double* coefficients, std::uint32_t order,
                                   std::uint32_t* out) {
    const std::uint32_t n = usedOrder(order);
    // Degree d occupies indices (d + 1)d + 1 to (d + 2)(d + 1), for example 7 to 12 for d = 2. A
    // NaN coefficient counts as nonzero, -0.0 as zero.
    for (std::uint32_t d = n; d >= 2; --d)
        for (std::uint32_t i = (d + 1) * d + 1; i <= (d + 2) * (d + 1); ++i)
            if (coefficients[i] != 0.0) {
                *out = d;
                return qn_kOk;
            }
    *out = 1;
    return qn_kOk;
}

qk_Status qn_polyMapDerivatives(const double* coefficients, std::uint32_t order, double* ddx,
                                double* ddy) {
    // Order 0 has to leave here, since order - 1 would wrap around in the loop bound.
    if (order < 1 || order > qn_kPolyMapMaxOrder) return qn_kOk;
    // Each term of degree below the order receives exactly one term of each derivative.
    for (std::uint32_t k = 0; k < termCount(order - 1); ++k) {
        const Term t = kTerms[k];
        // Differentiation lowers one exponent, so the source term has it one higher. For k = 1
        // (x), ddx[3] = 2 c[7] from x^2 and ddy[3] = c[11] from xy. The raised degree is at most
        // the order, so both lookups succeed.
        const int fromX = termIndex(t.px + 1, t.py), fromY = termIndex(t.px, t.py + 1);
        for (int o = 1; o <= 2; ++o) {
            ddx[2 * k + o] = (t.px + 1) * coefficients[2 * fromX + o];
            ddy[2 * k + o] = (t.py + 1) * coefficients[2 * fromY + o];
        }
    }
    return qn_kOk;
}

qk_Status qn_polyMapLinearApprox(const double* coefficients, std::uint32_t order,
                                 const qn_Vec2* point, const double* ddx, const double* ddy,
                                 qn_Affine2* out) {
    const std::uint32_t n = usedOrder(order);
    const double* c = coefficients;
    // The linear coefficients are stored by column (c[3], c[4] for x) but the record wants rows,
    // hence c[5] before c[4]. The point and the derivative arrays are not read in this case.
    if (n == 1) {
        *out = qn_Affine2{c[1], c[2], c[3], c[5], c[4], c[6]};
        return qn_kOk;
    }
    qn_Vec2 f, gx, gy;
    qn_polyMapEval(c, n, point, &f);
    // gx holds the x derivatives of x' and y', gy the y derivatives; the arrays have the layout of
    // order n - 1.
    qn_polyMapEval(ddx, n - 1, point, &gx);
    qn_polyMapEval(ddy, n - 1, point, &gy);
    *out = qn_internal::tangentAffine(*point, f, gx.x, gy.x, gx.y, gy.y);
    return qn_kOk;
}

qk_Status qn_vec3SetFromRefs(qn_Vec3* out, const double* x, const double* y, const double* z) {
    // All three values are read before out changes, so the pointers may refer to its own fields.
    const qn_Vec3 v{*x, *y, *z};
    *out = v;
    return qn_kOk;
}
