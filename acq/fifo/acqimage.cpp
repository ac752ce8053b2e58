/*
 * Answers each test and conversion through the owned implementation; an image without one gives
 * false to the tests and a default-constructed buffer to the conversions.
 */
#include "acq/fifo/acqimage.h"

#include "acq/fifo/acqimage_impl.h"

// Deleting a null pointer does nothing, so an image without an implementation needs no test here.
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
