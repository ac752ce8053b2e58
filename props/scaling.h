/// \file
/// The scaling set-up of a camera that delivers range images: five values the driver receives as
/// driver properties 7001, 7003, 7006, 7007 and 7019, all at once, with the driver's own scale
/// (7004) read back and written with them.
#pragma once

#include <tqx/props/prop_rows.h>

/// One group, in member order; none of it is archived.
#define qmRangeImagePropRows(X, C)                                                    \
    X(C, double, value7001, Value7001, 0.0, qf_anyValue, qmNoForward, qmNotArchived)  \
    X(C, double, value7003, Value7003, 0.0, qf_anyValue, qmNoForward, qmNotArchived)  \
    X(C, double, value7006, Value7006, 0.01, qf_anyValue, qmNoForward, qmNotArchived) \
    X(C, double, value7007, Value7007, 0.0, qf_anyValue, qmNoForward, qmNotArchived)  \
    X(C, q_UInt8, flag7019, Flag7019, 1, qf_anyValue, qmNoForward, qmNotArchived)

/// Attach takes 7001 and 7003 from the defaults of the driver's ranges and sends the group; when
/// either range is missing nothing is taken or sent. Setters store and, attached, send the group;
/// they refuse nothing. The archive holds no value.
// clang-format off
class qcRangeImageProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)
    qmPropertyError(NoFrameGrabber)
    qmPropertyRows(qcRangeImageProp, qmRangeImagePropRows)

    /// The scale the driver reports now as property 7004 (1.0 when it reports none); detached:
    /// NoFrameGrabber.
    double scaleFromDriver() const;
};
// clang-format on
