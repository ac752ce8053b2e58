#include <limits>

#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/driver_properties.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/roi_strobe.h>

// --- Region of interest ----------------------------------------------------------------------

qmDefineValueSetters(qcRoiProp, qmRoiPropRows);
qmDefinePlainAttach(qcRoiProp);

// A rectangle is always normalised, so its size is never negative: the origin is what is left to
// check, on the edges themselves.
void qcRoiProp::setRoi(const qcPelRect& roi) {
    if (roi.x0() < 0 || roi.y0() < 0) throw BadParams();
    if (fifo_) fifo_->setRoi(&roi);
    roi_ = roi;
}

// A stored rectangle that is not normalised is refused as bad content before anything changes.
int qcRoiProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcRoiProp), 1, "props/roi", 112,
                                   [&](q_UInt8 version) {
                                       qcPelRect rect = roi_;
                                       qf_archivePelRect(a, rect);
                                       if (a.isLoading()) setRoi(rect);
                                       if (version < 1) return;
                                       a.archiveInt32(roiExtraValue_);
                                   });
}

// --- Trigger filter ----------------------------------------------------------------------------

qmDefineGroupProperty(qcTriggerFilterProp, qmTriggerFilterPropRows, applyTriggerFilterProp, 1,
                      "props/triggerfilter", 171);

// The flag goes last, unlike in the archive.
void qc_UnknownAcqFifo::applyTriggerFilterProp(qcTriggerFilterProp& p) {
    const double values[] = {p.value6000(), p.value6001(), p.value6002(),
                             static_cast<double>(p.flag8022())};
    writeDriverProperties(qf_driverPropertyGroups::kTriggerFilter, values);
}

// --- Strobe ------------------------------------------------------------------------------------

qmDefineValueProperty(qcStrobeProp, qmStrobePropRows, 0, "props/strobe", 114, qmLoadReadThenApply);

bool qcStrobeProp::strobeAccepted(double value) const {
    double limit = std::numeric_limits<double>::infinity();
    if (fifo_) {
        if (const qcDriverPropertyRange* range = fifo_->findPropertyRange(1005))
            limit = range->maximum;
    }
    return value >= 0.0 && value <= limit;  // false for NaN
}

// --- Strobe delay ------------------------------------------------------------------------------

qmDefineValueSetters(qcStrobeDelayProp, qmStrobeDelayPropRows);
qmDefinePlainAttach(qcStrobeDelayProp);

bool qcStrobeDelayProp::delayAccepted(double seconds) const {
    if (!fifo_) return true;
    const qcDriverPropertyRange* range = fifo_->findPropertyRange(1007);
    return !range || (seconds >= range->minimum && seconds <= range->maximum);
}

// Version 0 kept an unsigned count of microseconds; storing always writes the seconds.
int qcStrobeDelayProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcStrobeDelayProp), 1, "props/strobe",
                                   200, [&](q_UInt8 version) {
                                       double seconds = strobeDelay_;
                                       if (version == 0) {
                                           q_UInt32 micro = 0;
                                           a.archiveUInt32(micro);
                                           seconds = micro * 1e-6;
                                       } else {
                                           a.archiveDouble(seconds);
                                       }
                                       if (a.isLoading()) setStrobeDelay(seconds);
                                   });
}
