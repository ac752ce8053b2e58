/*
 * Holds the exposure time and, once attached, passes changes to the FIFO; loading uses the same
 * checked setter as a caller.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/exposure.h>

void qcExposureProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
    exposure_ = fifo_->exposure();
}

void qcExposureProp::setExposure(double seconds) {
    // Negated because comparisons with NaN are false, so a plain "less than zero" test would
    // accept it.
    if (!(seconds >= 0.0)) throw BadParams();
    // The FIFO goes first: if it throws, the property keeps its old value.
    if (fifo_) fifo_->setExposure(seconds);
    exposure_ = seconds;
}

int qcExposureProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcExposureProp), 0, "props/exposure", 75,
                                   [&](q_UInt8) {
                                       double seconds = exposure_;
                                       a.archiveDouble(seconds);
                                       if (a.isLoading()) setExposure(seconds);
                                   });
}
