/// \file
/// The implementation behind every public FIFO, and the one object the property classes talk to.
///
/// qc_AcqFifo has one virtual operation per FIFO service, in a fixed order: driver flags and
/// counts, completions into every result type, every property value, the callbacks, the pel-root
/// pool, triggering and master/slave operation, driver state and bookkeeping. The base answers
/// what a FIFO without hardware would; the driver-backed FIFO (qc_UnknownAcqFifo) forwards to the
/// driver module. The base also keeps the driver's property ranges, loaded on the first look-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acq/boards/callback.h"
#include "acq/boards/driver_interface.h"
#include "defs/qh_core/rect.h"
#include "std/handle.h"
#include "std/pelbuf/pelpool.h"
#include "std/pelbuf/peltypes.h"
#include "std/startup/acqdata.h"
#include "std/types.h"

template <class T>
class qcPelBuffer;
class qc3PlanePelBuffer;
class qcAcqImage;
struct qcAcquireInfo;
struct qcTriggerModelRecord;
class qcAcqProps;
class qcRangeImageProp;
class qcProfileCameraProp;
class qcGigEVisionTransportProp;
class qcCustomProp;
class qcIbisCameraCalibrationProp;
class qcReadoutDirectionProp;
class qcSampleProp;
class qcCameraTestProp;
class qcOffsetClampProp;
class qcTriggerFilterProp;
class qc_UnknownAcqPropertyQuery;

/// A sync source: the process-wide handle of its record (qf_syncSourceById).
using qcSyncSource = qcSyncSourceHandle;

/// The pel pool's status as the driver reports it; its words mean what the driver says.
struct qcPoolStatus {
    q_UInt32 word[8];
};

using qcAcquireInfoCallback = qcCallback1<const qcAcquireInfo&>;

/// What every completion takes.
struct qcCompleteArgs {
    q_UInt8 makeLocal = 0;          ///< bring pels a peer holds into local memory
    double timeout = 0;             ///< seconds; +infinity waits for ever
    q_UInt8 driverFlag = 0;         ///< handed to the driver as it is
    q_UInt32* completed = nullptr;  ///< may be null
    qcAcquireInfo* info = nullptr;  ///< may be null
};

class qc_AcqFifo {
  public:
    qc_AcqFifo() = default;
    qc_AcqFifo(const qc_AcqFifo&) = delete;
    qc_AcqFifo& operator=(const qc_AcqFifo&) = delete;

    /// The first record of the driver's property ranges with this id, or null. The first look-up
    /// loads the ranges (loadPropertyRanges) once; a load that throws keeps what it read and is
    /// not repeated. The record lives as long as the FIFO. Not safe against a concurrent first
    /// look-up on the same FIFO.
    const qcDriverPropertyRange* findPropertyRange(q_UInt32 id);

    // --- The operations, in their order ----------------------------------------------------------
    virtual bool queryCodeFlag(q_UInt32 code) = 0;  // 1
    virtual bool queryOptionalCodeFlag(q_UInt32 code);
    virtual bool driverFlagA() = 0;
    virtual bool driverFlagB() = 0;
    virtual bool driverFlagC() = 0;  // 5
    virtual bool driverFlagD() = 0;
    virtual bool driverFlagE() = 0;
    virtual q_UInt32 driverCountA() = 0;
    virtual q_UInt32 driverCountB() = 0;
    virtual q_UInt32 driverCountC() = 0;  // 10
    /// Waits for a driver result until the deadline; `text`, when given, receives its text.
    virtual bool waitForResultText(std::wstring* text, qcDeadline deadline) = 0;
    virtual bool driverFlagF() = 0;
    virtual void driverCommand() = 0;
    /// Completions: the base gives unbound buffers and an image without pels.
    virtual qcPelBuffer<q_UInt8> completeGrey8(const qcCompleteArgs& args);
    virtual qcPelBuffer<q_UInt16> completeGrey16(const qcCompleteArgs& args);  // 15
    virtual qcPelBuffer<qcPackedRGB16Pel> completePackedRGB16(const qcCompleteArgs& args);
    virtual qcPelBuffer<qcPackedRGB32Pel> completePackedRGB32(const qcCompleteArgs& args);
    virtual qc3PlanePelBuffer complete3Plane(const qcCompleteArgs& args);
    virtual qcPtrHandle<qcAcqImage> completeAcqImage(const qcCompleteArgs& args);
    virtual q_Int32 optionalCallA(q_UInt32 argument) = 0;  // 20
    virtual q_Int32 optionalCallB(q_UInt32 argument) = 0;
    virtual void setDriverProperty(qcDriverPropertyValue& value);
    /// In: the code; out: the value and whether it is valid.
    virtual void driverProperty(qcDriverPropertyValue& value);
    virtual void setContrast(double value, q_Int32 channel) = 0;
    virtual void setBrightness(double value, q_Int32 channel) = 0;  // 25
    virtual void setInputLut(const q_UInt8* table, q_UInt32 entries, q_Int32 channel) = 0;
    virtual void setCameraPort(q_Int32 port) = 0;
    virtual void noOpA();
    virtual void setCompleteCallback(qcPtrHandle<qcCallback>& callback) = 0;
    virtual void setCompleteInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;  // 30
    virtual void setExposure(double seconds) = 0;
    virtual void setSettlingTime(double seconds) = 0;
    virtual void setMovePartCallback(qcPtrHandle<qcCallback>& callback) = 0;
    virtual void setMovePartInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;
    virtual void setOverrunCallback(qcPtrHandle<qcCallback>& callback) = 0;  // 35
    virtual void setOverrunInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;
    virtual void setPelRootPool(qcPtrHandle<qcPelRootPool>& pool) = 0;
    virtual void setTimeout(double seconds) = 0;
    virtual void setStrobe1004(bool on) = 0;
    virtual void setStrobe1005(double value) = 0;  // 40
    virtual void setStrobe1006(bool on) = 0;
    virtual void setStrobeDelay(double seconds) = 0;
    virtual void setCameraBandwidth(double value);
    virtual void setSyncSource(const qcSyncSource& source) = 0;
    virtual bool triggerEnable() = 0;  // 45
    virtual void setTriggerEnable(bool enable) = 0;
    virtual void setTriggerModel(const qcTriggerModelRecord* model) = 0;
    virtual void setTrigger1008(bool on) = 0;
    virtual void setMaster(qc_AcqFifo* master) = 0;
    virtual void setCti(double value) = 0;  // 50
    virtual void setHorizAdjust(double value) = 0;
    virtual void setRoi(const qcPelRect* roi) = 0;
    virtual void setDriverValue6006(q_Int32 value) = 0;
    virtual bool supportsCode(q_UInt32 code) = 0;
    virtual void noOpB() = 0;  // 55
    virtual void setLight2008(q_UInt8 flag) = 0;
    virtual void setLight2001(double value) = 0;
    virtual void setLight2002(double value) = 0;
    virtual void setLight2003(double value) = 0;
    virtual void setLight2004(q_Int32 value) = 0;  // 60
    virtual void setLight2006(double value) = 0;
    virtual void setLight2007(double value) = 0;
    virtual bool alwaysFalseA();
    virtual void setClipping1014(bool on) = 0;
    virtual void setClipping1015(q_UInt8 value) = 0;  // 65
    virtual void setClipping1016(q_UInt8 value) = 0;
    virtual void setAlphaColor1012(bool on) = 0;
    virtual void setAlphaColor1010(q_Int32 value) = 0;
    virtual void setAlphaColor1013(q_UInt8 value) = 0;
    virtual void setDigitalCameraControl3001(bool on) = 0;  // 70
    virtual void setDigitalCameraControl3002(double value) = 0;
    virtual void applyRangeImageProp(qcRangeImageProp& property);
    virtual void applyProfileCameraProp(qcProfileCameraProp& property);
    virtual void applyGigEVisionTransportProp(qcGigEVisionTransportProp& property);
    virtual void applyCustomProperties(qcCustomProp& property);  // 75
    virtual void applyIbisCameraCalibrationProp(qcIbisCameraCalibrationProp& property);
    virtual void applyReadoutDirectionProp(qcReadoutDirectionProp& property);
    virtual void applySampleProp(qcSampleProp& property);
    virtual void applyCameraTestProp(qcCameraTestProp& property);
    virtual void applyOffsetClampProp(qcOffsetClampProp& property);  // 80
    virtual void applyTriggerFilterProp(qcTriggerFilterProp& property);
    virtual void setFirstPelOffset(q_Int8 offset) = 0;
    virtual void setEncoderControl(bool on) = 0;
    virtual void setEncoder5001(bool on) = 0;
    virtual void setEncoder5002(bool on) = 0;  // 85
    virtual void setEncoderFlags(bool a, bool b) = 0;
    virtual void setEncoderIntPair(q_Int32 a, q_Int32 b) = 0;
    virtual void setEncoderPort(q_Int32 port) = 0;
    virtual q_UInt32 encoderPortCount() = 0;
    virtual void setEncoder5005(q_Int32 value) = 0;  // 90
    virtual void setEncoder5004(bool on) = 0;
    virtual void setEncoder5007(bool on) = 0;
    virtual void setEncoder5008(q_Int32 value) = 0;
    virtual void setEncoder5009(q_Int32 value) = 0;
    virtual void setEncoder5010(bool on) = 0;  // 95
    virtual void setEncoder5011(bool on) = 0;
    virtual void setEncoder5012(double value);
    virtual void setEncoder5014(q_Int32 value) = 0;
    virtual void setEncoder5013(q_Int32 value) = 0;
    virtual q_UInt32 encoderValueA() = 0;  // 100
    virtual void encoderCommand() = 0;
    virtual q_UInt32 encoderValueB() = 0;
    virtual q_UInt32 cameraPortCount() = 0;
    virtual q_UInt32 channelCount() = 0;
    virtual q_UInt32 inputLutSize();  // 105
    virtual bool alwaysFalseB();
    virtual double contrast();
    virtual double brightness();
    virtual bool ibisCalibration9013();
    virtual double exposure();  // 110
    virtual qcPtrHandle<qcPelRootPool> pelRootPool() = 0;
    virtual const qcSyncSource& defaultSyncSource() = 0;
    virtual double setupValueA() = 0;
    virtual double setupValueB() = 0;
    virtual qcPelRect imageRegion() = 0;  // 115
    virtual const qcSyncSource& reportedSyncSource() = 0;
    virtual bool alwaysTrueA();
    virtual qc_UnknownAcqPropertyQuery* propertyQuery() = 0;
    virtual void setQueryPropertySet(qcAcqProps* set) = 0;
    virtual void loadPropertyRanges(std::vector<qcDriverPropertyRange>& ranges);  // 120
    virtual const std::vector<q_UInt32>& supportedCodes();
    virtual bool isValidMaster(qc_AcqFifo* other);
    virtual bool alwaysFalseC();
    virtual bool poolStatus(qcPoolStatus& status);
    virtual void freePropertyRanges(void* ignored, std::vector<qcDriverPropertyRange>& ranges);
    virtual bool trueWhenDriverBacked();
    virtual void noOpC();
    virtual q_UInt32 optionalGetA();
    virtual q_Int32 optionalSet(q_UInt32 argument);
    virtual q_UInt32 optionalGetB();  // 130
    /// Frees the property ranges.
    virtual ~qc_AcqFifo();  // 131

  private:
    std::unique_ptr<std::vector<qcDriverPropertyRange>> ranges_;
};
