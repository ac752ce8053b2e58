// The colour acquired images are not here yet: every way to one says so.
#include "acq/fifo/acqimage.h"
#include "acq/fifo/acqimage_impl.h"

qc_AcqImage* qf_makeColourAcqImage(const qcPelBuffer<q_UInt8>&, q_Int32) {
    throw qcAcqImage::NotSupported();
}
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB16Pel>&) {
    throw qcAcqImage::NotSupported();
}
qc_AcqImage* qf_makeAcqImage(const qcPelBuffer<qcPackedRGB32Pel>&) {
    throw qcAcqImage::NotSupported();
}
qc_AcqImage* qf_makeAcqImage(const qc3PlanePelBuffer&) {
    throw qcAcqImage::NotSupported();
}
