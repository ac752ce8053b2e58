/*
 * Converts acquired frames between pel layouts, writing grey, three-plane or packed results into
 * new buffers. Where the destination is allocated here, its size comes from the source window,
 * with a byte width first turned into pels. The pixels then go through a library call on the whole
 * window or through a row loop in this code. Rows describes the read side, Planes and made supply
 * the write side, and threePlane joins finished planes into one result. Placement is a separate
 * step, because some results keep the source's offset and others start at (0, 0). No state
 * outlives a call.
 */
#include <tqx/fifo/acqcolour.h>
#include <tqx/pelbuf/pelcolour.h>
#include <tqx/pelbuf/pelview.h>
#include <tqx/qip/qip_bayer.h>
#include <tqx/qip/qip_image.h>
#include <tqx/qip/qip_weighted.h>
#include <tqx/qip/qip_yuv.h>
#include <tqx/std/status.h>

namespace {

using Plane = qcPelBuffer<q_UInt8>;

struct Planes {
    Plane red, green, blue;

    // Three planes over a rectangle (their offset is its origin).
    explicit Planes(const qcPelRect& rect) : red(rect, 32), green(rect, 32), blue(rect, 32) {}
    // Red's row pitch: the three are made alike.
    q_Int32 pitch() const { return red.root().rowUpdate(); }
};

// The three-plane buffer over the planes, at `offset`, with the source's client transform.
qc3PlanePelBuffer threePlane(Planes& planes, qcPelPair offset, const qc_PelBuffer& source) {
    // The planes keep the rectangle they were allocated over; the setOffset below decides where
    // the combined buffer lies, so a caller may pass an offset different from the planes' own.
    qc3PlanePelBuffer result(new qcPelRoot<qc3PlanePel>(planes.red, planes.green, planes.blue));
    result.setOffset(offset);
    result.copyClientXform(source);
    return result;
}

template <class Pel>
qcPelBuffer<Pel> made(const qcPelRect& rect, const qc_PelBuffer& source) {
    qcPelBuffer<Pel> result(rect, 32);
    result.copyClientXform(source);
    return result;
}

// Rows of the source window: pointer to each row's first pel and the root's pitch in pels.
template <class Pel>
struct Rows {
    // Points into the source's pels without holding them, so the source buffer must outlive this
    // object.
    const Pel* first;
    // Kept in 64 bits so that y * pitch in row() cannot overflow: row 40000 at a pitch of 60000 is
    // 2,400,000,000, beyond a signed 32-bit value.
    q_Int64 pitch;
    q_Int32 width, height;
    explicit Rows(const qcPelBuffer_const<Pel>& source)
        : first(source.firstPelPointer()),
          pitch(source.root().rowUpdate()),
          width(source.window().width()),
          height(source.window().height()) {}
    const Pel* row(q_Int32 y) const { return first + y * pitch; }
};

qcPelPair origin() {
    return {0, 0};
}

// For layouts with two bytes per pel, where an x offset counted in bytes becomes one in pels: (20,
// 4) gives (10, 4). Rows are unaffected.
qcPelPair halvedX(qcPelPair p) {
    return {p.x / 2, p.y};
}

// Assembles the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: bytes 0x34, 0x12 give 0x1234.
q_UInt16 le16(const q_UInt8* p) {
    return static_cast<q_UInt16>(p[0] | p[1] << 8);
}

// The weights add up to 1, so the result stays within 16 bits. The cast truncates: R 256, G 512, B
// 1024 give 300.544 + 76.544 + 116.736 = 493.824, hence 493. Changing the order of the additions
// can change the last bit before truncation.
q_Int32 rgb48Grey(const q_UInt8* p) {
    const double r = le16(p), g = le16(p + 2), b = le16(p + 4);
    return static_cast<q_Int32>(g * 0.587 + r * 0.299 + b * 0.114);
}

// The channels of a 5-6-5 pel, each widened to 8 bits by zeros.
struct Rgb565 {
    q_UInt8 r, g, b;
    // The low bits stay zero instead of repeating the high ones, so full white 0xFFFF becomes 248,
    // 252, 248 and not 255 in each channel.
    explicit Rgb565(q_UInt16 p)
        : r(static_cast<q_UInt8>((p >> 8) & 0xF8)),
          g(static_cast<q_UInt8>((p >> 3) & 0xFC)),
          b(static_cast<q_UInt8>((p << 3) & 0xFF)) {}
};

// Releases an image-processing image when the scope ends.
struct ImageGuard {
    qip_Image image;
    // Initialising first lets the destructor release the image even when its creation fails and
    // the error leaves the scope.
    ImageGuard() { qip_imageInit(&image); }
    // A copy would release the same image twice.
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;
    ~ImageGuard() { qip_imageRelease(&image); }
};

}  // namespace

qcPelBuffer<q_UInt8> qf_bayer8ToGrey8(const qcPelBuffer<q_UInt8>& source) {
    const Rows<q_UInt8> in(source);
    Plane grey = made<q_UInt8>(source.window(), source);
    qf_throwIfError(qip_convertBayer8ToGreyscaleTyped(
        in.width, in.height, in.first, static_cast<q_Int32>(in.pitch), 0.299, 0.587, 0.114,
        grey.firstPelPointer(), grey.root().rowUpdate()));
    return grey;
}

qc3PlanePelBuffer qf_bayer8To3Plane(const qcPelBuffer<q_UInt8>& source) {
    const Rows<q_UInt8> in(source);
    // Made over the source's window, so the planes already lie at the offset that threePlane is
    // given below.
    Planes planes(source.window());
    qf_throwIfError(qip_convertBayer8ToRGBTyped(
        in.width, in.height, in.first, static_cast<q_Int32>(in.pitch), planes.red.firstPelPointer(),
        planes.green.firstPelPointer(), planes.blue.firstPelPointer(), planes.pitch()));
    return threePlane(planes, source.offset(), source);
}

q_Int32 qf_yuvPelsPerRow(qe_yuvLayout layout, q_Int32 widthInBytes) {
    switch (layout) {
        case qe_yuvLayout::uyyvyy:
            // Six bytes carry four pels, so 1920 bytes give 1280 pels. The product is formed in 64
            // bits because doubling a width above 1,073,741,823 would overflow 32 bits; after the
            // division the result fits again.
            return static_cast<q_Int32>(q_Int64{widthInBytes} * 2 / 3);
        case qe_yuvLayout::uyvy:
            return widthInBytes / 2;
        case qe_yuvLayout::uyv:
            // Leaves the switch for the three-bytes-per-pel return, which also serves a value
            // outside the enumerators, so every path returns a width.
            break;
    }
    return widthInBytes / 3;
}

qcPelBuffer<q_UInt8> qf_yuvToGrey8(const qcPelBuffer<q_UInt8>& source, qe_yuvLayout layout) {
    const Rows<q_UInt8> in(source);
    // The rectangle is in pels while in.width stays in bytes; the converter below is given the
    // byte width.
    Plane grey = made<q_UInt8>(qcPelRect(qf_yuvPelsPerRow(layout, in.width), in.height), source);
    grey.setOffset(layout == qe_yuvLayout::uyvy ? halvedX(source.offset()) : source.offset());
    // The three converters share one signature, which lets a single call serve each layout.
    // Anything other than the first two layouts takes the 4:4:4 routine, matching the fallback in
    // qf_yuvPelsPerRow.
    const auto convert = layout == qe_yuvLayout::uyyvyy ? qip_convertYuv411ToGrey
                         : layout == qe_yuvLayout::uyvy ? qip_convertYuv422ToGrey
                                                        : qip_convertYuv444ToGrey;
    qf_throwIfError(convert(in.width, in.height, in.first, static_cast<q_Int32>(in.pitch),
                            grey.firstPelPointer(), grey.root().rowUpdate()));
    return grey;
}

qc3PlanePelBuffer qf_yuvTo3Plane(const qcPelBuffer<q_UInt8>& source, qe_yuvLayout layout) {
    const Rows<q_UInt8> in(source);
    Planes planes(qcPelRect(qf_yuvPelsPerRow(layout, in.width), in.height));
    const auto convert = layout == qe_yuvLayout::uyyvyy ? qip_convertYuv411ToRgb
                         : layout == qe_yuvLayout::uyvy ? qip_convertYuv422ToRgb
                                                        : qip_convertYuv444ToRgb;
    qf_throwIfError(convert(in.width, in.height, in.first, static_cast<q_Int32>(in.pitch),
                            planes.red.firstPelPointer(), planes.green.firstPelPointer(),
                            planes.blue.firstPelPointer(), planes.pitch()));
    return threePlane(planes, layout == qe_yuvLayout::uyvy ? halvedX(source.offset()) : origin(),
                      source);
}

qc3PlanePelBuffer qf_rgb24To3Plane(const qcPelBuffer<q_UInt8>& source, bool bgr) {
    const Rows<q_UInt8> in(source);
    Planes planes(qcPelRect(in.width / 3, in.height));
    // The split writes the first, second and third byte of each pel to the destinations in that
    // order. For B, G, R input the outer two destinations are swapped, so the planes still end up
    // in their proper red, green, blue places.
    q_UInt8* first = bgr ? planes.blue.firstPelPointer() : planes.red.firstPelPointer();
    q_UInt8* third = bgr ? planes.red.firstPelPointer() : planes.blue.firstPelPointer();
    qf_throwIfError(qip_splitPackedRgb24(in.width, in.height, in.first,
                                         static_cast<q_Int32>(in.pitch), first,
                                         planes.green.firstPelPointer(), third, planes.pitch()));
    return threePlane(planes, bgr ? origin() : source.offset(), source);
}

qcPelBuffer<q_UInt16> qf_rgb48ToGrey16(const qcPelBuffer<q_UInt8>& source) {
    const Rows<q_UInt8> in(source);
    qcPelBuffer<q_UInt16> grey = made<q_UInt16>(qcPelRect(in.width / 6, in.height), source);
    // Must come before the loop: rowPointer is asked for rows counted from the source's y offset,
    // which exist in the new buffer only once it has been moved there.
    grey.setOffset(source.offset());
    for (q_Int32 y = 0; y < in.height; ++y) {
        q_UInt16* out = grey.rowPointer(source.offset().y + y);
        // The bound repeats the division used for the allocation, so leftover bytes short of a
        // whole pel are ignored: 20 bytes give 3 pels.
        for (q_Int32 x = 0; x < in.width / 6; ++x)
            out[x] = static_cast<q_UInt16>(rgb48Grey(in.row(y) + 6 * q_Int64{x}));
    }
    return grey;
}

qcPelBuffer<q_UInt8> qf_rgb48ToGrey8(const qcPelBuffer<q_UInt8>& source) {
    const Rows<q_UInt8> in(source);
    Plane grey = made<q_UInt8>(qcPelRect(in.width / 6, in.height), source);
    grey.setOffset(source.offset());
    for (q_Int32 y = 0; y < in.height; ++y) {
        q_UInt8* out = grey.rowPointer(source.offset().y + y);
        for (q_Int32 x = 0; x < in.width / 6; ++x)
            out[x] = static_cast<q_UInt8>(rgb48Grey(in.row(y) + 6 * q_Int64{x}) >> 8);
    }
    return grey;
}

qc3PlanePelBuffer qf_rgb48To3Plane(const qcPelBuffer<q_UInt8>& source) {
    const Rows<q_UInt8> in(source);
    Planes planes(qcPelRect(in.width / 6, in.height));
    for (q_Int32 y = 0; y < in.height; ++y) {
        // These planes start at (0, 0), so rows are addressed by y alone, unlike in the grey
        // conversions.
        q_UInt8 *r = planes.red.rowPointer(y), *g = planes.green.rowPointer(y),
                *b = planes.blue.rowPointer(y);
        for (q_Int32 x = 0; x < in.width / 6; ++x) {
            const q_UInt8* p = in.row(y) + 6 * q_Int64{x};
            // With the low byte first, the odd bytes are the high halves: 0x1234 is stored as
            // 0x34, 0x12 and yields 0x12.
            r[x] = p[1];
            g[x] = p[3];
            b[x] = p[5];
        }
    }
    return threePlane(planes, origin(), source);
}

qcPelBuffer<q_UInt8> qf_packed16ToGrey8(const qcPelBuffer<qcPackedRGB16Pel>& source) {
    const Rows<qcPackedRGB16Pel> in(source);
    Plane grey = made<q_UInt8>(source.window(), source);
    for (q_Int32 y = 0; y < in.height; ++y) {
        q_UInt8* out = grey.rowPointer(source.offset().y + y);
        for (q_Int32 x = 0; x < in.width; ++x) {
            const Rgb565 c(in.row(y)[x].value);
            // Weights of 1, 2, 1 over 4 need only integer steps. White gives (248 + 504 + 248) >>
            // 2 = 250, the largest result, so the cast loses nothing.
            out[x] = static_cast<q_UInt8>((c.r + 2 * c.g + c.b) >> 2);
        }
    }
    return grey;
}

qc3PlanePelBuffer qf_unpackRGB16ToPlanes(const qcPelBuffer<qcPackedRGB16Pel>& source) {
    const Rows<qcPackedRGB16Pel> in(source);
    Planes planes(source.window());
    for (q_Int32 y = 0; y < in.height; ++y) {
        const q_Int32 at = source.offset().y + y;
        q_UInt8 *r = planes.red.rowPointer(at), *g = planes.green.rowPointer(at),
                *b = planes.blue.rowPointer(at);
        for (q_Int32 x = 0; x < in.width; ++x) {
            const Rgb565 c(in.row(y)[x].value);
            r[x] = c.r;
            g[x] = c.g;
            b[x] = c.b;
        }
    }
    // Built straight from the planes, without threePlane, since they already lie over the source's
    // rectangle and need no new offset.
    qc3PlanePelBuffer result(planes.red, planes.green, planes.blue);
    result.copyClientXform(source);
    return result;
}

qcPelBuffer<q_UInt8> qf_packed32ToGrey8(const qcPelBuffer<qcPackedRGB32Pel>& source) {
    Plane grey = made<q_UInt8>(source.window(), source);
    qf_weightedRGB32ToGrey(source, 0.299, 0.587, 0.114, grey);
    return grey;
}

qc3PlanePelBuffer qf_packed32To3Plane(const qcPelBuffer<qcPackedRGB32Pel>& source) {
    Planes planes(source.window());
    qf_unpackRGB32ToPlanes(source, &planes.red, &planes.green, &planes.blue);
    // The planes were made over the source's window; the origin passed here places the combined
    // result at (0, 0).
    return threePlane(planes, origin(), source);
}

qcPelBuffer<q_UInt8> qf_threePlaneToGrey8(const qc3PlanePelBuffer& source) {
    // Named locals keep the three views alive until the weighted sum has read the images taken
    // from them.
    qc_PelImageView red(source.plane0()), green(source.plane1()), blue(source.plane2());
    const qcPelRect window = source.window();
    ImageGuard grey;
    qf_throwIfError(qip_imageCreate(&grey.image, 1, window.width(), window.height()));
    // The sum covers the region all four images share: the new image lies where the planes do.
    grey.image.originX = window.x0();
    grey.image.originY = window.y0();
    qf_throwIfError(qip_pelAdd3Weighted8(qip_adapterImage(red), qip_adapterImage(green),
                                         qip_adapterImage(blue), 2, 0.299, 0.587, 0.114, 0.0,
                                         &grey.image));
    // Taken while the guard still holds the image; the guard releases it when the function
    // returns.
    Plane result = qf_pelBufferFromImage(grey.image);
    result.setOffset(source.offset());
    result.copyClientXform(source);
    return result;
}

qcPelBuffer<qcPackedRGB16Pel> qf_threePlaneToPacked16(const qc3PlanePelBuffer& source) {
    // Starts without pels; the packing call supplies the buffer, and its placement is left as that
    // call sets it.
    qcPelBuffer<qcPackedRGB16Pel> out;
    qf_packRGB16FromPlanes(source.plane0(), source.plane1(), source.plane2(), out);
    return out;
}

qcPelBuffer<qcPackedRGB32Pel> qf_threePlaneToPacked32(const qc3PlanePelBuffer& source) {
    qcPelBuffer<qcPackedRGB32Pel> out;
    qf_packRGB32FromPlanes(source.plane0(), source.plane1(), source.plane2(), out, 0);
    return out;
}
