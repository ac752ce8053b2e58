#include <cmath>
#include <cstdint>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/pelbuf/pelcolour.h>
#include <tqx/qip/internal/qip_vector_ops.h>
#include <tqx/qip/qip_simd.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/status.h>

namespace {

// A value scaled by 2^shift and rounded half away from zero; one that does not fit 32 bits (or
// is not a number) is refused.
q_Int32 scaled(double value, q_Int32 shift) {
    const double v = std::round(std::ldexp(value, shift));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw qcPelFunc::BadParams();
    return static_cast<q_Int32>(v);
}

void checkShift(q_Int32 shift) {
    if (shift < 0 || shift > 30) throw qcPelFunc::BadParams();
}

const unsigned char* bytesOf(const qcPackedRGB32Pel* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

// The byte of a 32-bit colour pel that holds a channel (red, green, blue, alpha).
int byteOfChannel(q_Int32 channel) {
    static constexpr int kByte[4] = {2, 1, 0, 3};
    if (channel < 0 || channel > 3) throw qcPelFunc::BadParams();
    return kByte[channel];
}

q_UInt32 pack32(q_UInt8 r, q_UInt8 g, q_UInt8 b, q_UInt8 a) {
    return static_cast<q_UInt32>(a) << 24 | static_cast<q_UInt32>(r) << 16 |
           static_cast<q_UInt32>(g) << 8 | b;
}

void checkPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                 const qcPelBuffer<q_UInt8>& blue) {
    if (!red.isBound() || !green.isBound() || !blue.isBound()) throw qcPelFunc::BadParams();
    if (green.window() != red.window() || blue.window() != red.window())
        throw qcPelFunc::BadParams();
}

template <class Pel>
void prepareOut(const qcPelBuffer<q_UInt8>& red, qcPelBuffer<Pel>& out) {
    if (out.window() == red.window()) return;
    qcPelBuffer<Pel> fresh(red.window(), 32);
    fresh.copyClientXform(red);
    out = fresh;
}

// Per pel, with the masks of the row kernels' interface.
q_UInt16 pack16Masked(q_UInt8 r, q_UInt8 g, q_UInt8 b, q_UInt32 redBlueMask, q_UInt32 greenMask) {
    return static_cast<q_UInt16>((r & redBlueMask & 0xFF) << 8 | (g & greenMask & 0xFF) << 3 |
                                 (b & redBlueMask & 0xFF) >> 3);
}

// How a row is walked (see walkRow).
struct RowWalk {
    bool backward;
    bool stream;
};

bool overlaps(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

// A row streams only as whole steps from a line boundary: a line written partly streamed and
// partly through the cache (a row's leftover pels) costs more than streaming saves. Rows that
// follow each other without a gap (`adjoining`) need only the widest vector's alignment: the
// line a row ends in, the next row's streamed steps complete. A 32-byte aligned block, which
// is what the heap gives large images, would otherwise never stream.
template <class Pel>
RowWalk walkOf(const q_UInt8* red, const q_UInt8* green, const q_UInt8* blue, const Pel* out,
               q_Int32 width, bool stream, q_Int32 stepPels, bool adjoining) {
    const auto n = static_cast<std::size_t>(width);
    const bool shared = overlaps(out, n * sizeof(Pel), red, n) ||
                        overlaps(out, n * sizeof(Pel), green, n) ||
                        overlaps(out, n * sizeof(Pel), blue, n);
    const std::uintptr_t line = adjoining ? 32 : 64;
    return {shared, stream && !shared && width % stepPels == 0 &&
                        reinterpret_cast<std::uintptr_t>(out) % line == 0};
}

// The two packings' per-pel forms and row arguments; each instruction set adds its vector step,
// which loads all of its plane bytes before it stores a pel.
struct Pack16Row {
    const q_UInt8 *red, *green, *blue;
    q_UInt16* out;
    q_UInt32 redBlueMask, greenMask;
    void one(q_Int32 x) const {
        out[x] = pack16Masked(red[x], green[x], blue[x], redBlueMask, greenMask);
    }
};

struct Pack32Row {
    const q_UInt8 *red, *green, *blue;
    q_UInt32* out;
    q_UInt32 alpha4;
    void one(q_Int32 x) const {
        out[x] = pack32(red[x], green[x], blue[x], static_cast<q_UInt8>(alpha4));
    }
};

#if TQX_X86
namespace sse2 {
using tqx::qip::sse2::V;
#define QIP_TARGET TQX_TARGET_SSE2 inline
#include <tqx/pelbuf/internal/pelpack_rows.inc>
#undef QIP_TARGET
}  // namespace sse2

namespace avx2 {
using tqx::qip::avx2::V;
#define QIP_TARGET TQX_TARGET_AVX2 inline
#include <tqx/pelbuf/internal/pelpack_rows.inc>
#undef QIP_TARGET
}  // namespace avx2

// After streaming stores, before the pels are handed on.
TQX_TARGET_SSE2 inline void storeFence() {
    _mm_sfence();
}
#endif

// The AVX2 kernels when the vector choice reaches them, else the SSE2 ones.
bool widePath() {
    return tqx::kernel::vectorChoice(tqx::kernel::VectorFamily::ColourPacking) ==
           tqx::kernel::VectorPath::AVX2;
}

// One row of either packing on the chosen kernels.
template <class Row>
void packRow(const Row& row, q_Int32 width, bool wide, bool stream, bool adjoining) {
#if TQX_X86
    if (wide) return avx2::packRow(row, width, stream, adjoining);
    sse2::packRow(row, width, stream, adjoining);
#else
    (void)wide, (void)stream, (void)adjoining;
    for (q_Int32 x = 0; x < width; ++x) row.one(x);
#endif
}

// Row by row over red's window in image coordinates: the vector kernels for widths they take,
// else per pel. `rowOf` gives the packing's row arguments for the plane rows and output row.
template <class Pel, class RowOf>
void packPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                const qcPelBuffer<q_UInt8>& blue, qcPelBuffer<Pel>& out, RowOf rowOf) {
    checkPlanes(red, green, blue);
    prepareOut(red, out);
    const qcPelRect w = red.window();
    if (w.height() == 0) return;
    const q_Int32 width = w.width();
    const bool simd = qf_simdPackUsable() && width % 4 == 0 && width >= 8;
    // Outputs from the kernel's streaming threshold on stream past the caches (measured with a
    // 32 MiB last-level cache: 16 MiB of 32-bit pels take the same time either way).
    const q_Int64 outBytes = q_Int64{width} * w.height() * static_cast<q_Int64>(sizeof(Pel));
    const bool stream = simd && outBytes >= tqx::kernel::streamThreshold();
    const bool wide = simd && widePath();
    // Each buffer's first row and its pitch: one row lookup per buffer rather than per row.
    const q_UInt8* r = red.rowPointer(w.y0());
    const q_UInt8* g = green.rowPointer(w.y0());
    const q_UInt8* b = blue.rowPointer(w.y0());
    Pel* o = out.rowPointer(w.y0());
    const q_Int64 rp = red.root().rowUpdate(), gp = green.root().rowUpdate(),
                  bp = blue.root().rowUpdate(), op = out.root().rowUpdate();
    const bool adjoining = op == width;
    for (q_Int32 y = 0; y < w.height(); ++y, r += rp, g += gp, b += bp, o += op) {
        const auto row = rowOf(r, g, b, o);
        if (simd) {
            packRow(row, width, wide, stream, adjoining);
        } else {
            for (q_Int32 x = 0; x < width; ++x) row.one(x);
        }
    }
#if TQX_X86
    if (stream) storeFence();
#endif
}

}  // namespace

void qf_packRGB16RowSimd(const q_UInt8* red, const q_UInt8* green, const q_UInt8* blue,
                         qcPackedRGB16Pel* out, q_UInt32 redBlueMask, q_UInt32 greenMask,
                         q_Int32 width) {
    packRow(Pack16Row{red, green, blue, reinterpret_cast<q_UInt16*>(out), redBlueMask, greenMask},
            width, widePath(), false, false);
}

void qf_packRGB32RowSimd(const q_UInt8* red, const q_UInt8* green, const q_UInt8* blue,
                         q_UInt32 alpha4, qcPackedRGB32Pel* out, q_Int32 width) {
    packRow(Pack32Row{red, green, blue, reinterpret_cast<q_UInt32*>(out), alpha4}, width,
            widePath(), false, false);
}

void qf_prefetchRow(const void* row, q_Int32 bytes) {
    if (row == nullptr || bytes <= 0) return;
    const auto* p = static_cast<const unsigned char*>(row);
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t last = first + static_cast<std::uintptr_t>(bytes) - 1;
    // A row that crosses a page brings that page in by a read of its own last byte (a line
    // rounded past the row could lie outside its block); prefetches never fault.
    if ((first >> 12) != (last >> 12)) {
        const volatile unsigned char* end = p + (bytes - 1);
        (void)*end;
    }
#if TQX_X86
    for (q_Int32 at = 0; at < bytes; at += 32)
        _mm_prefetch(reinterpret_cast<const char*>(p + at), _MM_HINT_NTA);
#endif
}

// The library's own fast forms ask the pel-row family's choice (the kernels they call), not
// the public capability word.
namespace {
bool fastRows() {
    return tqx::kernel::vectorChoice(tqx::kernel::VectorFamily::PelRows) !=
           tqx::kernel::VectorPath::Portable;
}
}  // namespace

bool qf_simdPackUsable() {
    return tqx::kernel::vectorChoice(tqx::kernel::VectorFamily::ColourPacking) !=
           tqx::kernel::VectorPath::Portable;
}

void qf_initFastKernelFlags() {
    qf_throwIfError(qip_initSimdCapabilities());
}

bool qf_fastKernelsEnabled() {
    qf_initFastKernelFlags();
    return (*qip_simdCapabilities() & qip_kSimdKernels) != 0;
}

void qf_weightedGreyScalar(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                           q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                           double red, double green, double blue, double offset, q_Int32 shift) {
    checkShift(shift);
    const q_Int64 r = scaled(red, shift), g = scaled(green, shift), b = scaled(blue, shift),
                  o = scaled(offset, shift);
    const q_Int64 top = q_Int64{255} << shift;
    for (q_Int32 y = 0; y < height; ++y) {
        const unsigned char* s = bytesOf(source + q_Int64{y} * sourcePitch);
        q_UInt8* d = destination + q_Int64{y} * destinationPitch;
        for (q_Int32 x = 0; x < width; ++x) {
            const unsigned char* p = s + 4 * q_Int64{x};
            const q_Int64 v = p[0] * b + p[1] * g + p[2] * r + o;
            d[x] = static_cast<q_UInt8>(v <= 0 ? 0 : v >= top ? 255 : v >> shift);
        }
    }
}

void qf_weightedGreyFast(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                         q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch, double red,
                         double green, double blue, double offset, q_Int32 shift) {
    checkShift(shift);
    // The scalar form's rounded weights, so that both forms give the same pels.
    const auto r = static_cast<q_UInt32>(scaled(red, shift)),
               g = static_cast<q_UInt32>(scaled(green, shift)),
               b = static_cast<q_UInt32>(scaled(blue, shift));
    const q_Int32 o = scaled(offset, shift);
    qf_throwIfError(qip_weightedPacked32ToGrey8((b & 0xFFFF) | (g & 0xFFFF) << 16, shift, source,
                                                destination, height, width, sourcePitch * 4,
                                                destinationPitch, static_cast<q_Int32>(b),
                                                static_cast<q_Int32>(g), r & 0xFFFF, o));
}

void qf_weightedGrey(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                     q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch, double red,
                     double green, double blue, double offset, q_Int32 shift) {
    const bool fast = fastRows() && red >= 0 && green >= 0 && blue >= 0 && offset >= 0 &&
                      red + green + blue + offset <= 256 && width % 2 == 0 && width >= 4;
    (fast ? qf_weightedGreyFast : qf_weightedGreyScalar)(source, destination, width, height,
                                                         sourcePitch, destinationPitch, red, green,
                                                         blue, offset, shift);
}

void qf_extractChannelFast(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                           q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                           q_Int32 channel) {
    qf_throwIfError(qip_shiftPack32To8(source, destination, height, width,
                                       8 * byteOfChannel(channel), sourcePitch * 4,
                                       destinationPitch));
}

void qf_extractChannel(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                       q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                       q_Int32 channel) {
    const int byte = byteOfChannel(channel);
    if (fastRows() && width % 4 == 0 && width >= 12)
        return qf_extractChannelFast(source, destination, width, height, sourcePitch,
                                     destinationPitch, channel);
    for (q_Int32 y = 0; y < height; ++y) {
        const unsigned char* s = bytesOf(source + q_Int64{y} * sourcePitch);
        q_UInt8* d = destination + q_Int64{y} * destinationPitch;
        for (q_Int32 x = 0; x < width; ++x) d[x] = s[4 * q_Int64{x} + byte];
    }
}

void qf_splitRGB32Fast(const qcPackedRGB32Pel* source, q_UInt8* red, q_UInt8* green, q_UInt8* blue,
                       q_Int32 width, q_Int32 height, q_Int32 sourcePitch,
                       q_Int32 destinationPitch) {
    // The kernel's first plane receives byte 0, which is blue.
    qf_throwIfError(qip_splitPacked32ToPlanes(source, blue, green, red, height, width,
                                              sourcePitch * 4, destinationPitch));
}

void qf_splitRGB32(const qcPackedRGB32Pel* source, q_UInt8* red, q_UInt8* green, q_UInt8* blue,
                   q_Int32 width, q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch) {
    if (fastRows() && width % 4 == 0 && width >= 8)
        return qf_splitRGB32Fast(source, red, green, blue, width, height, sourcePitch,
                                 destinationPitch);
    for (q_Int32 y = 0; y < height; ++y) {
        const unsigned char* s = bytesOf(source + q_Int64{y} * sourcePitch);
        const q_Int64 o = q_Int64{y} * destinationPitch;
        for (q_Int32 x = 0; x < width; ++x) {
            red[o + x] = s[4 * q_Int64{x} + 2];
            green[o + x] = s[4 * q_Int64{x} + 1];
            blue[o + x] = s[4 * q_Int64{x}];
        }
    }
}

void qf_packRGB16FromPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                            const qcPelBuffer<q_UInt8>& blue, qcPelBuffer<qcPackedRGB16Pel>& out) {
    packPlanes(red, green, blue, out,
               [](const q_UInt8* r, const q_UInt8* g, const q_UInt8* b, qcPackedRGB16Pel* o) {
                   return Pack16Row{r,           g,          b, reinterpret_cast<q_UInt16*>(o),
                                    0xF8F8F8F8u, 0xFCFCFCFCu};
               });
}

void qf_packRGB32FromPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                            const qcPelBuffer<q_UInt8>& blue, qcPelBuffer<qcPackedRGB32Pel>& out,
                            q_UInt8 alpha) {
    packPlanes(red, green, blue, out,
               [alpha4 = alpha * 0x01010101u](const q_UInt8* r, const q_UInt8* g, const q_UInt8* b,
                                              qcPackedRGB32Pel* o) {
                   return Pack32Row{r, g, b, reinterpret_cast<q_UInt32*>(o), alpha4};
               });
}

void qf_unpackRGB32ToPlanes(const qcPelBuffer_const<qcPackedRGB32Pel>& source,
                            qcPelBuffer<q_UInt8>* red, qcPelBuffer<q_UInt8>* green,
                            qcPelBuffer<q_UInt8>* blue) {
    if (!source.isBound()) throw qcPel::UnboundWindow();
    const qcPelRect window = source.window();
    const q_Int32 w = window.width(), h = window.height();
    const qcPackedRGB32Pel* s = source.firstPelPointer();
    const q_Int32 sourcePitch = source.root().rowUpdate();
    qcPelBuffer<q_UInt8>* targets[3] = {red, green, blue};
    q_UInt8* first[3] = {nullptr, nullptr, nullptr};
    q_Int32 pitch = -1;
    for (int c = 0; c < 3; ++c) {
        qcPelBuffer<q_UInt8>* t = targets[c];
        if (t == nullptr) continue;
        if (!t->isBound()) throw qcPel::UnboundWindow();
        if (t->window().width() != w || t->window().height() != h) throw qcPel::BadWindow();
        const q_Int32 p = t->root().rowUpdate();
        if (pitch >= 0 && p != pitch) throw qcPel::BadWindow();
        pitch = p;
        first[c] = t->firstPelPointer();
    }
    if (pitch < 0) return;
    if (first[0] && first[1] && first[2]) {
        qf_splitRGB32(s, first[0], first[1], first[2], w, h, sourcePitch, pitch);
    } else {
        for (int c = 0; c < 3; ++c)
            if (first[c]) qf_extractChannel(s, first[c], w, h, sourcePitch, pitch, c);
    }
    for (qcPelBuffer<q_UInt8>* t : targets)
        if (t) t->copyClientXform(source);
}

void qf_weightedRGB32ToGrey(const qcPelBuffer_const<qcPackedRGB32Pel>& source, double red,
                            double green, double blue, qcPelBuffer<q_UInt8>& out) {
    qf_weightedRGB32ToGreyOffset(source, red, green, blue, 0.0, out);
}

void qf_weightedRGB32ToGreyOffset(const qcPelBuffer_const<qcPackedRGB32Pel>& source, double red,
                                  double green, double blue, double offset,
                                  qcPelBuffer<q_UInt8>& out) {
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue) ||
        !std::isfinite(offset))
        throw qcPelFunc::BadParams();
    if (!out.isBound()) {
        qcPelBuffer<q_UInt8> fresh(source.window(), 32);
        fresh.copyClientXform(source);
        out = fresh;
    }
    const qcPelRect area = source.window().intersection(out.window(), false);
    if (area.isEmpty()) return;
    const qcPackedRGB32Pel* s = source.pelPointer(area.x0(), area.y0());
    q_UInt8* d = out.pelPointer(area.x0(), area.y0());
    const q_Int32 w = area.width(), h = area.height();
    const q_Int32 sp = source.root().rowUpdate(), dp = out.root().rowUpdate();
    const double weights[3] = {red, green, blue};
    for (q_Int32 c = 0; c < 3; ++c) {
        bool only = true;
        for (q_Int32 k = 0; k < 3; ++k) only = only && weights[k] == (k == c ? 1.0 : 0.0);
        if (only) return qf_extractChannel(s, d, w, h, sp, dp, c);
    }
    double m = std::fmax(std::fabs(red), std::fmax(std::fabs(green), std::fabs(blue)));
    q_Int32 halvings = 0;
    for (; m >= 1.0; m /= 2.0)
        if (++halvings > 14) throw qcPelFunc::BadParams();
    qf_weightedGrey(s, d, w, h, sp, dp, red, green, blue, offset, 14 - halvings);
}
