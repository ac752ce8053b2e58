// The grey row kernels. The SSE2 and AVX2 bodies are compiled for their instruction sets with
// target attributes and only called when the processor record says they run here.
#include "acq/fifo/internal/grey_kernels.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TQX_X86 1
#else
#define TQX_X86 0
#endif

namespace tqx::acq {
namespace {

// Bits above the low 8 of the shifted value are cut off, not saturated: bytes 0x34 0x12 make
// 0x1234, shift 4 gives 0x123, and 0x23 is stored.
void narrowPortable(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n, int shift) {
    for (std::int64_t i = 0; i < n; ++i) {
        // Putting the value together from single bytes needs no alignment of src and does not
        // depend on the byte order of the host.
        const unsigned v = src[2 * i] | static_cast<unsigned>(src[2 * i + 1]) << 8;
        dst[i] = static_cast<std::uint8_t>(v >> shift);
    }
}

void widePortable(const std::uint8_t* src, std::uint16_t* dst, std::int64_t n, bool swap) {
    if (!swap) {
        // The byte count is twice n. As with any memcpy, the two rows must not overlap.
        std::memcpy(dst, src, static_cast<std::size_t>(n) * 2);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        // The first byte becomes the high one: 0x12 0x34 gives 0x1234.
        dst[i] = static_cast<std::uint16_t>(src[2 * i] << 8 | src[2 * i + 1]);
    }
}

void widenPortable(const std::uint8_t* src, std::uint16_t* dst, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

#if TQX_X86
// Handles whole blocks of 16 values and returns how many it did, a multiple of 16; narrowRow
// finishes the rest.
__attribute__((target("sse2"))) std::int64_t narrowSSE2(const std::uint8_t* src, std::uint8_t* dst,
                                                        std::int64_t n, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i low = _mm_set1_epi16(0xFF);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
        // The mask must come before the pack, which saturates signed words to 0..255: 0x0123 would
        // become 0xFF, and a word with its top bit set would become 0. Masked to 0x23, it gives
        // the same byte as the portable cast.
        a = _mm_and_si128(_mm_srl_epi16(a, count), low);
        b = _mm_and_si128(_mm_srl_epi16(b, count), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// The same steps as narrowSSE2 on blocks of 32. The pack leaves the quarters as a-low, b-low,
// a-high, b-high; 0xD8 picks quarters 0, 2, 1, 3, so all of a comes before all of b.
__attribute__((target("avx2"))) std::int64_t narrowAVX2(const std::uint8_t* src, std::uint8_t* dst,
                                                        std::int64_t n, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i low = _mm256_set1_epi16(0xFF);
    std::int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i + 32));
        a = _mm256_and_si256(_mm256_srl_epi16(a, count), low);
        b = _mm256_and_si256(_mm256_srl_epi16(b, count), low);
        // The pack works per 128-bit lane: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
    return i;
}

__attribute__((target("avx2"))) std::int64_t swapAVX2(const std::uint8_t* src, std::uint16_t* dst,
                                                      std::int64_t n) {
    // The shuffle indexes within each 128-bit lane, so the pattern that exchanges neighbouring
    // bytes is written out twice.
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_shuffle_epi8(v, order));
    }
    return i;
}

__attribute__((target("avx2"))) std::int64_t widenAVX2(const std::uint8_t* src, std::uint16_t* dst,
                                                       std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Zero extension keeps bytes from 0x80 up positive: 0xFF becomes 0x00FF, as in the
        // portable loop.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_cvtepu8_epi16(v));
    }
    return i;
}
#endif

}  // namespace

VectorPath greyVectorPath() {
    // The static is initialised once, even when several threads make the first call together;
    // later calls only read it.
    static const VectorPath path = [] {
        VectorPath p = VectorPath::Portable;
        // A status with its top bit set drops whatever path was reported and falls back to the
        // portable one.
        if (tqx::kernel::currentVectorPath(&p) & 0x80000000u) p = VectorPath::Portable;
        return p;
    }();
    return path;
}

// The vector body takes the whole blocks and the portable loop the tail: 37 values on the AVX2
// path are 32 and then 5. Where no vector body runs, done stays 0 and the portable loop does the
// whole row. The source moves two bytes for each value done, the destination one.
void narrowRow(VectorPath path, const std::uint8_t* src, std::uint8_t* dst, std::int64_t n,
               int shift) {
    std::int64_t done = 0;
#if TQX_X86
    if (path == VectorPath::AVX2) {
        done = narrowAVX2(src, dst, n, shift);
    } else if (path == VectorPath::SSE2) {
        done = narrowSSE2(src, dst, n, shift);
    }
#endif
    narrowPortable(src + 2 * done, dst + done, n - done, shift);
}

void wideRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n,
             bool swapBytes) {
    std::int64_t done = 0;
#if TQX_X86
    // Only the swap has a vector body; the unswapped row is a plain memcpy, and the SSE2 path
    // swaps in the portable loop.
    if (swapBytes && path == VectorPath::AVX2) done = swapAVX2(src, dst, n);
#endif
    widePortable(src + 2 * done, dst + done, n - done, swapBytes);
}

void widenRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n) {
    std::int64_t done = 0;
#if TQX_X86
    if (path == VectorPath::AVX2) done = widenAVX2(src, dst, n);
#endif
    // Both pointers move by done elements, since here a source value is a single byte.
    widenPortable(src + done, dst + done, n - done);
}

}  // namespace tqx::acq
