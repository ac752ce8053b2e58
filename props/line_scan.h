/// \file
/// Line-scan acquisition and laser-profile cameras: the offset of the first pel of a line, the
/// encoder-control switch, the encoder set-up of a line-scan frame grabber, and the settings of a
/// profile camera.
#pragma once

#include <tqx/props/prop_rows.h>

inline bool qf_firstPelOffsetAccepted(q_Int8 v) {
    return v >= 0;  // 0 to 127
}
inline bool qf_encoder5009Accepted(q_Int32 v) {
    return v >= 0 && v <= 65535;
}

/// X(C, type, name, Name, default, rule, FIFO operation, first archive version)
#define qmFirstPelOffsetPropRows(X, C)                                         \
    X(C, q_Int8, firstPelOffset, FirstPelOffset, 0, qf_firstPelOffsetAccepted, \
      &qc_AcqFifo::setFirstPelOffset, 0)
#define qmEncoderControlPropRows(X, C)                                                             \
    X(C, bool, encoderControl, EncoderControl, false, qf_anyValue, &qc_AcqFifo::setEncoderControl, \
      0)
/// The values of their own; the encoder flags and integer pairs are set in pairs (below). The
/// archive, versions 0 to 5, is written by hand: these versions are only where each value starts.
#define qmEncoderPropRows(X, C)                                                                    \
    X(C, bool, flag5001, Flag5001, false, qf_anyValue, &qc_AcqFifo::setEncoder5001, 0)             \
    X(C, bool, flag5002, Flag5002, true, qf_anyValue, &qc_AcqFifo::setEncoder5002, 0)              \
    X(C, q_Int32, encoderPort, EncoderPort, 0, &C::encoderPortAccepted,                            \
      &qc_AcqFifo::setEncoderPort, 0)                                                              \
    X(C, q_Int32, value5005, Value5005, 0, qf_anyValue, &qc_AcqFifo::setEncoder5005, 0)            \
    X(C, bool, flag5004, Flag5004, true, qf_anyValue, &qc_AcqFifo::setEncoder5004, 0)              \
    X(C, bool, flag5007, Flag5007, false, qf_anyValue, &qc_AcqFifo::setEncoder5007, 3)             \
    X(C, q_Int32, extraValue, ExtraValue, 0, qf_anyValue, qmNoForward, 4)                          \
    X(C, q_Int32, value5009, Value5009, 0, qf_encoder5009Accepted, &qc_AcqFifo::setEncoder5009, 4) \
    X(C, bool, flag5010, Flag5010, false, qf_anyValue, &qc_AcqFifo::setEncoder5010, 4)             \
    X(C, bool, flag5011, Flag5011, true, qf_anyValue, &qc_AcqFifo::setEncoder5011, 5)              \
    X(C, double, value5012, Value5012, 0.01, qf_anyValue, &qc_AcqFifo::setEncoder5012,             \
      qmNotArchived)                                                                               \
    X(C, q_Int32, value5014, Value5014, 0, qf_anyValue, &qc_AcqFifo::setEncoder5014,               \
      qmNotArchived)                                                                               \
    X(C, q_Int32, value5013, Value5013, 0, qf_anyValue, &qc_AcqFifo::setEncoder5013, qmNotArchived)
/// One group, in the order the FIFO receives it; none of it is archived.
#define qmProfileCameraPropRows(X, C)                                                  \
    X(C, double, value7010, Value7010, 0.0, qf_anyValue, qmNoForward, qmNotArchived)   \
    X(C, double, value7011, Value7011, 200.0, qf_anyValue, qmNoForward, qmNotArchived) \
    X(C, q_Int32, value7012, Value7012, 1, qf_anyValue, qmNoForward, qmNotArchived)    \
    X(C, q_Int32, value7013, Value7013, 1, qf_anyValue, qmNoForward, qmNotArchived)    \
    X(C, q_Int32, value7014, Value7014, 2, qf_anyValue, qmNoForward, qmNotArchived)    \
    X(C, q_UInt8, flag7017, Flag7017, 0, qf_anyValue, qmNoForward, qmNotArchived)      \
    X(C, q_Int32, value7018, Value7018, 0, qf_anyValue, qmNoForward, qmNotArchived)

// clang-format off
/// The offset of the first pel of a line, as a property of the acquisition property set.
class qcFirstPelOffsetProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyRows(qcFirstPelOffsetProp, qmFirstPelOffsetPropRows)
};

/// Whether encoder control is on, as a property of the acquisition property set.
class qcEncoderControlProp : public virtual qcPersistent {
  public:
    qmPropertyRows(qcEncoderControlProp, qmEncoderControlPropRows)
};

/// Attach takes 5011 from the driver's range of 5011 (kind 1: true unless its default is at most
/// 0.5) and sends it, then always sends 5012, 5013 and 5014.
class qcEncoderProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcEncoderProp, qmEncoderPropRows)

    /// Both flags in one call; the any-flag is A or B.
    ///@{
    bool encoderFlagAny() const { return encoderFlagAny_; }
    bool encoderFlagA() const { return encoderFlagA_; }
    bool encoderFlagB() const { return encoderFlagB_; }
    void setEncoderFlags(bool a, bool b);
    ///@}
    /// Both integers in one call: 1 <= first <= 32767 and 0 <= second <= 15, else BadParams.
    ///@{
    q_Int32 encoderIntFirst() const { return encoderIntFirst_; }
    q_Int32 encoderIntSecond() const { return encoderIntSecond_; }
    void setEncoderIntPair(q_Int32 first, q_Int32 second);
    ///@}

  private:
    /// Not negative; attached to a FIFO that reports encoder ports, below their count.
    bool encoderPortAccepted(q_Int32 port) const;

    bool encoderFlagAny_ = false;
    bool encoderFlagA_ = false;
    bool encoderFlagB_ = false;
    q_Int32 encoderIntFirst_ = 3;
    q_Int32 encoderIntSecond_ = 0;
};

/// Attach takes 7018, 7011 and 7010 from the defaults of the driver's ranges and sends the group;
/// without a usable range of 7018 nothing is taken or sent. Setters store and, attached, send the
/// group; they refuse nothing.
class qcProfileCameraProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcProfileCameraProp, qmProfileCameraPropRows)
};
// clang-format on
