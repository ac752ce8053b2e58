// The property classes and their errors, in the order start-up registers them.
#pragma once

#include "acq/hyper/prop/bright.h"
#include "acq/hyper/prop/camera_control.h"
#include "acq/hyper/prop/exposure.h"
#include "acq/hyper/prop/ibis_calib.h"
#include "acq/hyper/prop/sync.h"
#include "acq/hyper/prop/timing.h"
#include "acq/hyper/prop/trig.h"

// CLASS(Class) for a property class, ERROR(Class, code) for an error, each after its class.
#define qmPropertyTypes(CLASS, ERROR)                         \
    CLASS(qcTriggerProp)                                      \
    ERROR(qcTriggerProp::BadParams, 0x10000988)               \
    CLASS(qcContrastBrightnessProp)                           \
    ERROR(qcContrastBrightnessProp::BadParams, 0x10000984)    \
    CLASS(qcIbisCameraCalibrationProp)                        \
    ERROR(qcIbisCameraCalibrationProp::BadParams, 0x100009C2) \
    CLASS(qcExposureProp)                                     \
    ERROR(qcExposureProp::BadParams, 0x10000985)              \
    CLASS(qcSyncProp)                                         \
    ERROR(qcSyncProp::NoFrameGrabber, 0x10000995)             \
    CLASS(qcGigEVisionTransportProp)                          \
    ERROR(qcGigEVisionTransportProp::BadParams, 0x100009C6)   \
    ERROR(qcGigEVisionTransportProp::NoFrameGrabber, 0x100009C9) \
    CLASS(qcCtiProp)                                          \
    ERROR(qcCtiProp::BadParams, 0x10000990)                   \
    ERROR(qcCtiProp::NoFrameGrabber, 0x10000992)              \
    CLASS(qcDigitalCameraControlProp)                         \
    ERROR(qcDigitalCameraControlProp::BadParams, 0x100009A9)  \
    CLASS(qcOffsetClampProp)                                  \
    CLASS(qcCameraPortProp)                                   \
    ERROR(qcCameraPortProp::BadParams, 0x10000982)            \
    ERROR(qcCameraPortProp::NoFrameGrabber, 0x10000983)       \
    CLASS(qcAlphaColorProp)                                   \
    CLASS(qcCameraTestProp)                                   \
    CLASS(qcReadoutDirectionProp)                             \
    CLASS(qcHorizAdjustProp)                                  \
    ERROR(qcHorizAdjustProp::BadParams, 0x1000099A)           \
    ERROR(qcHorizAdjustProp::NoFrameGrabber, 0x1000099B)      \
    CLASS(qcSettlingTimeProp)                                 \
    CLASS(qcCameraBandwidthProp)                              \
    ERROR(qcCameraBandwidthProp::BadParams, 0x100009C4)       \
    CLASS(qcClippingProp)                                     \
    CLASS(qcSampleProp)                                       \
    CLASS(qcTimeoutProp)                                      \
    ERROR(qcTimeoutProp::BadParams, 0x10000986)
