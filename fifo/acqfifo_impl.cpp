/*
 * Supplies the answers of a FIFO with no hardware behind it, which derived FIFOs override where a
 * driver can do better. Completions return empty results, setters ignore their values, and queries
 * give fixed neutral values. The one piece of state is the cached table of property ranges, filled
 * through the virtual loadPropertyRanges on the first look-up.
 */
#include <utility>

#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/threeplane.h>

// Searches linearly, so the first of several records with the same id wins. The result points into
// the cached vector, which therefore must not grow or be freed while a caller holds it. With the
// base's empty loadPropertyRanges the answer is null for every id.
const qcDriverPropertyRange* qc_AcqFifo::findPropertyRange(q_UInt32 id) {
    if (!ranges_) {
        // Stored before the load, so a load that throws is not repeated.
        ranges_ = std::make_unique<std::vector<qcDriverPropertyRange>>();
        loadPropertyRanges(*ranges_);
    }
    for (const qcDriverPropertyRange& r : *ranges_)
        if (r.id == id) return &r;
    return nullptr;
}

qc_AcqFifo::~qc_AcqFifo() = default;

// Returns at once without waiting for args.timeout. The body stands here because the header only
// forward-declares the buffer types, and returning one by value needs its full definition.
qcPelBuffer<q_UInt8> qc_AcqFifo::completeGrey8(const qcCompleteArgs&) {
    return {};
}
qcPelBuffer<q_UInt16> qc_AcqFifo::completeGrey16(const qcCompleteArgs&) {
    return {};
}
qcPelBuffer<qcPackedRGB16Pel> qc_AcqFifo::completePackedRGB16(const qcCompleteArgs&) {
    return {};
}
qcPelBuffer<qcPackedRGB32Pel> qc_AcqFifo::completePackedRGB32(const qcCompleteArgs&) {
    return {};
}
qc3PlanePelBuffer qc_AcqFifo::complete3Plane(const qcCompleteArgs&) {
    return {};
}
qcPtrHandle<qcAcqImage> qc_AcqFifo::completeAcqImage(const qcCompleteArgs&) {
    // The handle is set even though the image has no pels, so callers test the image, not the
    // handle.
    return qcPtrHandle<qcAcqImage>(new qcAcqImage);
}

bool qc_AcqFifo::queryOptionalCodeFlag(q_UInt32) {
    return false;
}
void qc_AcqFifo::setDriverProperty(qcDriverPropertyValue&) {}
// Leaves the record exactly as the caller filled it, including its validity.
void qc_AcqFifo::driverProperty(qcDriverPropertyValue&) {}
void qc_AcqFifo::noOpA() {}
void qc_AcqFifo::setCameraBandwidth(double) {}
bool qc_AcqFifo::alwaysFalseA() {
    return false;
}
void qc_AcqFifo::applyRangeImageProp(qcRangeImageProp&) {}
void qc_AcqFifo::applyProfileCameraProp(qcProfileCameraProp&) {}
void qc_AcqFifo::applyGigEVisionTransportProp(qcGigEVisionTransportProp&) {}
void qc_AcqFifo::applyCustomProperties(qcCustomProp&) {}
void qc_AcqFifo::applyIbisCameraCalibrationProp(qcIbisCameraCalibrationProp&) {}
void qc_AcqFifo::applyReadoutDirectionProp(qcReadoutDirectionProp&) {}
void qc_AcqFifo::applySampleProp(qcSampleProp&) {}
void qc_AcqFifo::applyCameraTestProp(qcCameraTestProp&) {}
void qc_AcqFifo::applyOffsetClampProp(qcOffsetClampProp&) {}
void qc_AcqFifo::applyTriggerFilterProp(qcTriggerFilterProp&) {}
void qc_AcqFifo::setEncoder5012(double) {}
q_UInt32 qc_AcqFifo::inputLutSize() {
    return 0;
}
bool qc_AcqFifo::alwaysFalseB() {
    return false;
}
double qc_AcqFifo::contrast() {
    return 0.5;
}
double qc_AcqFifo::brightness() {
    return 0.5;
}
bool qc_AcqFifo::ibisCalibration9013() {
    return false;
}
double qc_AcqFifo::exposure() {
    return 2e-5;
}
bool qc_AcqFifo::alwaysTrueA() {
    return true;
}
void qc_AcqFifo::loadPropertyRanges(std::vector<qcDriverPropertyRange>&) {}
const std::vector<q_UInt32>& qc_AcqFifo::supportedCodes() {
    // One empty list shared by all FIFOs, so the returned reference stays valid after the call.
    static const std::vector<q_UInt32> none;
    return none;
}
bool qc_AcqFifo::isValidMaster(qc_AcqFifo*) {
    return false;
}
bool qc_AcqFifo::alwaysFalseC() {
    return false;
}
bool qc_AcqFifo::poolStatus(qcPoolStatus&) {
    // The status words are not written, so a caller must check the result before reading them.
    return false;
}
void qc_AcqFifo::freePropertyRanges(void*, std::vector<qcDriverPropertyRange>& ranges) {
    // Swapping with a temporary gives the memory back, whereas clear() would keep the capacity.
    // Pointers to the records become invalid.
    std::vector<qcDriverPropertyRange>().swap(ranges);
}
bool qc_AcqFifo::trueWhenDriverBacked() {
    return false;
}
void qc_AcqFifo::noOpC() {}
q_UInt32 qc_AcqFifo::optionalGetA() {
    return 0;
}
q_Int32 qc_AcqFifo::optionalSet(q_UInt32) {
    return 0;
}
q_UInt32 qc_AcqFifo::optionalGetB() {
    return 0;
}
