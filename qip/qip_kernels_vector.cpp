// The SSE2 and AVX2 bodies of the pel-row family and the choice between them and the portable
// forms (qip_kernels_portable.cpp). The bodies are compiled for their instruction sets with
// target attributes and only called when the kernel's vector choice reaches them.
#include <cstdint>

#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/internal/qip_vector_ops.h>

namespace tqx::qip {

#if TQX_X86
namespace sse2 {
#define QIP_TARGET TQX_TARGET_SSE2 inline
#include <tqx/qip/internal/qip_vector_body.inc>

TQX_TARGET_SSE2 void fence() {
    _mm_sfence();
}
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
#define QIP_TARGET TQX_TARGET_AVX2 inline
#include <tqx/qip/internal/qip_vector_body.inc>
#undef QIP_TARGET
}  // namespace avx2
#endif

// Each entry runs the body of its path.
#if TQX_X86
#define QIP_DISPATCH(path, call)                                        \
    do {                                                                \
        switch (kernel::bodyFor(kernel::VectorFamily::PelRows, path)) { \
            case VectorPath::AVX2:                                      \
                avx2::call;                                             \
                break;                                                  \
            case VectorPath::SSE2:                                      \
                sse2::call;                                             \
                break;                                                  \
            default:                                                    \
                portable::call;                                         \
        }                                                               \
    } while (0)
#else
#define QIP_DISPATCH(path, call) portable::call
#endif

VectorPath vectorPath() {
    return kernel::vectorChoice();
}

void storeFence(VectorPath path) {
#if TQX_X86
    if (path != VectorPath::Portable) sse2::fence();
#endif
    (void)path;
}

void shiftPack(VectorPath path, const std::uint8_t* source, std::uint8_t* destination,
               std::int32_t height, std::int32_t width, std::int32_t shift,
               std::int64_t sourceStride, std::int64_t destinationStride) {
    QIP_DISPATCH(path, shiftPackRows(source, destination, height, width, shift, sourceStride,
                                     destinationStride));
}

void splitPacked(VectorPath path, std::int32_t pelBytes, const std::uint8_t* source,
                 std::uint8_t* const planes[3], std::int32_t height, std::int32_t width,
                 std::int64_t sourceStride, std::int64_t destinationStride, bool stream) {
    QIP_DISPATCH(path, splitPackedRows(pelBytes, source, planes, height, width, sourceStride,
                                       destinationStride, stream));
    if (stream) storeFence(path);
}

void splitToPlanes(std::int32_t pelBytes, const void* source, void* first, void* second,
                   void* third, std::int32_t height, std::int32_t width, std::int64_t sourceStride,
                   std::int64_t destinationStride) {
    std::uint8_t* const planes[3] = {static_cast<std::uint8_t*>(first),
                                     static_cast<std::uint8_t*>(second),
                                     static_cast<std::uint8_t*>(third)};
    // The planes stream once the bytes read and written reach the streaming threshold: the
    // plain stores read each plane line before writing it, so the source, the planes and those
    // reads all pass the caches (on a 32 MiB complex, 2048x2048 3-byte pels split in 0.8 of
    // OpenCV's time streamed, 1.2-1.3 through the cache).
    const std::int64_t moved = std::int64_t{pelBytes + 3} * width * height;
    splitPacked(vectorPath(), pelBytes, static_cast<const std::uint8_t*>(source), planes, height,
                width, sourceStride, destinationStride, moved >= kernel::streamThreshold());
}

void weightedPacked(VectorPath path, const PackedWeights& weights, const std::uint8_t* source,
                    std::uint8_t* destination, std::int32_t height, std::int32_t width,
                    std::int64_t sourceStride, std::int64_t destinationStride) {
    // The vector bodies multiply signed 16-bit pairs: larger weights take the portable form.
    for (std::uint16_t w : weights.w)
        if (w >= 0x8000) path = VectorPath::Portable;
    QIP_DISPATCH(path, weightedPackedRows(weights, source, destination, height, width, sourceStride,
                                          destinationStride));
}

void bayerSplitRow(VectorPath path, const std::uint8_t* source, std::uint8_t* even,
                   std::uint8_t* odd, std::int32_t width) {
    QIP_DISPATCH(path, bayerSplitRowBody(source, even, odd, width));
}

void bayerColourRow(VectorPath path, const BayerRows& rows, std::uint8_t* green,
                    std::uint8_t* sampled, std::uint8_t* lack, std::int32_t width, bool stream) {
    QIP_DISPATCH(path, bayerColourRowBody(rows, green, sampled, lack, width, stream));
}

void bayerGreyRow(VectorPath path, const BayerRows& rows, std::uint8_t* grey, std::int32_t width,
                  std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight,
                  bool stream) {
    QIP_DISPATCH(
        path, bayerGreyRowBody(rows, grey, width, sampledWeight, greenWeight, lackWeight, stream));
}

void weightedSumLinear(VectorPath path, const WeightedSumRows& rows, const LinearTerm terms[3]) {
    QIP_DISPATCH(path, weightedSumLinearBody(rows, terms));
}

#undef QIP_DISPATCH

}  // namespace tqx::qip
