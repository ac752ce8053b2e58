// Values, refusals and archive bodies of the timing, transport, camera-control, line-scan,
// region, strobe, callback, light and look-up-table properties, detached.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "acq/hyper/prop/props.h"
#include "tests/props/props_support.h"

using namespace props_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- Rules --------------------------------------------------------------------------------------

struct RuleCase {
    const char* what;
    std::function<void()> run;
    q_UInt32 code;  // 0: accepted
};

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
         qcDigitalCameraControlProp d;
         d.setValue3002(5.0);
         d.setValue3002(40.0);
     },
     0},
    {"port -1 detached", [] { qcCameraPortProp().setPort(-1); }, 0x10000982},
    {"timeout load -1.0",
     [] {
         qcTimeoutProp t;
         loadBody(t, cat({0, 0}, le(-1.0)));
     },
     0x10000986},
};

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
    EXPECT_EQ(cti.cti(), kInf);
    EXPECT_EQ(horiz.horizAdjust(), kInf);
    EXPECT_EQ(timeout.timeout(), kInf);
    EXPECT_EQ(qcSettlingTimeProp().settlingTime(), 0.0);
    EXPECT_EQ(qcCameraBandwidthProp().bandwidth(), 1.0);
    timeout.setTimeout(2.5);
    EXPECT_EQ(thrownCode([&] { loadBody(timeout, cat({0, 0}, le(-1.0))); }), 0x10000986u);
    EXPECT_EQ(timeout.timeout(), 2.5);
    loadBody(timeout, cat({0, 0}, le(0.25)));
    EXPECT_EQ(timeout.timeout(), 0.25);
}

TEST(TimingProps, TransportKeepsItsValuesOutOfTheArchive) {
    qcGigEVisionTransportProp t;
    EXPECT_EQ(t.value7015(), 2.0);
    EXPECT_EQ(t.value7009(), 0);
    EXPECT_EQ(t.value6005(), 3);
    t.setValue7009(1500);
    EXPECT_EQ(storedBody(t), (Bytes{0, 0}));
    qcGigEVisionTransportProp u;
    u.setValue6005(9);
    loadBody(u, {0, 0});
    EXPECT_EQ(u.value6005(), 9);
    EXPECT_EQ(u.value7009(), 0);
}

}  // namespace
