/*
 * Turns the RGB scene into the bytes of each colour pixel format, row by row. fillScene asks the
 * scene for the colour of each pel and packs it directly for the RGB, plane and mosaic layouts.
 * For the three YUV layouts it collects small groups of pels that share one U and one V, and
 * yuvGroup converts, averages and writes them. No state is kept between calls, so a frame depends
 * only on the arguments and the scene function.
 */
#include "drivers/sim/colour.h"

#include <cmath>

#include <tqx/boards/driver_interface.h>

#include "drivers/sim/scene.h"

namespace tqxsim {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// BT.601 video range, the inverse of what the library decodes.
struct Yuv {
    double y, u, v;
    // The results stay unrounded so that chroma can be averaged first. White gives Y 16 + 219 =
    // 235 with U and V at 128; pure red gives about 81.5, 90.2 and 240.
    explicit Yuv(Rgb c)
        : y(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255),
          u(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255),
          v(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255) {}
};

// The clamp comes before the cast because converting a double outside 0 to 255 to a byte is
// undefined.
uint8_t byteOf(double value) {
    const double r = std::round(value);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Writes the chroma-shared group of pels [x, x + n) of one row: U, then the lumas with V after
// the first `beforeV` of them (U Y V Y: 1 of 2; U Y Y V Y Y: 2 of 4; U Y V: 1 of 1).
uint8_t* yuvGroup(uint8_t* out, const uint8_t* end, const Rgb* pels, uint32_t n, uint32_t beforeV) {
    double u = 0, v = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const Yuv c(pels[k]);
        u += c.u;
        v += c.v;
    }
    // Six bytes hold the largest group: four lumas, one U and one V.
    uint8_t group[6];
    uint32_t size = 0;
    // Divides by the pels really present, so a short group at the row's end is not darkened; n
    // must be at least 1.
    group[size++] = byteOf(u / n);
    for (uint32_t k = 0; k < n; ++k) {
        group[size++] = byteOf(Yuv(pels[k]).y);
        if (k + 1 == beforeV) group[size++] = byteOf(v / n);
    }
    // Stops at the row's end even inside a group. A U Y V Y row of 5 pels has 10 bytes: two groups
    // take 8, and the last pel's U Y V is cut to U Y.
    for (uint32_t k = 0; k < size && out < end; ++k) *out++ = group[k];
    return out;
}

}  // namespace

bool isSceneFormat(int32_t format) {
    // The range test relies on the enum values between these two being colour formats without a
    // gap.
    return (format >= qeDriverPixelRGB32 && format <= qeDriverPixelRGB16) ||
           format == qeDriverPixelBGR24;
}

void fillScene(int32_t format, uint8_t* dst, uint32_t width, uint32_t rows, std::size_t pitch,
               uint32_t frame, uint32_t plane) {
    Rgb scene[4];
    for (uint32_t y = 0; y < rows; ++y) {
        // Each row starts from the pitch, so padding after a row keeps its old bytes.
        uint8_t* out = dst + y * pitch;
        const auto colour = [&](uint32_t x) {
            uint8_t c[3];
            tqxSimSceneRgb(x, y, frame, width, rows, c);
            return Rgb{c[0], c[1], c[2]};
        };
        switch (format) {
            case 1:  // bytes B G R 0
                for (uint32_t x = 0; x < width; ++x, out += 4) {
                    const Rgb c = colour(x);
                    out[0] = c.b, out[1] = c.g, out[2] = c.r, out[3] = 0;
                }
                break;
            case 2:
                for (uint32_t x = 0; x < width; ++x) {
                    const Rgb c = colour(x);
                    out[x] = plane == 0 ? c.r : plane == 1 ? c.g : c.b;
                }
                break;
            case 4:  // rows G R G R ... and B G B G ...
                for (uint32_t x = 0; x < width; ++x) {
                    const Rgb c = colour(x);
                    // Row 0 gives G R G R and row 1 gives B G B G: an even x + y is green,
                    // otherwise the row decides between red and blue.
                    out[x] = (x + y) % 2 == 0 ? c.g : y % 2 == 0 ? c.r : c.b;
                }
                break;
            case 7:
            case 15:
                for (uint32_t x = 0; x < width; ++x, out += 3) {
                    const Rgb c = colour(x);
                    out[0] = format == 7 ? c.r : c.b, out[1] = c.g,
                    out[2] = format == 7 ? c.b : c.r;
                }
                break;
            case 8:  // little-endian 5-6-5
                for (uint32_t x = 0; x < width; ++x, out += 2) {
                    const Rgb c = colour(x);
                    // Red 255, green 128, blue 64 gives F800 + 0400 + 0008 = FC08, stored as 08
                    // FC.
                    const unsigned p = (c.r & 0xF8u) << 8 | (c.g & 0xFCu) << 3 | c.b >> 3;
                    out[0] = static_cast<uint8_t>(p), out[1] = static_cast<uint8_t>(p >> 8);
                }
                break;
            case 3:
            case 5:
            case 6: {
                const uint32_t n = format == 3 ? 2 : format == 5 ? 4 : 1;
                const uint32_t beforeV = format == 5 ? 2 : 1;
                // Bytes in the row: 2 per pel for format 3, 3 for format 6, and 3 for every 2 pels
                // in format 5, rounded down, so 5 pels take 7 bytes.
                const uint8_t* end =
                    out + std::size_t{width} * (format == 3 ? 2 : 3) / (format == 5 ? 2 : 1);
                for (uint32_t x = 0; x < width; x += n) {
                    uint32_t k = 0;
                    for (; k < n && x + k < width; ++k) scene[k] = colour(x + k);
                    out = yuvGroup(out, end, scene, k, beforeV);
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace tqxsim
