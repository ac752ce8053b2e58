/// \file
/// Timing and transfer settings of a camera or frame grabber: the CTI value, the horizontal
/// adjustment, the settling time, the completion timeout, the camera's share of the bus bandwidth,
/// and the GigE Vision transport set-up.
#pragma once

#include <tqx/props/prop_rows.h>
#include <tqx/std/startup/acqdata.h>

/// X(C, type, name, Name, default, rule, FIFO operation, first archive version)
#define qmCtiPropRows(X, C) \
    X(C, double, cti, Cti, qf_ctiPropDefault(), qf_atLeastZero, &qc_AcqFifo::setCti, 0)
#define qmHorizAdjustPropRows(X, C)                                                     \
    X(C, double, horizAdjust, HorizAdjust, qf_horizAdjustPropDefault(), qf_atLeastZero, \
      &qc_AcqFifo::setHorizAdjust, 0)
#define qmSettlingTimePropRows(X, C) \
    X(C, double, settlingTime, SettlingTime, 0.0, qf_anyValue, &qc_AcqFifo::setSettlingTime, 0)
/// Seconds; +infinity waits without limit.
#define qmTimeoutPropRows(X, C)                                             \
    X(C, double, timeout, Timeout, qf_timeoutPropDefault(), qf_atLeastZero, \
      &qc_AcqFifo::setTimeout, 0)
/// The fraction of the bus bandwidth.
#define qmCameraBandwidthPropRows(X, C) \
    X(C, double, bandwidth, Bandwidth, 1.0, qf_inUnitRange, &qc_AcqFifo::setCameraBandwidth, 0)
/// One group (7015, 7009, 6005); none of it is archived.
#define qmGigEVisionTransportPropRows(X, C)                                          \
    X(C, double, value7015, Value7015, 2.0, qf_anyValue, qmNoForward, qmNotArchived) \
    X(C, q_Int32, value7009, Value7009, 0, qf_anyValue, qmNoForward, qmNotArchived)  \
    X(C, q_Int32, value6005, Value6005, 3, qf_anyValue, qmNoForward, qmNotArchived)

// clang-format off
/// The camera's CTI value, as a property of the acquisition property set.
class qcCtiProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcCtiProp, qmCtiPropRows)
};

/// The horizontal adjustment, as a property of the acquisition property set.
class qcHorizAdjustProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcHorizAdjustProp, qmHorizAdjustPropRows)
};

/// Any settling time is taken, a negative one too.
class qcSettlingTimeProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcSettlingTimeProp, qmSettlingTimePropRows)
};

/// The driver's acquisition timeout in seconds, as a property of the acquisition property set.
class qcTimeoutProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcTimeoutProp, qmTimeoutPropRows)
};

/// The camera's bandwidth, as a property of the acquisition property set.
class qcCameraBandwidthProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcCameraBandwidthProp, qmCameraBandwidthPropRows)
};

/// Attach takes 7009 from the default of the driver's range of 7009 and sends the group; without
/// such a range (or with a default no 32-bit integer holds) nothing is taken or sent. Setters
/// store and, attached, send the group; they refuse nothing.
class qcGigEVisionTransportProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcGigEVisionTransportProp, qmGigEVisionTransportPropRows)
};
// clang-format on
