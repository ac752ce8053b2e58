/*
 * Converts packed luma and chroma rows into planes, and checks arguments before any pel is
 * written. The colour and grey converters each choose a vector path once per call. For each row, a
 * vector body writes a stretch from the start and returns how far it got, and a scalar row
 * function carries on from there. A body may report 0, so the scalar functions must be able to
 * produce a whole row, and both sides must count in the same unit: groups, pairs or pels. Grey
 * conversion also shares one table, built on first use, and a line fitted to it for the vector
 * bodies.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include <tqx/qip/internal/qip_yuv.h>
#include <tqx/qip/qip_yuv.h>

namespace tqx::qip::yuv {
namespace {

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The chroma part of the three channels, offsets included.
struct Terms {
    std::int32_t red, green, blue;
};

// u and v are raw byte sums, not averages, so c must match their total weight: kFull for one
// sample, kHalf for a sum of two, kQuarter for weights that add up to 4. A mismatch scales the
// chroma wrongly.
inline Terms terms(const Coefficients& c, std::int32_t u, std::int32_t v) {
    return {c.vr * v + kRed, c.vg * v + c.ug * u + kGreen, c.ub * u + kBlue};
}

// The luma product is shared by the three channels. The sum keeps its 13 fraction bits until the
// shift and is clamped only afterwards, because it can be negative or exceed 255.
inline void put(const Planes& out, std::int64_t x, std::int32_t luma, const Terms& t) {
    const std::int32_t l = kY * luma;
    out.red[x] = clampByte((l + t.red) >> 13);
    out.green[x] = clampByte((l + t.green) >> 13);
    out.blue[x] = clampByte((l + t.blue) >> 13);
}

enum class Layout { k411, k422, k444 };

// Six 4:1:1 bytes carry four pels, hence two thirds of the width; a partial group still counts.
// Width 16 gives 32 / 3 = 10: eight pels from two whole groups and two from the four bytes left.
// The product is formed in 64 bits because doubling a large width would overflow 32.
std::int32_t outputPels(Layout layout, std::int32_t width) {
    switch (layout) {
        case Layout::k411:
            return static_cast<std::int32_t>(std::int64_t{2} * width / 3);
        case Layout::k422:
            return width / 2;
        case Layout::k444:
            break;
    }
    return width / 3;
}

// The narrowest row whose output pels all find their bytes inside it: a 4:2:2 colour row's
// first pel reads V at byte 2, and a 4:1:1 colour row takes its chroma from whole groups.
std::int32_t minimumWidth(Layout layout, bool colour) {
    // Grey rows need no chroma, so two bytes are enough for 4:1:1 and 4:2:2: the single pel they
    // yield has its luma at byte 1.
    switch (layout) {
        case Layout::k411:
            return colour ? 6 : 2;
        case Layout::k422:
            return colour ? 3 : 2;
        case Layout::k444:
            break;
    }
    return 3;
}

qk_Status checkArguments(Layout layout, bool colour, std::int32_t width, std::int32_t height,
                         std::int32_t sourceStride, std::int32_t destinationStride,
                         std::initializer_list<const void*> pointers) {
    // The order of the tests decides which status is returned when several arguments are bad.
    // Testing strides against positive widths also rejects zero and negative strides.
    if (width < minimumWidth(layout, colour)) return qip_kBadWidth;
    if (height < 1) return qip_kBadHeight;
    if (sourceStride < width || destinationStride < outputPels(layout, width))
        return qip_kBadStride;
    for (const void* p : pointers)
        if (p == nullptr) return qip_kBadImageArgument;
    return qip_kOk;
}

// firstPel is the number of pels already written by the vector body; 4:4:4 pels have no neighbours
// to consult, so the loop can resume at any pel.
void colourRow444(const std::uint8_t* s, std::int32_t width, const Planes& out,
                  std::int32_t firstPel) {
    const std::int32_t pels = outputPels(Layout::k444, width);
    for (std::int32_t k = firstPel; k < pels; ++k) {
        const std::uint8_t* p = s + 3 * std::int64_t{k};
        put(out, k, p[1], terms(kFull, p[0], p[2]));
    }
}

void colourRow411(const std::uint8_t* s, std::int32_t width, const Planes& out,
                  std::int32_t firstGroup) {
    // checkArguments has refused colour widths below 6, so groups is at least 1 and the last whole
    // group read below exists.
    const std::int32_t groups = width / 6, pels = outputPels(Layout::k411, width);
    for (std::int32_t k = firstGroup; k < groups; ++k) {
        const std::uint8_t* p = s + 6 * std::int64_t{k};
        const std::int64_t x = 4 * std::int64_t{k};
        const std::int32_t u0 = p[0], v0 = p[3];
        const Terms own = terms(kFull, u0, v0);
        put(out, x, p[1], own);
        // Chroma belongs to a group's first pel and slides towards the next group's in quarter
        // steps. With u0 = 100 and u1 = 140 the sums are 440, 480 and 520, which stand for 110,
        // 120 and 130. The last whole group has no complete successor, so its own chroma is held
        // instead of reading beyond it.
        if (k + 1 < groups) {
            const std::int32_t u1 = p[6], v1 = p[9];
            put(out, x + 1, p[2], terms(kQuarter, 3 * u0 + u1, 3 * v0 + v1));
            put(out, x + 2, p[4], terms(kQuarter, 2 * u0 + 2 * u1, 2 * v0 + 2 * v1));
            put(out, x + 3, p[5], terms(kQuarter, u0 + 3 * u1, v0 + 3 * v1));
        } else {
            put(out, x + 1, p[2], own);
            put(out, x + 2, p[4], own);
            put(out, x + 3, p[5], own);
        }
    }
    // Pels after the last whole group have their own luma (bytes 1, 2 and 4 of the partial
    // group) and, as that group's own trailing pels, the last whole group's chroma.
    const std::uint8_t* last = s + 6 * std::int64_t{groups - 1};
    const Terms own = terms(kFull, last[0], last[3]);
    // Offsets count from the last whole group, so they are 6 plus 1, 2 and 4. At width 16, last is
    // at byte 6 and pels 8 and 9 read bytes 13 and 14. At most five bytes are left over, which
    // make three pels, so the index stays within the array.
    static constexpr int kLuma[3] = {7, 8, 10};
    for (std::int32_t x = 4 * groups; x < pels; ++x) put(out, x, last[kLuma[x - 4 * groups]], own);
}

void colourRow422(const std::uint8_t* s, std::int32_t width, const Planes& out,
                  std::int32_t firstPair) {
    // n counts the pairs whose second pel can average its chroma with the next pair's. firstPair
    // must not exceed n, since the code after the loop starts from pair n whatever the vector body
    // did.
    const std::int32_t n = pairs422(width), pels = outputPels(Layout::k422, width);
    for (std::int32_t i = firstPair; i < n; ++i) {
        const std::uint8_t* p = s + 4 * std::int64_t{i};
        const std::int64_t x = 2 * std::int64_t{i};
        put(out, x, p[1], terms(kFull, p[0], p[2]));
        put(out, x + 1, p[3], terms(kHalf, p[0] + p[4], p[2] + p[6]));
    }
    // Pair n has its U, first luma and V inside the row, but possibly nothing more, so its first
    // pel is written here and its second is left to the loop below.
    const std::uint8_t* p = s + 4 * std::int64_t{n};
    put(out, 2 * std::int64_t{n}, p[1], terms(kFull, p[0], p[2]));
    // The remaining pels (at most three) take the nearest U and V bytes before their luma.
    for (std::int64_t k = 2 * std::int64_t{n} + 1; k < pels; ++k) {
        // U is at the multiple of 4 at or below the luma, V at the last byte of the form 4j + 2
        // before it. Luma 3 uses bytes 0 and 2, luma 5 uses 4 and 2, luma 7 uses 4 and 6. Luma 5
        // must not use V at byte 6, which lies outside a row of width 6.
        const std::int64_t luma = 2 * k + 1;
        put(out, k, s[luma], terms(kFull, s[luma / 4 * 4], s[(luma + 1) / 4 * 4 - 2]));
    }
}

void greyRow(Layout layout, const std::uint8_t* s, std::int32_t width, std::uint8_t* d,
             std::int32_t firstPel) {
    const std::uint8_t* table = greyTable();
    const std::int32_t pels = outputPels(layout, width);
    switch (layout) {
        case Layout::k411: {
            // Luma positions inside a six-byte group, skipping U at 0 and V at 3. Pel 6 is in
            // group 1 at position 2, so it reads byte 6 + 4 = 10.
            static constexpr int kLuma[4] = {1, 2, 4, 5};
            for (std::int32_t x = firstPel; x < pels; ++x)
                d[x] = table[s[6 * std::int64_t{x / 4} + kLuma[x % 4]]];
            return;
        }
        case Layout::k422:
            for (std::int32_t x = firstPel; x < pels; ++x) d[x] = table[s[2 * std::int64_t{x} + 1]];
            return;
        case Layout::k444:
            for (std::int32_t x = firstPel; x < pels; ++x) d[x] = table[s[3 * std::int64_t{x} + 1]];
            return;
    }
}

// hasLine tells whether line may be used; without it line is still zeroed and only the table is
// valid.
struct GreyData {
    std::uint8_t table[256];
    GreyLine line;
    bool hasLine;
};

// A line (Y a + c) >> 14 that reproduces every entry: a near the slope, c the lowest value
// that every entry allows (clamped entries only bound it from one side).
bool findGreyLine(const std::uint8_t (&table)[256], GreyLine* line) {
    constexpr std::int32_t kShift = 14;
    constexpr std::int64_t kUnit = std::int64_t{1} << kShift;
    // 1.164 * 16384 rounds to 19071, so the slopes tried run from 19068 to 19074.
    const auto centre = static_cast<std::int32_t>(std::llround(1.164 * kUnit));
    for (std::int32_t a = centre - 3; a <= centre + 3; ++a) {
        // Starting from the 32-bit limits ensures that an accepted c fits the int32 it is later
        // cast to.
        std::int64_t lo = INT32_MIN, hi = INT32_MAX;
        for (std::int64_t y = 0; y < 256; ++y) {
            const std::int64_t t = table[y];
            // Entry t needs t * kUnit <= y * a + c < (t + 1) * kUnit. For slope 19071 and y = 17,
            // where t is 1, c must lie from -307823 to -291440. An entry of 0 gives no lower bound
            // and 255 no upper one, since clamping absorbs the excess.
            if (t > 0) lo = std::max(lo, t * kUnit - y * a);
            if (t < 255) hi = std::min(hi, (t + 1) * kUnit - 1 - y * a);
        }
        if (lo > hi) continue;
        bool exact = true;
        // Replays the chosen line with its clamp over the 256 luma values, so a line is accepted
        // only if it equals the table exactly and the vector and scalar pels agree.
        for (std::int64_t y = 0; y < 256 && exact; ++y) {
            const std::int64_t v = (y * a + lo) >> kShift;
            exact = (v < 0 ? 0 : v > 255 ? 255 : v) == table[y];
        }
        if (exact) {
            *line = GreyLine{a, static_cast<std::int32_t>(lo), kShift};
            return true;
        }
    }
    return false;
}

const GreyData& greyData() {
    // The table is a constant of the video range: built once, not on every call.
    static const GreyData data = [] {
        GreyData d{};
        for (int i = 0; i < 256; ++i) {
            // Rounds halves away from zero before clamping: 0 gives -18.624 and ends as 0, 16
            // gives 0, and 235 gives 254.916 and ends as 255.
            const double v = std::round((i - 16) * 1.164);
            d.table[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        d.hasLine = findGreyLine(d.table, &d.line);
        return d;
    }();
    return data;
}

// One offset serves the three planes because they share a stride.
Planes planesAt(void* red, void* green, void* blue, std::int64_t offset) {
    return {static_cast<std::uint8_t*>(red) + offset, static_cast<std::uint8_t*>(green) + offset,
            static_cast<std::uint8_t*>(blue) + offset};
}

// Arguments must already be checked. Row offsets are formed in 64 bits, since y times a stride can
// exceed 32 bits on large images.
template <class Row>
qk_Status colourRows(std::int32_t height, const void* source, std::int32_t sourceStride, void* red,
                     void* green, void* blue, std::int32_t destinationStride, Row row) {
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::int32_t y = 0; y < height; ++y)
        row(s + std::int64_t{y} * sourceStride,
            planesAt(red, green, blue, std::int64_t{y} * destinationStride));
    return qip_kOk;
}

qk_Status convertColour(Layout layout, std::int32_t width, std::int32_t height, const void* source,
                        std::int32_t sourceStride, void* red, void* green, void* blue,
                        std::int32_t destinationStride) {
    const qk_Status s = checkArguments(layout, true, width, height, sourceStride, destinationStride,
                                       {source, red, green, blue});
    if (qk_failed(s)) return s;
    switch (layout) {
        case Layout::k411: {
            const VectorPath path = vectorPath();
            // The last group has no right neighbour to interpolate with, so the body is offered
            // one group fewer: 3 of 4 at width 24, none at width 6.
            const std::int32_t interpolated = width / 6 - 1;
            return colourRows(height, source, sourceStride, red, green, blue, destinationStride,
                              [&](const std::uint8_t* row, const Planes& out) {
                                  // The inner call is an argument, so the vector body runs before
                                  // the scalar row and its group count becomes the scalar start.
                                  colourRow411(row, width, out,
                                               colourGroups411(path, row, interpolated, out));
                              });
        }
        case Layout::k422: {
            const VectorPath path = vectorPath();
            const std::int32_t pairs = pairs422(width);
            return colourRows(height, source, sourceStride, red, green, blue, destinationStride,
                              [&](const std::uint8_t* row, const Planes& out) {
                                  colourRow422(row, width, out,
                                               colourPairs422(path, row, pairs, out));
                              });
        }
        case Layout::k444:
            break;
    }
    const VectorPath path = vectorPath();
    const std::int32_t pels = outputPels(Layout::k444, width);
    return colourRows(height, source, sourceStride, red, green, blue, destinationStride,
                      [&](const std::uint8_t* row, const Planes& out) {
                          colourRow444(row, width, out, colourPels444(path, row, pels, out));
                      });
}

// The pels of a grey row that the path's body writes from the row's start.
std::int32_t greyPels(Layout layout, VectorPath path, const std::uint8_t* row, std::int32_t pels,
                      std::uint8_t* out, const GreyLine& line) {
    switch (layout) {
        case Layout::k411:
            return greyPels411(path, row, pels, out, line);
        case Layout::k422:
            return greyPels422(path, row, pels, out, line);
        case Layout::k444:
            break;
    }
    return greyPels444(path, row, pels, out, line);
}

qk_Status convertGrey(Layout layout, std::int32_t width, std::int32_t height, const void* source,
                      std::int32_t sourceStride, void* destination,
                      std::int32_t destinationStride) {
    const qk_Status status = checkArguments(layout, false, width, height, sourceStride,
                                            destinationStride, {source, destination});
    if (qk_failed(status)) return status;
    const GreyLine* line = greyLine();
    // The vector grey bodies compute from the line, not the table; without an exact line the whole
    // row goes through table lookups.
    const VectorPath path = line ? vectorPath() : VectorPath::Portable;
    const std::int32_t pels = outputPels(layout, width);
    const auto* s = static_cast<const std::uint8_t*>(source);
    auto* d = static_cast<std::uint8_t*>(destination);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = s + std::int64_t{y} * sourceStride;
        std::uint8_t* out = d + std::int64_t{y} * destinationStride;
        // A path other than Portable implies that line is not null, which is what permits the
        // dereference.
        const std::int32_t done =
            path == VectorPath::Portable ? 0 : greyPels(layout, path, row, pels, out, *line);
        greyRow(layout, row, width, out, done);
    }
    return qip_kOk;
}

}  // namespace

// With n pairs, 4n is at most width - 5, so pair n's V at byte 4n + 2 is still inside the row.
// Width 12 gives 1 and width 13 gives 2.
std::int32_t pairs422(std::int32_t width) {
    return width > 8 ? (width - 5) / 4 : 0;
}

const std::uint8_t* greyTable() {
    return greyData().table;
}

// Null means that no line matches the table. Otherwise the pointer refers to the static data and
// stays valid between calls.
const GreyLine* greyLine() {
    const GreyData& d = greyData();
    return d.hasLine ? &d.line : nullptr;
}

}  // namespace tqx::qip::yuv

using tqx::qip::yuv::Layout;

// Widths 6 to 11 hold a single whole group, so nothing is interpolated and its chroma colours the
// entire row.
qk_Status qip_convertYuv411ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride) {
    return tqx::qip::yuv::convertColour(Layout::k411, width, height, source, sourceStride, red,
                                        green, blue, destinationStride);
}

qk_Status qip_convertYuv422ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride) {
    return tqx::qip::yuv::convertColour(Layout::k422, width, height, source, sourceStride, red,
                                        green, blue, destinationStride);
}

qk_Status qip_convertYuv444ToRgb(std::int32_t width, std::int32_t height, const void* source,
                                 std::int32_t sourceStride, void* red, void* green, void* blue,
                                 std::int32_t destinationStride) {
    return tqx::qip::yuv::convertColour(Layout::k444, width, height, source, sourceStride, red,
                                        green, blue, destinationStride);
}

// Accepts widths 2 to 5, which the colour conversion of the same layout refuses for want of a
// whole group.
qk_Status qip_convertYuv411ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride) {
    return tqx::qip::yuv::convertGrey(Layout::k411, width, height, source, sourceStride,
                                      destination, destinationStride);
}

qk_Status qip_convertYuv422ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride) {
    return tqx::qip::yuv::convertGrey(Layout::k422, width, height, source, sourceStride,
                                      destination, destinationStride);
}

qk_Status qip_convertYuv444ToGrey(std::int32_t width, std::int32_t height, const void* source,
                                  std::int32_t sourceStride, void* destination,
                                  std::int32_t destinationStride) {
    return tqx::qip::yuv::convertGrey(Layout::k444, width, height, source, sourceStride,
                                      destination, destinationStride);
}

qk_Status qip_splitPackedRgb24(std::int32_t width, std::int32_t height, const void* source,
                               std::int32_t sourceStride, void* first, void* second, void* third,
                               std::int32_t destinationStride) {
    // Three-byte pels have the same size rules as 4:4:4, so that check is reused; the colour flag
    // makes no difference to this layout.
    const qk_Status status =
        tqx::qip::yuv::checkArguments(Layout::k444, true, width, height, sourceStride,
                                      destinationStride, {source, first, second, third});
    if (qk_failed(status)) return status;
    // Bytes after the last whole pel are ignored: width 10 gives 3 pels. The height comes before
    // the pel count in this call.
    tqx::qip::splitToPlanes(3, source, first, second, third, height, width / 3, sourceStride,
                            destinationStride);
    return qip_kOk;
}
