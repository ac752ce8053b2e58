/// \file
/// Status words of the image-processing library: bit 31 set is failure, laid out as
/// 0x80000000 | facility << 5 | code. The object layers translate them into exceptions. The
/// facilities and words that the foundation translates are kernel words
/// (kernel/qk_facility_status.h).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_facility_status.h>
#include <tqx/kernel/qk_status.h>

/// Facilities of the library's failures (those of 30, 44 and 53 with the kernel's words): jobs.
inline constexpr std::int32_t qip_kFacilityJobs = 8;
/// A vector path's refusal, which never reaches a caller.
inline constexpr std::int32_t qip_kFacilityVectorRefusal = 48;
/// Colour conversions: the qip_kBad* widths, heights, strides and weights.
inline constexpr std::int32_t qip_kFacilityColour = 90;

/// Success.
inline constexpr qk_Status qip_kOk = 0;
/// Images: a bad argument (null pointer, size, alignment, stride, pel size, extent, weight) and
/// an unbound source image.
inline constexpr qk_Status qip_kBadImageArgument = 0x800003C2u;
/// A vectorised path declines the job; the portable path answers instead.
inline constexpr qk_Status qip_kVectorRefused = 0x80000601u;
/// Colour conversions: width, height, stride, negative weight, weights not summing to 1.
inline constexpr qk_Status qip_kBadWidth = 0x80000B41u;
/// A height below 1.
inline constexpr qk_Status qip_kBadHeight = 0x80000B42u;
/// A stride too small for the row.
inline constexpr qk_Status qip_kBadStride = 0x80000B43u;
/// A weight below 0.
inline constexpr qk_Status qip_kNegativeWeight = 0x80000B44u;
/// Weights whose sum is not 1 within 1e-6.
inline constexpr qk_Status qip_kWeightSum = 0x80000B45u;

/// True for a vector path's refusal (facility 48), which sends the routine to its portable path.
inline constexpr bool qip_isVectorRefusal(qk_Status s) {
    return qk_failed(s) && (s & 0xFFE0u) == 0x600u;
}
