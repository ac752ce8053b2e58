/*
 * Holds four calibration values and sends them to the driver as one group. Attaching, each setter
 * and loading all end in apply, which passes the property itself to the FIFO; the driver-backed
 * FIFO then reads the fields back through the getters.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/ibis_calib.h>

void qcIbisCameraCalibrationProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    // Must come before apply, which would otherwise send the property's own flag instead of the
    // one the FIFO reports.
    flag3008_ = fifo_->ibisCalibration9013();
    apply();
}

// The group goes as a whole, so each setter stores its field first.
void qcIbisCameraCalibrationProp::apply() {
    if (fifo_) fifo_->applyIbisCameraCalibrationProp(*this);
}

void qcIbisCameraCalibrationProp::setFlag3008(bool flag) {
    flag3008_ = flag;
    apply();
}

void qcIbisCameraCalibrationProp::setValue3009(q_UInt8 value) {
    value3009_ = value;
    apply();
}

void qcIbisCameraCalibrationProp::setValue3010(q_UInt8 value) {
    value3010_ = value;
    apply();
}

void qcIbisCameraCalibrationProp::setFlag3011(bool flag) {
    flag3011_ = flag;
    apply();
}

int qcIbisCameraCalibrationProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcIbisCameraCalibrationProp), 0,
                                   "props/ibis_calib", 124, [&](q_UInt8) {
                                       // The fields are read in place and sent once after the
                                       // fourth, so a read that throws part-way may leave earlier
                                       // fields changed but sends nothing.
                                       a.archiveBool(flag3008_)
                                           .archiveUInt8(value3009_)
                                           .archiveUInt8(value3010_)
                                           .archiveBool(flag3011_);
                                       if (a.isLoading()) apply();
                                   });
}

// The driver-backed FIFO sends the group as driver properties, one record per field.
void qc_UnknownAcqFifo::applyIbisCameraCalibrationProp(qcIbisCameraCalibrationProp& p) {
    // The values carry no names, so their order must match the group's property order, 3008 to
    // 3011. Flags travel as 0.0 or 1.0.
    const double values[] = {static_cast<double>(p.flag3008()), static_cast<double>(p.value3009()),
                             static_cast<double>(p.value3010()), static_cast<double>(p.flag3011())};
    writeDriverProperties(qf_driverPropertyGroups::kIbisCameraCalibration, values);
}
