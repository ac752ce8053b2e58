// Single-channel acquired images: 8-bit grey, 10 to 16 significant bits in two bytes (little- or
// big-endian), 10 or 12 bits packed two pels in three bytes, and 16-bit range values with the
// 3D transform of their points.
#include <cstring>

#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/internal/grey_kernels.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

using tqx::acq::greyVectorPath;

namespace {

// The window's rows of an 8-bit buffer: its first pel and the root's pitch in bytes.
struct SourceRows {
    const q_UInt8* first;
    std::ptrdiff_t pitch;
    q_Int32 width;
    q_Int32 height;
};
SourceRows rowsOf(const qcPelBuffer<q_UInt8>& pels) {
    return {pels.firstPelPointer(), pels.root().rowUpdate(), pels.rootWindow().width(),
            pels.rootWindow().height()};
}

template <class T>
struct TargetRows {
    T* first;
    std::ptrdiff_t pitch;  // in pels
};
template <class T>
TargetRows<T> rowsOf(qcPelBuffer<T>& out) {
    return {out.firstPelPointer(), out.root().rowUpdate()};
}

// --- Two bytes per pel -------------------------------------------------------------------------

class qc_TwoByteGreyAcqImage : public qc_ByteAcqImage {
  public:
    // `shift`: what the 8-bit conversion drops of the little-endian value; big-endian images read
    // their first byte for 8 bits and swap for 16.
    qc_TwoByteGreyAcqImage(q_UInt32 code, const qcPelBuffer<q_UInt8>& pels, int shift,
                           bool bigEndian)
        : qc_ByteAcqImage(code, pels), shift_(bigEndian ? 0 : shift), bigEndian_(bigEndian) {
        checkWidthMultiple(2);
    }

    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        const SourceRows src = rowsOf(pels_);
        qcPelBuffer<q_UInt8> out(src.width / 2, src.height, 32);
        const TargetRows<q_UInt8> dst = rowsOf(out);
        const auto path = greyVectorPath();
        // Rows that follow each other without a gap on both sides go as one: the kernel's setup
        // per row shows on frames that sit in the cache.
        if (src.pitch == src.width && dst.pitch == src.width / 2) {
            tqx::acq::narrowRow(path, src.first, dst.first, q_Int64{src.width / 2} * src.height,
                                shift_);
        } else {
            for (q_Int32 r = 0; r < src.height; ++r) {
                tqx::acq::narrowRow(path, src.first + r * src.pitch, dst.first + r * dst.pitch,
                                    src.width / 2, shift_);
            }
        }
        carryView(out);
        return out;
    }

    qcPelBuffer<q_UInt16> toGrey16() const override {
        if (!guard(qeAcqImageGrey16)) return {};
        const SourceRows src = rowsOf(pels_);
        qcPelBuffer<q_UInt16> out(src.width / 2, src.height, 32);
        const TargetRows<q_UInt16> dst = rowsOf(out);
        const auto path = greyVectorPath();
        for (q_Int32 r = 0; r < src.height; ++r) {
            tqx::acq::wideRow(path, src.first + r * src.pitch, dst.first + r * dst.pitch,
                              src.width / 2, bigEndian_);
        }
        carryView(out);
        return out;
    }

    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return qc_Grey8AcqImage::threePlanesOf(toGrey8());
    }

  private:
    int shift_;
    bool bigEndian_;
};

// --- Range values, two bytes per pel ----------------------------------------------------------

// Converts as Grey16; the range buffer maps through the inverse of the held transform, whose
// reference the image keeps (none is taken when the width check refuses the buffer).
class qc_Range16AcqImage : public qc_TwoByteGreyAcqImage {
  public:
    qc_Range16AcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D)
        : qc_TwoByteGreyAcqImage(qeAcqImageRange16, pels, 8, false),
          xform3D_(const_cast<qc3DXformBase*>(xform3D)) {}

    qcPtrHandle<qcPelBufferRange16> rangeTransform() const override {
        if (xform3D_.isNull()) throw qcBadPointer();
        const qc3DXformHandle inverse = xform3D_->inverse();
        const qcPelBuffer<q_UInt16> values = toGrey16();
        // 0 marks the pels without range data.
        return qcPtrHandle<qcPelBufferRange16>(new qcPelBufferRange16(values, inverse, 0));
    }

  private:
    qc3DXformHandle xform3D_;
};

// --- Packed, two pels in three bytes -----------------------------------------------------------

// Bytes that a stream of n packed pels occupies.
q_Int64 packedBytes(q_Int64 n) {
    return n / 2 * 3 + (n % 2 ? 2 : 0);
}

class qc_PackedGreyAcqImage : public qc_ByteAcqImage {
  public:
    // `bits`: 10 or 12.
    qc_PackedGreyAcqImage(q_UInt32 code, const qcPelBuffer<q_UInt8>& pels, int bits)
        : qc_ByteAcqImage(code, pels), bits_(bits) {
        // The root's width and pitch count pels, so its stream is half as long again as the
        // storage of an 8-bit root of that size. Storage the library allocated for such a root is
        // too short; a driver's package is taken at the driver's word.
        if (pels_.isBound()) {
            const qc_PelRoot& root = pels_.root();
            if (root.storage() &&
                root.storageBytes() < packedBytes(q_Int64{root.rowUpdate()} * root.height())) {
                throw qcAcqImage::NotSupported(
                    L"packed grey pels need more storage than their root holds");
            }
        }
    }

    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        return convert<q_UInt8>(
            [](const q_UInt8* g, bool odd) -> q_UInt8 { return g[odd ? 2 : 0]; });
    }

    qcPelBuffer<q_UInt16> toGrey16() const override {
        if (!guard(qeAcqImageGrey16)) return {};
        if (bits_ == 10) {
            return convert<q_UInt16>([](const q_UInt8* g, bool odd) -> q_UInt16 {
                return static_cast<q_UInt16>(odd ? g[2] << 2 | (g[1] >> 4 & 3)
                                                 : g[0] << 2 | (g[1] & 3));
            });
        }
        const auto path = greyVectorPath();
        return convert<q_UInt16>(
            [](const q_UInt8* g, bool odd) -> q_UInt16 {
                return static_cast<q_UInt16>(odd ? g[2] << 4 | g[1] >> 4 : g[0] << 4 | (g[1] & 15));
            },
            [path](const q_UInt8* g, q_UInt16* d, q_Int64 pairs) {
                tqx::acq::unpack12Row(path, g, d, pairs);
            });
    }

    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return qc_Grey8AcqImage::threePlanesOf(toGrey8());
    }

  private:
    // Walks each window row through the root's pel stream: root pel (x, y) is stream pel
    // y * rowUpdate + x, in the group 3 * (n / 2) bytes after the first pel, odd pels second.
    // `pairs(g, d, count)` converts the row's whole groups; without it `pel` does, pair by pair.
    template <class T, class Pel>
    qcPelBuffer<T> convert(Pel pel) const {
        return convert<T>(pel, [pel](const q_UInt8* g, T* d, q_Int64 count) {
            for (q_Int64 k = 0; k < count; ++k, g += 3, d += 2) {
                d[0] = pel(g, false);
                d[1] = pel(g, true);
            }
        });
    }
    template <class T, class Pel, class Pairs>
    qcPelBuffer<T> convert(Pel pel, Pairs pairs) const {
        const qc_PelRoot& root = pels_.root();
        const qcPelRect& window = pels_.rootWindow();
        const auto* stream = static_cast<const q_UInt8*>(root.firstPelAddress());
        if (!stream) throw qcPel::UnboundWindow();
        const q_Int32 w = window.width();
        const q_Int32 h = window.height();
        qcPelBuffer<T> out(w, h, 32);
        const TargetRows<T> dst = rowsOf(out);
        for (q_Int32 r = 0; r < h; ++r) {
            const q_Int64 n = (q_Int64{window.y0()} + r) * root.rowUpdate() + window.x0();
            const q_UInt8* g = stream + n / 2 * 3;
            T* d = dst.first + r * dst.pitch;
            q_Int32 x = 0;
            // A row that starts on an odd stream pel takes the second of its first group.
            if (n & 1 && w > 0) {
                d[x++] = pel(g, true);
                g += 3;
            }
            const q_Int32 whole = (w - x) / 2;
            pairs(g, d + x, whole);
            x += 2 * whole;
            g += 3 * q_Int64{whole};
            if (x < w) d[x] = pel(g, false);
        }
        carryView(out);
        return out;
    }

    int bits_;
};

}  // namespace

// --- Grey8 -------------------------------------------------------------------------------------

qc_Grey8AcqImage::qc_Grey8AcqImage(const qcPelBuffer<q_UInt8>& pels)
    : qc_ByteAcqImage(qeAcqImageGrey8, pels) {}

qcPelBuffer<q_UInt8> qc_Grey8AcqImage::toGrey8() const {
    if (!guard(qeAcqImageGrey8, true)) return {};
    return pels_;
}

qcPelBuffer<q_UInt16> qc_Grey8AcqImage::toGrey16() const {
    if (!guard(qeAcqImageGrey16)) return {};
    const SourceRows src = rowsOf(pels_);
    qcPelBuffer<q_UInt16> out(src.width, src.height, 32);
    const TargetRows<q_UInt16> dst = rowsOf(out);
    const auto path = greyVectorPath();
    for (q_Int32 r = 0; r < src.height; ++r) {
        tqx::acq::widenRow(path, src.first + r * src.pitch, dst.first + r * dst.pitch, src.width);
    }
    carryView(out);
    return out;
}

qc3PlanePelBuffer qc_Grey8AcqImage::to3Plane() const {
    if (!guard(qeAcqImage3Plane)) return {};
    return threePlanesOf(pels_);
}

qc3PlanePelBuffer qc_Grey8AcqImage::threePlanesOf(const qcPelBuffer<q_UInt8>& source) {
    if (!source.isBound()) return {};
    const SourceRows src = rowsOf(source);
    qcPelBuffer<q_UInt8> planes[3];
    for (qcPelBuffer<q_UInt8>& plane : planes) {
        plane = qcPelBuffer<q_UInt8>(src.width, src.height, 32);
        const TargetRows<q_UInt8> dst = rowsOf(plane);
        for (q_Int32 r = 0; r < src.height; ++r) {
            std::memcpy(dst.first + r * dst.pitch, src.first + r * src.pitch,
                        static_cast<std::size_t>(src.width));
        }
    }
    qc3PlanePelBuffer out(planes);
    out.setOffset(source.offset());
    out.copyClientXform(source);
    return out;
}

// --- Factory -----------------------------------------------------------------------------------

qc_AcqImage* qf_makeRangeAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D) {
    return new qc_Range16AcqImage(pels, xform3D);
}

qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code) {
    switch (code) {
        case qeAcqImageGrey8:
            return new qc_Grey8AcqImage(pels);
        case qeAcqImageGrey16:
            return new qc_TwoByteGreyAcqImage(qeAcqImageGrey16, pels, 8, false);
        case qeAcqImageGrey10:
            return new qc_TwoByteGreyAcqImage(qeAcqImageGrey10, pels, 2, false);
        case qeAcqImageGrey12:
            return new qc_TwoByteGreyAcqImage(qeAcqImageGrey12, pels, 4, false);
        case qeAcqImageGrey14:
            return new qc_TwoByteGreyAcqImage(qeAcqImageGrey14, pels, 6, false);
        case qeAcqImageGrey16BigEndian:
            return new qc_TwoByteGreyAcqImage(qeAcqImageGrey16BigEndian, pels, 8, true);
        case qeAcqImageGrey10Packed:
            return new qc_PackedGreyAcqImage(qeAcqImageGrey10Packed, pels, 10);
        case qeAcqImageGrey12Packed:
            return new qc_PackedGreyAcqImage(qeAcqImageGrey12Packed, pels, 12);
        case qeAcqImageBayer8:
        case qeAcqImageBayer16:
        case qeAcqImageUYYVYY:
        case qeAcqImageUYVY:
        case qeAcqImageUYV:
        case qeAcqImageRGB24:
        case qeAcqImageRGB48:
        case qeAcqImageBGR24:
            return qf_makeColourAcqImage(pels, code);
        default:
            throw qcAcqImage::NotSupported();
    }
}
