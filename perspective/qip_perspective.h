/// \file
/// The perspective object: the plane homography of the image-processing library. A 3x3 matrix h
/// (row-major) maps (x, y) to ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w) with
/// w = h20 x + h21 y + h22. It is one kind of the numeric library's 2D transform objects, so the
/// generic operations (composition, clones into handles) treat it like any other; every
/// numerical threshold of homographies lives here.
///
/// This kind sits above the numeric library (it is one of its object kinds), so unlike the rest
/// of the image-processing library it is built on it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_xform2d.h>
#include <tqx/qip/qip_status.h>

/// A point maps to infinity (w too small against the numerators).
inline constexpr qk_Status qip_kPointAtInfinity = 0x80000583u;
/// The matrix is too close to singular to invert.
inline constexpr qk_Status qip_kSingularMatrix = 0x80000582u;

/// The perspective object (see the file's comment): set up with qip_perspectiveInitIdentity or
/// qip_perspectiveInitCopy, its matrix written directly; the 2D transform qc2XformPerspective owns
/// one.
struct qip_Perspective {
    qn_Xform2d base;  ///< table qip_perspectiveOps; the generic affine part is not used
    double h[9];      ///< h00, h01, h02, h10, h11, h12, h20, h21, h22
};

static_assert(offsetof(qip_Perspective, base) == 0 &&
                  offsetof(qip_Perspective, h) == sizeof(qn_Xform2d) &&
                  sizeof(qip_Perspective) == sizeof(qn_Xform2d) + 9 * sizeof(double),
              "the matrix follows the generic part directly; the layers above move it");

/// The kind's table; its address identifies a perspective object.
extern const qn_Xform2dOps qip_perspectiveOps;

/// Table, identity generic part, header with the kernel's default descriptor (its destroy frees
/// the object, for objects that counted handles own), h = identity.
qk_Status qip_perspectiveInitIdentity(qip_Perspective* object);
/// As the identity initialisation, then h from the source (an object initialised from itself
/// keeps its matrix).
qk_Status qip_perspectiveInitCopy(qip_Perspective* object, const qip_Perspective* source);
/// The object owns nothing besides itself: returns 0.
qk_Status qip_perspectiveRelease(qip_Perspective* object);

/// in and out may be the same record; out is written only on success.
qk_Status qip_perspectiveMapPoint(qip_Perspective* object, const qn_Vec2* in, qn_Vec2* out);
/// Whether (nx, ny) / w is sound: w not negligible (1e-150) and not small against either
/// numerator (1e-15 of it); NaN fails.
inline bool qip_perspectiveDivisible(double w, double nx, double ny) {
    const double aw = std::fabs(w);
    return aw > 1e-150 && aw >= 1e-15 * std::fabs(nx) && aw >= 1e-15 * std::fabs(ny);
}
/// The map inline, for callers that map point after point.
inline qk_Status qip_perspectiveMapInline(const qip_Perspective* object, double x, double y,
                                          qn_Vec2* out) {
    const double* h = object->h;
    const double nx = h[0] * x + h[1] * y + h[2];
    const double ny = h[3] * x + h[4] * y + h[5];
    const double w = h[6] * x + h[7] * y + h[8];
    if (!qip_perspectiveDivisible(w, nx, ny)) return qip_kPointAtInfinity;
    const double r = 1.0 / w;
    out->x = r * nx;
    out->y = r * ny;
    return qip_kOk;
}
/// out[i] = the image of in[i] for n points, each exactly as qip_perspectiveMapPoint gives it:
/// the AVX2 body, chosen from the processor record, runs the same operations in the same order
/// four points at a time. in and out are the same array or do not overlap. qn_kNegativeCount for
/// n < 0. At the first point where w is too small the map stops with qip_kPointAtInfinity: the
/// points before it are mapped, that point and the ones after it are left as they were.
qk_Status qip_perspectiveMapPoints(const qip_Perspective* object, std::int32_t n, const qn_Vec2* in,
                                   qn_Vec2* out);
/// The affine map q -> J q + t that agrees with the homography at the point to first order
/// (J the Jacobian there); out is written only on success.
qk_Status qip_perspectiveLinearize(qip_Perspective* object, const qn_Vec2* point, qn_Affine2* out);
/// 1 when |h20| and |h21| are below 1e-15 h22 (never for h22 <= 0), else 0.
qk_Status qip_perspectiveIsAffine(qip_Perspective* object, std::uint32_t* out);
/// destination (an initialised perspective object) gets the inverse matrix; only its h is
/// written, and only on success.
qk_Status qip_perspectiveInvert(const qip_Perspective* object, qip_Perspective* destination);
/// A new perspective object for the inverse, cloned into the handle (its old object released).
qk_Status qip_perspectiveInvertToHandle(qn_Xform2d* object, qk_Handle* handle);
/// A new perspective object with the same matrix; the handle refers to it (its old object
/// released). On failure the handle is unchanged.
qk_Status qip_perspectiveClone(qn_Xform2d* object, qk_Handle* handle);

/// *out = 1 when the handle refers to a perspective object, else 0 (an empty handle gives 0).
qk_Status qip_isPerspective(const qk_Handle* handle, std::uint32_t* out);
/// The handle (initialised, possibly empty) releases what it held, then receives a clone of any
/// 2D transform object; on failure it is left empty.
qk_Status qip_xformToHandle(qn_Xform2d* object, qk_Handle* handle);
