// The SSE2 and AVX2 bodies of the row kernels and the choice between them and the portable
// forms. The bodies are compiled for their instruction sets with target attributes and only
// called when the processor record says they run here.
#include <cstdint>
#include <cstring>

#include "qip/internal/qip_kernels_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QIP_X86 1
#else
#define QIP_X86 0
#endif

namespace tqx::qip {

#if QIP_X86
namespace sse2 {
#define QIP_TARGET __attribute__((target("sse2"))) inline

struct V {
    using Vec = __m128i;
    static constexpr std::int32_t kBytes = 16;
    static QIP_TARGET Vec load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static QIP_TARGET void store(std::uint8_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static QIP_TARGET void stream(std::uint8_t* p, Vec v) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static QIP_TARGET Vec set32(std::int32_t a) { return _mm_set1_epi32(a); }
    static QIP_TARGET Vec set32(std::int32_t a, std::int32_t b) {
        return _mm_set_epi32(b, a, b, a);
    }
    static QIP_TARGET Vec set16(std::int32_t a) { return _mm_set1_epi16(static_cast<short>(a)); }
    static QIP_TARGET Vec evenBytes() { return _mm_set1_epi16(0x00FF); }
    static QIP_TARGET Vec andv(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static QIP_TARGET Vec andnot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static QIP_TARGET Vec notv(Vec a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    static QIP_TARGET Vec select(Vec m, Vec a, Vec b) {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    static QIP_TARGET Vec avg(Vec a, Vec b) { return _mm_avg_epu8(a, b); }
    static QIP_TARGET Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static QIP_TARGET Vec srl32(Vec a, std::int32_t n) {
        return _mm_srl_epi32(a, _mm_cvtsi32_si128(n));
    }
    static QIP_TARGET Vec sra32(Vec a, std::int32_t n) {
        return _mm_sra_epi32(a, _mm_cvtsi32_si128(n));
    }
    static QIP_TARGET Vec mul32(Vec a, Vec b) {
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    static QIP_TARGET Vec lo8to16(Vec a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
    static QIP_TARGET Vec hi8to16(Vec a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
    static QIP_TARGET Vec mul16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static QIP_TARGET Vec adds16(Vec a, Vec b) { return _mm_adds_epu16(a, b); }
    static QIP_TARGET Vec srl16(Vec a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static QIP_TARGET Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    // Four vectors of 32-bit values to bytes in order, saturating at 32767 and then at 255.
    static QIP_TARGET Vec pack32to8(Vec a, Vec b, Vec c, Vec d) {
        return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    }
    static QIP_TARGET Vec widen8to32(const std::uint8_t* p) {
        std::int32_t w;
        std::memcpy(&w, p, 4);
        const __m128i z = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
    }
    // Per 4-byte pel: b0 w0 + b1 w1 + b2 w2 + b3 w3 with the 16-bit weights of `w`.
    static QIP_TARGET Vec dot4(Vec pels, Vec w) {
        const __m128i z = _mm_setzero_si128();
        const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(pels, z), w));
        const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(pels, z), w));
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    // Bytes 0, 1 and 2 of sixteen 4-byte pels.
    static QIP_TARGET void split4(Vec p0, Vec p1, Vec p2, Vec p3, Vec* b0, Vec* b1, Vec* b2) {
        const __m128i m = _mm_set1_epi32(0xFF);
        *b0 = pack32to8(_mm_and_si128(p0, m), _mm_and_si128(p1, m), _mm_and_si128(p2, m),
                        _mm_and_si128(p3, m));
        *b1 = pack32to8(
            _mm_and_si128(_mm_srli_epi32(p0, 8), m), _mm_and_si128(_mm_srli_epi32(p1, 8), m),
            _mm_and_si128(_mm_srli_epi32(p2, 8), m), _mm_and_si128(_mm_srli_epi32(p3, 8), m));
        *b2 = pack32to8(
            _mm_and_si128(_mm_srli_epi32(p0, 16), m), _mm_and_si128(_mm_srli_epi32(p1, 16), m),
            _mm_and_si128(_mm_srli_epi32(p2, 16), m), _mm_and_si128(_mm_srli_epi32(p3, 16), m));
    }
};

#include "qip/internal/qip_vector_body.inc"

__attribute__((target("sse2"))) void fence() {
    _mm_sfence();
}
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
#define QIP_TARGET __attribute__((target("avx2"))) inline

struct V {
    using Vec = __m256i;
    static constexpr std::int32_t kBytes = 32;
    static QIP_TARGET Vec load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static QIP_TARGET void store(std::uint8_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static QIP_TARGET void stream(std::uint8_t* p, Vec v) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static QIP_TARGET Vec set32(std::int32_t a) { return _mm256_set1_epi32(a); }
    static QIP_TARGET Vec set32(std::int32_t a, std::int32_t b) {
        return _mm256_set_epi32(b, a, b, a, b, a, b, a);
    }
    static QIP_TARGET Vec set16(std::int32_t a) { return _mm256_set1_epi16(static_cast<short>(a)); }
    static QIP_TARGET Vec evenBytes() { return _mm256_set1_epi16(0x00FF); }
    static QIP_TARGET Vec andv(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static QIP_TARGET Vec andnot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static QIP_TARGET Vec notv(Vec a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    static QIP_TARGET Vec select(Vec m, Vec a, Vec b) { return _mm256_blendv_epi8(b, a, m); }
    static QIP_TARGET Vec avg(Vec a, Vec b) { return _mm256_avg_epu8(a, b); }
    static QIP_TARGET Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static QIP_TARGET Vec srl32(Vec a, std::int32_t n) {
        return _mm256_srl_epi32(a, _mm_cvtsi32_si128(n));
    }
    static QIP_TARGET Vec sra32(Vec a, std::int32_t n) {
        return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n));
    }
    static QIP_TARGET Vec mul32(Vec a, Vec b) { return _mm256_mullo_epi32(a, b); }
    static QIP_TARGET Vec lo8to16(Vec a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
    static QIP_TARGET Vec hi8to16(Vec a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
    static QIP_TARGET Vec mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static QIP_TARGET Vec adds16(Vec a, Vec b) { return _mm256_adds_epu16(a, b); }
    static QIP_TARGET Vec srl16(Vec a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    // Unpacking and packing both work within 128-bit lanes, so their pair keeps byte order.
    static QIP_TARGET Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static QIP_TARGET Vec pack32to8(Vec a, Vec b, Vec c, Vec d) {
        // Lane-wise packs leave 4-byte groups in the order a0 b0 c0 d0 a1 b1 c1 d1.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static QIP_TARGET Vec widen8to32(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static QIP_TARGET Vec dot4(Vec pels, Vec w) {
        const __m256i z = _mm256_setzero_si256();
        return _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(pels, z), w),
                                 _mm256_madd_epi16(_mm256_unpackhi_epi8(pels, z), w));
    }
    // Bytes 0, 1 and 2 of 32 4-byte pels: each lane gathers its pels' bytes by channel, then
    // the channels' 4-byte groups are interleaved back into pel order.
    static QIP_TARGET void split4(Vec p0, Vec p1, Vec p2, Vec p3, Vec* b0, Vec* b1, Vec* b2) {
        const __m256i byChannel =
            _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                             5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m256i q0 = _mm256_shuffle_epi8(p0, byChannel);
        const __m256i q1 = _mm256_shuffle_epi8(p1, byChannel);
        const __m256i q2 = _mm256_shuffle_epi8(p2, byChannel);
        const __m256i q3 = _mm256_shuffle_epi8(p3, byChannel);
        const __m256i t01lo = _mm256_unpacklo_epi32(q0, q1), t23lo = _mm256_unpacklo_epi32(q2, q3);
        const __m256i t01hi = _mm256_unpackhi_epi32(q0, q1), t23hi = _mm256_unpackhi_epi32(q2, q3);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        *b0 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t01lo, t23lo), order);
        *b1 = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t01lo, t23lo), order);
        *b2 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t01hi, t23hi), order);
    }
};

#include "qip/internal/qip_vector_body.inc"
#undef QIP_TARGET
}  // namespace avx2
#endif

// Each entry runs the body of its path.
#if QIP_X86
#define QIP_DISPATCH(path, call)                 \
    do {                                         \
        if ((path) == VectorPath::AVX2) {        \
            avx2::call;                          \
        } else if ((path) == VectorPath::SSE2) { \
            sse2::call;                          \
        } else {                                 \
            portable::call;                      \
        }                                        \
    } while (0)
#else
#define QIP_DISPATCH(path, call) portable::call
#endif

VectorPath vectorPath() {
    VectorPath path = VectorPath::Portable;
    if (qk_failed(kernel::currentVectorPath(&path))) return VectorPath::Portable;
    return path;
}

void storeFence(VectorPath path) {
#if QIP_X86
    if (path != VectorPath::Portable) sse2::fence();
#endif
    (void)path;
}

void shiftPack(VectorPath path, const std::uint8_t* source, std::uint8_t* destination,
               std::int32_t height, std::int32_t width, std::int32_t shift,
               std::int64_t sourceStride, std::int64_t destinationStride) {
    QIP_DISPATCH(path, shiftPackRows(source, destination, height, width, shift, sourceStride,
                                     destinationStride));
}

void splitPacked(VectorPath path, const std::uint8_t* source, std::uint8_t* first,
                 std::uint8_t* second, std::uint8_t* third, std::int32_t height, std::int32_t width,
                 std::int64_t sourceStride, std::int64_t destinationStride) {
    QIP_DISPATCH(path, splitPackedRows(source, first, second, third, height, width, sourceStride,
                                       destinationStride));
}

void weightedPacked(VectorPath path, const PackedWeights& weights, const std::uint8_t* source,
                    std::uint8_t* destination, std::int32_t height, std::int32_t width,
                    std::int64_t sourceStride, std::int64_t destinationStride) {
    // The vector bodies multiply signed 16-bit pairs: larger weights take the portable form.
    for (std::uint16_t w : weights.w)
        if (w >= 0x8000) path = VectorPath::Portable;
    QIP_DISPATCH(path, weightedPackedRows(weights, source, destination, height, width, sourceStride,
                                          destinationStride));
}

void bayerSplitRow(VectorPath path, const std::uint8_t* source, std::uint8_t* even,
                   std::uint8_t* odd, std::int32_t width) {
    QIP_DISPATCH(path, bayerSplitRowBody(source, even, odd, width));
}

void bayerColourRow(VectorPath path, const BayerRows& rows, std::uint8_t* green,
                    std::uint8_t* sampled, std::uint8_t* lack, std::int32_t width, bool stream) {
    QIP_DISPATCH(path, bayerColourRowBody(rows, green, sampled, lack, width, stream));
}

void bayerGreyRow(VectorPath path, const BayerRows& rows, std::uint8_t* grey, std::int32_t width,
                  std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight,
                  bool stream) {
    QIP_DISPATCH(
        path, bayerGreyRowBody(rows, grey, width, sampledWeight, greenWeight, lackWeight, stream));
}

void weightedSumLinear(VectorPath path, const WeightedSumRows& rows, const LinearTerm terms[3]) {
    QIP_DISPATCH(path, weightedSumLinearBody(rows, terms));
}

#undef QIP_DISPATCH

}  // namespace tqx::qip
