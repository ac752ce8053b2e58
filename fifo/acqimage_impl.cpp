/*
 * Holds what the image implementations share: the test of which conversions are possible, the
 * guard that the generic conversions start with, and those conversions themselves. Grey16 is
 * reached through toGrey8 and the packed formats through to3Plane, each by way of a temporary
 * image. The held buffer is read through record(), which the derived class supplies.
 */
#include <memory>

#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>

namespace {
bool isConversionTarget(q_Int32 code) {
    return code == qeAcqImageGrey8 || code == qeAcqImageGrey16 || code == qeAcqImagePacked16 ||
           code == qeAcqImagePacked32 || code == qeAcqImage3Plane;
}
}  // namespace

bool qc_AcqImage::isConvertibleTo(q_Int32 code) const {
    // Comes before the remote test, which reads the root that an unbound buffer lacks.
    if (!isBound()) return true;
    const bool remote = hasRemoteRoot();
    if (static_cast<q_UInt32>(code) == code_) {
        // Its own 16-bit grey is a copy of pels that a peer holds: not to be had here.
        return !(remote && code_ == qeAcqImageGrey16);
    }
    return !remote && code_ != qeAcqImageBayer16 && isConversionTarget(code);
}

q_Int32 qc_AcqImage::width() const noexcept {
    return record().isBound() ? record().rootWindow().width() : 0;
}

q_Int32 qc_AcqImage::height() const noexcept {
    return record().isBound() ? record().rootWindow().height() : 0;
}

q_UInt32 qc_AcqImage::alignment() const {
    return static_cast<q_UInt32>(record().root().alignment());
}

q_UInt32 qc_AcqImage::rowUpdate() const {
    return static_cast<q_UInt32>(record().root().rowUpdate());
}

bool qc_AcqImage::hasRemoteRoot() const {
    return record().root().communicator != nullptr;
}

bool qc_AcqImage::guard(q_Int32 target, bool sharing) const {
    if (!isBound()) return false;
    // A remote Grey8 image with target 1 and sharing set passes; a remote Grey16 image with target
    // 2 and the default sharing of false throws.
    if (hasRemoteRoot() && !(sharing && static_cast<q_UInt32>(target) == code_)) {
        throw qcAcqImage::NotSupported();
    }
    return true;
}

void qc_AcqImage::carryView(qc_PelBuffer& result) const {
    result.setOffset(record().offset());
    result.copyClientXform(record());
}

void qc_AcqImage::checkWidthMultiple(q_Int32 multiple) const {
    if (record().rootWindow().width() % multiple != 0) {
        throw qcAcqImage::NotSupported(L"Invalid Image Width");
    }
}

qcPelBuffer<q_UInt16> qc_AcqImage::toGrey16() const {
    if (!guard(qeAcqImageGrey16)) return {};
    // The temporary's own toGrey16 override ends the chain; without it this call would recurse
    // endlessly.
    return qc_Grey8AcqImage(toGrey8()).toGrey16();
}

qcPelBuffer<qcPackedRGB16Pel> qc_AcqImage::toPackedRGB16() const {
    if (!guard(qeAcqImagePacked16)) return {};
    // The three-plane image has to override toPackedRGB16, or the call below would come back here.
    // The unique_ptr frees it even when that conversion throws.
    const std::unique_ptr<qc_AcqImage> planes(qf_makeAcqImage(to3Plane()));
    return planes->toPackedRGB16();
}

qcPelBuffer<qcPackedRGB32Pel> qc_AcqImage::toPackedRGB32() const {
    if (!guard(qeAcqImagePacked32)) return {};
    const std::unique_ptr<qc_AcqImage> planes(qf_makeAcqImage(to3Plane()));
    return planes->toPackedRGB32();
}

qcPtrHandle<qcPelBufferRange16> qc_AcqImage::rangeTransform() const {
    throw qcAcqImage::NotSupported();
}
