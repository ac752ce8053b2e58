/*
 * Drives the property set as one object: attaching binds its parts to one FIFO in a fixed order,
 * and archiving moves the persistent ones in a fixed order chosen by version. The parts do the
 * work; this code decides which is called, when, and for which version. The analog form wraps the
 * set's archive in a version of its own, so two version numbers precede the parts. The maker table
 * creates, attaches and deletes that analog form.
 */
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/internal/seams.h>
#include <tqx/props/acqprops.h>
#include <tqx/props/query.h>
#include <tqx/std/startup/internal/rows.h>

void qcAcqProps::attach(qc_AcqFifo* fifo) {
    // The result is dropped; the call stands first so that, if it throws, no part has been
    // attached yet.
    qf_propertyFifo(fifo);
    qcTriggerProp::attach(fifo);
    qcStrobeProp::attach(fifo);
    qcStrobeDelayProp::attach(fifo);
    qcCameraBandwidthProp::attach(fifo);
    qcExposureProp::attach(fifo);
    qcTimeoutProp::attach(fifo);
    qcCameraPortProp::attach(fifo);
    qcCameraLocationProp::attach(fifo);
    qcMovePartCallbackProp::attach(fifo);
    qcCompleteCallbackProp::attach(fifo);
    qcPelRootPoolProp::attach(fifo);
    qcCtiProp::attach(fifo);
    qcHorizAdjustProp::attach(fifo);
    qcRoiProp::attach(fifo);
    qcSyncProp::attach(fifo);
    qcLightProp::attach(fifo);
    qc8BitInputLutProp::attach(fifo);
    qcContrastBrightnessProp::attach(fifo);
    qcFirstPelOffsetProp::attach(fifo);
    qcEncoderControlProp::attach(fifo);
    qcEncoderProp::attach(fifo);
    qcClippingProp::attach(fifo);
    qcOffsetClampProp::attach(fifo);
    qcAlphaColorProp::attach(fifo);
    qcDigitalCameraControlProp::attach(fifo);
    qcSettlingTimeProp::attach(fifo);
    qcOverrunCallbackProp::attach(fifo);
    qcTriggerFilterProp::attach(fifo);
    qcCameraTestProp::attach(fifo);
    qcSampleProp::attach(fifo);
    qcReadoutDirectionProp::attach(fifo);
    qcIbisCameraCalibrationProp::attach(fifo);
    qcCustomProp::attach(fifo);
    qcGigEVisionTransportProp::attach(fifo);
    qcProfileCameraProp::attach(fifo);
    qcRangeImageProp::attach(fifo);
}

// Both archive methods below use this list, so its order is part of the archive format of each.
void qcAcqProps::archiveAnalogParts(qcArchive& a) {
    qc8BitInputLutProp::archive(a);
    qcContrastBrightnessProp::archive(a);
    qcFirstPelOffsetProp::archive(a);
    qcEncoderControlProp::archive(a);
    qcEncoderProp::archive(a);
    qcClippingProp::archive(a);
    qcAlphaColorProp::archive(a);
    qcDigitalCameraControlProp::archive(a);
}

int qcAcqProps::archive(qcArchive& a) {
    // The set's level has no persistent part of its own: the trigger, first, moves the shared one.
    if (qf_archiveVisited(this, sizeof(qcAcqProps))) return 1;
    // Storing writes 4; loading replaces it with the archive's number, which then selects the
    // groups. Version 1, for instance, moves the twelve parts that follow, the eight analog ones
    // and three more, and the remaining parts keep the values they had.
    q_UInt8 version = 4;
    a.archiveUInt8(version);
    if (version > 4) throw qcArchive::UnknownVersion("props/acqprops", 97);
    qcTriggerProp::archive(a);
    qcStrobeProp::archive(a);
    qcExposureProp::archive(a);
    qcTimeoutProp::archive(a);
    qcCameraPortProp::archive(a);
    qcMovePartCallbackProp::archive(a);
    qcCompleteCallbackProp::archive(a);
    qcCtiProp::archive(a);
    qcHorizAdjustProp::archive(a);
    qcRoiProp::archive(a);
    qcSyncProp::archive(a);
    qcLightProp::archive(a);
    if (version >= 1) {
        archiveAnalogParts(a);
        qcSettlingTimeProp::archive(a);
        qcOverrunCallbackProp::archive(a);
        qcStrobeDelayProp::archive(a);
    }
    if (version >= 2) {
        qcOffsetClampProp::archive(a);
        qcTriggerFilterProp::archive(a);
        qcCameraTestProp::archive(a);
        qcSampleProp::archive(a);
        qcReadoutDirectionProp::archive(a);
    }
    if (version >= 3) qcIbisCameraCalibrationProp::archive(a);
    if (version >= 4) qcCameraBandwidthProp::archive(a);
    // Reached only after the last part has moved, so a throw above leaves this level unmarked.
    qf_archiveMarkVisited(this, sizeof(qcAcqProps));
    return 0;
}

int qcAnalogAcqProps::archive(qcArchive& a) {
    // The analog set has the size and address of its qcAcqProps part, so its visited level is
    // keyed by its shared persistent part's address, which no other level of the set uses with
    // this size.
    const void* level = static_cast<const qcPersistent*>(this);
    if (qf_archiveVisited(level, sizeof(qcAnalogAcqProps))) return 1;
    q_UInt8 version = 1;
    a.archiveUInt8(version);
    if (version > 1) throw qcArchive::UnknownVersion("props/analog", 28);
    // With both versions 0, the set moves its twelve parts here and the eight analog parts follow
    // them. With 0 outside and 1 or more inside, the analog parts move within this call.
    qcAcqProps::archive(a);
    // Each is skipped by its own visited check when the set's part already moved it.
    if (version == 0) archiveAnalogParts(a);
    qf_archiveMarkVisited(level, sizeof(qcAnalogAcqProps));
    return 0;
}

// --- Makers --------------------------------------------------------------------------------------

namespace {

const qs_AcqPropsMaker kSetMaker = {
    [] { return new qcAnalogAcqProps; },
    [](qcAnalogAcqProps& set, qc_AcqFifo& implementation) {
        // Attaching comes first: if a part throws, the implementation is not given a half-attached
        // set.
        set.attach(&implementation);
        implementation.setQueryPropertySet(&set);
    },
    [](qcAnalogAcqProps* set) noexcept { delete set; },
};

}  // namespace

void qf_installPropertySetMakers() {
    // The table has static storage, so its address stays valid after this function returns.
    qf_setAcqPropsMaker(&kSetMaker);
    qf_installPropertyQueryMaker();
}
