#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_affine2.h>
#include <tqx/numeric/internal/qn_calib_vector.h>
#include <tqx/numeric/internal/qn_camera_table.h>
#include <tqx/numeric/internal/qn_distortion.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>
#include <tqx/numeric/qn_camera_model.h>

using namespace qn_internal;

namespace {

constexpr double kZero = 1e-15;          // coefficients, divisions of the maps
constexpr double kModelDivisor = 1e-10;  // k of model 0, b and d of model 1

const qk_ObjectTable kCalibTable = {qn_calibDestroy, qk_objectAddRefAtomic, qk_objectReleaseAtomic};
const qk_ObjectDescriptor kCalibDescriptor = {0, nullptr, &kCalibTable};

// A coefficient block of n values copied from source (n 0: none).
qk_Status newCoefficients(std::int32_t n, const double* source, double** out) {
    *out = nullptr;
    if (n == 0) return qn_kOk;
    if (source == nullptr) return qk_kBadArgument;
    qk_Status st = alloc(std::int64_t{n} * 8, reinterpret_cast<void**>(out));
    if (qk_failed(st)) return st;
    std::memcpy(*out, source, static_cast<std::size_t>(n) * 8);
    return qn_kOk;
}

// Replaces the record's coefficients by n values; on failure it keeps its own.
qk_Status replaceCoefficients(qn_CalibIntrinsics* in, std::int32_t n, const double* source) {
    if (n == in->kcCount && in->kc != nullptr) {
        if (source == nullptr) return qk_kBadArgument;
        if (source != in->kc) std::memmove(in->kc, source, static_cast<std::size_t>(n) * 8);
        return qn_kOk;
    }
    double* fresh = nullptr;
    const qk_Status st = newCoefficients(n, source, &fresh);
    if (qk_failed(st)) return st;
    releaseArray(&in->kc);
    in->kc = fresh;
    in->kcCount = n;
    return qn_kOk;
}

bool nearZero(double v, double tolerance) {
    return std::fabs(v) <= tolerance;
}

// Model 6 hands mapping to the camera model; a homography solution maps through its camera
// whatever model the intrinsics still name.
bool usesCameraModel(const qn_CalibXform* o) {
    return o->homography == 0 && o->intrinsics.distortionModel == 6;
}

qk_Status preparedInstance(qn_CalibXform* o, const qn_CameraModelTable** table, void** instance) {
    *table = qn_cameraModel();
    if (*table == nullptr) return qn_kCalibNoCameraModel;
    return (*table)->prepare(o, instance);
}

void setDefaultIntrinsicReals(qn_CalibIntrinsics* in) {
    in->scaleX = in->scaleY = 1.0;
    in->centerX = in->centerY = 0.0;
    in->skew = 0.0;
}

// What a reset installs that can fail to be built: built first, so that a failure leaves the
// object as it was.
struct ResetParts {
    qn_CalibIntrinsics intrinsics{};
    qn_HomographyCamera* camera = nullptr;

    ResetParts() = default;
    ResetParts(const ResetParts&) = delete;
    ResetParts& operator=(const ResetParts&) = delete;
    ~ResetParts() {
        releaseArray(&intrinsics.kc);
        if (camera != nullptr) qn_homographyCameraRelease(camera);
        releaseArray(&camera);
    }
    qk_Status build(const qn_CalibIntrinsics* given) {
        qk_Status st = given != nullptr ? qn_calibIntrinsicsCopy(&intrinsics, given)
                                        : qn_calibIntrinsicsInit(&intrinsics);
        if (qk_failed(st) || qk_failed(st = allocZeroedArray(1, &camera))) return st;
        return qn_homographyCameraInit(camera);
    }
};

qk_Status commitReset(qn_CalibXform* o, ResetParts& parts) {
    o->state = 0;
    o->homography = 0;
    qn_calibPoseInit(&o->pose);
    std::swap(o->intrinsics, parts.intrinsics);
    qn_mat3SetIdentity(&o->rotation);
    o->translation = {0.0, 0.0, 0.0};
    qn_affine2SetIdentity(&o->intrinsicAffine);
    o->direction = 1;
    std::swap(o->homographyCamera, parts.camera);
    qk_arrayClear(&o->pointPairs);
    o->modelPrepared = 0;
    const qn_CameraModelTable* table = qn_cameraModel();
    if (o->cameraModel != nullptr && table != nullptr) return table->reset(o->cameraModel);
    return qn_kOk;
}

// The affine least-squares fit over the nine pairs of the linear approximation.
qk_Status fitNine(const qn_Vec2* targets, const qn_Vec2* sources, qn_Affine2* out) {
    return qn_affine2FitLeastSquares(out, targets, sources, 9);
}

// p first, then its eight neighbours at unit spacing, row by row.
void gridAround(const qn_Vec2& p, qn_Vec2 grid[9]) {
    grid[0] = p;
    int k = 1;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) grid[k++] = {p.x + dx, p.y + dy};
}

template <typename Build>
qk_Status newCalibration(qk_Handle* out, Build build) {
    return makeObject<qn_CalibXform>(out, false, qn_calibRelease,
                                     [&](qn_CalibXform* c, qk_Object** header) {
                                         qk_Status st = qn_calibInit(c);
                                         if (qk_failed(st) || qk_failed(st = build(c))) return st;
                                         *header = &c->base.header;
                                         return qn_kOk;
                                     });
}

qn_CalibXform* calibOf(qn_Xform2d* object) {
    return reinterpret_cast<qn_CalibXform*>(object);
}

inline qk_Status undistort0(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const double k = kc[0];
    const qn_Vec2 c{kc[1], kc[2]};
    const double dx = p.x - c.x, dy = p.y - c.y;
    double r = radius(dx, dy);
    if (r < kModelDivisor) {
        *out = c;
        return qn_kOk;
    }
    if (r >= 1.0) r = 0.9999;
    const double f = std::tan(k * std::asin(r)) / r;
    *out = {c.x + dx * f, c.y + dy * f};
    return qn_kOk;
}

// The cubic Hermite interpolant at r >= 0 of values and slopes at `nodes` radii step apart from 0.
inline double hermite(const double* value, const double* slope, int nodes, double step, double r) {
    const double x = r / step;
    int i = static_cast<int>(x);
    if (i > nodes - 2) i = nodes - 2;
    const double s = x - i, u = 1.0 - s;
    return (1.0 + 2.0 * s) * u * u * value[i] + s * u * u * step * slope[i] +
           s * s * (3.0 - 2.0 * s) * value[i + 1] - s * s * u * step * slope[i + 1];
}

// Starts for model 1's angle solves over many points. The angle is a function of the radius
// alone: solved at kNodes radii spread evenly over [0, the list's largest], with its slope from
// the model's derivative, it gives every point a start within rounding of its root by cubic
// Hermite interpolation (error at most h^4 / 384 times the angle's fourth derivative, far below
// 1e-13 at this spacing for the lenses the model describes), so that one evaluation of the
// equation confirms it in place of the several steps from atan(r).
class Model1Starts {
  public:
    static constexpr int kNodes = 1024;
    // Lists shorter than this do not pay for the node solves.
    static constexpr std::int32_t kMinPoints = 4 * kNodes;

    // False where the table cannot serve: an angle that does not rise with the radius, a node
    // that fails, or a largest radius that is not finite.
    bool build(const double* kc, double largest) {
        const double a = kc[0], b = kc[1], c = kc[2], d = kc[3];
        if (!(largest > 0.0 && largest < 1e300)) return false;
        largest_ = largest;
        step_ = largest / (kNodes - 1);
        const auto slope = [&](double t) {
            return 1.0 / (a / b * (1.0 + square(std::tan(t / b))) + c / d * std::cos(t / d));
        };
        theta_[0] = 0.0;
        slope_[0] = slope(0.0);
        for (int i = 1; i < kNodes; ++i) {
            const double r = i * step_;
            double t;
            if (qk_failed(qn_solveModel1Angle(a, b, c, d, r, &t))) return false;
            // One undamped step more takes the node to rounding.
            t -= (a * std::tan(t / b) + c * std::sin(t / d) - r) * slope(t);
            theta_[i] = t;
            slope_[i] = slope(t);
            if (!(t > theta_[i - 1]) || !(slope_[i] > 0.0)) return false;
        }
        if (!(slope_[0] > 0.0)) return false;
        return true;
    }

    bool covers(double r) const { return r >= 0.0 && r <= largest_; }

    // r in [0, largest].
    double start(double r) const { return hermite(theta_, slope_, kNodes, step_, r); }

  private:
    static double square(double v) { return v * v; }
    double largest_ = 0.0, step_ = 0.0;
    double theta_[kNodes];
    double slope_[kNodes];
};

// Model 1's forward radius over long lists: r_d(r) = a tan(atan(r) / b) + c sin(atan(r) / d) is
// a smooth function of the radius alone, tabulated at kNodes radii over [0, the list's largest]
// with its derivative and read by cubic Hermite interpolation in place of three transcendental
// calls per point. The table serves only when, at the midpoint of every interval (where the
// interpolation's error, h^4 / 384 times the fourth derivative, peaks), it agrees with the direct
// evaluation to kAgreement of the value: the results then stay within that bound of the one-point
// map.
class Model1Radii {
  public:
    static constexpr int kNodes = 2048;
    static constexpr std::int32_t kMinPoints = 8 * kNodes;
    static constexpr double kAgreement = 1e-14;

    bool build(const double* kc, double largest) {
        const double a = kc[0], b = kc[1], c = kc[2], d = kc[3];
        if (!(std::fabs(b) > kModelDivisor) || !(std::fabs(d) > kModelDivisor)) return false;
        if (!(largest > 0.0 && largest < 1e300)) return false;
        largest_ = largest;
        step_ = largest / (kNodes - 1);
        const auto value = [&](double r) {
            const double t = std::atan(r);
            return a * std::tan(t / b) + c * std::sin(t / d);
        };
        for (int i = 0; i < kNodes; ++i) {
            const double r = i * step_, t = std::atan(r), tb = std::tan(t / b);
            value_[i] = a * tb + c * std::sin(t / d);
            slope_[i] = (a / b * (1.0 + tb * tb) + c / d * std::cos(t / d)) / (1.0 + r * r);
            if (!std::isfinite(value_[i]) || !std::isfinite(slope_[i])) return false;
        }
        for (int i = 0; i + 1 < kNodes; ++i) {
            const double r = (i + 0.5) * step_, direct = value(r);
            if (!(std::fabs(at(r) - direct) <= kAgreement * std::fabs(direct))) return false;
        }
        return true;
    }

    bool covers(double r) const { return r >= 0.0 && r <= largest_; }

    double at(double r) const { return hermite(value_, slope_, kNodes, step_, r); }

  private:
    double largest_ = 0.0, step_ = 0.0;
    double value_[kNodes];
    double slope_[kNodes];
};

inline qk_Status undistort1(const double* kc, const qn_Vec2& p, qn_Vec2* out,
                            const Model1Starts* starts = nullptr) {
    const qn_Vec2 centre{kc[4], kc[5]};
    const double vx = p.x - centre.x, vy = p.y - centre.y, r = radius(vx, vy);
    if (r < kZero) {
        *out = centre;
        return qn_kOk;
    }
    double theta;
    qk_Status st = qn_kOk;
    if (starts && starts->covers(r)) {
        // A start that already meets the equation ten times closer than the solve's own stopping
        // test (1e-12) is taken as it is; others go through the solve's steps.
        theta = starts->start(r);
        const double a = kc[0], b = kc[1], c = kc[2], d = kc[3];
        if (!(std::fabs(a * std::tan(theta / b) + c * std::sin(theta / d) - r) < 1e-13))
            st = solveModel1AngleFrom(a, b, c, d, r, theta, &theta);
    } else {
        st = qn_solveModel1Angle(kc[0], kc[1], kc[2], kc[3], r, &theta);
    }
    if (qk_failed(st)) return st;
    const double f = std::tan(theta) / r;
    *out = {centre.x + vx * f, centre.y + vy * f};
    return qn_kOk;
}

inline qk_Status undistort5(const double* kc, const qn_Vec2& p, qn_Vec2* out) {
    const double k = kc[0];
    const qn_Vec2 c{kc[1], kc[2]};
    const double dx = p.x - c.x, dy = p.y - c.y, f = 1.0 + k * (dx * dx + dy * dy);
    *out = {c.x + dx * f, c.y + dy * f};
    return qn_kOk;
}

// Model 2's inverse as a fresh solver finds it (the least-squares point reached from (0, 0)), by
// Newton steps on the 2 x 2 system with the model's own derivatives in place of forward
// differences and a checked general solve. Like the solver's accepted steps every step must
// lower the sum of squares, and it stops where the solver stops (a sum of at most 1e-30, or a
// change below 1e-30). False where it cannot follow: a step that does not lower the sum, a
// singular derivative, no root within the solver's iteration limit; the caller then runs the
// solver itself.
bool undistort2Newton(const double* kc, std::int32_t count, const qn_DistortionRecord* record,
                      const qn_Vec2& p, qn_Vec2* out) {
    constexpr double kTarget = qn_kLmTargetTolerance * qn_kLmTargetTolerance;
    constexpr double kChange = qn_kLmChangeTolerance * qn_kLmChangeTolerance;
    // A stop by the change test counts only at a root: elsewhere the solver's damping may go on.
    constexpr double kRoot = 1e-20;
    const std::int32_t n = count, m = static_cast<std::int32_t>(record->radialCount);
    const double cx = kc[n - 1], cy = kc[n - 2], p1 = kc[0], p2 = kc[1];
    const auto residual = [&](const qn_Vec2& q, double* rx, double* ry) {
        qn_Vec2 d;
        distort2(kc, count, record, q, &d);
        *rx = d.x - p.x;
        *ry = d.y - p.y;
        return *rx * *rx + *ry * *ry;
    };
    qn_Vec2 q{0.0, 0.0};
    double rx, ry;
    double err = residual(q, &rx, &ry);
    if (!std::isfinite(err)) return false;
    for (std::int32_t it = 0; err > kTarget; ++it) {
        if (it == qn_kLmMaxOuterIterations) return false;
        const double dx = q.x - cx, dy = q.y - cy, r2 = dx * dx + dy * dy;
        // A, B and their derivatives in r2.
        double A = 1.0, dA = 0.0, B = 1.0, dB = 0.0, power = 1.0;
        for (std::int32_t i = 1; i <= m; ++i) {
            dA += i * kc[1 + i] * power;
            A += kc[1 + i] * (power *= r2);
        }
        power = 1.0;
        for (std::int32_t j = 1; j <= n - 4 - m; ++j) {
            dB += j * kc[m + 1 + j] * power;
            B += kc[m + 1 + j] * (power *= r2);
        }
        const double tx = 2.0 * p1 * dx * dy + p2 * (r2 + 2.0 * dx * dx);
        const double ty = p1 * (r2 + 2.0 * dy * dy) + 2.0 * p2 * dx * dy;
        const double jxx =
            A + 2.0 * dx * dx * dA + 2.0 * dx * dB * tx + B * (2.0 * p1 * dy + 6.0 * p2 * dx);
        const double jxy =
            2.0 * dx * dy * dA + 2.0 * dy * dB * tx + B * (2.0 * p1 * dx + 2.0 * p2 * dy);
        const double jyx =
            2.0 * dx * dy * dA + 2.0 * dx * dB * ty + B * (2.0 * p1 * dx + 2.0 * p2 * dy);
        const double jyy =
            A + 2.0 * dy * dy * dA + 2.0 * dy * dB * ty + B * (6.0 * p1 * dy + 2.0 * p2 * dx);
        const double det = jxx * jyy - jxy * jyx;
        if (!(std::fabs(det) > 1e-12 * (std::fabs(jxx * jyy) + std::fabs(jxy * jyx)))) return false;
        const qn_Vec2 next{q.x - (jyy * rx - jxy * ry) / det, q.y - (jxx * ry - jyx * rx) / det};
        double nx, ny;
        const double trial = residual(next, &nx, &ny);
        if (!(trial <= err)) return false;
        const double change = err - trial;
        q = next;
        rx = nx;
        ry = ny;
        err = trial;
        if (change < kChange) break;
    }
    if (!(err <= kRoot)) return false;
    *out = q;
    return true;
}

// What the pose-based map of a calibration reads, checked once for any number of points.
struct PoseMap {
    const double* kc;
    std::int32_t count;
    const qn_DistortionRecord* record;
    bool distorts;     // some coefficient is not near zero
    bool perspective;  // not model 7
};

// Plane -> pixel through the pose, the distortion and the intrinsic map.
template <class Distort>
qk_Status mapForward(const qn_CalibXform* o, const PoseMap& pm, std::int32_t n, const qn_Vec2* in,
                     qn_Vec2* out, Distort distort) {
    const qn_Mat3 R = o->rotation;
    const qn_Vec3 t = o->translation;
    const qn_Affine2 A = o->intrinsicAffine;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = in[i].x, y = in[i].y;
        const double X = R.m00 * x + R.m01 * y + t.x;
        const double Y = R.m10 * x + R.m11 * y + t.y;
        const double Z = R.m20 * x + R.m21 * y + t.z;
        qn_Vec2 q{X, Y};
        if (pm.perspective) {
            if (std::fabs(Z) <= kZero) return qn_kCalibMapsToInfinity;
            q = {X / Z, Y / Z};
        }
        if (pm.distorts) {
            const qk_Status st = distort(q, &q);
            if (qk_failed(st)) return st;
        }
        out[i] = mapAffine(A, q);
    }
    return qn_kOk;
}

// Plane -> pixel through a camera of the radial inverse (model 5): the vector bodies map the
// blocks they cover, the portable form each block they leave and the last points.
qk_Status mapForwardRadial(const qn_CalibXform* o, const PoseMap& pm, std::int32_t n,
                           const qn_Vec2* in, qn_Vec2* out) {
    const double* kc = pm.kc;
    const auto distort = [kc](const qn_Vec2& p, qn_Vec2* q) { return distort5(kc, p, q); };
    const tqx::kernel::VectorPath path = tqx::kernel::vectorChoice();
    const std::int32_t block = radialForwardBlock(path, kc[0]);
    if (block == 0) return mapForward(o, pm, n, in, out, distort);
    const RadialForward m{o->rotation, o->translation, o->intrinsicAffine, kc[0], kc[1], kc[2]};
    for (std::int32_t i = 0; i < n;) {
        i += radialForwardBlocks(path, m, n - i, in + i, out + i);
        const std::int32_t left = n - i < block ? n - i : block;
        const qk_Status st = mapForward(o, pm, left, in + i, out + i, distort);
        if (qk_failed(st)) return st;
        i += left;
    }
    return qn_kOk;
}

// Pixel -> plane: the intrinsic map, the undistortion, then the ray onto the plane (a backward
// object holds the inverted pose).
template <class Undistort>
qk_Status mapBackward(const qn_CalibXform* o, const PoseMap& pm, std::int32_t n, const qn_Vec2* in,
                      qn_Vec2* out, Undistort undistort) {
    const qn_Mat3 R = o->rotation;
    const qn_Vec3 t = o->translation;
    const qn_Affine2 A = o->intrinsicAffine;
    for (std::int32_t i = 0; i < n; ++i) {
        qn_Vec2 q = mapAffine(A, in[i]);
        if (pm.distorts) {
            const qk_Status st = undistort(q, &q);
            if (qk_failed(st)) return st;
        }
        double s = 1.0;
        if (pm.perspective) {
            const double w = R.m20 * q.x + R.m21 * q.y + R.m22;
            if (std::fabs(w) <= kZero) return qn_kCalibMapsToInfinity;
            s = -t.z / w;
        }
        const double x = s * q.x, y = s * q.y, z = s;
        out[i] = {(R.m00 * x + R.m01 * y + R.m02 * z) + t.x,
                  (R.m10 * x + R.m11 * y + R.m12 * z) + t.y};
    }
    return qn_kOk;
}

// The pose-based map of n points with the kernel of the distortion record's model; the
// distortion routines' checks of model and count run once, before any point.
qk_Status mapPosePoints(qn_CalibXform* o, std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
    const std::int32_t intrinsicModel = o->intrinsics.distortionModel;
    std::int32_t need;
    if (qk_failed(qn_distortionCoefCount(static_cast<std::uint32_t>(intrinsicModel), &need)))
        return qn_kCalibBadModel;
    const double* kc = o->intrinsics.kc;
    const std::int32_t count = o->intrinsics.kcCount;
    const PoseMap pm{kc, count, o->distortion, qn_coefsAllNearZero(kc, count, kZero) == 0,
                     intrinsicModel != 7};
    const std::uint32_t model = pm.record->model;
    const bool identity = !pm.distorts || count == 0;
    if (!identity && (model == 6 || qk_failed(checkDistortionCount(count, pm.record))))
        return qn_kCalibBadModel;
    const auto run = [&](auto&& kernel) {
        return o->direction != 0 ? mapForward(o, pm, n, in, out, kernel)
                                 : mapBackward(o, pm, n, in, out, kernel);
    };
    if (identity || model == 4 || model == 7)
        return run([](const qn_Vec2& p, qn_Vec2* q) {
            *q = p;
            return qn_kOk;
        });
    if (o->direction != 0 && model == 1 && n >= Model1Radii::kMinPoints) {
        // The largest radius the distortion meets; points that fail, and NaN radii, are not
        // counted and take the direct evaluation.
        const qn_Mat3 R = o->rotation;
        const qn_Vec3 t = o->translation;
        double largest = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double x = in[i].x, y = in[i].y;
            double X = R.m00 * x + R.m01 * y + t.x, Y = R.m10 * x + R.m11 * y + t.y;
            const double Z = R.m20 * x + R.m21 * y + t.z;
            if (pm.perspective) {
                if (!(std::fabs(Z) > kZero)) continue;
                X /= Z;
                Y /= Z;
            }
            const double r = radius(X - kc[4], Y - kc[5]);
            if (r > largest) largest = r;
        }
        auto table = std::make_unique<Model1Radii>();
        if (table->build(kc, largest)) {
            const Model1Radii* radii = table.get();
            return run([kc, radii](const qn_Vec2& p, qn_Vec2* q) {
                const qn_Vec2 centre{kc[4], kc[5]};
                const double vx = p.x - centre.x, vy = p.y - centre.y, r = radius(vx, vy);
                if (!radii->covers(r) || r < kDistortionZero) return distort1(kc, p, q);
                const double rd = radii->at(r);
                *q = {centre.x + vx / r * rd, centre.y + vy / r * rd};
                return qn_kOk;
            });
        }
    }
    if (o->direction != 0 && model == 5 && pm.perspective)
        return mapForwardRadial(o, pm, n, in, out);
    if (o->direction != 0) return withDistortion(kc, count, pm.record, run);
    const qn_DistortionRecord* record = pm.record;
    switch (model) {
        case 0:
            return run([kc](const qn_Vec2& p, qn_Vec2* q) { return undistort0(kc, p, q); });
        case 1: {
            const Model1Starts* starts = nullptr;
            Model1Starts table;
            if (n >= Model1Starts::kMinPoints) {
                // The largest radius the solves meet; a NaN radius is no larger and takes the
                // plain solve below.
                const qn_Affine2 A = o->intrinsicAffine;
                double largest = 0.0;
                for (std::int32_t i = 0; i < n; ++i) {
                    const qn_Vec2 q = mapAffine(A, in[i]);
                    const double r = radius(q.x - kc[4], q.y - kc[5]);
                    if (r > largest) largest = r;
                }
                if (table.build(kc, largest)) starts = &table;
            }
            return run([kc, starts](const qn_Vec2& p, qn_Vec2* q) {
                return undistort1(kc, p, q, starts);
            });
        }
        case 2:  // a solve per point, from (0, 0) each time
            return run([=](const qn_Vec2& p, qn_Vec2* q) {
                return qn_undistortPoint(kc, count, &p, record, nullptr, q);
            });
        case 3:
            return run(
                [kc](const qn_Vec2& p, qn_Vec2* q) { return qn_radialInverse(kc[0], &p, q); });
        default:
            return run([kc](const qn_Vec2& p, qn_Vec2* q) { return undistort5(kc, p, q); });
    }
}

}  // namespace

const qn_Xform2dOps qn_kCalibOps = {
    [](qn_Xform2d* o, const qn_Vec2* in, qn_Vec2* out) {
        return qn_calibMapPoint(calibOf(o), in, out);
    },
    [](qn_Xform2d* o, std::uint32_t* out) { return qn_calibIsLinear(calibOf(o), out); },
    [](qn_Xform2d* o, const qn_Vec2* p, qn_Affine2* out) {
        return qn_calibLinearApprox(calibOf(o), p, out);
    },
    qn_xform2dCompose,
    [](qn_Xform2d* o, qk_Handle* out) {
        return newCalibration(out, [&](qn_CalibXform* c) { return qn_calibInvert(calibOf(o), c); });
    },
    [](qn_Xform2d* o, qk_Handle* out) {
        return newCalibration(out, [&](qn_CalibXform* c) { return qn_calibCopy(c, calibOf(o)); });
    }};

// Intrinsics and pose.

qk_Status qn_calibIntrinsicsInit(qn_CalibIntrinsics* in) {
    setDefaultIntrinsicReals(in);
    in->kc = nullptr;
    in->kcCount = 0;
    in->distortionModel = 3;
    const double zero = 0.0;
    return replaceCoefficients(in, 1, &zero);
}

qk_Status qn_calibIntrinsicsSet(qn_CalibIntrinsics* in, double scaleX, double scaleY, double skew,
                                double centerX, double centerY, std::uint32_t model,
                                const double* coefficients) {
    in->scaleX = scaleX;
    in->scaleY = scaleY;
    in->skew = skew;
    in->centerX = centerX;
    in->centerY = centerY;
    in->kc = nullptr;
    in->kcCount = 0;
    in->distortionModel = static_cast<std::int32_t>(model);
    std::int32_t n = 0;
    const qk_Status st = qn_distortionCoefCount(model, &n);
    if (qk_failed(st)) return st;
    return replaceCoefficients(in, n, coefficients);
}

qk_Status qn_calibIntrinsicsSetDistortion(qn_CalibIntrinsics* in, std::uint32_t model,
                                          const double* coefficients) {
    in->distortionModel = static_cast<std::int32_t>(model);
    std::int32_t n = 0;
    const qk_Status st = qn_distortionCoefCount(model, &n);
    if (qk_failed(st)) return st;
    return replaceCoefficients(in, n, coefficients);
}

qk_Status qn_calibIntrinsicsGetDistortion(const qn_CalibIntrinsics* in, const double** coefficients,
                                          std::int32_t* count) {
    *coefficients = in->kc;
    *count = in->kcCount;
    return qn_kOk;
}

qk_Status qn_calibIntrinsicsGetModel(const qn_CalibIntrinsics* in, std::uint32_t* model) {
    *model = static_cast<std::uint32_t>(in->distortionModel);
    return qn_kOk;
}

qk_Status qn_calibIntrinsicsCopy(qn_CalibIntrinsics* d, const qn_CalibIntrinsics* s) {
    if (d == s) return qn_kOk;
    const qk_Status st = replaceCoefficients(d, s->kcCount, s->kc);
    if (qk_failed(st)) return st;
    d->scaleX = s->scaleX;
    d->scaleY = s->scaleY;
    d->centerX = s->centerX;
    d->centerY = s->centerY;
    d->skew = s->skew;
    d->distortionModel = s->distortionModel;
    return qn_kOk;
}

qk_Status qn_calibIntrinsicsRelease(qn_CalibIntrinsics* in) {
    releaseArray(&in->kc);
    in->kcCount = 0;
    return qn_kOk;
}

qk_Status qn_calibPoseInit(qn_CalibPose* pose) {
    *pose = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    return qn_kOk;
}

qk_Status qn_calibPoseSet(qn_CalibPose* pose, const double angles[3], const double t[3]) {
    *pose = {angles[0], angles[1], angles[2], t[0], t[1], t[2]};
    return qn_kOk;
}

// Calibration objects.

qk_Status qn_calibInit(qn_CalibXform* o) {
    // Every owned field starts empty, so that a failing step can release the whole object.
    o->distortion = nullptr;
    o->undistortSolver = nullptr;
    o->homographyCamera = nullptr;
    o->cameraModel = nullptr;
    o->intrinsics.kc = nullptr;
    o->intrinsics.kcCount = 0;
    qk_Status st = qk_arrayInit(&o->pointPairs, 0, sizeof(qn_CalibPointPair), nullptr);
    if (qk_failed(st)) return st;
    qn_xform2dInit(&o->base, &qn_kCalibOps, &kCalibDescriptor);
    o->direction = 1;
    o->state = qn_kCalibAffineValid | qn_kCalibRotationValid | qn_kCalibIntrinsicsValid |
               qn_kCalibPoseValid;
    o->homography = 0;
    o->modelPrepared = 0;
    qn_calibPoseInit(&o->pose);
    qn_mat3SetIdentity(&o->rotation);
    o->translation = {0.0, 0.0, 1.0};
    qn_affine2SetIdentity(&o->intrinsicAffine);
    const qn_CameraModelTable* table = qn_cameraModel();
    if (qk_failed(st = allocZeroedArray(1, &o->distortion)) ||
        qk_failed(st = qn_distortionRecordInit(o->distortion, 3)) ||
        qk_failed(st = allocZeroedArray(1, &o->homographyCamera)) ||
        qk_failed(st = qn_homographyCameraInit(o->homographyCamera)) ||
        qk_failed(st = qn_calibIntrinsicsInit(&o->intrinsics)) ||
        qk_failed(st = allocZeroedArray(1, &o->undistortSolver)) ||
        qk_failed(st = qn_undistortSolverInit(o->undistortSolver)) ||
        (table != nullptr && qk_failed(st = table->create(&o->cameraModel))))
        qn_calibRelease(o);
    return st;
}

qk_Status qn_calibInitCopy(qn_CalibXform* o, const qn_CalibXform* source) {
    qk_Status st = qn_calibInit(o);
    if (qk_succeeded(st) && qk_failed(st = qn_calibCopy(o, source))) qn_calibRelease(o);
    return st;
}

qk_Status qn_calibReset(qn_CalibXform* o) {
    ResetParts parts;
    const qk_Status st = parts.build(nullptr);
    if (qk_failed(st)) return st;
    return commitReset(o, parts);
}

qk_Status qn_calibCopy(qn_CalibXform* d, const qn_CalibXform* s) {
    if (d == s) return qn_kOk;
    qk_Status st;
    if (qk_failed(st = qn_calibIntrinsicsCopy(&d->intrinsics, &s->intrinsics)) ||
        qk_failed(st = qn_homographyCameraCopy(d->homographyCamera, s->homographyCamera)) ||
        qk_failed(st = qk_arrayAssign(&d->pointPairs, &s->pointPairs)))
        return st;
    const qn_CameraModelTable* table = qn_cameraModel();
    if (table != nullptr && d->cameraModel != nullptr && s->cameraModel != nullptr &&
        qk_failed(st = table->copy(d->cameraModel, s->cameraModel)))
        return st;
    d->direction = s->direction;
    d->rotation = s->rotation;
    d->translation = s->translation;
    d->intrinsicAffine = s->intrinsicAffine;
    d->pose = s->pose;
    d->state = s->state;
    *d->distortion = *s->distortion;
    d->homography = s->homography;
    d->modelPrepared = s->modelPrepared;
    return qn_kOk;
}

qk_Status qn_calibRelease(qn_CalibXform* o) {
    qk_Status first = qn_kOk;
    auto keep = [&first](qk_Status st) {
        if (qk_failed(st) && qk_succeeded(first)) first = st;
    };
    if (o->homographyCamera != nullptr) keep(qn_homographyCameraRelease(o->homographyCamera));
    releaseArray(&o->homographyCamera);
    keep(qk_arrayDestroy(&o->pointPairs));
    qk_arrayInit(&o->pointPairs, 0, sizeof(qn_CalibPointPair), nullptr);
    if (o->undistortSolver != nullptr) keep(qn_undistortSolverRelease(o->undistortSolver));
    releaseArray(&o->undistortSolver);
    qn_calibIntrinsicsRelease(&o->intrinsics);
    releaseArray(&o->distortion);
    if (o->cameraModel != nullptr) {
        const qn_CameraModelTable* table = registeredCameraModel();
        keep(table != nullptr ? table->destroy(&o->cameraModel) : qn_kCalibNoCameraModel);
    }
    return first;
}

qk_Status qn_calibDestroy(void** payloadField, std::uint64_t argument) {
    const qk_Status st = qn_calibRelease(static_cast<qn_CalibXform*>(*payloadField));
    const qk_Status freed = qk_freePayload(payloadField, argument);
    return qk_failed(st) ? st : freed;
}

qk_Status qn_calibSetFromParameters(qn_CalibXform* o, const qn_CalibIntrinsics* intrinsics,
                                    const qn_CalibPose* pose) {
    ResetParts parts;
    const qn_CalibPose p = *pose;
    qk_Status st = parts.build(intrinsics);
    if (qk_failed(st) || qk_failed(st = commitReset(o, parts))) return st;
    o->direction = 1;
    o->state |= qn_kCalibAffineValid | qn_kCalibIntrinsicsValid | qn_kCalibPoseValid;
    o->pose = p;
    const double angles[3] = {p.a, p.b, p.c};
    qn_mat3FromEulerAngles(angles, &o->rotation);
    o->state |= qn_kCalibRotationValid;
    o->translation = {p.tx, p.ty, p.tz};
    o->distortion->model = static_cast<std::uint32_t>(o->intrinsics.distortionModel);
    const qn_CalibIntrinsics& in = o->intrinsics;
    o->intrinsicAffine = {in.centerX, in.centerY, in.scaleX, in.skew, 0.0, in.scaleY};
    o->modelPrepared = 0;
    return qn_kOk;
}

qk_Status qn_calibSetFromMatrices(qn_CalibXform* o, const double affine[6],
                                  const double* coefficients, std::int32_t count,
                                  const qn_DistortionRecord* record, const qn_Mat3* rotation,
                                  const qn_Vec3* translation, std::int32_t direction) {
    // The count is checked against the record, so that no later map reads past the block.
    qk_Status st = checkDistortionCount(count, record);
    if (qk_failed(st)) return st;
    double* fresh = nullptr;
    if (qk_failed(st = newCoefficients(count, coefficients, &fresh))) return st;
    const qn_Affine2 a{affine[0], affine[1], affine[2], affine[3], affine[4], affine[5]};
    const qn_DistortionRecord r = *record;
    const qn_Mat3 R = *rotation;
    const qn_Vec3 t = *translation;
    o->intrinsicAffine = a;
    *o->distortion = r;
    o->rotation = R;
    o->translation = t;
    o->state |= qn_kCalibAffineValid | qn_kCalibRotationValid | qn_kCalibIntrinsicsValid;
    o->direction = direction;
    qn_CalibIntrinsics& in = o->intrinsics;
    in.scaleX = a.m00;
    in.scaleY = a.m11;
    in.centerX = a.tx;
    in.centerY = a.ty;
    in.skew = a.m01;
    in.distortionModel = static_cast<std::int32_t>(r.model);
    releaseArray(&in.kc);
    in.kc = fresh;
    in.kcCount = count;
    double angles[3];
    qn_mat3ToEulerAngles(angles, &R);
    o->pose = {angles[0], angles[1], angles[2], t.x, t.y, t.z};
    o->state |= qn_kCalibPoseValid;
    o->homography = 0;
    o->modelPrepared = 0;
    return qn_kOk;
}

qk_Status qn_calibInvert(const qn_CalibXform* s, qn_CalibXform* d) {
    if (usesCameraModel(s) || s->homography != 0) {
        const std::int32_t direction = s->direction;
        const qk_Status st = qn_calibCopy(d, s);
        if (qk_failed(st)) return st;
        d->direction = direction != 0 ? 0 : 1;
        if (usesCameraModel(d)) d->modelPrepared = 0;
        return qn_kOk;
    }
    if ((s->state & (qn_kCalibAffineValid | qn_kCalibRotationValid)) !=
        (qn_kCalibAffineValid | qn_kCalibRotationValid))
        return qn_kCalibNotInvertible;
    qn_Mat3 rt;
    qn_mat3Transpose(&s->rotation, &rt);
    qn_Affine2 ai;
    qk_Status st = qn_affine2Invert(&s->intrinsicAffine, &ai);
    if (qk_failed(st)) return st;
    qn_Vec3 t;
    qn_mat3MulVec3(&rt, &s->translation, &t);
    t = {-t.x, -t.y, -t.z};
    const double affine[6] = {ai.tx, ai.ty, ai.m00, ai.m01, ai.m10, ai.m11};
    return qn_calibSetFromMatrices(d, affine, s->intrinsics.kc, s->intrinsics.kcCount,
                                   s->distortion, &rt, &t, s->direction != 0 ? 0 : 1);
}

qk_Status qn_calibGetPose(const qn_CalibXform* o, double out[6]) {
    if ((o->state & qn_kCalibPoseValid) == 0 || o->intrinsics.distortionModel == 6)
        return qn_kCalibNoPose;
    const qn_CalibPose& p = o->pose;
    const double v[6] = {p.a, p.b, p.c, p.tx, p.ty, p.tz};
    std::memcpy(out, v, sizeof v);
    return qn_kOk;
}

qk_Status qn_calibGetIntrinsics(const qn_CalibXform* o, qn_CalibIntrinsics* out) {
    if ((o->state & qn_kCalibIntrinsicsValid) == 0 || o->intrinsics.distortionModel == 6)
        return qn_kCalibNoIntrinsics;
    return qn_calibIntrinsicsCopy(out, &o->intrinsics);
}

qk_Status qn_calibGetDistortionModel(const qn_CalibXform* o, std::uint32_t* model) {
    *model = o->homography != 0 ? o->homographyCamera->record.model
                                : static_cast<std::uint32_t>(o->intrinsics.distortionModel);
    return qn_kOk;
}

qk_Status qn_calibMapPoint(qn_CalibXform* o, const qn_Vec2* in, qn_Vec2* out) {
    if (usesCameraModel(o)) {
        const qn_CameraModelTable* table;
        void* instance;
        const qk_Status st = preparedInstance(o, &table, &instance);
        return qk_failed(st) ? st : table->map(instance, in, out);
    }
    if (o->homography != 0) {
        const qn_Vec2 p = *in;
        return o->direction != 0
                   ? qn_homographyCameraMapForward(o->homographyCamera, &out->x, &out->y, p.x, p.y)
                   : qn_homographyCameraMapBackward(o->homographyCamera, &out->x, &out->y, p.x,
                                                    p.y);
    }
    return mapPosePoints(o, 1, in, out);
}

qk_Status qn_calibMapPoints(qn_CalibXform* o, std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
    if (n < 0) return qn_kNegativeCount;
    if (n == 0) return qn_kOk;
    if (usesCameraModel(o)) {
        const qn_CameraModelTable* table = nullptr;
        void* instance = nullptr;
        qk_Status st = preparedInstance(o, &table, &instance);
        for (std::int32_t i = 0; i < n && qk_succeeded(st); ++i)
            st = table->map(instance, &in[i], &out[i]);
        return st;
    }
    if (o->homography != 0) {
        const qn_HomographyCamera* c = o->homographyCamera;
        qk_Status st = qn_kOk;
        for (std::int32_t i = 0; i < n && qk_succeeded(st); ++i) {
            const qn_Vec2 p = in[i];
            st = o->direction != 0
                     ? qn_homographyCameraMapForward(c, &out[i].x, &out[i].y, p.x, p.y)
                     : qn_homographyCameraMapBackward(c, &out[i].x, &out[i].y, p.x, p.y);
        }
        return st;
    }
    return mapPosePoints(o, n, in, out);
}

qk_Status qn_calibIsLinear(qn_CalibXform* o, std::uint32_t* out) {
    if (usesCameraModel(o)) {
        const qn_CameraModelTable* table;
        void* instance;
        const qk_Status st = preparedInstance(o, &table, &instance);
        return qk_failed(st) ? st : table->isLinear(instance, out);
    }
    if (o->homography == 0) {
        *out = qn_coefsAllNearZero(o->intrinsics.kc, o->intrinsics.kcCount, kZero) != 0 &&
                       nearZero(o->rotation.m20, kZero) && nearZero(o->rotation.m21, kZero)
                   ? 1u
                   : 0u;
        return qn_kOk;
    }
    // The solution's distortion lives in its camera (the intrinsics keep what was set before).
    const qn_HomographyCamera* c = o->homographyCamera;
    *out = nearZero(c->forward[6], kZero) && nearZero(c->forward[7], kZero) &&
                   qn_coefsAllNearZero(c->kc, c->kcCount, kZero) != 0
               ? 1u
               : 0u;
    return qn_kOk;
}

qk_Status qn_calibLinearApprox(qn_CalibXform* o, const qn_Vec2* point, qn_Affine2* out) {
    if (usesCameraModel(o)) {
        const qn_CameraModelTable* table;
        void* instance;
        const qk_Status st = preparedInstance(o, &table, &instance);
        return qk_failed(st) ? st : table->linearApprox(instance, point, out);
    }
    qn_Vec2 grid[9], mapped[9];
    qk_Status st;
    if (o->direction == 0) {
        gridAround(*point, grid);
        for (int i = 0; i < 9; ++i)
            if (qk_failed(st = qn_calibMapPoint(o, &grid[i], &mapped[i]))) return st;
        return fitNine(mapped, grid, out);
    }
    qn_Vec2 q;
    if (qk_failed(st = qn_calibMapPoint(o, point, &q))) return st;
    gridAround(q, grid);
    qn_CalibXform inverse;
    if (qk_failed(st = qn_calibInit(&inverse))) return st;
    mapped[0] = *point;
    if (qk_succeeded(st = qn_calibInvert(o, &inverse)))
        for (int i = 1; i < 9 && qk_succeeded(st); ++i)
            st = qn_calibMapPoint(&inverse, &grid[i], &mapped[i]);
    qn_calibRelease(&inverse);
    return qk_failed(st) ? st : fitNine(grid, mapped, out);
}

qk_Status qn_xform2dIsCalibration(const qk_Handle* handle, std::uint32_t* out) {
    const qn_Xform2d* o = qn_xform2dObject(handle);
    *out = o != nullptr && o->ops == &qn_kCalibOps ? 1u : 0u;
    return qn_kOk;
}

// Distortion.

qk_Status qn_distortionRecordInit(qn_DistortionRecord* record, std::uint32_t model) {
    *record = {model, 3, 0};
    return qn_kOk;
}

qk_Status qn_distortionCoefCount(std::uint32_t model, std::int32_t* count) {
    static constexpr std::int32_t kCounts[8] = {3, 6, 7, 1, 0, 3, 8, 0};
    if (model > 7) return qn_kCalibBadModel;
    *count = kCounts[model];
    return qn_kOk;
}

qk_Status qn_distortPoint(const double* kc, std::int32_t count, const qn_Vec2* in,
                          const qn_DistortionRecord* record, qn_Vec2* out) {
    const qn_Vec2 p = *in;
    if (count == 0) {
        *out = p;
        return qn_kOk;
    }
    if (record->model == 6 || qk_failed(checkDistortionCount(count, record)))
        return qn_kCalibBadModel;
    return withDistortion(kc, count, record, [&](auto&& distort) { return distort(p, out); });
}

qk_Status qn_undistortPoint(const double* kc, std::int32_t count, const qn_Vec2* in,
                            const qn_DistortionRecord* record, qn_UndistortSolver* solver,
                            qn_Vec2* out) {
    const qn_Vec2 p = *in;
    if (count == 0) {
        *out = p;
        return qn_kOk;
    }
    if (record->model == 6 || qk_failed(checkDistortionCount(count, record)))
        return qn_kCalibBadModel;
    switch (record->model) {
        case 0:
            return undistort0(kc, p, out);
        case 1:
            return undistort1(kc, p, out);
        case 2: {
            // Without a solver to reuse, the solve starts from (0, 0): the Newton steps find the
            // same point at a fraction of the cost wherever they can follow the solver.
            if (solver == nullptr && undistort2Newton(kc, count, record, p, out)) return qn_kOk;
            qn_UndistortSolver temporary{};
            qn_UndistortSolver* s = solver;
            qk_Status st;
            if (s == nullptr) {
                s = &temporary;
                if (qk_failed(st = qn_undistortSolverInit(s))) {
                    qn_undistortSolverRelease(s);
                    return st;
                }
            }
            s->target = p;
            s->record = *record;
            double sum;
            if (qk_succeeded(st = qk_arrayResize(&s->coefficients, count))) {
                std::memcpy(s->coefficients.data, kc, static_cast<std::size_t>(count) * 8);
                st = qn_lmRun(&s->solver, &sum);
            }
            if (qk_succeeded(st))
                *out = {s->solver.parameters.rows[0][0], s->solver.parameters.rows[0][1]};
            if (s == &temporary) qn_undistortSolverRelease(s);
            return st;
        }
        case 3:
            return qn_radialInverse(kc[0], &p, out);
        case 5:
            return undistort5(kc, p, out);
        default:  // 4 and 7
            *out = p;
            return qn_kOk;
    }
}

int qn_coefsAllNearZero(const double* kc, std::int32_t count, double tolerance) {
    for (std::int32_t i = 0; i < count; ++i)
        if (!(std::fabs(kc[i]) <= tolerance)) return 0;
    return 1;
}

qk_Status qn_mat3ToEulerAngles(double angles[3], const qn_Mat3* R) {
    const double s = R->m02 < -1.0 ? -1.0 : R->m02 > 1.0 ? 1.0 : R->m02;
    angles[0] = std::atan2(-R->m12, R->m22);
    angles[1] = std::asin(s);
    angles[2] = std::atan2(-R->m01, R->m00);
    return qn_kOk;
}

namespace {

// q / (1 + k |q1|^2) after one step from q1 = q / (1 + k |q|^2).
qk_Status radialInverseApprox(double k, const qn_Vec2& q, qn_Vec2* out) {
    const double d1 = 1.0 + k * (q.x * q.x + q.y * q.y);
    if (nearZero(d1, kZero)) return qn_kCalibDivideByZero;
    const qn_Vec2 q1{q.x / d1, q.y / d1};
    const double d2 = 1.0 + k * (q1.x * q1.x + q1.y * q1.y);
    if (nearZero(d2, kZero)) return qn_kCalibDivideByZero;
    *out = {q.x / d2, q.y / d2};
    return qn_kOk;
}

// The cubic k s^3 + s = r as s = r t with u t^3 + t = 1 for u = k r^2: Newton's steps on t take
// the place of the closed form, whose square, cube and trigonometric roots cost more than the
// steps and whose cancellation loses digits for small k, and give the scale t without dividing
// by r. For u > 0 the cubic has one real root; it is increasing and convex for t > 0, and the
// steps descend to the root from above it (after the first step from the series start, which
// lies below). For u < 0 it is increasing and concave up to its maximum, and the steps climb
// from below to the root there, the one the closed form takes; they are used only while the
// slope stays at least 1/2, away from the double root where the steps slow down. The series
// start is the root's expansion in u for small u. A step that moves t by at most 2^-27 t leaves
// an error of at most about step^2 / t <= 2^-54 t (the convergence factor |u| 3t / slope is
// below 1 / t where 3 |u| t^2 <= 1/2 or u > 0): the root within rounding. False where the steps
// cannot serve; the closed form then answers.
bool radialScaleNewton(double u, double* scale) {
    if (!(std::fabs(u) < 1e300) || u == 0.0) return false;
    double t = std::fabs(u) <= kRadialSeriesReach
                   ? 1.0 + u * (-1.0 + u * (3.0 + u * (-12.0 + u * 55.0)))
               : u <= 1.0 ? 1.0
                          : std::cbrt(1.0 / u);
    for (int step = 0; step < 100; ++step) {
        const double t2 = t * t, slope = 3.0 * u * t2 + 1.0;
        if (!(slope >= 0.5)) return false;
        const double delta = ((u * t2 + 1.0) * t - 1.0) / slope;
        t -= delta;
        if (std::fabs(delta) <= kRadialStepTolerance * t) {
            if (u < 0.0 && !(3.0 * u * t * t + 1.0 >= 0.5)) return false;
            *scale = t;
            return true;
        }
    }
    return false;
}

}  // namespace

qk_Status qn_radialInverse(double k, const qn_Vec2* in, qn_Vec2* out) {
    const qn_Vec2 q = *in;
    if (std::fabs(k) < kZero) return radialInverseApprox(k, q, out);
    const double r = radius(q.x, q.y);
    if (nearZero(r, kZero)) {
        *out = q;
        return qn_kOk;
    }
    // Where the closed form takes the root r or 0, or finds none and leaves the point to the
    // two-step approximation, it keeps its answer. It finds one whenever |k| >= 1e-6: for k > 0
    // its cube root times k is then at least (24 sqrt(3))^(1/3) k^1.5 > 3e-9, above its 1e-10
    // test, and for k < 0 it always does.
    double t;
    if (std::fabs(k) >= kRadialLeastCoefficient && r > kRadialLeastRadius &&
        radialScaleNewton(k * r * r, &t)) {
        *out = {q.x * t, q.y * t};
        return qn_kOk;
    }
    const qn_CubicRoot s = qn_cubicRealRoot(r, k);
    if (s.found == 0) return radialInverseApprox(k, q, out);
    *out = {q.x * s.root / r, q.y * s.root / r};
    return qn_kOk;
}

qn_CubicRoot qn_cubicRealRoot(double r, double k) {
    // NaN fits none of the cases below.
    if (std::isnan(r) || std::isnan(k)) return {0.0, 0};
    if (std::fabs(k) <= 1e-10) return {r, 1};
    if (std::fabs(r) <= 1e-10) return {0.0, 1};
    if (k < 0.0) {
        const double p = -1.0 / (3.0 * k), q = -1.0 / (2.0 * k);
        double v = q * r / std::sqrt(p * p * p);
        v = v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v;
        return {-2.0 * std::sqrt(p) * std::cos((std::acos(v) - 2.0 * std::numbers::pi) / 3.0), 1};
    }
    const double D = (27.0 * k * r * r + 4.0) / k;
    if (D < 0.0) return {0.0, 0};
    const double w = (12.0 * std::sqrt(3.0) * std::sqrt(D) + 108.0 * r) * k * k;
    const double c = std::copysign(std::cbrt(std::fabs(w)), w);
    if (nearZero(c * k, 1e-10)) return {0.0, 0};
    return {(c * c / 6.0 - 2.0 * k) / (c * k), 1};
}

// The model-2 inverter.

qk_Status qn_undistortSolverInit(qn_UndistortSolver* s) {
    s->target = {0.0, 0.0};
    qn_distortionRecordInit(&s->record, 2);
    qk_Status st = qn_doubleArrayInit(&s->coefficients, 0);
    if (qk_failed(st)) return st;
    qn_lmInitDefaults(&s->solver);
    ScopedMatrix start;
    if (qk_failed(st = qn_matrixResize(start.get(), 1, 2))) return st;
    return qn_lmSetup(&s->solver, qn_undistortResiduals, qn_lmForwardDifferenceJacobian, 2, 2,
                      start.get(), 1, s);
}

qk_Status qn_undistortSolverRelease(qn_UndistortSolver* s) {
    qn_lmClear(&s->solver);
    return qk_arrayDestroy(&s->coefficients);
}

qk_Status qn_undistortResiduals(qn_LmSolver*, const qn_Matrix* parameters, qn_Matrix* residuals,
                                void* userData) {
    const qn_UndistortSolver* s = static_cast<const qn_UndistortSolver*>(userData);
    const qn_Vec2 q{parameters->rows[0][0], parameters->rows[0][1]};
    qn_Vec2 d;
    const qk_Status st =
        qn_distortPoint(static_cast<const double*>(s->coefficients.data),
                        static_cast<std::int32_t>(s->coefficients.count), &q, &s->record, &d);
    if (qk_failed(st)) return st;
    residuals->rows[0][0] = d.x - s->target.x;
    residuals->rows[0][1] = d.y - s->target.y;
    return qn_kOk;
}

// Point-pair arrays.

const qk_ArrayElementType qn_kPointPairArrayElement = {qn_pointPairArrayInitEmpty, qn_arrayInitFrom,
                                                       qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kPointPairArrayListElement = {
    qn_pointPairArrayListInitEmpty, qn_arrayInitFrom, qn_arrayCopyFrom, qn_arrayDispose, -1};

qk_Status qn_pointPairArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return qk_arrayInit(static_cast<qk_Array*>(element), 0, sizeof(qn_CalibPointPair), nullptr);
}

qk_Status qn_pointPairArrayListInitEmpty(void* element, const qk_ArrayAllocator*) {
    return qk_arrayInit(static_cast<qk_Array*>(element), 0, sizeof(qk_Array),
                        &qn_kPointPairArrayElement);
}

qk_Status qn_pointPairArrayInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, sizeof(qn_CalibPointPair), nullptr);
}

qk_Status qn_pointPairArrayListInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, sizeof(qk_Array), &qn_kPointPairArrayElement);
}
