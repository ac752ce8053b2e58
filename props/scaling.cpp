/*
 * Keeps the range image values and passes them to the driver as one group, at attach and on later
 * changes. The driver's scale is not stored: applyRangeImageProp fetches it through
 * scaleFromDriver for each write. The property must therefore be attached before the group is
 * sent.
 */
#include <tqx/boards/driver_interface.h>
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/scaling.h>

qmDefineGroupSetters(qcRangeImageProp, qmRangeImagePropRows, applyRangeImageProp);
qmDefineRowArchive(qcRangeImageProp, qmRangeImagePropRows, 0, "props/scaling", 162, );

void qcRangeImageProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    const qcDriverPropertyRange* range7001 = fifo_->findPropertyRange(7001);
    const qcDriverPropertyRange* range7003 = fifo_->findPropertyRange(7003);
    // Both ranges are checked before either value is stored, so 7001 and 7003 change together or
    // not at all. The FIFO stays bound either way.
    if (!range7001 || !range7003) return;
    value7001_ = range7001->defaultValue;
    value7003_ = range7003->defaultValue;
    applyGroup();
}

double qcRangeImageProp::scaleFromDriver() const {
    if (!fifo_) throw NoFrameGrabber();
    qcDriverPropertyValue read{7004, -1, 0.0, 0, 0};
    fifo_->driverProperty(read);
    return read.valid != 0 ? read.value : 1.0;
}

// The driver-backed FIFO sends the group with the driver's scale in its place.
void qc_UnknownAcqFifo::applyRangeImageProp(qcRangeImageProp& p) {
    // Values go by position: 7001, 7003, 7004, 7006, 7007, 7019. The flag travels as a double, 1
    // as 1.0.
    const double values[] = {p.value7001(), p.value7003(), p.scaleFromDriver(),
                             p.value7006(), p.value7007(), static_cast<double>(p.flag7019())};
    writeDriverProperties(qf_driverPropertyGroups::kRangeImage, values);
}
