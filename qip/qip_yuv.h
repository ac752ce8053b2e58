/// \file
/// Packed YUV rows (4:1:1 as U Y Y V Y Y, 4:2:2 as U Y V Y, 4:4:4 as U Y V) and packed 3-byte
/// colour pels into three 8-bit planes or one 8-bit grey plane. Raw memory: `width` counts the
/// bytes of one row's packed data, strides are in bytes and the planes share one. Colour is
/// BT.601 video range in 13-bit fixed point; grey maps each luma byte through the video-range
/// table clamp(round((Y - 16) * 1.164), 0, 255).
///
/// Output pels per row: 4:1:1 floor(2 width / 3), 4:2:2 floor(width / 2), 4:4:4 and 3-byte pels
/// floor(width / 3). Checks, in order: a width below 1, or one too short for the layout (no
/// output pel, a 4:2:2 colour row whose first pel's V byte lies past the row, a 4:1:1 colour row
/// without a whole 6-byte group) -> 0x80000B41; a height below 1 -> 0x80000B42; a source stride
/// below the width or a destination stride below the output pels -> 0x80000B43; a null pointer
/// -> 0x800003C2. Every output pel of every row is written.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_status.h>

/// 4:1:1 rows into three planes.
qk_Status qip_convertYuv411ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride);
/// 4:2:2 rows into three planes.
qk_Status qip_convertYuv422ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride);
/// 4:4:4 rows into three planes.
qk_Status qip_convertYuv444ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride);

/// The luma of 4:1:1 rows into one grey plane.
qk_Status qip_convertYuv411ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride);
/// The luma of 4:2:2 rows into one grey plane.
qk_Status qip_convertYuv422ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride);
/// The luma of 4:4:4 rows into one grey plane.
qk_Status qip_convertYuv444ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride);

/// Byte 0 of every 3-byte pel to the first plane, byte 1 to the second, byte 2 to the third: the
/// caller's plane order turns RGB and BGR pels alike into red, green and blue planes.
qk_Status qip_splitPackedRgb24(std::int32_t width, std::int32_t height, const void* source,
                               std::int32_t sourceStride, void* first, void* second, void* third,
                               std::int32_t destinationStride);
