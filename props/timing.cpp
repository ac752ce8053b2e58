/*
 * Builds the timing properties from their row tables. Five hold a single value that a setter
 * checks by its row's rule and forwards to its own FIFO operation; the GigE Vision transport
 * values instead travel together. Only that group takes a value from the driver when attached.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/timing.h>

qmDefineValueProperty(qcCtiProp, qmCtiPropRows, 0, "props/cti", 83, qmLoadReadThenApply);
qmDefineValueProperty(qcHorizAdjustProp, qmHorizAdjustPropRows, 0, "props/horizadj", 83,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcSettlingTimeProp, qmSettlingTimePropRows, 0, "props/settletm", 61,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcTimeoutProp, qmTimeoutPropRows, 0, "props/timeout", 75,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcCameraBandwidthProp, qmCameraBandwidthPropRows, 0, "props/camban", 73,
                      qmLoadReadThenApply);

qmDefineGroupSetters(qcGigEVisionTransportProp, qmGigEVisionTransportPropRows,
                     applyGigEVisionTransportProp);
// Nothing of the group is archived, and loading sends nothing.
qmDefineRowArchive(qcGigEVisionTransportProp, qmGigEVisionTransportPropRows, 0, "props/transport",
                   119, );

// Only 7009 comes from the driver; 7015 and 6005 are sent as they stand, 2.0 and 3 in a new
// property.
void qcGigEVisionTransportProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    const qcDriverPropertyRange* range = fifo_->findPropertyRange(7009);
    // The conversion fills value7009_ itself, so it must precede applyGroup. A default of 3e9
    // exceeds 2147483647 and ends the attach here, with the FIFO already bound.
    if (!range || !qf_propertyRangeDefaultInt32(*range, value7009_)) return;
    applyGroup();
}

qmDefineGroupApply(applyGigEVisionTransportProp, qcGigEVisionTransportProp,
                   qmGigEVisionTransportPropRows, kGigEVisionTransport);
