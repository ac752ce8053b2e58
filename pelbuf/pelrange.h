/// \file
/// 16-bit range buffers: a range image (16-bit values in which one value stands for "no value")
/// held as the image-processing library's masked 16-bit image: the 16-bit image (sharing the
/// buffer's root), its validity mask (0 at the marker, 255 elsewhere) and the numeric 3D transform
/// that turns pel coordinates and values into points.
///
/// The numeric transform is taken from the 3D transform by its class: a rotation or a rigid
/// transform gives a clone of its numeric object, an affine transform (qc3DXformLinear) a new
/// plain affine object of its value. An empty handle, a composed transform or any other class
/// gives an empty numeric transform.
#pragma once

#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/qip/qip_masked.h>
#include <tqx/std/handle.h>
#include <tqx/std/pel_errors.h>

/// A 16-bit range image as a masked image: the values (sharing the buffer's root), the mask of pels
/// without range data and the 3D transform to points. qcAcqImage::rangeTransform gives one.
class qcPelBufferRange16_const : public qcRepBase {
  public:
    /// An unbound buffer raises qcPel::UnboundWindow; numeric failures raise their exceptions.
    qcPelBufferRange16_const(const qcPelBuffer_const<q_UInt16>& pels,
                             const qcPtrHandle<qc3DXformBase>& xform3D, q_UInt16 value);
    ~qcPelBufferRange16_const() override;
    qcPelBufferRange16_const(const qcPelBufferRange16_const&) = delete;
    qcPelBufferRange16_const& operator=(const qcPelBufferRange16_const&) = delete;

    /// The held record: image, mask and numeric transform (read only).
    const qip_MaskedImage16& maskedImage() const noexcept { return masked_; }

  private:
    qip_MaskedImage16 masked_;
};

/// The writable form of the same object.
class qcPelBufferRange16 : public qcPelBufferRange16_const {
  public:
    qcPelBufferRange16(const qcPelBuffer_const<q_UInt16>& pels,
                       const qcPtrHandle<qc3DXformBase>& xform3D, q_UInt16 value)
        : qcPelBufferRange16_const(pels, xform3D, value) {}
    ~qcPelBufferRange16() override;
};
