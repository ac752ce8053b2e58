/// \file
/// The acquired image: the pels of one acquisition in the layout the camera delivered, tagged
/// with a format code, converting on request into the library's pel-buffer types. The public
/// class is counted and owns its implementation; an image made by the default constructor has
/// none (it is unbound and converts into nothing).
#pragma once

#include <span>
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

/// Format codes of acquired images; the same numbers name the targets of conversions.
enum qe_acqImageCode : q_Int32 {
    qeAcqImageGrey8 = 1,
    qeAcqImageGrey16 = 2,
    qeAcqImagePacked16 = 3,
    qeAcqImagePacked32 = 4,
    qeAcqImageBayer8 = 5,
    qeAcqImageBayer16 = 6,
    qeAcqImageUYYVYY = 7,
    qeAcqImageUYVY = 8,
    qeAcqImageUYV = 9,
    qeAcqImageRGB24 = 10,
    qeAcqImageRGB48 = 11,
    qeAcqImage3Plane = 12,
    qeAcqImageGrey10 = 13,
    qeAcqImageGrey12 = 14,
    qeAcqImageBGR24 = 15,
    qeAcqImageGrey16BigEndian = 16,
    qeAcqImageGrey14 = 17,
    qeAcqImageGrey10Packed = 18,
    qeAcqImageGrey12Packed = 19,
    qeAcqImageRange16 = 21
};

/// What the pels of one image code are: a row of the one table of codes (qf_acqImageCode), which
/// the acquired image, the programs and a program of one's own read alike, so that none decides
/// by a name's letters whether pels are grey.
struct qcAcqImageCodeInfo {
    q_Int32 code;         ///< the qe_acqImageCode value
    const wchar_t* name;  ///< as its class is called: "Grey16" (qc_Grey16AcqImage), "Bayer8"
    q_Int32 groupBytes;   ///< bytes of one pel, or of one group of pels, as delivered
    q_Int32 groupPels;    ///< pels in that group: 1; 2 for UYVY and packed grey; 4 for UYYVYY
    q_Int32 bits;         ///< significant bits of a grey value or colour channel (Packed16: 6)
    bool colour;          ///< colour pels; false for grey of any depth and for range values
    bool widthInBytes;    ///< the image's own 8-bit buffer counts its width in bytes, not pels
};

/// The row of `code`; null for a number that names no pels (0, 20, 22 and above).
const qcAcqImageCodeInfo* qf_acqImageCode(q_UInt32 code) noexcept;
/// Every row, in the order of the codes (1 to 19, then 21).
std::span<const qcAcqImageCodeInfo> qf_acqImageCodes() noexcept;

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
    /// The frame's width and height in pels, whatever its layout: a Grey16 frame 640 pels wide
    /// holds 1280 bytes a row and answers 640, as every conversion's window is wide (the
    /// implementation's own width counts what its buffer holds). 0 without an implementation.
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
