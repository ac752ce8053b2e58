/*
 * Turns the header's row lists into the members of the camera and digitiser property classes.
 * Clipping is put together from three macros because it is loaded in another order than its rows
 * stand in. The group classes need a second macro for their apply operation, which sends the
 * values together, since their rows forward nothing themselves.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/camera_control.h>

qmDefineValueProperty(qcDigitalCameraControlProp, qmDigitalCameraControlPropRows, 0, "props/camctl",
                      80, qmLoadEachAsRead);
qmDefineValueProperty(qcCameraPortProp, qmCameraPortPropRows, 0, "props/camport", 89,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcAlphaColorProp, qmAlphaColorPropRows, 1, "props/alpha", 99,
                      qmLoadReadThenApply);

// The count is compared unsigned once the sign is checked, so no count refuses every port.
bool qcCameraPortProp::portAccepted(q_Int32 port) const {
    if (port < 0) return false;
    if (!fifo_) return true;
    const q_UInt32 count = fifo_->cameraPortCount();
    // With four ports reported, 0 to 3 pass and 4 is refused. The sign test has to come first,
    // since a count of 0 would let a negative port through here.
    return count == 0 || static_cast<q_UInt32>(port) < count;
}

qmDefineValueSetters(qcClippingProp, qmClippingPropRows);
qmDefinePlainAttach(qcClippingProp);
// The flag is the first row but the last value set, so loading reads all three rows before it
// calls a setter.
qmDefineRowArchive(qcClippingProp, qmClippingPropRows, 0, "props/clip", 91,
                   qmClippingPropRows(qmReadRow, qcClippingProp) setValue1015(value1015Loaded);
                   setValue1016(value1016Loaded); setFlag1014(flag1014Loaded););

qmDefineGroupProperty(qcCameraTestProp, qmCameraTestPropRows, applyCameraTestProp, 0,
                      "props/cameratest", 101);
qmDefineGroupProperty(qcOffsetClampProp, qmOffsetClampPropRows, applyOffsetClampProp, 0,
                      "props/offsetclamp", 67);
qmDefineGroupProperty(qcSampleProp, qmSamplePropRows, applySampleProp, 0, "props/sample", 88);
qmDefineGroupProperty(qcReadoutDirectionProp, qmReadoutDirectionPropRows, applyReadoutDirectionProp,
                      0, "props/readdir", 90);

qmDefineGroupApply(applyCameraTestProp, qcCameraTestProp, qmCameraTestPropRows, kCameraTest);
qmDefineGroupApply(applyOffsetClampProp, qcOffsetClampProp, qmOffsetClampPropRows, kOffsetClamp);
qmDefineGroupApply(applySampleProp, qcSampleProp, qmSamplePropRows, kSample);
qmDefineGroupApply(applyReadoutDirectionProp, qcReadoutDirectionProp, qmReadoutDirectionPropRows,
                   kReadoutDirection);
