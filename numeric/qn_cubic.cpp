/*
 * Finds real roots of cubics in closed form and solves k x^3 + x = y for one real x. qn_cubicRoots
 * picks a trigonometric, double-root or Cardano formula by the discriminant D. qn_solveCubicAxis
 * has its own formulas by the sign of k and calls qn_cubicRoots when a negative k leaves one real
 * root. Its other closed-form results compete with y itself on the residual of the equation.
 */
#include <cmath>

#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_cubic.h>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kThird = 1.0 / 3.0;

// sign(v) |v|^(1/3), with the sign of 0 taken as +.
double signedCbrt(double v) {
    return v >= 0.0 ? std::cbrt(v) : -std::cbrt(-v);
}

// Frees a work array of doubles on every path.
class ScopedDoubles {
  public:
    ScopedDoubles() { qn_doubleArrayInit(&a_, 0); }
    ~ScopedDoubles() { qk_arrayDestroy(&a_); }
    ScopedDoubles(const ScopedDoubles&) = delete;
    ScopedDoubles& operator=(const ScopedDoubles&) = delete;
    qk_Array* get() { return &a_; }

  private:
    qk_Array a_;
};

}  // namespace

qk_Status qn_cubicRoots(double a, double b, double c, qk_Array* roots) {
    if (roots->elementSize != static_cast<std::int64_t>(sizeof(double))) return qn_kShapeMismatch;
    const double Q = (a * a - 3.0 * b) / 9.0;
    const double R = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
    const double Q3 = Q * Q * Q, R2 = R * R;
    const double D = Q3 - R2;
    const double tol = std::fabs(R2 + Q3) * 1e-14;
    const double shift = a * kThird;
    double r[3];
    std::int64_t count = 3;
    // Three distinct real roots, in the order of the angles and not sorted: x^3 - 7x + 6 has Q =
    // 7/3, R = 3, D = 3.7 and yields -3, 2, 1.
    if (D > tol) {
        const double theta = std::acos(R / std::sqrt(Q3));
        const double m = -2.0 * std::sqrt(Q);
        r[0] = m * std::cos(theta / 3.0) - shift;
        r[1] = m * std::cos((theta + 2.0 * kPi) / 3.0) - shift;
        r[2] = m * std::cos((theta - 2.0 * kPi) / 3.0) - shift;
    } else if (D >= -tol) {
        // D is zero within rounding: x^3 - 3x + 2 has Q = R = 1, so A = 1 and the roots are -2, 1,
        // 1.
        const double A = signedCbrt(R);
        r[0] = -2.0 * A - shift;
        r[1] = A - shift;
        r[2] = A - shift;
    } else {
        // Every D the two branches above refuse lands here, NaN included, so the callers'
        // first root always exists.
        const double s = std::sqrt(-D);
        r[0] = signedCbrt(-R - s) + signedCbrt(s - R) - shift;
        count = 1;
    }
    qk_Status st = qk_arrayResize(roots, count);
    void* data = nullptr;
    if (qk_failed(st) || qk_failed(st = qn_arrayData(roots, &data))) return st;
    double* out = static_cast<double*>(data);
    for (std::int64_t i = 0; i < count; ++i) out[i] = r[i];
    return qn_kOk;
}

qk_Status qn_solveCubicAxis(double y, double k, double* x) {
    const auto residual = [&](double v) { return std::fabs((k * v * v + 1.0) * v - y); };
    if (std::fabs(k) <= 1e-11) {
        *x = y;
    } else if (k > 0.0) {
        const double r = 1.0 / k;
        const double T =
            (12.0 * std::sqrt(3.0) * std::sqrt(std::fmax(0.0, (27.0 * k * y * y + 4.0) * r)) +
             108.0 * y) *
            k * k;
        double C = signedCbrt(T);
        // Both candidates divide by C.
        if (C == 0.0) C = 1.0;
        // For k = 1, y = 2, C is about 7.58 and x1 = 1 is the real root; x2 = -x1 / 2 is the real
        // part of the complex pair.
        const double x1 = r * C / 6.0 - 2.0 / C;
        const double x2 = 1.0 / C - r * C / 12.0;
        const double e1 = residual(x1), e2 = residual(x2), ey = residual(y);
        // The negated comparisons hold for NaN, so a NaN y reaches the result through x1.
        if (!(e2 < e1) && !(ey < e1))
            *x = x1;
        else if (!(e1 < e2) && !(ey < e2))
            *x = x2;
        else
            *x = y;
    } else if (k < 0.0) {
        const double p = -1.0 / (3.0 * k);
        // t is R / sqrt(Q^3) of the monic form x^3 + x/k - y/k = 0; |t| above 1 means one real
        // root.
        double t = (-1.0 / (2.0 * k)) * y / std::sqrt(p * p * p);
        if (t > 1.000001 || t < -1.000001) {
            // One real root.
            ScopedDoubles roots;
            const qk_Status st = qn_cubicRoots(0.0, 1.0 / k, -y / k, roots.get());
            if (qk_failed(st)) return st;
            *x = static_cast<const double*>(roots.get()->data)[0];
        } else {
            // Rounding may leave t just outside the domain of acos. For k = -1, y = 0.375, t is
            // about 0.974 and x1 = 0.5.
            t = t > 1.0 ? 1.0 : (t < -1.0 ? -1.0 : t);
            // The root of smallest magnitude of the three.
            const double x1 = -2.0 * std::sqrt(p) * std::cos((std::acos(t) - 2.0 * kPi) / 3.0);
            *x = residual(x1) > residual(y) ? y : x1;
        }
    } else {
        // k is NaN: no case fits, and the caller still reads x.
        *x = k;
    }
    return qn_kOk;
}
