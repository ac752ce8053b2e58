/// \file
/// Bayer conversions: an 8-bit mosaic (green where x + y is even, red on even rows at odd
/// columns, blue on odd rows at even columns) into three colour planes or into one grey plane.
/// Raw memory: strides in bytes, the planes sharing one. Each entry checks its arguments, then
/// runs the vectorised form, or the portable one when the processor has no vector path or the
/// routine hook asks for it; both give the same pels. The mosaic needs two columns and two rows.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_status.h>

/// The mosaic into red, green and blue planes of width x height 8-bit pels each.
qk_Status qip_convertBayer8ToRGBTyped(std::int32_t width, std::int32_t height, const void* source,
                                      std::int32_t sourceStride, void* red, void* green, void* blue,
                                      std::int32_t destinationStride);

/// grey = (R wr + G wg + B wb) >> 8 with w = floor(256 weight + 0.5); the weights must be
/// non-negative and sum to 1 within 1e-6.
qk_Status qip_convertBayer8ToGreyscaleTyped(std::int32_t width, std::int32_t height,
                                            const void* source, std::int32_t sourceStride,
                                            double redWeight, double greenWeight, double blueWeight,
                                            void* destination, std::int32_t destinationStride);

/// The two forms behind each entry, without the argument checks. The vectorised forms refuse
/// with 0x80000601 when the processor record offers no vector path.
qk_Status qip_convertBayer8ToRGBFast(std::int32_t width, std::int32_t height, const void* source,
                                     std::int32_t sourceStride, void* red, void* green, void* blue,
                                     std::int32_t destinationStride);
/// The portable form of qip_convertBayer8ToRGBTyped.
qk_Status qip_convertBayer8ToRGBReference(std::int32_t width, std::int32_t height,
                                          const void* source, std::int32_t sourceStride, void* red,
                                          void* green, void* blue, std::int32_t destinationStride);
/// The vectorised form of qip_convertBayer8ToGreyscaleTyped.
qk_Status qip_convertBayer8ToGreyFast(std::int32_t width, std::int32_t height, const void* source,
                                      std::int32_t sourceStride, double redWeight,
                                      double greenWeight, double blueWeight, void* destination,
                                      std::int32_t destinationStride);
/// The portable form of qip_convertBayer8ToGreyscaleTyped.
qk_Status qip_convertBayer8ToGreyReference(std::int32_t width, std::int32_t height,
                                           const void* source, std::int32_t sourceStride,
                                           double redWeight, double greenWeight, double blueWeight,
                                           void* destination, std::int32_t destinationStride);
