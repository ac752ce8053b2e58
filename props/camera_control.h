/// \file
/// Camera and digitiser controls: digital camera control, the camera port of a multi-port frame
/// grabber, the alpha colour, clipping, and the groups camera test, offset clamp, sample and
/// readout direction. The library passes the values on without interpreting them.
#pragma once

#include <tqx/props/prop_rows.h>

inline bool qf_inDigitalCameraControlRange(double v) {
    return v >= 5.0 && v <= 40.0;  // false for NaN
}

/// X(C, type, name, Name, default, rule, FIFO operation, first archive version)
/// Loading applies each value as it is read, so a refused double leaves the new flag applied.
#define qmDigitalCameraControlPropRows(X, C)                                                     \
    X(C, bool, flag3001, Flag3001, false, qf_anyValue, &qc_AcqFifo::setDigitalCameraControl3001, \
      0)                                                                                         \
    X(C, double, value3002, Value3002, 32.0, qf_inDigitalCameraControlRange,                     \
      &qc_AcqFifo::setDigitalCameraControl3002, 0)
/// Not negative, and attached below the FIFO's camera-port count.
#define qmCameraPortPropRows(X, C) \
    X(C, q_Int32, port, Port, 0, &C::portAccepted, &qc_AcqFifo::setCameraPort, 0)
/// Version 0 lacks the flag, which then loads as false.
#define qmAlphaColorPropRows(X, C)                                                         \
    X(C, bool, flag1012, Flag1012, false, qf_anyValue, &qc_AcqFifo::setAlphaColor1012, 1)  \
    X(C, q_Int32, value1010, Value1010, 9, qf_anyValue, &qc_AcqFifo::setAlphaColor1010, 0) \
    X(C, q_UInt8, value1013, Value1013, 0, qf_anyValue, &qc_AcqFifo::setAlphaColor1013, 0)
#define qmClippingPropRows(X, C)                                                          \
    X(C, bool, flag1014, Flag1014, true, qf_anyValue, &qc_AcqFifo::setClipping1014, 0)    \
    X(C, q_UInt8, value1015, Value1015, 15, qf_anyValue, &qc_AcqFifo::setClipping1015, 0) \
    X(C, q_UInt8, value1016, Value1016, 240, qf_anyValue, &qc_AcqFifo::setClipping1016, 0)
/// Groups: the class's apply operation sends every value, in row order.
#define qmCameraTestPropRows(X, C)                                      \
    X(C, bool, flag3003, Flag3003, false, qf_anyValue, qmNoForward, 0)  \
    X(C, q_Int32, value3004, Value3004, 0, qf_anyValue, qmNoForward, 0) \
    X(C, q_UInt8, value3005, Value3005, 0, qf_anyValue, qmNoForward, 0)
#define qmOffsetClampPropRows(X, C) \
    X(C, q_Int32, offsetClamp, OffsetClamp, 0, qf_anyValue, qmNoForward, 0)
#define qmSamplePropRows(X, C)                                          \
    X(C, q_Int32, value9011, Value9011, 1, qf_anyValue, qmNoForward, 0) \
    X(C, q_Int32, value9012, Value9012, 1, qf_anyValue, qmNoForward, 0)
#define qmReadoutDirectionPropRows(X, C)                               \
    X(C, bool, flag3006, Flag3006, false, qf_anyValue, qmNoForward, 0) \
    X(C, bool, flag3007, Flag3007, false, qf_anyValue, qmNoForward, 0)

// clang-format off
/// A digital camera's control values (driver properties 3001 and 3002), as a property of the
/// acquisition property set.
class qcDigitalCameraControlProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcDigitalCameraControlProp, qmDigitalCameraControlPropRows)
};

/// A FIFO that reports no camera ports sets no upper limit.
class qcCameraPortProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcCameraPortProp, qmCameraPortPropRows)
  private:
    bool portAccepted(q_Int32 port) const;
};

/// The alpha value of packed colour pels (driver properties 1010, 1012 and 1013), as a property of
/// the acquisition property set.
class qcAlphaColorProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcAlphaColorProp, qmAlphaColorPropRows)
};

/// Loading sends 1015 and 1016 before the flag.
class qcClippingProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcClippingProp, qmClippingPropRows)
};

/// A camera's test-pattern values, sent together, as a property of the acquisition property set.
class qcCameraTestProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcCameraTestProp, qmCameraTestPropRows)
};

/// The offset and clamp values, sent together, as a property of the acquisition property set.
class qcOffsetClampProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcOffsetClampProp, qmOffsetClampPropRows)
};

/// The sampling values, sent together, as a property of the acquisition property set.
class qcSampleProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcSampleProp, qmSamplePropRows)
};

/// The camera's readout direction, as a property of the acquisition property set.
class qcReadoutDirectionProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcReadoutDirectionProp, qmReadoutDirectionPropRows)
};
// clang-format on
