#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include <tqx/kernel/qk_handlers.h>
#include <tqx/numeric/internal/qn_distortion.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_calib_fit.h>
#include <tqx/numeric/qn_eigen.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>

using namespace qn_internal;

const qn_CalibSolveSettings qn_kCalibSolveSettings = {1e-8, 5, 100, 1e-8, 1e-12, 100, 1e12};

namespace {

constexpr double kTiny = 1e-150;   // a divisor this close to 0 is refused
constexpr double kRatio = 1e-100;  // as is one this small against its numerator

// x / d is refused when d is within kTiny of 0 or below kRatio times |x| for any numerator.
bool divisorTooSmall(double d, std::initializer_list<double> numerators) {
    if (!(std::fabs(d) > kTiny)) return true;
    for (double x : numerators)
        if (std::fabs(d) < kRatio * std::fabs(x)) return true;
    return false;
}

// The fit parameters: the coefficients, then fx, s, cx, fy, cy, then h00 .. h21.
void unpack(qn_HomographyCamera* c, const double* p) {
    const std::int32_t k = c->kcCount;
    if (k > 0) std::memcpy(c->kc, p, static_cast<std::size_t>(k) * 8);
    std::memcpy(c->intrinsics, p + k, sizeof c->intrinsics);
    std::memcpy(c->forward, p + k + 5, sizeof c->forward);
}

// The plane point through the homography h (h00 .. h21); w within `zero` of 0, or too small
// against a numerator, maps to infinity.
qk_Status throughHomography(const double* h, double X, double Y, double zero, double* u,
                            double* v) {
    const double w = h[6] * X + h[7] * Y + 1.0;
    const double nu = h[0] * X + h[1] * Y + h[2], nv = h[3] * X + h[4] * Y + h[5];
    if (!(std::fabs(w) > zero) || std::fabs(w) < kRatio * std::fabs(nu) ||
        std::fabs(w) < kRatio * std::fabs(nv))
        return qn_kCalibMapsToInfinity;
    *u = nu / w;
    *v = nv / w;
    return qn_kOk;
}

// The direct linear transform of the normalised points: h00 .. h21 with h22 = 1.
qk_Status initialHomography(const qn_HomographyCamera* c, double h[8]) {
    const std::int32_t n = c->planePoints.columnCount / 2;
    const double* P = c->planePoints.rows[0];
    const double* I = c->imagePoints.rows[0];
    ScopedMatrix a, nullVector;
    qk_Status st = qn_matrixResize(a.get(), 2 * n, 9);
    if (qk_failed(st)) return st;
    for (std::int32_t i = 0; i < n; ++i) {
        const double X = P[2 * i], Y = P[2 * i + 1], x = I[2 * i], y = I[2 * i + 1];
        double* r0 = a[2 * i];
        double* r1 = a[2 * i + 1];
        const double row0[9] = {X, Y, 1.0, 0.0, 0.0, 0.0, -x * X, -x * Y, -x};
        const double row1[9] = {0.0, 0.0, 0.0, X, Y, 1.0, -y * X, -y * Y, -y};
        std::memcpy(r0, row0, sizeof row0);
        std::memcpy(r1, row1, sizeof row1);
    }
    if (qk_failed(st = qn_matrixNullVector(a.get(), nullVector.get()))) return st;
    const double* v = nullVector[0];
    if (!(std::fabs(v[8]) > 1e-10)) return qn_kCalibBadPoints;
    for (int i = 0; i < 8; ++i) h[i] = v[i] / v[8];
    return qn_kOk;
}

// Model 3: x = f u (1 + k r^2) + bx, y = f v (1 + k r^2) + by, linear in (f, bx, by, g = f k).
qk_Status initialRadial(const qn_HomographyCamera* c, double* p) {
    const std::int32_t n = c->planePoints.columnCount / 2;
    const double* P = c->planePoints.rows[0];
    const double* I = c->imagePoints.rows[0];
    ScopedMatrix a, b, x;
    qk_Status st;
    if (qk_failed(st = qn_matrixResize(a.get(), 2 * n, 4)) ||
        qk_failed(st = qn_matrixResize(b.get(), 2 * n, 1)))
        return st;
    for (std::int32_t i = 0; i < n; ++i) {
        double u, v;
        if (qk_failed(st = throughHomography(c->forward, P[2 * i], P[2 * i + 1], kTiny, &u, &v)))
            return st;
        const double r2 = u * u + v * v;
        const double row0[4] = {u, 1.0, 0.0, r2 * u}, row1[4] = {v, 0.0, 1.0, r2 * v};
        std::memcpy(a[2 * i], row0, sizeof row0);
        std::memcpy(a[2 * i + 1], row1, sizeof row1);
        b[2 * i][0] = I[2 * i];
        b[2 * i + 1][0] = I[2 * i + 1];
    }
    if (qk_failed(st = qn_matrixSolveLeastSquares(a.get(), b.get(), x.get(),
                                                  qn_kCalibSolveSettings.conditionLimit)))
        return st;
    const double f = x[0][0], bx = x[1][0], by = x[2][0], g = x[3][0];
    if (divisorTooSmall(f, {g})) return qn_kCalibMapsToInfinity;
    const double values[6] = {g / f, f, 0.0, bx, f, by};
    std::memcpy(p, values, sizeof values);
    return qn_kOk;
}

// The other models: one view of the normalised pairs through the current homography.
qk_Status initialDistortion(const qn_HomographyCamera* c, double* p) {
    const std::int32_t n = c->planePoints.columnCount / 2;
    const double* P = c->planePoints.rows[0];
    const double* I = c->imagePoints.rows[0];
    struct ArrayScope {
        qk_Array a{};
        ~ArrayScope() { qk_arrayDestroy(&a); }
    } views, coefficients;
    qk_Status st;
    if (qk_failed(st = qn_pointPairArrayListInit(&views.a, 1)) ||
        qk_failed(st = qn_doubleArrayInit(&coefficients.a, 0)))
        return st;
    qk_Array* view = static_cast<qk_Array*>(views.a.data);
    if (qk_failed(st = qk_arrayResize(view, n))) return st;
    qn_CalibPointPair* pairs = static_cast<qn_CalibPointPair*>(view->data);
    for (std::int32_t i = 0; i < n; ++i)
        pairs[i] = {I[2 * i], I[2 * i + 1], P[2 * i], P[2 * i + 1]};
    const double* h = c->forward;
    const qn_Mat3 homography{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
    double fx = 1.0, fy = 1.0, s = 0.0;
    if (qk_failed(st = qn_initialDistortionEstimate(&fx, &fy, &s, 0.0, 0.0, &views.a, &c->record,
                                                    &homography, &coefficients.a,
                                                    qn_kCalibSolveSettings.conditionLimit)))
        return st;
    if (coefficients.a.count != c->kcCount) return qn_kCalibBadModel;
    const std::int32_t k = c->kcCount;
    if (k > 0) std::memcpy(p, coefficients.a.data, static_cast<std::size_t>(k) * 8);
    const double values[5] = {fx, s, 0.0, fy, 0.0};
    std::memcpy(p + k, values, sizeof values);
    return qn_kOk;
}

qk_Status denormalize(qn_HomographyCamera* c) {
    const auto [sp, ox, oy] = c->planeNormalisation;
    double* h = c->forward;
    double g[8] = {h[0] * sp, h[1] * sp, h[2] + h[0] * ox + h[1] * oy,
                   h[3] * sp, h[4] * sp, h[5] + h[3] * ox + h[4] * oy,
                   h[6] * sp, h[7] * sp};
    const double w = 1.0 + h[6] * ox + h[7] * oy;
    if (divisorTooSmall(w, {g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]}))
        return qn_kCalibMapsToInfinity;
    const auto [si, ix, iy] = c->imageNormalisation;
    if (divisorTooSmall(si, {1.0, ix, iy})) return qn_kCalibMapsToInfinity;
    for (int i = 0; i < 8; ++i) h[i] = g[i] / w;
    double* k = c->intrinsics;
    const double K[5] = {k[0] / si, k[1] / si, (k[2] - ix) / si, k[3] / si, (k[4] - iy) / si};
    std::memcpy(k, K, sizeof K);
    return qn_kOk;
}

qk_Status computeInverses(qn_HomographyCamera* c) {
    const double fx = c->intrinsics[0], s = c->intrinsics[1], cx = c->intrinsics[2];
    const double fy = c->intrinsics[3], cy = c->intrinsics[4];
    const double f = fx * fy;
    const double ki[5] = {fy, -s, s * cy - fy * cx, fx, -cy * fx};  // numerators over fx fy
    if (divisorTooSmall(f, {ki[0], ki[1], ki[2], ki[3], ki[4]})) return qn_kCalibMapsToInfinity;
    const double* h = c->forward;
    const double a = h[0], b = h[1], cc = h[2], d = h[3], e = h[4], ff = h[5], g = h[6], hh = h[7];
    const double adj[8] = {e - ff * hh, cc * hh - b,     b * ff - cc * e, ff * g - d,
                           a - cc * g,  cc * d - a * ff, d * hh - e * g,  b * g - a * hh};
    const double den = a * e - b * d;
    if (divisorTooSmall(den, {adj[0], adj[1], adj[2], adj[3], adj[4], adj[5], adj[6], adj[7]}))
        return qn_kCalibMapsToInfinity;
    for (int i = 0; i < 5; ++i) c->inverseIntrinsics[i] = ki[i] / f;
    for (int i = 0; i < 8; ++i) c->inverse[i] = adj[i] / den;
    return qn_kOk;
}

// The distortion of p and its derivatives, for the models whose derivatives are closed-form (0, 1,
// 3, and the models without coefficients); false for the others. dq is d out / d p row by row
// (dx/dpx, dx/dpy, dy/dpx, dy/dpy); dk[j] and dk[k + j] are d out.x and d out.y / d kc[j].
bool distortWithDerivatives(const double* kc, std::int32_t k, std::uint32_t model, const qn_Vec2& p,
                            qn_Vec2* out, double dq[4], double* dk) {
    const auto identity = [&] {
        *out = p;
        dq[0] = dq[3] = 1.0;
        dq[1] = dq[2] = 0.0;
    };
    if (k == 0) {
        identity();
        return true;
    }
    // Models 0 and 1: out = centre + v rd(r) / r with v = p - centre, r = |v|. slope0 is the limit
    // of rd / r at the centre; the caller's shape derivatives d rd / d kc[j] are scaled by v / r.
    const auto radial = [&](std::int32_t centreIndex, double slope0, auto&& profile) {
        const double cx = kc[centreIndex], cy = kc[centreIndex + 1];
        const double vx = p.x - cx, vy = p.y - cy, r2 = vx * vx + vy * vy, r = std::sqrt(r2);
        double jv[4];
        if (r < 1e-15) {
            *out = {cx, cy};
            jv[0] = jv[3] = slope0;
            jv[1] = jv[2] = 0.0;
            for (std::int32_t j = 0; j < centreIndex; ++j) dk[j] = dk[k + j] = 0.0;
        } else {
            double rd, slope;  // rd(r) and d rd / d r
            double shape[4];   // d rd / d kc[j], j < centreIndex
            profile(r, &rd, &slope, shape);
            const double g = rd / r, t = (slope - g) / r2;
            *out = {cx + vx * g, cy + vy * g};
            jv[0] = g + t * vx * vx;
            jv[1] = jv[2] = t * vx * vy;
            jv[3] = g + t * vy * vy;
            for (std::int32_t j = 0; j < centreIndex; ++j) {
                dk[j] = vx / r * shape[j];
                dk[k + j] = vy / r * shape[j];
            }
        }
        std::memcpy(dq, jv, sizeof jv);
        // The centre moves the point's offset one way and the result the other.
        dk[centreIndex] = 1.0 - jv[0];
        dk[centreIndex + 1] = -jv[1];
        dk[k + centreIndex] = -jv[2];
        dk[k + centreIndex + 1] = 1.0 - jv[3];
    };
    switch (model) {
        case 0: {
            const double kk = kc[0];
            if (!(std::fabs(kk) > 1e-10)) return false;
            radial(1, 1.0 / kk, [&](double r, double* rd, double* slope, double* shape) {
                const double theta = std::atan(r), a = theta / kk;
                const double sn = std::sin(a), cs = std::cos(a);
                *rd = sn;
                *slope = cs / (kk * (1.0 + r * r));
                shape[0] = -cs * a / kk;
            });
            return true;
        }
        case 1: {
            const double a = kc[0], b = kc[1], c = kc[2], d = kc[3];
            if (!(std::fabs(b) > 1e-10) || !(std::fabs(d) > 1e-10)) return false;
            radial(4, a / b + c / d, [&](double r, double* rd, double* slope, double* shape) {
                const double theta = std::atan(r);
                const double tb = std::tan(theta / b), sec2 = 1.0 + tb * tb;
                const double sd = std::sin(theta / d), cd = std::cos(theta / d);
                *rd = a * tb + c * sd;
                *slope = ((a / b) * sec2 + (c / d) * cd) / (1.0 + r * r);
                shape[0] = tb;
                shape[1] = -a * sec2 * theta / (b * b);
                shape[2] = sd;
                shape[3] = -c * cd * theta / (d * d);
            });
            return true;
        }
        case 3: {
            const double kk = kc[0], r2 = p.x * p.x + p.y * p.y, f = 1.0 + kk * r2;
            *out = {p.x * f, p.y * f};
            dq[0] = f + 2.0 * kk * p.x * p.x;
            dq[1] = dq[2] = 2.0 * kk * p.x * p.y;
            dq[3] = f + 2.0 * kk * p.y * p.y;
            dk[0] = p.x * r2;
            dk[1] = p.y * r2;
            return true;
        }
        default:
            return false;
    }
}

// The Jacobian of qn_homographyCameraResiduals in closed form: false when the model has none.
bool analyticJacobian(const qn_HomographyCamera* c, const double* p, qn_Matrix* jacobian) {
    const std::int32_t k = c->kcCount, n = c->planePoints.columnCount / 2;
    const std::uint32_t model = c->record.model;
    if (k > 0 && model != 0 && model != 1 && model != 3) return false;
    const double* K = p + k;
    const double* h = p + k + 5;
    const double* P = c->planePoints.rows[0];
    double* const* J = jacobian->rows;
    double dq[4], dk[12];
    for (std::int32_t i = 0; i < n; ++i) {
        const double X = P[2 * i], Y = P[2 * i + 1];
        const double w = h[6] * X + h[7] * Y + 1.0, iw = 1.0 / w;
        const qn_Vec2 uv{(h[0] * X + h[1] * Y + h[2]) * iw, (h[3] * X + h[4] * Y + h[5]) * iw};
        qn_Vec2 q;
        if (!distortWithDerivatives(p, k, model, uv, &q, dq, dk)) return false;
        const std::int32_t ix = 2 * i, iy = 2 * i + 1;
        for (std::int32_t j = 0; j < k; ++j) {
            J[j][ix] = K[0] * dk[j] + K[1] * dk[k + j];
            J[j][iy] = K[3] * dk[k + j];
        }
        double* const* JK = J + k;
        JK[0][ix] = q.x, JK[0][iy] = 0.0;
        JK[1][ix] = q.y, JK[1][iy] = 0.0;
        JK[2][ix] = 1.0, JK[2][iy] = 0.0;
        JK[3][ix] = 0.0, JK[3][iy] = q.y;
        JK[4][ix] = 0.0, JK[4][iy] = 1.0;
        // The residuals' derivatives along u and v: the intrinsic map times d q / d (u, v).
        const double bxu = K[0] * dq[0] + K[1] * dq[2], bxv = K[0] * dq[1] + K[1] * dq[3];
        const double byu = K[3] * dq[2], byv = K[3] * dq[3];
        const double xs[3] = {X * iw, Y * iw, iw};
        double* const* JH = J + k + 5;
        for (int j = 0; j < 3; ++j) {
            JH[j][ix] = bxu * xs[j], JH[j][iy] = byu * xs[j];
            JH[3 + j][ix] = bxv * xs[j], JH[3 + j][iy] = byv * xs[j];
        }
        const double gx = -(bxu * uv.x + bxv * uv.y), gy = -(byu * uv.x + byv * uv.y);
        JH[6][ix] = gx * xs[0], JH[6][iy] = gy * xs[0];
        JH[7][ix] = gx * xs[1], JH[7][iy] = gy * xs[1];
    }
    return true;
}

}  // namespace

qk_Status qn_homographyCameraJacobian(qn_LmSolver* s, const qn_Matrix* parameters,
                                      const qn_Matrix* residuals, qn_Matrix* jacobian,
                                      qn_Matrix* gradient, qn_Matrix* normalMatrix,
                                      void* userData) {
    if (s == nullptr || parameters == nullptr || residuals == nullptr || jacobian == nullptr ||
        gradient == nullptr || normalMatrix == nullptr || userData == nullptr)
        return qk_kBadArgument;
    const qn_HomographyCamera* c = static_cast<const qn_HomographyCamera*>(userData);
    const std::int32_t m = s->residualCount, n = s->parameterCount;
    qk_Status st;
    if (m != c->planePoints.columnCount || n != c->kcCount + 13 || parameters->rowCount != 1 ||
        parameters->columnCount != n || residuals->rowCount != 1 || residuals->columnCount != m ||
        jacobian->rowCount != n || jacobian->columnCount != m ||
        !analyticJacobian(c, parameters->rows[0], jacobian)) {
        st = qn_lmForwardDifferenceJacobian(s, parameters, residuals, jacobian, gradient,
                                            normalMatrix, userData);
    } else if (qk_succeeded(st = qn_matrixMulTransposed(residuals, jacobian, gradient))) {
        st = qn_matrixGramRows(jacobian, normalMatrix);
    }
    // The residuals at the accepted parameters for the step, then room for the normal matrix's
    // eigenvalues, which the step computes when it first needs them in the iteration (a last slot
    // of 0: not yet; 1: there; -1: they could not be computed).
    if (qk_failed(st) || qk_failed(st = qn_matrixResize(&s->spareResiduals, 1, m + n + 1)))
        return st;
    double* spare = s->spareResiduals.rows[0];
    std::memcpy(spare, residuals->rows[0], static_cast<std::size_t>(m) * sizeof(double));
    spare[m + n] = 0.0;
    return qn_kOk;
}

namespace {

// Whether the solver's spare residuals hold what the fit's Jacobian left there.
bool hasFitCache(const qn_LmSolver* s) {
    const std::int32_t m = s->residualCount, n = s->parameterCount;
    return s->jacobianFunction == qn_homographyCameraJacobian && s->spareResiduals.rowCount == 1 &&
           s->spareResiduals.columnCount == m + n + 1 && s->residuals.rowCount == 1 &&
           s->residuals.columnCount == m;
}

// The solver's default step, (J J^T + lambda I) step = g, with one factorisation for every
// right-hand side of the try. The default step refuses a damped matrix whose condition number is
// beyond the limit: that number is at most (trace + lambda) / lambda, and where this bound is
// below 1e12 (and well within the limit) the eigenvalues' rounding cannot take their computed
// ratio near the limit, so the matrix is factored at once; otherwise the condition number comes
// from the undamped matrix's eigenvalues, computed once an iteration and each shifted by lambda.
// Where that number is beyond the limit, the factorisation fails or the eigenvalues are missing,
// the default step solves each side.
class DampedStep {
  public:
    qk_Status prepare(qn_LmSolver* s, const qn_Matrix* normal, double damping) {
        s_ = s;
        damping_ = damping;
        factored_ = false;
        const std::int32_t n = s->parameterCount, m = s->residualCount;
        if (!hasFitCache(s) || normal->rowCount != n || normal->columnCount != n) return qn_kOk;
        double trace = 0.0;
        for (std::int32_t i = 0; i < n; ++i) trace += normal->rows[i][i];
        // A backward-stable eigensolver moves each eigenvalue by far less than 1e-12 times the
        // trace, and every eigenvalue of the damped matrix is at least lambda.
        const bool bounded = damping >= 1e-13 && trace >= 0.0 && trace <= 1e12 * damping &&
                             2.0 * ((trace + damping) / damping) <= s->conditionLimit;
        if (!bounded) {
            double* values = s->spareResiduals.rows[0] + m;
            double& state = values[n];
            if (state == 0.0) {
                ScopedMatrix computed;
                state = -1.0;
                if (qk_succeeded(qn_matrixSymmetricEigenvalues(normal, computed.get())) &&
                    computed->rowCount == 1 && computed->columnCount == n) {
                    std::memcpy(values, computed[0], static_cast<std::size_t>(n) * sizeof(double));
                    state = 1.0;
                }
            }
            if (state != 1.0) return qn_kOk;
            double big = 0.0, small = HUGE_VAL;
            for (std::int32_t i = 0; i < n; ++i) {
                const double v = std::fabs(values[i] + damping);
                if (v > big) big = v;
                if (v < small) small = v;
            }
            const double condition =
                small != 0.0 && big >= 1e-14 ? big / small : qn_kConditionUnbounded;
            if (!(s->conditionLimit >= condition)) return qn_kOk;
        }
        qk_Status st;
        if (qk_failed(st = qn_matrixCopy(lu_.get(), normal)) ||
            qk_failed(st = pivots_.allocate(n)) || qk_failed(st = scale_.allocate(n)))
            return st;
        for (std::int32_t i = 0; i < n; ++i) lu_[i][i] += damping;
        double parity;
        factored_ = qn_luDecompose(lu_->rows, n, pivots_.get(), &parity, scale_.get(), 0) != 0;
        return qn_kOk;
    }
    qk_Status solve(qn_Matrix* normal, const qn_Matrix* gradient, qn_Matrix* step, void* userData) {
        const std::int32_t n = s_->parameterCount;
        if (!factored_ || gradient->rowCount != 1 || gradient->columnCount != n)
            return qn_lmNormalStep(s_, normal, gradient, step, damping_, userData);
        ScopedMatrix solution;
        const qk_Status st = qn_matrixCopy(solution.get(), gradient);
        if (qk_failed(st)) return st;
        qn_luBackSubstitute(lu_->rows, n, pivots_.get(), solution[0]);
        moveMatrix(step, solution.get());
        return qn_kOk;
    }

  private:
    qn_LmSolver* s_ = nullptr;
    double damping_ = 0.0;
    bool factored_ = false;
    ScopedMatrix lu_;
    ScopedBlock<std::int32_t> pivots_;
    ScopedBlock<double> scale_;
};

// The fit's step: the damped Levenberg-Marquardt step with geodesic acceleration. Distortion
// coefficients, intrinsics and the homography's scale are nearly dependent over one view (model 1's
// four shape coefficients above all), so the residuals curve along a narrow valley that plain
// damped steps follow only a few per cent at a time. The residuals' second derivative along the
// plain step (one probe, forward differences) bends the step along the valley; a correction that
// is not small against the step is dropped and the plain step taken. Taking the correction only
// after a refused try leaves the fit crawling along the valley and short of its tolerance.
qk_Status geodesicStep(qn_LmSolver* s, qn_Matrix* normal, const qn_Matrix* gradient,
                       qn_Matrix* step, double damping, void* userData) {
    constexpr double kProbe = 0.1;     // the probe's distance, as a fraction of the plain step
    constexpr double kLargest = 0.75;  // the correction's largest size against the plain step
    DampedStep solver;
    qk_Status st = solver.prepare(s, normal, damping);
    if (qk_failed(st) || qk_failed(st = solver.solve(normal, gradient, step, userData))) return st;
    const std::int32_t n = s->parameterCount, m = s->residualCount;
    // The solver keeps the Jacobian (set up with it) and tries from its accepted parameters.
    if (s->jacobian.rowCount != n || s->jacobian.columnCount != m ||
        s->parameters.columnCount != n || step->columnCount != n)
        return qn_kShapeMismatch;
    // The fit's Jacobian leaves the residuals at the accepted parameters in the spare residuals.
    const bool cached = hasFitCache(s);
    ScopedMatrix probe, at, curvature, pull, correction;
    if (qk_failed(st = qn_matrixCopy(probe.get(), &s->parameters)) ||
        qk_failed(st = qn_matrixResize(curvature.get(), 1, m)))
        return st;
    const double* d = step->rows[0];  // the solver moves by -step
    for (std::int32_t i = 0; i < n; ++i) probe[0][i] -= kProbe * d[i];
    // Residuals that cannot be evaluated at the probe leave the plain step to the solver's test.
    const qn_Matrix* r0m = &s->spareResiduals;
    if (!cached) {
        if (qk_failed(st = qn_matrixResize(at.get(), 1, m))) return st;
        if (qk_failed(s->residualFunction(s, &s->parameters, at.get(), userData))) return qn_kOk;
        r0m = at.get();
    }
    if (qk_failed(s->residualFunction(s, probe.get(), curvature.get(), userData))) return qn_kOk;
    // r'' = 2 / h ((r(x + h v) - r(x)) / h - J v) with the plain move v = -step.
    double* r2 = curvature[0];
    const double* r0 = r0m->rows[0];
    for (std::int32_t k = 0; k < m; ++k) r2[k] = (r2[k] - r0[k]) / kProbe;
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = s->jacobian.rows[i];
        for (std::int32_t k = 0; k < m; ++k) r2[k] += row[k] * d[i];
    }
    for (std::int32_t k = 0; k < m; ++k) r2[k] *= 2.0 / kProbe;
    // The acceleration is -(J J^T + lambda I)^-1 J r''; the move becomes v plus half of it.
    if (qk_failed(st = qn_matrixMulTransposed(curvature.get(), &s->jacobian, pull.get())) ||
        qk_failed(st = solver.solve(normal, pull.get(), correction.get(), userData)))
        return st;
    const double* a = correction[0];
    double plain = 0.0, bend = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        plain += d[i] * d[i];
        bend += a[i] * a[i];
    }
    if (!(2.0 * std::sqrt(bend) <= kLargest * std::sqrt(plain))) return qn_kOk;
    for (std::int32_t i = 0; i < n; ++i) step->rows[0][i] += 0.5 * a[i];
    return qn_kOk;
}

class ScopedCamera {
  public:
    ScopedCamera() = default;
    ~ScopedCamera() { qn_homographyCameraRelease(&c_); }
    ScopedCamera(const ScopedCamera&) = delete;
    ScopedCamera& operator=(const ScopedCamera&) = delete;
    qn_HomographyCamera* get() { return &c_; }

  private:
    qn_HomographyCamera c_{};
};

class ScopedSolver {
  public:
    ScopedSolver() { qn_lmInitDefaults(&s_); }
    ~ScopedSolver() { qn_lmClear(&s_); }
    ScopedSolver(const ScopedSolver&) = delete;
    ScopedSolver& operator=(const ScopedSolver&) = delete;
    qn_LmSolver* get() { return &s_; }

  private:
    qn_LmSolver s_{};
};

}  // namespace

qk_Status qn_homographyCameraInit(qn_HomographyCamera* c) {
    qn_matrixInit(&c->planePoints);
    qn_matrixInit(&c->imagePoints);
    static constexpr double kIdentityH[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    static constexpr double kIdentityK[5] = {1, 0, 0, 1, 0};
    std::memcpy(c->forward, kIdentityH, sizeof kIdentityH);
    std::memcpy(c->inverse, kIdentityH, sizeof kIdentityH);
    std::memcpy(c->intrinsics, kIdentityK, sizeof kIdentityK);
    std::memcpy(c->inverseIntrinsics, kIdentityK, sizeof kIdentityK);
    c->kc = nullptr;
    c->kcCount = 0;
    qn_distortionRecordInit(&c->record, 3);
    c->planeNormalisation = {0.0, 0.0, 0.0};
    c->imageNormalisation = {0.0, 0.0, 0.0};
    const qk_Status st = allocZeroedArray(1, &c->kc);
    if (qk_succeeded(st)) c->kcCount = 1;
    return st;
}

qk_Status qn_homographyCameraCopy(qn_HomographyCamera* d, const qn_HomographyCamera* s) {
    if (d == s) return qn_kOk;
    ScopedMatrix plane, image;
    ScopedBlock<double> kc;
    qk_Status st;
    if (qk_failed(st = qn_matrixCopy(plane.get(), &s->planePoints)) ||
        qk_failed(st = qn_matrixCopy(image.get(), &s->imagePoints)) ||
        qk_failed(st = kc.allocate(s->kcCount)))
        return st;
    if (s->kcCount > 0) std::memcpy(kc.get(), s->kc, static_cast<std::size_t>(s->kcCount) * 8);
    moveMatrix(&d->planePoints, plane.get());
    moveMatrix(&d->imagePoints, image.get());
    releaseArray(&d->kc);
    d->kc = kc.release();
    d->kcCount = s->kcCount;
    std::memcpy(d->forward, s->forward, sizeof d->forward);
    std::memcpy(d->inverse, s->inverse, sizeof d->inverse);
    std::memcpy(d->intrinsics, s->intrinsics, sizeof d->intrinsics);
    std::memcpy(d->inverseIntrinsics, s->inverseIntrinsics, sizeof d->inverseIntrinsics);
    d->record = s->record;
    d->planeNormalisation = s->planeNormalisation;
    d->imageNormalisation = s->imageNormalisation;
    return qn_kOk;
}

qk_Status qn_homographyCameraRelease(qn_HomographyCamera* c) {
    qn_matrixFree(&c->planePoints);
    qn_matrixFree(&c->imagePoints);
    releaseArray(&c->kc);
    c->kcCount = 0;
    return qn_kOk;
}

namespace {

// Whether the plane or the image points of the pairs lie on one line, which determines no
// camera. The test is free of scale, offset and direction: the smaller singular value of the
// centred points against the larger, from their 2x2 scatter. Rounding alone leaves a ratio near
// 1e-8 for points on a line; a real target's spread is many orders above the tolerance. NaN
// coordinates count as collinear too.
bool onOneLine(const qn_CalibPointPair* pp, std::int64_t n, bool image) {
    constexpr double kRatioTolerance = 1e-6;
    auto at = [&](std::int64_t i) {
        return image ? qn_Vec2{pp[i].imageX, pp[i].imageY} : qn_Vec2{pp[i].planeX, pp[i].planeY};
    };
    double mx = 0, my = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        mx += at(i).x;
        my += at(i).y;
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0, sxy = 0, syy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double dx = at(i).x - mx, dy = at(i).y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // Eigenvalues of the scatter: the larger in closed form, the smaller as det / larger (no
    // cancellation). Their square roots are the singular values of the centred points.
    const double half = 0.5 * (sxx + syy);
    const double larger = half + std::hypot(0.5 * (sxx - syy), sxy);
    const double smaller = (sxx * syy - sxy * sxy) / larger;
    return !(smaller >= kRatioTolerance * kRatioTolerance * larger) || !(larger > 0);
}

}  // namespace

qk_Status qn_calibSolveFromPoints(qn_CalibXform* calibration, const qk_Array* pairs,
                                  std::uint32_t model) {
    if (calibration == nullptr || pairs == nullptr) return qk_kBadArgument;
    if (pairs->elementSize != sizeof(qn_CalibPointPair)) return qn_kShapeMismatch;
    if (pairs->count < 9) return qn_kCalibTooFewPoints;
    // 2N residuals and the 2N x 9 system have 32-bit dimensions.
    if (pairs->count > (INT32_MAX - 16) / 2) return qn_kShapeMismatch;
    std::int32_t count;
    if (model == 6 || qk_failed(qn_distortionCoefCount(model, &count))) return qn_kCalibBadModel;
    // Points on one line give the direct linear transform a null vector that can look sound.
    const auto* pp = static_cast<const qn_CalibPointPair*>(pairs->data);
    if (onOneLine(pp, pairs->count, false) || onOneLine(pp, pairs->count, true))
        return qn_kCalibBadPoints;

    // Fit and refine apart from the calibration, which takes the result only when it is whole.
    ScopedSolver solver;
    ScopedCamera camera;
    qn_DistortionRecord record;
    qn_distortionRecordInit(&record, model);
    const qn_CalibSolveSettings& settings = qn_kCalibSolveSettings;
    double sum;
    qk_Status st;
    if (qk_failed(st = qn_homographyCameraInit(camera.get())) ||
        qk_failed(st = qn_homographyCameraFit(camera.get(), solver.get(), pairs, &record,
                                              settings.tolerance, settings.tolerance,
                                              settings.maxOuterIterations)) ||
        qk_failed(st = qn_homographyCameraRefine(camera.get(), solver.get(), &sum)))
        return st;
    qk_Array kept{};
    const char* first = static_cast<const char*>(pairs->data);
    if (qk_failed(st = qk_arrayInitRange(&kept, sizeof(qn_CalibPointPair), first,
                                         first + pairs->count * sizeof(qn_CalibPointPair), nullptr,
                                         &qk_defaultArrayAllocator)))
        return st;
    qk_arraySwap(&kept, &calibration->pointPairs);
    qk_arrayDestroy(&kept);
    std::swap(*calibration->homographyCamera, *camera.get());
    calibration->homography = 1;
    calibration->direction = 1;
    *calibration->distortion = record;
    calibration->modelPrepared = 0;
    return qn_kOk;
}

qk_Status qn_homographyCameraFit(qn_HomographyCamera* c, qn_LmSolver* solver, const qk_Array* pairs,
                                 const qn_DistortionRecord* record, double targetTolerance,
                                 double changeTolerance, std::int32_t maxOuterIterations) {
    if (pairs->elementSize != sizeof(qn_CalibPointPair) || pairs->count < 1 ||
        pairs->count > (INT32_MAX - 16) / 2)
        return qn_kShapeMismatch;
    const auto n = static_cast<std::int32_t>(pairs->count);
    const qn_CalibPointPair* pp = static_cast<const qn_CalibPointPair*>(pairs->data);
    std::int32_t k;
    qk_Status st;
    if (qk_failed(st = qn_distortionCoefCount(record->model, &k))) return st;
    if (qk_failed(st = qn_matrixResize(&c->planePoints, 1, 2 * n)) ||
        qk_failed(st = qn_matrixResize(&c->imagePoints, 1, 2 * n)))
        return st;
    double* P = c->planePoints.rows[0];
    double* I = c->imagePoints.rows[0];
    for (std::int32_t i = 0; i < n; ++i) {
        P[2 * i] = pp[i].planeX;
        P[2 * i + 1] = pp[i].planeY;
        I[2 * i] = pp[i].imageX;
        I[2 * i + 1] = pp[i].imageY;
    }
    qn_PointNormalisation& pn = c->planeNormalisation;
    qn_PointNormalisation& in = c->imageNormalisation;
    if (qk_failed(st = qn_pointsNormalize(&c->planePoints, &pn.s, &pn.ox, &pn.oy)) ||
        qk_failed(st = qn_pointsNormalize(&c->imagePoints, &in.s, &in.ox, &in.oy)))
        return st;
    c->record = *record;
    ScopedBlock<double> kc;
    if (qk_failed(st = kc.allocate(k))) return st;
    releaseArray(&c->kc);
    c->kc = kc.release();
    c->kcCount = k;

    ScopedMatrix start;
    if (qk_failed(st = qn_matrixResize(start.get(), 1, k + 13)) ||
        qk_failed(st =
                      qn_lmSetup(solver, qn_homographyCameraResiduals,
                                 qn_lmForwardDifferenceJacobian, 2 * n, k + 13, start.get(), 1, c)))
        return st;
    solver->jacobianFunction = qn_homographyCameraJacobian;
    solver->stepFunction = geodesicStep;
    solver->maxOuterIterations = maxOuterIterations;
    solver->targetTolerance = targetTolerance;
    solver->changeTolerance = changeTolerance;

    double* p = solver->parameters.rows[0];
    double h[8];
    if (qk_failed(st = initialHomography(c, h))) return st;
    const double identityK[5] = {1.0, 0.0, 0.0, 1.0, 0.0};
    std::memcpy(p + k, identityK, sizeof identityK);
    std::memcpy(p + k + 5, h, sizeof h);
    unpack(c, p);
    if (qk_failed(st = record->model == 3 ? initialRadial(c, p) : initialDistortion(c, p)))
        return st;
    unpack(c, p);
    if (qk_failed(st = denormalize(c))) return st;
    return computeInverses(c);
}

qk_Status qn_homographyCameraRefine(qn_HomographyCamera* c, qn_LmSolver* solver,
                                    double* sumOfSquares) {
    solver->userData = c;
    qk_Status st = qn_lmRun(solver, sumOfSquares);
    if (qk_failed(st)) return st;
    if (solver->parameters.columnCount != c->kcCount + 13) return qn_kShapeMismatch;
    unpack(c, solver->parameters.rows[0]);
    if (qk_failed(st = denormalize(c)) || qk_failed(st = computeInverses(c))) return st;
    return qk_checkTimeouts();
}

qk_Status qn_homographyCameraResiduals(qn_LmSolver*, const qn_Matrix* parameters,
                                       qn_Matrix* residuals, void* userData) {
    const qn_HomographyCamera* c = static_cast<const qn_HomographyCamera*>(userData);
    const std::int32_t k = c->kcCount, n = c->planePoints.columnCount / 2;
    const double* p = parameters->rows[0];
    const double* K = p + k;
    const double* h = p + k + 5;
    const double* P = c->planePoints.rows[0];
    const double* I = c->imagePoints.rows[0];
    double* r = residuals->rows[0];
    // qn_distortPoint's checks of the model and count, once; its kernel inlined.
    const bool valid =
        k == 0 || (c->record.model != 6 && qk_succeeded(checkDistortionCount(k, &c->record)));
    return withDistortion(p, k, &c->record, [&](auto&& distort) {
        for (std::int32_t i = 0; i < n; ++i) {
            const double X = P[2 * i], Y = P[2 * i + 1];
            const double w = h[6] * X + h[7] * Y + 1.0;
            if (!(std::fabs(w) > 1e-10)) return qn_kCalibMapsToInfinity;
            qn_Vec2 q{(h[0] * X + h[1] * Y + h[2]) / w, (h[3] * X + h[4] * Y + h[5]) / w};
            if (!valid) return qn_kCalibBadModel;
            const qk_Status st = distort(q, &q);
            if (qk_failed(st)) return st;
            r[2 * i] = K[0] * q.x + K[1] * q.y + K[2] - I[2 * i];
            r[2 * i + 1] = K[3] * q.y + K[4] - I[2 * i + 1];
        }
        return qn_kOk;
    });
}

qk_Status qn_homographyCameraMapForward(const qn_HomographyCamera* c, double* x, double* y,
                                        double planeX, double planeY) {
    qn_Vec2 q;
    qk_Status st = throughHomography(c->forward, planeX, planeY, 1e-10, &q.x, &q.y);
    if (qk_failed(st) || qk_failed(st = qn_distortPoint(c->kc, c->kcCount, &q, &c->record, &q)))
        return st;
    const double* K = c->intrinsics;
    *x = K[0] * q.x + K[1] * q.y + K[2];
    *y = K[3] * q.y + K[4];
    return qn_kOk;
}

qk_Status qn_homographyCameraMapBackward(const qn_HomographyCamera* c, double* x, double* y,
                                         double pixelX, double pixelY) {
    const double* k = c->inverseIntrinsics;
    qn_Vec2 q{k[0] * pixelX + k[1] * pixelY + k[2], k[3] * pixelY + k[4]};
    qk_Status st = qn_undistortPoint(c->kc, c->kcCount, &q, &c->record, nullptr, &q);
    if (qk_failed(st)) return st;
    return throughHomography(c->inverse, q.x, q.y, 1e-10, x, y);
}

qk_Status qn_solveModel1Angle(double a, double b, double c, double d, double r, double* out) {
    return qn_internal::solveModel1AngleFrom(a, b, c, d, r, std::atan2(r, 1.0), out);
}

qk_Status qn_internal::solveModel1AngleFrom(double a, double b, double c, double d, double r,
                                            double start, double* out) {
    if (!(std::fabs(b) > 1e-10) || !(std::fabs(d) > 1e-10)) return qn_kCalibDivideByZero;
    // f(theta) leaves tan(theta / b) and cos(theta / d) behind: the derivative at an accepted
    // theta reuses them instead of evaluating them again.
    double tb = 0.0, cd = 0.0;
    const auto f = [&](double t) {
        tb = std::tan(t / b);
        const double x = t / d;
        cd = std::cos(x);
        return a * tb + c * std::sin(x) - r;
    };
    double theta = start, lambda = 0.001, F = f(theta);
    for (int outer = 0; outer < 100; ++outer) {
        const double fp = (c / d) * cd + (a / b) * (1.0 + tb * tb);
        const double g = F * fp;
        double Fn;
        for (int tries = 1;; ++tries) {
            const double delta = -g / (fp * fp + lambda);
            theta += delta;
            Fn = f(theta);
            if (std::fabs(Fn) > std::fabs(F)) {
                theta -= delta;
                lambda *= 10.0;
            } else {
                lambda *= 0.1;
                break;
            }
            if (tries == 15) {
                *out = theta;
                return qn_kOk;
            }
        }
        const double change = std::fabs(F - Fn);
        F = Fn;
        if (change < 1e-12 || std::fabs(Fn) < 1e-12) break;
    }
    *out = theta;
    return qn_kOk;
}

qk_Status qn_pointsNormalize(qn_Matrix* points, double* s, double* ox, double* oy) {
    const std::int32_t n = points->columnCount / 2;
    if (points->rowCount != 1 || n < 1) return qn_kCalibBadPoints;
    double* p = points->rows[0];
    double mx = 0.0, my = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        mx += p[2 * i];
        my += p[2 * i + 1];
    }
    mx /= n;
    my /= n;
    double m = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        p[2 * i] -= mx;
        p[2 * i + 1] -= my;
        m += std::hypot(p[2 * i], p[2 * i + 1]);
    }
    m /= n;
    if (!(m >= 1e-100)) return qn_kCalibBadPoints;
    const double scale = 1.0 / (std::sqrt(2.0) * m);
    for (std::int32_t i = 0; i < 2 * n; ++i) p[i] *= scale;
    *s = scale;
    *ox = -scale * mx;
    *oy = -scale * my;
    return qn_kOk;
}

qk_Status qn_matrixNullVector(const qn_Matrix* a, qn_Matrix* out) {
    const std::int32_t rows = a->rowCount, n = a->columnCount;
    if (n < 1) return qn_kShapeMismatch;
    // The decomposition needs at least as many rows as columns; zero rows change nothing.
    ScopedMatrix padded, u, s, v;
    const qn_Matrix* m = a;
    qk_Status st;
    if (rows < n) {
        if (qk_failed(st = qn_matrixResize(padded.get(), n, n))) return st;
        for (std::int32_t i = 0; i < rows; ++i)
            std::memcpy(padded[i], a->rows[i], static_cast<std::size_t>(n) * 8);
        m = padded.get();
    }
    if (qk_failed(st = qn_matrixSvd(m, u.get(), s.get(), v.get()))) return st;
    std::int32_t j = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (s[i][i] < s[j][j]) j = i;
    if (qk_failed(st = qn_matrixResize(out, 1, n))) return st;
    for (std::int32_t i = 0; i < n; ++i) out->rows[0][i] = v[i][j];
    return qn_kOk;
}

qk_Status qn_initialDistortionEstimate(double* fx, double* fy, double* s, double cx, double cy,
                                       const qk_Array* views, const qn_DistortionRecord* record,
                                       const qn_Mat3* homographies, qk_Array* coefficients,
                                       double conditionLimit) {
    std::int32_t count;
    if (record->model == 6 || qk_failed(qn_distortionCoefCount(record->model, &count)))
        return qn_kCalibBadModel;
    if (coefficients->elementSize != 8 || views->elementSize != sizeof(qk_Array))
        return qn_kShapeMismatch;
    qk_Status st;
    const auto setCoefficients = [&](std::initializer_list<double> values) {
        qk_Status s2 = qk_arrayResize(coefficients, count);
        if (qk_succeeded(s2) && count > 0) {
            double* d = static_cast<double*>(coefficients->data);
            std::int32_t i = 0;
            for (double v : values)
                if (i < count) d[i++] = v;
            for (; i < count; ++i) d[i] = 0.0;
        }
        return s2;
    };
    if (record->model != 0 && record->model != 1) return setCoefficients({});
    if (!(std::fabs(*fx) > 1e-15) || !(std::fabs(*fy) > 1e-15)) return qn_kCalibDivideByZero;

    // Every pair: the plane point through its view's homography to (u, v), the image point in
    // normalised intrinsic coordinates m.
    std::int64_t total = 0;
    const qk_Array* list = static_cast<const qk_Array*>(views->data);
    for (std::int64_t v = 0; v < views->count; ++v) {
        if (list[v].elementSize != sizeof(qn_CalibPointPair)) return qn_kShapeMismatch;
        total += list[v].count;
    }
    if (total > (INT32_MAX - 16) / 2) return qn_kShapeMismatch;
    const auto forEachPair = [&](auto&& body) -> qk_Status {
        std::int32_t index = 0;
        for (std::int64_t v = 0; v < views->count; ++v) {
            const double* h = &homographies[v].m00;
            const double hh[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
            const qn_CalibPointPair* pp = static_cast<const qn_CalibPointPair*>(list[v].data);
            for (std::int64_t i = 0; i < list[v].count; ++i, ++index) {
                double u, w;
                const qk_Status s2 =
                    throughHomography(hh, pp[i].planeX, pp[i].planeY, 1e-15, &u, &w);
                if (qk_failed(s2)) return s2;
                const double my = (pp[i].imageY - cy) / *fy;
                const double mx = (pp[i].imageX - *s * my - cx) / *fx;
                body(index, u, w, mx, my);
            }
        }
        return qn_kOk;
    };

    if (record->model == 0) {
        double sdd = 0.0, sdm = 0.0;
        st = forEachPair([&](std::int32_t, double u, double v, double mx, double my) {
            const double r = std::hypot(u, v);
            if (!(r > 0.0)) return;
            const double g = std::sin(std::atan2(r, 1.0)) / r;
            sdd += g * g * (u * u + v * v);
            sdm += g * (u * mx + v * my);
        });
        if (qk_failed(st)) return st;
        if (!(std::fabs(sdd) >= 1e-15)) return qn_kCalibDivideByZero;
        const double lambda = sdm / sdd;
        *fx *= lambda;
        *fy *= lambda;
        *s *= lambda;
        return setCoefficients({1.0, 0.0, 0.0});
    }

    // Model 1 with b = d = 1 and the centre at 0: r_d = c0 tan(theta) + c1 sin(theta) with
    // theta = atan(r), so m = c0 (u, v) + c1 (u, v) / sqrt(1 + r^2): one row per coordinate.
    ScopedMatrix a, b, x;
    if (qk_failed(st = qn_matrixResize(a.get(), static_cast<std::int32_t>(2 * total), 2)) ||
        qk_failed(st = qn_matrixResize(b.get(), static_cast<std::int32_t>(2 * total), 1)))
        return st;
    st = forEachPair([&](std::int32_t i, double u, double v, double mx, double my) {
        const double q = 1.0 / std::sqrt(1.0 + u * u + v * v);
        a[2 * i][0] = u;
        a[2 * i][1] = u * q;
        a[2 * i + 1][0] = v;
        a[2 * i + 1][1] = v * q;
        b[2 * i][0] = mx;
        b[2 * i + 1][0] = my;
    });
    if (qk_failed(st) ||
        qk_failed(st = qn_matrixSolveLeastSquares(a.get(), b.get(), x.get(), conditionLimit)))
        return st;
    return setCoefficients({x[0][0], 1.0, x[1][0], 1.0, 0.0, 0.0});
}
