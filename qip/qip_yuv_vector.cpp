// The SSE2 and AVX2 bodies of the YUV and 3-byte pel rows and the choice between them. The
// bodies are compiled for their instruction sets with target attributes and only called when
// the processor record says they run here.
#include <cstdint>

#include "qip/internal/qip_vector_ops.h"
#include "qip/internal/qip_yuv_internal.h"

namespace tqx::qip::yuv {

#if QIP_X86
namespace sse2 {
#define QIP_TARGET QIP_SSE2_TARGET
using V = qip::sse2::V;

#include "qip/internal/qip_yuv_body.inc"
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
#define QIP_TARGET QIP_AVX2_TARGET
// Every operation of the bodies but the final byte pack (packus16Ordered) works within 128-bit
// lanes, which keeps the pels of each lane in order; that pack puts the lanes back in row order.
using V = qip::avx2::V;

#include "qip/internal/qip_yuv_body.inc"

// The same byte shuffle in both 128-bit lanes (-1 picks nothing).
QIP_TARGET __m256i laneShuffle(const std::int8_t (&bytes)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Sixteen 3-byte pels per 128-bit lane, from three vectors of 16 bytes: each vector gives every
// plane the bytes it holds, picked into place by a shuffle, and the three picks are joined.
QIP_TARGET std::int32_t splitPels24Body(const std::uint8_t* source, std::int32_t pels,
                                        const Planes& out) {
    constexpr std::int32_t N = 32;
    if (pels < N) return 0;
    constexpr std::int8_t z = -1;
    // Pel k of the sixteen takes byte 3k + plane of the 48: [plane][source vector].
    static constexpr std::int8_t kPick[3][3][16] = {
        {{0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z},
         {z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z},
         {z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13}},
        {{1, 4, 7, 10, 13, z, z, z, z, z, z, z, z, z, z, z},
         {z, z, z, z, z, 0, 3, 6, 9, 12, 15, z, z, z, z, z},
         {z, z, z, z, z, z, z, z, z, z, z, 2, 5, 8, 11, 14}},
        {{2, 5, 8, 11, 14, z, z, z, z, z, z, z, z, z, z, z},
         {z, z, z, z, z, 1, 4, 7, 10, 13, z, z, z, z, z, z},
         {z, z, z, z, z, z, z, z, z, z, 0, 3, 6, 9, 12, 15}}};
    __m256i pick[3][3];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v) pick[c][v] = laneShuffle(kPick[c][v]);
    std::uint8_t* planes[3] = {out.red, out.green, out.blue};
    for (std::int32_t x = 0, last = pels - N, done = 0; !done;
         x = (x + N >= last) ? (done = x == last, last) : x + N) {
        const std::uint8_t* p = source + 3 * std::int64_t{x};
        __m256i v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * i),
                                       reinterpret_cast<const __m128i*>(p + 16 * i));
        for (int c = 0; c < 3; ++c) {
            const __m256i bytes =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], pick[c][0]),
                                                _mm256_shuffle_epi8(v[1], pick[c][1])),
                                _mm256_shuffle_epi8(v[2], pick[c][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + x), bytes);
        }
    }
    return pels;
}
#undef QIP_TARGET
}  // namespace avx2
#endif

std::int32_t colourPairs422(VectorPath path, const std::uint8_t* source, std::int32_t pairs,
                            Planes out) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::colourPairs422Body(source, pairs, out);
    if (path == VectorPath::SSE2) return sse2::colourPairs422Body(source, pairs, out);
#endif
    (void)path, (void)source, (void)pairs, (void)out;
    return 0;
}

std::int32_t greyPels422(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::greyPels422Body(source, pels, destination, line);
    if (path == VectorPath::SSE2) return sse2::greyPels422Body(source, pels, destination, line);
#endif
    (void)path, (void)source, (void)pels, (void)destination, (void)line;
    return 0;
}

// Without a byte shuffle the 3-byte split is no faster than the portable loop: only the AVX2
// path has one.
std::int32_t splitPels24(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         Planes out) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::splitPels24Body(source, pels, out);
#endif
    (void)path, (void)source, (void)pels, (void)out;
    return 0;
}

}  // namespace tqx::qip::yuv
