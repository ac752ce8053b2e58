/*
 * Keeps the exposure time at zero or above, passing loaded values through the same check as set
 * ones.
 */
#include "acq/hyper/prop/exposure.h"

void qcExposureProp::setExposure(double seconds) {
    // The negated test also refuses NaN, which fails every comparison; +infinity passes.
    if (!(seconds >= 0.0)) throw BadParams();
    exposure_ = seconds;
}

int qcExposureProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcExposureProp), 0,
                                   "acq/hyper/prop/exposure", 75, [&](q_UInt8) {
                                       // Archiving through a local leaves exposure_ unchanged when
                                       // setExposure refuses the loaded value.
                                       double seconds = exposure_;
                                       a.archiveDouble(seconds);
                                       if (a.isLoading()) setExposure(seconds);
                                   });
}
