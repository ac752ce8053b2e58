// Values, refusals and archive bodies of the trigger, exposure, sync, contrast-brightness and
// camera-calibration properties, detached.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tqx/props/props.h>

#include "tests/props/props_support.h"

using namespace props_test;

namespace {

// Expected both from the setter and from a load that meets a bad stored value.
constexpr q_UInt32 kExposureBadParams = 0x10000985;
// Covers bad channels, bad values and bad channel counts alike; the tests below tell them apart
// only by what they pass in.
constexpr q_UInt32 kBrightBadParams = 0x10000984;

// ---- Trigger ------------------------------------------------------------------------------------

TEST(TriggerProp, NewPropertyIsManualWithBothFlagsAndStoresThem) {
    qcTriggerProp t;
    // Models are compared by address, because manual(), freeRun() and slave() each hand out one
    // shared object.
    EXPECT_EQ(&t.triggerModel(), &qcTriggerModel::manual());
    EXPECT_TRUE(t.triggerEnable());
    EXPECT_TRUE(t.triggerFlag1008());
    // Two version bytes are followed by one byte for each flag. The model is not part of the body.
    EXPECT_EQ(storedBody(t), (Bytes{1, 0, 1, 1}));
}

TEST(TriggerProp, LoadsEachVersion) {
    // Version 0 carries a model code that is read and dropped; the model becomes Manual.
    qcTriggerProp old;
    // Free-run is set first so that the load's switch back to Manual is visible.
    old.setTriggerModel(qcTriggerModel::freeRun());
    // After the version bytes come enable = 0, the second flag = 1 and a 32-bit model code of 7,
    // which has no effect on the result.
    loadBody(old, {0, 0, 0, 1, 7, 0, 0, 0});
    EXPECT_FALSE(old.triggerEnable());
    EXPECT_TRUE(old.triggerFlag1008());
    EXPECT_EQ(&old.triggerModel(), &qcTriggerModel::manual());

    // Version 1 leaves the model alone.
    qcTriggerProp now;
    now.setTriggerModel(qcTriggerModel::freeRun());
    // The flag values are the reverse of the version 0 case, so that each flag is seen loading
    // both as true and as false.
    loadBody(now, {1, 0, 1, 0});
    EXPECT_TRUE(now.triggerEnable());
    EXPECT_FALSE(now.triggerFlag1008());
    EXPECT_EQ(&now.triggerModel(), &qcTriggerModel::freeRun());
}

TEST(TriggerProp, ACountedModelIsHeldUntilAnotherModelIsSet) {
    // The handle takes over the new model, and its reference is the only one until the property is
    // given the handle.
    qcPtrHandle<qcTriggerModel> counted =
        new qcTriggerModel(new qcTriggerModelRecord{0x81, L"x", {}});
    qcTriggerProp t;
    t.setTriggerModel(counted);
    EXPECT_EQ(&t.triggerModel(), counted.get());
    // One reference belongs to the local handle and one to the property. Without the second, the
    // property would be left with a dangling model once the caller let go.
    EXPECT_EQ(counted->refCount(), 2);
    // Setting a shared static model gives up the property's reference. The count falls back to 1
    // and triggerModelHandle() becomes empty, because a static model is not held through a handle.
    t.setTriggerModel(qcTriggerModel::slave());
    EXPECT_EQ(counted->refCount(), 1);
    EXPECT_FALSE(t.triggerModelHandle());
    // An empty handle is refused and the slave model set before it stays in place.
    EXPECT_EQ(thrownCode([&] { t.setTriggerModel(qcPtrHandle<qcTriggerModel>()); }), 0x10000008u);
    EXPECT_EQ(&t.triggerModel(), &qcTriggerModel::slave());
}

// ---- Exposure -----------------------------------------------------------------------------------

TEST(ExposureProp, StoresTheDefaultAsTheDoubleNearest2e5) {
    qcExposureProp e;
    // Two version bytes and the eight bytes of one double, low byte first. Comparing bytes would
    // reveal a default that is off even in its last bit.
    EXPECT_EQ(storedBody(e), (Bytes{0x00, 0x00, 0xF1, 0x68, 0xE3, 0x88, 0xB5, 0xF8, 0xF4, 0x3E}));
}

TEST(ExposureProp, AcceptsZeroAndRefusesNegativeAndNaN) {
    qcExposureProp e;
    e.setExposure(0.0);
    EXPECT_EQ(e.exposure(), 0.0);
    // 0.25 is a known good value that every refused call in the loop must leave untouched.
    e.setExposure(0.25);
    // The cases are a value barely below zero, a NaN that fails every ordered comparison, and an
    // infinity that is refused because it is negative.
    for (double bad : {-1e-9, kNaN, -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(thrownCode([&] { e.setExposure(bad); }), kExposureBadParams) << bad;
        EXPECT_EQ(e.exposure(), 0.25);
    }
    // A stored value is checked as a set value is.
    EXPECT_EQ(thrownCode([&] { loadBody(e, cat({0, 0}, le(-1.0))); }), kExposureBadParams);
    EXPECT_EQ(e.exposure(), 0.25);
}

// ---- Sync ---------------------------------------------------------------------------------------

q_Int32 sourceId(const qcSyncProp& s) {
    // Needs a handle with a record. The tests below show the property falling back to its default
    // source whenever it is given a handle without one.
    return s.syncSource().record->id;
}

TEST(SyncProp, StoresEachSourceAsItsCodeAndLoadsItBack) {
    struct {
        q_Int32 id;
        q_Int32 code;
    } const cases[] = {{150, 1}, {151, 2}, {157, 8}, {163, 14}};
    for (const auto& c : cases) {
        qcSyncProp s;
        s.setSyncSource(qf_syncSourceById(c.id));
        // Comparing addresses shows that the property returns the shared handle itself and not a
        // copy of it.
        EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(c.id));
        EXPECT_EQ(storedBody(s), cat({1, 0}, le32(c.code))) << c.id;
        // Starts at the default source, 150, so the rows with other ids prove that the load really
        // changed it.
        qcSyncProp back;
        loadBody(back, storedBody(s));
        EXPECT_EQ(sourceId(back), c.id);
    }
}

TEST(SyncProp, CodesOutsideTheTableAndVersionZeroLoadAsDefault) {
    // 0 and 15 lie just outside the codes 1 to 14, and 99 and -1 lie well outside. 1 is the
    // default source's own code, so it must give the same answer as the unknown ones.
    for (q_Int32 code : {0, 1, 15, 99, -1}) {
        qcSyncProp s;
        // Starts from another source than the default, so that ignoring the stored code would fail
        // the check.
        s.setSyncSource(qf_syncSourceById(157));
        loadBody(s, cat({1, 0}, le32(code)));
        EXPECT_EQ(sourceId(s), 150) << code;
    }
    qcSyncProp old;
    old.setSyncSource(qf_syncSourceById(157));
    // In version 1 the code 8 would mean source 157. In version 0 it has no effect, and the load
    // still resets the source.
    loadBody(old, cat({0, 0}, le32(8)));
    EXPECT_EQ(sourceId(old), 150);
}

TEST(SyncProp, AHandleWithoutARecordStandsForDefault) {
    qcSyncProp s;
    s.setSyncSource(qf_syncSourceById(157));
    // No source has the id 999, so this lookup gives the handle without a record that the test is
    // about.
    s.setSyncSource(qf_syncSourceById(999));
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(150));
    // A record of the caller's own is never kept: the static handle of its id is.
    const qs_SyncSource own{152, L"copy", {}, {0, 0}};
    s.setSyncSource(qcSyncSourceHandle{&own});
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(152));
    // The id 7 matches no known source, so even a handle that has a record ends up as the default.
    const qs_SyncSource unknown{7, L"none", {}, {0, 0}};
    s.setSyncSource(qcSyncSourceHandle{&unknown});
    EXPECT_EQ(&s.syncSource(), &qf_syncSourceById(150));
}

// ---- Contrast and brightness --------------------------------------------------------------------

TEST(ContrastBrightnessProp, ANewPropertyHasOneChannelAtOneHalf) {
    qcContrastBrightnessProp p;
    // Asking for the count is already a use, and it fixes the property at one channel.
    EXPECT_EQ(p.channelCount(), 1);
    EXPECT_EQ(p.contrast(0), 0.5);
    EXPECT_EQ(p.brightness(0), 0.5);
    EXPECT_EQ(thrownCode([&] { p.contrast(1); }), kBrightBadParams);
    // -1 means "every channel" to the setters, but a getter has no single value to return for it
    // and refuses.
    EXPECT_EQ(thrownCode([&] { p.brightness(-1); }), kBrightBadParams);
    // Sized by the first use: a later size is ignored.
    p.sizeChannels(3);
    EXPECT_EQ(p.channelCount(), 1);
    // A version 2 body holds the channel count and then a contrast and brightness pair for each
    // channel.
    EXPECT_EQ(storedBody(p), cat(cat({2, 0}, le32(1)), cat(le(0.5), le(0.5))));
}

TEST(ContrastBrightnessProp, SizingRefusesCountsOutsideOneTo256) {
    for (q_Int32 bad : {0, -1, 257, 0x7FFFFFFF}) {
        // A fresh property for each count, because one that is already sized ignores
        // sizeChannels() and would not reach the check.
        qcContrastBrightnessProp p;
        EXPECT_EQ(thrownCode([&] { p.sizeChannels(bad); }), kBrightBadParams) << bad;
    }
    qcContrastBrightnessProp p;
    p.sizeChannels(256);
    EXPECT_EQ(p.channelCount(), 256);
}

TEST(ContrastBrightnessProp, SettersCheckChannelAndValueBeforeChanging) {
    qcContrastBrightnessProp p;
    // Sizing has to come before any other access, or the first access would settle the property at
    // one channel.
    p.sizeChannels(2);
    p.setContrast(0.25, 1);
    p.setBrightness(0.75, -1);
    EXPECT_EQ(p.contrast(0), 0.5);
    EXPECT_EQ(p.contrast(1), 0.25);
    EXPECT_EQ(p.brightness(0), 0.75);
    EXPECT_EQ(p.brightness(1), 0.75);
    // Holds values outside 0 to 1, a NaN aimed at all channels, the first channel past the end,
    // and -2, which is not the "all channels" value.
    struct {
        double value;
        q_Int32 channel;
    } const refused[] = {{1.0001, 0}, {-0.1, 0}, {kNaN, -1}, {0.5, 2}, {0.5, -2}};
    for (const auto& r : refused) {
        EXPECT_EQ(thrownCode([&] { p.setContrast(r.value, r.channel); }), kBrightBadParams);
        EXPECT_EQ(thrownCode([&] { p.setBrightness(r.value, r.channel); }), kBrightBadParams);
    }
    // The contrast is valid and only the brightness is wrong. The body compared below shows that
    // 0.1 was not kept, so both are checked before either is written.
    EXPECT_EQ(thrownCode([&] { p.setContrastBrightness(0.1, 2.0, 0); }), kBrightBadParams);
    EXPECT_EQ(thrownCode([&] { p.setContrastBrightness(0.1, 0.2, -2); }), kBrightBadParams);
    // A channel at or above the count is ignored without error.
    p.setContrastBrightness(0.2, 0.3, 5);
    // Comparing the whole body proves that none of the refused or ignored calls above changed
    // either channel.
    EXPECT_EQ(storedBody(p),
              cat(cat({2, 0}, le32(2)), cat(cat(le(0.5), le(0.75)), cat(le(0.25), le(0.75)))));
    // Without a channel argument the pair goes to every channel. 0 and 1 are the ends of the
    // accepted range.
    p.setContrastBrightness(0.0, 1.0);
    EXPECT_EQ(p.contrast(1), 0.0);
    EXPECT_EQ(p.brightness(0), 1.0);
}

TEST(ContrastBrightnessProp, LoadsEachVersion) {
    // Version 0: one pair for every channel.
    qcContrastBrightnessProp v0;
    // The count is set beforehand and survives the load, since a version 0 body has no count of
    // its own.
    v0.sizeChannels(3);
    loadBody(v0, cat({0, 0}, cat(le(0.1), le(0.2))));
    EXPECT_EQ(v0.channelCount(), 3);
    EXPECT_EQ(v0.contrast(2), 0.1);
    EXPECT_EQ(v0.brightness(2), 0.2);

    // Version 1: equal pairs make one channel, different ones two.
    const Bytes equal = cat({1, 0}, cat(cat(le(0.1), le(0.2)), cat(le(0.1), le(0.2))));
    const Bytes differ = cat({1, 0}, cat(cat(le(0.1), le(0.2)), cat(le(0.3), le(0.4))));
    qcContrastBrightnessProp one, two, sized;
    loadBody(one, equal);
    EXPECT_EQ(one.channelCount(), 1);
    loadBody(two, differ);
    EXPECT_EQ(two.channelCount(), 2);
    EXPECT_EQ(two.contrast(1), 0.3);
    EXPECT_EQ(two.brightness(1), 0.4);
    // An already sized single channel keeps its count; the second pair is ignored.
    sized.sizeChannels(1);
    loadBody(sized, differ);
    EXPECT_EQ(sized.channelCount(), 1);
    EXPECT_EQ(sized.contrast(0), 0.1);

    // Version 2: the stored count.
    qcContrastBrightnessProp three;
    loadBody(three, cat(cat({2, 0}, le32(3)), cat(cat(cat(le(0), le(0.1)), cat(le(0.2), le(0.3))),
                                                  cat(le(0.4), le(0.5)))));
    EXPECT_EQ(three.channelCount(), 3);
    EXPECT_EQ(three.brightness(2), 0.5);
}

TEST(ContrastBrightnessProp, RefusesStoredCountsItCannotTake) {
    qcContrastBrightnessProp three;
    three.sizeChannels(3);
    // 0.9 is unlike the default 0.5, so any value leaking into the two-channel property would be
    // seen.
    three.setContrast(0.9, -1);
    const Bytes threeChannels = storedBody(three);
    qcContrastBrightnessProp two;
    two.sizeChannels(2);
    EXPECT_EQ(thrownCode([&] { loadBody(two, threeChannels); }), kBrightBadParams);
    // Still the default, so the mismatch was refused before the first stored value was applied.
    EXPECT_EQ(two.contrast(0), 0.5);
    // Counts past the bound are refused before anything is allocated or read.
    for (q_Int32 count : {0x7FFFFFFF, 257, 0, -5}) {
        qcContrastBrightnessProp fresh;
        EXPECT_EQ(thrownCode([&] {
                      loadBody(fresh, cat({2, 0}, le32(count)));
                  }),
                  kBrightBadParams)
            << count;
    }
    // A refused value: the channels before it stay applied.
    qcContrastBrightnessProp partly;
    EXPECT_EQ(thrownCode([&] {
                  loadBody(partly, cat(cat({2, 0}, le32(2)),
                                       cat(cat(le(0.1), le(0.2)), cat(le(0.3), le(7.0)))));
              }),
              kBrightBadParams);
    EXPECT_EQ(partly.contrast(0), 0.1);
    // Values are applied one at a time: channel 1 already has its stored contrast when its
    // brightness of 7.0 is refused, and that brightness keeps the default 0.5.
    EXPECT_EQ(partly.contrast(1), 0.3);
    EXPECT_EQ(partly.brightness(1), 0.5);
}

// ---- Camera calibration -------------------------------------------------------------------------

TEST(IbisCameraCalibrationProp, DefaultsAndArchive) {
    qcIbisCameraCalibrationProp p;
    EXPECT_FALSE(p.flag3008());
    EXPECT_EQ(p.value3009(), 85);
    EXPECT_EQ(p.value3010(), 25);
    EXPECT_TRUE(p.flag3011());
    // Each of the four fields takes one byte, in the order they are read above.
    EXPECT_EQ(storedBody(p), (Bytes{0, 0, 0, 85, 25, 1}));
    qcIbisCameraCalibrationProp q;
    // Each stored value differs from the default, so a field that was not loaded would show.
    loadBody(q, {0, 0, 1, 3, 4, 0});
    EXPECT_TRUE(q.flag3008());
    EXPECT_EQ(q.value3009(), 3);
    EXPECT_EQ(q.value3010(), 4);
    EXPECT_FALSE(q.flag3011());
    // A short archive leaves the fields read before the end.
    qcIbisCameraCalibrationProp r;
    // The body ends after the second field. The test asks only that something is thrown and does
    // not pin the code.
    EXPECT_NE(thrownCode([&] { loadBody(r, {0, 0, 1, 9}); }), 0u);
    EXPECT_TRUE(r.flag3008());
    EXPECT_EQ(r.value3009(), 9);
    // The third field was never reached, so it keeps its default of 25.
    EXPECT_EQ(r.value3010(), 25);
}

}  // namespace
