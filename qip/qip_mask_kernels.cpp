// The marker mask: a compare of 16-bit pels packed to bytes. The vector bodies compare 16 (SSE2)
// or 32 (AVX2) pels at a time and finish each row with the portable loop.
#include <cstring>

#include <tqx/qip/internal/qip_mask.h>
#include <tqx/qip/internal/qip_vector_ops.h>

namespace tqx::qip {

namespace {

void maskRowPortable(const std::uint8_t* source, std::uint8_t* mask, std::int32_t from,
                     std::int32_t to, std::uint16_t marker) {
    for (std::int32_t x = from; x < to; ++x) {
        std::uint16_t pel;
        std::memcpy(&pel, source + 2 * std::int64_t{x}, 2);
        mask[x] = pel == marker ? 0 : 255;
    }
}

#if TQX_X86
TQX_TARGET_SSE2 void maskRowSSE2(const std::uint8_t* source, std::uint8_t* mask, std::int32_t width,
                                 std::uint16_t marker) {
    const __m128i m = _mm_set1_epi16(static_cast<short>(marker));
    const __m128i ones = _mm_set1_epi32(-1);
    // The byte offsets 2 * x pass 32 bits for rows of 2^30 pels or more.
    std::int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * x + 16));
        // Equal lanes are -1, which packs to 0xFF; the complement is the mask.
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, m), _mm_cmpeq_epi16(b, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + x), _mm_xor_si128(eq, ones));
    }
    maskRowPortable(source, mask, static_cast<std::int32_t>(x), width, marker);
}

TQX_TARGET_AVX2 void maskRowAVX2(const std::uint8_t* source, std::uint8_t* mask, std::int32_t width,
                                 std::uint16_t marker) {
    const __m256i m = _mm256_set1_epi16(static_cast<short>(marker));
    const __m256i ones = _mm256_set1_epi32(-1);
    std::int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * x + 32));
        // The pack works per 128-bit lane: the quadword permute puts the bytes back in order.
        const __m256i eq = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, m), _mm256_cmpeq_epi16(b, m));
        const __m256i ordered = _mm256_permute4x64_epi64(eq, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + x), _mm256_xor_si256(ordered, ones));
    }
    maskRowPortable(source, mask, static_cast<std::int32_t>(x), width, marker);
}
#endif

}  // namespace

void maskFromMarkerRows(kernel::VectorPath path, const std::uint8_t* source,
                        std::int64_t sourceStride, std::uint8_t* mask, std::int64_t maskStride,
                        std::int32_t width, std::int32_t height, std::uint16_t marker) {
    path = kernel::bodyFor(kernel::VectorFamily::Mask, path);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        std::uint8_t* out = mask + y * maskStride;
#if TQX_X86
        if (path == kernel::VectorPath::AVX2) {
            maskRowAVX2(in, out, width, marker);
            continue;
        }
        if (path == kernel::VectorPath::SSE2) {
            maskRowSSE2(in, out, width, marker);
            continue;
        }
#endif
        maskRowPortable(in, out, 0, width, marker);
    }
    (void)path;
}

}  // namespace tqx::qip
