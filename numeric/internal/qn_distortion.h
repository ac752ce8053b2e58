// The distortion of each model on coefficients whose model and count the caller has checked
// (as qn_distortPoint checks them): one point, a map of many points and the calibration fit's
// residuals go through the same code.
#pragma once

#include <cmath>
#include <cstdint>

#include <tqx/numeric/qn_calib.h>

namespace qn_internal {

inline constexpr double kDistortionZero = 1e-15;     // radii and coefficients taken as zero
inline constexpr double kDistortionDivisor = 1e-10;  // k of model 0, b and d of model 1

// qn_solveModel1Angle's damped steps from a given start in place of atan(r).
qk_Status solveModel1AngleFrom(double a, double b, double c, double d, double r, double start,
                               double* theta);

// The count the distortion routines need for the record: its model's, and for model 2 also the
// one its radial and tangential-scale counts index.
inline qk_Status checkDistortionCount(std::int32_t count, const qn_DistortionRecord* record) {
    std::int32_t need = 0;
    if (qk_failed(qn_distortionCoefCount(record->model, &need)) || count != need)
        return qn_kCalibBadModel;
    if (record->model == 2 &&
        std::uint64_t{record->radialCount} + record->extraCount + 4 != std::uint64_t(count))
        return qn_kCalibBadModel;
    return qn_kOk;
}

// |(x, y)| as the square root of the sum of squares (within 2 ulp of hypot), by hypot only where
// the squares would overflow or fall below the normal range.
inline double radius(double x, double y) {
    const double s = x * x + y * y;
    return s < 1e300 && s > 1e-300 ? std::sqrt(s) : std::hypot(x, y);
}

// theta = atan(r) is atan2(r, 1) for r >= 0.
inline qk_Status distort0(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const double k = kc[0];
    const qn_Vec2 c{kc[1], kc[2]};
    if (std::fabs(k) <= kDistortionDivisor) return qn_kCalibDivideByZero;
    const double dx = p.x - c.x, dy = p.y - c.y, r = radius(dx, dy);
    if (r < kDistortionZero) {
        *out = c;
        return qn_kOk;
    }
    const double rd = std::sin(std::atan(r) / k);
    *out = {c.x + dx / r * rd, c.y + dy / r * rd};
    return qn_kOk;
}

inline qk_Status distort1(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const double a = kc[0], b = kc[1], c = kc[2], d = kc[3];
    const qn_Vec2 centre{kc[4], kc[5]};
    if (std::fabs(b) <= kDistortionDivisor || std::fabs(d) <= kDistortionDivisor)
        return qn_kCalibDivideByZero;
    const double vx = p.x - centre.x, vy = p.y - centre.y, r = radius(vx, vy);
    if (r < kDistortionZero) {
        *out = centre;
        return qn_kOk;
    }
    const double theta = std::atan(r);
    const double rd = a * std::tan(theta / b) + c * std::sin(theta / d);
    *out = {centre.x + vx / r * rd, centre.y + vy / r * rd};
    return qn_kOk;
}

inline qk_Status distort2(const double* kc, std::int32_t count, const qn_DistortionRecord* record,
                          const qn_Vec2& p, qn_Vec2* out) {
    const std::int32_t n = count, m = static_cast<std::int32_t>(record->radialCount);
    const double cx = kc[n - 1], cy = kc[n - 2];
    const double dx = p.x - cx, dy = p.y - cy, r2 = dx * dx + dy * dy;
    double A = 1.0, B = 1.0, power = 1.0;
    for (std::int32_t i = 1; i <= m; ++i) A += kc[1 + i] * (power *= r2);
    power = 1.0;
    for (std::int32_t j = 1; j <= n - 4 - m; ++j) B += kc[m + 1 + j] * (power *= r2);
    const double p1 = kc[0], p2 = kc[1];
    const double tx = 2.0 * p1 * dx * dy + p2 * (r2 + 2.0 * dx * dx);
    const double ty = p1 * (r2 + 2.0 * dy * dy) + 2.0 * p2 * dx * dy;
    *out = {A * dx + B * tx + cx, A * dy + B * ty + cy};
    return qn_kOk;
}

inline qk_Status distort3(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const double f = 1.0 + kc[0] * (p.x * p.x + p.y * p.y);
    *out = {p.x * f, p.y * f};
    return qn_kOk;
}

inline qk_Status distort5(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const qn_Vec2 c{kc[1], kc[2]};
    const qn_Vec2 d{p.x - c.x, p.y - c.y};
    qn_Vec2 q;
    const qk_Status st = qn_radialInverse(kc[0], &d, &q);
    if (qk_failed(st)) return st;
    *out = {c.x + q.x, c.y + q.y};
    return qn_kOk;
}

// Calls body with the kernel of the record's model, a callable (point, out) -> status; models 4,
// 7 and an empty block leave the point as it is.
template <class Body>
qk_Status withDistortion(const double* kc, std::int32_t count, const qn_DistortionRecord* record,
                         Body&& body) {
    if (count == 0)
        return body([](const qn_Vec2& p, qn_Vec2* q) {
            *q = p;
            return qn_kOk;
        });
    switch (record->model) {
        case 0:
            return body([kc](const qn_Vec2& p, qn_Vec2* q) { return distort0(kc, p, q); });
        case 1:
            return body([kc](const qn_Vec2& p, qn_Vec2* q) { return distort1(kc, p, q); });
        case 2:
            return body(
                [=](const qn_Vec2& p, qn_Vec2* q) { return distort2(kc, count, record, p, q); });
        case 3:
            return body([kc](const qn_Vec2& p, qn_Vec2* q) { return distort3(kc, p, q); });
        case 5:
            return body([kc](const qn_Vec2& p, qn_Vec2* q) { return distort5(kc, p, q); });
        default:  // 4 and 7
            return body([](const qn_Vec2& p, qn_Vec2* q) {
                *q = p;
                return qn_kOk;
            });
    }
}

}  // namespace qn_internal
