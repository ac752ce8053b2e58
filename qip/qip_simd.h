/// \file
/// The capability word that gates the library's vectorised packed-pel kernels, and the three row
/// kernels the pel colour functions call: extracting one byte of 32-bit pels, splitting 4-byte
/// colour pels into three planes and weighting them into grey. Strides are signed byte offsets;
/// widths count pels. The kernels take any width (a vectorised body finishes rows with the
/// portable form's pels) and return 0, or 0x800003C2 for a negative size or a null pointer.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_status.h>

/// Set in the capability word when the vectorised kernels may be used (an x86 or x64 processor
/// with MMX); the low bits hold a level from the processor class.
inline constexpr std::uint32_t qip_kSimdKernels = 0x1000;

/// The capability word (0 until filled).
const std::uint32_t* qip_simdCapabilities();
/// Fills the word once: from the detected processor (any override of the processor record is
/// cleared first). A failure to read the record is returned and the next call tries again.
qk_Status qip_initSimdCapabilities();

/// destination byte = low byte of (source pel >> shift); a shift of 32 or more gives 0.
qk_Status qip_shiftPack32To8(const void* source, void* destination, std::int32_t height,
                             std::int32_t width, std::int32_t shift, std::int32_t sourceStride,
                             std::int32_t destinationStride);

/// Bytes 0, 1 and 2 of every 4-byte pel to the first, second and third plane (one shared stride).
qk_Status qip_splitPacked32ToPlanes(const void* source, void* first, void* second, void* third,
                                    std::int32_t height, std::int32_t width,
                                    std::int32_t sourceStride, std::int32_t destinationStride);

/// grey = (b0 w0 + b1 w1 + b2 w2 + b3 w3 + offset) >> shift in 32-bit arithmetic, w0 and w1 the
/// low and high halves of weights01, w2 and w3 those of weights23 (unsigned 16-bit). Of the
/// result the low 16 bits count: 256 and above store 255. weight0 and weight1 repeat w0 and w1
/// for the caller and are not read. A shift of 32 or more gives 0.
qk_Status qip_weightedPacked32ToGrey8(std::uint32_t weights01, std::int32_t shift,
                                      const void* source, void* destination, std::int32_t height,
                                      std::int32_t width, std::int32_t sourceStride,
                                      std::int32_t destinationStride, std::int32_t weight0,
                                      std::int32_t weight1, std::uint32_t weights23,
                                      std::int32_t offset);
