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

#include <tqx/boards/callback.h>
#include <tqx/boards/driver_interface.h>
#include <tqx/geometry/qh_core/rect.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/pelbuf/peltypes.h>
#include <tqx/std/handle.h>
#include <tqx/std/startup/acqdata.h>
#include <tqx/std/types.h>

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

/// What every completion takes: how long to wait and where to report. A program fills one in
/// place, `qcCompleteArgs{.timeout = 5.0}`, and passes it to a FIFO's completion call. Designated
/// initialisers name the fields in their order, as listed here: `{.timeout = 5.0, .completed =
/// &c}`, never `{.completed = &c, .timeout = 5.0}`.
struct qcCompleteArgs {
    q_UInt8 makeLocal = 0;          ///< bring pels a peer holds into local memory
    double timeout = 0;             ///< seconds; +infinity waits for ever
    q_UInt8 driverFlag = 0;         ///< handed to the driver as it is
    q_UInt32* completed = nullptr;  ///< when set, receives 1 for a completed frame, else 0
    qcAcquireInfo* info = nullptr;  ///< when set, receives the frame's acquisition report
};

/// The implementation FIFO: every completion, property and callback of one acquisition FIFO, as
/// the driver serves them. A program gets it from its public FIFO, qcAcqFifo::implementation();
/// the public FIFO owns it. Completions wait at most `args.timeout` seconds and raise the
/// driver's errors (qcBoard::Errors and the FIFO's own); the property setters take the units
/// their names say (seconds for exposure, settling time, timeout and strobe delay).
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
    /// Whether the driver sets its flag for the FIFO code `code`.
    virtual bool queryCodeFlag(q_UInt32 code) = 0;  // 1
    /// The same for an optional code; false where the driver does not answer.
    virtual bool queryOptionalCodeFlag(q_UInt32 code);
    /// Flags and counts the driver's FIFO reports, in the order of its table.
    ///@{
    virtual bool driverFlagA() = 0;
    virtual bool driverFlagB() = 0;
    virtual bool driverFlagC() = 0;  // 5
    virtual bool driverFlagD() = 0;
    virtual bool driverFlagE() = 0;
    virtual q_UInt32 driverCountA() = 0;
    virtual q_UInt32 driverCountB() = 0;
    virtual q_UInt32 driverCountC() = 0;  // 10
    ///@}
    /// Waits for a driver result until the deadline; `text`, when given, receives its text.
    virtual bool waitForResultText(std::wstring* text, qcDeadline deadline) = 0;
    /// One more flag the driver's FIFO reports.
    virtual bool driverFlagF() = 0;
    /// Sends the driver's FIFO its command.
    virtual void driverCommand() = 0;
    /// The next frame's pel memory as 8-bit pels, as the driver delivered them (a deeper or a
    /// colour frame's raw bytes), unbound when nothing came. The base gives unbound buffers and
    /// an image without pels from every completion.
    virtual qcPelBuffer<q_UInt8> completeGrey8(const qcCompleteArgs& args);
    /// Unbound in every FIFO of the library: a 16-bit frame comes through completeAcqImage and
    /// qcAcqImage::toGrey16.
    virtual qcPelBuffer<q_UInt16> completeGrey16(const qcCompleteArgs& args);  // 15
    /// The next frame converted to packed RGB pels (16 or 32 bits), or to three 8-bit planes;
    /// unbound when nothing came or the frame's format has no such form
    /// (qcAcqImage::isConvertibleTo).
    ///@{
    virtual qcPelBuffer<qcPackedRGB16Pel> completePackedRGB16(const qcCompleteArgs& args);
    virtual qcPelBuffer<qcPackedRGB32Pel> completePackedRGB32(const qcCompleteArgs& args);
    virtual qc3PlanePelBuffer complete3Plane(const qcCompleteArgs& args);
    ///@}
    /// The next frame as the driver delivered it, in its own image code (qcAcqImage::formatCode),
    /// unbound when nothing came; qcAcqFifo::BadParams for an image the library cannot take.
    /// This is the completion that gives every format's pels.
    virtual qcPtrHandle<qcAcqImage> completeAcqImage(const qcCompleteArgs& args);
    /// Optional driver calls with one argument, answering the driver's result; 0 where the driver
    /// lacks them.
    ///@{
    virtual q_Int32 optionalCallA(q_UInt32 argument) = 0;  // 20
    virtual q_Int32 optionalCallB(q_UInt32 argument) = 0;
    /// Writes one driver property value (code, index and value); nothing for a driver without
    /// property values.
    ///@}
    virtual void setDriverProperty(qcDriverPropertyValue& value);
    /// In: the code; out: the value and whether it is valid.
    virtual void driverProperty(qcDriverPropertyValue& value);
    /// Sends a channel's contrast, 0 to 1 (driver property 1019; channel -1: every channel).
    virtual void setContrast(double value, q_Int32 channel) = 0;
    /// Sends a channel's brightness, 0 to 1 (driver property 1020; channel -1: every channel).
    virtual void setBrightness(double value, q_Int32 channel) = 0;  // 25
    /// Sends a channel's input look-up table of `entries` bytes.
    virtual void setInputLut(const q_UInt8* table, q_UInt32 entries, q_Int32 channel) = 0;
    /// Sends driver property 1001.
    virtual void setCameraPort(q_Int32 port) = 0;
    /// Does nothing in every FIFO of the library; kept for the order of the operations.
    virtual void noOpA();
    /// Sets the callback the driver calls, on a thread of its own, when a frame is complete (an
    /// empty handle: none). The callback only signals: it takes no frame, which a completion
    /// call still does. The program's property set usually sets it (qcCompleteCallbackProp).
    virtual void setCompleteCallback(qcPtrHandle<qcCallback>& callback) = 0;
    /// The same with the frame's acquisition report as argument.
    virtual void setCompleteInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;  // 30
    /// The exposure time in seconds, sent to the driver.
    virtual void setExposure(double seconds) = 0;
    /// The time in seconds the camera is given to settle before an acquisition.
    virtual void setSettlingTime(double seconds) = 0;
    /// The callbacks for "the part may move" (the exposure has ended) and for an overrun (a frame
    /// lost for want of room), plain and with the acquisition report; an empty handle: none.
    ///@{
    virtual void setMovePartCallback(qcPtrHandle<qcCallback>& callback) = 0;
    virtual void setMovePartInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;
    virtual void setOverrunCallback(qcPtrHandle<qcCallback>& callback) = 0;  // 35
    virtual void setOverrunInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) = 0;
    ///@}
    /// Hands the driver the pool its frames' pel roots come from (the FIFO starts with the process
    /// default pool); nothing for a driver without a pel pool.
    virtual void setPelRootPool(qcPtrHandle<qcPelRootPool>& pool) = 0;
    /// The driver's acquisition timeout in seconds.
    virtual void setTimeout(double seconds) = 0;
    /// Sends driver property 1004.
    virtual void setStrobe1004(bool on) = 0;
    /// Sends driver property 1005.
    virtual void setStrobe1005(double value) = 0;  // 40
    /// Sends driver property 1006.
    virtual void setStrobe1006(bool on) = 0;
    /// Sends driver property 1007.
    virtual void setStrobeDelay(double seconds) = 0;
    /// Sends driver property 1018.
    virtual void setCameraBandwidth(double value);
    /// Sends the sync source (driver property 1017; an empty handle: the default source).
    virtual void setSyncSource(const qcSyncSource& source) = 0;
    /// Whether the driver's trigger is enabled.
    virtual bool triggerEnable() = 0;  // 45
    /// Enables or disables the driver's trigger.
    virtual void setTriggerEnable(bool enable) = 0;
    /// Hands the driver the trigger model's record; null raises qcBadPointer.
    virtual void setTriggerModel(const qcTriggerModelRecord* model) = 0;
    /// Sends driver property 1008.
    virtual void setTrigger1008(bool on) = 0;
    /// Makes `master` this FIFO's master (null: none); InvalidMaster when it cannot lead.
    virtual void setMaster(qc_AcqFifo* master) = 0;
    /// Sends driver property 1009.
    virtual void setCti(double value) = 0;  // 50
    /// Sends driver property 1011.
    virtual void setHorizAdjust(double value) = 0;
    /// Sends the region of interest; null raises qcBadPointer.
    virtual void setRoi(const qcPelRect* roi) = 0;
    /// Sends driver property 6006.
    virtual void setDriverValue6006(q_Int32 value) = 0;
    /// Whether the driver supports the code (without the driver's code test: only code 0).
    virtual bool supportsCode(q_UInt32 code) = 0;
    virtual void noOpB() = 0;  // 55
    /// Sends driver property 2008.
    virtual void setLight2008(q_UInt8 flag) = 0;
    /// Sends driver property 2001.
    virtual void setLight2001(double value) = 0;
    /// Sends driver property 2002.
    virtual void setLight2002(double value) = 0;
    /// Sends driver property 2003.
    virtual void setLight2003(double value) = 0;
    /// Sends driver property 2004.
    virtual void setLight2004(q_Int32 value) = 0;  // 60
    /// Sends driver property 2006.
    virtual void setLight2006(double value) = 0;
    /// Sends driver property 2007.
    virtual void setLight2007(double value) = 0;
    /// False in every FIFO of the library.
    virtual bool alwaysFalseA();
    /// Sends driver property 1014.
    virtual void setClipping1014(bool on) = 0;
    /// Sends driver property 1015.
    virtual void setClipping1015(q_UInt8 value) = 0;  // 65
    /// Sends driver property 1016.
    virtual void setClipping1016(q_UInt8 value) = 0;
    /// Sends driver property 1012.
    virtual void setAlphaColor1012(bool on) = 0;
    /// Sends driver property 1010.
    virtual void setAlphaColor1010(q_Int32 value) = 0;
    /// Sends driver property 1013.
    virtual void setAlphaColor1013(q_UInt8 value) = 0;
    /// Sends driver property 3001.
    virtual void setDigitalCameraControl3001(bool on) = 0;  // 70
    /// Sends driver property 3002.
    virtual void setDigitalCameraControl3002(double value) = 0;
    /// Sends a group property's values together, as its class says (the base sends nothing).
    ///@{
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
    /// Sends driver property 5006.
    ///@}
    virtual void setFirstPelOffset(q_Int8 offset) = 0;
    /// Sends driver property 5000.
    virtual void setEncoderControl(bool on) = 0;
    /// Sends driver property 5001.
    virtual void setEncoder5001(bool on) = 0;
    /// Sends driver property 5002.
    virtual void setEncoder5002(bool on) = 0;  // 85
    virtual void setEncoderFlags(bool a, bool b) = 0;
    virtual void setEncoderIntPair(q_Int32 a, q_Int32 b) = 0;
    /// Sends driver property 5003.
    virtual void setEncoderPort(q_Int32 port) = 0;
    /// The number of encoder ports the driver reports (0 without an encoder).
    virtual q_UInt32 encoderPortCount() = 0;
    /// Sends driver property 5005.
    virtual void setEncoder5005(q_Int32 value) = 0;  // 90
    /// Sends driver property 5004.
    virtual void setEncoder5004(bool on) = 0;
    /// Sends driver property 5007.
    virtual void setEncoder5007(bool on) = 0;
    /// Sends driver property 5008.
    virtual void setEncoder5008(q_Int32 value) = 0;
    /// Sends driver property 5009.
    virtual void setEncoder5009(q_Int32 value) = 0;
    /// Sends driver property 5010.
    virtual void setEncoder5010(bool on) = 0;  // 95
    /// Sends driver property 5011.
    virtual void setEncoder5011(bool on) = 0;
    /// Sends driver property 5012.
    virtual void setEncoder5012(double value);
    /// Sends driver property 5014.
    virtual void setEncoder5014(q_Int32 value) = 0;
    /// Sends driver property 5013.
    virtual void setEncoder5013(q_Int32 value) = 0;
    /// Values the driver's encoder reports (0 without an encoder).
    ///@{
    virtual q_UInt32 encoderValueA() = 0;  // 100
    /// Sends the encoder's command.
    virtual void encoderCommand() = 0;
    virtual q_UInt32 encoderValueB() = 0;
    /// The number of camera ports the driver reports (0 without camera set-up).
    ///@}
    virtual q_UInt32 cameraPortCount() = 0;
    /// The number of channels the driver reports (0 without camera set-up).
    virtual q_UInt32 channelCount() = 0;
    /// The input look-up table's entries per channel (0: no table).
    virtual q_UInt32 inputLutSize();  // 105
    virtual bool alwaysFalseB();
    /// The driver's current contrast and brightness, 0 to 1 (0.5 where it gives none).
    ///@{
    virtual double contrast();
    virtual double brightness();
    /// Driver property 9013 as a flag.
    ///@}
    virtual bool ibisCalibration9013();
    /// The driver's current exposure in seconds (2e-5 where it gives none).
    virtual double exposure();  // 110
    /// The pool the frames' pel roots come from.
    virtual qcPtrHandle<qcPelRootPool> pelRootPool() = 0;
    /// The default sync source, and the one the driver reports.
    ///@{
    virtual const qcSyncSource& defaultSyncSource() = 0;
    /// Values the driver's camera set-up reports (0 without one).
    ///@{
    ///@}
    virtual double setupValueA() = 0;
    virtual double setupValueB() = 0;
    /// The region the driver reports it acquires (1 x 1 at the origin without camera set-up).
    ///@}
    virtual qcPelRect imageRegion() = 0;  // 115
    virtual const qcSyncSource& reportedSyncSource() = 0;
    /// True in every FIFO of the library.
    virtual bool alwaysTrueA();
    /// The FIFO's property query (what the driver supports of each property), or null.
    virtual qc_UnknownAcqPropertyQuery* propertyQuery() = 0;
    /// The property set the query answers for.
    virtual void setQueryPropertySet(qcAcqProps* set) = 0;
    /// Reads the driver's property ranges into `ranges` (findPropertyRange calls it once).
    virtual void loadPropertyRanges(std::vector<qcDriverPropertyRange>& ranges);  // 120
    /// The FIFO codes the driver supports, read once.
    virtual const std::vector<q_UInt32>& supportedCodes();
    /// Whether `other` can be this FIFO's master.
    virtual bool isValidMaster(qc_AcqFifo* other);
    virtual bool alwaysFalseC();
    /// The pel pool's status as the driver reports it; false without one.
    virtual bool poolStatus(qcPoolStatus& status);
    /// Frees ranges that loadPropertyRanges read.
    virtual void freePropertyRanges(void* ignored, std::vector<qcDriverPropertyRange>& ranges);
    /// True for a driver-backed FIFO, false for the base.
    virtual bool trueWhenDriverBacked();
    virtual void noOpC();
    /// Optional driver values and setting, answering the driver's result; 0 where the driver lacks
    /// them.
    ///@{
    virtual q_UInt32 optionalGetA();
    virtual q_Int32 optionalSet(q_UInt32 argument);
    virtual q_UInt32 optionalGetB();  // 130
    ///@}
    /// Frees the property ranges.
    virtual ~qc_AcqFifo();  // 131

  private:
    std::unique_ptr<std::vector<qcDriverPropertyRange>> ranges_;
};
