/// \file
/// The property set: one object that is every acquisition property at once, attached to one FIFO
/// in a fixed order and archived as groups of its persistent parts. A standard FIFO makes the
/// analog form, attaches it and hands it out as its property set.
#pragma once

#include <tqx/props/bright.h>
#include <tqx/props/callback_light.h>
#include <tqx/props/camera_control.h>
#include <tqx/props/custom.h>
#include <tqx/props/exposure.h>
#include <tqx/props/ibis_calib.h>
#include <tqx/props/ilut8.h>
#include <tqx/props/line_scan.h>
#include <tqx/props/roi_strobe.h>
#include <tqx/props/scaling.h>
#include <tqx/props/sync.h>
#include <tqx/props/timing.h>
#include <tqx/props/trig.h>

/// The 34 persistent parts share the one qcPersistent part; each keeps its own values and FIFO.
class qcAcqProps : public qcTriggerProp,
                   public qcTriggerFilterProp,
                   public qcStrobeProp,
                   public qcStrobeDelayProp,
                   public qcExposureProp,
                   public qcSettlingTimeProp,
                   public qcTimeoutProp,
                   public qcCameraPortProp,
                   public qcCameraLocationProp,
                   public qcMovePartCallbackProp,
                   public qcOverrunCallbackProp,
                   public qcCompleteCallbackProp,
                   public qcPelRootPoolProp,
                   public qcCtiProp,
                   public qcHorizAdjustProp,
                   public qcRoiProp,
                   public qcSyncProp,
                   public qcLightProp,
                   public qc8BitInputLutProp,
                   public qcContrastBrightnessProp,
                   public qcFirstPelOffsetProp,
                   public qcEncoderControlProp,
                   public qcEncoderProp,
                   public qcClippingProp,
                   public qcOffsetClampProp,
                   public qcAlphaColorProp,
                   public qcDigitalCameraControlProp,
                   public qcCameraTestProp,
                   public qcSampleProp,
                   public qcReadoutDirectionProp,
                   public qcIbisCameraCalibrationProp,
                   public qcCameraBandwidthProp,
                   public qcCustomProp,
                   public qcGigEVisionTransportProp,
                   public qcProfileCameraProp,
                   public qcRangeImageProp {
  public:
    /// Every part with its defaults, detached.
    qcAcqProps() = default;
    ~qcAcqProps() override = default;

    /// Attaches every part to the FIFO (not null) in the set's order; the parts that read from
    /// the FIFO or send their values do so as they attach. A part that throws leaves the parts
    /// before it attached and those after it untouched.
    void attach(qc_AcqFifo* fifo);

    /// Version 4: the set's version byte, then the persistent parts by the version that first
    /// held them. The camera location, pool, custom, transport, profile and range-image parts
    /// are never archived.
    int archive(qcArchive& a) override;

  protected:
    /// The eight parts of analog cameras, which the analog set's oldest version carries.
    void archiveAnalogParts(qcArchive& a);
};

/// The form a FIFO hands out: the set with a version of its own around the set's archive, whose
/// oldest version also carries the eight analog-camera parts.
class qcAnalogAcqProps : public qcAcqProps {
  public:
    qcAnalogAcqProps() = default;

    int archive(qcArchive& a) override;
};
