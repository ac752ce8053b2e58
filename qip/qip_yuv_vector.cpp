// The SSE2 and AVX2 bodies of the YUV rows and the choice between them. The bodies are compiled
// for their instruction sets with target attributes and only called when the processor record
// says they run here.
#include <cstdint>

#include "qip/internal/qip_vector_ops.h"
#include "qip/internal/qip_yuv_internal.h"

namespace tqx::qip::yuv {

#if QIP_X86
// Chunk positions 0, N, 2N, ... and finally count - N: the bodies guarantee count >= N.
#define QIP_FOR_CHUNKS(x, count, N)                                    \
    for (std::int32_t x = 0, last_ = (count) - (N), done_ = 0; !done_; \
         x = (x + (N) >= last_) ? (done_ = x == last_, last_) : x + (N))

namespace sse2 {
#define QIP_TARGET QIP_SSE2_TARGET
using V = qip::sse2::V;

#include "qip/internal/qip_yuv_body.inc"

// After the 4:2:2 bodies, whose pair16, greyValues and QIP_FOR_CHUNKS they use.
#include "qip/internal/qip_yuv411_body.inc"
#include "qip/internal/qip_yuv444_body.inc"
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
#define QIP_TARGET QIP_AVX2_TARGET
// Every operation of the bodies but the final byte pack (packus16Ordered, or inOrder) works
// within 128-bit lanes, which keeps the pels of each lane in order; that pack puts the lanes back
// in row order.
using V = qip::avx2::V;

#include "qip/internal/qip_yuv_body.inc"

// After the 4:2:2 bodies, whose pair16, greyValues and QIP_FOR_CHUNKS they use.
#include "qip/internal/qip_yuv411_body.inc"
#include "qip/internal/qip_yuv444_body.inc"
#undef QIP_TARGET
}  // namespace avx2
#undef QIP_FOR_CHUNKS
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

std::int32_t colourPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                           Planes out) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::colourPels444Body(source, pels, out);
    if (path == VectorPath::SSE2) return sse2::colourPels444Body(source, pels, out);
#endif
    (void)path, (void)source, (void)pels, (void)out;
    return 0;
}

std::int32_t greyPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::greyPels444Body(source, pels, destination, line);
    if (path == VectorPath::SSE2) return sse2::greyPels444Body(source, pels, destination, line);
#endif
    (void)path, (void)source, (void)pels, (void)destination, (void)line;
    return 0;
}

std::int32_t colourGroups411(VectorPath path, const std::uint8_t* source, std::int32_t groups,
                             Planes out) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::colourGroups411Body(source, groups, out);
    if (path == VectorPath::SSE2) return sse2::colourGroups411Body(source, groups, out);
#endif
    (void)path, (void)source, (void)groups, (void)out;
    return 0;
}

std::int32_t greyPels411(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
#if QIP_X86
    if (path == VectorPath::AVX2) return avx2::greyPels411Body(source, pels, destination, line);
    if (path == VectorPath::SSE2) return sse2::greyPels411Body(source, pels, destination, line);
#endif
    (void)path, (void)source, (void)pels, (void)destination, (void)line;
    return 0;
}

}  // namespace tqx::qip::yuv
