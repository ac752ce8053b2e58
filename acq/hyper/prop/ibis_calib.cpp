/*
 * Holds two flags and two byte values and archives them as one property level. The setters only
 * store: they check no range, and a new value goes no further than the member.
 */
#include "acq/hyper/prop/ibis_calib.h"

void qcIbisCameraCalibrationProp::setFlag3008(bool flag) {
    flag3008_ = flag;
}

void qcIbisCameraCalibrationProp::setValue3009(q_UInt8 value) {
    value3009_ = value;
}

void qcIbisCameraCalibrationProp::setValue3010(q_UInt8 value) {
    value3010_ = value;
}

void qcIbisCameraCalibrationProp::setFlag3011(bool flag) {
    flag3011_ = flag;
}

int qcIbisCameraCalibrationProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcIbisCameraCalibrationProp), 0,
                                   "acq/hyper/prop/ibis_calib", 124, [&](q_UInt8) {
                                       // This one chain serves saving and loading, so its order is
                                       // the stored layout and must stay as it is. Loading fills
                                       // the members directly, without the setters.
                                       a.archiveBool(flag3008_)
                                           .archiveUInt8(value3009_)
                                           .archiveUInt8(value3010_)
                                           .archiveBool(flag3011_);
                                   });
}
