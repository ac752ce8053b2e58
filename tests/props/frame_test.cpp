// What every property class shares: its errors, its schema versions, its registration and the
// visited rule of an archive step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <tqx/props/props.h>

#include "tests/fuzz_seeds.h"
#include "tests/props/props_support.h"
#include "tests/std/thrown.h"

using namespace props_test;

namespace {

// ---- Errors -------------------------------------------------------------------------------------

struct ErrorCase {
    // The qualified class name exactly as written in the row, such as "qcRoiProp::BadParams". The
    // tests below compare it with the registered names, the exception text and the file of an
    // UnknownVersion, so the qualifier has to stay.
    const char* name;
    // Written out by hand rather than taken from the class, so a changed code shows up as a failed
    // test.
    q_UInt32 code;
    // Makes a new object on the heap at each call, so no test sees an error that another one has
    // used.
    std::function<qcException*()> make;
};

// Every property error with the code its property class gives it, written out.
#define TQX_FRAME_ERROR(X, CODE) {#X, CODE, [] { return static_cast<qcException*>(new X()); }},
// One error a line, as the rows read best.
// clang-format off
const ErrorCase kErrors[] = {
    TQX_FRAME_ERROR(qcRangeImageProp::BadParams, 0x100009C8)
    TQX_FRAME_ERROR(qcRangeImageProp::NoFrameGrabber, 0x100009CB)
    TQX_FRAME_ERROR(qcCustomPropertyBag::BadParams, 0x100009BA)
    TQX_FRAME_ERROR(qcTriggerProp::BadParams, 0x10000988)
    TQX_FRAME_ERROR(qcContrastBrightnessProp::BadParams, 0x10000984)
    TQX_FRAME_ERROR(qcIbisCameraCalibrationProp::BadParams, 0x100009C2)
    TQX_FRAME_ERROR(qcExposureProp::BadParams, 0x10000985)
    TQX_FRAME_ERROR(qcSyncProp::NoFrameGrabber, 0x10000995)
    TQX_FRAME_ERROR(qcGigEVisionTransportProp::BadParams, 0x100009C6)
    TQX_FRAME_ERROR(qcGigEVisionTransportProp::NoFrameGrabber, 0x100009C9)
    TQX_FRAME_ERROR(qcCtiProp::BadParams, 0x10000990)
    TQX_FRAME_ERROR(qcCtiProp::NoFrameGrabber, 0x10000992)
    TQX_FRAME_ERROR(qcDigitalCameraControlProp::BadParams, 0x100009A9)
    TQX_FRAME_ERROR(qcCameraPortProp::BadParams, 0x10000982)
    TQX_FRAME_ERROR(qcCameraPortProp::NoFrameGrabber, 0x10000983)
    TQX_FRAME_ERROR(qcFirstPelOffsetProp::BadParams, 0x100009A5)
    TQX_FRAME_ERROR(qcEncoderProp::BadParams, 0x100009A6)
    TQX_FRAME_ERROR(qcEncoderProp::NoFrameGrabber, 0x100009A7)
    TQX_FRAME_ERROR(qcRoiProp::BadParams, 0x10000991)
    TQX_FRAME_ERROR(qcRoiProp::NoFrameGrabber, 0x10000994)
    TQX_FRAME_ERROR(qcHorizAdjustProp::BadParams, 0x1000099A)
    TQX_FRAME_ERROR(qcHorizAdjustProp::NoFrameGrabber, 0x1000099B)
    TQX_FRAME_ERROR(qcCameraBandwidthProp::BadParams, 0x100009C4)
    TQX_FRAME_ERROR(qcTriggerFilterProp::BadParams, 0x100009AD)
    TQX_FRAME_ERROR(qcStrobeProp::BadParams, 0x10000987)
    TQX_FRAME_ERROR(qcStrobeDelayProp::BadParams, 0x100009AA)
    TQX_FRAME_ERROR(qcProfileCameraProp::BadParams, 0x100009C7)
    TQX_FRAME_ERROR(qcProfileCameraProp::NoFrameGrabber, 0x100009CA)
    TQX_FRAME_ERROR(qcTimeoutProp::BadParams, 0x10000986)
    TQX_FRAME_ERROR(qcLightProp::BadParams, 0x10000996)
    TQX_FRAME_ERROR(qcLightProp::NotSupported, 0x100009A4)
    TQX_FRAME_ERROR(qc8BitInputLutProp::BadParams, 0x100009B9)
    TQX_FRAME_ERROR(qcPelRootPoolProp::BadParams, 0x100009C3)
    TQX_FRAME_ERROR(qcCameraLocationProp::BadParams, 0x100009AE)
};
// clang-format on
#undef TQX_FRAME_ERROR

// The table above holds every error the property layer registers, and nothing else.
TEST(PropertyErrors, TheTableHoldsEveryRegisteredError) {
// Turns a row of the type lists into a string and a comma. The code in that row is dropped here;
// CodeTextAndArchiveRoundTrip checks the codes against the ones written out in kErrors.
#define TQX_FRAME_NAME(X, CODE) #X,
#define TQX_FRAME_NO_CLASS(X)
    // The lists are macros that take one macro for classes and one for errors. With the class
    // macro expanding to nothing, what is left is the initializer list of error names, in
    // registration order and with the FIFO row types first.
    const std::vector<std::string> registered{qmFifoRowPropertyTypes(
        TQX_FRAME_NO_CLASS, TQX_FRAME_NAME) qmPropertyTypes(TQX_FRAME_NO_CLASS, TQX_FRAME_NAME)};
#undef TQX_FRAME_NAME
#undef TQX_FRAME_NO_CLASS
    std::vector<std::string> listed;
    for (const ErrorCase& c : kErrors) listed.push_back(c.name);
    // Comparing the vectors checks order as well as content. A new error therefore goes into
    // kErrors at the position it has in the two lists, not simply at the end.
    EXPECT_EQ(listed, registered);
}

// Widens char by char without any decoding, which is right for ASCII. The names passed in are
// identifiers and colons, so nothing more is needed.
std::wstring wide(const char* s) {
    return std::wstring(s, s + std::strlen(s));
}

// Takes each error through its code, its text and its stored bytes, then through a full store and
// load by pointer. The load has to build the object from the archive alone, so it also depends on
// the class being registered.
TEST(PropertyErrors, CodeTextAndArchiveRoundTrip) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcException> e(c.make());
        EXPECT_EQ(e->code(), c.code);
        std::wstring text;
        qf_exceptionText(*e, text, true);
        // The text starts with the name of the derived class although the object is held as a
        // qcException. For an error made without details it reads, for example,
        // "qcRoiProp::BadParams: no further information provided".
        EXPECT_EQ(text, wide(c.name) + L": no further information provided");
        // Its own version, the exception's, the persistent part's.
        EXPECT_EQ(storedBody(*e), (Bytes{0, 0, 0}));

        StoreArchive s;
        // Storing passes the object and no place for a result; loading below does the reverse,
        // with null for the object and the address of a pointer that receives the new one.
        s.archive.archivePersistentPointer(e.get(), nullptr);
        s.archive.finishQuietly();
        LoadArchive l(s.bytes());
        qcPersistent* loaded = nullptr;
        l.archive.archivePersistentPointer(nullptr, &loaded);
        // Takes ownership before the checks, because a failing ASSERT_NE returns from the test at
        // once and the loaded object must still be freed.
        std::unique_ptr<qcPersistent> owned(loaded);
        // The cast gives null both when nothing was loaded and when the loaded object is not an
        // exception, so the one assertion below covers the two cases.
        auto* back = dynamic_cast<qcException*>(loaded);
        ASSERT_NE(back, nullptr);
        const qcException& original = *e;
        // For a reference to a polymorphic class, typeid gives the class of the object itself.
        // This compares the concrete error classes, not qcException with qcException.
        EXPECT_EQ(typeid(*back), typeid(original));
        EXPECT_EQ(back->code(), c.code);
    }
}

TEST(PropertyErrors, RaiseThrowsACopyOfItsClass) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        // The codes in kErrors are all different, so the code alone tells which class was thrown.
        // The call goes through a qcException pointer, so a raise that threw the base part would
        // give itself away.
        EXPECT_EQ(thrownCode([&] { c.make()->raise(); }), c.code);
    }
}

TEST(PropertyErrors, AnUnknownVersionNamesTheClassAtLineZero) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcException> e(c.make());
        tqx::test::expectThrows<qcArchive::UnknownVersion>(
            [&] {
                // The first byte is the version of the error class itself. Version 0 is the one it
                // stores, so 1 is the lowest version it cannot know; the other two bytes are the
                // valid versions of the exception and the persistent part.
                loadBody(*e, {1, 0, 0});
            },
            [&](const qcArchive::UnknownVersion& u) {
                EXPECT_EQ(u.file(), wide(c.name));
                EXPECT_EQ(u.line(), 0u);
            });
    }
}

// ---- Property classes ---------------------------------------------------------------------------

struct ClassCase {
    // The name under which the class is registered; EveryClassAndErrorIsRegistered looks the
    // factory up by it.
    const char* name;
    std::function<qcPersistent*()> make;
    q_UInt8 version;  // the current one
    // The file and line that an UnknownVersion for this class must report. The path has no
    // extension and is compared as a whole, as is the line.
    const wchar_t* unit;
    q_UInt32 line;
    Bytes body = {};               // what a new object stores (unchecked when empty)
    // A plain property stores its own version and then the persistent one, hence 1. In qcAcqProps
    // the set and trigger versions come first, giving 2, and qcAnalogAcqProps puts its own version
    // in front of those, giving 3.
    std::size_t persistentAt = 1;  // where the persistent part's version byte is
};

// A body is the class version, the persistent version and then the fields in little-endian form.
// For qcTimeoutProp that is 0, 0 and the eight bytes of an infinite double, ten bytes in all. Rows
// without a body still have their versions and their round trip checked. An optional field of
// ClassCase can be left out only at the end of a row, so the sets give an empty body to reach
// persistentAt.
const ClassCase kClasses[] = {
    {"qcTriggerProp", [] { return new qcTriggerProp; }, 1, L"props/trig", 156},
    {"qcExposureProp", [] { return new qcExposureProp; }, 0, L"props/exposure", 75},
    {"qcSyncProp", [] { return new qcSyncProp; }, 1, L"props/sync", 96},
    {"qcContrastBrightnessProp", [] { return new qcContrastBrightnessProp; }, 2, L"props/bright",
     296},
    {"qcIbisCameraCalibrationProp", [] { return new qcIbisCameraCalibrationProp; }, 0,
     L"props/ibis_calib", 124},
    {"qcGigEVisionTransportProp",
     [] { return new qcGigEVisionTransportProp; },
     0,
     L"props/transport",
     119,
     {0, 0}},
    {"qcCtiProp", [] { return new qcCtiProp; }, 0, L"props/cti", 83,
     cat({0, 0}, le(std::numeric_limits<double>::infinity()))},
    {"qcHorizAdjustProp", [] { return new qcHorizAdjustProp; }, 0, L"props/horizadj", 83,
     cat({0, 0}, le(std::numeric_limits<double>::infinity()))},
    {"qcSettlingTimeProp", [] { return new qcSettlingTimeProp; }, 0, L"props/settletm", 61,
     cat({0, 0}, le(0.0))},
    {"qcCameraBandwidthProp", [] { return new qcCameraBandwidthProp; }, 0, L"props/camban", 73,
     cat({0, 0}, le(1.0))},
    {"qcTimeoutProp", [] { return new qcTimeoutProp; }, 0, L"props/timeout", 75,
     cat({0, 0}, le(std::numeric_limits<double>::infinity()))},
    {"qcDigitalCameraControlProp", [] { return new qcDigitalCameraControlProp; }, 0,
     L"props/camctl", 80, cat({0, 0, 0}, le(32.0))},
    {"qcCameraPortProp", [] { return new qcCameraPortProp; }, 0, L"props/camport", 89,
     cat({0, 0}, le32(0))},
    {"qcAlphaColorProp", [] { return new qcAlphaColorProp; }, 1, L"props/alpha", 99,
     cat(cat({1, 0, 0}, le32(9)), {0})},
    {"qcClippingProp", [] { return new qcClippingProp; }, 0, L"props/clip", 91, {0, 0, 1, 15, 240}},
    {"qcCameraTestProp", [] { return new qcCameraTestProp; }, 0, L"props/cameratest", 101,
     cat(cat({0, 0, 0}, le32(0)), {0})},
    {"qcOffsetClampProp", [] { return new qcOffsetClampProp; }, 0, L"props/offsetclamp", 67,
     cat({0, 0}, le32(0))},
    {"qcSampleProp", [] { return new qcSampleProp; }, 0, L"props/sample", 88,
     cat(cat({0, 0}, le32(1)), le32(1))},
    {"qcReadoutDirectionProp",
     [] { return new qcReadoutDirectionProp; },
     0,
     L"props/readdir",
     90,
     {0, 0, 0, 0}},
    {"qcFirstPelOffsetProp",
     [] { return new qcFirstPelOffsetProp; },
     0,
     L"props/lsprops",
     73,
     {0, 0, 0}},
    {"qcEncoderProp", [] { return new qcEncoderProp; }, 5, L"props/lsprops", 353},
    {"qcEncoderControlProp",
     [] { return new qcEncoderControlProp; },
     0,
     L"props/lsprops",
     532,
     {0, 0, 0}},
    {"qcProfileCameraProp", [] { return new qcProfileCameraProp; }, 0, L"props/laser", 184, {0, 0}},
    {"qcMovePartCallbackProp", [] { return new qcMovePartCallbackProp; }, 0, L"props/callback", 60},
    {"qcCompleteCallbackProp", [] { return new qcCompleteCallbackProp; }, 0, L"props/callback",
     126},
    {"qcOverrunCallbackProp", [] { return new qcOverrunCallbackProp; }, 0, L"props/callback", 189},
    {"qcLightProp", [] { return new qcLightProp; }, 0, L"props/light", 229,
     cat(cat(cat({0, 0}, le(0.0)), cat(le(0.0), le(0.03))), cat(le32(-1), cat(le(0.0), le(0.0))))},
    {"qc8BitInputLutProp", [] { return new qc8BitInputLutProp; }, 2, L"props/ilut8", 350},
    {"qcRoiProp", [] { return new qcRoiProp; }, 1, L"props/roi", 112,
     cat(cat(cat(cat(cat({1, 0, 0}, le32(0)), le32(0)), le32(0)), le32(0)), le32(0))},
    {"qcTriggerFilterProp", [] { return new qcTriggerFilterProp; }, 1, L"props/triggerfilter", 171,
     cat(cat(cat({1, 0, 1}, le(5e-6)), le(0.0)), le(0.0))},
    {"qcStrobeProp", [] { return new qcStrobeProp; }, 0, L"props/strobe", 114,
     cat(cat({0, 0, 0}, le(2e-5)), {1})},
    {"qcStrobeDelayProp", [] { return new qcStrobeDelayProp; }, 1, L"props/strobe", 200,
     cat({1, 0}, le(0.0))},
    {"qcRangeImageProp", [] { return new qcRangeImageProp; }, 0, L"props/scaling", 162, {0, 0}},
    {"qcCustomProp", [] { return new qcCustomProp; }, 0, L"props/custom", 69},
    // The sets: the trigger, first, holds the shared persistent part.
    {"qcAcqProps", [] { return new qcAcqProps; }, 4, L"props/acqprops", 97, {}, 2},
    {"qcAnalogAcqProps", [] { return new qcAnalogAcqProps; }, 1, L"props/analog", 28, {}, 3},
};

TEST(PropertyClasses, StoringWritesTheCurrentVersionAndLoadingGivesEqualBytes) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcPersistent> p(c.make());
        const Bytes body = storedBody(*p);
        ASSERT_GE(body.size(), 2u);
        EXPECT_EQ(body[0], c.version);
        EXPECT_EQ(body[c.persistentAt], 0);  // the persistent part
        // An empty body means that the row states no expected bytes, not that the object should
        // store none.
        if (!c.body.empty()) {
            EXPECT_EQ(body, c.body);
        }
        // Loads into a second object and compares what the two store. Comparing bytes instead of
        // fields lets one loop serve every class without knowing its accessors.
        std::unique_ptr<qcPersistent> q(c.make());
        loadBody(*q, body);
        EXPECT_EQ(storedBody(*q), body);
    }
}

TEST(PropertyClasses, AVersionAboveTheCurrentNamesTheUnitAndLine) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcPersistent> p(c.make());
        // Taken before the failing load, so that the comparison at the end can show that a refused
        // version leaves the object as it was.
        const Bytes before = storedBody(*p);
        tqx::test::expectThrows<qcArchive::UnknownVersion>(
            [&] {
                // Nothing after the version byte: the check comes before any field is read.
                loadBody(*p, {static_cast<unsigned char>(c.version + 1)});
            },
            [&](const qcArchive::UnknownVersion& u) {
                EXPECT_EQ(u.file(), c.unit);
                EXPECT_EQ(u.line(), c.line);
            });
        EXPECT_EQ(storedBody(*p), before);
    }
}

// Looks each name up as a load would need it and checks what the factory makes.
TEST(PropertyClasses, EveryClassAndErrorIsRegistered) {
    const auto& registry = qf_persistentTypeRegistry();
    for (const ClassCase& c : kClasses) {
        qf_PersistentFactory f = qf_findPersistentFactory(registry, c.name);
        // Has to be an ASSERT, since the factory is called on the next line.
        ASSERT_NE(f, nullptr) << c.name;
        std::unique_ptr<qcPersistent> made(f());
        std::unique_ptr<qcPersistent> expected(c.make());
        const qcPersistent &got = *made, &want = *expected;
        // Catches a name that is registered with the factory of another class, which the null
        // check alone would let through.
        EXPECT_EQ(typeid(got), typeid(want)) << c.name;
    }
    // For errors it is enough that a factory exists. Which class it makes is covered by
    // CodeTextAndArchiveRoundTrip, which loads every error by pointer and compares the types.
    for (const ErrorCase& c : kErrors) {
        EXPECT_NE(qf_findPersistentFactory(registry, c.name), nullptr) << c.name;
    }
}

// ---- Visited rule -------------------------------------------------------------------------------

// Reaches one property twice in its own body.
struct Twice : qcPersistent {
    qcExposureProp exposure;
    int archive(qcArchive& a) override {
        // The level brings the version byte of Twice itself, here 0, and the lambda moves the
        // content after it.
        return qf_archiveLevel(a, this, sizeof(Twice), "Twice", 0, [&] {
            qcPersistent::archive(a);
            exposure.archive(a);
            // The deliberate second visit. It must move nothing, in storing and in loading alike.
            exposure.archive(a);
        });
    }
};

// Two property parts over one shared persistent part, as in a property set.
struct Pair : qcExposureProp, qcTriggerProp {
    // Opens no level of its own, so the stored body has no version byte for Pair and begins with
    // that of the exposure. The order of the two calls is the order of the bytes.
    int archive(qcArchive& a) override {
        qcExposureProp::archive(a);
        return qcTriggerProp::archive(a);
    }
};

TEST(PropertyVisits, AnObjectReachedTwiceInOneStepIsMovedOnce) {
    Twice t;
    t.exposure.setExposure(0.5);
    const Bytes body = storedBody(t);
    // The four zeros are the versions of Twice, of its persistent part, of the exposure and of the
    // exposure's own persistent part. The member is a separate object, so it does not share the
    // persistent part of Twice. The value follows once, twelve bytes in all.
    EXPECT_EQ(body, cat({0, 0, 0, 0}, le(0.5)));
    Twice u;
    // A second visit that did read would want ten more bytes, two versions and a double, and the
    // body has none left.
    loadBody(u, body);
    EXPECT_EQ(u.exposure.exposure(), 0.5);
    // A second step moves it again.
    EXPECT_EQ(storedBody(t), body);
}

TEST(PropertyVisits, PartsOfOneObjectShareOnePersistentVersion) {
    Pair p;
    p.setTriggerEnable(false);
    const Bytes body = storedBody(p);
    // Exposure version 0, the shared persistent version 0 and the default exposure of 2e-5, then
    // trigger version 1 and its two flags. The trigger writes no persistent version, because the
    // exposure has already visited that part in this step.
    EXPECT_EQ(body, cat(cat({0, 0}, le(2e-5)), {1, 0, 1}));
    Pair q;
    loadBody(q, body);
    // The load must skip the persistent version in the same place. A trigger that looked for it
    // would take the 0 of the enable flag as that version and the following 1 as the flag, and so
    // come out enabled.
    EXPECT_FALSE(q.triggerEnable());
    EXPECT_TRUE(q.triggerFlag1008());
}

}  // namespace

namespace {

// Archives of every property class: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(PropertyArchives, "archive_load", "prop") {
    qcTriggerProp trigger;
    trigger.setTriggerEnable(false);
    qcExposureProp exposure;
    exposure.setExposure(0.004);
    qcSyncProp sync;
    sync.setSyncSource(qf_syncSourceById(157));
    qcContrastBrightnessProp bright;
    // The channels are sized before a contrast is set for one of them, so the stored object has
    // several channels with differing values.
    bright.sizeChannels(3);
    bright.setContrast(0.25, 1);
    qcIbisCameraCalibrationProp calib;
    calib.setValue3010(7);
    qcExposureProp::BadParams error;
    // Timing and transport.
    qcGigEVisionTransportProp transport;
    qcCtiProp cti;
    cti.setCti(0.75);
    qcHorizAdjustProp horizAdjust;
    qcSettlingTimeProp settlingTime;
    settlingTime.setSettlingTime(-2.0);
    qcCameraBandwidthProp bandwidth;
    bandwidth.setBandwidth(0.5);
    qcTimeoutProp timeout;
    timeout.setTimeout(1.5);
    // Camera control.
    qcDigitalCameraControlProp control;
    control.setValue3002(6.5);
    qcCameraPortProp port;
    port.setPort(3);
    qcAlphaColorProp alpha;
    alpha.setFlag1012(true);
    qcClippingProp clipping;
    clipping.setValue1016(200);
    qcCameraTestProp cameraTest;
    cameraTest.setValue3004(-4);
    qcOffsetClampProp offsetClamp;
    offsetClamp.setOffsetClamp(12);
    qcSampleProp sample;
    sample.setValue9012(2);
    qcReadoutDirectionProp readout;
    readout.setFlag3007(true);
    // Region, trigger filter and strobe.
    qcRoiProp roi;
    roi.setRoi(qcPelRect(4, 8, 320, 240));
    roi.setRoiExtraValue(2);
    qcTriggerFilterProp triggerFilter;
    triggerFilter.setFlag8022(false);
    qcStrobeProp strobe;
    strobe.setFlag1004(true);
    qcStrobeDelayProp strobeDelay;
    strobeDelay.setStrobeDelay(0.0005);
    // Line scan and profile camera.
    qcFirstPelOffsetProp firstPel;
    firstPel.setFirstPelOffset(9);
    qcEncoderProp encoder;
    encoder.setEncoderIntPair(100, 2);
    encoder.setValue5009(65535);
    qcEncoderControlProp encoderControl;
    encoderControl.setEncoderControl(true);
    qcProfileCameraProp profile;
    // Callbacks, light and look-up table.
    qcCompleteCallbackProp complete;
    qcOverrunCallbackProp overrun;
    qcMovePartCallbackProp movePart;
    qcLightProp light;
    light.setValue2004(3);
    qc8BitInputLutProp lut;
    lut.sizeTable(512, 2);
    qcLightProp::NotSupported lightError;
    // Range image, custom properties and both sets.
    qcRangeImageProp rangeImage;
    qcCustomProp custom;
    custom.bag().addCommand(L"trigger\tsoftware");
    custom.bag().addWrite(L"gain", L"12");
    qcAcqProps set;
    set.setExposure(0.01);
    qcAnalogAcqProps analog;
    analog.setTimeout(2.0);
    // Plain pointers to the locals above, used only for storing, so nothing here is owned or
    // freed. A new property class needs an object and an entry here to get into the seeds.
    qcPersistent* const objects[] = {
        &complete,   &overrun,     &movePart,       &light,    &lut,         &lightError,
        &firstPel,   &encoder,     &encoderControl, &profile,  &roi,         &triggerFilter,
        &strobe,     &strobeDelay, &trigger,        &exposure, &sync,        &bright,
        &calib,      &error,       &transport,      &cti,      &horizAdjust, &settlingTime,
        &bandwidth,  &timeout,     &control,        &port,     &alpha,       &clipping,
        &cameraTest, &offsetClamp, &sample,         &readout,  &rangeImage,  &custom,
        &set,        &analog};
    // Two little-endian archives, one from a stream that can seek and one from a stream that
    // cannot, each with all 38 objects in a row. They lead a load through many classes in a single
    // archive.
    for (bool seekable : {false, true}) {
        StoreArchive s(qcArchive::littleEndian, seekable);
        for (qcPersistent* p : objects) s.archive.archivePersistentPointer(p, nullptr);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
    }
    // One big-endian archive for each object, which gives 38 more seeds and 40 in total. In these
    // a class is reached without first loading the ones before it, and the other byte order is
    // covered.
    for (qcPersistent* p : objects) {
        StoreArchive s(qcArchive::bigEndian, false);
        // Stored by pointer and not as a bare body, so the archive also says which class to create
        // when it is loaded.
        s.archive.archivePersistentPointer(p, nullptr);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
    }
}

}  // namespace
