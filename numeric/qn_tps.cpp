#include <cmath>
#include <utility>

#include <tqx/numeric/internal/qn_affine2.h>
#include <tqx/numeric/internal/qn_inverse.h>
#include <tqx/numeric/internal/qn_kernels.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>
#include <tqx/numeric/qn_tps.h>

using namespace qn_internal;

namespace {

constexpr double kLog2e = 1.4426950408889634;
constexpr double kTwoOverLn2 = 2.8853900817779268;
constexpr double kAffineWeight = 9.999999999999999e-11;  // the double just below 1e-10
constexpr double kPseudoInverseLimit = 1e15;

// r2 log2(r2), the kernel of squared distances.
double kernel(double r2) {
    return r2 >= 1e-15 ? r2 * std::log(r2) * kLog2e : 0.0;
}

qn_ThinPlateSpline* splineOf(qn_Xform2d* object) {
    return reinterpret_cast<qn_ThinPlateSpline*>(object);
}

template <typename T>
qk_Status copyOf(const T* source, std::int64_t count, T** out) {
    qk_Status st = allocZeroedArray(count, out);
    if (qk_succeeded(st) && count > 0 && source != nullptr)
        st = copyBytes(count * static_cast<std::int64_t>(sizeof(T)), source, *out);
    return st;
}

// The arrays a spline owns, built apart from it and swapped in whole, so that a failure
// leaves the spline as it was; whatever a Store holds at its end is freed.
struct Store {
    qn_Vec2* targets = nullptr;
    qn_Vec2* normTargets = nullptr;
    qn_Vec2* sources = nullptr;
    qn_Vec2* normSources = nullptr;
    std::int32_t* flags = nullptr;
    double* wx = nullptr;
    double* wy = nullptr;
    qn_Matrix inverse{nullptr, 0, 0};

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        releaseArray(&targets);
        releaseArray(&normTargets);
        releaseArray(&sources);
        releaseArray(&normSources);
        releaseArray(&flags);
        releaseArray(&wx);
        releaseArray(&wy);
        qn_matrixFree(&inverse);
    }
    void swapWith(qn_ThinPlateSpline* s) {
        std::swap(targets, s->targets);
        std::swap(normTargets, s->normTargets);
        std::swap(sources, s->sources);
        std::swap(normSources, s->normSources);
        std::swap(flags, s->flags);
        std::swap(wx, s->wx);
        std::swap(wy, s->wy);
        std::swap(inverse, s->inverse);
    }
};

// Copies a spline's points (targets and sources exchanged when asked) and flags into a.
qk_Status copyPoints(const qn_ThinPlateSpline& s, bool exchanged, Store& a) {
    qk_Status st;
    if (qk_failed(st = copyOf(exchanged ? s.sources : s.targets, s.n, &a.targets)) ||
        qk_failed(st = copyOf(exchanged ? s.targets : s.sources, s.n, &a.sources)))
        return st;
    return copyOf(s.flags, s.n, &a.flags);
}

// Moves the used points (all when used is null) to their centroid and scales them to a mean
// distance of sqrt(2); returns {s, mx, my}.
qn_TpsNormalisation normalise(qn_Vec2* p, std::int32_t n, const std::int32_t* used) {
    double sx = 0.0, sy = 0.0;
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (used == nullptr || used[i] != 0) {
            sx += p[i].x;
            sy += p[i].y;
            ++count;
        }
    if (count == 0) return {1.0, 0.0, 0.0};
    const double mx = sx / count, my = sy / count;
    double dist = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
        if (used == nullptr || used[i] != 0) {
            p[i].x -= mx;
            p[i].y -= my;
            dist += std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y);
        }
    double m = dist / count;
    if (m < 1e-11) m = 1.0;
    const double s = std::sqrt(2.0) / m;
    for (std::int32_t i = 0; i < n; ++i)
        if (used == nullptr || used[i] != 0) {
            p[i].x *= s;
            p[i].y *= s;
        }
    return {s, mx, my};
}

// Both weighted kernel sums at one point: the kernel, whose logarithm is the cost, is evaluated
// once per centre for the two of them; each sum keeps its order.
void kernelSums(const double* wx, const double* wy, const qn_Vec2* c, std::int32_t n, double qx,
                double qy, double* sx, double* sy) {
    double sumX = 0.0, sumY = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double dx = qx - c[i].x, dy = qy - c[i].y;
        const double k = kernel(dx * dx + dy * dy);
        sumX += wx[i] * k;
        sumY += wy[i] * k;
    }
    *sx = sumX;
    *sy = sumY;
}

// The system of the normalised centres into the n + 3 rows a: the kernel block with the
// smoothness on its diagonal, bordered by the centres' coordinates and ones.
void buildSystem(const qn_Vec2* c, std::int32_t n, double smoothness, double* const* a) {
    for (std::int32_t i = 0; i < n; ++i) {
        a[i][i] = smoothness;
        for (std::int32_t j = i + 1; j < n; ++j) {
            const double dx = c[i].x - c[j].x, dy = c[i].y - c[j].y;
            a[i][j] = a[j][i] = kernel(dx * dx + dy * dy);
        }
        a[i][n] = a[n][i] = c[i].x;
        a[i][n + 1] = a[n + 1][i] = c[i].y;
        a[i][n + 2] = a[n + 2][i] = 1.0;
    }
    for (std::int32_t i = n; i < n + 3; ++i)
        for (std::int32_t j = n; j < n + 3; ++j) a[i][j] = 0.0;
}

// w = G t, where t holds the used targets' coordinates and 0 for unused points, corrected so
// that the unused points get weight 0 and their equations drop out.
qk_Status solveWeights(const qn_Matrix& g, const std::int32_t* flags, const qn_Vec2* norm,
                       double* wx, double* wy) {
    const std::int32_t n = g.columnCount, rows = g.rowCount;
    ScopedBlock<double> tx, ty;
    qk_Status st;
    if (qk_failed(st = tx.allocate(n)) || qk_failed(st = ty.allocate(n))) return st;
    std::int32_t unused = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (flags[j] == 0) {
            ++unused;
            continue;
        }
        tx.get()[j] = norm[j].x;
        ty.get()[j] = norm[j].y;
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        wx[r] = n > 0 ? dot(g.rows[r], tx.get(), n) : 0.0;
        wy[r] = n > 0 ? dot(g.rows[r], ty.get(), n) : 0.0;
    }
    if (unused == 0) return qn_kOk;

    ScopedBlock<std::int32_t> index;
    if (qk_failed(st = index.allocate(unused))) return st;
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < n; ++j)
        if (flags[j] == 0) index.get()[k++] = j;
    const std::int32_t* u = index.get();
    ScopedMatrix s, zx, zy;
    if (qk_failed(st = qn_matrixResize(s.get(), k, k)) ||
        qk_failed(st = qn_matrixResize(zx.get(), 1, k)) ||
        qk_failed(st = qn_matrixResize(zy.get(), 1, k)))
        return st;
    for (std::int32_t a = 0; a < k; ++a) {
        for (std::int32_t b = 0; b < k; ++b) s[a][b] = g.rows[u[a]][u[b]];
        zx[0][a] = -wx[u[a]];
        zy[0][a] = -wy[u[a]];
    }
    ScopedBlock<std::int32_t> pivots;
    if (qk_failed(st = qn_matrixLuDecompose(s.get(), pivots.address(), 1)) ||
        qk_failed(st = qn_matrixLuSolve(s.get(), zx.get(), pivots.get())) ||
        qk_failed(st = qn_matrixLuSolve(s.get(), zy.get(), pivots.get())))
        return st;
    for (std::int32_t r = 0; r < rows; ++r) {
        const double* gr = g.rows[r];
        double sx = wx[r], sy = wy[r];
        for (std::int32_t a = 0; a < k; ++a) {
            sx += gr[u[a]] * zx[0][a];
            sy += gr[u[a]] * zy[0][a];
        }
        wx[r] = sx;
        wy[r] = sy;
    }
    return qn_kOk;
}

const qk_ObjectTable kTpsTable = {qn_tpsDestroy, qk_objectAddRefAtomic, qk_objectReleaseAtomic};
const qk_ObjectDescriptor kTpsDescriptor = {0, nullptr, &kTpsTable};

void setEmptyState(qn_ThinPlateSpline* s) {
    s->n = 0;
    s->affine = qn_TpsAffine{0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    s->sourceNorm = qn_TpsNormalisation{1.0, 0.0, 0.0};
    s->targetNorm = qn_TpsNormalisation{1.0, 0.0, 0.0};
    s->valid = 1;
}

// A new spline that build fills, solved before it is handed out: a spline behind a handle may
// be mapped from several threads at once, so its first map must not be what solves it.
template <typename Build>
qk_Status newSolvedSpline(qk_Handle* out, Build build) {
    qn_internal::NewObject<qn_ThinPlateSpline> spline(qn_tpsRelease);
    qk_Status st = spline.allocate();
    if (qk_failed(st) || qk_failed(st = qn_tpsInit(spline.get())) ||
        qk_failed(st = build(spline.get())) || qk_failed(st = qn_tpsUpdate(spline.get())))
        return st;
    return spline.handOut(out, &spline->base.header);
}

}  // namespace

const qn_Xform2dOps qn_kTpsOps = {
    [](qn_Xform2d* o, const qn_Vec2* in, qn_Vec2* out) {
        return qn_tpsMapPoint(splineOf(o), in, out);
    },
    [](qn_Xform2d* o, std::uint32_t* out) { return qn_tpsIsAffine(splineOf(o), out); },
    [](qn_Xform2d* o, const qn_Vec2* p, qn_Affine2* out) {
        return qn_tpsLinearApprox(splineOf(o), p, out);
    },
    qn_xform2dCompose,
    [](qn_Xform2d* o, qk_Handle* out) {
        return newSolvedSpline(out,
                               [&](qn_ThinPlateSpline* s) { return qn_tpsInvert(splineOf(o), s); });
    },
    [](qn_Xform2d* o, qk_Handle* out) {
        return newSolvedSpline(out,
                               [&](qn_ThinPlateSpline* s) { return qn_tpsAssign(s, splineOf(o)); });
    }};

qk_Status qn_tpsInit(qn_ThinPlateSpline* spline) {
    spline->smoothness = 0.0;
    spline->targets = spline->normTargets = spline->sources = spline->normSources = nullptr;
    spline->flags = nullptr;
    spline->wx = spline->wy = nullptr;
    qn_matrixInit(&spline->inverse);
    setEmptyState(spline);
    return qn_xform2dInit(&spline->base, &qn_kTpsOps, &kTpsDescriptor);
}

qk_Status qn_tpsInitFromPoints(qn_ThinPlateSpline* spline, const qn_Vec2* targets,
                               const qn_Vec2* sources, std::int32_t n, double smoothness) {
    qk_Status st = qn_tpsInit(spline);
    if (qk_failed(st)) return st;
    if (!(smoothness >= 0.0)) return qn_kTpsBadSmoothness;
    if (n < 3) return qn_kTpsTooFewPoints;
    if (qk_failed(st = qn_tpsSetSources(spline, sources, n, smoothness)) ||
        qk_failed(st = qn_tpsUpdateTargets(spline, targets, nullptr)))
        qn_tpsClear(spline);
    return st;
}

qk_Status qn_tpsInitCopy(qn_ThinPlateSpline* spline, const qn_ThinPlateSpline* source) {
    qk_Status st = qn_tpsInit(spline);
    if (qk_succeeded(st) && qk_failed(st = qn_tpsAssign(spline, source))) qn_tpsRelease(spline);
    return st;
}

qk_Status qn_tpsAssign(qn_ThinPlateSpline* destination, const qn_ThinPlateSpline* source) {
    if (destination == source) return qn_kOk;
    if (source->n == 0) return qn_tpsClear(destination);
    const std::int32_t n = source->n;
    Store a;
    qk_Status st = copyPoints(*source, false, a);
    if (qk_failed(st)) return st;
    if (source->valid != 0 && (qk_failed(st = copyOf(source->normTargets, n, &a.normTargets)) ||
                               qk_failed(st = copyOf(source->normSources, n, &a.normSources)) ||
                               qk_failed(st = copyOf(source->wx, std::int64_t{n} + 3, &a.wx)) ||
                               qk_failed(st = copyOf(source->wy, std::int64_t{n} + 3, &a.wy)) ||
                               qk_failed(st = qn_matrixCopy(&a.inverse, &source->inverse))))
        return st;
    a.swapWith(destination);
    destination->smoothness = source->smoothness;
    destination->n = n;
    destination->valid = source->valid;
    destination->affine = source->affine;
    destination->sourceNorm = source->sourceNorm;
    destination->targetNorm = source->targetNorm;
    return qn_kOk;
}

qk_Status qn_tpsRelease(qn_ThinPlateSpline* spline) {
    // The count goes with the arrays, so a released spline maps as the empty one instead of
    // reading arrays it no longer has.
    Store old;
    old.swapWith(spline);
    setEmptyState(spline);
    return qn_kOk;
}

qk_Status qn_tpsClear(qn_ThinPlateSpline* spline) {
    return qn_tpsRelease(spline);
}

qk_Status qn_tpsSetSources(qn_ThinPlateSpline* spline, const qn_Vec2* sources, std::int32_t n,
                           double smoothness) {
    if (n < 0) return qn_kNegativeCount;
    // The system is (n + 3) square and its dimensions are 32-bit.
    if (n > INT32_MAX - 3) return qn_kShapeMismatch;
    const std::int64_t m = std::int64_t{n} + 3;
    Store a;
    qk_Status st;
    if (qk_failed(st = allocZeroedArray(n, &a.flags)) ||
        qk_failed(st = copyOf(sources, n, &a.sources)) ||
        qk_failed(st = copyOf(sources, n, &a.normSources)))
        return st;
    const qn_TpsNormalisation norm = normalise(a.normSources, n, nullptr);

    // The system is factored in place, in rows on cache lines, and only the kept columns of its
    // inverse are solved, straight into the stored inverse: each of them has the bits a whole
    // inverse gives it, and no second copy of the system or third of the inverse is made.
    const std::int32_t size = n + 3;
    LinedRows l;
    ScopedBlock<std::int32_t> pivots;
    ScopedBlock<double> scale, work;
    if (qk_failed(st = l.allocate(size, size)) || qk_failed(st = pivots.allocate(size)) ||
        qk_failed(st = scale.allocate(size)) ||
        qk_failed(st = work.allocate(inverseWorkSize(size))) ||
        qk_failed(st = qn_matrixResize(&a.inverse, size, n)))
        return st;
    buildSystem(a.normSources, n, smoothness, l.rows());
    double parity;
    if (qn_luDecompose(l.rows(), size, pivots.get(), &parity, scale.get(), 1)) {
        solveInverseColumns(l.rows(), size, pivots.get(), n, a.inverse.rows, work.get());
    } else {
        // A singular system falls back to the pseudo-inverse of the system, built again since
        // the factoring overwrote it; memory failures are returned.
        ScopedMatrix system, inv;
        if (qk_failed(st = qn_matrixResize(system.get(), size, size))) return st;
        buildSystem(a.normSources, n, smoothness, system->rows);
        if (qk_failed(st = qn_matrixPseudoInverse(system.get(), kPseudoInverseLimit, inv.get())))
            return st;
        for (std::int32_t r = 0; r < size; ++r)
            for (std::int32_t c = 0; c < n; ++c) a.inverse.rows[r][c] = inv[r][c];
    }
    if (qk_failed(st = allocZeroedArray(m, &a.wx)) || qk_failed(st = allocZeroedArray(m, &a.wy)) ||
        qk_failed(st = allocZeroedArray(n, &a.targets)) ||
        qk_failed(st = allocZeroedArray(n, &a.normTargets)))
        return st;
    a.swapWith(spline);
    spline->n = n;
    spline->smoothness = smoothness;
    spline->sourceNorm = norm;
    spline->valid = 1;
    return qn_kOk;
}

qk_Status qn_tpsUpdateTargets(qn_ThinPlateSpline* spline, const qn_Vec2* targets,
                              const std::int32_t* flags) {
    const std::int32_t n = spline->n;
    std::int32_t used = 0;
    for (std::int32_t i = 0; i < n; ++i) used += flags == nullptr || flags[i] != 0 ? 1 : 0;
    if (used < 3) return qn_kTpsTooFewPoints;
    qk_Status st = qn_tpsUpdate(spline);
    if (qk_failed(st)) return st;

    const std::int64_t m = std::int64_t{n} + 3;
    Store a;
    if (qk_failed(st = copyOf(targets, n, &a.targets)) ||
        qk_failed(st = copyOf(targets, n, &a.normTargets)) ||
        qk_failed(st = allocZeroedArray(n, &a.flags)) ||
        qk_failed(st = allocZeroedArray(m, &a.wx)) || qk_failed(st = allocZeroedArray(m, &a.wy)))
        return st;
    for (std::int32_t i = 0; i < n; ++i) a.flags[i] = flags == nullptr ? 1 : flags[i];
    const qn_TpsNormalisation norm = normalise(a.normTargets, n, a.flags);
    if (qk_failed(st = solveWeights(spline->inverse, a.flags, a.normTargets, a.wx, a.wy)))
        return st;
    // Only the target side changes: the sources and the inverse stay with the spline.
    std::swap(a.targets, spline->targets);
    std::swap(a.normTargets, spline->normTargets);
    std::swap(a.flags, spline->flags);
    std::swap(a.wx, spline->wx);
    std::swap(a.wy, spline->wy);
    spline->targetNorm = qn_TpsNormalisation{1.0 / norm.s, norm.mx, norm.my};
    const double* wx = spline->wx;
    const double* wy = spline->wy;
    spline->affine = qn_TpsAffine{wx[n + 2], wx[n], wx[n + 1], wy[n + 2], wy[n], wy[n + 1]};
    return qn_kOk;
}

qk_Status qn_tpsUpdate(qn_ThinPlateSpline* spline) {
    if (spline->valid != 0) return qn_kOk;
    // Setting the sources replaces the stored arrays, so they are re-run from copies.
    const std::int32_t n = spline->n;
    ScopedBlock<qn_Vec2> sources, targets;
    ScopedBlock<std::int32_t> flags;
    qk_Status st;
    if (qk_failed(st = copyOf(spline->sources, n, sources.address())) ||
        qk_failed(st = copyOf(spline->targets, n, targets.address())) ||
        qk_failed(st = copyOf(spline->flags, n, flags.address())) ||
        qk_failed(st = qn_tpsSetSources(spline, sources.get(), n, spline->smoothness)))
        return st;
    st = qn_tpsUpdateTargets(spline, targets.get(), flags.get());
    if (qk_failed(st)) {
        // Still stale, with its points and flags as they were, so a later use tries again.
        const std::int64_t bytes = std::int64_t{n} * static_cast<std::int64_t>(sizeof(qn_Vec2));
        copyBytes(bytes, targets.get(), spline->targets);
        copyBytes(std::int64_t{n} * 4, flags.get(), spline->flags);
        spline->valid = 0;
    }
    return st;
}

namespace {

// The map of an up-to-date spline at one point; in may be out.
inline void mapSolved(const qn_ThinPlateSpline* spline, const qn_Vec2* in, qn_Vec2* out) {
    const qn_TpsAffine& a = spline->affine;
    const double px = in->x, py = in->y;
    if (spline->n == 0) {
        *out = {a.tx + a.m00 * px + a.m01 * py, a.ty + a.m10 * px + a.m11 * py};
        return;
    }
    const qn_TpsNormalisation& sn = spline->sourceNorm;
    const qn_TpsNormalisation& tn = spline->targetNorm;
    const double qx = sn.s * (px - sn.mx), qy = sn.s * (py - sn.my);
    double kx, ky;
    kernelSums(spline->wx, spline->wy, spline->normSources, spline->n, qx, qy, &kx, &ky);
    const double fx = a.tx + a.m00 * qx + a.m01 * qy + kx;
    const double fy = a.ty + a.m10 * qx + a.m11 * qy + ky;
    *out = {fx * tn.s + tn.mx, fy * tn.s + tn.my};
}

}  // namespace

qk_Status qn_tpsMapPoint(qn_ThinPlateSpline* spline, const qn_Vec2* in, qn_Vec2* out) {
    const qk_Status st = qn_tpsUpdate(spline);
    if (qk_failed(st)) return st;
    mapSolved(spline, in, out);
    return qn_kOk;
}

qk_Status qn_tpsMapPoints(qn_ThinPlateSpline* spline, std::int32_t n, const qn_Vec2* in,
                          qn_Vec2* out) {
    if (n < 0) return qn_kNegativeCount;
    if (n == 0) return qn_kOk;
    const qk_Status st = qn_tpsUpdate(spline);
    if (qk_failed(st)) return st;
    for (std::int32_t i = 0; i < n; ++i) mapSolved(spline, &in[i], &out[i]);
    return qn_kOk;
}

qk_Status qn_tpsIsAffine(qn_ThinPlateSpline* spline, std::uint32_t* out) {
    const qk_Status st = qn_tpsUpdate(spline);
    if (qk_failed(st)) {
        *out = 0;
        return st;
    }
    std::uint32_t affine = 1;
    for (std::int32_t i = 0; i < spline->n && affine; ++i)
        if (!(std::fabs(spline->wx[i]) <= kAffineWeight) ||
            !(std::fabs(spline->wy[i]) <= kAffineWeight))
            affine = 0;
    *out = affine;
    return qn_kOk;
}

qk_Status qn_tpsLinearApprox(qn_ThinPlateSpline* spline, const qn_Vec2* point, qn_Affine2* out) {
    qk_Status st = qn_tpsUpdate(spline);
    if (qk_failed(st)) return st;
    const qn_TpsAffine& a = spline->affine;
    double j00 = a.m00, j01 = a.m01, j10 = a.m10, j11 = a.m11;
    if (spline->n > 0) {
        const qn_TpsNormalisation& sn = spline->sourceNorm;
        const double qx = sn.s * (point->x - sn.mx), qy = sn.s * (point->y - sn.my);
        const qn_Vec2* c = spline->normSources;
        for (std::int32_t i = 0; i < spline->n; ++i) {
            const double dx = qx - c[i].x, dy = qy - c[i].y;
            const double r2 = dx * dx + dy * dy;
            if (!(r2 > 1e-30)) continue;
            const double g = (std::log(r2) + 1.0) * kTwoOverLn2;
            j00 += spline->wx[i] * g * dx;
            j01 += spline->wx[i] * g * dy;
            j10 += spline->wy[i] * g * dx;
            j11 += spline->wy[i] * g * dy;
        }
        const double f = sn.s * spline->targetNorm.s;
        j00 *= f;
        j01 *= f;
        j10 *= f;
        j11 *= f;
    }
    qn_Vec2 value;
    if (qk_failed(st = qn_tpsMapPoint(spline, point, &value))) return st;
    *out = tangentAffine(*point, value, j00, j01, j10, j11);
    return qn_kOk;
}

qk_Status qn_tpsInvert(const qn_ThinPlateSpline* source, qn_ThinPlateSpline* destination) {
    // The empty spline is the identity, and so is its inverse.
    if (source->n == 0) return qn_tpsClear(destination);
    const std::int32_t n = source->n;
    Store a;
    const qk_Status st = copyPoints(*source, true, a);
    if (qk_failed(st)) return st;
    const double smoothness = source->smoothness;
    a.swapWith(destination);
    destination->n = n;
    destination->smoothness = smoothness;
    destination->valid = 0;
    return qn_kOk;
}

qk_Status qn_tpsDestroy(void** payloadField, std::uint64_t) {
    qn_tpsRelease(static_cast<qn_ThinPlateSpline*>(*payloadField));
    release(payloadField);
    return qn_kOk;
}

qk_Status qn_xform2dIsThinPlateSpline(const qk_Handle* handle, std::uint32_t* out) {
    const qn_Xform2d* object = qn_xform2dObject(handle);
    *out = object != nullptr && object->ops == &qn_kTpsOps ? 1 : 0;
    return qn_kOk;
}
