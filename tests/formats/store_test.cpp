// Camera-configuration stores and the parameter map.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeinfo>

#include <tqx/formats/ccf_parammap.h>
#include <tqx/formats/ccf_store.h>

#include "formats_test_support.h"

namespace {

using Entry = qcPtrHandle<qc_camCfgEntry>;
// The code setEntry must throw for a key it refuses; thrownCode hands back the code of whatever
// its callable throws.
constexpr q_UInt32 kBadIndex = 0x10005A20;

// Slots are indexed by key, so the count is one more than the highest key set: key 92 needs slots
// 0 to 92, which makes 93. The slots below it exist but stay empty.
TEST(CcfStore, SlotsGrowToTheHighestKey) {
    qc_camCfgStore store;
    store.setEntry(92, qf_makeCamConfigInt32());
    EXPECT_EQ(store.slotCount(), 93u);
    for (q_UInt32 k = 0; k < 92; ++k) EXPECT_FALSE(store.hasEntry(k)) << k;
    EXPECT_TRUE(store.hasEntry(92));
    // Index 93 is one past the last slot. Reading there gives a null handle, whereas setting key
    // 93 throws.
    EXPECT_TRUE(store.fetch(93).isNull());
    // Comparing addresses shows that both accessors lead to the one stored object, not to a copy.
    EXPECT_EQ(store.entry(92).get(), store.fetch(92).get());
    // A lower key does not shrink the slots.
    store.setEntry(3, qf_makeCamConfigInt32());
    EXPECT_EQ(store.slotCount(), 93u);
}

// A refused key must leave the store as it was, so the slot count is checked after each throw and
// not only at the end.
TEST(CcfStore, KeysBeyondTheLastParameterAreRefused) {
    qc_camCfgStore store;
    store.setEntry(1, qf_makeCamConfigInt32());
    // 93 is the first key past the last parameter id, 92. 0xFFFFFFFF is the case where a size
    // worked out as key + 1 would wrap to 0 in 32 bits, so the range has to be checked before the
    // slots grow.
    for (q_UInt32 key : {93u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(thrownCode([&] { store.setEntry(key, qf_makeCamConfigInt32()); }), kBadIndex)
            << key;
        // Key 1 gave two slots, 0 and 1. Any other count means the store grew before it refused
        // the key.
        EXPECT_EQ(store.slotCount(), 2u);
    }
}

TEST(CcfStore, SettingAKeyAgainReleasesTheFirstEntry) {
    qc_camCfgStore store;
    // The test keeps its own handle, so the entry survives being replaced and its count can still
    // be read.
    Entry first = qf_makeCamConfigInt32();
    store.setEntry(5, first);
    // One reference is the local handle's, the other the store's slot's.
    EXPECT_EQ(first->refCount(), 2);
    Entry second = qf_makeCamConfigDouble();
    store.setEntry(5, second);
    // Replacing the entry gives up the slot's reference and leaves the local one. A count of 2
    // here would mean that the replaced entry is never freed.
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(store.fetch(5).get(), second.get());
}

// The typed reads check the class of the entry, not whether its value could be converted. A read
// that is refused returns false and leaves the caller's variable alone, which is why the variables
// start at known values.
TEST(CcfStore, TypedReadsAcceptOnlyTheirElementClass) {
    qc_camCfgStore store;
    Entry d = qf_makeCamConfigDouble();
    d->setDouble(2.5);
    store.setEntry(9, d);
    Entry s = qf_makeCamConfigString();
    s->setString(L"Acme");
    store.setEntry(0, s);
    // A polarity is set through setLong like a number, yet it can be read back only as a polarity.
    Entry p = qf_makeCamConfigPolarity();
    p->setLong(1);
    store.setEntry(14, p);
    store.setEntry(41, qf_makeCamConfigHTimingList());

    double real = 0;
    EXPECT_TRUE(store.getDouble(9, real));
    EXPECT_EQ(real, 2.5);
    // No entry holds 77, so finding it again after the refused read shows that nothing was
    // written.
    q_Int32 integer = 77;
    EXPECT_FALSE(store.getInt32(9, integer));  // would convert: refused
    EXPECT_EQ(integer, 77);
    std::wstring text;
    EXPECT_TRUE(store.getString(0, text));  // a named element of std::wstring
    EXPECT_EQ(text, L"Acme");
    qc_ccfEnums::qe_polarity polarity{};
    EXPECT_TRUE(store.getPolarity(14, polarity));
    // The 1 stored through setLong comes back as active_high.
    EXPECT_EQ(polarity, qc_ccfEnums::qe_polarity::active_high);
    qc_ccfEnums::qe_direction direction = qc_ccfEnums::qe_direction::out;
    EXPECT_FALSE(store.getDirection(14, direction));  // the same 32 bits, another kind
    EXPECT_EQ(direction, qc_ccfEnums::qe_direction::out);
    // The plain integer read is refused too, although the polarity was set from an integer.
    EXPECT_FALSE(store.getInt32(14, integer));
    EXPECT_TRUE(store.hasEntry(41));  // a list: no typed read
    EXPECT_FALSE(store.getInt32(41, integer));
    // The highest key set is 41, so slot 10 exists but was never filled.
    EXPECT_FALSE(store.hasEntry(10));  // empty slot inside the range

    // With 42 slots, key 42 is the first past the end. The negative keys would turn into huge
    // indexes if taken as unsigned: -1 becomes 0xFFFFFFFF. The lowest value is written as a
    // subtraction because 2147483648 does not fit a 32-bit int, and a literal of another type
    // would keep the braced list from having one element type.
    for (q_Int32 key : {-1, 42, 93, 0x7FFFFFFF, -2147483647 - 1}) {
        EXPECT_FALSE(store.getDouble(key, real)) << key;
        // The value is still the one read from key 9, so a failed read has not reset it to zero.
        EXPECT_EQ(real, 2.5);
    }
}

// Problems are grouped by section, and within a section they keep the order of the calls.
TEST(CcfStore, ProblemsKeepTheirOrderPerSection) {
    qc_camCfgStore store;
    store.addProblem(L"format", L"widht", L": Parse error on Line [3]: Mapping Error");
    // This problem of another section falls between the two of "format", so their order has to
    // hold across an interruption.
    store.addProblem(L"ccf_checksum", L"", L"a.ccf: Invalid Checksum");
    store.addProblem(L"format", L"peltype", L": Parse error: Bad Enum Value");
    const auto& problems = store.problems();
    // Three calls named two sections, so the second "format" problem joined the first group and
    // did not open a new one.
    ASSERT_EQ(problems.size(), 2u);
    // This has to stop the test on failure, since the checks below index elements 0 and 1.
    ASSERT_EQ(problems.at(L"format").size(), 2u);
    // Each problem is a pair: first the name, second the text, as they were passed to addProblem.
    EXPECT_EQ(problems.at(L"format")[0].first, L"widht");
    EXPECT_EQ(problems.at(L"format")[1].second, L": Parse error: Bad Enum Value");
    EXPECT_EQ(problems.at(L"ccf_checksum")[0].second, L"a.ccf: Invalid Checksum");
}

// Entries fetched from a store live on while a handle holds them, whatever the store does.
TEST(CcfStore, FetchedEntriesOutliveTheStore) {
    // Declared outside the inner block so that it is still there when the store has gone.
    Entry kept;
    {
        auto* store = new qc_camCfgStore;
        // The handle owns the store and lets it go at the closing brace; the raw pointer only
        // serves the calls in between.
        qcPtrHandle<qc_camCfgStore> holder(store);
        store->setEntry(1, qf_makeCamConfigInt32());
        kept = store->fetch(1);
    }
    // Before the block ended there were two references, the slot's and this handle's. One left
    // means that the store gave up its own and no more.
    EXPECT_EQ(kept->refCount(), 1);
    // Reading through the handle uses the object itself, so an entry freed with the store would
    // show up under a memory checker.
    EXPECT_EQ(kept->valueCount(), 1);
}

// --- Parameter map -------------------------------------------------------------------------------

struct KeyCase {
    // Section and name form the key together: "version" occurs under both "vs" and "ccf", and
    // "format" is a section as well as a name in "1394dcam".
    const wchar_t* section;
    const wchar_t* name;
    // The id is also the position of the row in the map's table.
    q_Int32 id;
    // A type_info cannot be copied, so the case holds a reference; what typeid refers to lives
    // until the program ends.
    const std::type_info& made;
};
// Every parameter with the class its maker makes.
const KeyCase kKeys[] = {
    {L"format", L"name", 0, typeid(qc_CamConfigString)},
    {L"format", L"width", 1, typeid(qc_CamConfigInt32)},
    {L"format", L"height", 2, typeid(qc_CamConfigInt32)},
    {L"format", L"video_interface", 3, typeid(qc_CamConfigVidInterface)},
    {L"format", L"input_width", 4, typeid(qc_CamConfigInt32)},
    {L"format", L"video_encoding", 5, typeid(qc_CamConfigVidEncode)},
    {L"format", L"bits_per_pel", 6, typeid(qc_CamConfigInt32)},
    {L"format", L"peltype", 7, typeid(qc_CamConfigPelType)},
    {L"format", L"taps", 8, typeid(qc_CamConfigInt32)},
    {L"format", L"tap_interleave", 9, typeid(qc_CamConfigInterleave)},
    {L"format", L"color_plane_order", 10, typeid(qc_CamConfigColorPlaneOrder)},
    {L"format", L"hd_direction", 11, typeid(qc_CamConfigDirection)},
    {L"format", L"hd_interface", 12, typeid(qc_CamConfigInterface)},
    {L"format", L"hd_signal", 13, typeid(qc_CamConfigHdSignal)},
    {L"format", L"hd_polarity", 14, typeid(qc_CamConfigPolarity)},
    {L"format", L"horiz_reference", 15, typeid(qc_CamConfigSigReference)},
    {L"format", L"horiz_reference_type", 16, typeid(qc_CamConfigRefType)},
    {L"format", L"hlock_position", 17, typeid(qc_CamConfigInt32)},
    {L"format", L"vd_direction", 18, typeid(qc_CamConfigDirection)},
    {L"format", L"vd_interface", 19, typeid(qc_CamConfigInterface)},
    {L"format", L"vd_signal", 20, typeid(qc_CamConfigVdSignal)},
    {L"format", L"vd_polarity", 21, typeid(qc_CamConfigPolarity)},
    {L"format", L"vertical_reference", 22, typeid(qc_CamConfigSigReference)},
    {L"format", L"vertical_reference_type", 23, typeid(qc_CamConfigRefType)},
    {L"format", L"vlock_position", 24, typeid(qc_CamConfigDouble)},
    {L"format", L"ctrl1_direction", 25, typeid(qc_CamConfigDirection)},
    {L"format", L"ctrl1_interface", 26, typeid(qc_CamConfigInterface)},
    {L"format", L"ctrl1_polarity", 27, typeid(qc_CamConfigPolarity)},
    {L"format", L"ctrl2_direction", 28, typeid(qc_CamConfigDirection)},
    {L"format", L"ctrl2_interface", 29, typeid(qc_CamConfigInterface)},
    {L"format", L"ctrl2_polarity", 30, typeid(qc_CamConfigPolarity)},
    {L"format", L"pclk_direction", 31, typeid(qc_CamConfigDirection)},
    {L"format", L"pclk_source", 32, typeid(qc_CamConfigPclkSource)},
    {L"format", L"pclk_interface", 33, typeid(qc_CamConfigInterface)},
    {L"format", L"pclk_frequency", 34, typeid(qc_CamConfigDouble)},
    {L"format", L"htotal", 35, typeid(qc_CamConfigInt32)},
    {L"format", L"vtotal", 36, typeid(qc_CamConfigInt32)},
    {L"format", L"number_of_fields", 37, typeid(qc_CamConfigInt32)},
    {L"format", L"aoi_per_field", 38, typeid(qc_CamConfigInt32)},
    {L"format", L"x_subsampling", 39, typeid(qc_CamConfigInt32)},
    {L"format", L"interlace", 40, typeid(qc_CamConfigBool)},
    {L"format", L"hdrive", 41, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"hsync", 42, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"heq", 43, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"hvsync", 44, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"hsample", 45, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"hctrl1", 46, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"hctrl2", 47, typeid(qc_camCfgList<qs_h_timingSpec>)},
    {L"format", L"vdrive", 48, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vsync", 49, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vsample", 50, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vaoi", 51, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vstrobe", 52, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vctrl1", 53, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"vctrl2", 54, typeid(qc_camCfgList<qs_v_timingSpec>)},
    {L"format", L"active_start", 55, typeid(qc_CamConfigInt32)},
    {L"format", L"rapid_reset", 56, typeid(qc_CamConfigBool)},
    {L"format", L"rapid_reset_min_position", 57, typeid(qc_CamConfigInt32)},
    {L"format", L"shutter_mode", 58, typeid(qc_CamConfigShutterMode)},
    {L"format", L"shutter_min_exposure", 59, typeid(qc_CamConfigDouble)},
    {L"format", L"shutter_max_exposure", 60, typeid(qc_CamConfigDouble)},
    {L"format", L"shutter_adjustment_granularity", 61, typeid(qc_CamConfigShutterGranularity)},
    {L"format", L"shutter_line", 62, typeid(qc_CamConfigShutterLine)},
    {L"format", L"shutter_per_field", 63, typeid(qc_CamConfigBool)},
    {L"format", L"cti_end_field0", 64, typeid(qc_CamConfigDouble)},
    {L"format", L"cti_end_field1", 65, typeid(qc_CamConfigDouble)},
    {L"format", L"cti_width_min", 66, typeid(qc_CamConfigDouble)},
    {L"format", L"settling_time", 67, typeid(qc_CamConfigDouble)},
    {L"format", L"strobe_mode", 68, typeid(qc_CamConfigStrobeMode)},
    {L"format", L"init_acq_count", 69, typeid(qc_CamConfigInt32)},
    {L"format", L"origin_in_field0", 70, typeid(qc_CamConfigBool)},
    {L"format", L"camera_manufacturer", 71, typeid(qc_CamConfigString)},
    {L"format", L"camera_model", 72, typeid(qc_CamConfigString)},
    {L"format", L"format_resolution", 73, typeid(qc_CamConfigString)},
    {L"format", L"format_drive_type", 74, typeid(qc_CamConfigString)},
    {L"format", L"format_options", 75, typeid(qc_CamConfigString)},
    {L"format", L"format_alias", 76, typeid(qc_CamConfigString)},
    {L"format", L"im_shutter_capable", 77, typeid(qc_CamConfigBool)},
    {L"1394dcam", L"format", 78, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"mode", 79, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"topy", 80, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"fps", 81, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"triggermode", 82, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"colorcoding", 83, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"bytesperpacket", 84, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"shutter_rel_adj_value", 85, typeid(qc_CamConfigDouble)},
    {L"1394dcam", L"match_exact_manufacturer", 86, typeid(qc_CamConfigInt32)},
    {L"1394dcam", L"match_exact_model", 87, typeid(qc_CamConfigInt32)},
    {L"camlink", L"vfalias", 88, typeid(qc_CamConfigString)},
    {L"vs", L"version", 89, typeid(qc_CamConfigInt32)},
    {L"vs", L"revision", 90, typeid(qc_CamConfigInt32)},
    {L"ccf", L"version", 91, typeid(qc_CamConfigDouble)},
    {L"ccf", L"build_number", 92, typeid(qc_CamConfigInt32)},
};

// Each case goes from the pair to its row, and from the row's maker to an entry whose class is
// compared. The counts at the end then tie the list of cases to the whole table.
TEST(CcfParameterMap, EveryIdIsReachedByOnePairWhoseMakerMakesItsClass) {
    const qc_CCFParameterMap& map = qc_CCFParameterMap::instance();
    std::set<q_Int32> ids;
    for (const KeyCase& k : kKeys) {
        // The section is made a std::wstring first because two wide character pointers cannot be
        // joined with +.
        SCOPED_TRACE(testing::PrintToString(std::wstring(k.section) + L"/" + k.name));
        const qc_CCFParameterRow* row = map.find(k.section, k.name);
        // The lines below go through the pointer, so a missing row must end the test here.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, k.id);
        // Compared as strings; comparing the bare pointers would compare addresses.
        EXPECT_EQ(std::wstring(row->section), k.section);
        // Equal addresses show both that find returns the table's own row and that rows stand in
        // id order: "hdrive", id 41, must be element 41.
        EXPECT_EQ(&qc_CCFParameterMap::table()[static_cast<std::size_t>(k.id)], row);
        const Entry entry = row->maker();
        // Applied to a reference to a polymorphic object, typeid gives the class that was really
        // made, not the base class the handle is declared with.
        const qc_camCfgEntry& made = *entry;
        EXPECT_EQ(typeid(made), k.made);
        ids.insert(k.id);
    }
    // The set drops duplicates, so 93 ids mean that no two cases share one. Together with the
    // table size below, a parameter added to the table without a case here fails the test.
    EXPECT_EQ(ids.size(), 93u);
    EXPECT_EQ(qc_CCFParameterMap::table().size(), 93u);
}

TEST(CcfParameterMap, LookUpIsExact) {
    const qc_CCFParameterMap& map = qc_CCFParameterMap::instance();
    // Case counts in the section as well as in the name.
    EXPECT_EQ(map.find(L"Format", L"width"), nullptr);
    EXPECT_EQ(map.find(L"format", L"Width"), nullptr);
    // "format" is a name in section "1394dcam" only, so a lookup that ignored the section would
    // wrongly find id 78.
    EXPECT_EQ(map.find(L"format", L"format"), nullptr);
    // A prefix of "width" is no match.
    EXPECT_EQ(map.find(L"format", L"widt"), nullptr);
    EXPECT_EQ(map.find(L"", L""), nullptr);
    EXPECT_EQ(map.find(L"1394dcam", L"format")->id, 78);
    // The same name gives 91 here and 89 under "vs", so the section decides.
    EXPECT_EQ(map.find(L"ccf", L"version")->id, 91);
    EXPECT_EQ(map.find(L"vs", L"version")->id, 89);
}

}  // namespace
