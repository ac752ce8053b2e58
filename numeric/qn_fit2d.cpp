/*
 * Fits a 2D transform that maps source points onto target points with least squared error. One
 * pass over the pairs gathers moment sums, and each closed-form fit works from those sums, with
 * (x, y) for targets and (u, v) for sources. The rigid fit also needs the points again, to choose
 * between a rotation and a reflection by their RMS error. qn_fitTransform2dWeighted ties the steps
 * together: check the parameters, accumulate, fit by kind, measure the RMS error and compare it
 * with the threshold. Null weights there mean a weight of 1 for each pair.
 */
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>

#include <tqx/numeric/qn_fit2d.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_affine2.h>

namespace {

// num / d, formed only when |d| > |num| x 1e-15 (which NaN never passes).
bool quotient(double num, double d, double& q) {
    // The strict comparison also refuses 0 / 0, and q stays unset on refusal, so callers must test
    // the result before using it. An accepted quotient is below about 1e15 in magnitude.
    if (!(std::fabs(d) > std::fabs(num) * 1e-15)) return false;
    q = num / d;
    return true;
}

// Weighted moments about the centroids, and r = 1 / W. Removing the centroids takes the
// translation out of the problem, leaving the 2 x 2 linear part to solve for.
struct Centred {
    double r, uu, vv, uv, ux, vx, uy, vy;
};

// Needs W > 0, which the callers check first. Sources with u = 0, 2, 4 and unit weights have Su =
// 6, Suu = 20, so uu = 20 - 36 / 3 = 8, the sum of squares about the mean 2.
Centred centre(const qn_FitSums& s) {
    const double r = 1.0 / s.W;
    return {r,
            s.Suu - s.Su * s.Su * r,
            s.Svv - s.Sv * s.Sv * r,
            s.Suv - s.Su * s.Sv * r,
            s.Sux - s.Sx * s.Su * r,
            s.Svx - s.Sx * s.Sv * r,
            s.Suy - s.Sy * s.Su * r,
            s.Svy - s.Sy * s.Sv * r};
}

bool finite(const qn_Affine2& a) {
    return std::isfinite(a.tx) && std::isfinite(a.ty) && std::isfinite(a.m00) &&
           std::isfinite(a.m01) && std::isfinite(a.m10) && std::isfinite(a.m11);
}

// Adds the common translation to the four coefficients and stores the result; a transform
// that is not finite (from non-finite points) is degenerate data, never a success.
qk_Status finish(const qn_FitSums& s, double r, double m00, double m01, double m10, double m11,
                 qn_Affine2* out) {
    // The best translation carries the source centroid onto the target centroid, whatever the
    // linear part is.
    const qn_Affine2 a{(s.Sx - m00 * s.Su - m01 * s.Sv) * r,
                       (s.Sy - m10 * s.Su - m11 * s.Sv) * r,
                       m00,
                       m01,
                       m10,
                       m11};
    // out is written only after this test, so a refused fit leaves the caller's transform alone.
    if (!finite(a)) return qn_kFitDegenerate;
    *out = a;
    return qn_kOk;
}

// The fourteen sums in the order of qn_FitSums from Sx on.
struct Accumulator {
    double s[14] = {};
    void add(const qn_Vec2& t, const qn_Vec2& p, double w) {
        // The weight enters each product once, through the weighted coordinate; the other factor
        // stays unweighted.
        const double wx = w * t.x, wy = w * t.y, wu = w * p.x, wv = w * p.y;
        addTerms(wx, wy, wx * t.x, wy * t.y, wx * t.y, wu, wv, wu * p.x, wv * p.y, wu * p.y,
                 wu * t.x, wv * t.x, wu * t.y, wv * t.y);
    }
    // The fourteen terms of one unweighted pair, in the order of the sums.
    static void terms(const qn_Vec2& t, const qn_Vec2& p, double (&out)[14]) {
        const double v[14] = {t.x,       t.y,       t.x * t.x, t.y * t.y, t.x * t.y,
                              p.x,       p.y,       p.x * p.x, p.y * p.y, p.x * p.y,
                              p.x * t.x, p.y * t.x, p.x * t.y, p.y * t.y};
        for (int f = 0; f < 14; ++f) out[f] = v[f];
    }
    void add(const qn_Vec2& t, const qn_Vec2& p) {
        double v[14];
        terms(t, p, v);
        for (int f = 0; f < 14; ++f) s[f] += v[f];
    }
    template <typename... T>
    void addTerms(T... terms) {
        // The comma fold runs left to right, so the position of an argument decides which sum it
        // joins. The argument order in add must match the indices in store.
        int f = 0;
        ((s[f++] += terms), ...);
    }
    // n and W are not part of the fourteen sums; the callers set them afterwards.
    void store(qn_FitSums* sums) const {
        sums->Sx = s[0];
        sums->Sy = s[1];
        sums->Sxx = s[2];
        sums->Syy = s[3];
        sums->Sxy = s[4];
        sums->Su = s[5];
        sums->Sv = s[6];
        sums->Suu = s[7];
        sums->Svv = s[8];
        sums->Suv = s[9];
        sums->Sux = s[10];
        sums->Svx = s[11];
        sums->Suy = s[12];
        sums->Svy = s[13];
    }
};

#if defined(__SSE2__)
// The groups of four pairs of qn_fitSumsAccumulate, two pairs a lane pair: lane l of a product
// is the scalar product of pair l, so every accumulator sees the additions of the portable
// loop. Returns the number of pairs taken.
std::int32_t accumulateGroupsOfFour(const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n,
                                    double (&acc)[14][4]) {
    __m128d lo[14], hi[14];
    for (int f = 0; f < 14; ++f) {
        // These aligned loads and the stores at the end need acc on a 16-byte boundary. A row is
        // 32 bytes, so its element 2 is aligned as well.
        lo[f] = _mm_load_pd(&acc[f][0]);
        hi[f] = _mm_load_pd(&acc[f][2]);
    }
    const auto add = [](__m128d(&a)[14], const qn_Vec2* t, const qn_Vec2* p) {
        // One unaligned load takes x and y together, so the two must be adjacent doubles in
        // qn_Vec2.
        const __m128d t0 = _mm_loadu_pd(&t[0].x), t1 = _mm_loadu_pd(&t[1].x);
        const __m128d p0 = _mm_loadu_pd(&p[0].x), p1 = _mm_loadu_pd(&p[1].x);
        // Regroups two points into one register of x values and one of y values: (x0, y0), (x1,
        // y1) become (x0, x1) and (y0, y1).
        const __m128d x = _mm_unpacklo_pd(t0, t1), y = _mm_unpackhi_pd(t0, t1);
        const __m128d u = _mm_unpacklo_pd(p0, p1), v = _mm_unpackhi_pd(p0, p1);
        // The order must be that of Accumulator::terms, because the portable tail loop adds to the
        // same rows of acc.
        const __m128d terms[14] = {x,
                                   y,
                                   _mm_mul_pd(x, x),
                                   _mm_mul_pd(y, y),
                                   _mm_mul_pd(x, y),
                                   u,
                                   v,
                                   _mm_mul_pd(u, u),
                                   _mm_mul_pd(v, v),
                                   _mm_mul_pd(u, v),
                                   _mm_mul_pd(u, x),
                                   _mm_mul_pd(v, x),
                                   _mm_mul_pd(u, y),
                                   _mm_mul_pd(v, y)};
        for (int f = 0; f < 14; ++f) a[f] = _mm_add_pd(a[f], terms[f]);
    };
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        add(lo, targets + i, sources + i);
        add(hi, targets + i + 2, sources + i + 2);
    }
    for (int f = 0; f < 14; ++f) {
        _mm_store_pd(&acc[f][0], lo[f]);
        _mm_store_pd(&acc[f][2], hi[f]);
    }
    return i;
}
#endif

// The sum of w times the squared distance between each target and its mapped source.
double squaredDistances(const qn_Vec2* targets, const qn_Vec2* sources, const double* weights,
                        std::int32_t n, const qn_Affine2& a) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const qn_Vec2 mapped = qn_internal::mapAffine(a, sources[i]);
        const double dx = targets[i].x - mapped.x, dy = targets[i].y - mapped.y;
        const double e = dx * dx + dy * dy;
        sum += weights != nullptr ? weights[i] * e : e;
    }
    return sum;
}

// squaredDistances of two transforms in one pass, each sum in the order of its own pass: the
// loop is bound by the chain of additions, so the second chain costs next to nothing.
void squaredDistancesOfTwo(const qn_Vec2* targets, const qn_Vec2* sources, const double* weights,
                           std::int32_t n, const qn_Affine2& a, const qn_Affine2& b,
                           double sums[2]) {
    double sa = 0.0, sb = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const qn_Vec2 ma = qn_internal::mapAffine(a, sources[i]);
        const qn_Vec2 mb = qn_internal::mapAffine(b, sources[i]);
        const double ax = targets[i].x - ma.x, ay = targets[i].y - ma.y;
        const double bx = targets[i].x - mb.x, by = targets[i].y - mb.y;
        const double ea = ax * ax + ay * ay, eb = bx * bx + by * by;
        sa += weights != nullptr ? weights[i] * ea : ea;
        sb += weights != nullptr ? weights[i] * eb : eb;
    }
    sums[0] = sa;
    sums[1] = sb;
}

// The rigid fit, with the RMS error of the transform it gives (as qn_fitRmsError or
// qn_fitRmsErrorWeighted computes it).
qk_Status rigidFromSums(const qn_FitSums& s, qn_Affine2* transform, const qn_Vec2* targets,
                        const qn_Vec2* sources, const double* weights, std::int32_t n,
                        double* rmsOut) {
    // Two pairs are not enough here: a rotation and a reflection fit two points equally well.
    if (s.n < 3 || !(s.W > 0.0)) return qn_kFitDegenerate;
    // The rotation first, so that it stays on a tie.
    qn_Affine2 candidates[2];
    int count = 0;
    for (const double sign : {1.0, -1.0}) {
        // For sign = -1 the source is mirrored (v becomes -v) and the same rotation formulas apply
        // to the mirrored points.
        const double sv = sign * s.Sv;
        // C and S are W times the centred sums that multiply cos and sin in the term to be
        // maximised, so the best angle is atan2(S, C). Sources (1, 0), (0, 1), (-1, -1) with
        // targets (0, 1), (-1, 0), (1, -1) give C = 0 and S = 12, a turn of 90 degrees.
        const double C = (sign * s.Svy + s.Sux) * s.W - s.Sx * s.Su - s.Sy * sv;
        const double S = (s.Suy - sign * s.Svx) * s.W + s.Sx * sv - s.Sy * s.Su;
        // With both near 0 no angle is better than another, as when all sources coincide, so this
        // candidate is dropped.
        if (std::fabs(C) <= 1e-15 && std::fabs(S) <= 1e-15) continue;
        const double theta = std::atan2(S, C);
        const double co = std::cos(theta), si = std::sin(theta);
        // The mirrored case folds the sign of v into the second column, giving a matrix of
        // determinant -1 that applies to the unmirrored sources.
        candidates[count++] = {(s.Sx - co * s.Su + si * sv) / s.W,
                               (s.Sy - si * s.Su - co * sv) / s.W,
                               co,
                               sign > 0.0 ? -si : si,
                               si,
                               sign > 0.0 ? co : -co};
    }
    if (count == 0) return qn_kFitDegenerate;
    if (n < 1) return qn_kFitDegenerate;
    // The divisor comes from the points passed in and not from s.W, so the error is that of these
    // points even if the sums were built elsewhere.
    double divisor = n;
    if (weights != nullptr) {
        divisor = 0.0;
        for (std::int32_t i = 0; i < n; ++i) divisor += weights[i];
        if (!(divisor > 0.0)) return qn_kFitDegenerate;
    }
    double sums[2];
    if (count == 2) {
        squaredDistancesOfTwo(targets, sources, weights, n, candidates[0], candidates[1], sums);
    } else {
        sums[0] = squaredDistances(targets, sources, weights, n, candidates[0]);
    }
    double bestRms = std::numeric_limits<double>::infinity();
    int best = -1;
    for (int c = 0; c < count; ++c) {
        const double rms = std::sqrt(sums[c] / divisor);
        // A NaN error is never smaller, so NaN points keep no candidate.
        if (rms < bestRms) {
            bestRms = rms;
            best = c;
        }
    }
    // best is still -1 when each error was NaN or infinite, since neither is below the starting
    // infinity.
    if (best < 0 || !finite(candidates[best])) return qn_kFitDegenerate;
    *transform = candidates[best];
    *rmsOut = bestRms;
    return qn_kOk;
}

}  // namespace

qk_Status qn_fitParamsInit(qn_FitParams* params) {
    // With an infinite threshold, any finite error counts as within it.
    params->rmsThreshold = std::numeric_limits<double>::infinity();
    params->kind = qn_kFitAffine;
    return qn_kOk;
}

qk_Status qn_fitResultInit(qn_FitResult* result) {
    result->withinThreshold = 0;
    const qk_Status st = qn_affine2SetIdentity(&result->transform);
    if (qk_succeeded(st)) result->rms = 0.0;
    return st;
}

qk_Status qn_fitSumsAccumulate(const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n,
                               qn_FitSums* sums) {
    const qk_Status st = qk_fillBytes(0, sizeof(qn_FitSums), sums);
    if (qk_failed(st)) return st;
    // Four independent accumulators, one per pair of a group of four: the same sums up to the
    // order of rounding, with four times the independent additions in flight. They are kept
    // field by field, each field's four in two whole lanes pairs.
    alignas(16) double acc[14][4] = {};
    std::int32_t i = 0;
#if defined(__SSE2__)
    i = accumulateGroupsOfFour(targets, sources, n, acc);
#endif
    // Takes the groups of four where the vector version is not built; after that version has run,
    // fewer than four pairs remain and this loop does nothing.
    for (; i + 4 <= n; i += 4) {
        double v[4][14];
        for (int l = 0; l < 4; ++l) Accumulator::terms(targets[i + l], sources[i + l], v[l]);
        for (int f = 0; f < 14; ++f)
            for (int l = 0; l < 4; ++l) acc[f][l] += v[l][f];
    }
    // The remaining pairs go to accumulator 0. With n = 10, pairs 8 and 9 join pairs 0 and 4
    // there.
    for (; i < n; ++i) {
        double v[14];
        Accumulator::terms(targets[i], sources[i], v);
        for (int f = 0; f < 14; ++f) acc[f][0] += v[f];
    }
    Accumulator total;
    // The grouping of this addition affects rounding; both builds share it, so they combine the
    // four partial sums alike.
    for (int f = 0; f < 14; ++f) total.s[f] = (acc[f][0] + acc[f][1]) + (acc[f][2] + acc[f][3]);
    total.store(sums);
    sums->n = n;
    // Unit weights, so the fits can use W without knowing which accumulator ran.
    sums->W = n;
    return qn_kOk;
}

qk_Status qn_fitSumsAccumulateWeighted(const qn_Vec2* targets, const qn_Vec2* sources,
                                       const double* weights, std::int32_t n, qn_FitSums* sums) {
    const qk_Status st = qk_fillBytes(0, sizeof(qn_FitSums), sums);
    if (qk_failed(st)) return st;
    // A single accumulator adds the pairs in input order. The weights are not checked here; the
    // fits refuse a total that is not positive.
    Accumulator acc;
    double W = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        acc.add(targets[i], sources[i], weights[i]);
        W += weights[i];
    }
    acc.store(sums);
    sums->n = n;
    sums->W = W;
    return qn_kOk;
}

qk_Status qn_fitAffineFromSums(const qn_FitSums* sums, qn_Affine2* transform) {
    // Six unknowns need three pairs at two equations each. The negated test also refuses a NaN W.
    if (sums->n < 3 || !(sums->W > 0.0)) return qn_kFitDegenerate;
    const Centred c = centre(*sums);
    // Determinant of the 2 x 2 normal equations, which Cramer's rule solves below; it vanishes
    // when the sources lie on one line. Sources (0, 0), (1, 0), (0, 1) with target x = 1, 3, 4
    // give uu = vv = 2/3, uv = -1/3, d = 1/3, then m00 = 2, m01 = 3 and tx = 1.
    const double d = c.vv * c.uu - c.uv * c.uv;
    double m00, m01, m10, m11;
    if (!quotient(c.ux * c.vv - c.vx * c.uv, d, m00) ||
        !quotient(c.vx * c.uu - c.ux * c.uv, d, m01) ||
        !quotient(c.uy * c.vv - c.vy * c.uv, d, m10) ||
        !quotient(c.vy * c.uu - c.uy * c.uv, d, m11))
        return qn_kFitDegenerate;
    return finish(*sums, c.r, m00, m01, m10, m11, transform);
}

qk_Status qn_fitOrthogonalAffineFromSums(const qn_FitSums* sums, qn_Affine2* transform) {
    if (sums->n < 3 || !(sums->W > 0.0)) return qn_kFitDegenerate;
    const Centred c = centre(*sums);
    // The multiplier t of the orthogonality constraint takes the place of the cross moment:
    // the root of a t^2 + b t + c = 0 equal to (-b + sqrt(b^2 - 4ac)) / (2a), formed without
    // cancellation.
    const double qa = c.vy * c.uy + c.vx * c.ux;
    const double qb = (c.vy * c.vy + c.vx * c.vx) * c.uu + (c.uy * c.uy + c.ux * c.ux) * c.vv;
    const double qc = qa * c.vv * c.uu;
    double t;
    // A tiny qa would make the quadratic formula divide by almost nothing, so the equation is then
    // treated as linear, with t = -qc / qb.
    if (std::fabs(qa) >= 4e-11) {
        // For non-negative weights qb is at least 2 |qa| sqrt(uu vv) in exact arithmetic, so a
        // slightly negative value is rounding and is set to 0.
        double disc = qb * qb - 4.0 * qa * qc;
        if (disc < -4e-11) return qn_kFitDegenerate;
        if (disc < 0.0) disc = 0.0;
        const double s = std::sqrt(disc);
        // Each form adds two terms of the same sign. With qa = 1, qb = 5, qc = 4: s = 3 and t = 4
        // / -4 = -1, which solves 1 - 5 + 4 = 0.
        const bool ok =
            qb >= 0.0 ? quotient(qc, -(s + qb) / 2.0, t) : quotient((qb - s) * -0.5, qa, t);
        if (!ok) return qn_kFitDegenerate;
    } else if (!quotient(-qc, qb, t)) {
        return qn_kFitDegenerate;
    }
    const double d = c.uu * c.vv - t * t;
    double m00, m01, m10, m11;
    if (!quotient(t * c.vx + c.ux * c.vv, d, m00) || !quotient(t * c.ux + c.vx * c.uu, d, m01) ||
        !quotient(t * c.vy + c.uy * c.vv, d, m10) || !quotient(t * c.uy + c.vy * c.uu, d, m11))
        return qn_kFitDegenerate;
    return finish(*sums, c.r, m00, m01, m10, m11, transform);
}

qk_Status qn_fitSimilarityFromSums(const qn_FitSums* sums, qn_Affine2* transform) {
    const qn_FitSums& s = *sums;
    // Four unknowns, so two pairs are enough.
    if (s.n < 2 || !(s.W > 0.0)) return qn_kFitDegenerate;
    // W times the centred uu + vv, which is 0 when all sources coincide; quotient then refuses.
    const double D = (s.Svv + s.Suu) * s.W - s.Su * s.Su - s.Sv * s.Sv;
    double a, b;
    if (!quotient((s.Svy + s.Sux) * s.W - s.Sx * s.Su - s.Sy * s.Sv, D, a) ||
        !quotient((s.Suy - s.Svx) * s.W + s.Sx * s.Sv - s.Sy * s.Su, D, b))
        return qn_kFitDegenerate;
    // The matrix (a, -b; b, a) is a rotation times a uniform scale and cannot be a reflection.
    // Sources (0, 0), (1, 0) with targets (0, 0), (0, 2) give D = 1, a = 0, b = 2: a quarter turn
    // at scale 2.
    return finish(s, 1.0 / s.W, a, -b, b, a, transform);
}

// The sums must come from the same points and weights: the sums determine the candidates, while
// the points decide which one is kept.
qk_Status qn_fitRigidFromSums(const qn_FitSums* sums, qn_Affine2* transform, const qn_Vec2* targets,
                              const qn_Vec2* sources, const double* weights, std::int32_t n) {
    double rms = 0.0;
    return rigidFromSums(*sums, transform, targets, sources, weights, n, &rms);
}

qk_Status qn_fitRmsError(const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n,
                         const qn_Affine2* transform, double* rms) {
    if (n < 1) return qn_kFitDegenerate;
    *rms = std::sqrt(squaredDistances(targets, sources, nullptr, n, *transform) / n);
    return qn_kOk;
}

qk_Status qn_fitRmsErrorWeighted(const qn_Vec2* targets, const qn_Vec2* sources,
                                 const double* weights, std::int32_t n, const qn_Affine2* transform,
                                 double* rms) {
    if (n < 1) return qn_kFitDegenerate;
    double W = 0.0;
    for (std::int32_t i = 0; i < n; ++i) W += weights[i];
    // Also stops a NaN total; rms is left unwritten.
    if (!(W > 0.0)) return qn_kFitDegenerate;
    *rms = std::sqrt(squaredDistances(targets, sources, weights, n, *transform) / W);
    return qn_kOk;
}

qk_Status qn_fitTransform2dWeighted(const qn_FitParams* params, const qn_Vec2* targets,
                                    const qn_Vec2* sources, const double* weights, std::int32_t n,
                                    qn_FitResult* result) {
    if (params->rmsThreshold < 0.0) return qn_kFitBadThreshold;
    const std::uint32_t kind = params->kind;
    if (kind < qn_kFitRigid || kind > qn_kFitAffine) return qn_kFitBadKind;
    qn_FitSums sums;
    qk_Status st = weights != nullptr
                       ? qn_fitSumsAccumulateWeighted(targets, sources, weights, n, &sums)
                       : qn_fitSumsAccumulate(targets, sources, n, &sums);
    if (qk_failed(st)) return st;
    // The fit writes straight into result. When it fails, rms and withinThreshold keep their
    // earlier values, so they mean nothing unless the call succeeds.
    qn_Affine2* t = &result->transform;
    if (kind == qn_kFitRigid) {
        // The rigid fit measured its transform's error as it chose it.
        st = rigidFromSums(sums, t, targets, sources, weights, n, &result->rms);
        if (qk_failed(st)) return st;
        // The comparison is strict: a threshold of 0 reports 0 even for an exact fit, and a NaN
        // threshold does too.
        result->withinThreshold = params->rmsThreshold > result->rms ? 1 : 0;
        return qn_kOk;
    }
    switch (kind) {
        case qn_kFitSimilarity:
            st = qn_fitSimilarityFromSums(&sums, t);
            break;
        case qn_kFitOrthogonalAffine:
            st = qn_fitOrthogonalAffineFromSums(&sums, t);
            break;
        // A kind inside the accepted range that is not named above is fitted as a full affine
        // transform.
        default:
            st = qn_fitAffineFromSums(&sums, t);
            break;
    }
    if (qk_failed(st)) return st;
    st = weights != nullptr ? qn_fitRmsErrorWeighted(targets, sources, weights, n, t, &result->rms)
                            : qn_fitRmsError(targets, sources, n, t, &result->rms);
    result->withinThreshold = params->rmsThreshold > result->rms ? 1 : 0;
    return st;
}

qk_Status qn_fitTransform2d(const qn_FitParams* params, const qn_Vec2* targets,
                            const qn_Vec2* sources, std::int32_t n, qn_FitResult* result) {
    return qn_fitTransform2dWeighted(params, targets, sources, nullptr, n, result);
}
