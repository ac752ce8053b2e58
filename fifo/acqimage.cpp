#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>

qcAcqImage::~qcAcqImage() {
    delete implementation_;
}

bool qcAcqImage::isBound() const {
    return implementation_ && implementation_->isBound();
}

bool qcAcqImage::isConvertibleTo(q_Int32 targetCode) const {
    return implementation_ && implementation_->isConvertibleTo(targetCode);
}

qc3PlanePelBuffer qcAcqImage::to3Plane() const {
    return implementation_ ? implementation_->to3Plane() : qc3PlanePelBuffer();
}

qcPelBuffer<qcPackedRGB16Pel> qcAcqImage::toPackedRGB16() const {
    return implementation_ ? implementation_->toPackedRGB16() : qcPelBuffer<qcPackedRGB16Pel>();
}

qcPelBuffer<qcPackedRGB32Pel> qcAcqImage::toPackedRGB32() const {
    return implementation_ ? implementation_->toPackedRGB32() : qcPelBuffer<qcPackedRGB32Pel>();
}

qcAcqImage::qcAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code)
    : implementation_(qf_makeAcqImage(pels, code)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels)
    : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels)
    : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qc3PlanePelBuffer& pels) : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D)
    : implementation_(qf_makeRangeAcqImage(pels, xform3D)) {}

qcPtrHandle<qcPelBufferRange16> qcAcqImage::rangeTransform() const {
    if (!implementation_) throw qcAcqImage::NotSupported();
    return implementation_->rangeTransform();
}

qcPelBuffer<q_UInt8> qcAcqImage::toGrey8() const {
    return implementation_ ? implementation_->toGrey8() : qcPelBuffer<q_UInt8>();
}

qcPelBuffer<q_UInt16> qcAcqImage::toGrey16() const {
    return implementation_ ? implementation_->toGrey16() : qcPelBuffer<q_UInt16>();
}

q_Int32 qcAcqImage::width() const {
    return implementation_ ? implementation_->width() : 0;
}

q_Int32 qcAcqImage::height() const {
    return implementation_ ? implementation_->height() : 0;
}

q_UInt32 qcAcqImage::formatCode() const {
    return implementation_ ? implementation_->formatCode() : 0;
}
