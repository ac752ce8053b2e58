/*
 * Row lists and macros generate the members of five value properties and of the GigE Vision
 * transport group; only attach is written out. It binds the group to a FIFO and then sends the
 * group if that FIFO has a range for property 7009 that yields a default.
 */
#include "acq/hyper/prop/timing.h"

#include "acq/fifo/acqfifo_impl.h"
#include "acq/fifo/driver_properties.h"
#include "acq/fifo/unknown_fifo.h"

qmDefineValueProperty(qcCtiProp, qmCtiPropRows, 0, "acq/hyper/prop/cti", 83, qmLoadReadThenApply);
qmDefineValueProperty(qcHorizAdjustProp, qmHorizAdjustPropRows, 0, "acq/hyper/prop/horizadj", 83,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcSettlingTimeProp, qmSettlingTimePropRows, 0, "acq/hyper/prop/settletm", 61,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcTimeoutProp, qmTimeoutPropRows, 0, "acq/hyper/prop/timeout", 75,
                      qmLoadReadThenApply);
qmDefineValueProperty(qcCameraBandwidthProp, qmCameraBandwidthPropRows, 0, "acq/hyper/prop/camban",
                      73, qmLoadReadThenApply);

qmDefineGroupSetters(qcGigEVisionTransportProp, qmGigEVisionTransportPropRows,
                     applyGigEVisionTransportProp);
// Nothing of the group is archived, and loading sends nothing.
qmDefineRowArchive(qcGigEVisionTransportProp, qmGigEVisionTransportPropRows, 0,
                   "acq/hyper/prop/transport", 119, );

void qcGigEVisionTransportProp::attach(qc_AcqFifo* fifo) {
    // Bound before the early return, so the group keeps its FIFO even when nothing is sent.
    fifo_ = &qf_propertyFifo(fifo);
    const qcDriverPropertyRange* range = fifo_->findPropertyRange(7009);
    // The null test must come first, since the range is dereferenced next. The default goes into
    // value7009_ before applyGroup runs.
    if (!range || !qf_propertyRangeDefaultInt32(*range, value7009_)) return;
    applyGroup();
}

qmDefineGroupApply(applyGigEVisionTransportProp, qcGigEVisionTransportProp,
                   qmGigEVisionTransportPropRows, kGigEVisionTransport);
