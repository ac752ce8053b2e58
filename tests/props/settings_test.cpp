// Values, refusals and archive bodies of the timing, transport, camera-control, line-scan,
// region, strobe, callback, light and look-up-table properties, detached.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <tqx/props/props.h>

#include "tests/props/props_support.h"

using namespace props_test;

namespace {

// Accepted as a timeout by the table below, and the value a new timeout, cti or horizontal-adjust
// property is expected to hold.
const double kInf = std::numeric_limits<double>::infinity();

// ---- Rules --------------------------------------------------------------------------------------

struct RuleCase {
    const char* what;
    // Builds its own property on every run, so no row depends on what an earlier row set.
    std::function<void()> run;
    q_UInt32 code;  // 0: accepted
};

// Limits are probed just outside and exactly on the boundary. NaN has rows of its own because
// every ordered comparison with it is false, so a check written only as "value < low or value >
// high" would let it through.
const RuleCase kRules[] = {
    {"timeout -0.001", [] { qcTimeoutProp().setTimeout(-0.001); }, 0x10000986},
    {"timeout NaN", [] { qcTimeoutProp().setTimeout(kNaN); }, 0x10000986},
    {"timeout 0", [] { qcTimeoutProp().setTimeout(0.0); }, 0},
    {"timeout +inf", [] { qcTimeoutProp().setTimeout(kInf); }, 0},
    {"bandwidth 1.0000001", [] { qcCameraBandwidthProp().setBandwidth(1.0000001); }, 0x100009C4},
    {"bandwidth NaN", [] { qcCameraBandwidthProp().setBandwidth(kNaN); }, 0x100009C4},
    {"bandwidth -0.1", [] { qcCameraBandwidthProp().setBandwidth(-0.1); }, 0x100009C4},
    {"bandwidth 0 and 1",
     [] {
         // Both ends of the range go to one object. The row passes only if neither call throws,
         // since the expected 0 covers the whole lambda.
         qcCameraBandwidthProp b;
         b.setBandwidth(0.0);
         b.setBandwidth(1.0);
     },
     0},
    {"cti NaN", [] { qcCtiProp().setCti(kNaN); }, 0x10000990},
    {"cti -1", [] { qcCtiProp().setCti(-1.0); }, 0x10000990},
    {"horizontal adjust NaN", [] { qcHorizAdjustProp().setHorizAdjust(kNaN); }, 0x1000099A},
    {"settling time -5", [] { qcSettlingTimeProp().setSettlingTime(-5.0); }, 0},
    {"3002 = 40.001", [] { qcDigitalCameraControlProp().setValue3002(40.001); }, 0x100009A9},
    {"3002 = 4.999", [] { qcDigitalCameraControlProp().setValue3002(4.999); }, 0x100009A9},
    {"3002 = NaN", [] { qcDigitalCameraControlProp().setValue3002(kNaN); }, 0x100009A9},
    {"3002 = 5 and 40",
     [] {
         // The accepted range includes both ends: 5 and 40 pass here, while 4.999 and 40.001 above
         // are refused.
         qcDigitalCameraControlProp d;
         d.setValue3002(5.0);
         d.setValue3002(40.0);
     },
     0},
    {"port -1 detached", [] { qcCameraPortProp().setPort(-1); }, 0x10000982},
    {"stored ROI x0 -1",
     [] {
         // The body is two version bytes, the rectangle's own leading byte and then x0, y0, x1,
         // y1. With x0 = -1 and x1 = 4 the rectangle is not reversed, so it is the negative origin
         // that earns the property's code.
         qcRoiProp r;
         loadBody(r, cat(cat(cat(cat({0, 0, 0}, le32(-1)), le32(0)), le32(4)), le32(4)));
     },
     0x10000991},
    {"strobe -1e-9", [] { qcStrobeProp().setValue1005(-1e-9); }, 0x10000987},
    {"strobe NaN", [] { qcStrobeProp().setValue1005(kNaN); }, 0x10000987},
    {"strobe 0.5 detached", [] { qcStrobeProp().setValue1005(0.5); }, 0},
    {"strobe delay -1 detached", [] { qcStrobeDelayProp().setStrobeDelay(-1.0); }, 0},
    {"encoder pair (32768, 0)", [] { qcEncoderProp().setEncoderIntPair(32768, 0); }, 0x100009A6},
    {"encoder pair (5, 16)", [] { qcEncoderProp().setEncoderIntPair(5, 16); }, 0x100009A6},
    {"encoder pair (0, 0)", [] { qcEncoderProp().setEncoderIntPair(0, 0); }, 0x100009A6},
    {"encoder pair (5, -1)", [] { qcEncoderProp().setEncoderIntPair(5, -1); }, 0x100009A6},
    {"encoder pairs (1, 15) and (32767, 0)",
     [] {
         // These are opposite corners of the accepted pairs: the first number runs from 1 to 32767
         // and the second from 0 to 15. The four refused rows above each step one past a side.
         qcEncoderProp e;
         e.setEncoderIntPair(1, 15);
         e.setEncoderIntPair(32767, 0);
     },
     0},
    {"encoder 5009 = 65536", [] { qcEncoderProp().setValue5009(65536); }, 0x100009A6},
    {"encoder port -1", [] { qcEncoderProp().setEncoderPort(-1); }, 0x100009A6},
    {"stored first-pel byte 0x80",
     [] {
         // Read as a signed byte, 0x80 is -128. Loading it must give the same code as handing the
         // setter -1.
         qcFirstPelOffsetProp p;
         loadBody(p, {0, 0, 0x80});
     },
     0x100009A5},
    {"first pel -1", [] { qcFirstPelOffsetProp().setFirstPelOffset(-1); }, 0x100009A5},
    {"light 2001 = 1.5", [] { qcLightProp().setValue2001(1.5); }, 0x10000996},
    {"light 2003 = -0.1", [] { qcLightProp().setValue2003(-0.1); }, 0x10000996},
    {"light 2004 = 5", [] { qcLightProp().setValue2004(5); }, 0},
    {"lut source n = 0",
     [] {
         // The array has one element because C++ has no arrays of length zero; the count passed is
         // still 0.
         const q_UInt8 t[1] = {0};
         qc8BitInputLutProp().setTable(t, 0, 0);
     },
     0x100009B9},
    {"lut source n = 200",
     [] {
         // 200 lies between 128 and 256, the two source lengths that other tests here set
         // successfully. A length in between is refused, not padded or stretched.
         const q_UInt8 t[200] = {};
         qc8BitInputLutProp().setTable(t, 200, 0);
     },
     0x100009B9},
    {"lut source n = 512",
     [] {
         const q_UInt8 t[512] = {};
         qc8BitInputLutProp().setTable(t, 512, 0);
     },
     0x100009B9},
    {"lut channel 1 of 1",
     [] {
         // The table has a valid length, so the channel is the only thing wrong: a new property
         // has one channel, and index 1 is the first past it.
         const q_UInt8 t[256] = {};
         qc8BitInputLutProp().setTable(t, 256, 1);
     },
     0x100009B9},
    {"lut sized with 0 channels", [] { qc8BitInputLutProp().sizeTable(256, 0); }, 0x100009B9},
    {"lut sized with 100 entries", [] { qc8BitInputLutProp().sizeTable(100, 1); }, 0x100009B9},
    {"lut stored 0x7FFFFFFF entries",
     [] {
         // Multiplying the two counts would overflow 32 bits, and no table bytes follow them. The
         // row expects the table's own refusal code, not a failed allocation or read.
         qc8BitInputLutProp l;
         loadBody(l, cat(cat({2, 0}, le32(0x7FFFFFFF)), le32(0x7FFFFFFF)));
     },
     0x100009B9},
    {"timeout load -1.0",
     [] {
         qcTimeoutProp t;
         loadBody(t, cat({0, 0}, le(-1.0)));
     },
     0x10000986},
};

// Uses EXPECT, so one wrong row does not stop the remaining rows from being checked.
TEST(PropertyRules, EachRuleRefusesWithItsClassesCode) {
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrownCode(c.run), c.code);
    }
}

// ---- Timing and transport -----------------------------------------------------------------------

TEST(TimingProps, NewObjectsAndWhatARefusalLeaves) {
    qcCtiProp cti;
    qcHorizAdjustProp horiz;
    qcTimeoutProp timeout;
    // Infinity compares equal to itself, so the unlimited defaults can be checked exactly.
    EXPECT_EQ(cti.cti(), kInf);
    EXPECT_EQ(horiz.horizAdjust(), kInf);
    EXPECT_EQ(timeout.timeout(), kInf);
    EXPECT_EQ(qcSettlingTimeProp().settlingTime(), 0.0);
    EXPECT_EQ(qcCameraBandwidthProp().bandwidth(), 1.0);
    // A known value goes in first, so that a load which wrote the field before checking it would
    // be noticed two lines below.
    timeout.setTimeout(2.5);
    EXPECT_EQ(thrownCode([&] { loadBody(timeout, cat({0, 0}, le(-1.0))); }), 0x10000986u);
    EXPECT_EQ(timeout.timeout(), 2.5);
    // After the refused load the same object still takes a valid body, so the refusal leaves
    // nothing behind that blocks later use.
    loadBody(timeout, cat({0, 0}, le(0.25)));
    EXPECT_EQ(timeout.timeout(), 0.25);
}

TEST(TimingProps, TransportKeepsItsValuesOutOfTheArchive) {
    qcGigEVisionTransportProp t;
    EXPECT_EQ(t.value7015(), 2.0);
    EXPECT_EQ(t.value7009(), 0);
    EXPECT_EQ(t.value6005(), 3);
    // 1500 differs from the default 0, yet the stored body is still just the two version bytes.
    t.setValue7009(1500);
    EXPECT_EQ(storedBody(t), (Bytes{0, 0}));
    qcGigEVisionTransportProp u;
    // 9 differs from the default 3, which separates "load leaves the value alone" from "load
    // resets it to the default".
    u.setValue6005(9);
    loadBody(u, {0, 0});
    EXPECT_EQ(u.value6005(), 9);
    EXPECT_EQ(u.value7009(), 0);
}

// ---- Region, trigger filter and strobe ---------------------------------------------------------

Bytes storedRect(q_Int32 x0, q_Int32 y0, q_Int32 x1, q_Int32 y1) {
    // Writes one zero byte and then the two corners, 17 bytes in all. The second corner is
    // exclusive: (1, 2, 11, 22) loads as origin (1, 2) with size 10 by 20.
    return cat(cat(cat(cat({0}, le32(x0)), le32(y0)), le32(x1)), le32(y1));
}

TEST(RoiProp, LoadsBothVersionsAndRefusesAReversedRectangle) {
    qcRoiProp r;
    // Set before the version 0 load so that a load which cleared the extra value would show.
    r.setRoiExtraValue(8);
    loadBody(r, cat({0, 0}, storedRect(1, 2, 11, 22)));
    EXPECT_EQ(r.roi(), qcPelRect(1, 2, 10, 20));
    EXPECT_EQ(r.roiExtraValue(), 8);  // version 0 has none
    // Version 1 appends the extra value after the rectangle, as a signed 32-bit number.
    loadBody(r, cat(cat({1, 0}, storedRect(0, 0, 4, 4)), le32(-3)));
    EXPECT_EQ(r.roiExtraValue(), -3);
    EXPECT_EQ(storedBody(r), cat(cat({1, 0}, storedRect(0, 0, 4, 4)), le32(-3)));
    // Here x0 = 5 and x1 = 4 give a width of -1. This is refused as bad archive content, unlike
    // the negative origin in the rule table, which gets a property code.
    EXPECT_THROW(loadBody(r, cat({1, 0}, storedRect(5, 0, 4, 4))), qcArchive::BadContent);
    EXPECT_EQ(r.roi(), qcPelRect(0, 0, 4, 4));
}

TEST(StrobeDelayProp, AVersionZeroCountIsUnsignedMicroseconds) {
    qcStrobeDelayProp d;
    loadBody(d, cat({0, 0}, le32(1500)));
    // The expected value is written as the same multiplication, not as 0.0015, because EXPECT_EQ
    // on doubles is exact and the two could differ in the last bit.
    EXPECT_EQ(d.strobeDelay(), 1500 * 1e-6);
    // The bytes of -1 are FF FF FF FF, which as an unsigned count is 4294967295 microseconds,
    // about 4295 seconds. A signed read would give a negative delay instead.
    loadBody(d, cat({0, 0}, le32(-1)));
    EXPECT_EQ(d.strobeDelay(), 4294967295.0 * 1e-6);
    // Storing always uses the newer form here: version 1 with the delay as a double, even though
    // the value came from a version 0 body.
    EXPECT_EQ(storedBody(d), cat({1, 0}, le(4294967295.0 * 1e-6)));
}

TEST(TriggerFilterProp, VersionZeroLoadsTheFlagTrue) {
    qcTriggerFilterProp f;
    // Cleared first, because otherwise a load that merely left the flag alone could pass the check
    // below.
    f.setFlag8022(false);
    loadBody(f, cat(cat(cat({0, 0}, le(1.0)), le(2.0)), le(3.0)));
    EXPECT_TRUE(f.flag8022());
    EXPECT_EQ(f.value6002(), 3.0);
    // The version 1 body has the flag as one byte ahead of the three doubles; version 0 has the
    // doubles only.
    EXPECT_EQ(storedBody(f), cat(cat(cat({1, 0, 1}, le(1.0)), le(2.0)), le(3.0)));
}

// ---- Line scan ----------------------------------------------------------------------------------

TEST(EncoderProp, NewObjectStoresVersionFive) {
    qcEncoderProp e;
    EXPECT_EQ(e.value5012(), 0.01);
    EXPECT_EQ(e.encoderIntFirst(), 3);
    // Only one of the two flags is set, which is enough for encoderFlagAny() to be true.
    e.setEncoderFlags(false, true);
    EXPECT_TRUE(e.encoderFlagAny());
    const Bytes body = storedBody(e);
    EXPECT_EQ(body,
              cat(cat(cat({5, 0, 0, 1, 1, 0, 1}, le32(3)), le32(0)),
                  cat(cat(le32(0), le32(0)), cat({1, 0}, cat(cat(le32(0), le32(0)), {0, 1})))));
    // Version 4 leaves 5011 alone.
    qcEncoderProp f;
    // The version 5 body ends in a 1 for this flag, so false is the value that would change if the
    // load touched it.
    f.setFlag5011(false);
    // Turns the version 5 body into a version 4 one by dropping the last byte, which only version
    // 5 has, and by rewriting the low version byte.
    Bytes v4(body.begin(), body.end() - 1);
    v4[0] = 4;
    loadBody(f, v4);
    EXPECT_FALSE(f.flag5011());
    EXPECT_TRUE(f.encoderFlagB());
}

TEST(ProfileCameraProp, NewObjectAndItsEmptyArchive) {
    qcProfileCameraProp p;
    EXPECT_EQ(p.value7011(), 200.0);
    EXPECT_EQ(p.value7014(), 2);
    // The value is neither stored nor disturbed: the body stays two version bytes, and loading
    // such a body keeps the 5.
    p.setValue7013(5);
    EXPECT_EQ(storedBody(p), (Bytes{0, 0}));
    loadBody(p, {0, 0});
    EXPECT_EQ(p.value7013(), 5);
}

// ---- Look-up table and callbacks ---------------------------------------------------------------

TEST(InputLutProp, TheDefaultTableAndTheStretch) {
    qc8BitInputLutProp lut;
    EXPECT_EQ(lut.entryCount(), 256);
    EXPECT_EQ(lut.channelCount(), 1);
    // The three samples fit an identity table held to 15..240: the middle passes through and the
    // two ends are pulled in.
    EXPECT_EQ(lut.entry(0, 0), 15);
    EXPECT_EQ(lut.entry(100, 0), 100);
    EXPECT_EQ(lut.entry(255, 0), 240);
    EXPECT_EQ(thrownCode([&] { lut.entry(256, 0); }), 0x100009B9u);
    q_UInt8 half[128];
    // A falling ramp, so a table that was left at its default could not be mistaken for the
    // stretched one.
    for (int i = 0; i < 128; ++i) half[i] = static_cast<q_UInt8>(255 - i);
    lut.setTable(half, 128, -1);
    // Each of the 128 source entries fills two neighbouring places: entries 200 and 201 both take
    // half[100], which is 155. ASSERT stops at the first mismatch instead of printing up to 256.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut.entry(i, 0), 255 - i / 2) << i;
}

TEST(InputLutProp, LoadsEachVersion) {
    Bytes a(256), b(256);
    // The two ramps differ at every index, since i = 255 - i has no whole solution. Any entry
    // therefore tells which table it came from.
    for (int i = 0; i < 256; ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(255 - i);
    }
    // Version 2 restores the table byte for byte.
    qc8BitInputLutProp two;
    loadBody(two, cat(cat(cat({2, 0}, le32(256)), le32(1)), b));
    EXPECT_EQ(two.entry(0, 0), 255);
    EXPECT_EQ(storedBody(two), cat(cat(cat({2, 0}, le32(256)), le32(1)), b));
    // Counts that differ from a sized property's.
    EXPECT_EQ(thrownCode([&] {
                  loadBody(two, cat(cat(cat({2, 0}, le32(256)), le32(2)), b));
              }),
              0x100009B9u);
    // Version 1 with two different tables sizes a new property to two channels, B in channel 0.
    qc8BitInputLutProp one;
    loadBody(one, cat(cat({1, 0}, a), b));
    // Version 1 carries two tables and no counts. Entry 1 is 254 in the second table and 1 in the
    // first, which shows that the second goes to channel 0 and the first to channel 1.
    EXPECT_EQ(one.channelCount(), 2);
    EXPECT_EQ(one.entry(1, 0), 254);
    EXPECT_EQ(one.entry(1, 1), 1);
    // ... and on a one-channel property the first of them is refused.
    qc8BitInputLutProp sized;
    // Explicit sizing fixes the channel count, so the load may no longer grow the property to two
    // channels as it did for the new one.
    sized.sizeTable(256, 1);
    EXPECT_EQ(thrownCode([&] { loadBody(sized, cat(cat({1, 0}, a), b)); }), 0x100009B9u);
    // Version 0 sets every channel.
    loadBody(one, cat({0, 0}, a));
    // This property still has the two channels from the version 1 load, so both must now hold the
    // single stored table.
    EXPECT_EQ(one.entry(7, 0), 7);
    EXPECT_EQ(one.entry(7, 1), 7);
}

// Reaches a persistent object of another class where a callback property keeps its callback.
struct NotACallback : qcPersistent {
    qcExposureProp stored;
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(NotACallback), "NotACallback", 0, [&] {
            qcPersistent::archive(a);
            // Writes the member's address as a pointer record, in the place where a callback
            // property has its callback. The member stays part of this object; what a property
            // loads from the body is a separate object.
            a.archivePersistentPointer(&stored, nullptr);
        });
    }
};

TEST(CallbackProps, AStoredObjectThatIsNoCallbackIsFreedAndGivesAnEmptyHandle) {
    NotACallback other;
    const Bytes body = storedBody(other);
    qcCompleteCallbackProp complete;
    // A real callback is set first, so the empty handle afterwards proves that the load replaced
    // it.
    complete.setCompleteCallback(qf_makeCallback([] {}));
    loadBody(complete, body);  // the leak check sees the exposure property freed
    EXPECT_TRUE(complete.completeCallback().isNull());
    qcMovePartCallbackProp movePart;
    // A move-part property that never had a callback stores the same bytes as the emptied one, so
    // both classes share one form for "no callback".
    EXPECT_EQ(storedBody(movePart), storedBody(complete));
}

}  // namespace
