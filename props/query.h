/// \file
/// Property queries: which kinds of property a FIFO's driver honours, answered kind by kind, with
/// the matching part of the FIFO's property set for each kind it honours.
#pragma once

#include <typeinfo>

#include <tqx/boards/driver_interface.h>
#include <tqx/props/acqprops.h>

class qc_UnknownAcqFifo;

/// X(accessor, property class, kind id), in the order of the query's operations. The kinds follow
/// neither this order nor the set's: trigger filter is kind 25, camera location kind 32.
#define qmPropertyQueryPairs(X)                                   \
    X(triggerProp, qcTriggerProp, 1)                              \
    X(triggerFilterProp, qcTriggerFilterProp, 25)                 \
    X(strobeProp, qcStrobeProp, 2)                                \
    X(strobeDelayProp, qcStrobeDelayProp, 3)                      \
    X(exposureProp, qcExposureProp, 4)                            \
    X(settlingTimeProp, qcSettlingTimeProp, 5)                    \
    X(timeoutProp, qcTimeoutProp, 6)                              \
    X(cameraPortProp, qcCameraPortProp, 7)                        \
    X(cameraLocationProp, qcCameraLocationProp, 32)               \
    X(movePartCallbackProp, qcMovePartCallbackProp, 8)            \
    X(overrunCallbackProp, qcOverrunCallbackProp, 9)              \
    X(completeCallbackProp, qcCompleteCallbackProp, 10)           \
    X(pelRootPoolProp, qcPelRootPoolProp, 11)                     \
    X(ctiProp, qcCtiProp, 12)                                     \
    X(horizAdjustProp, qcHorizAdjustProp, 13)                     \
    X(roiProp, qcRoiProp, 14)                                     \
    X(syncProp, qcSyncProp, 15)                                   \
    X(lightProp, qcLightProp, 16)                                 \
    X(inputLut8Prop, qc8BitInputLutProp, 17)                      \
    X(contrastBrightnessProp, qcContrastBrightnessProp, 18)       \
    X(firstPelOffsetProp, qcFirstPelOffsetProp, 19)               \
    X(encoderControlProp, qcEncoderControlProp, 20)               \
    X(encoderProp, qcEncoderProp, 21)                             \
    X(clippingProp, qcClippingProp, 22)                           \
    X(offsetClampProp, qcOffsetClampProp, 26)                     \
    X(alphaColorProp, qcAlphaColorProp, 23)                       \
    X(digitalCameraControlProp, qcDigitalCameraControlProp, 24)   \
    X(sampleProp, qcSampleProp, 28)                               \
    X(readoutDirectionProp, qcReadoutDirectionProp, 29)           \
    X(cameraTestProp, qcCameraTestProp, 27)                       \
    X(ibisCameraCalibrationProp, qcIbisCameraCalibrationProp, 30) \
    X(cameraBandwidthProp, qcCameraBandwidthProp, 31)             \
    X(customProp, qcCustomProp, 33)                               \
    X(gigEVisionTransportProp, qcGigEVisionTransportProp, 34)     \
    X(profileCameraProp, qcProfileCameraProp, 35)                 \
    X(rangeImageProp, qcRangeImageProp, 36)

/// What a reference accessor throws for a kind that is not honoured.
class qcPropertyBadCast : public std::bad_cast {
  public:
    /// "bad cast".
    const char* what() const noexcept override { return "bad cast"; }
};

/// Answers no for every kind, asking nothing: each pointer accessor gives null, each reference
/// accessor throws qcPropertyBadCast.
class qcAcqPropertyQuery {
  public:
    virtual ~qcAcqPropertyQuery() = default;

#define qmDeclareQueryPair(name, C, KIND) \
    virtual C* name();                    \
    virtual C& name##Ref();
    /// One pair per kind of qmPropertyQueryPairs: name() gives the set's part of that kind when
    /// the driver honours the kind, else null; nameRef() gives it by reference, else throws
    /// qcPropertyBadCast.
    ///@{
    qmPropertyQueryPairs(qmDeclareQueryPair)
    ///@}
#undef qmDeclareQueryPair
};

/// A driver FIFO's query: each call asks the driver (43 operation 3) about the pair's kind, and
/// nothing is kept between calls. A failed call raises the driver's error. Without 43 no kind is
/// honoured and nothing is asked. For an honoured kind with no property set stored, the pointer
/// accessor gives null and the reference accessor throws qcPropertyBadCast.
class qc_UnknownAcqPropertyQuery : public qcAcqPropertyQuery {
  public:
    /// Neither the interface nor the FIFO (which raises the driver's errors) is owned.
    qc_UnknownAcqPropertyQuery(qcIPropertySupport* support, const qc_UnknownAcqFifo& fifo)
        : support_(support), fifo_(fifo) {}

    /// Replaces the set whose parts are handed out (not owned; null: none).
    void setPropertySet(qcAcqProps* set) { set_ = set; }
    qcAcqProps* propertySet() const { return set_; }

#define qmDeclareQueryPair(name, C, KIND) \
    C* name() override;                   \
    C& name##Ref() override;
    qmPropertyQueryPairs(qmDeclareQueryPair)
#undef qmDeclareQueryPair

        private : bool supports(q_UInt32 kind) const;

    qcAcqProps* set_ = nullptr;
    qcIPropertySupport* support_;
    const qc_UnknownAcqFifo& fifo_;
};
