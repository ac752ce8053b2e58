// Properties attached to a FIFO: what each sends, what it reads at attach, and what a refused
// value or a failing FIFO leaves behind. The FIFO records the calls the properties make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <tqx/boards/unknownfg.h>
#include <tqx/props/props.h>

#include "tests/fifo/fifo_support.h"
#include "tests/props/props_support.h"

using namespace props_test;

namespace {

// What the recording FIFO throws when told to fail.
const q_UInt32 kMissing = qcUnknownFG::MissingFunctionality().code();

// A driver FIFO whose property operations record their calls instead of reaching the driver.
class RecordingFifo : public qc_UnknownAcqFifo {
  public:
    using qc_UnknownAcqFifo::qc_UnknownAcqFifo;

    // One entry for each call, with its arguments in text. Tests empty it to drop the calls made
    // by attach, which also restarts the count that failAt is compared with.
    std::vector<std::string> calls;
    // Fails the call with this many recorded calls before it (-1: none).
    int failAt = -1;
    // What the getters answer.
    q_UInt32 channels = 2;
    // These differ from the values that a detached property starts with, so a test can tell what
    // was taken at attach: contrast is 0.5 before and 0.25 after. They are exact in binary, so
    // comparing with == is sound.
    double contrastValue = 0.25, brightnessValue = 0.75, exposureValue = 0.125;
    // The enable is false while a new trigger property holds true, so an enable that was taken
    // from the FIFO is visible.
    bool enableValue = false, calibration = true;
    q_Int32 defaultSource = 153;

    void setTriggerModel(const qcTriggerModelRecord* model) override {
        record("setTriggerModel " + std::to_string(model->id));
    }
    void setTriggerEnable(bool on) override { record("setTriggerEnable " + std::to_string(on)); }
    bool triggerEnable() override {
        record("triggerEnable");
        return enableValue;
    }
    void setTrigger1008(bool on) override { record("setTrigger1008 " + std::to_string(on)); }
    // Goes through text() rather than std::to_string, which would print 0.125 as 0.125000.
    void setExposure(double s) override { record("setExposure " + text(s)); }
    double exposure() override {
        record("exposure");
        return exposureValue;
    }
    void setSyncSource(const qcSyncSource& s) override {
        record("setSyncSource " + std::to_string(s.record->id));
    }
    const qcSyncSource& defaultSyncSource() override {
        record("defaultSyncSource");
        return qf_syncSourceById(defaultSource);
    }
    q_UInt32 channelCount() override {
        record("channelCount");
        return channels;
    }
    double contrast() override {
        record("contrast");
        return contrastValue;
    }
    double brightness() override {
        record("brightness");
        return brightnessValue;
    }
    void setContrast(double v, q_Int32 c) override {
        record("setContrast " + text(v) + " " + std::to_string(c));
    }
    void setBrightness(double v, q_Int32 c) override {
        record("setBrightness " + text(v) + " " + std::to_string(c));
    }
    bool ibisCalibration9013() override {
        record("ibisCalibration9013");
        return calibration;
    }
    // The whole group arrives in one call; its values are logged in the order 3008, 3009, 3010,
    // 3011.
    void applyIbisCameraCalibrationProp(qcIbisCameraCalibrationProp& p) override {
        record("applyIbis " + std::to_string(p.flag3008()) + " " + std::to_string(p.value3009()) +
               " " + std::to_string(p.value3010()) + " " + std::to_string(p.flag3011()));
    }

    // The driver's published ranges, read at the first look-up.
    std::vector<qcDriverPropertyRange> ranges;
    void loadPropertyRanges(std::vector<qcDriverPropertyRange>& out) override {
        record("ranges");
        out = ranges;
    }
    // Has to be called before a property looks up its first range, because the list is read once
    // and kept.
    void addRange(q_UInt32 id, double minimum, double maximum, double defaultValue,
                  q_UInt32 kind = 0) {
        ranges.push_back({id, 0, minimum, maximum, defaultValue, kind, 0});
    }

// The operation's own name becomes the logged text. TYPE has to match the base class's parameter
// exactly, or override fails to compile.
#define TQX_RECORD_VALUE(OPERATION, TYPE) \
    void OPERATION(TYPE v) override {     \
        record(#OPERATION " " + text(v)); \
    }
    TQX_RECORD_VALUE(setCti, double)
    TQX_RECORD_VALUE(setHorizAdjust, double)
    TQX_RECORD_VALUE(setSettlingTime, double)
    TQX_RECORD_VALUE(setTimeout, double)
    TQX_RECORD_VALUE(setCameraBandwidth, double)
    q_UInt32 cameraPorts = 0;
    q_UInt32 cameraPortCount() override {
        record("cameraPortCount");
        return cameraPorts;
    }
    TQX_RECORD_VALUE(setCameraPort, q_Int32)
    TQX_RECORD_VALUE(setDigitalCameraControl3001, bool)
    TQX_RECORD_VALUE(setDigitalCameraControl3002, double)
    TQX_RECORD_VALUE(setAlphaColor1012, bool)
    TQX_RECORD_VALUE(setAlphaColor1010, q_Int32)
    TQX_RECORD_VALUE(setAlphaColor1013, q_UInt8)
    TQX_RECORD_VALUE(setClipping1014, bool)
    TQX_RECORD_VALUE(setClipping1015, q_UInt8)
    TQX_RECORD_VALUE(setClipping1016, q_UInt8)
    void applySampleProp(qcSampleProp& p) override {
        record("applySample " + text(p.value9011()) + " " + text(p.value9012()));
    }
    void applyCameraTestProp(qcCameraTestProp& p) override {
        record("applyCameraTest " + text(p.flag3003()) + " " + text(p.value3004()) + " " +
               text(p.value3005()));
    }
    // Logs the two corners, not the size: a rectangle at 2, 3 of width 0 and height 10 appears as
    // "2 3 2 13".
    void setRoi(const qcPelRect* r) override {
        record("setRoi " + text(r->x0()) + " " + text(r->y0()) + " " + text(r->x1()) + " " +
               text(r->y1()));
    }
    TQX_RECORD_VALUE(setStrobe1004, bool)
    TQX_RECORD_VALUE(setStrobe1005, double)
    TQX_RECORD_VALUE(setStrobe1006, bool)
    TQX_RECORD_VALUE(setStrobeDelay, double)
    void applyTriggerFilterProp(qcTriggerFilterProp& p) override {
        record("applyTriggerFilter " + text(p.value6000()) + " " + text(p.value6001()) + " " +
               text(p.value6002()) + " " + text(p.flag8022()));
    }
    // Zero stands for a driver that reports no encoder ports, and then the property sets no upper
    // limit.
    q_UInt32 encoderPorts = 0;
    q_UInt32 encoderPortCount() override {
        record("encoderPortCount");
        return encoderPorts;
    }
    TQX_RECORD_VALUE(setFirstPelOffset, q_Int8)
    TQX_RECORD_VALUE(setEncoderControl, bool)
    TQX_RECORD_VALUE(setEncoder5001, bool)
    TQX_RECORD_VALUE(setEncoder5002, bool)
    TQX_RECORD_VALUE(setEncoderPort, q_Int32)
    TQX_RECORD_VALUE(setEncoder5005, q_Int32)
    TQX_RECORD_VALUE(setEncoder5004, bool)
    TQX_RECORD_VALUE(setEncoder5007, bool)
    TQX_RECORD_VALUE(setEncoder5009, q_Int32)
    TQX_RECORD_VALUE(setEncoder5010, bool)
    TQX_RECORD_VALUE(setEncoder5011, bool)
    TQX_RECORD_VALUE(setEncoder5012, double)
    TQX_RECORD_VALUE(setEncoder5013, q_Int32)
    TQX_RECORD_VALUE(setEncoder5014, q_Int32)
    void setEncoderFlags(bool a, bool b) override {
        record("setEncoderFlags " + text(a) + " " + text(b));
    }
    void setEncoderIntPair(q_Int32 a, q_Int32 b) override {
        record("setEncoderIntPair " + text(a) + " " + text(b));
    }
    void applyProfileCameraProp(qcProfileCameraProp& p) override {
        record("applyProfile " + text(p.value7010()) + " " + text(p.value7011()) + " " +
               text(p.value7012()) + " " + text(p.value7013()) + " " + text(p.value7014()) + " " +
               text(p.flag7017()) + " " + text(p.value7018()));
    }
    q_UInt32 lutSize = 256;
    q_UInt32 inputLutSize() override {
        record("inputLutSize");
        return lutSize;
    }
    // Logs only the entry count, the channel and the first and last byte. It needs at least one
    // entry, because it reads table[entries - 1].
    void setInputLut(const q_UInt8* table, q_UInt32 entries, q_Int32 channel) override {
        record("setInputLut " + text(entries) + " " + text(channel) + " " + text(table[0]) + " " +
               text(table[entries - 1]));
    }
    TQX_RECORD_VALUE(setLight2001, double)
    TQX_RECORD_VALUE(setLight2002, double)
    TQX_RECORD_VALUE(setLight2003, double)
    TQX_RECORD_VALUE(setLight2004, q_Int32)
    TQX_RECORD_VALUE(setLight2006, double)
    TQX_RECORD_VALUE(setLight2007, double)
    void setCompleteCallback(qcPtrHandle<qcCallback>& c) override {
        // Only whether a callback is held is logged; which one it is has to be checked through the
        // property.
        record("setCompleteCallback " + text(!c.isNull()));
    }
    void setOverrunCallback(qcPtrHandle<qcCallback>& c) override {
        record("setOverrunCallback " + text(!c.isNull()));
    }
    void setMovePartCallback(qcPtrHandle<qcCallback>& c) override {
        record("setMovePartCallback " + text(!c.isNull()));
    }
    qcPtrHandle<qcPelRootPool> pool;
    qcPtrHandle<qcPelRootPool> pelRootPool() override {
        record("pelRootPool");
        return pool;
    }
    void setPelRootPool(qcPtrHandle<qcPelRootPool>& p) override {
        record("setPelRootPool " + text(!p.isNull()));
    }
    void applyGigEVisionTransportProp(qcGigEVisionTransportProp& p) override {
        record("applyTransport " + text(p.value7015()) + " " + text(p.value7009()) + " " +
               text(p.value6005()));
    }

    void applyRangeImageProp(qcRangeImageProp& p) override {
        record("applyRange " + text(p.value7001()) + " " + text(p.value7003()));
    }
    // Logged by name alone, so a test can see that the group was sent but not with what values.
    void applyOffsetClampProp(qcOffsetClampProp&) override {
        record("applyOffsetClamp");
    }
    void applyReadoutDirectionProp(qcReadoutDirectionProp&) override {
        record("applyReadoutDirection");
    }
    void applyCustomProperties(qcCustomProp& p) override {
        record("applyCustom " + text(p.bag().size()));
    }

    // Puts the calls on one line with "; " between them, so that one comparison checks which calls
    // were made, their order and that there were no others.
    std::string joined() const {
        std::string all;
        for (const std::string& c : calls) all += (all.empty() ? "" : "; ") + c;
        return all;
    }

  private:
    // Uses the stream's default format of six significant digits, so the expected strings read
    // 5e-06, 0.0009 or inf. Without the unary plus, a q_UInt8 or q_Int8 would be written as a
    // character.
    template <class T>
    static std::string text(T v) {
        std::ostringstream s;
        s << +v;  // bytes as numbers
        return s.str();
    }
    // Fails when the number of calls so far equals failAt. The failing call is logged too, which
    // moves the count on, so later calls succeed until a test empties the list or sets failAt
    // again.
    void record(std::string call) {
        if (failAt == static_cast<int>(calls.size())) {
            calls.push_back(call + " failed");
            throw qcUnknownFG::MissingFunctionality();
        }
        calls.push_back(std::move(call));
    }
};

class Attached : public ::testing::Test {
  protected:
    // The order of these members matters: the simulated FIFO is built from the folder, and the
    // recording FIFO takes its frame grabber and descriptor from the simulated one. They are
    // destroyed the other way round.
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim{sims, "dadozprops_x64r.dll", "interfaces = 24"};
    RecordingFifo fifo{sim.frameGrabber(), sim.descriptor(), 0};
};

// ---- The frame ----------------------------------------------------------------------------------

TEST_F(Attached, DetachedPropertiesCallNoFifo) {
    qcTriggerProp trigger;
    trigger.setTriggerEnable(false);
    trigger.setTriggerModel(qcTriggerModel::freeRun());
    qcExposureProp exposure;
    exposure.setExposure(1.0);
    qcSyncProp sync;
    sync.setSyncSource(qf_syncSourceById(150));
    // Detached, source 150 is kept as it was given; an attached property would replace it with the
    // FIFO's default.
    EXPECT_EQ(&sync.syncSource(), &qf_syncSourceById(150));
    qcContrastBrightnessProp bright;
    bright.setContrastBrightness(0.1, 0.2);
    qcIbisCameraCalibrationProp calib;
    calib.setValue3009(1);
    // Storing an attached trigger asks the FIFO for its enable. This one has no FIFO to ask, so
    // the log stays empty.
    storedBody(trigger);
    EXPECT_EQ(fifo.joined(), "");
}

TEST_F(Attached, ARefusedValueThrowsAttachedAsDetachedAndChangesNothing) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached);
        qcExposureProp exposure;
        qcContrastBrightnessProp bright;
        if (attached) {
            exposure.attach(&fifo);
            bright.attach(&fifo);
        }
        // Detached this is the property's own starting value, attached it is the FIFO's 0.125, so
        // it is read here instead of being written out.
        const double before = exposure.exposure();
        // Drops the calls made by attach, so the empty log below speaks for the refused setters
        // alone.
        fifo.calls.clear();
        EXPECT_EQ(thrownCode([&] { exposure.setExposure(-1.0); }), 0x10000985u);
        EXPECT_EQ(thrownCode([&] { bright.setContrast(2.0, -1); }), 0x10000984u);
        // The value 0.5 is in range; it is channel 9 that is refused, with the same code as a
        // contrast out of range.
        EXPECT_EQ(thrownCode([&] { bright.setBrightness(0.5, 9); }), 0x10000984u);
        EXPECT_EQ(exposure.exposure(), before);
        // The attached property has the FIFO's 0.25 and the detached one its own 0.5. Neither took
        // the 2.0 that was meant for all channels.
        EXPECT_EQ(bright.contrast(0), attached ? 0.25 : 0.5);
        EXPECT_EQ(fifo.joined(), "");
    }
}

TEST_F(Attached, AFailingFifoLeavesTheStoredValue) {
    qcExposureProp exposure;
    exposure.attach(&fifo);
    // Attaching made call 0, "exposure", so the next call, the setter's, is the one that fails.
    fifo.failAt = 1;
    EXPECT_EQ(thrownCode([&] { exposure.setExposure(3.0); }), kMissing);
    // Still the value read at attach: the exposure is stored only after the FIFO has accepted it.
    EXPECT_EQ(exposure.exposure(), 0.125);
    qcTriggerProp trigger;
    trigger.attach(&fifo);
    fifo.calls.clear();
    fifo.failAt = 0;
    EXPECT_EQ(thrownCode([&] { trigger.setTriggerModel(qcTriggerModel::slave()); }), kMissing);
    // Trigger models are compared by address, as each is a single shared object.
    EXPECT_EQ(&trigger.triggerModel(), &qcTriggerModel::manual());
    // The failed call was logged and counted. Emptying the list brings the count back to 0, so
    // failAt = 0 strikes a second time.
    fifo.calls.clear();
    EXPECT_EQ(thrownCode([&] { trigger.setTriggerEnable(false); }), kMissing);
    EXPECT_TRUE(trigger.triggerEnable());
}

TEST_F(Attached, ANullFifoIsRefused) {
    qcExposureProp exposure;
    EXPECT_EQ(thrownCode([&] { exposure.attach(nullptr); }), 0x10000008u);
    exposure.setExposure(1.0);  // still detached
    EXPECT_EQ(fifo.joined(), "");
}

// ---- Trigger ------------------------------------------------------------------------------------

TEST_F(Attached, TriggerSendsEachValueAndStoresTheFifosEnable) {
    qcTriggerProp t;
    t.attach(&fifo);
    // Attaching a trigger neither reads nor sends anything, unlike the exposure.
    EXPECT_EQ(fifo.joined(), "");
    t.setTriggerModel(qcTriggerModel::freeRun());
    t.setTriggerEnable(true);
    t.setTriggerFlag1008(false);
    EXPECT_EQ(fifo.joined(), "setTriggerModel 132; setTriggerEnable 1; setTrigger1008 0");
    fifo.calls.clear();
    // Storing asks the FIFO for its enable first.
    EXPECT_EQ(storedBody(t), (Bytes{1, 0, 0, 0}));
    // The property held true from the setter above. Storing replaced it with the FIFO's false, so
    // the change outlives the store.
    EXPECT_FALSE(t.triggerEnable());
    fifo.calls.clear();
    // A version-0 archive sets Manual through the FIFO.
    loadBody(t, {0, 0, 1, 1, 7, 0, 0, 0});
    // The model goes last and as 128, although the final four bytes of the body hold 7.
    EXPECT_EQ(fifo.joined(), "setTriggerEnable 1; setTrigger1008 1; setTriggerModel 128");
}

// ---- Exposure -----------------------------------------------------------------------------------

TEST_F(Attached, ExposureTakesTheFifosAtAttachAndSendsWhatIsSet) {
    qcExposureProp e;
    e.attach(&fifo);
    EXPECT_EQ(e.exposure(), 0.125);
    // Zero is the lower bound and is accepted; only a negative exposure is refused.
    e.setExposure(0.0);
    loadBody(e, cat({0, 0}, le(0.5)));
    // Attach reads the exposure without sending it back, and a load sends its value just as the
    // setter does.
    EXPECT_EQ(fifo.joined(), "exposure; setExposure 0; setExposure 0.5");
    EXPECT_EQ(e.exposure(), 0.5);
}

// ---- Sync ---------------------------------------------------------------------------------------

TEST_F(Attached, SyncDefaultBecomesTheFifosDefault) {
    qcSyncProp s;
    s.attach(&fifo);
    // Source 150 stands for "Default". Attached, the property asks the FIFO for its default, 153
    // here, and both sends and stores that one.
    s.setSyncSource(qf_syncSourceById(150));
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(153));
    // A handle without a record is "Default" too.
    s.setSyncSource(qf_syncSourceById(0));
    // A source other than "Default" goes straight through, without a question to the FIFO.
    s.setSyncSource(qf_syncSourceById(160));
    EXPECT_EQ(fifo.joined(),
              "defaultSyncSource; setSyncSource 153; defaultSyncSource; setSyncSource 153; "
              "setSyncSource 160");
    // A default the FIFO cannot name is sent and stored as "Default".
    fifo.calls.clear();
    fifo.defaultSource = 0;
    // The 3 in the body loads as "Default" too, as the question to the FIFO shows. With no default
    // to name, 150 itself is sent.
    loadBody(s, cat({0, 0}, le32(3)));
    EXPECT_EQ(fifo.joined(), "defaultSyncSource; setSyncSource 150");
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(150));
}

// ---- Contrast and brightness --------------------------------------------------------------------

TEST_F(Attached, ContrastBrightnessAttachSizesFromTheFifoAndSendsItsValuesBack) {
    qcContrastBrightnessProp p;
    p.attach(&fifo);
    EXPECT_EQ(p.channelCount(), 2);
    // Each value is read once and then sent back to both channels, all of the contrast before any
    // of the brightness.
    EXPECT_EQ(fifo.joined(),
              "channelCount; contrast; setContrast 0.25 0; setContrast 0.25 1; brightness; "
              "setBrightness 0.75 0; setBrightness 0.75 1");
    fifo.calls.clear();
    // Only channel 1 is sent. The call below names channel 2, one past the last, and is dropped
    // silently here, while setBrightness throws for a channel it does not have.
    p.setContrastBrightness(0.5, 0.0, 1);
    p.setContrastBrightness(0.5, 0.0, 2);  // ignored
    EXPECT_EQ(fifo.joined(), "setContrast 0.5 1; setBrightness 0 1");

    // An already sized property keeps its count.
    qcContrastBrightnessProp three;
    // Sized to three before attaching, while the FIFO reports two; the property's own count wins.
    three.sizeChannels(3);
    three.attach(&fifo);
    EXPECT_EQ(three.channelCount(), 3);
}

TEST_F(Attached, ContrastBrightnessAttachOnADriverWithoutChannels) {
    // No camera set-up: the FIFO reports no channels, and the property takes one.
    fifo.channels = 0;
    qcContrastBrightnessProp p;
    p.attach(&fifo);
    EXPECT_EQ(p.channelCount(), 1);
    // A count past the bound is refused before the property is sized or bound.
    fifo.channels = 0xFFFFFFFFu;
    // A new property is needed, because p already has its channel and would keep it.
    qcContrastBrightnessProp q;
    fifo.calls.clear();
    EXPECT_EQ(thrownCode([&] { q.attach(&fifo); }), 0x10000984u);
    // The value is accepted but goes nowhere: the refused attach left q detached, so the log holds
    // only the question for the count.
    q.setContrast(0.1, 0);
    EXPECT_EQ(fifo.joined(), "channelCount");
}

TEST_F(Attached, ContrastBrightnessOutOfRangeFromTheFifoThrowsAfterBinding) {
    // Above the range for a contrast, so attach itself refuses what it has just read.
    fifo.contrastValue = 1.5;
    qcContrastBrightnessProp p;
    EXPECT_EQ(thrownCode([&] { p.attach(&fifo); }), 0x10000984u);
    fifo.calls.clear();
    // The property was bound and sized before the value was refused, so it goes on sending to the
    // FIFO after the exception.
    p.setContrast(0.1, 0);
    EXPECT_EQ(fifo.joined(), "setContrast 0.1 0");
}

TEST_F(Attached, ContrastIsStoredBeforeItIsSent) {
    qcContrastBrightnessProp p;
    p.attach(&fifo);
    fifo.calls.clear();
    // Channel -1: channel 0 is sent, channel 1 fails after its value was stored.
    fifo.failAt = 1;
    EXPECT_EQ(thrownCode([&] { p.setContrast(0.9, -1); }), kMissing);
    EXPECT_EQ(p.contrast(0), 0.9);
    // Channel 1 holds the new value although its call failed, the reverse of the exposure, which
    // is stored after sending.
    EXPECT_EQ(p.contrast(1), 0.9);
    fifo.calls.clear();
    fifo.failAt = 0;
    EXPECT_EQ(thrownCode([&] { p.setBrightness(0.1, -1); }), kMissing);
    EXPECT_EQ(p.brightness(0), 0.1);
    // Channel 0 was stored and its call failed, so channel 1 was not reached. Storing and sending
    // therefore go channel by channel, not all stores first.
    EXPECT_EQ(p.brightness(1), 0.75);
}

// ---- Camera calibration -------------------------------------------------------------------------

TEST_F(Attached, CalibrationTakes9013AtAttachAndSendsTheGroup) {
    qcIbisCameraCalibrationProp p;
    p.attach(&fifo);
    // The flag takes the FIFO's answer to ibisCalibration9013, which is true here.
    EXPECT_TRUE(p.flag3008());
    // Changing one value sends all four, the others as they stand: 85 and 1 stay next to the new
    // 9.
    p.setValue3010(9);
    // A load reads the four values first and applies the group once, not once for each value.
    loadBody(p, {0, 0, 0, 1, 2, 0});
    EXPECT_EQ(fifo.joined(),
              "ibisCalibration9013; applyIbis 1 85 25 1; applyIbis 1 85 9 1; applyIbis 0 1 2 0");
}

// ---- Timing and transport ---------------------------------------------------------------------

TEST_F(Attached, TimingValuesAreForwardedUnlessRefused) {
    qcTimeoutProp timeout;
    qcCameraBandwidthProp bandwidth;
    qcSettlingTimeProp settling;
    qcCtiProp cti;
    timeout.attach(&fifo);
    bandwidth.attach(&fifo);
    settling.attach(&fifo);
    cti.attach(&fifo);
    // Infinity passes as a timeout; only the negative value on the next line is refused.
    timeout.setTimeout(std::numeric_limits<double>::infinity());
    EXPECT_EQ(thrownCode([&] { timeout.setTimeout(-0.001); }), 0x10000986u);
    EXPECT_EQ(thrownCode([&] { bandwidth.setBandwidth(1.0000001); }), 0x100009C4u);
    // The settling time has no lower limit, so -1 is forwarded as it is.
    settling.setSettlingTime(-1.0);
    loadBody(cti, cat({0, 0}, le(0.5)));
    EXPECT_EQ(fifo.joined(), "setTimeout inf; setSettlingTime -1; setCti 0.5");
    // A failing FIFO leaves the stored value.
    fifo.failAt = static_cast<int>(fifo.calls.size());
    EXPECT_EQ(thrownCode([&] { cti.setCti(2.0); }), kMissing);
    EXPECT_EQ(cti.cti(), 0.5);
}

TEST_F(Attached, TransportTakesTheRangesDefaultTruncatedAndSendsTheGroup) {
    fifo.addRange(7009, 0, 9000, 1499.9);
    qcGigEVisionTransportProp t;
    t.attach(&fifo);
    // The range's default 1499.9 loses its fraction and is not rounded up to 1500.
    EXPECT_EQ(t.value7009(), 1499);
    t.setValue6005(4);
    // The default is taken first and the group then sent once, so the first applyTransport already
    // carries 1499.
    EXPECT_EQ(fifo.joined(), "ranges; applyTransport 2 1499 3; applyTransport 2 1499 4");
}

TEST_F(Attached, TransportWithoutAUsableRangeSendsNothing) {
    // None of these can become a 32-bit integer, so the default is not taken, the value stays 0
    // and attach has nothing to send.
    for (const double bad : {std::nan(""), 1e12, -1e12, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        // A new FIFO for each value, because one FIFO reads its ranges only once.
        RecordingFifo other{sim.frameGrabber(), sim.descriptor(), 0};
        other.addRange(7009, 0, 1, bad);
        qcGigEVisionTransportProp t;
        t.attach(&other);
        EXPECT_EQ(t.value7009(), 0);
        EXPECT_EQ(other.joined(), "ranges");
    }
    // Without a range for 7009 the look-up still takes place, but nothing follows it.
    qcGigEVisionTransportProp none;
    none.attach(&fifo);
    EXPECT_EQ(fifo.joined(), "ranges");
}

// ---- Camera control ---------------------------------------------------------------------------

TEST_F(Attached, CameraPortIsLimitedByTheFifosCount) {
    struct Case {
        q_UInt32 ports;
        q_Int32 port;
        q_UInt32 code;
    };
    // With two ports, 0 and 1 are accepted and 2 is refused. A count of 0 means that there is no
    // upper limit, so port 3 passes.
    const Case cases[] = {
        {2, 0, 0},           {2, 1, 0}, {2, 2, 0x10000982},
        {2, -1, 0x10000982}, {0, 3, 0},  // no ports reported: no limit
        {0x80000000u, 5, 0},  // a count past 2^31 - 1 refuses nothing that is not negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ports) + " " + std::to_string(c.port));
        fifo.cameraPorts = c.ports;
        fifo.calls.clear();
        qcCameraPortProp p;
        p.attach(&fifo);
        // A code of 0 stands for no exception, so accepted and refused cases share one check.
        EXPECT_EQ(thrownCode([&] { p.setPort(c.port); }), c.code);
        // A refused port leaves the 0 that a new property starts with.
        EXPECT_EQ(p.port(), c.code ? 0 : c.port);
        // A negative port is refused before the FIFO is asked.
        const std::string asked = c.port < 0 ? "" : "cameraPortCount";
        EXPECT_EQ(fifo.joined(),
                  c.code ? asked : asked + "; setCameraPort " + std::to_string(c.port));
    }
    // Detached, any port that is not negative.
    qcCameraPortProp detached;
    detached.setPort(7);
    EXPECT_EQ(detached.port(), 7);
}

TEST_F(Attached, ALoadedSetOfPortZeroReachesAFifoWithoutPorts) {
    qcCameraPortProp p;
    p.attach(&fifo);
    // The count of 0 is taken as no limit and not as an empty range, or port 0 would be refused
    // here.
    loadBody(p, cat({0, 0}, le32(0)));
    EXPECT_EQ(fifo.joined(), "cameraPortCount; setCameraPort 0");
}

TEST_F(Attached, LoadOrdersOfClippingAlphaAndControl) {
    qcClippingProp clip;
    qcAlphaColorProp alpha;
    qcDigitalCameraControlProp control;
    clip.attach(&fifo);
    alpha.attach(&fifo);
    control.attach(&fifo);
    // The flag comes first in the body but is sent last, after the two values.
    loadBody(clip, {0, 0, 0, 20, 200});
    EXPECT_EQ(fifo.joined(), "setClipping1015 20; setClipping1016 200; setClipping1014 0");
    fifo.calls.clear();
    // Set to true first, so that the false which the version-0 load puts in its place shows up in
    // the log.
    alpha.setFlag1012(true);
    loadBody(alpha, cat(cat({0, 0}, le32(4)), {7}));  // version 0: the flag becomes false
    EXPECT_EQ(fifo.joined(),
              "setAlphaColor1012 1; setAlphaColor1012 0; setAlphaColor1010 4; "
              "setAlphaColor1013 7");
    // Storing writes version 1, in which the flag has a byte of its own ahead of the two values.
    EXPECT_EQ(storedBody(alpha), cat(cat({1, 0, 0}, le32(4)), {7}));
    fifo.calls.clear();
    // A refused double leaves the flag loaded before it applied.
    EXPECT_EQ(thrownCode([&] { loadBody(control, cat({0, 0, 1}, le(40.001))); }), 0x100009A9u);
    EXPECT_TRUE(control.flag3001());
    // The value keeps its starting 32, because the 40.001 from the body was refused.
    EXPECT_EQ(control.value3002(), 32.0);
    EXPECT_EQ(fifo.joined(), "setDigitalCameraControl3001 1");
}

TEST_F(Attached, GroupsStoreFirstAndLoadApplyOnce) {
    qcSampleProp sample;
    qcCameraTestProp test;
    sample.attach(&fifo);
    test.attach(&fifo);
    // Unlike the transport group, these two send nothing when they are attached.
    EXPECT_EQ(fifo.joined(), "");
    // Both integers are read before the group is applied, so the log has one applySample with 4
    // and 5.
    loadBody(sample, cat(cat({0, 0}, le32(4)), le32(5)));
    test.setValue3005(9);
    EXPECT_EQ(fifo.joined(), "applySample 4 5; applyCameraTest 0 0 9");
    // A failing apply leaves the stored value.
    fifo.failAt = static_cast<int>(fifo.calls.size());
    EXPECT_EQ(thrownCode([&] { test.setFlag3003(true); }), kMissing);
    // The flag is the new one. These groups are handed over as a whole, so the value is stored
    // first and stays even when the apply fails.
    EXPECT_TRUE(test.flag3003());
}

// ---- Region, trigger filter and strobe ---------------------------------------------------------

TEST_F(Attached, RoiIsCheckedThenSentThenStored) {
    qcRoiProp roi;
    roi.attach(&fifo);
    roi.setRoi(qcPelRect(2, 3, 0, 10));  // zero width is a region too
    EXPECT_EQ(thrownCode([&] { roi.setRoi(qcPelRect(-1, 0, 5, 5)); }), 0x10000991u);
    roi.setRoiExtraValue(5);  // never sent
    // The right and lower edges are 2 + 0 and 3 + 10. The rectangle at x = -1 was refused before
    // it reached the FIFO.
    EXPECT_EQ(fifo.joined(), "setRoi 2 3 2 13");
    // The refused rectangle left the stored one alone.
    EXPECT_EQ(roi.roi(), qcPelRect(2, 3, 0, 10));
}

TEST_F(Attached, StrobeIsLimitedByThePublishedRange) {
    fifo.addRange(1005, 0, 0.25, 0.1);
    qcStrobeProp strobe;
    strobe.attach(&fifo);
    EXPECT_EQ(thrownCode([&] { strobe.setValue1005(0.5); }), 0x10000987u);
    // The range's maximum itself is allowed.
    strobe.setValue1005(0.25);
    // Both setters checked against the range, but the list was read only for the first of them.
    EXPECT_EQ(fifo.joined(), "ranges; setStrobe1005 0.25");
    fifo.calls.clear();
    // Loading: the flag before the refused value stays applied, the flag after it is not read.
    EXPECT_EQ(thrownCode([&] {
                  loadBody(strobe, cat(cat({0, 0, 1}, le(0.5)), {0}));
              }),
              0x10000987u);
    EXPECT_EQ(fifo.joined(), "setStrobe1004 1");
    EXPECT_TRUE(strobe.flag1004());
    // Still the starting value: the load stopped at 0.5 and did not get to the 0 that follows it.
    EXPECT_TRUE(strobe.flag1006());
    // Without the range, any value that is not negative.
    RecordingFifo other{sim.frameGrabber(), sim.descriptor(), 0};
    qcStrobeProp free;
    free.attach(&other);
    free.setValue1005(0.5);
    // Even the smallest step below zero is refused without a range, and with the same code.
    EXPECT_EQ(thrownCode([&] { free.setValue1005(-1e-9); }), 0x10000987u);
    EXPECT_EQ(other.joined(), "ranges; setStrobe1005 0.5");
}

TEST_F(Attached, StrobeDelayIsCheckedOnlyAgainstAPublishedRange) {
    fifo.addRange(1007, 0, 0.001, 0);
    qcStrobeDelayProp delay;
    delay.attach(&fifo);
    EXPECT_EQ(thrownCode([&] { delay.setStrobeDelay(0.002); }), 0x100009AAu);
    // Version 0 holds a whole number: 900 microseconds become 0.0009 seconds, which is below the
    // maximum of 0.001.
    loadBody(delay, cat({0, 0}, le32(900)));  // version 0: microseconds
    EXPECT_EQ(fifo.joined(), "ranges; setStrobeDelay 0.0009");
    // Written as a product because the result need not be the same double as the literal 0.0009,
    // and the comparison is exact.
    EXPECT_EQ(delay.strobeDelay(), 900 * 1e-6);
    RecordingFifo other{sim.frameGrabber(), sim.descriptor(), 0};
    qcStrobeDelayProp free;
    free.attach(&other);
    // The same 0.002 that was refused above passes when no range is published.
    free.setStrobeDelay(0.002);
    EXPECT_EQ(other.joined(), "ranges; setStrobeDelay 0.002");
}

TEST_F(Attached, TriggerFilterSendsTheFlagLast) {
    qcTriggerFilterProp filter;
    filter.attach(&fifo);
    filter.setFlag8022(false);
    loadBody(filter, cat(cat(cat({0, 0}, le(1.0)), le(2.0)), le(3.0)));  // version 0
    // The first call carries the starting 5e-06 and the flag that was just cleared. Version 0 has
    // no flag, so the load sets it back to 1 and the three values and the flag go out together.
    EXPECT_EQ(fifo.joined(), "applyTriggerFilter 5e-06 0 0 0; applyTriggerFilter 1 2 3 1");
}

// ---- Line scan and profile camera --------------------------------------------------------------

TEST_F(Attached, EncoderPortIsLimitedOnlyByANonZeroCount) {
    qcEncoderProp e;
    e.attach(&fifo);
    fifo.calls.clear();
    // A count of 0 puts no limit on the port, so 9 is accepted.
    e.setEncoderPort(9);  // no encoder ports reported
    fifo.encoderPorts = 2;
    EXPECT_EQ(thrownCode([&] { e.setEncoderPort(2); }), 0x100009A6u);
    // A negative port is refused before the FIFO is asked, so three calls leave only two
    // encoderPortCount entries in the log.
    EXPECT_EQ(thrownCode([&] { e.setEncoderPort(-1); }), 0x100009A6u);
    EXPECT_EQ(e.encoderPort(), 9);
    EXPECT_EQ(fifo.joined(), "encoderPortCount; setEncoderPort 9; encoderPortCount");
}

TEST_F(Attached, EncoderAttachTakes5011FromAKindOneRangeThenSendsTheThreeValues) {
    struct Case {
        q_UInt32 kind;
        double defaultValue;
        const char* calls;
    };
    // A kind-1 range decides 5011: a default of 1 turns it on, 0.5 turns it off and NaN turns it
    // on. With kind 2 the range is passed over, and 5011 is neither taken nor sent. The other
    // three values are sent in each case.
    const Case cases[] = {
        {1, 1.0,
         "ranges; setEncoder5011 1; setEncoder5012 0.01; setEncoder5013 0; setEncoder5014 0"},
        {1, 0.5,
         "ranges; setEncoder5011 0; setEncoder5012 0.01; setEncoder5013 0; setEncoder5014 0"},
        {1, std::nan(""),
         "ranges; setEncoder5011 1; setEncoder5012 0.01; setEncoder5013 0; setEncoder5014 0"},
        {2, 0.0, "ranges; setEncoder5012 0.01; setEncoder5013 0; setEncoder5014 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        RecordingFifo f{sim.frameGrabber(), sim.descriptor(), 0};
        f.addRange(5011, 0, 1, c.defaultValue, c.kind);
        qcEncoderProp e;
        // Starts as false, so a 1 in the log can only have come from the range.
        e.setFlag5011(false);
        e.attach(&f);
        EXPECT_EQ(f.joined(), c.calls);
    }
}

TEST_F(Attached, EncoderLoadAppliesEachFieldAsItIsRead) {
    qcEncoderProp e;
    e.attach(&fifo);
    fifo.calls.clear();
    // Version 0: one encoder flag and one integer.
    loadBody(e, cat(cat(cat({0, 0, 1, 0, 1}, le32(7)), le32(1)), cat(le32(-5), {0})));
    // The second flag and the second integer are not in version 0 and go out as 0. The rest of the
    // fields follow one by one, and the port is checked against the FIFO's count on the way.
    EXPECT_EQ(fifo.joined(),
              "setEncoder5001 1; setEncoder5002 0; setEncoderFlags 1 0; setEncoderIntPair 7 0; "
              "encoderPortCount; setEncoderPort 1; setEncoder5005 -5; setEncoder5004 0");
    EXPECT_TRUE(e.encoderFlagA());
    EXPECT_FALSE(e.encoderFlagB());
    // Version 5 with 5009 = 70000 stops there, with the earlier fields applied.
    fifo.calls.clear();
    const Bytes v5 = cat(cat(cat({5, 0, 0, 1, 1, 0, 1}, le32(2)), le32(3)),
                         cat(cat(le32(0), le32(6)), cat({1, 1}, cat(le32(11), le32(70000)))));
    // The last two bytes come after the refused 5009 and are never reached.
    EXPECT_EQ(thrownCode([&] { loadBody(e, cat(v5, {1, 0})); }), 0x100009A6u);
    // Loaded just before the refused value and kept, but the last call is still setEncoder5007:
    // this one is stored without a call to the FIFO.
    EXPECT_EQ(e.extraValue(), 11);
    EXPECT_EQ(e.value5009(), 0);
    EXPECT_TRUE(e.flag5007());
    EXPECT_EQ(e.encoderIntSecond(), 3);
    EXPECT_EQ(fifo.calls.back(), "setEncoder5007 1");
}

TEST_F(Attached, ProfileAttachTakesTheRangeDefaults) {
    fifo.addRange(7018, 0, 10, 3.9);
    fifo.addRange(7010, 0, 100, 12.5);
    qcProfileCameraProp p;
    p.attach(&fifo);
    // 7018 is a whole number, so 3.9 is cut to 3, while 7010 keeps its fraction. 7011 has no range
    // here and stays at 200.
    EXPECT_EQ(p.value7018(), 3);
    EXPECT_EQ(p.value7010(), 12.5);
    EXPECT_EQ(p.value7011(), 200.0);
    EXPECT_EQ(fifo.joined(), "ranges; applyProfile 12.5 200 1 1 2 0 3");
    // Without a usable 7018 nothing is taken or sent.
    for (const double bad : {std::nan(""), 1e12}) {
        RecordingFifo f{sim.frameGrabber(), sim.descriptor(), 0};
        // This range is usable, yet 7011 stays at 200: the bad 7018 holds back the whole group.
        f.addRange(7011, 0, 1, 0.5);
        f.addRange(7018, 0, 1, bad);
        qcProfileCameraProp q;
        q.attach(&f);
        EXPECT_EQ(q.value7011(), 200.0);
        EXPECT_EQ(f.joined(), "ranges");
    }
}

TEST_F(Attached, FirstPelOffsetAndEncoderControlForwardTheirValue) {
    qcFirstPelOffsetProp offset;
    qcEncoderControlProp control;
    offset.attach(&fifo);
    control.attach(&fifo);
    offset.setFirstPelOffset(127);
    // 0x80 is -128 as a signed byte. It is refused, while 127 at the other end is accepted.
    EXPECT_EQ(thrownCode([&] { loadBody(offset, {0, 0, 0x80}); }), 0x100009A5u);
    loadBody(control, {0, 0, 1});
    EXPECT_EQ(fifo.joined(), "setFirstPelOffset 127; setEncoderControl 1");
}

// ---- Callbacks, light, look-up table, pool and location ----------------------------------------

TEST_F(Attached, CallbacksGoToTheirOperationWhenSetNotWhenAttached) {
    qcCompleteCallbackProp complete;
    qcOverrunCallbackProp overrun;
    qcMovePartCallbackProp movePart;
    const qcPtrHandle<qcCallback> callback = qf_makeCallback([] {});
    // Set before attaching: attach does not pass on a callback that the property already holds.
    complete.setCompleteCallback(callback);
    complete.attach(&fifo);
    overrun.attach(&fifo);
    movePart.attach(&fifo);
    EXPECT_EQ(fifo.joined(), "");
    overrun.setOverrunCallback(callback);
    movePart.setMovePartCallback(qcPtrHandle<qcCallback>());
    // The three references are the local handle and the two properties that hold the callback.
    EXPECT_EQ(callback->refCount(), 3);
    // A callback that is not persistent is stored as the null pointer and loads as empty.
    loadBody(complete, storedBody(complete));
    EXPECT_TRUE(complete.completeCallback().isNull());
    // The load put an empty handle in the place of the held callback, which released one
    // reference.
    EXPECT_EQ(callback->refCount(), 2);
    EXPECT_EQ(fifo.joined(), "setOverrunCallback 1; setMovePartCallback 0; setCompleteCallback 0");
    // A failing FIFO leaves the held callback.
    fifo.failAt = static_cast<int>(fifo.calls.size());
    EXPECT_EQ(thrownCode([&] { overrun.setOverrunCallback(qcPtrHandle<qcCallback>()); }), kMissing);
    // The new handle is stored only after the FIFO has taken it, so the old callback is still
    // held.
    EXPECT_EQ(overrun.overrunCallback().get(), callback.get());
}

TEST_F(Attached, ALightLoadWithARefusedValueChangesNothing) {
    qcLightProp light;
    light.attach(&fifo);
    // The body gives 2001, 2002, 2003, 2004, 2006 and 2007 in that order, and the first, 1.5, is
    // the one that is refused.
    const Bytes body =
        cat(cat(cat(le(1.5), le(0.5)), cat(le(0.25), le32(7))), cat(le(0.5), le(0.5)));
    EXPECT_EQ(thrownCode([&] { loadBody(light, cat({0, 0}, body)); }), 0x10000996u);
    // Nothing was applied, not even the valid values. The light reads its whole body before it
    // changes or sends any of it, unlike the strobe and the encoder, which apply each field as
    // they go.
    EXPECT_EQ(light.value2002(), 0.0);
    EXPECT_EQ(fifo.joined(), "");
    Bytes good = body;
    // In little-endian order the double 1.5 ends in the bytes F8 and 3F and is zero elsewhere, so
    // clearing bytes 6 and 7 gives exactly 0.0.
    good[7] = 0;  // 1.5 becomes 0.0 (its sign and exponent byte)
    good[6] = 0;
    loadBody(light, cat({0, 0}, good));
    EXPECT_EQ(fifo.joined(),
              "setLight2001 0; setLight2002 0.5; setLight2003 0.25; setLight2004 7; "
              "setLight2006 0.5; setLight2007 0.5");
}

TEST_F(Attached, LutAttachSizesFromTheFifoAndSendsEveryDefaultChannel) {
    fifo.channels = 2;
    qc8BitInputLutProp lut;
    lut.attach(&fifo);
    EXPECT_EQ(lut.channelCount(), 2);
    // Each channel gets the default table of 256 entries, which starts with 15 and ends with 240.
    EXPECT_EQ(fifo.joined(),
              "inputLutSize; channelCount; setInputLut 256 0 15 240; setInputLut 256 1 15 240");
    fifo.calls.clear();
    const q_UInt8 ramp[2] = {1, 2};
    // A table may be shorter than the FIFO's 256 entries, and it is sent for the named channel
    // only.
    lut.setTable(ramp, 2, 1);
    EXPECT_EQ(fifo.joined(), "setInputLut 256 1 1 2");
    // A sized property keeps its table and sends nothing.
    fifo.calls.clear();
    lut.attach(&fifo);
    EXPECT_EQ(fifo.joined(), "");
}

TEST_F(Attached, LutOnAFifoWithoutTableOrChannels) {
    struct Case {
        q_UInt32 lutSize, channels;
        q_Int32 entries, channelCount;
        q_UInt32 code;
    };
    // The first two cases are valid set-ups: the property is sized with no entries, or with one
    // channel where none is reported. In the other two a count out of bounds makes attach throw.
    const Case cases[] = {
        {0, 3, 0, 3, 0},                     // no input LUT: no table
        {256, 0, 256, 1, 0},                 // no channels reported: one
        {0x80000000u, 1, 0, 0, 0x100009B9},  // refused before anything is allocated
        {256, 257, 0, 0, 0x100009B9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lutSize) + " " + std::to_string(c.channels));
        RecordingFifo f{sim.frameGrabber(), sim.descriptor(), 0};
        f.lutSize = c.lutSize;
        f.channels = c.channels;
        qc8BitInputLutProp lut;
        EXPECT_EQ(thrownCode([&] { lut.attach(&f); }), c.code);
        // After a refused attach there are no sizes to compare.
        if (c.code) continue;
        EXPECT_EQ(lut.entryCount(), c.entries);
        EXPECT_EQ(lut.channelCount(), c.channelCount);
    }
    RecordingFifo f{sim.frameGrabber(), sim.descriptor(), 0};
    f.lutSize = 0;
    f.channels = 3;
    qc8BitInputLutProp lut;
    lut.attach(&f);
    const q_UInt8 one[1] = {1};
    // The FIFO has no look-up table, so even a table with a single entry is refused.
    EXPECT_EQ(thrownCode([&] { lut.setTable(one, 1, 0); }), 0x100009B9u);
    // Version 2, no entries and three channels; no table bytes follow the two counts.
    EXPECT_EQ(storedBody(lut), cat(cat({2, 0}, le32(0)), le32(3)));
    // With no entries attach must not send a table, since even the first byte would not be there
    // to read.
    EXPECT_EQ(f.joined(), "inputLutSize; channelCount");
}

TEST_F(Attached, PoolTakesTheFifosPoolAndPassesANewOne) {
    fifo.pool = qf_defaultPelRootPool();
    qcPelRootPoolProp pool;
    pool.attach(&fifo);
    // The property holds the FIFO's own pool, the same object and not a copy.
    EXPECT_EQ(pool.pelRootPool().get(), fifo.pool.get());
    pool.setPelRootPool(qcPtrHandle<qcPelRootPool>());
    EXPECT_TRUE(pool.pelRootPool().isNull());
    qcCameraLocationProp location;
    location.attach(&fifo);
    // Needs more than 32 bits, so a narrower field would lose its upper part. The log below shows
    // no call for the location.
    location.setLocation(0x123456789ull);
    EXPECT_EQ(location.location(), 0x123456789ull);
    EXPECT_EQ(fifo.joined(), "pelRootPool; setPelRootPool 0");
}

}  // namespace

namespace {

// Through the driver-backed FIFO to the simulated driver.
TEST(AttachedToADriver, ContrastOnADriverWithoutCameraSetUpTakesOneChannel) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozbright_x64r.dll", "interfaces = 24 38");
    qcContrastBrightnessProp p;
    // Uses the FIFO that talks to the simulated driver, so the checks below count lines in the
    // driver's log instead of recorded calls.
    p.attach(&sim.make());
    EXPECT_EQ(p.channelCount(), 1);
    // The line gives the property number, the channel and the value. Attach wrote the driver's 0.5
    // back once to channel 0.
    EXPECT_EQ(sim.count("property write 1019 0 0.5 0"), 1u);
    EXPECT_EQ(sim.count("property write 1020 0 0.5 0"), 1u);
    // Channel -1 means all channels, which is channel 0 alone here.
    p.setContrast(0.25, -1);
    EXPECT_EQ(sim.count("property write 1019 0 0.25 0"), 1u);
}

TEST(AttachedToADriver, GroupsArriveInOrderAndTheDefaultLutReachesTheCameraSetUp) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozgroups_x64r.dll",
                           "interfaces = 24 38 40 46\nsetup = 1 512 1\nrange = 7018 0 9 3.9 0");
    qc_UnknownAcqFifo& fifo = sim.make();
    // The set-up names a table of 512 entries, so the default table is made for that size and not
    // for the 256 used above.
    qc8BitInputLutProp lut;
    lut.attach(&fifo);
    EXPECT_EQ(sim.count("input lut table 512 channel 0 bytes 15 128 240"), 1u);
    qcProfileCameraProp profile;
    profile.attach(&fifo);
    qcTriggerFilterProp filter;
    filter.attach(&fifo);
    // One changed value sends the whole filter group, so 6000, 6002 and 8022 are in the log too.
    filter.setValue6001(0.5);
    const std::string log = sim.log();
    // 7018 arrives as 3 because the default 3.9 in its range is cut. The log prints doubles with
    // enough digits to show that 5e-06 is not exact in binary.
    const char* const order[] = {
        "property write 7010 -1 0 0",   "property write 7011 -1 200 0",
        "property write 7012 -1 1 0",   "property write 7013 -1 1 0",
        "property write 7014 -1 2 0",   "property write 7017 -1 0 0",
        "property write 7018 -1 3 0",   "property write 6000 -1 5.0000000000000004e-06 0",
        "property write 6001 -1 0.5 0", "property write 6002 -1 0 0",
        "property write 8022 -1 1 0"};
    // Each search starts where the line before was found, so the lines must come in this order but
    // may have others between them. Starting on the match itself does no harm, as the wanted lines
    // all differ.
    std::size_t at = 0;
    for (const char* line : order) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

TEST(AttachedToADriver, ExposureAndSyncReachTheDriver) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozexpo_x64r.dll",
                           "interfaces = 24 38 40\nprop.value.1000 = 0.5\nsync = 1 8");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcExposureProp e;
    e.attach(&fifo);
    // Comes from prop.value.1000 in the driver's settings, read at attach.
    EXPECT_EQ(e.exposure(), 0.5);
    e.setExposure(0.25);
    EXPECT_EQ(sim.count("property write 1000 -1 0.25 0"), 1u);
    qcSyncProp s;
    s.attach(&fifo);
    s.setSyncSource(qf_syncSourceById(150));  // the driver's default code 8 is source 157
    EXPECT_EQ(s.syncSource().record->id, 157);
    // What is written is the source's id, 157, and not the driver's own code 8.
    EXPECT_EQ(sim.count("property write 1017 -1 157 0"), 1u);
}

// ---- Property set -------------------------------------------------------------------------------

// The operation name of each recorded call, a run of one name kept once.
std::string operations(const std::vector<std::string>& calls) {
    std::string out;
    std::string last;
    for (const std::string& c : calls) {
        // A call without arguments has no space; find then gives npos and substr returns the whole
        // text.
        const std::string name = c.substr(0, c.find(' '));
        // Only neighbours are merged, so a name that comes back after another one appears again,
        // as channelCount does between the look-up table and the contrast.
        if (name == last) continue;
        out += (out.empty() ? "" : " ") + name;
        last = name;
    }
    return out;
}

TEST_F(Attached, TheSetAttachesItsPartsInItsOrder) {
    // The ranges let the transport, the profile and the range image take their defaults and send
    // their groups. None is given for 5011, so setEncoder5011 is missing from the expected calls.
    fifo.addRange(7009, 0, 100, 40);
    fifo.addRange(7018, 0, 10, 3);
    fifo.addRange(7001, 0, 10, 2.5);
    fifo.addRange(7003, 0, 1, 0.5);
    qcAcqProps set;
    set.attach(&fifo);
    // Exposure, pool, LUT, contrast, encoder, calibration, transport, profile, range image.
    EXPECT_EQ(operations(fifo.calls),
              "exposure pelRootPool inputLutSize channelCount setInputLut channelCount contrast "
              "setContrast brightness setBrightness ranges setEncoder5012 "
              "setEncoder5013 setEncoder5014 ibisCalibration9013 applyIbis applyTransport "
              "applyProfile applyRange");
    EXPECT_EQ(set.exposure(), 0.125);
    // The look-up table has a channelCount as well, so the base class has to be named.
    EXPECT_EQ(set.qcContrastBrightnessProp::channelCount(), 2);
    EXPECT_EQ(set.value7001(), 2.5);

    // Then a setter of each part that forwards reaches the FIFO.
    const struct {
        // Each setter comes with the start of the last call that it should cause. Group operations
        // are given by name only, as their arguments depend on what the other parts hold.
        std::function<void(qcAcqProps&)> set;
        const char* call;
    } setters[] = {
        {[](qcAcqProps& p) { p.setTriggerEnable(true); }, "setTriggerEnable 1"},
        {[](qcAcqProps& p) { p.setFlag8022(false); }, "applyTriggerFilter"},
        {[](qcAcqProps& p) { p.setFlag1004(true); }, "setStrobe1004 1"},
        {[](qcAcqProps& p) { p.setStrobeDelay(0.5); }, "setStrobeDelay 0.5"},
        {[](qcAcqProps& p) { p.setExposure(0.01); }, "setExposure 0.01"},
        {[](qcAcqProps& p) { p.setSettlingTime(1.0); }, "setSettlingTime 1"},
        {[](qcAcqProps& p) { p.setTimeout(2.0); }, "setTimeout 2"},
        {[](qcAcqProps& p) { p.setPort(0); }, "setCameraPort 0"},
        {[](qcAcqProps& p) { p.setMovePartCallback({}); }, "setMovePartCallback 0"},
        {[](qcAcqProps& p) { p.setOverrunCallback({}); }, "setOverrunCallback 0"},
        {[](qcAcqProps& p) { p.setCompleteCallback({}); }, "setCompleteCallback 0"},
        {[](qcAcqProps& p) { p.setPelRootPool({}); }, "setPelRootPool 0"},
        {[](qcAcqProps& p) { p.setCti(0.5); }, "setCti 0.5"},
        {[](qcAcqProps& p) { p.setHorizAdjust(0.5); }, "setHorizAdjust 0.5"},
        {[](qcAcqProps& p) { p.setRoi(qcPelRect(0, 0, 8, 8)); }, "setRoi"},
        {[](qcAcqProps& p) { p.setSyncSource(qf_syncSourceById(151)); }, "setSyncSource 151"},
        {[](qcAcqProps& p) { p.setValue2004(3); }, "setLight2004 3"},
        {[](qcAcqProps& p) { p.setContrast(0.5, 0); }, "setContrast 0.5 0"},
        {[](qcAcqProps& p) { p.setFirstPelOffset(3); }, "setFirstPelOffset 3"},
        {[](qcAcqProps& p) { p.setEncoderControl(true); }, "setEncoderControl 1"},
        {[](qcAcqProps& p) { p.setValue5005(4); }, "setEncoder5005 4"},
        {[](qcAcqProps& p) { p.setValue1016(200); }, "setClipping1016 200"},
        {[](qcAcqProps& p) { p.setOffsetClamp(7); }, "applyOffsetClamp"},
        {[](qcAcqProps& p) { p.setFlag1012(true); }, "setAlphaColor1012 1"},
        {[](qcAcqProps& p) { p.setValue3002(6.5); }, "setDigitalCameraControl3002 6.5"},
        {[](qcAcqProps& p) { p.setValue3004(-4); }, "applyCameraTest"},
        {[](qcAcqProps& p) { p.setValue9012(2); }, "applySample"},
        {[](qcAcqProps& p) { p.setFlag3007(true); }, "applyReadoutDirection"},
        {[](qcAcqProps& p) { p.setValue3010(7); }, "applyIbis"},
        {[](qcAcqProps& p) { p.setBandwidth(0.5); }, "setCameraBandwidth 0.5"},
        {[](qcAcqProps& p) { p.qcCustomProp::apply(); }, "applyCustom"},
        {[](qcAcqProps& p) { p.setValue7015(1.0); }, "applyTransport"},
        {[](qcAcqProps& p) { p.setValue7012(2); }, "applyProfile"},
        {[](qcAcqProps& p) { p.setValue7006(0.5); }, "applyRange"},
    };
    for (const auto& c : setters) {
        SCOPED_TRACE(c.call);
        // Emptied for each setter, so a call left from the one before cannot satisfy the check.
        fifo.calls.clear();
        c.set(set);
        // Has to stop the test, because back() on an empty list is undefined.
        ASSERT_FALSE(fifo.calls.empty());
        // Only the last call counts, since some setters ask the FIFO something first: setPort asks
        // for the number of ports. The comparison covers just the length of the expected text.
        EXPECT_EQ(fifo.calls.back().compare(0, std::strlen(c.call), c.call), 0) << fifo.joined();
    }
}

TEST_F(Attached, AFailingPartStopsTheSetsAttach) {
    qcAcqProps set;
    fifo.failAt = 1;  // the pool, after the exposure
    EXPECT_EQ(thrownCode([&] { set.attach(&fifo); }), kMissing);
    // The look-up table comes next in the order and is not in the log, so the exception ended the
    // attach at once.
    EXPECT_EQ(fifo.joined(), "exposure; pelRootPool failed");
    // The exposure was attached before the failure and keeps what it took; nothing is rolled back.
    EXPECT_EQ(set.exposure(), 0.125);
    EXPECT_EQ(set.qcContrastBrightnessProp::channelCount(),
              qcContrastBrightnessProp().channelCount());  // untouched
    // The set refuses a null FIFO with the same code as a single property.
    EXPECT_EQ(thrownCode([&] { set.attach(nullptr); }), 0x10000008u);
}

}  // namespace
