// Camera-configuration entries: typed access across kinds, keywords, scalar and list values,
// their text and archive forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <tqx/formats/ccf_elements.h>
#include <tqx/formats/ccf_values.h>

#include "formats_test_support.h"

namespace {

using Entry = qcPtrHandle<qc_camCfgEntry>;
using Str = qc_AcqStringHelper;
// The code raised when an entry is given a value or timing spec that its kind cannot take. Getters
// and the calls that replace or remove a spec at an index answer false instead.
constexpr q_UInt32 kBadType = 0x10005A50;

using qc_ccfEnums::qe_polarity;

// A call that an entry of the wrong kind must refuse without changing: BadType raised, or false
// answered (with any output variable left as it was).
struct RefusedCase {
    const char* what;
    qf_CamCfgEntryMaker make;
    // For rows that raise, the returned true is never looked at and only satisfies the signature.
    // For the others, true means the entry wrongly answered or touched the caller's variable.
    std::function<bool(qc_camCfgEntry&)> call;  // answers what the entry answered
    bool raises;
};

const qs_h_timingSpec kH{true, 5};
const qs_v_timingSpec kV{true, 0.5};

// Rows that set an element use a value other than the initial one, so a write that slipped through
// would show when the entry is compared with a fresh one. For example, a fresh integer holds -1
// and the row tries to store 7.
const RefusedCase kRefused[] = {
    // Values of another representation are never read as the entry's own type.
    {"setBool on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         e.setBool(false);
         return true;
     },
     true},
    {"setUInt8 on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         e.setUInt8(7);
         return true;
     },
     true},
    {"setUInt16 on a polarity", &qf_makeCamConfigPolarity,
     [](auto& e) {
         // A polarity does accept a 32-bit value through setLong, but not a narrower one.
         e.setUInt16(1);
         return true;
     },
     true},
    {"setFloat on a double", &qf_makeCamConfigDouble,
     [](auto& e) {
         e.setFloat(1.f);
         return true;
     },
     true},
    {"setDouble on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         e.setDouble(1.0);
         return true;
     },
     true},
    {"setString on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         e.setString(L"x");
         return true;
     },
     true},
    {"setLong on a double", &qf_makeCamConfigDouble,
     [](auto& e) {
         e.setLong(1);
         return true;
     },
     true},
    {"setLong on a bool", &qf_makeCamConfigBool,
     [](auto& e) {
         // A fresh bool is 1, so 0 is the value that would reveal a change.
         e.setLong(0);
         return true;
     },
     true},
    {"setLong on a string", &qf_makeCamConfigString,
     [](auto& e) {
         e.setLong(1);
         return true;
     },
     true},
    {"setPolarity on a bool", &qf_makeCamConfigBool,
     [](auto& e) {
         e.setPolarity(qe_polarity::active_low);
         return true;
     },
     true},
    {"setPelType on a string", &qf_makeCamConfigString,
     [](auto& e) {
         e.setPelType(qe_pelType::mono);
         return true;
     },
     true},
    {"setLong on a list", &qf_makeCamConfigHTimingList,
     [](auto& e) {
         // A list has no value of its own, so the setters for single values are refused on it,
         // whatever the type.
         e.setLong(1);
         return true;
     },
     true},
    {"setDouble on a list", &qf_makeCamConfigVTimingList,
     [](auto& e) {
         e.setDouble(1);
         return true;
     },
     true},
    // A timing spec of the other kind, or on an element.
    {"appendH on a vertical list", &qf_makeCamConfigVTimingList,
     [](auto& e) {
         e.appendHTimingSpec(kH);
         return true;
     },
     true},
    {"appendV on a horizontal list", &qf_makeCamConfigHTimingList,
     [](auto& e) {
         e.appendVTimingSpec(kV);
         return true;
     },
     true},
    {"appendH on a bool", &qf_makeCamConfigBool,
     [](auto& e) {
         e.appendHTimingSpec(kH);
         return true;
     },
     true},
    {"setH on a vertical list", &qf_makeCamConfigVTimingList,
     [](auto& e) { return e.setHTimingSpec(0, kH); }, false},
    {"setH on a bool", &qf_makeCamConfigBool, [](auto& e) { return e.setHTimingSpec(0, kH); },
     false},
    {"setV on a horizontal list", &qf_makeCamConfigHTimingList,
     [](auto& e) { return e.setVTimingSpec(0, kV); }, false},
    {"remove on an integer", &qf_makeCamConfigInt32, [](auto& e) { return e.removeTimingSpec(0); },
     false},
    // Getters of another kind leave the variable alone.
    {"getUInt16 on a bool", &qf_makeCamConfigBool,
     [](auto& e) {
         // The variable starts with a recognisable value, and the expression is true if the getter
         // answered or if that value changed. One EXPECT_FALSE thus covers both conditions.
         q_UInt16 v = 0xBEEF;
         return e.getUInt16(v) || v != 0xBEEF;
     },
     false},
    {"getUInt8 on a polarity", &qf_makeCamConfigPolarity,
     [](auto& e) {
         q_UInt8 v = 0xAB;
         return e.getUInt8(v) || v != 0xAB;
     },
     false},
    {"getFloat on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         float v = 3.f;
         return e.getFloat(v) || v != 3.f;
     },
     false},
    {"getDouble on an integer", &qf_makeCamConfigInt32,
     [](auto& e) {
         double v = 3;
         return e.getDouble(v) || v != 3;
     },
     false},
    {"getLong on a polarity", &qf_makeCamConfigPolarity,
     [](auto& e) {
         // Access is not symmetric: setLong works on a polarity but getLong does not, so its value
         // has to be read with its own getter.
         q_Int32 v = 9;
         return e.getLong(v) || v != 9;
     },
     false},
    {"getHTimingSpec on a bool", &qf_makeCamConfigBool,
     [](auto& e) {
         qs_h_timingSpec s{false, 9};
         return e.getHTimingSpec(0, s) || s.value != 9;
     },
     false},
    // Indexes outside a list, and a value outside the keyword table, have nothing to read.
    {"getH beyond the list", &qf_makeCamConfigHTimingList,
     [](auto& e) {
         // A fresh list is empty, which already puts index 0 out of range.
         qs_h_timingSpec s{false, 9};
         return e.getHTimingSpec(0, s) || s.value != 9;
     },
     false},
    {"getV at -1", &qf_makeCamConfigVTimingList,
     [](auto& e) {
         // The index is signed, so the lower bound needs a check of its own.
         qs_v_timingSpec s;
         return e.getVTimingSpec(-1, s);
     },
     false},
    {"write a list at 0 of 0", &qf_makeCamConfigHTimingList,
     [](auto& e) {
         // With `true` as its second argument textIO writes. A failed write must leave the
         // caller's text as it was, since callers may already have put something in it.
         std::wstring t = L"k";
         return e.textIO(t, true, 0) || t != L"k";
     },
     false},
    {"write a fresh polarity", &qf_makeCamConfigPolarity,
     [](auto& e) {
         // A fresh polarity holds 2, one past its last keyword, so there is no word to write for
         // it.
         std::wstring t = L"k";
         return e.textIO(t, true, 0) || t != L"k";
     },
     false},
    {"write a pel type of -1", &qf_makeCamConfigPelType,
     [](auto& e) {
         // A negative value must be caught too; checking only against the table's end would read
         // in front of it.
         std::wstring t;
         return e.textIO(t, true, 0) || !t.empty();
     },
     false},
};

TEST(CcfEntries, CallsOfAnotherKindAreRefusedAndChangeNothing) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        Entry e = c.make();
        // The reference entry comes from the same maker, because entries of different kinds are
        // never equal and the comparison below would then always fail.
        const Entry fresh = c.make();
        if (c.raises) {
            EXPECT_EQ(thrownCode([&] { c.call(*e); }), kBadType);
        } else {
            EXPECT_FALSE(c.call(*e));
        }
        // This runs for the raising rows too, so a setter that stores the value before it notices
        // the wrong kind is caught here.
        EXPECT_TRUE(e->equals(*fresh));
    }
}

TEST(CcfEntries, ThirtyTwoBitValuesCrossTheIntegerKinds) {
    Entry polarity = qf_makeCamConfigPolarity();
    // The value is stored without a range check, though the polarity keywords end at 1.
    polarity->setLong(2);
    qe_polarity p = qe_polarity::active_low;
    EXPECT_TRUE(polarity->getPolarity(p));
    EXPECT_EQ(static_cast<q_Int32>(p), 2);
    polarity->setVidInterface(qc_ccfEnums::qe_vidInterface::cameralink);
    // The setter of one enumeration works on an entry of another, and the bare number is kept:
    // "cameralink" is 4. The member is read directly, since the test is about what is stored.
    EXPECT_EQ(static_cast<q_Int32>(dynamic_cast<qc_CamConfigPolarity&>(*polarity).value), 4);

    Entry integer = qf_makeCamConfigInt32();
    integer->setPolarity(qe_polarity::active_high);
    q_Int32 v = 0;
    EXPECT_TRUE(integer->getLong(v));
    EXPECT_EQ(v, 1);
}

TEST(CcfEntries, NarrowingGetters) {
    Entry integer = qf_makeCamConfigInt32();
    // Integer getters for narrower types keep the low bits and still answer true, so a caller gets
    // no sign of lost digits: 0x1234 becomes 0x34 and -1 becomes 0xFFFF. The narrow setters, by
    // contrast, are refused on an integer.
    integer->setLong(0x1234);
    q_UInt8 u8 = 0;
    EXPECT_TRUE(integer->getUInt8(u8));
    EXPECT_EQ(u8, 0x34);
    integer->setLong(-1);
    q_UInt16 u16 = 0;
    EXPECT_TRUE(integer->getUInt16(u16));
    EXPECT_EQ(u16, 0xFFFF);
    Entry real = qf_makeCamConfigDouble();
    real->setDouble(0.1);
    float f = 0;
    EXPECT_TRUE(real->getFloat(f));
    EXPECT_EQ(f, 0.1f);
}

TEST(CcfEntries, EqualityNeedsTheSameKind) {
    Entry polarity = qf_makeCamConfigPolarity(), integer = qf_makeCamConfigInt32();
    polarity->setLong(1);
    integer->setLong(1);
    // Both directions are tried because each entry runs the check of its own class, and either of
    // them could overlook the kind of the other.
    EXPECT_FALSE(polarity->equals(*integer));
    EXPECT_FALSE(integer->equals(*polarity));

    Entry pel = qf_makeCamConfigPelType(), encode = qf_makeCamConfigVidEncode();
    pel->setLong(3);
    encode->setLong(3);
    EXPECT_FALSE(pel->equals(*encode));
    Entry pel2 = qf_makeCamConfigPelType();
    pel2->setLong(3);
    EXPECT_TRUE(pel->equals(*pel2));
    // The comment travels with an entry but has no part in its value, so it must not affect
    // equality.
    pel2->comment = L"// ignored";
    EXPECT_TRUE(pel->equals(*pel2));

    Entry h = qf_makeCamConfigHTimingList(), v = qf_makeCamConfigVTimingList();
    // Both lists are empty, so only their kind can tell them apart.
    EXPECT_FALSE(h->equals(*v));
    EXPECT_TRUE(h->equals(*qf_makeCamConfigHTimingList()));
}

// --- Makers --------------------------------------------------------------------------------------

struct MakerCase {
    const char* name;
    qf_CamCfgEntryMaker make;
    // Keeping a reference is fine, because the object typeid yields lives until the program ends.
    const std::type_info& type;
    std::wstring text;  // the initial value as text; "-": it has none, "?": see the keyword tests
    // An element always counts one value, even a fresh one that has no text; a list starts with
    // none.
    q_Int32 count;
};

// Each expansion ends with its own comma, which is why the integer row can follow the macro call
// directly in the table. The "?" leaves the text unchecked here, since some initial values have no
// keyword.
#define qmMakerCase(Kind, Type, Suffix, Initial) \
    {#Suffix, &qf_makeCamConfig##Suffix, typeid(qc_CamConfig##Suffix), L"?", 1},
const MakerCase kMakers[] = {
    qmCcfEnumKinds(qmMakerCase){"Int32", &qf_makeCamConfigInt32, typeid(qc_CamConfigInt32), L"-1",
                                1},
    {"Double", &qf_makeCamConfigDouble, typeid(qc_CamConfigDouble), L"-1", 1},
    {"Bool", &qf_makeCamConfigBool, typeid(qc_CamConfigBool), L"1", 1},
    {"String", &qf_makeCamConfigString, typeid(qc_CamConfigString), L"\"\"", 1},
    {"HTimingList", &qf_makeCamConfigHTimingList, typeid(qc_camCfgList<qs_h_timingSpec>), L"-", 0},
    {"VTimingList", &qf_makeCamConfigVTimingList, typeid(qc_camCfgList<qs_v_timingSpec>), L"-", 0},
};
#undef qmMakerCase

TEST(CcfMakers, EachMakesANewEntryOfItsClassWithItsInitialValue) {
    for (const MakerCase& c : kMakers) {
        SCOPED_TRACE(c.name);
        Entry a = c.make(), b = c.make();
        // A maker that handed out a shared entry would let one configuration change another, so
        // two calls must give two objects.
        ASSERT_NE(a.get(), b.get());
        // The returned handle has to be the sole owner; a higher count would keep the entry alive
        // after its last handle is gone.
        EXPECT_EQ(a->refCount(), 1);
        // Through a reference to the polymorphic base, typeid reports the class of the object made
        // rather than that of the base.
        const qc_camCfgEntry& made = *a;
        EXPECT_EQ(typeid(made), c.type);
        EXPECT_EQ(a->valueCount(), c.count);
        EXPECT_TRUE(a->comment.empty());
        std::wstring text;
        const bool written = a->textIO(text, true, 0);
        if (c.text == L"-") {
            EXPECT_FALSE(written);
        } else if (c.text != L"?") {
            EXPECT_EQ(text, c.text);
        }
    }
}

// The 32 bits an entry of an integer kind holds (-99 for any other entry).
q_Int32 int32Of(const qc_camCfgEntry& e) {
// Expands to one attempt for each enumeration kind and returns the number from the first getter
// that answers. The variable is declared inside the `if`, so the repeated expansions do not clash.
#define qmTryKind(Kind, Type, Suffix, Initial) \
    if (Type v{}; e.get##Kind(v)) return static_cast<q_Int32>(v);
    qmCcfEnumKinds(qmTryKind);
#undef qmTryKind
    // The plain integer comes last. A refused getter leaves its variable alone, so -99 survives
    // for doubles, bools, strings and lists.
    q_Int32 v = -99;
    e.getLong(v);
    return v;
}

// The keyword tables, value 0 first, and each maker's initial value.
struct KeywordCase {
    qf_CamCfgEntryMaker make;
    std::wstring keywords;  // blank-separated
    // Usually the number of keywords, so one past the last: five words for the video interface and
    // an initial 5. The exceptions are the pel type, which starts at -1, and the colour plane
    // order, which starts at 0 and so has a valid keyword from the beginning.
    q_Int32 initial;
};
// clang-format off
const KeywordCase kKeywordTables[] = {
    {&qf_makeCamConfigVidInterface, L"analog digital_422 digital_644 ieee1394 cameralink", 5},
    {&qf_makeCamConfigVidEncode, L"mono PAL NTSC SVHS RGB YUV RAW", 7},
    {&qf_makeCamConfigPelType, L"mono RGBpacked RGBplanar UYVY RAW8 UYYVYY UYV RGB24 RGBpacked16 mono16 RAW16 RGB48 mono10 mono12 mono16bigendian BGR24", -1},
    {&qf_makeCamConfigInterleave, L"RGB pixel line leftright", 4},
    {&qf_makeCamConfigColorPlaneOrder, L"red_green_blue red_blue_green green_red_blue green_blue_red blue_red_green blue_green_red", 0},
    {&qf_makeCamConfigHdSignal, L"hd hsync csync ctrl1", 4},
    {&qf_makeCamConfigVdSignal, L"vd vsync ctrl1 ctrl2", 4},
    {&qf_makeCamConfigSigReference, L"none sync_separator external", 3},
    {&qf_makeCamConfigRefType, L"drive sync", 2},
    {&qf_makeCamConfigPclkSource, L"oscillator pll external", 3},
    {&qf_makeCamConfigDirection, L"in out unused", 3},
    {&qf_makeCamConfigInterface, L"ttl rs422 eia644", 3},
    {&qf_makeCamConfigShutterMode, L"none pulse_width_adjust_leading pulse_width_adjust_trailing pulse_position variable_total", 5},
    {&qf_makeCamConfigShutterGranularity, L"pel line", 2},
    {&qf_makeCamConfigShutterLine, L"vd ctrl1 ctrl2", 3},
    {&qf_makeCamConfigStrobeMode, L"trigger fixed pulse_position none", 4},
    {&qf_makeCamConfigPolarity, L"active_low active_high", 2},
};
// clang-format on

// Every keyword parses to its position and writes back as itself; a fresh entry holds the
// initial value, and setting one entry leaves another as it was.
TEST(CcfKeywords, EveryTableBothWays) {
    for (const KeywordCase& c : kKeywordTables) {
        SCOPED_TRACE(testing::PrintToString(c.keywords));
        // This entry is left alone while others of its kind are set, and is checked again at the
        // end. A value shared between entries would show there.
        Entry fresh = c.make();
        EXPECT_EQ(int32Of(*fresh), c.initial);
        std::wstring words = c.keywords, word;
        q_Int32 position = 0;
        // Each step takes one word off the front of `words`. An empty word means the table is used
        // up, and `position` then equals the number of keywords.
        for (Str::nextToken(words, word); !word.empty(); Str::nextToken(words, word), ++position) {
            Entry e = c.make();
            // Parsing consumes its input, so it works on a copy and `word` stays available for the
            // comparison after writing.
            std::wstring text = word;
            ASSERT_TRUE(e->textIO(text, false, 0)) << testing::PrintToString(word);
            EXPECT_TRUE(text.empty());
            EXPECT_EQ(int32Of(*e), position);
            std::wstring out;
            // The index matters only for lists; a single value is written whatever it is, here 99.
            ASSERT_TRUE(e->textIO(out, true, 99));
            EXPECT_EQ(out, word);
        }
        // The table ends after its last keyword.
        Entry past = c.make();
        // For the polarity this is 2. Setting the number succeeds, but writing it as text must
        // fail, which shows that the table has no further word.
        past->setLong(position);
        std::wstring out;
        EXPECT_FALSE(past->textIO(out, true, 0));
        EXPECT_EQ(int32Of(*fresh), c.initial);
    }
}

TEST(CcfKeywords, ParsingTable) {
    struct Case {
        qf_CamCfgEntryMaker make;
        std::wstring text;
        bool answer;
        q_Int32 value;  // the value afterwards
        std::wstring rest;
    };
    // Keywords match as whole words and by case: "camera" does not stand for "cameralink", and
    // "mono16bigendian" gives 14, not the 0 of "mono" or the 9 of "mono16". Leading blanks are
    // skipped and the text from the ';' on is left. An unknown word is consumed although parsing
    // fails, while text of separators alone is left whole. The same word has its own number in
    // each table, such as "ctrl1" with 3, 2 and 1.
    const Case cases[] = {
        {&qf_makeCamConfigVidInterface, L"cameralink", true, 4, L""},
        {&qf_makeCamConfigVidInterface, L"Cameralink", false, 5, L""},
        {&qf_makeCamConfigVidInterface, L"camera", false, 5, L""},
        {&qf_makeCamConfigPolarity, L"  active_high;x", true, 1, L";x"},
        {&qf_makeCamConfigVidEncode, L"\"mono\"", false, 7, L""},
        {&qf_makeCamConfigPelType, L"mono16bigendian", true, 14, L""},
        {&qf_makeCamConfigHdSignal, L"ctrl1", true, 3, L""},
        {&qf_makeCamConfigVdSignal, L"ctrl1", true, 2, L""},
        {&qf_makeCamConfigShutterLine, L"ctrl1", true, 1, L""},
        {&qf_makeCamConfigStrobeMode, L"none", true, 3, L""},
        {&qf_makeCamConfigSigReference, L"none", true, 0, L""},
        {&qf_makeCamConfigPolarity, L"", false, 2, L""},
        {&qf_makeCamConfigPolarity, L" \t; ", false, 2, L" \t; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Entry e = c.make();
        std::wstring text = c.text;
        EXPECT_EQ(e->textIO(text, false, 0), c.answer);
        // After a failed parse the entry must still hold its initial value, such as 5 for the
        // video interface.
        EXPECT_EQ(int32Of(*e), c.value);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(CcfKeywords, WritingAppendsTheKeywordAlone) {
    Entry pel = qf_makeCamConfigPelType(), polarity = qf_makeCamConfigPolarity();
    pel->setLong(14);
    polarity->setLong(0);
    // The text starts non-empty to show that writing appends and adds no separator; putting one
    // between values is left to the caller.
    std::wstring text = L"x=";
    EXPECT_TRUE(pel->textIO(text, true, 0));
    EXPECT_TRUE(polarity->textIO(text, true, 0));
    EXPECT_EQ(text, L"x=mono16bigendianactive_low");
}

TEST(CcfKeywords, ArchiveAsA32BitInteger) {
    Entry strobe = qf_makeCamConfigStrobeMode();
    strobe->setLong(1);  // "fixed"
    StoreArchive s;
    // The flag has the opposite sense to the one of textIO: false stores to the archive and true
    // loads from it, while textIO writes when given true.
    strobe->archiveIO(s.archive, false);
    // The enumeration takes four bytes, lowest first by default. Changing the width or the order
    // would make archives written earlier unreadable.
    EXPECT_EQ(s.body(), (Bytes{0x01, 0x00, 0x00, 0x00}));

    Entry loaded = qf_makeCamConfigStrobeMode();
    LoadArchive l(s.bytes());
    loaded->archiveIO(l.archive, true);
    EXPECT_EQ(int32Of(*loaded), 1);

    // Big-endian archives keep their byte order; a loaded value is not range-checked.
    StoreArchive big(qcArchive::bigEndian);
    Entry odd = qf_makeCamConfigPolarity();
    // Four different bytes make a wrong order visible. The number is also far beyond the polarity
    // keywords, so the same value shows that loading does no range check.
    odd->setLong(0x01020304);
    odd->archiveIO(big.archive, false);
    EXPECT_EQ(big.body(), (Bytes{0x01, 0x02, 0x03, 0x04}));
    // The loading archive is given only the bytes and no byte order, so it has to learn the order
    // from them.
    LoadArchive lb(big.bytes());
    Entry back = qf_makeCamConfigPolarity();
    back->archiveIO(lb.archive, true);
    EXPECT_EQ(int32Of(*back), 0x01020304);
}

}  // namespace
