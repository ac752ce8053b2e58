/*
 * Maps points through a 3 by 3 projective matrix, kept row by row in h, and offers this through
 * the general transform interface. A point yields nx, ny and w, and its image is (nx / w, ny / w);
 * a w too small for the division gives a status instead. qip_perspectiveOps routes the generic
 * calls here, and its address is how qip_isPerspective knows an object. Batches may start in an
 * AVX2 loop, and the portable loop then finishes the tail and settles refused points.
 */
#include <cmath>
#include <cstring>

#include <tqx/kernel/internal/qk_target.h>
#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/perspective/qip_perspective.h>

namespace {

constexpr double kTiny = 1e-150;     // below this w (or w²) is zero
constexpr double kRelative = 1e-15;  // w against the numerators; the affine and singular tests

// The cast needs the qn_Xform2d to sit at the start of a qip_Perspective; the ops table is what
// pairs these functions with such objects.
qip_Perspective* perspectiveOf(qn_Xform2d* object) {
    return reinterpret_cast<qip_Perspective*>(object);
}

// Relies on qn_Mat3 being nine doubles in h's row order, as sizeof m bytes are copied from h.
qn_Mat3 matrixOf(const double h[9]) {
    qn_Mat3 m;
    std::memcpy(&m, h, sizeof m);
    return m;
}

void setIdentity(double h[9]) {
    static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(h, kIdentity, sizeof kIdentity);
}

qk_Status mapSlot(qn_Xform2d* object, const qn_Vec2* in, qn_Vec2* out) {
    return qip_perspectiveMapPoint(perspectiveOf(object), in, out);
}
qk_Status isLinearSlot(qn_Xform2d* object, std::uint32_t* out) {
    return qip_perspectiveIsAffine(perspectiveOf(object), out);
}
qk_Status linearizeSlot(qn_Xform2d* object, const qn_Vec2* point, qn_Affine2* out) {
    return qip_perspectiveLinearize(perspectiveOf(object), point, out);
}

// Points from `first` on, one at a time: the reference the vector body matches.
qk_Status mapPortable(const qip_Perspective* object, std::int32_t first, std::int32_t n,
                      const qn_Vec2* in, qn_Vec2* out) {
    for (std::int32_t i = first; i < n; ++i) {
        const qk_Status st = qip_perspectiveMapInline(object, in[i].x, in[i].y, &out[i]);
        // Mapping ends at the first refused point: results before it stay written and later
        // entries of out are not touched.
        if (qk_failed(st)) return st;
    }
    return qip_kOk;
}

#if TQX_X86
// Four points a block, with the one-point test, division and products lane by lane (no fused
// multiply-add, so every value is the portable one). Stops before the first block that holds a
// point the portable test refuses, which the portable loop then maps up to that point. Returns
// the number of points mapped.
TQX_TARGET_AVX2 std::int32_t mapBlocksAVX2(const double h[9], std::int32_t n, const qn_Vec2* in,
                                           qn_Vec2* out) {
    const __m256d h0 = _mm256_set1_pd(h[0]), h1 = _mm256_set1_pd(h[1]), h2 = _mm256_set1_pd(h[2]);
    const __m256d h3 = _mm256_set1_pd(h[3]), h4 = _mm256_set1_pd(h[4]), h5 = _mm256_set1_pd(h[5]);
    const __m256d h6 = _mm256_set1_pd(h[6]), h7 = _mm256_set1_pd(h[7]), h8 = _mm256_set1_pd(h[8]);
    const __m256d tiny = _mm256_set1_pd(kTiny), relative = _mm256_set1_pd(kRelative);
    const __m256d one = _mm256_set1_pd(1.0);
    // All bits but the sign, so an AND with it gives the absolute value: -2.0 becomes 2.0.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    std::int32_t i = 0;
    // With n = 10 the blocks start at 0 and 4 and the function returns 8, leaving two points to
    // the portable loop. Testing n - i rather than i + 4 cannot overflow for a large n.
    for (; n - i >= 4; i += 4) {
        const double* p = &in[i].x;
        // a holds x0 y0 x1 y1 and b holds x2 y2 x3 y3, so qn_Vec2 must be two adjacent doubles.
        // Both are loaded before this block's results are stored.
        const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
        // Lanes in the order of points 0, 2, 1, 3; the stores undo it.
        const __m256d x = _mm256_unpacklo_pd(a, b), y = _mm256_unpackhi_pd(a, b);
        const __m256d nx =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, x), _mm256_mul_pd(h1, y)), h2);
        const __m256d ny =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h3, x), _mm256_mul_pd(h4, y)), h5);
        const __m256d w =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h6, x), _mm256_mul_pd(h7, y)), h8);
        // The ordered compares are false for NaN, as the portable test is.
        const __m256d aw = _mm256_and_pd(w, magnitude);
        const __m256d fx = _mm256_mul_pd(relative, _mm256_and_pd(nx, magnitude));
        const __m256d fy = _mm256_mul_pd(relative, _mm256_and_pd(ny, magnitude));
        const __m256d sound = _mm256_and_pd(
            _mm256_cmp_pd(aw, tiny, _CMP_GT_OQ),
            _mm256_and_pd(_mm256_cmp_pd(aw, fx, _CMP_GE_OQ), _mm256_cmp_pd(aw, fy, _CMP_GE_OQ)));
        // All four lanes must pass. With n = 12 and point 6 refused, this returns 4, and the
        // portable loop maps points 4 and 5 and reports the failure at 6.
        if (_mm256_movemask_pd(sound) != 0xF) break;
        // The reciprocal is rounded before it is multiplied; dividing nx and ny by w directly
        // could change the last bit and break the match with the portable loop.
        const __m256d r = _mm256_div_pd(one, w);
        const __m256d ox = _mm256_mul_pd(r, nx), oy = _mm256_mul_pd(r, ny);
        double* q = &out[i].x;
        _mm256_storeu_pd(q, _mm256_unpacklo_pd(ox, oy));
        _mm256_storeu_pd(q + 4, _mm256_unpackhi_pd(ox, oy));
    }
    return i;
}
#endif

}  // namespace

// Filled by position, so the order must follow the members of qn_Xform2dOps. Composition is the
// one slot left to a general function.
const qn_Xform2dOps qip_perspectiveOps = {mapSlot,
                                          isLinearSlot,
                                          linearizeSlot,
                                          qn_xform2dCompose,
                                          qip_perspectiveInvertToHandle,
                                          qip_perspectiveClone};

qk_Status qip_perspectiveInitIdentity(qip_Perspective* object) {
    if (object == nullptr) return qk_kBadArgument;
    const qk_Status st = qn_xform2dInit(&object->base, &qip_perspectiveOps, nullptr);
    setIdentity(object->h);
    return st;
}

qk_Status qip_perspectiveInitCopy(qip_Perspective* object, const qip_Perspective* source) {
    if (object == nullptr || source == nullptr) return qk_kBadArgument;
    // The matrix is saved first because the initialisation below overwrites object->h; without
    // this, copying an object onto itself would give the identity.
    double h[9];
    std::memcpy(h, source->h, sizeof h);
    const qk_Status st = qip_perspectiveInitIdentity(object);
    if (qk_failed(st)) return st;
    std::memcpy(object->h, h, sizeof h);
    return qip_kOk;
}

qk_Status qip_perspectiveRelease(qip_Perspective*) {
    return qip_kOk;
}

qk_Status qip_perspectiveMapPoint(qip_Perspective* object, const qn_Vec2* in, qn_Vec2* out) {
    return qip_perspectiveMapInline(object, in->x, in->y, out);
}

qk_Status qip_perspectiveMapPoints(const qip_Perspective* object, std::int32_t n, const qn_Vec2* in,
                                   qn_Vec2* out) {
    if (n < 0) return qn_kNegativeCount;
    // An empty batch succeeds before the pointers are tested, so they may be null when n is 0.
    if (n == 0) return qip_kOk;
    if (object == nullptr || in == nullptr || out == nullptr) return qk_kBadArgument;
    std::int32_t first = 0;
#if TQX_X86
    if (tqx::kernel::vectorChoice(tqx::kernel::VectorFamily::Perspective) ==
        tqx::kernel::VectorPath::AVX2)
        first = mapBlocksAVX2(object->h, n, in, out);
#endif
    // Starts at the first point the blocks did not map: 0 when they did not run, n when nothing is
    // left.
    return mapPortable(object, first, n, in, out);
}

// Finds the affine map that agrees with the perspective at the point in value and first
// derivative: the matrix is the Jacobian J, the translation the image minus J times the point. For
// h = {1,0,0, 0,1,0, 1,0,1} at (1, 0), w is 2, the image (0.5, 0), J has 0.25 and 0.5 on its
// diagonal, and the translation is (0.25, 0).
qk_Status qip_perspectiveLinearize(qip_Perspective* object, const qn_Vec2* point, qn_Affine2* out) {
    const double* h = object->h;
    const double x = point->x, y = point->y;
    const double nx = h[0] * x + h[1] * y + h[2];
    const double ny = h[3] * x + h[4] * y + h[5];
    const double w = h[6] * x + h[7] * y + h[8];
    const double W = w * w;
    const double aW = std::fabs(W);
    // The limit is held against w squared here, so w = 1e-100 is refused although the mapping's
    // own lower limit on w would admit it. The negated compare also catches NaN.
    if (!(aW > kTiny)) return qip_kPointAtInfinity;
    // The Jacobian's numerators, in the order m00, m10, m01, m11.
    const double num[4] = {w * h[0] - nx * h[6], w * h[3] - ny * h[6], w * h[1] - nx * h[7],
                           w * h[4] - ny * h[7]};
    // Refuses a derivative whose size would exceed about 1e15, before any division by W.
    for (double n : num)
        if (!(aW >= kRelative * std::fabs(n))) return qip_kPointAtInfinity;
    if (!qip_perspectiveDivisible(w, nx, ny)) return qip_kPointAtInfinity;
    // num runs down the columns and qn_Mat2 is filled along the rows, hence the swapped middle
    // indices.
    const qn_Mat2 J{num[0] / W, num[2] / W, num[1] / W, num[3] / W};
    qn_Vec2 Jp;
    qn_mat2MulVec2(&J, point, &Jp);
    *out = {nx / w - Jp.x, ny / w - Jp.y, J.m00, J.m01, J.m10, J.m11};
    return qip_kOk;
}

qk_Status qip_perspectiveIsAffine(qip_Perspective* object, std::uint32_t* out) {
    const double* h = object->h;
    // The bottom row counts as (0, 0, h8) when h6 and h7 are negligible beside h8: with h8 = 1,
    // 1e-16 passes and 1e-14 does not. With h8 = 0 the strict compare answers 0.
    const double t = kRelative * h[8];
    *out = std::fabs(h[6]) < t && std::fabs(h[7]) < t ? 1u : 0u;
    return qip_kOk;
}

qk_Status qip_perspectiveInvert(const qip_Perspective* object, qip_Perspective* destination) {
    const qn_Mat3 m = matrixOf(object->h);
    double d;
    qk_Status st = qn_mat3Determinant(&m, &d);
    if (qk_failed(st)) return st;
    double squares = 0;
    for (double v : object->h) squares += v * v;
    // The determinant is weighed against the sum of the squared entries. For the diagonal matrix
    // (1, 1, 1e-16) it is 1e-16, below the limit of about 2e-15, so the matrix counts as singular.
    if (std::fabs(d) < kRelative * squares) return qip_kSingularMatrix;
    qn_Mat3 inverse;
    if (qk_failed(st = qn_mat3Invert(&m, &inverse))) return st;
    // Only the matrix is written, and only on success, so the destination must already be
    // initialised. It may be the source itself, since m is a copy.
    std::memcpy(destination->h, &inverse, sizeof inverse);
    return qip_kOk;
}

qk_Status qip_perspectiveInvertToHandle(qn_Xform2d* object, qk_Handle* handle) {
    // The local object owns nothing, so every exit leaves nothing behind.
    qip_Perspective local;
    qk_Status st = qip_perspectiveInitIdentity(&local);
    if (qk_succeeded(st) && qk_succeeded(st = qip_perspectiveInvert(perspectiveOf(object), &local)))
        st = qn_xform2dCloneInto(handle, &local.base);
    const qk_Status released = qip_perspectiveRelease(&local);
    // The first failure is reported; the release status counts only when everything before it
    // succeeded.
    return qk_failed(st) ? st : released;
}

qk_Status qip_perspectiveClone(qn_Xform2d* object, qk_Handle* handle) {
    qip_Perspective* copy = nullptr;
    qk_Status st = qk_allocT(sizeof(qip_Perspective), &copy);
    if (qk_failed(st)) return st;
    if (qk_failed(st = qip_perspectiveInitCopy(copy, perspectiveOf(object)))) {
        qk_freeT(&copy);
        return st;
    }
    // What the handle holds afterwards, and not st, decides who owns the copy: freeing it on a
    // failed status alone could free an object the handle still points to.
    st = qk_handleAssign(handle, &copy->base.header);
    // A failure to release the handle's old object still leaves the copy in the handle.
    if (*handle != &copy->base.header) qk_freeT(&copy);
    return st;
}

qk_Status qip_isPerspective(const qk_Handle* handle, std::uint32_t* out) {
    // A handle without a transform and a transform of another kind both answer 0 with a success
    // status.
    const qn_Xform2d* object = qn_xform2dObject(handle);
    *out = object != nullptr && object->ops == &qip_perspectiveOps ? 1u : 0u;
    return qip_kOk;
}

qk_Status qip_xformToHandle(qn_Xform2d* object, qk_Handle* handle) {
    // The old content goes before the clone is made, so the handle must not hold the last
    // reference on object; if the release fails, nothing is cloned.
    const qk_Status st = qk_handleRelease(handle);
    if (qk_failed(st)) return st;
    return qn_xform2dCloneToNewHandle(handle, object);
}
