#include "numeric/qn_polymap.h"

#include "numeric/internal/qn_affine2.h"

namespace {

// The exponents of x and y of term k.
struct Term {
    int px, py;
};
constexpr Term kTerms[21] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0},
                             {0, 3}, {2, 1}, {1, 2}, {4, 0}, {0, 4}, {2, 2}, {3, 1},
                             {1, 3}, {5, 0}, {0, 5}, {3, 2}, {2, 3}, {4, 1}, {1, 4}};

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
    static const int xs[] = {3, 7, 13, 21, 31}, ys[] = {5, 9, 15, 23, 33};
    static const int xyx[] = {17, 27, 39}, xyy[] = {19, 29, 41};
    double r = c[1] + x * chain(c, xs, n, x) + y * chain(c, ys, n, y);
    if (n >= 2) {
        const double xy = x * y;
        double inner = c[11];
        if (n >= 3) inner = inner + x * chain(c, xyx, n - 2, x) + y * chain(c, xyy, n - 2, y);
        if (n == 4) inner = inner + xy * c[25];
        if (n == 5) inner = inner + xy * (c[25] + x * c[35] + y * c[37]);
        r = r + xy * inner;
    }
    return r;
}

}  // namespace

qn_Status qn_polyMapInitIdentity(double* coefficients, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) coefficients[i] = 0.0;
    if (count > 3) coefficients[3] = 1.0;
    if (count > 6) coefficients[6] = 1.0;
    return qn_kOk;
}

qn_Status qn_polyMapCoefCount(std::uint32_t order, std::uint32_t* count) {
    const std::uint64_t n = order;
    const std::uint64_t c = (n + 2) * (n + 1) + 1;
    if (c > UINT32_MAX) return qn_kShapeMismatch;
    *count = static_cast<std::uint32_t>(c);
    return qn_kOk;
}

qn_Status qn_polyMapEval(const double* coefficients, std::uint32_t order, const qn_Vec2* in,
                         qn_Vec2* out) {
    const int n = static_cast<int>(usedOrder(order));
    const double x = in->x, y = in->y;
    const double xo = evalOutput(coefficients, n, x, y);
    const double yo = evalOutput(coefficients + 1, n, x, y);
    out->x = xo;
    out->y = yo;
    return qn_kOk;
}

qn_Status qn_polyMapEffectiveOrder(const double* coefficients, std::uint32_t order,
                                   std::uint32_t* out) {
    const std::uint32_t n = usedOrder(order);
    for (std::uint32_t d = n; d >= 2; --d)
        for (std::uint32_t i = (d + 1) * d + 1; i <= (d + 2) * (d + 1); ++i)
            if (coefficients[i] != 0.0) {
                *out = d;
                return qn_kOk;
            }
    *out = 1;
    return qn_kOk;
}

qn_Status qn_polyMapDerivatives(const double* coefficients, std::uint32_t order, double* ddx,
                                double* ddy) {
    if (order < 1 || order > qn_kPolyMapMaxOrder) return qn_kOk;
    // Each term of degree below the order receives exactly one term of each derivative.
    for (std::uint32_t k = 0; k < termCount(order - 1); ++k) {
        const Term t = kTerms[k];
        const int fromX = termIndex(t.px + 1, t.py), fromY = termIndex(t.px, t.py + 1);
        for (int o = 1; o <= 2; ++o) {
            ddx[2 * k + o] = (t.px + 1) * coefficients[2 * fromX + o];
            ddy[2 * k + o] = (t.py + 1) * coefficients[2 * fromY + o];
        }
    }
    return qn_kOk;
}

qn_Status qn_polyMapLinearApprox(const double* coefficients, std::uint32_t order,
                                 const qn_Vec2* point, const double* ddx, const double* ddy,
                                 qn_Affine2* out) {
    const std::uint32_t n = usedOrder(order);
    const double* c = coefficients;
    if (n == 1) {
        *out = qn_Affine2{c[1], c[2], c[3], c[5], c[4], c[6]};
        return qn_kOk;
    }
    qn_Vec2 f, gx, gy;
    qn_polyMapEval(c, n, point, &f);
    qn_polyMapEval(ddx, n - 1, point, &gx);
    qn_polyMapEval(ddy, n - 1, point, &gy);
    *out = qn_internal::tangentAffine(*point, f, gx.x, gy.x, gx.y, gy.y);
    return qn_kOk;
}

qn_Status qn_vec3SetFromRefs(qn_Vec3* out, const double* x, const double* y, const double* z) {
    const qn_Vec3 v{*x, *y, *z};
    *out = v;
    return qn_kOk;
}
