// The SSE2 and AVX2 bodies of the YUV family and the choice between them; the portable rows are
// in qip_yuv.cpp. The bodies are compiled for their instruction sets with target attributes and
// only called when the kernel's vector choice reaches them.
#include <cstdint>

#include <tqx/qip/internal/qip_vector_ops.h>
#include <tqx/qip/internal/qip_yuv.h>

namespace tqx::qip::yuv {

#if TQX_X86
// Chunk positions 0, N, 2N, ... and finally count - N: the bodies guarantee count >= N.
#define QIP_FOR_CHUNKS(x, count, N)                                    \
    for (std::int32_t x = 0, last_ = (count) - (N), done_ = 0; !done_; \
         x = (x + (N) >= last_) ? (done_ = x == last_, last_) : x + (N))

namespace sse2 {
#define QIP_TARGET TQX_TARGET_SSE2 inline
using V = qip::sse2::V;

#include <tqx/qip/internal/qip_yuv_body.inc>

// After the 4:2:2 bodies, whose pair16, greyValues and QIP_FOR_CHUNKS they use.
#include <tqx/qip/internal/qip_yuv411_body.inc>
#include <tqx/qip/internal/qip_yuv444_body.inc>
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
#define QIP_TARGET TQX_TARGET_AVX2 inline
// Every operation of the bodies but the final byte pack (packus16Ordered, or inOrder) works
// within 128-bit lanes, which keeps the pels of each lane in order; that pack puts the lanes back
// in row order.
using V = qip::avx2::V;

#include <tqx/qip/internal/qip_yuv_body.inc>

// After the 4:2:2 bodies, whose pair16, greyValues and QIP_FOR_CHUNKS they use.
#include <tqx/qip/internal/qip_yuv411_body.inc>
#include <tqx/qip/internal/qip_yuv444_body.inc>
#undef QIP_TARGET
}  // namespace avx2
#undef QIP_FOR_CHUNKS
#endif

// Each entry runs the body of its path; the portable path has none and leaves every pel to the
// portable row (0 done).
#if TQX_X86
#define QIP_YUV_DISPATCH(path, call)                                \
    do {                                                            \
        switch (kernel::bodyFor(kernel::VectorFamily::Yuv, path)) { \
            case VectorPath::AVX2:                                  \
                return avx2::call;                                  \
            case VectorPath::SSE2:                                  \
                return sse2::call;                                  \
            default:                                                \
                return 0;                                           \
        }                                                           \
    } while (0)
#else
#define QIP_YUV_DISPATCH(path, call) return ((void)(path), 0)
#endif

std::int32_t colourPairs422(VectorPath path, const std::uint8_t* source, std::int32_t pairs,
                            Planes out) {
    QIP_YUV_DISPATCH(path, colourPairs422Body(source, pairs, out));
}

std::int32_t greyPels422(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
    QIP_YUV_DISPATCH(path, greyPels422Body(source, pels, destination, line));
}

std::int32_t colourPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                           Planes out) {
    QIP_YUV_DISPATCH(path, colourPels444Body(source, pels, out));
}

std::int32_t greyPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
    QIP_YUV_DISPATCH(path, greyPels444Body(source, pels, destination, line));
}

std::int32_t colourGroups411(VectorPath path, const std::uint8_t* source, std::int32_t groups,
                             Planes out) {
    QIP_YUV_DISPATCH(path, colourGroups411Body(source, groups, out));
}

std::int32_t greyPels411(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line) {
    QIP_YUV_DISPATCH(path, greyPels411Body(source, pels, destination, line));
}

#undef QIP_YUV_DISPATCH

}  // namespace tqx::qip::yuv
