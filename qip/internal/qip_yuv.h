// The row pieces of the YUV conversions: the portable forms, which are the
// reference, and the vectorised bodies of the regular inner runs of a row, which give exactly
// their pels. A vectorised body returns how many pels (or 4:2:2 pairs, 4:1:1 groups) it wrote from
// the row's start, 0 when the path has none or the run is too short; the portable form writes the
// rest.
#pragma once

#include <cstdint>

#include <tqx/qip/internal/qip_kernels.h>

namespace tqx::qip::yuv {

// 13-bit fixed-point BT.601 video range: the luma factor, and the offsets that hold the
// rounding half and the video-range offsets Y - 16 and chroma - 128.
inline constexpr std::int32_t kY = 9535;
inline constexpr std::int32_t kRed = 4096 - 16 * 9535 - 128 * 13074;
inline constexpr std::int32_t kGreen = 4096 - 16 * 9535 + 128 * 6660 + 128 * 3203;
inline constexpr std::int32_t kBlue = 4096 - 16 * 9535 - 128 * 16531;

// Chroma coefficients at full, half and quarter weight (each rounded on its own, so a half is
// not twice a quarter): V in red, V in green, U in green, U in blue.
struct Coefficients {
    std::int32_t vr, vg, ug, ub;
};
inline constexpr Coefficients kFull{13074, -6660, -3203, 16531};
inline constexpr Coefficients kHalf{6537, -3330, -1602, 8266};
inline constexpr Coefficients kQuarter{3269, -1665, -801, 4133};

struct Planes {
    std::uint8_t* red;
    std::uint8_t* green;
    std::uint8_t* blue;
};

// The 4:2:2 row in pairs: pair i is pel 2i with group i's chroma and pel 2i + 1 between groups
// i and i + 1; rows wider than 8 bytes have floor((width - 5) / 4) such pairs.
std::int32_t pairs422(std::int32_t width);
std::int32_t colourPairs422(VectorPath path, const std::uint8_t* source, std::int32_t pairs,
                            Planes out);

// The 4:4:4 row's pels, from the start: pel k takes the chroma of its own group.
std::int32_t colourPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                           Planes out);

// The 4:1:1 row in whole groups of 6 bytes and 4 pels, from the start: the colour body takes the
// groups that have a next group to interpolate towards (all but the last whole one).
std::int32_t colourGroups411(VectorPath path, const std::uint8_t* source, std::int32_t groups,
                             Planes out);

// The grey table as (Y a + c) >> shift clamped to 0..255, when such a line gives all 256
// entries exactly.
struct GreyLine {
    std::int32_t a, c, shift;
};
const std::uint8_t* greyTable();
const GreyLine* greyLine();  // null when no line matches the table
std::int32_t greyPels422(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line);
std::int32_t greyPels444(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line);
std::int32_t greyPels411(VectorPath path, const std::uint8_t* source, std::int32_t pels,
                         std::uint8_t* destination, const GreyLine& line);

}  // namespace tqx::qip::yuv
