// The streaming copy and fill kernels, the copy family of the vector table: the SSE2 and AVX2
// bodies are compiled for their instruction sets with target attributes and only called when
// the kernel's vector choice reaches them; the portable body gives the same bytes.
#include <cstring>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/internal/qk_target.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_memory.h>

namespace tqx::kernel {
namespace {

inline void bytes(const unsigned char*& src, unsigned char*& dst, std::int64_t n) {
    if (n > 0) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        src += n;
        dst += n;
    }
}

// Portable body: 8-byte moves, Block / 8 per block.
template <int Block>
void blocksPortable(const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
    for (std::int64_t b = 0; b < blocks; ++b, src += Block, dst += Block) {
        std::uint64_t w[Block / 8];
        std::memcpy(w, src, Block);
        std::memcpy(dst, w, Block);
    }
}

#if TQX_X86
// Prefetch distance ahead of the source: far enough to hide memory latency on long copies.
constexpr int kPrefetch = 512;

// Blocks of Block bytes (32 or 64) with non-temporal stores: 16-byte stores on a 16-byte aligned
// destination, else 8-byte ones, which need no alignment.
template <int Block>
TQX_TARGET_SSE2 void blocksSSE2(const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
    const bool aligned = (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0;
    for (std::int64_t b = 0; b < blocks; ++b, src += Block, dst += Block) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
        if (aligned) {
            for (int i = 0; i < Block; i += 16) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
            }
        } else {
            for (int i = 0; i < Block; i += 8) {
                long long w;
                std::memcpy(&w, src + i, 8);
                _mm_stream_si64(reinterpret_cast<long long*>(dst + i), w);
            }
        }
    }
}

// 32-byte stores need a 32-byte aligned destination; others take the SSE2 body.
template <int Block>
TQX_TARGET_AVX2 void blocksAVX2(const unsigned char* src, unsigned char* dst, std::int64_t blocks) {
    if ((reinterpret_cast<std::uintptr_t>(dst) & 31) != 0)
        return blocksSSE2<Block>(src, dst, blocks);
    for (std::int64_t b = 0; b < blocks; ++b, src += Block, dst += Block) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + kPrefetch, _MM_HINT_NTA);
        for (int i = 0; i < Block; i += 32) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
        }
    }
}

TQX_TARGET_SSE2 void fillSSE2(unsigned char value, unsigned char* dst, std::int64_t blocks) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (std::int64_t b = 0; b < blocks; ++b, dst += 64) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), v);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), v);
    }
}

TQX_TARGET_AVX2 void fillAVX2(unsigned char value, unsigned char* dst, std::int64_t blocks) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    for (std::int64_t b = 0; b < blocks; ++b, dst += 64) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), v);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), v);
    }
}

TQX_TARGET_SSE2 void storeFence() {
    _mm_sfence();
}
#endif

template <int Block>
void copyBlocks(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t count) {
#if TQX_X86
    switch (bodyFor(VectorFamily::Copy, path)) {
        case VectorPath::AVX2:
            return blocksAVX2<Block>(src, dst, count);
        case VectorPath::SSE2:
            return blocksSSE2<Block>(src, dst, count);
        default:
            break;
    }
#endif
    (void)path;
    blocksPortable<Block>(src, dst, count);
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
    p.head =
        static_cast<std::int64_t>((32 - (reinterpret_cast<std::uintptr_t>(destination) & 31)) & 31);
    if (p.head > n) p.head = n;
    p.body = (n - p.head) & ~std::int64_t{63};
    p.tail = (n - p.head) & 63;
    return p;
}

void copyBlocks64(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t body,
                  std::int64_t head, std::int64_t tail) {
    bytes(src, dst, head);
    const std::int64_t blocks = body / 64;
    copyBlocks<64>(path, src, dst, blocks);
    src += blocks * 64;
    dst += blocks * 64;
    bytes(src, dst, tail);
    fence(path);
}

void copyRows32(VectorPath path, const unsigned char* src, unsigned char* dst, std::int64_t srcGap,
                std::int64_t dstGap, std::int64_t blocksPerRow, std::int64_t rows,
                std::int64_t head, std::int64_t tail) {
    for (std::int64_t r = 0; r < rows; ++r) {
        bytes(src, dst, head);
        copyBlocks<32>(path, src, dst, blocksPerRow);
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
    const VectorPath fill = bodyFor(VectorFamily::Copy, path);
    if (fill == VectorPath::AVX2) {
        fillAVX2(value, body, blocks);
    } else if (fill == VectorPath::SSE2) {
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

namespace {

// The block kernels' non-temporal stores and fence only pay once a copy leaves the caches: below
// the streaming threshold (or on the portable path) the rows go through the plain copy, which
// gives the same bytes faster. A size past 64 bits is a streaming one.
bool plainCopy(tqx::kernel::VectorPath path, std::int64_t rowBytes, std::int64_t rows) {
    std::int64_t total;
    if (__builtin_mul_overflow(rowBytes, rows, &total)) return false;
    return path == tqx::kernel::VectorPath::Portable || total < tqx::kernel::streamThreshold();
}

// Rows of `rowBytes`, the pointers advancing by row and gap after each.
void copyRowsPlain(const unsigned char* src, unsigned char* dst, std::int64_t srcGap,
                   std::int64_t dstGap, std::int64_t rowBytes, std::int64_t rows) {
    for (std::int64_t r = 0; r < rows; ++r, src += rowBytes + srcGap, dst += rowBytes + dstGap)
        std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
}

}  // namespace

qk_Status qk_copyBlocks64(const void* source, void* destination, std::int64_t bodyBytes,
                          std::int64_t headBytes, std::int64_t tailBytes) {
    if (bodyBytes < 0 || headBytes < 0 || tailBytes < 0) return qk_kNegativeSize;
    tqx::kernel::VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    // The body is whole blocks: its leftover bytes are not copied.
    const std::int64_t body = bodyBytes / 64 * 64;
    std::int64_t n;
    if (!__builtin_add_overflow(headBytes, body, &n) && !__builtin_add_overflow(n, tailBytes, &n) &&
        plainCopy(path, n, 1)) {
        copyRowsPlain(src, dst, 0, 0, n, 1);
        return qk_kOk;
    }
    tqx::kernel::copyBlocks64(path, src, dst, bodyBytes, headBytes, tailBytes);
    return qk_kOk;
}

qk_Status qk_copyRows32(const void* source, void* destination, std::int64_t sourceGap,
                        std::int64_t destinationGap, std::int64_t blocksPerRow, std::int64_t rows,
                        std::int64_t headBytes, std::int64_t tailBytes) {
    if (blocksPerRow < 0 || rows < 0 || headBytes < 0 || tailBytes < 0) return qk_kNegativeSize;
    tqx::kernel::VectorPath path;
    qk_Status s = tqx::kernel::currentVectorPath(&path);
    if (qk_failed(s)) return s;
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    std::int64_t rowBytes;
    if (!__builtin_mul_overflow(blocksPerRow, std::int64_t{32}, &rowBytes) &&
        !__builtin_add_overflow(rowBytes, headBytes, &rowBytes) &&
        !__builtin_add_overflow(rowBytes, tailBytes, &rowBytes) &&
        plainCopy(path, rowBytes, rows)) {
        copyRowsPlain(src, dst, sourceGap, destinationGap, rowBytes, rows);
        return qk_kOk;
    }
    tqx::kernel::copyRows32(path, src, dst, sourceGap, destinationGap, blocksPerRow, rows,
                            headBytes, tailBytes);
    return qk_kOk;
}
