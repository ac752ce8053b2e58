// The picture files the examples write, as bytes: binary PGM (P5) of grey and PPM (P6) of
// colour, which any image viewer opens. The library itself writes no image files; the examples
// hand these bytes to its whole-file writer (platform/outfolder.h), so that a picture stands
// under its name only whole and never through a link. Copy this file beside first_frame.cpp.
#pragma once

#include <cstddef>
#include <string>

#include <tqx/pelbuf/pelbuffer.h>

namespace examples {

// A binary PNM file: its header ("P5" or "P6", the size, the largest sample), then `height`
// rows of `rowBytes` bytes, each filled by row(y, line) for y from 0.
template <class Row>
std::string pnmBytes(const char* magic, q_Int32 width, q_Int32 height, unsigned maxval,
                     std::size_t rowBytes, Row row) {
    std::string bytes = std::string(magic) + "\n" + std::to_string(width) + " " +
                        std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    const std::size_t header = bytes.size();
    bytes.resize(header + rowBytes * static_cast<std::size_t>(height));
    for (q_Int32 y = 0; y < height; ++y)
        row(y, reinterpret_cast<q_UInt8*>(bytes.data() + header + rowBytes * y));
    return bytes;
}

// The window of one 8-bit plane as a PGM file, or of three (red, green, blue) as a PPM file.
inline std::string pictureBytes(const qcPelBuffer<q_UInt8>* planes, int count) {
    const qcPelRect w = planes[0].window();
    return pnmBytes(count == 1 ? "P5" : "P6", w.width(), w.height(), 255,
                    static_cast<std::size_t>(count) * w.width(), [&](q_Int32 y, q_UInt8* line) {
                        for (int k = 0; k < count; ++k) {
                            const q_UInt8* row = planes[k].rowPointer(w.y0() + y);
                            for (q_Int32 x = 0; x < w.width(); ++x) line[count * x + k] = row[x];
                        }
                    });
}

// Grey of `bits` bits (9 to 16) as a PGM file of two-byte samples, most significant first, as
// Netpbm has it; bits above the depth are dropped, so that no sample passes the largest.
inline std::string deepGreyBytes(const qcPelBuffer<q_UInt16>& pels, int bits) {
    const qcPelRect w = pels.window();
    const unsigned maxval = (1u << bits) - 1u;
    return pnmBytes("P5", w.width(), w.height(), maxval, 2u * w.width(),
                    [&](q_Int32 y, q_UInt8* line) {
                        const q_UInt16* row = pels.rowPointer(w.y0() + y);
                        for (q_Int32 x = 0; x < w.width(); ++x) {
                            const unsigned v = row[x] & maxval;
                            line[2 * x] = static_cast<q_UInt8>(v >> 8);
                            line[2 * x + 1] = static_cast<q_UInt8>(v);
                        }
                    });
}

}  // namespace examples
