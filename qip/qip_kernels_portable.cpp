// The portable forms of the row kernels: the reference every vectorised body matches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <tqx/qip/internal/qip_kernels.h>

namespace tqx::qip::portable {
namespace {

// Halves round up: avg(10, 11) is 22 >> 1 = 11. The 32-bit operands hold the sum of two bytes plus
// one, at most 511, before the shift.
inline std::uint8_t avg(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint8_t>((a + b + 1) >> 1);
}

// The vertical pair is averaged first and its rounded byte is then averaged with the row's own
// green, so two roundings add up. For 10 above, 11 below and 12 in the row this gives avg(11, 12)
// = 12, where one sum (10 + 11 + 2 * 12 + 2) >> 2 would give 11: merging the steps changes pels.
// In a row that is not inner neither neighbour row is read.
inline std::uint8_t greenAt(const BayerRows& r, std::int32_t x) {
    return r.inner ? avg(avg(r.greenAbove[x], r.greenBelow[x]), r.green[x]) : r.green[x];
}

// A row that is not inner still reads lackAbove, so that pointer must be valid there too;
// lackBelow is then left alone.
inline std::uint8_t lackAt(const BayerRows& r, std::int32_t x) {
    return r.inner ? avg(r.lackAbove[x], r.lackBelow[x]) : r.lackAbove[x];
}

// The argument is unsigned, so a caller with a signed sum has to deal with negatives first: -1
// would arrive as 4294967295 and become 255.
inline std::uint8_t clampByte(std::uint32_t v) {
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// A constant pel size keeps the loop as tight as a loop of bytes gets.
template <std::int32_t PelBytes>
void splitRowOf(const std::uint8_t* source, std::uint8_t* first, std::uint8_t* second,
                std::uint8_t* third, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x) {
        // The product is widened to 64 bits because 4 * x passes signed 32 bits from x = 2^29.
        // With 4-byte pels p[3] is skipped.
        const std::uint8_t* p = source + std::int64_t{PelBytes} * x;
        first[x] = p[0];
        second[x] = p[1];
        third[x] = p[2];
    }
}

}  // namespace

void shiftPackRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                  std::int32_t shift) {
    for (std::int32_t x = 0; x < width; ++x) {
        // The bytes are joined lowest first whatever the machine's byte order, so shift 8 stores
        // source byte 1, and shift 4 stores the high half of byte 0 below the low half of byte 1.
        // The shift must lie in 0 .. 31.
        const std::uint32_t pel =
            std::uint32_t{source[4 * x]} | std::uint32_t{source[4 * x + 1]} << 8 |
            std::uint32_t{source[4 * x + 2]} << 16 | std::uint32_t{source[4 * x + 3]} << 24;
        destination[x] = static_cast<std::uint8_t>(pel >> shift);
    }
}

void splitPackedRow(std::int32_t pelBytes, const std::uint8_t* source, std::uint8_t* first,
                    std::uint8_t* second, std::uint8_t* third, std::int32_t width) {
    // A size other than 4 is read as 3-byte pels, so callers must pass 3 or 4.
    if (pelBytes == 4)
        splitRowOf<4>(source, first, second, third, width);
    else
        splitRowOf<3>(source, first, second, third, width);
}

void weightedPackedRow(const PackedWeights& w, const std::uint8_t* source,
                       std::uint8_t* destination, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = source + 4 * x;
        const std::uint32_t v = p[0] * std::uint32_t{w.w[0]} + p[1] * std::uint32_t{w.w[1]} +
                                p[2] * std::uint32_t{w.w[2]} + p[3] * std::uint32_t{w.w[3]} +
                                w.offset;
        // The shifted sum is cut to its low 16 bits before the clamp: 300 becomes 255, but 65541
        // wraps to 5 and is stored as 5.
        destination[x] = clampByte((v >> w.shift) & 0xFFFFu);
    }
}

// The right end is found from width, which must be the whole row's length even when from .. to
// covers a part. The row needs at least two pels, as x = 0 reads p[1]. For p = 10, 20, 31, 40 the
// even plane is 10, 21, 31, 31 and the odd plane 20, 20, 30, 40.
void bayerSplitRow(const std::uint8_t* p, std::uint8_t* even, std::uint8_t* odd, std::int32_t from,
                   std::int32_t to, std::int32_t width) {
    for (std::int32_t x = from; x < to; ++x) {
        // The colour not sampled at x: the neighbours' average inside the row, the one
        // neighbour at either end.
        const std::uint8_t other = x == 0           ? p[1]
                                   : x == width - 1 ? p[width - 2]
                                                    : avg(p[x - 1], p[x + 1]);
        even[x] = (x & 1) == 0 ? p[x] : other;
        odd[x] = (x & 1) == 0 ? other : p[x];
    }
}

void bayerColourRow(const BayerRows& rows, std::uint8_t* green, std::uint8_t* sampled,
                    std::uint8_t* lack, std::int32_t from, std::int32_t to) {
    for (std::int32_t x = from; x < to; ++x) {
        green[x] = greenAt(rows, x);
        sampled[x] = rows.sampled[x];
        lack[x] = lackAt(rows, x);
    }
}

void bayerGreyRow(const BayerRows& rows, std::uint8_t* grey, std::int32_t from, std::int32_t to,
                  std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight) {
    for (std::int32_t x = from; x < to; ++x) {
        // The weights count in 1/256: 77, 150 and 29 sum to 256 and keep a flat 200 at 51200 >> 8
        // = 200. The fraction is dropped, not rounded. The sum must not be negative, because the
        // unsigned cast would turn it into 255.
        const std::int32_t v = rows.sampled[x] * sampledWeight + greenAt(rows, x) * greenWeight +
                               lackAt(rows, x) * lackWeight;
        grey[x] = clampByte(static_cast<std::uint32_t>(v) >> 8);
    }
}

void weightedSumLinearRow(const std::uint8_t* const source[3], std::uint8_t* destination,
                          std::int32_t from, std::int32_t to, const LinearTerm terms[3],
                          std::int32_t offset) {
    for (std::int32_t x = from; x < to; ++x) {
        std::int32_t s = offset;
        for (int k = 0; k < 3; ++k) {
            const LinearTerm& t = terms[k];
            // The shift floors negative values too (-3 >> 1 is -2), which the range for b in
            // fitLine counts on.
            s += source[k][x] * t.i + ((source[k][x] * t.a + t.b) >> t.k);
        }
        // Negative sums are raised to 0 before the cast; without that they would clamp to 255.
        destination[x] = clampByte(static_cast<std::uint32_t>(std::max(s, 0)) >> 8);
    }
}

void shiftPackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t height,
                   std::int32_t width, std::int32_t shift, std::int64_t sourceStride,
                   std::int64_t destinationStride) {
    for (std::int32_t y = 0; y < height; ++y)
        shiftPackRow(source + y * sourceStride, destination + y * destinationStride, width, shift);
}

// The unnamed flag is the streaming choice, which the plain stores here have no use for. It stays
// in the list because QIP_DISPATCH pastes one call text after each namespace, so the names and
// arguments of these bodies must suit the vector ones as well.
void splitPackedRows(std::int32_t pelBytes, const std::uint8_t* source,
                     std::uint8_t* const planes[3], std::int32_t height, std::int32_t width,
                     std::int64_t sourceStride, std::int64_t destinationStride, bool) {
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int64_t o = y * destinationStride;
        splitPackedRow(pelBytes, source + y * sourceStride, planes[0] + o, planes[1] + o,
                       planes[2] + o, width);
    }
}

void weightedPackedRows(const PackedWeights& weights, const std::uint8_t* source,
                        std::uint8_t* destination, std::int32_t height, std::int32_t width,
                        std::int64_t sourceStride, std::int64_t destinationStride) {
    for (std::int32_t y = 0; y < height; ++y)
        weightedPackedRow(weights, source + y * sourceStride, destination + y * destinationStride,
                          width);
}

void bayerSplitRowBody(const std::uint8_t* source, std::uint8_t* even, std::uint8_t* odd,
                       std::int32_t width) {
    bayerSplitRow(source, even, odd, 0, width, width);
}

void bayerColourRowBody(const BayerRows& rows, std::uint8_t* green, std::uint8_t* sampled,
                        std::uint8_t* lack, std::int32_t width, bool) {
    bayerColourRow(rows, green, sampled, lack, 0, width);
}

void bayerGreyRowBody(const BayerRows& rows, std::uint8_t* grey, std::int32_t width,
                      std::int32_t sampledWeight, std::int32_t greenWeight, std::int32_t lackWeight,
                      bool) {
    bayerGreyRow(rows, grey, 0, width, sampledWeight, greenWeight, lackWeight);
}

void weightedSumLinearBody(const WeightedSumRows& rows, const LinearTerm terms[3]) {
    for (std::int32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* src[3];
        for (int k = 0; k < 3; ++k) src[k] = rows.source[k] + y * rows.sourceStride[k];
        weightedSumLinearRow(src, rows.destination + y * rows.destinationStride, 0, rows.width,
                             terms, rows.offset);
    }
}

}  // namespace tqx::qip::portable

namespace tqx::qip {

// Forms the same sum as weightedSumLinearRow with a lookup per channel in place of the fitted
// terms, so it also serves tables that linearTerm cannot fit. A sum of 70000 gives 273 after the
// shift and is stored as 255.
void weightedSumTables(const WeightedSumRows& rows, const std::int32_t* const tables[3]) {
    const std::int32_t* t1 = tables[0];
    const std::int32_t* t2 = tables[1];
    const std::int32_t* t3 = tables[2];
    for (std::int32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* a = rows.source[0] + y * rows.sourceStride[0];
        const std::uint8_t* b = rows.source[1] + y * rows.sourceStride[1];
        const std::uint8_t* c = rows.source[2] + y * rows.sourceStride[2];
        std::uint8_t* out = rows.destination + y * rows.destinationStride;
        for (std::int32_t x = 0; x < rows.width; ++x) {
            const std::int32_t s = t1[a[x]] + t2[b[x]] + t3[c[x]] + rows.offset;
            out[x] = static_cast<std::uint8_t>(std::min(std::max(s, 0) >> 8, 255));
        }
    }
}

namespace {

// (v a + b) >> k giving `entries` for v = 0 .. 255 in 32 bits, at the finest scale k that has
// one, with a near slope 2^k: b is the lowest value in [unit e - v a, unit (e + 1) - 1 - v a]
// for every entry e, when that range exists.
bool fitLine(const std::int64_t entries[256], double slope, std::int32_t* a, std::int32_t* b,
             std::int32_t* k) {
    // The three finest scales that keep 255 a in 32 bits, with the slopes nearest the exact one
    // (centre, centre + 1, centre - 1, ...): a few thousand steps at most per table.
    int scalesTried = 0;
    for (int scale = 22; scale >= 0 && scalesTried < 3; --scale) {
        const std::int64_t unit = std::int64_t{1} << scale;
        const double scaled = slope * static_cast<double>(unit);
        // The bound keeps 255 a within 32 bits (255 * 8.0e6 is 2.04e9). Scales above it do not use
        // up a try: a slope of 77.3 first passes at scale 16. The negated test also drops NaN.
        if (!(std::fabs(scaled) < 8.0e6)) continue;
        ++scalesTried;
        const auto centre = static_cast<std::int64_t>(std::llround(scaled));
        for (std::int64_t j = 0; j <= 4; ++j) {
            const std::int64_t slopeUnits = centre + ((j & 1) != 0 ? (j + 1) / 2 : -(j / 2));
            std::int64_t lo = INT64_MIN, hi = INT64_MAX;
            for (std::int64_t v = 0; v < 256; ++v) {
                // The shifted line equals e exactly when unit e <= v a + b <= unit (e + 1) - 1, so
                // each v can narrow the range for b. For entries v / 2 rounded down, slope 0.5 and
                // scale 22, a is 2097152; even v raise lo to 0, odd v lower hi to 2097151, and b =
                // 0 is taken.
                lo = std::max(lo, unit * entries[v] - v * slopeUnits);
                hi = std::min(hi, unit * (entries[v] + 1) - 1 - v * slopeUnits);
            }
            // The line is monotonic in v, so its values at 0 and 255 bound those between.
            if (lo > hi || std::max(std::llabs(lo), std::llabs(255 * slopeUnits + lo)) >= INT32_MAX)
                continue;
            *a = static_cast<std::int32_t>(slopeUnits);
            *b = static_cast<std::int32_t>(lo);
            *k = scale;
            return true;
        }
    }
    return false;
}

}  // namespace

bool linearTerm(const std::int32_t table[256], double slope, LinearTerm* term) {
    // Tested before llround, whose result is unspecified for NaN or values beyond its range. This
    // return leaves *term untouched.
    if (!(std::fabs(slope) < 8.0e6)) return false;
    std::int64_t entries[256];
    // One line when one fits 32 bits finely enough; else an integer slope i nearest the
    // table's takes the bulk and a finer line the rest, at most about v / 2.
    for (std::int64_t v = 0; v < 256; ++v) entries[v] = table[v];
    *term = LinearTerm{0, 0, 0, 0};
    if (fitLine(entries, slope, &term->a, &term->b, &term->k)) return true;
    // A slope of 77.3 splits into i = 77 and a rest of 0.3, which can be fitted from scale 22
    // instead of 16.
    const auto i = static_cast<std::int64_t>(std::llround(slope));
    for (std::int64_t v = 0; v < 256; ++v) entries[v] = table[v] - v * i;
    term->i = static_cast<std::int32_t>(i);
    // On failure i is set while a, b and k are still zero, so the term must not be used after
    // false.
    return fitLine(entries, slope - static_cast<double>(i), &term->a, &term->b, &term->k);
}

}  // namespace tqx::qip
