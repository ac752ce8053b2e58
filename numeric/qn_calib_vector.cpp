// The calibration-map family of the vector table: the forward map of a pose camera with the
// one-coefficient radial inverse (distortion model 5), four points at a time (AVX) or eight
// (AVX-512). The portable form is mapForward with distort5 (qn_calib.cpp, qn_distortion.h); each
// lane computes what it computes, with the same operations in the same order and never fused, so
// both give the same bits. A point the fast steps do not cover (a plane point at infinity, a
// radius outside the normal range, a Newton start beyond the series, a step that cannot serve)
// stops the block, which the portable form then maps.
#include <cmath>

#include <tqx/kernel/internal/qk_target.h>
#include <tqx/numeric/internal/qn_calib_vector.h>

namespace qn_internal {

#if TQX_X86
namespace {

// Four doubles; a mask is a vector of all-ones or all-zero lanes.
struct Avx {
    using Vec = __m256d;
    using Mask = __m256d;
    static constexpr std::int32_t kLanes = 4;
    static TQX_TARGET_AVX inline Vec set(double v) { return _mm256_set1_pd(v); }
    static TQX_TARGET_AVX inline Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    static TQX_TARGET_AVX inline Vec sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
    static TQX_TARGET_AVX inline Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
    static TQX_TARGET_AVX inline Vec div(Vec a, Vec b) { return _mm256_div_pd(a, b); }
    static TQX_TARGET_AVX inline Vec sqrt(Vec a) { return _mm256_sqrt_pd(a); }
    static TQX_TARGET_AVX inline Vec abs(Vec a) {
        return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
    }
    static TQX_TARGET_AVX inline Mask gt(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static TQX_TARGET_AVX inline Mask ge(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static TQX_TARGET_AVX inline Mask lt(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static TQX_TARGET_AVX inline Mask le(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static TQX_TARGET_AVX inline Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    static TQX_TARGET_AVX inline Mask butNot(Mask a, Mask b) { return _mm256_andnot_pd(b, a); }
    static TQX_TARGET_AVX inline bool all(Mask m) { return _mm256_movemask_pd(m) == 0xF; }
    static TQX_TARGET_AVX inline bool none(Mask m) { return _mm256_movemask_pd(m) == 0; }
    static TQX_TARGET_AVX inline Mask noLane() { return _mm256_setzero_pd(); }
    // a where m, else b.
    static TQX_TARGET_AVX inline Vec select(Mask m, Vec a, Vec b) {
        return _mm256_blendv_pd(b, a, m);
    }
    // Points (x, y) of p to lanes of x and y, in the lane order the store takes back.
    static TQX_TARGET_AVX inline void load(const qn_Vec2* p, Vec* x, Vec* y) {
        const Vec a = _mm256_loadu_pd(&p[0].x), b = _mm256_loadu_pd(&p[2].x);
        *x = _mm256_unpacklo_pd(a, b);
        *y = _mm256_unpackhi_pd(a, b);
    }
    static TQX_TARGET_AVX inline void store(qn_Vec2* p, Vec x, Vec y) {
        _mm256_storeu_pd(&p[0].x, _mm256_unpacklo_pd(x, y));
        _mm256_storeu_pd(&p[2].x, _mm256_unpackhi_pd(x, y));
    }
};

// Eight doubles; a mask is a bit a lane. The zero-masked forms of some operations stand for the
// plain ones, which gcc 12 starts from an undefined register and warns about.
struct Avx512 {
    using Vec = __m512d;
    using Mask = __mmask8;
    static constexpr std::int32_t kLanes = 8;
    static TQX_TARGET_AVX512 inline Vec set(double v) { return _mm512_set1_pd(v); }
    static TQX_TARGET_AVX512 inline Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
    static TQX_TARGET_AVX512 inline Vec sub(Vec a, Vec b) { return _mm512_sub_pd(a, b); }
    static TQX_TARGET_AVX512 inline Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
    static TQX_TARGET_AVX512 inline Vec div(Vec a, Vec b) {
        return _mm512_maskz_div_pd(0xFF, a, b);
    }
    static TQX_TARGET_AVX512 inline Vec sqrt(Vec a) { return _mm512_maskz_sqrt_pd(0xFF, a); }
    static TQX_TARGET_AVX512 inline Vec abs(Vec a) { return _mm512_abs_pd(a); }
    static TQX_TARGET_AVX512 inline Mask gt(Vec a, Vec b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ);
    }
    static TQX_TARGET_AVX512 inline Mask ge(Vec a, Vec b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
    }
    static TQX_TARGET_AVX512 inline Mask lt(Vec a, Vec b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
    }
    static TQX_TARGET_AVX512 inline Mask le(Vec a, Vec b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
    }
    static TQX_TARGET_AVX512 inline Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static TQX_TARGET_AVX512 inline Mask butNot(Mask a, Mask b) {
        return static_cast<Mask>(a & ~b);
    }
    static TQX_TARGET_AVX512 inline bool all(Mask m) { return m == 0xFF; }
    static TQX_TARGET_AVX512 inline bool none(Mask m) { return m == 0; }
    static TQX_TARGET_AVX512 inline Mask noLane() { return 0; }
    static TQX_TARGET_AVX512 inline Vec select(Mask m, Vec a, Vec b) {
        return _mm512_mask_blend_pd(m, b, a);
    }
    static TQX_TARGET_AVX512 inline void load(const qn_Vec2* p, Vec* x, Vec* y) {
        const Vec a = _mm512_loadu_pd(&p[0].x), b = _mm512_loadu_pd(&p[4].x);
        *x = _mm512_maskz_unpacklo_pd(0xFF, a, b);
        *y = _mm512_maskz_unpackhi_pd(0xFF, a, b);
    }
    static TQX_TARGET_AVX512 inline void store(qn_Vec2* p, Vec x, Vec y) {
        _mm512_storeu_pd(&p[0].x, _mm512_maskz_unpacklo_pd(0xFF, x, y));
        _mm512_storeu_pd(&p[4].x, _mm512_maskz_unpackhi_pd(0xFF, x, y));
    }
};

}  // namespace

namespace avx {
using V = Avx;
#define QN_CALIB_TARGET TQX_TARGET_AVX inline
#include <tqx/numeric/internal/qn_calib_vector_body.inc>
#undef QN_CALIB_TARGET
}  // namespace avx

namespace avx512 {
using V = Avx512;
#define QN_CALIB_TARGET TQX_TARGET_AVX512 inline
#include <tqx/numeric/internal/qn_calib_vector_body.inc>
#undef QN_CALIB_TARGET
}  // namespace avx512
#endif

std::int32_t radialForwardBlocks(tqx::kernel::VectorPath path, const RadialForward& m,
                                 std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
#if TQX_X86
    switch (tqx::kernel::bodyFor(tqx::kernel::VectorFamily::CalibMap, path)) {
        case tqx::kernel::VectorPath::AVX512:
            return avx512::blocks(m, n, in, out);
        case tqx::kernel::VectorPath::AVX:
            return avx::blocks(m, n, in, out);
        default:
            break;
    }
#endif
    (void)path, (void)m, (void)n, (void)in, (void)out;
    return 0;
}

std::int32_t radialForwardBlock(tqx::kernel::VectorPath path, double k) {
    if (!(std::fabs(k) >= kRadialLeastCoefficient)) return 0;
    switch (tqx::kernel::bodyFor(tqx::kernel::VectorFamily::CalibMap, path)) {
        case tqx::kernel::VectorPath::AVX512:
            return 8;
        case tqx::kernel::VectorPath::AVX:
            return 4;
        default:
            return 0;
    }
}

}  // namespace qn_internal
