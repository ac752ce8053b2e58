/// \file
/// The region of interest the frame grabber acquires, the filtering of the trigger input, the
/// strobe output and the strobe delay.
#pragma once

#include <tqx/geometry/qh_core/rect.h>
#include <tqx/props/prop_rows.h>

/// X(C, type, name, Name, default, rule, FIFO operation, first archive version)
/// Kept and archived only.
#define qmRoiPropRows(X, C) \
    X(C, q_Int32, roiExtraValue, RoiExtraValue, 0, qf_anyValue, qmNoForward, 1)
/// A group, in archive order (version 0 lacks the flag, which then loads as true); the FIFO
/// receives 6000, 6001, 6002 and then the flag.
#define qmTriggerFilterPropRows(X, C)                                     \
    X(C, bool, flag8022, Flag8022, true, qf_anyValue, qmNoForward, 1)     \
    X(C, double, value6000, Value6000, 5e-6, qf_anyValue, qmNoForward, 0) \
    X(C, double, value6001, Value6001, 0.0, qf_anyValue, qmNoForward, 0)  \
    X(C, double, value6002, Value6002, 0.0, qf_anyValue, qmNoForward, 0)
/// 1005 lies in [0, the maximum of the driver's range of 1005] when attached and published, else
/// in [0, +infinity].
#define qmStrobePropRows(X, C)                                                                  \
    X(C, bool, flag1004, Flag1004, false, qf_anyValue, &qc_AcqFifo::setStrobe1004, 0)           \
    X(C, double, value1005, Value1005, 2e-5, &C::strobeAccepted, &qc_AcqFifo::setStrobe1005, 0) \
    X(C, bool, flag1006, Flag1006, true, qf_anyValue, &qc_AcqFifo::setStrobe1006, 0)
/// Seconds. Attached, within the driver's range of 1007 when it publishes one; detached, anything
/// is stored and nothing is sent.
#define qmStrobeDelayPropRows(X, C) \
    X(C, double, strobeDelay, StrobeDelay, 0.0, &C::delayAccepted, &qc_AcqFifo::setStrobeDelay, 1)

// clang-format off
/// The region of interest the driver acquires (a qcPelRect), as a property of the acquisition
/// property set.
class qcRoiProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcRoiProp, qmRoiPropRows)

    /// The empty rectangle at the origin by default.
    const qcPelRect& roi() const { return roi_; }
    /// A rectangle whose origin is negative throws BadParams; attached, the FIFO gets it first.
    void setRoi(const qcPelRect& roi);

  private:
    qcPelRect roi_;
};

/// The trigger input filter, as a property of the acquisition property set.
class qcTriggerFilterProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcTriggerFilterProp, qmTriggerFilterPropRows)
};

/// The strobe output (driver properties 1004 to 1006), as a property of the acquisition property
/// set.
class qcStrobeProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcStrobeProp, qmStrobePropRows)
  private:
    bool strobeAccepted(double value) const;
};

/// The strobe delay in seconds, as a property of the acquisition property set.
class qcStrobeDelayProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcStrobeDelayProp, qmStrobeDelayPropRows)
  private:
    bool delayAccepted(double seconds) const;
};
// clang-format on
