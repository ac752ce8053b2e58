// The row kernels behind the image-processing routines, one entry per kernel that takes its
// code path as an argument: the portable path is the reference, and every vectorised path gives
// exactly its pels (tests run each path the processor has against it). Sizes are checked by the
// callers; strides are signed byte offsets between row starts.
#pragma once

#include <cstdint>

#include <tqx/kernel/internal/qk_copy.h>

namespace tqx::qip {

using kernel::VectorPath;

// The path for the current processor record (an override forcing the portable path included).
VectorPath vectorPath();

// Ends a run of non-temporal stores.
void storeFence(VectorPath path);

// Packed 32-bit pels.
void shiftPack(VectorPath path, const std::uint8_t* source, std::uint8_t* destination,
               std::int32_t height, std::int32_t width, std::int32_t shift,
               std::int64_t sourceStride, std::int64_t destinationStride);
// Bytes 0, 1 and 2 of `pelBytes`-byte pels (3 or 4) to three planes. `stream` allows
// non-temporal stores into the planes' vector-aligned rows (fenced before the return).
void splitPacked(VectorPath path, std::int32_t pelBytes, const std::uint8_t* source,
                 std::uint8_t* const planes[3], std::int32_t height, std::int32_t width,
                 std::int64_t sourceStride, std::int64_t destinationStride, bool stream);
// The split as the entries run it: on the current path, streaming when the planes reach the
// kernel's copy threshold (planes that large are written faster past the caches than through
// them, and would evict everything else).
void splitToPlanes(std::int32_t pelBytes, const void* source, void* first, void* second,
                   void* third, std::int32_t height, std::int32_t width, std::int64_t sourceStride,
                   std::int64_t destinationStride);
struct PackedWeights {
    std::uint16_t w[4];
    std::uint32_t offset;
    std::int32_t shift;  // 0..31; larger shifts give 0 and never reach the kernels
};
void weightedPacked(VectorPath path, const PackedWeights& weights, const std::uint8_t* source,
                    std::uint8_t* destination, std::int32_t height, std::int32_t width,
                    std::int64_t sourceStride, std::int64_t destinationStride);

// Bayer rows. A source row splits into the row of the colour it samples at even columns and the
// row of the colour it samples at odd columns (width >= 2).
void bayerSplitRow(VectorPath path, const std::uint8_t* source, std::uint8_t* even,
                   std::uint8_t* odd, std::int32_t width);

// The split rows one output row combines. An inner row blends green with the rows above and
// below and averages its missing colour from them; a first or last row takes its own green and
// the missing colour of its one neighbour (`lackAbove`).
struct BayerRows {
    const std::uint8_t* greenAbove;
    const std::uint8_t* green;
    const std::uint8_t* greenBelow;
    const std::uint8_t* sampled;    // the colour the row samples
    const std::uint8_t* lackAbove;  // the colour it lacks, from the neighbouring rows
    const std::uint8_t* lackBelow;
    bool inner;
};
// Writes the three colour rows; `stream` allows non-temporal stores.
void bayerColourRow(VectorPath path, const BayerRows& rows, std::uint8_t* green,
                    std::uint8_t* sampled, std::uint8_t* lack, std::int32_t width, bool stream);
// (sampled ws + green wg + lack wl) >> 8 with fixed-point weights whose sum is at most 257.
void bayerGreyRow(VectorPath path, const BayerRows& rows, std::uint8_t* grey, std::int32_t width,
                  std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight,
                  bool stream);

// A whole Bayer conversion on one path (width and height >= 2): into the red, green and blue
// planes, or into one grey plane with fixed-point weights for red, green and blue. Fails only
// when its scratch rows cannot be had.
struct BayerOutput {
    std::uint8_t* planes[3];  // red, green, blue; grey: the grey plane first
    std::int64_t stride;
    bool grey;
    std::int32_t weights[3];  // red, green, blue
};
std::uint32_t bayerConvert(VectorPath path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* source, std::int64_t sourceStride,
                           const BayerOutput& output);

// Weighted sum of three 8-bit images. The portable form looks every pel up in its three tables;
// a vectorised form computes each table entry as v i + ((v a + b) >> k), which `linearTerm` has
// checked against all 256 entries (i is 0 when one line fits).
struct LinearTerm {
    std::int32_t i, a, b, k;
};
// `slope` is the line the table was rounded from (256 times the weight).
bool linearTerm(const std::int32_t table[256], double slope, LinearTerm* term);
struct WeightedSumRows {
    const std::uint8_t* source[3];
    std::int64_t sourceStride[3];
    std::uint8_t* destination;
    std::int64_t destinationStride;
    std::int32_t width, height;
    std::int32_t offset;  // rounding and offset term, added before >> 8
};
void weightedSumTables(const WeightedSumRows& rows, const std::int32_t* const tables[3]);
void weightedSumLinear(VectorPath path, const WeightedSumRows& rows, const LinearTerm terms[3]);

// The portable forms: whole kernels under the names of the vectorised bodies, and the row pieces
// those bodies use for rows shorter than one vector and for row ends.
namespace portable {
void shiftPackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t height,
                   std::int32_t width, std::int32_t shift, std::int64_t sourceStride,
                   std::int64_t destinationStride);
void splitPackedRows(std::int32_t pelBytes, const std::uint8_t* source,
                     std::uint8_t* const planes[3], std::int32_t height, std::int32_t width,
                     std::int64_t sourceStride, std::int64_t destinationStride, bool stream);
void weightedPackedRows(const PackedWeights& weights, const std::uint8_t* source,
                        std::uint8_t* destination, std::int32_t height, std::int32_t width,
                        std::int64_t sourceStride, std::int64_t destinationStride);
void bayerSplitRowBody(const std::uint8_t* source, std::uint8_t* even, std::uint8_t* odd,
                       std::int32_t width);
void bayerColourRowBody(const BayerRows& rows, std::uint8_t* green, std::uint8_t* sampled,
                        std::uint8_t* lack, std::int32_t width, bool stream);
void bayerGreyRowBody(const BayerRows& rows, std::uint8_t* grey, std::int32_t width,
                      std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight,
                      bool stream);
void weightedSumLinearBody(const WeightedSumRows& rows, const LinearTerm terms[3]);

void shiftPackRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                  std::int32_t shift);
void splitPackedRow(std::int32_t pelBytes, const std::uint8_t* source, std::uint8_t* first,
                    std::uint8_t* second, std::uint8_t* third, std::int32_t width);
void weightedPackedRow(const PackedWeights& weights, const std::uint8_t* source,
                       std::uint8_t* destination, std::int32_t width);
void bayerSplitRow(const std::uint8_t* source, std::uint8_t* even, std::uint8_t* odd,
                   std::int32_t from, std::int32_t to, std::int32_t width);
void bayerColourRow(const BayerRows& rows, std::uint8_t* green, std::uint8_t* sampled,
                    std::uint8_t* lack, std::int32_t from, std::int32_t to);
void bayerGreyRow(const BayerRows& rows, std::uint8_t* grey, std::int32_t from, std::int32_t to,
                  std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight);
void weightedSumLinearRow(const std::uint8_t* const source[3], std::uint8_t* destination,
                          std::int32_t from, std::int32_t to, const LinearTerm terms[3],
                          std::int32_t offset);
}  // namespace portable

}  // namespace tqx::qip
