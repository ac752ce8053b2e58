// Properties attached to a FIFO: what each sends, what it reads at attach, and what a refused
// value or a failing FIFO leaves behind. The FIFO records the calls the properties make.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "acq/boards/unknownfg.h"
#include "acq/hyper/prop/props.h"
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

    std::vector<std::string> calls;
    // Fails the call with this many recorded calls before it (-1: none).
    int failAt = -1;
    // What the getters answer.
    q_UInt32 channels = 2;
    double contrastValue = 0.25, brightnessValue = 0.75, exposureValue = 0.125;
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
    void addRange(q_UInt32 id, double minimum, double maximum, double defaultValue,
                  q_UInt32 kind = 0) {
        ranges.push_back({id, 0, minimum, maximum, defaultValue, kind, 0});
    }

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
    void applyGigEVisionTransportProp(qcGigEVisionTransportProp& p) override {
        record("applyTransport " + text(p.value7015()) + " " + text(p.value7009()) + " " +
               text(p.value6005()));
    }

    std::string joined() const {
        std::string all;
        for (const std::string& c : calls) all += (all.empty() ? "" : "; ") + c;
        return all;
    }

  private:
    template <class T>
    static std::string text(T v) {
        std::ostringstream s;
        s << +v;  // bytes as numbers
        return s.str();
    }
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
    EXPECT_EQ(&sync.syncSource(), &qf_syncSourceById(150));
    qcContrastBrightnessProp bright;
    bright.setContrastBrightness(0.1, 0.2);
    qcIbisCameraCalibrationProp calib;
    calib.setValue3009(1);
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
        const double before = exposure.exposure();
        fifo.calls.clear();
        EXPECT_EQ(thrownCode([&] { exposure.setExposure(-1.0); }), 0x10000985u);
        EXPECT_EQ(thrownCode([&] { bright.setContrast(2.0, -1); }), 0x10000984u);
        EXPECT_EQ(thrownCode([&] { bright.setBrightness(0.5, 9); }), 0x10000984u);
        EXPECT_EQ(exposure.exposure(), before);
        EXPECT_EQ(bright.contrast(0), attached ? 0.25 : 0.5);
        EXPECT_EQ(fifo.joined(), "");
    }
}

TEST_F(Attached, AFailingFifoLeavesTheStoredValue) {
    qcExposureProp exposure;
    exposure.attach(&fifo);
    fifo.failAt = 1;
    EXPECT_EQ(thrownCode([&] { exposure.setExposure(3.0); }), kMissing);
    EXPECT_EQ(exposure.exposure(), 0.125);
    qcTriggerProp trigger;
    trigger.attach(&fifo);
    fifo.calls.clear();
    fifo.failAt = 0;
    EXPECT_EQ(thrownCode([&] { trigger.setTriggerModel(qcTriggerModel::slave()); }), kMissing);
    EXPECT_EQ(&trigger.triggerModel(), &qcTriggerModel::manual());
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
    EXPECT_EQ(fifo.joined(), "");
    t.setTriggerModel(qcTriggerModel::freeRun());
    t.setTriggerEnable(true);
    t.setTriggerFlag1008(false);
    EXPECT_EQ(fifo.joined(), "setTriggerModel 132; setTriggerEnable 1; setTrigger1008 0");
    fifo.calls.clear();
    // Storing asks the FIFO for its enable first.
    EXPECT_EQ(storedBody(t), (Bytes{1, 0, 0, 0}));
    EXPECT_FALSE(t.triggerEnable());
    fifo.calls.clear();
    // A version-0 archive sets Manual through the FIFO.
    loadBody(t, {0, 0, 1, 1, 7, 0, 0, 0});
    EXPECT_EQ(fifo.joined(), "setTriggerEnable 1; setTrigger1008 1; setTriggerModel 128");
}

// ---- Exposure -----------------------------------------------------------------------------------

TEST_F(Attached, ExposureTakesTheFifosAtAttachAndSendsWhatIsSet) {
    qcExposureProp e;
    e.attach(&fifo);
    EXPECT_EQ(e.exposure(), 0.125);
    e.setExposure(0.0);
    loadBody(e, cat({0, 0}, le(0.5)));
    EXPECT_EQ(fifo.joined(), "exposure; setExposure 0; setExposure 0.5");
    EXPECT_EQ(e.exposure(), 0.5);
}

// ---- Sync ---------------------------------------------------------------------------------------

TEST_F(Attached, SyncDefaultBecomesTheFifosDefault) {
    qcSyncProp s;
    s.attach(&fifo);
    s.setSyncSource(qf_syncSourceById(150));
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(153));
    // A handle without a record is "Default" too.
    s.setSyncSource(qf_syncSourceById(0));
    s.setSyncSource(qf_syncSourceById(160));
    EXPECT_EQ(fifo.joined(),
              "defaultSyncSource; setSyncSource 153; defaultSyncSource; setSyncSource 153; "
              "setSyncSource 160");
    // A default the FIFO cannot name is sent and stored as "Default".
    fifo.calls.clear();
    fifo.defaultSource = 0;
    loadBody(s, cat({0, 0}, le32(3)));
    EXPECT_EQ(fifo.joined(), "defaultSyncSource; setSyncSource 150");
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(150));
}

// ---- Contrast and brightness --------------------------------------------------------------------

TEST_F(Attached, ContrastBrightnessAttachSizesFromTheFifoAndSendsItsValuesBack) {
    qcContrastBrightnessProp p;
    p.attach(&fifo);
    EXPECT_EQ(p.channelCount(), 2);
    EXPECT_EQ(fifo.joined(),
              "channelCount; contrast; setContrast 0.25 0; setContrast 0.25 1; brightness; "
              "setBrightness 0.75 0; setBrightness 0.75 1");
    fifo.calls.clear();
    p.setContrastBrightness(0.5, 0.0, 1);
    p.setContrastBrightness(0.5, 0.0, 2);  // ignored
    EXPECT_EQ(fifo.joined(), "setContrast 0.5 1; setBrightness 0 1");

    // An already sized property keeps its count.
    qcContrastBrightnessProp three;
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
    qcContrastBrightnessProp q;
    fifo.calls.clear();
    EXPECT_EQ(thrownCode([&] { q.attach(&fifo); }), 0x10000984u);
    q.setContrast(0.1, 0);
    EXPECT_EQ(fifo.joined(), "channelCount");
}

TEST_F(Attached, ContrastBrightnessOutOfRangeFromTheFifoThrowsAfterBinding) {
    fifo.contrastValue = 1.5;
    qcContrastBrightnessProp p;
    EXPECT_EQ(thrownCode([&] { p.attach(&fifo); }), 0x10000984u);
    fifo.calls.clear();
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
    EXPECT_EQ(p.contrast(1), 0.9);
    fifo.calls.clear();
    fifo.failAt = 0;
    EXPECT_EQ(thrownCode([&] { p.setBrightness(0.1, -1); }), kMissing);
    EXPECT_EQ(p.brightness(0), 0.1);
    EXPECT_EQ(p.brightness(1), 0.75);
}

// ---- Camera calibration -------------------------------------------------------------------------

TEST_F(Attached, CalibrationTakes9013AtAttachAndSendsTheGroup) {
    qcIbisCameraCalibrationProp p;
    p.attach(&fifo);
    EXPECT_TRUE(p.flag3008());
    p.setValue3010(9);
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
    timeout.setTimeout(std::numeric_limits<double>::infinity());
    EXPECT_EQ(thrownCode([&] { timeout.setTimeout(-0.001); }), 0x10000986u);
    EXPECT_EQ(thrownCode([&] { bandwidth.setBandwidth(1.0000001); }), 0x100009C4u);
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
    EXPECT_EQ(t.value7009(), 1499);
    t.setValue6005(4);
    EXPECT_EQ(fifo.joined(), "ranges; applyTransport 2 1499 3; applyTransport 2 1499 4");
}

TEST_F(Attached, TransportWithoutAUsableRangeSendsNothing) {
    for (const double bad : {std::nan(""), 1e12, -1e12, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        RecordingFifo other{sim.frameGrabber(), sim.descriptor(), 0};
        other.addRange(7009, 0, 1, bad);
        qcGigEVisionTransportProp t;
        t.attach(&other);
        EXPECT_EQ(t.value7009(), 0);
        EXPECT_EQ(other.joined(), "ranges");
    }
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
        EXPECT_EQ(thrownCode([&] { p.setPort(c.port); }), c.code);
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
    loadBody(clip, {0, 0, 0, 20, 200});
    EXPECT_EQ(fifo.joined(), "setClipping1015 20; setClipping1016 200; setClipping1014 0");
    fifo.calls.clear();
    alpha.setFlag1012(true);
    loadBody(alpha, cat(cat({0, 0}, le32(4)), {7}));  // version 0: the flag becomes false
    EXPECT_EQ(fifo.joined(),
              "setAlphaColor1012 1; setAlphaColor1012 0; setAlphaColor1010 4; "
              "setAlphaColor1013 7");
    EXPECT_EQ(storedBody(alpha), cat(cat({1, 0, 0}, le32(4)), {7}));
    fifo.calls.clear();
    // A refused double leaves the flag loaded before it applied.
    EXPECT_EQ(thrownCode([&] { loadBody(control, cat({0, 0, 1}, le(40.001))); }), 0x100009A9u);
    EXPECT_TRUE(control.flag3001());
    EXPECT_EQ(control.value3002(), 32.0);
    EXPECT_EQ(fifo.joined(), "setDigitalCameraControl3001 1");
}

TEST_F(Attached, GroupsStoreFirstAndLoadApplyOnce) {
    qcSampleProp sample;
    qcCameraTestProp test;
    sample.attach(&fifo);
    test.attach(&fifo);
    EXPECT_EQ(fifo.joined(), "");
    loadBody(sample, cat(cat({0, 0}, le32(4)), le32(5)));
    test.setValue3005(9);
    EXPECT_EQ(fifo.joined(), "applySample 4 5; applyCameraTest 0 0 9");
    // A failing apply leaves the stored value.
    fifo.failAt = static_cast<int>(fifo.calls.size());
    EXPECT_EQ(thrownCode([&] { test.setFlag3003(true); }), kMissing);
    EXPECT_TRUE(test.flag3003());
}

}  // namespace

namespace {

// Through the driver-backed FIFO to the simulated driver.
TEST(AttachedToADriver, ContrastOnADriverWithoutCameraSetUpTakesOneChannel) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozbright_x64r.dll", "interfaces = 24 38");
    qcContrastBrightnessProp p;
    p.attach(&sim.make());
    EXPECT_EQ(p.channelCount(), 1);
    EXPECT_EQ(sim.count("property write 1019 0 0.5 0"), 1u);
    EXPECT_EQ(sim.count("property write 1020 0 0.5 0"), 1u);
    p.setContrast(0.25, -1);
    EXPECT_EQ(sim.count("property write 1019 0 0.25 0"), 1u);
}

TEST(AttachedToADriver, ExposureAndSyncReachTheDriver) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozexpo_x64r.dll",
                           "interfaces = 24 38 40\nprop.value.1000 = 0.5\nsync = 1 8");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcExposureProp e;
    e.attach(&fifo);
    EXPECT_EQ(e.exposure(), 0.5);
    e.setExposure(0.25);
    EXPECT_EQ(sim.count("property write 1000 -1 0.25 0"), 1u);
    qcSyncProp s;
    s.attach(&fifo);
    s.setSyncSource(qf_syncSourceById(150));  // the driver's default code 8 is source 157
    EXPECT_EQ(s.syncSource().record->id, 157);
    EXPECT_EQ(sim.count("property write 1017 -1 157 0"), 1u);
}

}  // namespace
