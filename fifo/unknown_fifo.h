/// \file
/// The FIFO of every driver-backed frame grabber: the driver module creates its FIFO for the
/// format's name, the library collects that FIFO's optional interfaces once, registers its six
/// callback objects, and then serves each operation by a call or two of those interfaces. Every
/// failed driver call raises what the module reports for it.
///
/// A driver object without the driver-FIFO interface (24) is kept as a FIFO whose code list is
/// {1}; the operations that need 24 raise qcUnknownFG::MissingFunctionality. Destruction turns
/// the trigger off, empties the callback objects, waits for calls the driver is running in them,
/// releases the driver's interfaces, and only then deletes the callback objects.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tqx/boards/acqmodule.h>
#include <tqx/boards/callback.h>
#include <tqx/boards/driverref.h>
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/callback_info.h>

class qc_VidFormatDescriptor;
class qc_PelPackageOwner;
class qcCompleteArgs_obj;
class qc_UnknownFrameGrabber;
class qcCommunicator;

class qcAcqProps;
class qc_UnknownAcqPropertyQuery;
class qc_UnknownAcqFifo;
struct qs_PropertyQueryMaker;  // the property layer's maker (fifo/internal/seams.h)

/// The implementation of a driver-backed FIFO: every qc_AcqFifo operation forwarded to the driver's
/// FIFO interfaces. A program reaches it as qcAcqFifo::implementation().
class qc_UnknownAcqFifo : public qc_AcqFifo {
  public:
    /// The driver's FIFO of `kind` for the format, made through the frame grabber's interfaces.
    /// Without interface 49 only kind 0 can be made (through 23 operation 5); any other kind
    /// raises qcVideoFormat::NotSupported. A failed creation raises the driver's error and leaves
    /// nothing taken. The FIFO keeps the frame grabber's module loaded while it lives; a null
    /// frame grabber or descriptor raises qcBadPointer.
    static qc_UnknownAcqFifo* create(qc_UnknownFrameGrabber* frameGrabber,
                                     const qc_VidFormatDescriptor* descriptor, q_UInt32 kind);
    qc_UnknownAcqFifo(qc_UnknownFrameGrabber* frameGrabber,
                      const qc_VidFormatDescriptor& descriptor, q_UInt32 kind);
    ~qc_UnknownAcqFifo() override;

    const qc_VidFormatDescriptor& descriptor() const noexcept { return descriptor_; }
    /// The driver FIFO (24), or null.
    qcIDriverFifo* driverFifo() const noexcept { return fifo_.get(); }
    /// A driver call's result: a non-zero one raises what the frame grabber's module reports for
    /// the call, with the result as the driver's status (qc_AcqModule::raiseLastError).
    void check(int32_t result) const {
        if (result != 0) module_->raiseLastError(result);
    }

    /// Writes values[i] as driver property codes[i] (index -1), in order, through interface 38;
    /// the first failed write raises and the codes after it are not sent. Without 38 nothing is
    /// sent. The two lists are of one length.
    void writeDriverProperties(std::span<const q_UInt32> codes, std::span<const double> values);

    /// The completions: the driver's operation 4 with the completion arguments, then what it
    /// delivered as a pel buffer or an acquired image over the driver's own memory.
    qcPelBuffer<q_UInt8> completeGrey8(const qcCompleteArgs& args) override;
    qcPtrHandle<qcAcqImage> completeAcqImage(const qcCompleteArgs& args) override;
    // The grey front end's completion: the frame's 8-bit grey form. 8-bit pels (grey, a Bayer
    // mosaic) as completeGrey8 gives them, and so a result that does not describe itself; any
    // other pels as the acquired image's toGrey8 gives them (a deeper grey's 8 high bits, a
    // colour frame's grey). Pels without such a form (kept by the driver beyond 8 bits, or an
    // image that cannot become 8-bit grey) raise qcAcqFifo::BadParams naming the format and the
    // call that gives them.
    qcPelBuffer<q_UInt8> completeGrey8Form(const qcCompleteArgs& args);
    qcPelBuffer<qcPackedRGB16Pel> completePackedRGB16(const qcCompleteArgs& args) override;
    qcPelBuffer<qcPackedRGB32Pel> completePackedRGB32(const qcCompleteArgs& args) override;
    qc3PlanePelBuffer complete3Plane(const qcCompleteArgs& args) override;
    bool poolStatus(qcPoolStatus& status) override;
    bool queryCodeFlag(q_UInt32 code) override;
    bool queryOptionalCodeFlag(q_UInt32 code) override;
    bool driverFlagA() override;
    bool driverFlagB() override;
    bool driverFlagC() override;
    bool driverFlagD() override;
    bool driverFlagE() override;
    q_UInt32 driverCountA() override;
    q_UInt32 driverCountB() override;
    q_UInt32 driverCountC() override;
    bool waitForResultText(std::wstring* text, qcDeadline deadline) override;
    bool driverFlagF() override;
    void driverCommand() override;
    q_Int32 optionalCallA(q_UInt32 argument) override;
    q_Int32 optionalCallB(q_UInt32 argument) override;
    void setContrast(double value, q_Int32 channel) override;
    void setBrightness(double value, q_Int32 channel) override;
    void setInputLut(const q_UInt8* table, q_UInt32 entries, q_Int32 channel) override;
    void setCameraPort(q_Int32 port) override;
    void setCompleteCallback(qcPtrHandle<qcCallback>& callback) override;
    void setCompleteInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) override;
    void setExposure(double seconds) override;
    void setSettlingTime(double seconds) override;
    void setMovePartCallback(qcPtrHandle<qcCallback>& callback) override;
    void setMovePartInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) override;
    void setOverrunCallback(qcPtrHandle<qcCallback>& callback) override;
    void setOverrunInfoCallback(qcPtrHandle<qcAcquireInfoCallback>& callback) override;
    void setPelRootPool(qcPtrHandle<qcPelRootPool>& pool) override;
    void setTimeout(double seconds) override;
    void setStrobe1004(bool on) override;
    void setStrobe1005(double value) override;
    void setStrobe1006(bool on) override;
    void setStrobeDelay(double seconds) override;
    void setSyncSource(const qcSyncSource& source) override;
    bool triggerEnable() override;
    void setTriggerEnable(bool enable) override;
    void setTriggerModel(const qcTriggerModelRecord* model) override;
    void setTrigger1008(bool on) override;
    void setMaster(qc_AcqFifo* master) override;
    void setCti(double value) override;
    void setHorizAdjust(double value) override;
    void setRoi(const qcPelRect* roi) override;
    void setDriverValue6006(q_Int32 value) override;
    bool supportsCode(q_UInt32 code) override;
    void noOpB() override;
    void setLight2008(q_UInt8 flag) override;
    void setLight2001(double value) override;
    void setLight2002(double value) override;
    void setLight2003(double value) override;
    void setLight2004(q_Int32 value) override;
    void setLight2006(double value) override;
    void setLight2007(double value) override;
    void setClipping1014(bool on) override;
    void setClipping1015(q_UInt8 value) override;
    void setClipping1016(q_UInt8 value) override;
    void setAlphaColor1012(bool on) override;
    void setAlphaColor1010(q_Int32 value) override;
    void setAlphaColor1013(q_UInt8 value) override;
    void setDigitalCameraControl3001(bool on) override;
    void setDigitalCameraControl3002(double value) override;
    void setFirstPelOffset(q_Int8 offset) override;
    void setEncoderControl(bool on) override;
    void setEncoder5001(bool on) override;
    void setEncoder5002(bool on) override;
    void setEncoderFlags(bool a, bool b) override;
    void setEncoderIntPair(q_Int32 a, q_Int32 b) override;
    void setEncoderPort(q_Int32 port) override;
    q_UInt32 encoderPortCount() override;
    void setEncoder5005(q_Int32 value) override;
    void setEncoder5004(bool on) override;
    void setEncoder5007(bool on) override;
    void setEncoder5008(q_Int32 value) override;
    void setEncoder5009(q_Int32 value) override;
    void setEncoder5010(bool on) override;
    void setEncoder5011(bool on) override;
    void setEncoder5014(q_Int32 value) override;
    void setEncoder5013(q_Int32 value) override;
    q_UInt32 encoderValueA() override;
    void encoderCommand() override;
    q_UInt32 encoderValueB() override;
    q_UInt32 cameraPortCount() override;
    q_UInt32 channelCount() override;
    qcPtrHandle<qcPelRootPool> pelRootPool() override;
    const qcSyncSource& defaultSyncSource() override;
    double setupValueA() override;
    double setupValueB() override;
    qcPelRect imageRegion() override;
    const qcSyncSource& reportedSyncSource() override;
    /// The query the property layer made (null without its maker); the set it hands out.
    qc_UnknownAcqPropertyQuery* propertyQuery() override;
    void setQueryPropertySet(qcAcqProps* set) override;
    const std::vector<q_UInt32>& supportedCodes() override;
    bool isValidMaster(qc_AcqFifo* other) override;
    bool trueWhenDriverBacked() override;
    q_UInt32 optionalGetA() override;
    q_Int32 optionalSet(q_UInt32 argument) override;
    q_UInt32 optionalGetB() override;
    /// Property values the base class answers without a driver (fifo/property_forwarding.cpp).
    void setDriverProperty(qcDriverPropertyValue& value) override;
    void driverProperty(qcDriverPropertyValue& value) override;
    void setCameraBandwidth(double value) override;
    void setEncoder5012(double value) override;
    q_UInt32 inputLutSize() override;
    double contrast() override;
    double brightness() override;
    bool ibisCalibration9013() override;
    double exposure() override;
    void loadPropertyRanges(std::vector<qcDriverPropertyRange>& ranges) override;
    /// Each property group's body stands beside its property class (props/).
    void applyIbisCameraCalibrationProp(qcIbisCameraCalibrationProp& property) override;
    void applyGigEVisionTransportProp(qcGigEVisionTransportProp& property) override;
    void applyProfileCameraProp(qcProfileCameraProp& property) override;
    void applyReadoutDirectionProp(qcReadoutDirectionProp& property) override;
    void applySampleProp(qcSampleProp& property) override;
    void applyCameraTestProp(qcCameraTestProp& property) override;
    void applyOffsetClampProp(qcOffsetClampProp& property) override;
    void applyTriggerFilterProp(qcTriggerFilterProp& property) override;
    void applyRangeImageProp(qcRangeImageProp& property) override;
    void applyCustomProperties(qcCustomProp& property) override;

  private:
    /// One value through interface 38 operation 4 (nothing without 38).
    void writeDriverProperty(q_UInt32 code, double value, q_Int32 index = -1);
    /// Interface 38 operation 5: the value when the driver marks it valid, else `fallback`.
    double readDriverProperty(q_UInt32 code, double fallback);
    /// A camera set-up or encoder read: `fallback` without the interface, the preset otherwise.
    template <class I, class Table, class T>
    T readOut(const qcDriverRef<I>& iface, int32_t (*const Table::*op)(I*, T*), T fallback);

    /// Operation 4 with the completion arguments: the result object (null when the driver gave
    /// none); a failed call releases what it gave and raises the module's report.
    qcDriverRef<qcIUnknown> driverComplete(qcCompleteArgs_obj& call);
    /// What a result delivered, with the packages entered on `owner`: the 8-bit buffer of the
    /// grey completion, and the acquired image of the image completion.
    qcPelBuffer<q_UInt8> grey8Of(qc_PelPackageOwner* owner, qcIUnknown* result);
    qcPtrHandle<qcAcqImage> imageOf(qc_PelPackageOwner* owner, qcIUnknown* result);
    qcPelBuffer<q_UInt8> greyFormOf(qc_PelPackageOwner* owner, qcIUnknown* result);
    /// The frame of every completion around one of the three conversions above.
    template <class Convert>
    auto completeWith(const qcCompleteArgs& args, Convert convert);
    /// A delivered frame of another size than the format's says so on the debugging channel, once
    /// a FIFO (not after a region of interest was asked for: its frames are smaller by design).
    void noteFrameSize(q_Int32 width, q_Int32 height);
    std::atomic<bool> sizeNoted_{false};
    std::atomic<bool> roiAsked_{false};
    /// The driver FIFO, or MissingFunctionality when the driver gave none.
    qcIDriverFifo* requireFifo() const;
    /// One out value of the driver FIFO, the result checked first.
    q_UInt32 value(int32_t (*const qcIDriverFifo_Table::*op)(qcIDriverFifo*, uint32_t*));
    const qcSyncSource& syncSource(int32_t (*const qcICameraSetup_Table::*op)(qcICameraSetup*,
                                                                              int32_t*));
    void readCodes();

    qcPtrHandle<qc_AcqModule> module_;
    const qc_VidFormatDescriptor& descriptor_;
    /// What the completions say of the format, copied: a driver format goes with the loader at
    /// exit, while another thread may still complete.
    struct FormatFacts {
        std::wstring name;
        q_UInt32 width = 0, height = 0;  // 0: no size to compare frames with
    } format_;
    /// Made last in the constructor, so that nothing after it can throw; deleted first.
    const qs_PropertyQueryMaker* queryMaker_ = nullptr;
    /// The frame grabber's accelerator proxy: the communicator of the pels the driver keeps.
    qcCommunicator* acceleratorProxy_;
    qc_UnknownAcqPropertyQuery* propertyQuery_ = nullptr;
    void makePropertyQuery();
    /// Declared before the driver's interfaces, so that whatever way the FIFO goes, the callback
    /// objects are deleted only after the driver let go of 24.
    template <class W>
    using Owned = std::unique_ptr<W, qs_DisposeCallbackObject>;
    std::array<Owned<qcCallbackWrap>, 3> wraps_;          ///< complete, move part, overrun
    std::array<Owned<qcCallbackInfoWrap>, 3> infoWraps_;  ///< the same order
    std::vector<q_UInt32> codes_;
    // Released in the reverse order: 38, 92, 40, 43, 45, 93, 61, 75, 120, then 24.
    qcDriverRef<qcIDriverFifo> fifo_;             // 24
    qcDriverRef<qcISupportedCodeTest> codeTest_;  // 120
    qcDriverRef<qcIEncoder> encoder_;             // 75
    qcDriverRef<qcIDriverPelPool> pelPool_;       // 61
    qcDriverRef<qcIFifoOps93> ops93_;
    qcDriverRef<qcIFifoOps45> ops45_;
    qcDriverRef<qcIPropertySupport> propertySupport_;  // 43
    qcDriverRef<qcICameraSetup> setup_;                // 40
    qcDriverRef<qcIPropertyReadBack> readBack_;        // 92
    qcDriverRef<qcIPropertyValues> values_;            // 38
};
