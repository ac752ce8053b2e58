// The grey row kernels: four families of the vector table (narrow, swap, widen, packed 12-bit),
// each portable form first, then its bodies, compiled for their instruction sets with target
// attributes and only called when the kernel's vector choice reaches them.
#include <cstring>

#include <tqx/fifo/internal/grey_kernels.h>
#include <tqx/kernel/internal/qk_target.h>
#include <tqx/qip/internal/qip_vector_ops.h>

namespace tqx::acq {
namespace {

void narrowPortable(const std::uint8_t* src, std::uint8_t* dst, std::int64_t n, int shift) {
    for (std::int64_t i = 0; i < n; ++i) {
        const unsigned v = src[2 * i] | static_cast<unsigned>(src[2 * i + 1]) << 8;
        dst[i] = static_cast<std::uint8_t>(v >> shift);
    }
}

void widePortable(const std::uint8_t* src, std::uint16_t* dst, std::int64_t n, bool swap) {
    if (!swap) {
        std::memcpy(dst, src, static_cast<std::size_t>(n) * 2);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        dst[i] = static_cast<std::uint16_t>(src[2 * i] << 8 | src[2 * i + 1]);
    }
}

void widenPortable(const std::uint8_t* src, std::uint16_t* dst, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

void unpack12Portable(const std::uint8_t* g, std::uint16_t* dst, std::int64_t pairs) {
    for (std::int64_t k = 0; k < pairs; ++k, g += 3, dst += 2) {
        dst[0] = static_cast<std::uint16_t>(g[0] << 4 | (g[1] & 15));
        dst[1] = static_cast<std::uint16_t>(g[2] << 4 | g[1] >> 4);
    }
}

#if TQX_X86
namespace greySSE2 {
using tqx::qip::sse2::V;
#define QIP_TARGET TQX_TARGET_SSE2 inline
#include <tqx/fifo/internal/grey_narrow_body.inc>
#undef QIP_TARGET
}  // namespace greySSE2

namespace greyAVX2 {
using tqx::qip::avx2::V;
#define QIP_TARGET TQX_TARGET_AVX2 inline
#include <tqx/fifo/internal/grey_narrow_body.inc>
#undef QIP_TARGET
}  // namespace greyAVX2

TQX_TARGET_AVX2 std::int64_t swapAVX2(const std::uint8_t* src, std::uint16_t* dst, std::int64_t n) {
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_shuffle_epi8(v, order));
    }
    return i;
}

TQX_TARGET_AVX2 std::int64_t widenAVX2(const std::uint8_t* src, std::uint16_t* dst,
                                       std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_cvtepu8_epi16(v));
    }
    return i;
}

// Packed 12-bit groups, four to a 128-bit lane: each pel's 16-bit lane gets the middle byte low
// and its own outer byte high. The odd pel is then the lane >> 4; the even one keeps the low
// nibble of the lane and takes the outer byte from lane >> 4.
//   even: [g1, g0] -> (lane >> 4 & 0x0FF0) | (lane & 0x000F)
//   odd:  [g1, g2] ->  lane >> 4
// `at` is where the lane's 12 bytes start in its 16 loaded ones (0, or 4 for a load that ends
// with the group bytes).
#define TQX_UNPACK12_LANE(at)                                                                 \
    (at) + 1, (at) + 0, (at) + 1, (at) + 2, (at) + 4, (at) + 3, (at) + 4, (at) + 5, (at) + 7, \
        (at) + 6, (at) + 7, (at) + 8, (at) + 10, (at) + 9, (at) + 10, (at) + 11
constexpr std::int16_t kOuterMask[8] = {0x0FF0, 0x0FFF, 0x0FF0, 0x0FFF,
                                        0x0FF0, 0x0FFF, 0x0FF0, 0x0FFF};
constexpr std::int16_t kNibbleMask[8] = {0x000F, 0, 0x000F, 0, 0x000F, 0, 0x000F, 0};

TQX_TARGET_SSSE3 inline __m128i unpack12x8(__m128i bytes, __m128i order) {
    const __m128i lanes = _mm_shuffle_epi8(bytes, order);
    const __m128i outer = _mm_and_si128(
        _mm_srli_epi16(lanes, 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOuterMask)));
    const __m128i nibble =
        _mm_and_si128(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleMask)));
    return _mm_or_si128(outer, nibble);
}

// Four groups at `g` from the 16 bytes that end with them.
TQX_TARGET_SSSE3 inline void unpack12After(const std::uint8_t* g, std::uint16_t* dst,
                                           __m128i last) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), unpack12x8(v, last));
}

// Eight pels a step from 16-byte loads, none past the row's last byte; the row's last step ends
// there, overlapping the step before. Rows of fewer than six groups (16 bytes) are left to the
// portable body: answers the groups done.
TQX_TARGET_SSSE3 std::int64_t unpack12SSSE3(const std::uint8_t* g, std::uint16_t* dst,
                                            std::int64_t pairs) {
    if (pairs < 6) return 0;
    const __m128i order = _mm_setr_epi8(TQX_UNPACK12_LANE(0));
    const __m128i last = _mm_setr_epi8(TQX_UNPACK12_LANE(4));
    // The first step loads 4 bytes past its groups, every later one the 4 before them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     unpack12x8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g)), order));
    std::int64_t k = 4;
    for (; k + 4 <= pairs; k += 4) unpack12After(g + 3 * k, dst + 2 * k, last);
    if (k < pairs) unpack12After(g + 3 * (pairs - 4), dst + 2 * (pairs - 4), last);
    return pairs;
}

// Sixteen pels a step: the low lane loads its 12 bytes and 4 more, the high lane 4 before its
// 12, so a step reads exactly its 24 bytes; the row's last step ends at its last byte.
TQX_TARGET_AVX2 inline void unpack12x16(const std::uint8_t* at, std::uint16_t* dst, __m256i order,
                                        __m256i outerMask, __m256i nibbleMask) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)), 1);
    const __m256i lanes = _mm256_shuffle_epi8(v, order);
    const __m256i out = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(lanes, 4), outerMask),
                                        _mm256_and_si256(lanes, nibbleMask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

TQX_TARGET_AVX2 std::int64_t unpack12AVX2(const std::uint8_t* g, std::uint16_t* dst,
                                          std::int64_t pairs) {
    if (pairs < 8) return 0;
    const __m256i order = _mm256_setr_epi8(TQX_UNPACK12_LANE(0), TQX_UNPACK12_LANE(4));
    const __m256i outerMask =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kOuterMask)));
    const __m256i nibbleMask =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleMask)));
    std::int64_t k = 0;
    for (; k + 8 <= pairs; k += 8)
        unpack12x16(g + 3 * k, dst + 2 * k, order, outerMask, nibbleMask);
    if (k < pairs) {
        k = pairs - 8;
        unpack12x16(g + 3 * k, dst + 2 * k, order, outerMask, nibbleMask);
    }
    return pairs;
}
#undef TQX_UNPACK12_LANE

// Thirty-two pels a step: one byte permute puts each pel's middle byte low and its outer byte
// high in its 16-bit lane, as the bodies above do per 128-bit lane, and one bit select keeps the
// even pels' low nibble from the lane and takes the rest from the lane >> 4. Every load lies
// within the row, so no byte past it is read or written; a row shorter than one load takes masked
// loads and stores. (The permute is the zero-masking form with every lane kept: g++ 12 warns of
// the plain one's undefined pass-through.)
struct Unpack12Order {
    alignas(64) std::uint8_t bytes[64];
};
// The order for 16 groups that start `first` bytes into the loaded 64.
constexpr Unpack12Order unpack12Order(int first) {
    Unpack12Order o{};
    for (int k = 0; k < 16; ++k) {
        o.bytes[4 * k] = static_cast<std::uint8_t>(first + 3 * k + 1);
        o.bytes[4 * k + 1] = static_cast<std::uint8_t>(first + 3 * k);
        o.bytes[4 * k + 2] = static_cast<std::uint8_t>(first + 3 * k + 1);
        o.bytes[4 * k + 3] = static_cast<std::uint8_t>(first + 3 * k + 2);
    }
    return o;
}
inline constexpr Unpack12Order kUnpack12Order = unpack12Order(0);
// The row's last 16 groups, the last 48 of 64 bytes that end with the row.
inline constexpr Unpack12Order kUnpack12LastOrder = unpack12Order(16);

TQX_TARGET_AVX512VBMI inline __m512i unpack12x32(__m512i bytes, __m512i order, __m512i nibble) {
    const __m512i lanes = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, bytes);
    // nibble ? lanes : lanes >> 4, bit by bit (the shift leaves the top nibble clear).
    return _mm512_ternarylogic_epi32(nibble, lanes, _mm512_srli_epi16(lanes, 4), 0xCA);
}

TQX_TARGET_AVX512VBMI std::int64_t unpack12VBMI(const std::uint8_t* g, std::uint16_t* dst,
                                                std::int64_t pairs) {
    const __m512i order = _mm512_load_si512(kUnpack12Order.bytes);
    const __m512i nibble = _mm512_set1_epi32(0x0000000F);
    if (3 * pairs >= 64) {
        // The first 16 groups from the row's first 64 bytes, each later 16 from the 64 bytes that
        // end with them, the row's last 16 so too: no masked step, and the pels that the last
        // step writes twice get the same values.
        const __m512i last = _mm512_load_si512(kUnpack12LastOrder.bytes);
        _mm512_storeu_si512(dst, unpack12x32(_mm512_loadu_si512(g), order, nibble));
        std::int64_t k = 16;
        for (; k + 16 <= pairs; k += 16) {
            _mm512_storeu_si512(dst + 2 * k,
                                unpack12x32(_mm512_loadu_si512(g + 3 * k - 16), last, nibble));
        }
        if (k < pairs) {
            _mm512_storeu_si512(dst + 2 * (pairs - 16),
                                unpack12x32(_mm512_loadu_si512(g + 3 * pairs - 64), last, nibble));
        }
        return pairs;
    }
    // A row shorter than one load: masked loads and stores.
    for (std::int64_t k = 0; k < pairs; k += 16) {
        const std::int64_t n = pairs - k < 16 ? pairs - k : 16;
        const __m512i bytes = _mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, g + 3 * k);
        _mm512_mask_storeu_epi16(dst + 2 * k, static_cast<__mmask32>((1ull << (2 * n)) - 1),
                                 unpack12x32(bytes, order, nibble));
    }
    return pairs;
}
#endif

}  // namespace

VectorPath greyVectorPath() {
    return tqx::kernel::vectorChoice();
}

void narrowRow(VectorPath path, const std::uint8_t* src, std::uint8_t* dst, std::int64_t n,
               int shift) {
    std::int64_t done = 0;
#if TQX_X86
    path = tqx::kernel::bodyFor(tqx::kernel::VectorFamily::GreyNarrow, path);
    if (path == VectorPath::AVX2) {
        done = greyAVX2::narrowRows(src, dst, n, shift);
    } else if (path == VectorPath::SSE2) {
        done = greySSE2::narrowRows(src, dst, n, shift);
    }
#endif
    narrowPortable(src + 2 * done, dst + done, n - done, shift);
}

void wideRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n,
             bool swapBytes) {
    std::int64_t done = 0;
#if TQX_X86
    if (swapBytes &&
        tqx::kernel::bodyFor(tqx::kernel::VectorFamily::GreySwap, path) == VectorPath::AVX2)
        done = swapAVX2(src, dst, n);
#endif
    widePortable(src + 2 * done, dst + done, n - done, swapBytes);
}

void unpack12Row(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t pairs) {
    std::int64_t done = 0;
#if TQX_X86
    path = tqx::kernel::bodyFor(tqx::kernel::VectorFamily::Packed12, path);
    if (path == VectorPath::AVX512VBMI) {
        done = unpack12VBMI(src, dst, pairs);
    } else if (path == VectorPath::AVX2) {
        done = unpack12AVX2(src, dst, pairs);
    } else if (path == VectorPath::SSSE3) {
        done = unpack12SSSE3(src, dst, pairs);
    }
#endif
    unpack12Portable(src + 3 * done, dst + 2 * done, pairs - done);
}

void widenRow(VectorPath path, const std::uint8_t* src, std::uint16_t* dst, std::int64_t n) {
    std::int64_t done = 0;
#if TQX_X86
    if (tqx::kernel::bodyFor(tqx::kernel::VectorFamily::GreyWiden, path) == VectorPath::AVX2)
        done = widenAVX2(src, dst, n);
#endif
    widenPortable(src + done, dst + done, n - done);
}

}  // namespace tqx::acq
