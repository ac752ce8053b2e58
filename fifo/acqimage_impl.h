/// \file
/// The implementations behind qcAcqImage: one class per pixel layout a camera delivers, each over
/// a copy of the delivered buffer (same root, window, offset and client transform; no pels
/// copied), each converting into the library's typed pel buffers.
///
/// Conversions to the image's own kind share its root; every other one makes new roots with rows
/// padded to 32 bytes, carries the source's buffer offset (not rescaled when the pel width changes)
/// and a copy of its client transform. An unbound image converts to unbound buffers; a bound image
/// whose pels a peer holds converts only to its own kind, and only where that shares the root.
#pragma once

#include <tqx/fifo/acqimage.h>
#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelrange.h>
#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/types.h>

/// The implementation behind a qcAcqImage: the pels as the camera delivered them, with their format
/// code and the conversions into pel buffers, one class per layout.
class qc_AcqImage {
  public:
    qc_AcqImage(const qc_AcqImage&) = delete;
    qc_AcqImage& operator=(const qc_AcqImage&) = delete;
    virtual ~qc_AcqImage() = default;

    /// Unbound or the image's own code: true; else a local root, not Bayer16, and a target of
    /// 1, 2, 3, 4 or 12. A remote Grey16 answers false for 2 as well: that conversion copies pels
    /// a peer holds.
    bool isConvertibleTo(q_Int32 code) const;
    bool isBound() const noexcept { return record().isBound(); }
    /// Window width and height of the held buffer, in its own pels (0 when unbound): bytes for
    /// most 8-bit layouts (qcAcqImage::width gives the frame's pels).
    q_Int32 width() const noexcept;
    q_Int32 height() const noexcept;
    /// Of the bound root (qcPel::UnboundWindow when unbound).
    q_UInt32 alignment() const;
    q_UInt32 rowUpdate() const;
    bool hasRemoteRoot() const;
    q_UInt32 formatCode() const noexcept { return code_; }

    virtual qcPelBuffer<q_UInt8> toGrey8() const = 0;
    virtual qc3PlanePelBuffer to3Plane() const = 0;
    /// Generic: through the image's 8-bit grey, widened.
    virtual qcPelBuffer<q_UInt16> toGrey16() const;
    /// Generic: through the image's three planes.
    virtual qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const;
    virtual qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const;
    /// A new range buffer of the pels; only the range image has one: qcAcqImage::NotSupported
    /// with an empty text.
    virtual qcPtrHandle<qcPelBufferRange16> rangeTransform() const;

    /// The held buffer's common part.
    virtual const qc_PelBuffer& record() const noexcept = 0;

  protected:
    explicit qc_AcqImage(q_UInt32 code) noexcept : code_(code) {}

    /// The common guard: false when unbound (the caller answers an unbound buffer); throws
    /// qcAcqImage::NotSupported for a remote root unless `target` is the image's own code and
    /// `sharing` (the conversion returns the held root).
    bool guard(q_Int32 target, bool sharing = false) const;
    /// Gives `result` the source's buffer offset and a copy of its client transform.
    void carryView(qc_PelBuffer& result) const;
    /// Throws qcAcqImage::NotSupported with "Invalid Image Width" unless the held window's width
    /// is a multiple of `multiple`.
    void checkWidthMultiple(q_Int32 multiple) const;

  private:
    q_UInt32 code_;
};

/// The images over a held 8-bit buffer: every byte layout.
class qc_ByteAcqImage : public qc_AcqImage {
  public:
    const qc_PelBuffer& record() const noexcept override { return pels_; }
    const qcPelBuffer<q_UInt8>& pels() const noexcept { return pels_; }

  protected:
    qc_ByteAcqImage(q_UInt32 code, const qcPelBuffer<q_UInt8>& pels)
        : qc_AcqImage(code), pels_(pels) {}

    qcPelBuffer<q_UInt8> pels_;
};

/// The implementation of an 8-bit grey image (code 1): its pels are the buffer it holds.
class qc_Grey8AcqImage : public qc_ByteAcqImage {
  public:
    explicit qc_Grey8AcqImage(const qcPelBuffer<q_UInt8>& pels);
    /// The held buffer itself.
    qcPelBuffer<q_UInt8> toGrey8() const override;
    /// Three independent copies of the window's pels.
    qc3PlanePelBuffer to3Plane() const override;
    qcPelBuffer<q_UInt16> toGrey16() const override;

    /// Three copies of an 8-bit window as red, green and blue planes, with `source`'s offset and
    /// client transform (the shared step of every image that goes through 8-bit grey).
    static qc3PlanePelBuffer threePlanesOf(const qcPelBuffer<q_UInt8>& source);
};

/// A new implementation for an 8-bit buffer and a format code: 1, 2 and 13 to 19 here, the colour
/// byte layouts (5 to 11, 15) through qf_makeColourAcqImage. Any other code throws
/// qcAcqImage::NotSupported with an empty text.
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code);

/// The colour side (Bayer, YUV, RGB byte layouts; packed and three-plane buffers), with the
/// temporary three-plane image the generic packed conversions go through.
qc_AcqImage* qf_makeColourAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code);
/// A range image (code 21) over 16-bit range values in two bytes a pel (the width a multiple of
/// 2) and the 3D transform that maps pel coordinates and values to points; the transform may be
/// null, and a reference is taken on it otherwise.
qc_AcqImage* qf_makeRangeAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D);
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels);
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels);
qc_AcqImage* qf_makeAcqImage(const qc3PlanePelBuffer& pels);
