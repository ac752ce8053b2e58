/// \file
/// The acquired image: the pels of one acquisition in the layout the camera delivered, tagged
/// with a format code, converting on request into the library's pel-buffer types. The public
/// class is counted and owns its implementation; an image made by the default constructor has
/// none (it is unbound and converts into nothing).
#pragma once

#include <string>

#include <tqx/pelbuf/pelrange.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/types.h>

class qc_AcqImage;
template <class T>
class qcPelBuffer;
class qc3PlanePelBuffer;
struct qcPackedRGB16Pel;
struct qcPackedRGB32Pel;

/// One acquired frame in the layout the camera delivered, with its image code (formatCode: the
/// qe_acqImageCode values, Grey8 = 1 to Range16 = 21), converting on request into pel buffers.
/// A program gets one, counted, from a completion: `fifo->implementation()->completeAcqImage(args)`
/// gives a qcPtrHandle<qcAcqImage>; an unbound image (isBound false) means nothing came. The
/// conversions copy pels into a new buffer, except toGrey8 of a Grey8 image, which shares them.
class qcAcqImage : public virtual qcRepBase {
  public:
    /// Base of the acquired image's errors, with a wide message; only NotSupported is concrete.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        /// The family moves only the exception part: the detail is not archived.
        int archive(qcArchive& a) override;
    };
    /// Raised with "Invalid Image Width" by the width checks, with no detail everywhere else.
    class NotSupported : public Errors {
        qmDeclareException(NotSupported)
        NotSupported() = default;
        /// The detail text (null: empty).
        explicit NotSupported(const wchar_t* detail) : Errors(detail) {}
    };

    /// No implementation.
    qcAcqImage() = default;
    /// Takes the implementation over.
    explicit qcAcqImage(qc_AcqImage* implementation) noexcept : implementation_(implementation) {}
    /// An image of `code` over an 8-bit buffer of delivered bytes (qf_makeAcqImage); the buffer's
    /// root, window, offset and client transform are shared, no pels copied.
    qcAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code);
    /// An image of code 3, 4 or 12 over a packed 16-bit, packed 32-bit or three-plane buffer,
    /// sharing its pels.
    ///@{
    explicit qcAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels);
    explicit qcAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels);
    explicit qcAcqImage(const qc3PlanePelBuffer& pels);
    ///@}
    /// A range image (code 21) over 16-bit range values, two bytes a pel, and the 3D transform
    /// from pel coordinates and values to points (null: none); a reference is taken on it.
    qcAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D);
    ~qcAcqImage() override;
    qcAcqImage(const qcAcqImage&) = delete;
    qcAcqImage& operator=(const qcAcqImage&) = delete;

    /// False without an implementation.
    bool isBound() const;
    /// Whether the image converts into `targetCode` (1 Grey8, 2 Grey16, 3 Packed16, 4 Packed32,
    /// 12 3Plane, or its own code). True for an unbound image; false for a Bayer16 image and for
    /// pels a peer holds, except into the image's own code.
    bool isConvertibleTo(q_Int32 targetCode) const;
    /// The pels as three 8-bit planes (red, green, blue; a grey image's grey in all three): Bayer
    /// demosaiced, YUV and RGB layouts unpacked. An unbound buffer without an implementation or
    /// when isConvertibleTo(12) is false.
    qc3PlanePelBuffer to3Plane() const;
    /// The pels as packed RGB of 16 bits (5-6-5) or 32 bits (blue, green, red, alpha); an unbound
    /// buffer when the image does not convert (isConvertibleTo 3 or 4).
    ///@{
    qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const;
    qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const;
    ///@}
    /// The pels as 8-bit grey: a deeper grey as its 8 high bits, a colour image's grey; a Grey8
    /// image's own buffer. Unbound when the image does not convert.
    qcPelBuffer<q_UInt8> toGrey8() const;
    /// The pels as 16-bit grey values as the camera gave them (10 to 16 bits, not scaled; an 8-bit
    /// image's values widened). Unbound when the image does not convert.
    qcPelBuffer<q_UInt16> toGrey16() const;
    /// The frame's width and height in pels; 0 without an implementation.
    ///@{
    q_Int32 width() const;
    q_Int32 height() const;
    ///@}
    /// The image code (qe_acqImageCode: 1 Grey8, 2 Grey16, 5 Bayer8, 10 RGB24, 21 Range16 and so
    /// on), which says how to read the pels; 0 without an implementation.
    q_UInt32 formatCode() const;
    /// A range image's pels as a range buffer: 16-bit values, mask of the pels without range
    /// data (0) and the inverse of its transform (qcBadPointer without one). Any other image, or
    /// none, raises qcAcqImage::NotSupported with an empty text.
    qcPtrHandle<qcPelBufferRange16> rangeTransform() const;

    /// The implementation, which the image owns; null for an unbound image.
    qc_AcqImage* implementation() const noexcept { return implementation_; }

  private:
    qc_AcqImage* implementation_ = nullptr;
};

/// Concrete classes with their codes and the class their archive body continues with.
#define qmAcqImageErrors(X) X(qcAcqImage::NotSupported, 0x100009D0, qcAcqImage::Errors)
