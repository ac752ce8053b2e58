// The SSE2 and AVX2 operations that the vectorised row bodies are written over: each body is
// written once over `V` and compiled inside `sse2` and `avx2` with QIP_TARGET naming the set.
// The operations are compiled for their instruction sets with target attributes; only the
// bodies chosen from the processor record call them.
#pragma once

#include <cstdint>
#include <cstring>

#include <tqx/kernel/internal/qk_target.h>

#if TQX_X86

namespace tqx::qip {

namespace sse2 {
struct V {
    using Vec = __m128i;
    static constexpr std::int32_t kBytes = 16;
    static TQX_TARGET_SSE2 inline Vec load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static TQX_TARGET_SSE2 inline void store(std::uint8_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static TQX_TARGET_SSE2 inline void stream(std::uint8_t* p, Vec v) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static TQX_TARGET_SSE2 inline Vec set32(std::int32_t a) { return _mm_set1_epi32(a); }
    static TQX_TARGET_SSE2 inline Vec set32(std::int32_t a, std::int32_t b) {
        return _mm_set_epi32(b, a, b, a);
    }
    static TQX_TARGET_SSE2 inline Vec set16(std::int32_t a) {
        return _mm_set1_epi16(static_cast<short>(a));
    }
    static TQX_TARGET_SSE2 inline Vec evenBytes() { return _mm_set1_epi16(0x00FF); }
    static TQX_TARGET_SSE2 inline Vec andv(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static TQX_TARGET_SSE2 inline Vec andnot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static TQX_TARGET_SSE2 inline Vec notv(Vec a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    static TQX_TARGET_SSE2 inline Vec select(Vec m, Vec a, Vec b) {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    static TQX_TARGET_SSE2 inline Vec avg(Vec a, Vec b) { return _mm_avg_epu8(a, b); }
    static TQX_TARGET_SSE2 inline Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static TQX_TARGET_SSE2 inline Vec srl32(Vec a, std::int32_t n) {
        return _mm_srl_epi32(a, _mm_cvtsi32_si128(n));
    }
    static TQX_TARGET_SSE2 inline Vec sra32(Vec a, std::int32_t n) {
        return _mm_sra_epi32(a, _mm_cvtsi32_si128(n));
    }
    static TQX_TARGET_SSE2 inline Vec mul32(Vec a, Vec b) {
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    static TQX_TARGET_SSE2 inline Vec lo8to16(Vec a) {
        return _mm_unpacklo_epi8(a, _mm_setzero_si128());
    }
    static TQX_TARGET_SSE2 inline Vec hi8to16(Vec a) {
        return _mm_unpackhi_epi8(a, _mm_setzero_si128());
    }
    static TQX_TARGET_SSE2 inline Vec mul16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static TQX_TARGET_SSE2 inline Vec adds16(Vec a, Vec b) { return _mm_adds_epu16(a, b); }
    static TQX_TARGET_SSE2 inline Vec srl16(Vec a, int n) {
        return _mm_srl_epi16(a, _mm_cvtsi32_si128(n));
    }
    static TQX_TARGET_SSE2 inline Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    // Four vectors of 32-bit values to bytes in order, saturating at 32767 and then at 255.
    static TQX_TARGET_SSE2 inline Vec pack32to8(Vec a, Vec b, Vec c, Vec d) {
        return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    }
    static TQX_TARGET_SSE2 inline Vec widen8to32(const std::uint8_t* p) {
        std::int32_t w;
        std::memcpy(&w, p, 4);
        const __m128i z = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
    }
    // Per 4-byte pel: b0 w0 + b1 w1 + b2 w2 + b3 w3 with the 16-bit weights of `w`.
    static TQX_TARGET_SSE2 inline Vec dot4(Vec pels, Vec w) {
        const __m128i z = _mm_setzero_si128();
        const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(pels, z), w));
        const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(pels, z), w));
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    // Without a byte shuffle the pel splits interleave the low and high halves of their bytes
    // a few rounds over. On n bytes a round moves byte p to 2p mod (n - 1) (the last stays), so
    // k rounds move it to 2^k p mod (n - 1): with 2^k the number of pels m, byte c of pel j
    // (p = (n / m) j + c) lands at c m + j, the planes one after the other.
    static constexpr std::int32_t kSplit4Pels = 16;
    static constexpr std::int32_t kSplit3Pels = 32;
    // Bytes 0, 1 and 2 of the sixteen 4-byte pels at p, one vector per plane.
    static TQX_TARGET_SSE2 inline void split4(const std::uint8_t* p, Vec planes[3]) {
        Vec v[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) v[i] = load(p + 16 * i);
#pragma GCC unroll 4
        for (int round = 0; round < 4; ++round) {
            const Vec t0 = _mm_unpacklo_epi8(v[0], v[2]), t1 = _mm_unpackhi_epi8(v[0], v[2]);
            const Vec t2 = _mm_unpacklo_epi8(v[1], v[3]), t3 = _mm_unpackhi_epi8(v[1], v[3]);
            v[0] = t0, v[1] = t1, v[2] = t2, v[3] = t3;
        }
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) planes[c] = v[c];
    }
    // Bytes 0, 1 and 2 of the 32 3-byte pels at p, two vectors per plane.
    static TQX_TARGET_SSE2 inline void split3(const std::uint8_t* p, Vec planes[6]) {
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i) planes[i] = load(p + 16 * i);
#pragma GCC unroll 5
        for (int round = 0; round < 5; ++round) {
            Vec t[6];
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) {
                t[2 * i] = _mm_unpacklo_epi8(planes[i], planes[i + 3]);
                t[2 * i + 1] = _mm_unpackhi_epi8(planes[i], planes[i + 3]);
            }
#pragma GCC unroll 6
            for (int i = 0; i < 6; ++i) planes[i] = t[i];
        }
    }

    // For the bodies that work on 16- and 32-bit values: multiply-add of 16-bit pairs, shifts
    // by a constant, and the 32-bit and 16-bit halves.
    static TQX_TARGET_SSE2 inline Vec add16(Vec a, Vec b) {
        return _mm_add_epi16(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec madd(Vec a, Vec b) {
        return _mm_madd_epi16(a, b);
    }
    template <int N>
    static TQX_TARGET_SSE2 inline Vec srl32(Vec a) {
        return _mm_srli_epi32(a, N);
    }
    template <int N>
    static TQX_TARGET_SSE2 inline Vec srl16(Vec a) {
        return _mm_srli_epi16(a, N);
    }
    template <int N>
    static TQX_TARGET_SSE2 inline Vec sra32(Vec a) {
        return _mm_srai_epi32(a, N);
    }
    static TQX_TARGET_SSE2 inline Vec unpacklo32(Vec a, Vec b) {
        return _mm_unpacklo_epi32(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec unpackhi32(Vec a, Vec b) {
        return _mm_unpackhi_epi32(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec lo16to32(Vec a) {
        return _mm_unpacklo_epi16(a, _mm_setzero_si128());
    }
    static TQX_TARGET_SSE2 inline Vec hi16to32(Vec a) {
        return _mm_unpackhi_epi16(a, _mm_setzero_si128());
    }
    static TQX_TARGET_SSE2 inline Vec packs32(Vec a, Vec b) {
        return _mm_packs_epi32(a, b);
    }
    // For bodies that gather bytes lane by lane: the 16 bytes at p (lane i at p + i laneStep on
    // the wider sets), and each lane's bytes one place down, its last byte from p[i laneStep].
    static TQX_TARGET_SSE2 inline Vec loadLanes(const std::uint8_t* p, std::int32_t) {
        return load(p);
    }
    static TQX_TARGET_SSE2 inline Vec shiftInLanes(Vec v, const std::uint8_t* p, std::int32_t) {
        return _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(_mm_cvtsi32_si128(p[0]), 15));
    }
    // 16-bit values of a, then of b, to bytes in order, clamped to 0..255.
    static TQX_TARGET_SSE2 inline Vec packus16Ordered(Vec a, Vec b) {
        return _mm_packus_epi16(a, b);
    }

    // For interleaving planes into pels: OR, a left shift, the byte and 16-bit interleaves
    // (within 128-bit lanes), and the orders that put interleaved results back in pel order:
    // the low and high halves of one interleave, and the four quarters of two.
    static TQX_TARGET_SSE2 inline Vec orv(Vec a, Vec b) {
        return _mm_or_si128(a, b);
    }
    template <int N>
    static TQX_TARGET_SSE2 inline Vec sll16(Vec a) {
        return _mm_slli_epi16(a, N);
    }
    static TQX_TARGET_SSE2 inline Vec unpacklo8(Vec a, Vec b) {
        return _mm_unpacklo_epi8(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec unpackhi8(Vec a, Vec b) {
        return _mm_unpackhi_epi8(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec unpacklo16(Vec a, Vec b) {
        return _mm_unpacklo_epi16(a, b);
    }
    static TQX_TARGET_SSE2 inline Vec unpackhi16(Vec a, Vec b) {
        return _mm_unpackhi_epi16(a, b);
    }
    static TQX_TARGET_SSE2 inline void inOrder(Vec lo, Vec hi, Vec out[2]) {
        out[0] = lo;
        out[1] = hi;
    }
    static TQX_TARGET_SSE2 inline void inOrder(Vec q0, Vec q1, Vec q2, Vec q3, Vec out[4]) {
        out[0] = q0;
        out[1] = q1;
        out[2] = q2;
        out[3] = q3;
    }
};
}  // namespace sse2

namespace avx2 {
struct V {
    using Vec = __m256i;
    static constexpr std::int32_t kBytes = 32;
    static TQX_TARGET_AVX2 inline Vec load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static TQX_TARGET_AVX2 inline void store(std::uint8_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static TQX_TARGET_AVX2 inline void stream(std::uint8_t* p, Vec v) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static TQX_TARGET_AVX2 inline Vec set32(std::int32_t a) { return _mm256_set1_epi32(a); }
    static TQX_TARGET_AVX2 inline Vec set32(std::int32_t a, std::int32_t b) {
        return _mm256_set_epi32(b, a, b, a, b, a, b, a);
    }
    static TQX_TARGET_AVX2 inline Vec set16(std::int32_t a) {
        return _mm256_set1_epi16(static_cast<short>(a));
    }
    static TQX_TARGET_AVX2 inline Vec evenBytes() { return _mm256_set1_epi16(0x00FF); }
    static TQX_TARGET_AVX2 inline Vec andv(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static TQX_TARGET_AVX2 inline Vec andnot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static TQX_TARGET_AVX2 inline Vec notv(Vec a) {
        return _mm256_xor_si256(a, _mm256_set1_epi32(-1));
    }
    static TQX_TARGET_AVX2 inline Vec select(Vec m, Vec a, Vec b) {
        return _mm256_blendv_epi8(b, a, m);
    }
    static TQX_TARGET_AVX2 inline Vec avg(Vec a, Vec b) { return _mm256_avg_epu8(a, b); }
    static TQX_TARGET_AVX2 inline Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static TQX_TARGET_AVX2 inline Vec srl32(Vec a, std::int32_t n) {
        return _mm256_srl_epi32(a, _mm_cvtsi32_si128(n));
    }
    static TQX_TARGET_AVX2 inline Vec sra32(Vec a, std::int32_t n) {
        return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n));
    }
    static TQX_TARGET_AVX2 inline Vec mul32(Vec a, Vec b) { return _mm256_mullo_epi32(a, b); }
    static TQX_TARGET_AVX2 inline Vec lo8to16(Vec a) {
        return _mm256_unpacklo_epi8(a, _mm256_setzero_si256());
    }
    static TQX_TARGET_AVX2 inline Vec hi8to16(Vec a) {
        return _mm256_unpackhi_epi8(a, _mm256_setzero_si256());
    }
    static TQX_TARGET_AVX2 inline Vec mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static TQX_TARGET_AVX2 inline Vec adds16(Vec a, Vec b) { return _mm256_adds_epu16(a, b); }
    static TQX_TARGET_AVX2 inline Vec srl16(Vec a, int n) {
        return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n));
    }
    // Unpacking and packing both work within 128-bit lanes, so their pair keeps byte order.
    static TQX_TARGET_AVX2 inline Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static TQX_TARGET_AVX2 inline Vec pack32to8(Vec a, Vec b, Vec c, Vec d) {
        // Lane-wise packs leave 4-byte groups in the order a0 b0 c0 d0 a1 b1 c1 d1.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static TQX_TARGET_AVX2 inline Vec widen8to32(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static TQX_TARGET_AVX2 inline Vec dot4(Vec pels, Vec w) {
        const __m256i z = _mm256_setzero_si256();
        return _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(pels, z), w),
                                 _mm256_madd_epi16(_mm256_unpackhi_epi8(pels, z), w));
    }
    static constexpr std::int32_t kSplit4Pels = 32;
    static constexpr std::int32_t kSplit3Pels = 32;
    // Bytes 0, 1 and 2 of the 32 4-byte pels at p: each lane gathers its pels' bytes by channel,
    // then the channels' 4-byte groups are interleaved back into pel order.
    static TQX_TARGET_AVX2 inline void split4(const std::uint8_t* p, Vec planes[3]) {
        const __m256i byChannel =
            _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                             5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m256i q0 = _mm256_shuffle_epi8(load(p), byChannel);
        const __m256i q1 = _mm256_shuffle_epi8(load(p + 32), byChannel);
        const __m256i q2 = _mm256_shuffle_epi8(load(p + 64), byChannel);
        const __m256i q3 = _mm256_shuffle_epi8(load(p + 96), byChannel);
        const __m256i t01lo = _mm256_unpacklo_epi32(q0, q1), t23lo = _mm256_unpacklo_epi32(q2, q3);
        const __m256i t01hi = _mm256_unpackhi_epi32(q0, q1), t23hi = _mm256_unpackhi_epi32(q2, q3);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        planes[0] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t01lo, t23lo), order);
        planes[1] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t01lo, t23lo), order);
        planes[2] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t01hi, t23hi), order);
    }
    // Bytes 0, 1 and 2 of the 32 3-byte pels at p, from three whole loads: the low lane gathers
    // pels 0-15 (bytes 0-47: both lanes of the first load, then the second's low lane), the high
    // lane pels 16-31 (bytes 48-95: the second's high lane, then both lanes of the third). Byte i
    // of the sixteen at 16 g of a lane's run holds plane (g + i) mod 3, so two blends give each
    // plane its sixteen bytes, and one shuffle per plane puts them in pel order.
    static TQX_TARGET_AVX2 inline void split3(const std::uint8_t* p, Vec planes[3]) {
        const __m256i a = load(p), b = load(p + 32), c = load(p + 64);
        const __m256i lo = _mm256_permute2x128_si256(a, c, 0x20);
        const __m256i hi = _mm256_permute2x128_si256(a, c, 0x31);
        // Per lane, its runs in order: low lane lo, hi, b; high lane b, lo, hi. m1 marks the
        // bytes of plane 0 in the low lane's third run (i mod 3 = 1) and the high lane's first
        // (i mod 3 = 0); m2 those in the low lane's second run (i mod 3 = 2) and the high lane's
        // third (i mod 3 = 1).
        constexpr char o = -1;
        const __m256i m1 = _mm256_setr_epi8(0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0,  //
                                            o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o);
        const __m256i m2 = _mm256_setr_epi8(0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0,  //
                                            0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0);
        const __m256i p0 = _mm256_blendv_epi8(_mm256_blendv_epi8(lo, hi, m2), b, m1);
        const __m256i p1 = _mm256_blendv_epi8(_mm256_blendv_epi8(hi, lo, m1), b, m2);
        const __m256i p2 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, lo, m2), hi, m1);
        // Pel k of the sixteen sits at byte 3k + plane of its lane's run, which the blends left
        // at position (3k + plane) mod 16.
        planes[0] = _mm256_shuffle_epi8(
            p0, _mm256_setr_epi8(0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9,
                                 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13));
        planes[1] = _mm256_shuffle_epi8(
            p1, _mm256_setr_epi8(1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10,
                                 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14));
        planes[2] = _mm256_shuffle_epi8(
            p2, _mm256_setr_epi8(2, 5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2, 5, 8, 11,
                                 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15));
    }

    static TQX_TARGET_AVX2 inline Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static TQX_TARGET_AVX2 inline Vec madd(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
    template <int N>
    static TQX_TARGET_AVX2 inline Vec srl32(Vec a) {
        return _mm256_srli_epi32(a, N);
    }
    template <int N>
    static TQX_TARGET_AVX2 inline Vec srl16(Vec a) {
        return _mm256_srli_epi16(a, N);
    }
    template <int N>
    static TQX_TARGET_AVX2 inline Vec sra32(Vec a) {
        return _mm256_srai_epi32(a, N);
    }
    static TQX_TARGET_AVX2 inline Vec unpacklo32(Vec a, Vec b) {
        return _mm256_unpacklo_epi32(a, b);
    }
    static TQX_TARGET_AVX2 inline Vec unpackhi32(Vec a, Vec b) {
        return _mm256_unpackhi_epi32(a, b);
    }
    static TQX_TARGET_AVX2 inline Vec lo16to32(Vec a) {
        return _mm256_unpacklo_epi16(a, _mm256_setzero_si256());
    }
    static TQX_TARGET_AVX2 inline Vec hi16to32(Vec a) {
        return _mm256_unpackhi_epi16(a, _mm256_setzero_si256());
    }
    static TQX_TARGET_AVX2 inline Vec packs32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
    static TQX_TARGET_AVX2 inline Vec loadLanes(const std::uint8_t* p, std::int32_t laneStep) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + laneStep),
                                   reinterpret_cast<const __m128i*>(p));
    }
    static TQX_TARGET_AVX2 inline Vec shiftInLanes(Vec v, const std::uint8_t* p,
                                                   std::int32_t laneStep) {
        const __m256i last =
            _mm256_set_m128i(_mm_cvtsi32_si128(p[laneStep]), _mm_cvtsi32_si128(p[0]));
        return _mm256_or_si256(_mm256_srli_si256(v, 1), _mm256_slli_si256(last, 15));
    }
    // Unlike packus16, a whole vector of a, then of b: the lane-wise pack is put back in order.
    static TQX_TARGET_AVX2 inline Vec packus16Ordered(Vec a, Vec b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    }

    static TQX_TARGET_AVX2 inline Vec orv(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    template <int N>
    static TQX_TARGET_AVX2 inline Vec sll16(Vec a) {
        return _mm256_slli_epi16(a, N);
    }
    static TQX_TARGET_AVX2 inline Vec unpacklo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static TQX_TARGET_AVX2 inline Vec unpackhi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static TQX_TARGET_AVX2 inline Vec unpacklo16(Vec a, Vec b) {
        return _mm256_unpacklo_epi16(a, b);
    }
    static TQX_TARGET_AVX2 inline Vec unpackhi16(Vec a, Vec b) {
        return _mm256_unpackhi_epi16(a, b);
    }
    // Each interleave holds the first half of each lane's pels in its lo, the second in its hi.
    static TQX_TARGET_AVX2 inline void inOrder(Vec lo, Vec hi, Vec out[2]) {
        out[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
        out[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    static TQX_TARGET_AVX2 inline void inOrder(Vec q0, Vec q1, Vec q2, Vec q3, Vec out[4]) {
        out[0] = _mm256_permute2x128_si256(q0, q1, 0x20);
        out[1] = _mm256_permute2x128_si256(q2, q3, 0x20);
        out[2] = _mm256_permute2x128_si256(q0, q1, 0x31);
        out[3] = _mm256_permute2x128_si256(q2, q3, 0x31);
    }
};
}  // namespace avx2

}  // namespace tqx::qip
#endif
