/*
 * Generates the camera-side property classes from their row lists through shared macros; only the
 * port check is written by hand. The group properties appear twice: first their definition, which
 * names an apply operation of qc_AcqFifo, then the body for that operation. Both take the same row
 * list, so a change to a list reaches both.
 */
#include "acq/hyper/prop/camera_control.h"

#include "acq/fifo/acqfifo_impl.h"
#include "acq/fifo/driver_properties.h"
#include "acq/fifo/unknown_fifo.h"

qmDefineValueProperty(qcDigitalCameraControlProp, qmDigitalCameraControlPropRows, 0,
                      "acq/hyper/prop/camctl", 80, qmLoadEachAsRead);
qmDefineValueProperty(qcCameraPortProp, qmCameraPortPropRows, 0, "acq/hyper/prop/camport", 89,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcAlphaColorProp, qmAlphaColorPropRows, 1, "acq/hyper/prop/alpha", 99,
                      qmLoadReadThenApply);

// The count is compared unsigned once the sign is checked, so no count refuses every port.
bool qcCameraPortProp::portAccepted(q_Int32 port) const {
    // Must come before the cast below, which would turn -1 into 4294967295.
    if (port < 0) return false;
    // Without a FIFO there is no port count to compare with, so any port from 0 up is accepted.
    if (!fifo_) return true;
    const q_UInt32 count = fifo_->cameraPortCount();
    // With a count of 4, port 3 passes and port 4 does not; a count of 0 sets no upper limit.
    return count == 0 || static_cast<q_UInt32>(port) < count;
}

qmDefineValueSetters(qcClippingProp, qmClippingPropRows);
qmDefinePlainAttach(qcClippingProp);
// The load part lists the row reads ahead of the setters, and sets both values before flag 1014.
qmDefineRowArchive(qcClippingProp, qmClippingPropRows, 0, "acq/hyper/prop/clip", 91,
                   qmClippingPropRows(qmReadRow, qcClippingProp) setValue1015(value1015Loaded);
                   setValue1016(value1016Loaded); setFlag1014(flag1014Loaded););

qmDefineGroupProperty(qcCameraTestProp, qmCameraTestPropRows, applyCameraTestProp, 0,
                      "acq/hyper/prop/cameratest", 101);
qmDefineGroupProperty(qcOffsetClampProp, qmOffsetClampPropRows, applyOffsetClampProp, 0,
                      "acq/hyper/prop/offsetclamp", 67);
qmDefineGroupProperty(qcSampleProp, qmSamplePropRows, applySampleProp, 0, "acq/hyper/prop/sample",
                      88);
qmDefineGroupProperty(qcReadoutDirectionProp, qmReadoutDirectionPropRows, applyReadoutDirectionProp,
                      0, "acq/hyper/prop/readdir", 90);

// The operation named here must match the one given in the property's definition above.
qmDefineGroupApply(applyCameraTestProp, qcCameraTestProp, qmCameraTestPropRows, kCameraTest);
qmDefineGroupApply(applyOffsetClampProp, qcOffsetClampProp, qmOffsetClampPropRows, kOffsetClamp);
qmDefineGroupApply(applySampleProp, qcSampleProp, qmSamplePropRows, kSample);
qmDefineGroupApply(applyReadoutDirectionProp, qcReadoutDirectionProp, qmReadoutDirectionPropRows,
                   kReadoutDirection);
