// Colour acquired images: Bayer mosaics, packed YUV, interleaved RGB and BGR, interleaved 16-bit
// RGB, packed 5-6-5 and 32-bit pels, and three planes. Each checks its width, guards every
// conversion and hands the pels to the conversions of acqcolour.h.
#include <tqx/fifo/acqcolour.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>

namespace {

// --- Over delivered bytes ----------------------------------------------------------------------

class qc_Bayer8AcqImage : public qc_ByteAcqImage {
  public:
    explicit qc_Bayer8AcqImage(const qcPelBuffer<q_UInt8>& pels)
        : qc_ByteAcqImage(qeAcqImageBayer8, pels) {
        // The mosaic repeats every two pels, so a row has to hold whole pairs: 640 is a multiple
        // of 2, 641 is not.
        checkWidthMultiple(2);
    }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        // The guard comes before the work in each conversion here: when it returns false, the
        // caller gets an unbound buffer and the pels are not touched.
        if (!guard(qeAcqImageGrey8)) return {};
        return qf_bayer8ToGrey8(pels_);
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return qf_bayer8To3Plane(pels_);
    }
};

// Carries its pels only: every conversion of a bound image is refused.
class qc_Bayer16AcqImage : public qc_ByteAcqImage {
  public:
    explicit qc_Bayer16AcqImage(const qcPelBuffer<q_UInt8>& pels)
        : qc_ByteAcqImage(qeAcqImageBayer16, pels) {}
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        // Reached only when the guard lets the conversion through, so an image it turns down gives
        // an empty buffer and not this exception.
        throw qcAcqImage::NotSupported();
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        throw qcAcqImage::NotSupported();
    }
};

// Serves the three packed YUV layouts with one class. The factory pairs each image code with its
// layout and group length; the layout is kept because both conversions are given it.
class qc_YuvAcqImage : public qc_ByteAcqImage {
  public:
    qc_YuvAcqImage(q_UInt32 code, const qcPelBuffer<q_UInt8>& pels, qe_yuvLayout layout,
                   q_Int32 groupBytes)
        : qc_ByteAcqImage(code, pels), layout_(layout) {
        // The width counts bytes, and a row has to end on a group: with groups of 6, 960 bytes
        // make 160 groups, while 962 would leave two bytes over.
        checkWidthMultiple(groupBytes);
    }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        return qf_yuvToGrey8(pels_, layout_);
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return qf_yuvTo3Plane(pels_, layout_);
    }

  private:
    qe_yuvLayout layout_;
};

// Bytes R, G, B or B, G, R per pel; grey goes through the image's own three planes.
class qc_RGB24AcqImage : public qc_ByteAcqImage {
  public:
    qc_RGB24AcqImage(q_UInt32 code, const qcPelBuffer<q_UInt8>& pels)
        : qc_ByteAcqImage(code, pels) {
        // Three bytes to a pel: a width of 1920 bytes is 640 pels.
        checkWidthMultiple(3);
    }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        // Uses planes() and not to3Plane(), which would run the guard a second time, for a
        // conversion the caller did not ask for.
        return qf_threePlaneToGrey8(planes());
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return planes();
    }

  private:
    qc3PlanePelBuffer planes() const {
        // The format code given at construction is the only record of the byte order, so it has to
        // be the true one of the two codes.
        return qf_rgb24To3Plane(pels_, formatCode() == qeAcqImageBGR24);
    }
};

// Three 16-bit samples to a pel in a buffer of bytes, hence the multiple of 6: 640 pels take 3840
// bytes a row. The only class here that also gives 16-bit grey.
class qc_RGB48AcqImage : public qc_ByteAcqImage {
  public:
    explicit qc_RGB48AcqImage(const qcPelBuffer<q_UInt8>& pels)
        : qc_ByteAcqImage(qeAcqImageRGB48, pels) {
        checkWidthMultiple(6);
    }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        return qf_rgb48ToGrey8(pels_);
    }
    qcPelBuffer<q_UInt16> toGrey16() const override {
        if (!guard(qeAcqImageGrey16)) return {};
        return qf_rgb48ToGrey16(pels_);
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return qf_rgb48To3Plane(pels_);
    }
};

// --- Over packed pels and planes ---------------------------------------------------------------

// Over packed pels: their own grey and planes; the own packed kind shares the root.
qcPelBuffer<q_UInt8> greyOf(const qcPelBuffer<qcPackedRGB16Pel>& p) {
    return qf_packed16ToGrey8(p);
}
qcPelBuffer<q_UInt8> greyOf(const qcPelBuffer<qcPackedRGB32Pel>& p) {
    return qf_packed32ToGrey8(p);
}
qc3PlanePelBuffer planesOf(const qcPelBuffer<qcPackedRGB16Pel>& p) {
    return qf_unpackRGB16ToPlanes(p);
}
qc3PlanePelBuffer planesOf(const qcPelBuffer<qcPackedRGB32Pel>& p) {
    return qf_packed32To3Plane(p);
}

// Common part of the two packed kinds. The pel type of the buffer picks greyOf and planesOf by
// overload, so another packed pel type needs that pair of functions and a derived class that
// offers shared() as its own packed conversion.
template <class Pel>
class qc_PackedAcqImage : public qc_AcqImage {
  public:
    // A reference to the member, not a copy: it is good only while the image lives.
    const qc_PelBuffer& record() const noexcept override { return pels_; }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        return greyOf(pels_);
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane)) return {};
        return planesOf(pels_);
    }

  protected:
    qc_PackedAcqImage(q_UInt32 code, const qcPelBuffer<Pel>& pels)
        : qc_AcqImage(code), pels_(pels) {}
    // The conversion to the format the image already has, so no pel is converted. The guard gets
    // true as its second argument here and in the three-plane to3Plane, the two places where the
    // target is the image's own format.
    qcPelBuffer<Pel> shared() const {
        if (!guard(static_cast<q_Int32>(formatCode()), true)) return {};
        return pels_;
    }

  private:
    qcPelBuffer<Pel> pels_;
};

// Adds the one packed conversion that needs no repacking; the 32-bit form is not overridden here.
class qc_Packed16AcqImage : public qc_PackedAcqImage<qcPackedRGB16Pel> {
  public:
    explicit qc_Packed16AcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels)
        : qc_PackedAcqImage(qeAcqImagePacked16, pels) {}
    qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const override { return shared(); }
};

class qc_Packed32AcqImage : public qc_PackedAcqImage<qcPackedRGB32Pel> {
  public:
    explicit qc_Packed32AcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels)
        : qc_PackedAcqImage(qeAcqImagePacked32, pels) {}
    qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const override { return shared(); }
};

// The pivot of the generic packed conversions.
class qc_3PlaneAcqImage : public qc_AcqImage {
  public:
    explicit qc_3PlaneAcqImage(const qc3PlanePelBuffer& pels)
        : qc_AcqImage(qeAcqImage3Plane), pels_(pels), colorSpace_(pels.colorSpace) {}
    const qc_PelBuffer& record() const noexcept override { return pels_; }
    qcPelBuffer<q_UInt8> toGrey8() const override {
        if (!guard(qeAcqImageGrey8)) return {};
        return qf_threePlaneToGrey8(pels_);
    }
    qc3PlanePelBuffer to3Plane() const override {
        if (!guard(qeAcqImage3Plane, true)) return {};
        // A second buffer over the same planes. The colour space noted at construction is written
        // to it explicitly, so the result carries it whatever the buffer's copy constructor does.
        qc3PlanePelBuffer shared(pels_);
        shared.colorSpace = colorSpace_;
        return shared;
    }
    qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const override {
        if (!guard(qeAcqImagePacked16)) return {};
        return qf_threePlaneToPacked16(pels_);
    }
    qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const override {
        if (!guard(qeAcqImagePacked32)) return {};
        return qf_threePlaneToPacked32(pels_);
    }

  private:
    qc3PlanePelBuffer pels_;
    q_Int32 colorSpace_;
};

}  // namespace

// The factory for formats that arrive as plain bytes: the buffer type cannot tell them apart, so
// the code picks the class. The caller receives a bare pointer to a new image and has to take
// ownership. A code not listed throws before anything is allocated.
qc_AcqImage* qf_makeColourAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code) {
    switch (code) {
        case qeAcqImageBayer8:
            return new qc_Bayer8AcqImage(pels);
        case qeAcqImageBayer16:
            return new qc_Bayer16AcqImage(pels);
        case qeAcqImageUYYVYY:
            // The last argument is the number of bytes a row has to be a multiple of: 6 for a full
            // uyyvyy group.
            return new qc_YuvAcqImage(qeAcqImageUYYVYY, pels, qe_yuvLayout::uyyvyy, 6);
        case qeAcqImageUYVY:
            return new qc_YuvAcqImage(qeAcqImageUYVY, pels, qe_yuvLayout::uyvy, 2);
        case qeAcqImageUYV:
            return new qc_YuvAcqImage(qeAcqImageUYV, pels, qe_yuvLayout::uyv, 3);
        case qeAcqImageRGB24:
        case qeAcqImageBGR24:
            return new qc_RGB24AcqImage(static_cast<q_UInt32>(code), pels);
        case qeAcqImageRGB48:
            return new qc_RGB48AcqImage(pels);
        default:
            throw qcAcqImage::NotSupported();
    }
}

qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels) {
    return new qc_Packed16AcqImage(pels);
}
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels) {
    return new qc_Packed32AcqImage(pels);
}
// No code is needed in these overloads: the buffer type settles the format.
qc_AcqImage* qf_makeAcqImage(const qc3PlanePelBuffer& pels) {
    return new qc_3PlaneAcqImage(pels);
}
