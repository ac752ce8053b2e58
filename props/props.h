/// \file
/// The property classes and their errors, in the order start-up registers them.
#pragma once

#include <tqx/props/acqprops.h>
#include <tqx/props/bright.h>
#include <tqx/props/callback_light.h>
#include <tqx/props/camera_control.h>
#include <tqx/props/custom.h>
#include <tqx/props/exposure.h>
#include <tqx/props/ibis_calib.h>
#include <tqx/props/ilut8.h>
#include <tqx/props/line_scan.h>
#include <tqx/props/query.h>
#include <tqx/props/roi_strobe.h>
#include <tqx/props/scaling.h>
#include <tqx/props/sync.h>
#include <tqx/props/timing.h>
#include <tqx/props/trig.h>

// CLASS(Class) for a property class, ERROR(Class, code) for an error, each after its class.

/// Registered among the FIFO layer's classes, in two rows: the range-image property after the FIFO
/// errors, the custom property after the acquired image's error.
#define qmRangeImagePropertyTypes(CLASS, ERROR)    \
    CLASS(qcRangeImageProp)                        \
    ERROR(qcRangeImageProp::BadParams, 0x100009C8) \
    ERROR(qcRangeImageProp::NoFrameGrabber, 0x100009CB)
// The error row names a class nested in qcCustomPropertyBag, not in qcCustomProp, so the CLASS row
// and the ERROR row belong to different classes. The list is expanded twice: with
// qmDefinePropertyError, where 0x100009BA goes into the definitions of the exception and its
// archive body, and with qmRegisterPropertyError, which drops the code and registers the type
// alone. A row added here therefore gets both its definition and its registration. Rows have no
// separator between them, so a macro passed as CLASS or ERROR must bring its own semicolon where
// its expansion needs one, as qmRegisterPropertyError does.
#define qmCustomPropertyTypes(CLASS, ERROR) \
    CLASS(qcCustomProp)                     \
    ERROR(qcCustomPropertyBag::BadParams, 0x100009BA)
// Joins both lists so that one expansion defines the errors of both. With qmNoClass as CLASS the
// class rows vanish, which leaves three definitions: 0x100009C8, 0x100009CB and 0x100009BA.
// Registration must not go through this macro: qf_registerRangeImagePropertyTypes and
// qf_registerCustomPropertyTypes each expand their own list, which lets start-up place other
// classes between the two, whereas the joined list would register them back to back. A further
// list with a registration function of its own has to be added here too, or its errors would be
// registered without being defined by this expansion. CLASS and ERROR are handed on as bare macro
// names and expand only inside the inner lists.
#define qmFifoRowPropertyTypes(CLASS, ERROR) \
    qmRangeImagePropertyTypes(CLASS, ERROR) qmCustomPropertyTypes(CLASS, ERROR)

/// Registered in the property layer's own row.
#define qmPropertyTypes(CLASS, ERROR)                            \
    CLASS(qcTriggerProp)                                         \
    ERROR(qcTriggerProp::BadParams, 0x10000988)                  \
    CLASS(qcContrastBrightnessProp)                              \
    ERROR(qcContrastBrightnessProp::BadParams, 0x10000984)       \
    CLASS(qcIbisCameraCalibrationProp)                           \
    ERROR(qcIbisCameraCalibrationProp::BadParams, 0x100009C2)    \
    CLASS(qcExposureProp)                                        \
    ERROR(qcExposureProp::BadParams, 0x10000985)                 \
    CLASS(qcSyncProp)                                            \
    ERROR(qcSyncProp::NoFrameGrabber, 0x10000995)                \
    CLASS(qcGigEVisionTransportProp)                             \
    ERROR(qcGigEVisionTransportProp::BadParams, 0x100009C6)      \
    ERROR(qcGigEVisionTransportProp::NoFrameGrabber, 0x100009C9) \
    CLASS(qcCtiProp)                                             \
    ERROR(qcCtiProp::BadParams, 0x10000990)                      \
    ERROR(qcCtiProp::NoFrameGrabber, 0x10000992)                 \
    CLASS(qcDigitalCameraControlProp)                            \
    ERROR(qcDigitalCameraControlProp::BadParams, 0x100009A9)     \
    CLASS(qcOffsetClampProp)                                     \
    CLASS(qcCameraPortProp)                                      \
    ERROR(qcCameraPortProp::BadParams, 0x10000982)               \
    ERROR(qcCameraPortProp::NoFrameGrabber, 0x10000983)          \
    CLASS(qcAlphaColorProp)                                      \
    CLASS(qcFirstPelOffsetProp)                                  \
    ERROR(qcFirstPelOffsetProp::BadParams, 0x100009A5)           \
    CLASS(qcEncoderProp)                                         \
    ERROR(qcEncoderProp::BadParams, 0x100009A6)                  \
    ERROR(qcEncoderProp::NoFrameGrabber, 0x100009A7)             \
    CLASS(qcEncoderControlProp)                                  \
    CLASS(qcCameraTestProp)                                      \
    CLASS(qcRoiProp)                                             \
    ERROR(qcRoiProp::BadParams, 0x10000991)                      \
    ERROR(qcRoiProp::NoFrameGrabber, 0x10000994)                 \
    CLASS(qcReadoutDirectionProp)                                \
    CLASS(qcHorizAdjustProp)                                     \
    ERROR(qcHorizAdjustProp::BadParams, 0x1000099A)              \
    ERROR(qcHorizAdjustProp::NoFrameGrabber, 0x1000099B)         \
    CLASS(qcSettlingTimeProp)                                    \
    CLASS(qcCameraBandwidthProp)                                 \
    ERROR(qcCameraBandwidthProp::BadParams, 0x100009C4)          \
    CLASS(qcClippingProp)                                        \
    CLASS(qcTriggerFilterProp)                                   \
    ERROR(qcTriggerFilterProp::BadParams, 0x100009AD)            \
    CLASS(qcStrobeProp)                                          \
    ERROR(qcStrobeProp::BadParams, 0x10000987)                   \
    CLASS(qcStrobeDelayProp)                                     \
    ERROR(qcStrobeDelayProp::BadParams, 0x100009AA)              \
    CLASS(qcProfileCameraProp)                                   \
    ERROR(qcProfileCameraProp::BadParams, 0x100009C7)            \
    ERROR(qcProfileCameraProp::NoFrameGrabber, 0x100009CA)       \
    CLASS(qcSampleProp)                                          \
    CLASS(qcTimeoutProp)                                         \
    ERROR(qcTimeoutProp::BadParams, 0x10000986)                  \
    CLASS(qcMovePartCallbackProp)                                \
    CLASS(qcCompleteCallbackProp)                                \
    CLASS(qcOverrunCallbackProp)                                 \
    CLASS(qcLightProp)                                           \
    ERROR(qcLightProp::BadParams, 0x10000996)                    \
    ERROR(qcLightProp::NotSupported, 0x100009A4)                 \
    CLASS(qc8BitInputLutProp)                                    \
    ERROR(qc8BitInputLutProp::BadParams, 0x100009B9)             \
    CLASS(qcAcqProps)                                            \
    ERROR(qcPelRootPoolProp::BadParams, 0x100009C3)              \
    ERROR(qcCameraLocationProp::BadParams, 0x100009AE)           \
    CLASS(qcAnalogAcqProps)
