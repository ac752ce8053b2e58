// Rows of the 8-bit pattern: byte x of row y is (first + 2 * y + x) mod 256, rows `pitch` bytes
// apart, the bytes between them untouched. The portable form copies each row from a window of a
// ramp; the vector bodies write the bytes from a register and load nothing, which at a frame
// that stays in the second-level cache takes about half the time of the row copies. The driver
// is no part of the library and has none of its target table: it asks the processor once.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tqxsim {

enum class RampBody { portable, avx2, avx512 };

// The best body this processor runs (its operating system saving the registers too).
inline RampBody rampBodyOfHost() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return RampBody::avx512;
    if (__builtin_cpu_supports("avx2")) return RampBody::avx2;
#endif
    return RampBody::portable;
}

// `host`, capped by the library's setting that caps its own vector bodies (TQX_VECTOR_TARGET's
// text, or null), so that a run capped at a target runs every body at or below it; a text that
// names no target leaves the processor's choice, as it does in the library.
inline RampBody rampBodyCappedBy(RampBody host, const char* setting) {
    if (setting == nullptr) return host;
    static const char* const kBelowAvx2[] = {"portable", "sse2", "ssse3", "avx"};
    for (const char* name : kBelowAvx2)
        if (strcmp(setting, name) == 0) return RampBody::portable;
    if (strcmp(setting, "avx2") == 0 && host > RampBody::avx2) return RampBody::avx2;
    return host;
}

// `ramp` holds bytes i mod 256, at least rowBytes + 256 of them.
inline void rampRowsPortable(uint8_t* dst, size_t pitch, uint32_t rowBytes, uint32_t rows,
                             uint32_t first, const uint8_t* ramp) {
    for (uint32_t y = 0; y < rows; ++y)
        memcpy(dst + y * pitch, ramp + ((first + 2 * y) & 0xFF), rowBytes);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void rampRowsAvx2(uint8_t* dst, size_t pitch,
                                                         uint32_t rowBytes, uint32_t rows,
                                                         uint32_t first) {
    const __m256i lanes =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i step = _mm256_set1_epi8(32);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = dst + y * pitch;
        const uint32_t start = first + 2 * y;
        __m256i v = _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(start)));
        uint32_t x = 0;
        for (; x + 32 <= rowBytes; x += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), v);
            v = _mm256_add_epi8(v, step);
        }
        for (; x < rowBytes; ++x) row[x] = static_cast<uint8_t>(start + x);
    }
}

__attribute__((target("avx512f,avx512bw"))) inline void rampRowsAvx512(uint8_t* dst, size_t pitch,
                                                                       uint32_t rowBytes,
                                                                       uint32_t rows,
                                                                       uint32_t first) {
    alignas(64) static const uint8_t kLanes[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i lanes = _mm512_load_si512(kLanes);
    const __m512i step = _mm512_set1_epi8(64);
    // The row's last bytes past its whole 64-byte steps: one masked store, nothing past the row.
    const uint32_t left = rowBytes % 64;
    const __mmask64 tail = left ? (uint64_t{1} << left) - 1 : 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = dst + y * pitch;
        __m512i v = _mm512_add_epi8(lanes, _mm512_set1_epi8(static_cast<char>(first + 2 * y)));
        uint32_t x = 0;
        for (; x + 64 <= rowBytes; x += 64) {
            _mm512_storeu_si512(row + x, v);
            v = _mm512_add_epi8(v, step);
        }
        if (tail) _mm512_mask_storeu_epi8(row + x, tail, v);
    }
}
#endif

inline void rampRows(RampBody body, uint8_t* dst, size_t pitch, uint32_t rowBytes, uint32_t rows,
                     uint32_t first, const uint8_t* ramp) {
#if defined(__x86_64__)
    if (body == RampBody::avx512) return rampRowsAvx512(dst, pitch, rowBytes, rows, first);
    if (body == RampBody::avx2) return rampRowsAvx2(dst, pitch, rowBytes, rows, first);
#endif
    rampRowsPortable(dst, pitch, rowBytes, rows, first, ramp);
}

}  // namespace tqxsim
