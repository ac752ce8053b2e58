// The property set and its analog form: their archive groups and versions, the parts they never
// archive; the property queries kind by kind; and the set a standard FIFO attaches to its driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tqx/fifo/acqfifo.h>
#include <tqx/props/props.h>

#include "tests/fifo/fifo_support.h"
#include "tests/formats/formats_test_support.h"
#include "tests/props/props_support.h"
#include "tests/std/thrown.h"

using namespace props_test;

namespace {

// A part's stored body without the persistent part's version byte, which a set moves only once,
// inside its first part.
template <class P>
Bytes partBody(P& part) {
    Bytes b = storedBody(part);
    // Drops the byte after the part's own version: an exposure stored as 0, 0 and eight value
    // bytes becomes 0 and eight value bytes. This holds for parts whose persistent version comes
    // second, so it must not be used on a set.
    b.erase(b.begin() + 1);
    return b;
}

// The stored set of `version` over parts with these values: the first group always, each later
// group when the version holds it.
struct Parts {
    // One separate object for each part that a set archives, thirty in all, declared in stored
    // order: twelve of the first group, eight analog, three and then five more, and the last two
    // alone. They start with their defaults, so a test changes just the values it checks.
    qcTriggerProp trigger;
    qcStrobeProp strobe;
    qcExposureProp exposure;
    qcTimeoutProp timeout;
    qcCameraPortProp port;
    qcMovePartCallbackProp movePart;
    qcCompleteCallbackProp complete;
    qcCtiProp cti;
    qcHorizAdjustProp horizAdjust;
    qcRoiProp roi;
    qcSyncProp sync;
    qcLightProp light;
    qc8BitInputLutProp lut;
    qcContrastBrightnessProp bright;
    qcFirstPelOffsetProp firstPel;
    qcEncoderControlProp encoderControl;
    qcEncoderProp encoder;
    qcClippingProp clipping;
    qcAlphaColorProp alpha;
    qcDigitalCameraControlProp control;
    qcSettlingTimeProp settling;
    qcOverrunCallbackProp overrun;
    qcStrobeDelayProp strobeDelay;
    qcOffsetClampProp offsetClamp;
    qcTriggerFilterProp triggerFilter;
    qcCameraTestProp cameraTest;
    qcSampleProp sample;
    qcReadoutDirectionProp readout;
    qcIbisCameraCalibrationProp calib;
    qcCameraBandwidthProp bandwidth;

    // The trigger comes first and keeps its full body, so the shared persistent version stands
    // right after the trigger's version. The other eleven parts go through partBody.
    Bytes first() {
        return cat(cat(storedBody(trigger), partBody(strobe)),
                   cat(cat(cat(partBody(exposure), partBody(timeout)),
                           cat(partBody(port), partBody(movePart))),
                       cat(cat(cat(partBody(complete), partBody(cti)),
                               cat(partBody(horizAdjust), partBody(roi))),
                           cat(partBody(sync), partBody(light)))));
    }
    // The eight analog parts, in the analog set's order.
    Bytes analog() {
        return cat(cat(cat(partBody(lut), partBody(bright)),
                       cat(partBody(firstPel), partBody(encoderControl))),
                   cat(cat(partBody(encoder), partBody(clipping)),
                       cat(partBody(alpha), partBody(control))));
    }
    // Group 1 begins with the eight analog parts, which is why a set from version 1 on already
    // carries what the analog set adds.
    Bytes second() {
        return cat(cat(analog(), partBody(settling)),
                   cat(partBody(overrun), partBody(strobeDelay)));
    }
    Bytes third() {
        return cat(cat(cat(partBody(offsetClamp), partBody(triggerFilter)), partBody(cameraTest)),
                   cat(partBody(sample), partBody(readout)));
    }
    // The groups add up: version 0 has 12 parts, version 1 has 23, version 2 has 28, version 3 has
    // 29 and version 4 has 30. The set puts just its version byte in front, as the persistent
    // version sits inside the trigger.
    Bytes set(q_UInt8 version) {
        Bytes b = cat({version}, first());
        if (version >= 1) b = cat(b, second());
        if (version >= 2) b = cat(b, third());
        if (version >= 3) b = cat(b, partBody(calib));
        if (version >= 4) b = cat(b, partBody(bandwidth));
        return b;
    }
};

TEST(PropertySet, TheDefaultSetStoresItsGroupsInOrder) {
    qcAcqProps set;
    const Bytes body = storedBody(set);
    ASSERT_GE(body.size(), 5u);
    // Set version, trigger version, the shared persistent part, the trigger's two flags.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), (Bytes{4, 1, 0, 1, 1}));
    Parts parts;
    // Builds the whole body from separate default parts, so this checks the order of the groups
    // and also that a set starts with the same defaults as its parts do alone.
    EXPECT_EQ(body, parts.set(4));
    qcAnalogAcqProps analog;
    // The current analog form adds one version byte and nothing after the set, because the version
    // 4 set inside has stored the analog parts already.
    EXPECT_EQ(storedBody(analog), cat({1}, body));
}

TEST(PropertySet, AnOlderSetReadsOnlyItsGroups) {
    Parts parts;
    parts.exposure.setExposure(0.5);
    parts.strobeDelay.setStrobeDelay(0.25);  // in group 1: not in a version-0 set
    parts.settling.setSettlingTime(3.0);
    // Version 4 is left out, being the current one that the test above covers.
    for (q_UInt8 version : {0, 1, 2, 3}) {
        // The plus turns the byte into an int, so a failure prints the number and not a control
        // character.
        SCOPED_TRACE(+version);
        // A new set for each version, so a value loaded in an earlier round cannot hide a group
        // that was not read.
        qcAcqProps set;
        // Whatever the set read past its groups would run out of bytes.
        loadBody(set, parts.set(version));
        EXPECT_EQ(set.exposure(), 0.5);
        // With version 0 the 0.25 set above is not in the body at all, and the set keeps its
        // default of 0.
        EXPECT_EQ(set.strobeDelay(), version >= 1 ? 0.25 : 0.0);
        EXPECT_EQ(set.settlingTime(), version >= 1 ? 3.0 : 0.0);
    }
}

TEST(PropertySet, UnknownVersionsNameTheirUnit) {
    const struct {
        std::function<qcPersistent*()> make;
        // In the last case, {1, 5}, the analog version is valid and the set inside it is refused,
        // so the error must name the unit of the set and not that of the analog form.
        Bytes body;
        const wchar_t* unit;
        q_UInt32 line;
    } cases[] = {
        {[] { return new qcAcqProps; }, {5}, L"props/acqprops", 97},
        {[] { return new qcAnalogAcqProps; }, {2}, L"props/analog", 28},
        {[] { return new qcAnalogAcqProps; }, {1, 5}, L"props/acqprops", 97},
    };
    for (const auto& c : cases) {
        std::unique_ptr<qcPersistent> p(c.make());
        tqx::test::expectThrows<qcArchive::UnknownVersion>([&] { loadBody(*p, c.body); },
                                                           [&](const qcArchive::UnknownVersion& u) {
                                                               EXPECT_EQ(u.file(), c.unit);
                                                               EXPECT_EQ(u.line(), c.line);
                                                           });
    }
}

TEST(PropertySet, ALoadLeavesThePartsItNeverArchives) {
    qcAcqProps stored;
    stored.setExposure(0.5);
    qcAcqProps set;
    // From here to the load, each value goes to a part that has no place in the stored body. The
    // stored set still has the defaults there, so a load that touched these parts would show.
    set.bag().addCommand(L"keep");
    set.setLocation(7);
    set.setValue7006(2.0);
    set.setValue7012(9);
    set.setValue7015(3.0);
    loadBody(set, storedBody(stored));
    EXPECT_EQ(set.exposure(), 0.5);
    EXPECT_EQ(set.bag().size(), 1u);
    EXPECT_EQ(set.location(), 7u);
    EXPECT_EQ(set.value7006(), 2.0);
    EXPECT_EQ(set.value7012(), 9);
    EXPECT_EQ(set.value7015(), 3.0);
}

TEST(AnalogPropertySet, VersionZeroCarriesTheAnalogPartsOfAnOldSet) {
    Parts parts;
    parts.firstPel.setFirstPelOffset(9);
    parts.control.setValue3002(6.5);
    parts.exposure.setExposure(0.5);
    {
        // Over a version-0 set: the twelve parts, then the eight analog ones.
        qcAnalogAcqProps set;
        // The bytes are analog version 0, set version 0 with its twelve parts, and then the analog
        // parts, which a set of that version does not carry itself.
        loadBody(set, cat(cat({0}, parts.set(0)), parts.analog()));
        EXPECT_EQ(set.exposure(), 0.5);
        EXPECT_EQ(set.firstPelOffset(), 9);
        EXPECT_EQ(set.value3002(), 6.5);
    }
    for (q_UInt8 version : {1, 4}) {
        // Over a later set the set's part moved them: each is read once.
        SCOPED_TRACE(+version);
        qcAnalogAcqProps set;
        // Nothing follows the set here, since its group 1 holds the analog parts. Reading them
        // again for analog version 0 would run past the end of the body.
        loadBody(set, cat({0}, parts.set(version)));
        EXPECT_EQ(set.firstPelOffset(), 9);
        EXPECT_EQ(set.value3002(), 6.5);
    }
}

// ---- Queries ------------------------------------------------------------------------------------

struct QueryPair {
    const char* name;
    // The number with which the driver is asked whether it honours this property.
    q_UInt32 kind;
    // The accessor that answers null for no; the reference accessor below throws std::bad_cast
    // instead. Returning const void* lets accessors of 36 different types share one table.
    std::function<const void*(qcAcqPropertyQuery&)> pointer;
    std::function<const void*(qcAcqPropertyQuery&)> reference;
    // The address of this part inside a set. The cast to the exact class matters, because the
    // bases of a set lie at different addresses and a void pointer no longer adjusts for that.
    std::function<const void*(qcAcqProps&)> part;
};

#define TQX_PAIR(name, C, KIND)                                                  \
    {#name, KIND, [](qcAcqPropertyQuery& q) -> const void* { return q.name(); }, \
     [](qcAcqPropertyQuery& q) -> const void* { return &q.name##Ref(); },        \
     [](qcAcqProps& s) -> const void* { return static_cast<C*>(&s); }},
// Each row of the list gives an accessor name, a class and a kind. The name of the reference
// accessor is formed from the first, as roiPropRef from roiProp.
const QueryPair kPairs[] = {qmPropertyQueryPairs(TQX_PAIR)};
#undef TQX_PAIR

// Whether the reference accessor throws the "bad cast" exception.
bool badCast(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::bad_cast& e) {
        // The text counts too, and it depends on the library: Microsoft's says "bad cast", while
        // libstdc++ says "std::bad_cast". An exception of another type is not caught here and
        // fails the test that called.
        return std::string(e.what()) == "bad cast";
    }
    // Reached when f returned normally, that is, when the accessor did give a reference.
    return false;
}

TEST(PropertyQuery, TheBaseAnswersNoForEveryKind) {
    qcAcqPropertyQuery query;
    // Keeps the loops over kPairs from passing on a shortened list.
    ASSERT_EQ(std::size(kPairs), 36u);
    for (const QueryPair& p : kPairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.pointer(query), nullptr);
        EXPECT_TRUE(badCast([&] { p.reference(query); }));
    }
}

TEST(PropertyQuery, ADriverFifoAsksTheDriverOnEveryCall) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozquery_x64r.dll", "interfaces = 24 43\nprop.kinds = 14");
    qc_UnknownAcqFifo& fifo = sim.make();
    auto* query = static_cast<qcAcqPropertyQuery*>(fifo.propertyQuery());
    ASSERT_NE(query, nullptr);
    // Kind 14 honoured, but no set stored yet.
    EXPECT_EQ(query->roiProp(), nullptr);
    // A driver that says yes is not enough: without a set there is no part to point to, and the
    // answer is the same as for a kind that is not honoured.
    EXPECT_TRUE(badCast([&] { query->roiPropRef(); }));
    qcAcqProps set;
    fifo.setQueryPropertySet(&set);
    std::vector<q_UInt32> kinds;
    for (const QueryPair& p : kPairs) {
        SCOPED_TRACE(p.name);
        // The arrow at the end keeps the count exact. Without it, the text for kind 1 would also
        // match the lines of kinds 10 to 19.
        const std::string asked = "property kind " + std::to_string(p.kind) + " -> ";
        // Counted anew for each kind, because kind 14 was already asked about above, before the
        // set was stored.
        const std::size_t before = sim.count(asked);
        if (p.kind == 14) {
            EXPECT_EQ(p.pointer(*query), p.part(set));
            EXPECT_EQ(p.reference(*query), p.part(set));
        } else {
            EXPECT_EQ(p.pointer(*query), nullptr);
            EXPECT_TRUE(badCast([&] { p.reference(*query); }));
        }
        // One question from the pointer accessor and one from the reference accessor. An answer
        // kept from an earlier call would make the difference smaller.
        EXPECT_EQ(sim.count(asked), before + 2);
        kinds.push_back(p.kind);
    }
    // Every kind from 1 to 36 once; the second and ninth pairs ask 25 and 32.
    EXPECT_EQ(kinds[1], 25u);
    EXPECT_EQ(kinds[8], 32u);
    // Once sorted, position k - 1 must hold k. A kind that is repeated or left out breaks this, as
    // 1, 2, 2 has a 2 where the 3 belongs.
    std::sort(kinds.begin(), kinds.end());
    for (q_UInt32 k = 1; k <= 36; ++k) EXPECT_EQ(kinds[k - 1], k);
}

TEST(PropertyQuery, AFailingQuestionRaisesFromBothAccessors) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozqueryf_x64r.dll", "interfaces = 24 43\nprop.kinds = 4",
                           "23 49", "fail.43.3 = 5");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcAcqProps set;
    fifo.setQueryPropertySet(&set);
    auto* query = static_cast<qcAcqPropertyQuery*>(fifo.propertyQuery());
    const q_UInt32 missing = qcUnknownFG::MissingFunctionality().code();
    // A failed question is an error and not a no, so even the pointer accessor, which otherwise
    // answers null, has to throw. The reference accessor must give the same code and not a bad
    // cast.
    EXPECT_EQ(thrownCode([&] { query->exposureProp(); }), missing);
    EXPECT_EQ(thrownCode([&] { query->exposurePropRef(); }), missing);
}

TEST(PropertyQuery, WithoutInterface43NothingIsHonouredOrAsked) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozqueryn_x64r.dll", "interfaces = 24");
    qc_UnknownAcqFifo& fifo = sim.make();
    qcAcqProps set;
    // The set is stored so that the null answers below can come only from the missing interface.
    fifo.setQueryPropertySet(&set);
    auto* query = static_cast<qcAcqPropertyQuery*>(fifo.propertyQuery());
    for (const QueryPair& p : kPairs) EXPECT_EQ(p.pointer(*query), nullptr) << p.name;
    // The text has no number, so it matches a question about any kind.
    EXPECT_EQ(sim.count("property kind"), 0u);
}

// ---- A standard FIFO's set on the simulated driver ----------------------------------------------

TEST(FifoPropertySet, EveryNewFifoHasAnAttachedSetThatReachesItsDriver) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozset_x64r.dll", "");  // the default FIFO: 38, 92, 43
    // A second simulated driver with its own record of calls, so the write caused by the load can
    // be told from the one made on the first.
    tqx::test::SimFifo other(sims, "dadozset2_x64r.dll", "");
    TestFormat format(L"TQX Sim 640x480", std::nullopt, false);
    std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
    qcAnalogAcqProps* set = fifo->properties();
    ASSERT_NE(set, nullptr);
    auto* driverFifo = dynamic_cast<qc_UnknownAcqFifo*>(fifo->implementation());
    auto* query = static_cast<qcAcqPropertyQuery*>(driverFifo->propertyQuery());
    // The query must return the part inside the FIFO's own set, so addresses are compared and not
    // values.
    EXPECT_EQ(query->exposureProp(), static_cast<qcExposureProp*>(set));
    EXPECT_EQ(query->triggerProp(), static_cast<qcTriggerProp*>(set));
    // The set does have a region part, but this driver does not honour that kind, and the driver's
    // answer decides.
    EXPECT_EQ(query->roiProp(), nullptr);

    set->setExposure(0.01);
    // Exactly one write, made by the setter itself, with no separate step to send the set.
    EXPECT_EQ(sim.count("property write 1000 -1 0.01 0"), 1u);
    // The set, archived and loaded into a second FIFO's set, sends its exposure to that driver.
    const Bytes stored = storedBody(*set);
    std::unique_ptr<qcAcqFifo> second(format.format->newAcqFifo(other.board()));
    // The target set is already attached to its FIFO, so loading it acts on the driver as a setter
    // would. Storing from the first set sends nothing to the second driver.
    loadBody(*second->properties(), stored);
    EXPECT_EQ(other.count("property write 1000 -1 0.01 0"), 1u);
    EXPECT_EQ(second->properties()->exposure(), 0.01);
}

TEST(FifoPropertySet, ADriverFifoWithOnly24StillMakesAFifo) {
    tqx::test::SimFolder sims;
    tqx::test::SimFifo sim(sims, "dadozset24_x64r.dll", "interfaces = 24");
    TestFormat format(L"TQX Sim 640x480", std::nullopt, false);
    std::unique_ptr<qcAcqFifo> fifo(format.format->newAcqFifo(sim.board()));
    // The set exists whatever interfaces the driver offers, so callers can use properties() here
    // as with a full driver.
    ASSERT_NE(fifo->properties(), nullptr);
    fifo->properties()->setExposure(0.01);  // no 38: nothing to send, nothing refused
    EXPECT_EQ(sim.count("property write"), 0u);
}

}  // namespace
