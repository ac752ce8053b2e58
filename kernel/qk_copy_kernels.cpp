// The streaming copy and fill kernels. The SSE2 and AVX2 bodies are compiled for their
// instruction sets with target attributes and only called when the processor record says they
// run here; the portable body gives the same bytes.
#include <cstring>

#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"
#include "kernel/qk_memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TQX_X86 1
#else
#define TQX_X86 0
#endif

namespace tqx::kernel {
namespace {

inline void bytes(const unsigned char*& src, unsigned char*& dst, std::int64_t n) {
    if (n > 0) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        src += n;
        dst += n;
    }
}

// Portable body: eight 8-byte moves per block.
void blocks64Portable(const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
    for (std::int64_t b = 0; b < blocks; ++b, src += 64, dst += 64) {
        std::uint64_t w[8];
        std::memcpy(w, src, 64);
        std::memcpy(dst, w, 64);
    }
}

void blocks32Portable(const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
    for (std::int64_t b = 0; b < blocks; ++b, src += 32, dst += 32) {
        std::uint64_t w[4];
        std::memcpy(w, src, 32);
        std::memcpy(dst, w, 32);
    }
}

#if TQX_X86
// Prefetch distance ahead of the source: far enough to hide memory latency on long copies.
constexpr int kPrefetch = 512;

__attribute__((target("sse2"))) void blocks64SSE2(const unsigned char* src, unsigned char* dst,
                                                  std::int64_t blocks) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
        for (std::int64_t b = 0; b < blocks; ++b, src += 64, dst += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
            __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), d);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), e);
        }
    } else {
        // A misaligned destination: 8-byte non-temporal stores need no alignment.
        for (std::int64_t b = 0; b < blocks; ++b, src += 64, dst += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
            for (int i = 0; i < 64; i += 8) {
                long long w;
                std::memcpy(&w, src + i, 8);
                _mm_stream_si64(reinterpret_cast<long long*>(dst + i), w);
            }
        }
    }
}

__attribute__((target("avx2"))) void blocks64AVX2(const unsigned char* src, unsigned char* dst,
                                                  std::int64_t blocks) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 31) != 0) {
        blocks64SSE2(src, dst, blocks);
        return;
    }
    for (std::int64_t b = 0; b < blocks; ++b, src += 64, dst += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), c);
    }
}

__attribute__((target("sse2"))) void blocks32SSE2(const unsigned char* src, unsigned char* dst,
                                                  std::int64_t blocks) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
        for (std::int64_t b = 0; b < blocks; ++b, src += 32, dst += 32) {
            _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), c);
        }
    } else {
        for (std::int64_t b = 0; b < blocks; ++b, src += 32, dst += 32) {
            for (int i = 0; i < 32; i += 8) {
                long long w;
                std::memcpy(&w, src + i, 8);
                _mm_stream_si64(reinterpret_cast<long long*>(dst + i), w);
            }
        }
    }
}

__attribute__((target("avx2"))) void blocks32AVX2(const unsigned char* src, unsigned char* dst,
                                                  std::int64_t blocks) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 31) != 0) {
        blocks32SSE2(src, dst, blocks);
        return;
    }
    for (std::int64_t b = 0; b < blocks; ++b, src += 32, dst += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
    }
}

__attribute__((target("sse2"))) void fillSSE2(unsigned char value, unsigned char* dst, std::int64_t blocks) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (std::int64_t b = 0; b < blocks; ++b, dst += 64) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), v);
    }
}

__attribute__((target("avx2"))) void fillAVX2(unsigned char value, unsigned char* dst, std::int64_t blocks) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    for (std::int64_t b = 0; b < blocks; ++b, dst += 64) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), v);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), v);
    }
}

__attribute__((target("sse2"))) void storeFence() { _mm_sfence(); }
#endif

void blocks64(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
#if TQX_X86
    if (path == VectorPath::AVX2) return blocks64AVX2(src, dst, blocks);
    if (path == VectorPath::SSE2) return blocks64SSE2(src, dst, blocks);
#endif
    (void)path;
    blocks64Portable(src, dst, blocks);
}

void blocks32(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
#if TQX_X86
    if (path == VectorPath::AVX2) return blocks32AVX2(src, dst, blocks);
    if (path == VectorPath::SSE2) return blocks32SSE2(src, dst, blocks);
#endif
    (void)path;
    blocks32Portable(src, dst, blocks);
}

void fence(VectorPath path) {
#if TQX_X86
    if (path != VectorPath::Portable) storeFence();
#endif
    (void)path;
}

}  // namespace

StreamPlan planStream(const void* destination, std::int64_t n) {
    StreamPlan p;
    p.head = static_cast<std::int64_t>((32 - (reinterpret_cast<std::uintptr_t>(destination) & 31)) & 31);
    if (p.head > n) p.head = n;
    p.body = (n - p.head) & ~std::int64_t{63};
    p.tail = (n - p.head) & 63;
    return p;
}

void copyBlocks64(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t body,
                  std::int64_t head, std::int64_t tail) {
    bytes(src, dst, head);
    const std::int64_t blocks = body / 64;
    blocks64(path, src, dst, blocks);
    src += blocks * 64;
    dst += blocks * 64;
    bytes(src, dst, tail);
    fence(path);
}

void copyRows32(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t srcGap,
                std::int64_t dstGap, std::int64_t blocksPerRow, std::int64_t rows, std::int64_t head,
                std::int64_t tail) {
    for (std::int64_t r = 0; r < rows; ++r) {
        bytes(src, dst, head);
        blocks32(path, src, dst, blocksPerRow);
        src += blocksPerRow * 32;
        dst += blocksPerRow * 32;
        bytes(src, dst, tail);
        src += srcGap;
        dst += dstGap;
    }
    fence(path);
}

void streamFill(VectorPath path, unsigned char value, unsigned char* dst, std::int64_t n) {
    const StreamPlan p = planStream(dst, n);
    if (p.head > 0) std::memset(dst, value, static_cast<std::size_t>(p.head));
    unsigned char* body = dst + p.head;
    const std::int64_t blocks = p.body / 64;
#if TQX_X86
    if (path == VectorPath::AVX2) {
        fillAVX2(value, body, blocks);
    } else if (path == VectorPath::SSE2) {
        fillSSE2(value, body, blocks);
    } else
#endif
    {
        std::memset(body, value, static_cast<std::size_t>(p.body));
    }
    if (p.tail > 0) std::memset(body + p.body, value, static_cast<std::size_t>(p.tail));
    fence(path);
}

}  // namespace tqx::kernel

qk_Status qk_copyBlocks64(const void* source, void* destination, std::int64_t bodyBytes,
                          std::int64_t headBytes, std::int64_t tailBytes) {
    if (bodyBytes < 0 || headBytes < 0 || tailBytes < 0) return qk_kNegativeSize;
    tqx::kernel::VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    tqx::kernel::copyBlocks64(path, static_cast<const unsigned char*>(source),
                              static_cast<unsigned char*>(destination), bodyBytes, headBytes, tailBytes);
    return qk_kOk;
}

qk_Status qk_copyRows32(const void* source, void* destination, std::int64_t sourceGap,
                        std::int64_t destinationGap, std::int64_t blocksPerRow, std::int64_t rows,
                        std::int64_t headBytes, std::int64_t tailBytes) {
    if (blocksPerRow < 0 || rows < 0 || headBytes < 0 || tailBytes < 0) return qk_kNegativeSize;
    tqx::kernel::VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    tqx::kernel::copyRows32(path, static_cast<const unsigned char*>(source),
                            static_cast<unsigned char*>(destination), sourceGap, destinationGap,
                            blocksPerRow, rows, headBytes, tailBytes);
    return qk_kOk;
}
