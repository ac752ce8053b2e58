/// \file
/// Thin-plate splines: a 2D transform kind that takes each source point exactly (smoothness 0)
/// or approximately onto its target and interpolates smoothly in between. The inverse of the
/// spline's linear system depends only on the sources and the smoothness; it is kept, so that
/// new targets or use flags cost one product and, with k unused points, one k x k solve.
///
/// A spline is stale (valid 0) after qn_tpsInvert, and after copying a stale one: it then holds
/// its points and flags only, and its first map, linearity test or approximation solves it. The
/// kind's invert and clone operations hand out splines that are already solved, so a spline
/// reached through a handle is never changed by mapping and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_xform2d.h>

/// x' = tx + m00 x + m01 y, y' = ty + m10 x + m11 y, in normalised coordinates. The order differs
/// from qn_Affine2.
struct qn_TpsAffine {
    /// The affine part's terms in this order: tx, m00, m01, then ty, m10, m11.
    double tx, m00, m01, ty, m10, m11;
};

/// Sources: normalised = s (p - (mx, my)). Targets: s holds 1 / s_t, and output = value s +
/// (mx, my).
struct qn_TpsNormalisation {
    /// The scale s, then the centre (mx, my).
    double s, mx, my;
};

/// A thin-plate spline object, one kind of 2D transform (see the file's comment): set up with
/// qn_tpsInit or qn_tpsInitFromPoints, ended with qn_tpsRelease. The library's qc2XformDeform owns
/// one.
struct qn_ThinPlateSpline {
    /// The generic 2D transform part; table qn_kTpsOps.
    qn_Xform2d base;
    double smoothness;     ///< added to the kernel diagonal, >= 0
    std::int32_t n;        ///< number of points
    qn_Vec2* targets;      ///< as given
    qn_Vec2* normTargets;  ///< used targets normalised, unused ones as given
    qn_Vec2* sources;      ///< as given
    qn_Vec2* normSources;  ///< all sources normalised: the kernel centres
    std::int32_t* flags;   ///< non-zero: the pair takes part
    double* wx;            ///< n kernel weights, then the coefficients of x, y and 1
    /// n kernel weights, then the coefficients of x, y and 1, for y'.
    double* wy;
    /// The affine part of the solution.
    qn_TpsAffine affine;
    /// The normalisation of the sources.
    qn_TpsNormalisation sourceNorm;
    /// The normalisation of the targets.
    qn_TpsNormalisation targetNorm;
    /// (n + 3) x n: the first n columns of the system's inverse; empty while stale.
    qn_Matrix inverse;
    std::int32_t valid;  // 1: weights and affine part match the points
};

/// \var qn_ThinPlateSpline::valid
/// 1 while the weights and the affine part match the points; 0 for a stale spline.

// The fields the deformation transform of the layers above reads, in their order.
static_assert(offsetof(qn_ThinPlateSpline, base) == 0 &&
              offsetof(qn_ThinPlateSpline, smoothness) < offsetof(qn_ThinPlateSpline, n) &&
              offsetof(qn_ThinPlateSpline, n) < offsetof(qn_ThinPlateSpline, targets) &&
              offsetof(qn_ThinPlateSpline, targets) < offsetof(qn_ThinPlateSpline, sources) &&
              offsetof(qn_ThinPlateSpline, sources) < offsetof(qn_ThinPlateSpline, flags) &&
              offsetof(qn_ThinPlateSpline, flags) < offsetof(qn_ThinPlateSpline, inverse) &&
              offsetof(qn_ThinPlateSpline, inverse) < offsetof(qn_ThinPlateSpline, valid));

/// The kind's operation table; its address identifies a spline.
extern const qn_Xform2dOps qn_kTpsOps;

/// The empty spline: no points, identity, valid.
qk_Status qn_tpsInit(qn_ThinPlateSpline* spline);
/// The spline that takes sources[i] onto targets[i], all n pairs used; fewer than 3 pairs fail with
/// qn_kTpsTooFewPoints, a negative or NaN smoothness with qn_kTpsBadSmoothness.
qk_Status qn_tpsInitFromPoints(qn_ThinPlateSpline* spline, const qn_Vec2* targets,
                               const qn_Vec2* sources, std::int32_t n, double smoothness);
/// A new spline equal to source, solved or stale as source is.
qk_Status qn_tpsInitCopy(qn_ThinPlateSpline* spline, const qn_ThinPlateSpline* source);
/// destination (initialised) becomes a copy of source.
qk_Status qn_tpsAssign(qn_ThinPlateSpline* destination, const qn_ThinPlateSpline* source);
/// Both free every array and leave the empty spline.
qk_Status qn_tpsRelease(qn_ThinPlateSpline* spline);
/// As qn_tpsRelease.
qk_Status qn_tpsClear(qn_ThinPlateSpline* spline);
/// New sources and smoothness: builds and inverts the system. Targets and flags are cleared;
/// qn_tpsUpdateTargets gives new ones. On failure the spline is unchanged.
qk_Status qn_tpsSetSources(qn_ThinPlateSpline* spline, const qn_Vec2* sources, std::int32_t n,
                           double smoothness);
/// New targets and use flags (null: all used); fewer than 3 used points change nothing.
qk_Status qn_tpsUpdateTargets(qn_ThinPlateSpline* spline, const qn_Vec2* targets,
                              const std::int32_t* flags);
/// Solves a stale spline from its stored points and flags.
qk_Status qn_tpsUpdate(qn_ThinPlateSpline* spline);
/// The image of one point, solving a stale spline first.
qk_Status qn_tpsMapPoint(qn_ThinPlateSpline* spline, const qn_Vec2* in, qn_Vec2* out);
/// out[i] = the image of in[i] for n points, each exactly as qn_tpsMapPoint gives it, with the
/// spline brought up to date once; in and out are the same array or do not overlap.
/// qn_kNegativeCount for n < 0; n = 0 touches nothing.
qk_Status qn_tpsMapPoints(qn_ThinPlateSpline* spline, std::int32_t n, const qn_Vec2* in,
                          qn_Vec2* out);
/// *out is 1 when the spline is affine (every kernel weight next to 0), else 0; solves a stale
/// spline first.
qk_Status qn_tpsIsAffine(qn_ThinPlateSpline* spline, std::uint32_t* out);
/// The affine map that agrees with the spline at `point` to first order.
qk_Status qn_tpsLinearApprox(qn_ThinPlateSpline* spline, const qn_Vec2* point, qn_Affine2* out);
/// destination (initialised) becomes the stale spline with sources and targets exchanged.
qk_Status qn_tpsInvert(const qn_ThinPlateSpline* source, qn_ThinPlateSpline* destination);
/// The destroy operation of the kind's descriptor.
qk_Status qn_tpsDestroy(void** payloadField, std::uint64_t argument);
/// *out is 1 when the handle holds a thin-plate spline, else 0.
qk_Status qn_xform2dIsThinPlateSpline(const qk_Handle* handle, std::uint32_t* out);
