/// \file
/// The acquired image: the pels of one acquisition in the layout the camera delivered, tagged
/// with a format code, converting on request into the library's pel-buffer types. The public
/// class is counted and owns its implementation; an image made by the default constructor has
/// none (it is unbound and converts into nothing).
#pragma once

#include <string>

#include "std/except/except.h"
#include "std/handle.h"
#include "std/pelbuf/pelrange.h"
#include "std/types.h"

class qc_AcqImage;
template <class T>
class qcPelBuffer;
class qc3PlanePelBuffer;
struct qcPackedRGB16Pel;
struct qcPackedRGB32Pel;

class qcAcqImage : public virtual qcRepBase {
  public:
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        /// The family moves only the exception part: the detail is not archived.
        int archive(qcArchive& a) override;
    };
    /// Raised with "Invalid Image Width" by the width checks, with no detail everywhere else.
    class NotSupported : public Errors {
        qmDeclareException(NotSupported) NotSupported() = default;
        explicit NotSupported(const wchar_t* detail) : Errors(detail) {}
    };

    /// No implementation.
    qcAcqImage() = default;
    /// Takes the implementation over.
    explicit qcAcqImage(qc_AcqImage* implementation) noexcept : implementation_(implementation) {}
    /// An image of `code` over an 8-bit buffer of delivered bytes (qf_makeAcqImage); the buffer's
    /// root, window, offset and client transform are shared, no pels copied.
    qcAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code);
    explicit qcAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels);
    explicit qcAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels);
    explicit qcAcqImage(const qc3PlanePelBuffer& pels);
    /// A range image (code 21) over 16-bit range values, two bytes a pel, and the 3D transform
    /// from pel coordinates and values to points (null: none); a reference is taken on it.
    qcAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D);
    ~qcAcqImage() override;
    qcAcqImage(const qcAcqImage&) = delete;
    qcAcqImage& operator=(const qcAcqImage&) = delete;

    /// False without an implementation.
    bool isBound() const;
    bool isConvertibleTo(q_Int32 targetCode) const;
    /// The implementation's conversions; an unbound buffer without an implementation.
    qc3PlanePelBuffer to3Plane() const;
    qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const;
    qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const;
    qcPelBuffer<q_UInt8> toGrey8() const;
    qcPelBuffer<q_UInt16> toGrey16() const;
    /// 0 without an implementation.
    q_Int32 width() const;
    q_Int32 height() const;
    q_UInt32 formatCode() const;
    /// A range image's pels as a range buffer: 16-bit values, mask of the pels without range
    /// data (0) and the inverse of its transform (qcBadPointer without one). Any other image, or
    /// none, raises qcAcqImage::NotSupported with an empty text.
    qcPtrHandle<qcPelBufferRange16> rangeTransform() const;

    qc_AcqImage* implementation() const noexcept { return implementation_; }

  private:
    qc_AcqImage* implementation_ = nullptr;
};

/// Concrete classes with their codes and the class their archive body continues with.
#define qmAcqImageErrors(X) X(qcAcqImage::NotSupported, 0x100009D0, qcAcqImage::Errors)
