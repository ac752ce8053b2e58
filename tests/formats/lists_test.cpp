// Scalar and timing-list entries: text and archive forms, list editing, loading from bad bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <tqx/formats/ccf_elements.h>
#include <tqx/formats/ccf_values.h>

#include "formats_test_support.h"

namespace {

using Entry = qcPtrHandle<qc_camCfgEntry>;
// Raised by the archive when its bytes run out before a read is complete; the loads of truncated
// bodies expect it.
constexpr q_UInt32 kEof = 0x10000100;

// Answers the body without the archive's header, which is the form loadInto takes, so the result
// of one can be passed straight to the other.
Bytes archived(qc_camCfgEntry& e, q_UInt32 order = qcArchive::littleEndian) {
    StoreArchive s(order);
    e.archiveIO(s.archive, false);
    return s.body();
}

// Loads `body` (after a little-endian header) into `e`; answers the code of what it raised.
q_UInt32 loadInto(qc_camCfgEntry& e, const Bytes& body, bool loading = true) {
    // A load that raises nothing gives 0, so the callers check success and failure through the
    // same value.
    return thrownCode([&] {
        LoadArchive l(cat({0x02, 0x01}, body));
        e.archiveIO(l.archive, loading);
    });
}

std::wstring written(qc_camCfgEntry& e, q_Int32 index = 0) {
    std::wstring text;
    EXPECT_TRUE(e.textIO(text, true, index));
    return text;
}

// Feeds the lines one by one with index 0. A scalar takes the one value, while a timing list
// appends a record per line whatever the index, so the records keep the order of the lines. Each
// line is copied because textIO takes a string it may change.
Entry parsed(qf_CamCfgEntryMaker make, std::initializer_list<std::wstring> lines) {
    Entry e = make();
    for (std::wstring line : lines) EXPECT_TRUE(e->textIO(line, false, 0));
    return e;
}

// --- Scalars -------------------------------------------------------------------------------------

TEST(CcfScalars, TextRoundTrips) {
    struct Case {
        qf_CamCfgEntryMaker make;
        std::wstring text, written;
    };
    // Writing gives a normal form rather than the text that was read: blanks and the closing
    // semicolon go, and a scalar double gets an exponent that is a multiple of three, so 0.5
    // becomes 500e-3.
    const Case cases[] = {
        {&qf_makeCamConfigInt32, L" 640 ;", L"640"},
        {&qf_makeCamConfigDouble, L"0.5", L"500e-3"},
        {&qf_makeCamConfigDouble, L"27e6", L"27e6"},
        {&qf_makeCamConfigBool, L"0", L"0"},
        {&qf_makeCamConfigString, L"\"Acme Cam\"", L"\"Acme Cam\""},
        {&qf_makeCamConfigString, L"\"\"", L"\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Entry e = parsed(c.make, {c.text});
        EXPECT_EQ(written(*e), c.written);
        // Reading the normal form back must give an equal entry, which shows that the rewriting
        // loses nothing of the value.
        Entry again = parsed(c.make, {written(*e)});
        EXPECT_TRUE(again->equals(*e));
    }
}

TEST(CcfScalars, UnreadableValuesRaiseAndKeepTheValue) {
    struct Case {
        qf_CamCfgEntryMaker make;
        std::wstring text;
        q_UInt32 code;
    };
    // The whole text has to be a value: 12abc is refused and not read as 12, and a bool takes 0 or
    // 1 but no other number. The code tells which type was expected.
    const Case cases[] = {
        {&qf_makeCamConfigInt32, L"abc", 0x10005A04},
        {&qf_makeCamConfigInt32, L"12abc", 0x10005A04},
        {&qf_makeCamConfigDouble, L"2.5x", 0x10005A09},
        {&qf_makeCamConfigDouble, L"", 0x10005A09},
        {&qf_makeCamConfigBool, L"2", 0x10005A07},
        {&qf_makeCamConfigBool, L"-1", 0x10005A07},
        {&qf_makeCamConfigString, L"word", 0x10005A06},
        {&qf_makeCamConfigString, L"\"", 0x10005A06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Entry e = c.make();
        std::wstring text = c.text;
        EXPECT_EQ(thrownCode([&] { e->textIO(text, false, 0); }), c.code);
        // A new entry holds the default, so being equal to another new one proves that the failed
        // read stored nothing.
        EXPECT_TRUE(e->equals(*c.make()));
    }
}

TEST(CcfScalars, ArchiveBytes) {
    Entry i = qf_makeCamConfigInt32(), d = qf_makeCamConfigDouble(), b = qf_makeCamConfigBool(),
          s = qf_makeCamConfigString();
    i->setLong(-2);
    d->setDouble(1.0);
    b->setBool(true);
    s->setString(L"ab");
    // Four bytes in two's complement, lowest first: -2 is 0xFFFFFFFE.
    EXPECT_EQ(archived(*i), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    // 1.0 is 0x3FF0000000000000 as an IEEE double, so its two non-zero bytes come last.
    EXPECT_EQ(archived(*d), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(archived(*b), (Bytes{0x01}));
    StoreArchive expected;
    std::wstring ab = L"ab";
    // The expected bytes come from the archive's own string routine, so this test ties the entry
    // to that routine without fixing the string layout here.
    expected.archive.archiveWString(ab);
    EXPECT_EQ(archived(*s), expected.body());

    // Loading stores what was read only when asked to; any non-zero byte is true.
    Entry b2 = qf_makeCamConfigBool();
    // Starting from false makes the next two checks tell: 0x05 would turn the entry to 1 if it
    // were stored.
    b2->setBool(false);
    EXPECT_EQ(loadInto(*b2, {0x05}, false), 0u);
    EXPECT_EQ(written(*b2), L"0");
    EXPECT_EQ(loadInto(*b2, {0x05}), 0u);
    EXPECT_EQ(written(*b2), L"1");
    Entry s2 = qf_makeCamConfigString();
    EXPECT_EQ(loadInto(*s2, expected.body()), 0u);
    EXPECT_TRUE(s2->equals(*s));
    // Too few bytes: the archive's error, and the value as it was.
    Entry d2 = qf_makeCamConfigDouble();
    EXPECT_EQ(loadInto(*d2, {0, 0, 0}), kEof);
    // A new double entry writes as -1, so three of the eight bytes have changed nothing.
    EXPECT_EQ(written(*d2), L"-1");
}

// --- Timing lists --------------------------------------------------------------------------------

TEST(CcfLists, HorizontalListParsesWritesAndArchives) {
    Entry h = parsed(&qf_makeCamConfigHTimingList, {L"1 100", L"0 740"});
    ASSERT_EQ(h->valueCount(), 2);
    qs_h_timingSpec spec;
    ASSERT_TRUE(h->getHTimingSpec(0, spec));
    EXPECT_TRUE(spec.flag);
    EXPECT_EQ(spec.value, 100);
    EXPECT_EQ(written(*h, 1), L"0 740");
    // The count comes first in four bytes, then five bytes a record: one for the flag and four for
    // the value. 740 is 0x2E4, stored as E4 02 00 00.
    EXPECT_EQ(archived(*h), (Bytes{0x02, 0, 0, 0, 0x01, 0x64, 0, 0, 0, 0x00, 0xE4, 0x02, 0, 0}));

    Entry back = qf_makeCamConfigHTimingList();
    EXPECT_EQ(loadInto(*back, archived(*h)), 0u);
    EXPECT_TRUE(back->equals(*h));
}

TEST(CcfLists, VerticalListArchivesDoubles) {
    Entry v = parsed(&qf_makeCamConfigVTimingList, {L"1 2.5"});
    EXPECT_EQ(written(*v), L"1 2.5");
    // A vertical record takes nine bytes, the flag and an eight-byte double; 2.5 is
    // 0x4004000000000000.
    EXPECT_EQ(archived(*v), (Bytes{0x01, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0x40}));
}

TEST(CcfLists, Editing) {
    Entry h = parsed(&qf_makeCamConfigHTimingList, {L"1 100", L"0 740"});
    EXPECT_TRUE(h->setHTimingSpec(2, {true, 7}));  // at the count: appended
    EXPECT_EQ(h->valueCount(), 3);
    // With three records, index 3 would append, but 4 would leave a gap and is refused.
    EXPECT_FALSE(h->setHTimingSpec(4, {true, 8}));
    EXPECT_FALSE(h->setHTimingSpec(-1, {true, 8}));
    EXPECT_TRUE(h->setHTimingSpec(1, {true, 741}));
    EXPECT_EQ(written(*h, 1), L"1 741");
    EXPECT_FALSE(h->removeTimingSpec(-1));
    EXPECT_FALSE(h->removeTimingSpec(3));
    // Later records move down by one: 100, 741, 7 becomes 741, 7, so the old index 1 is now 0.
    EXPECT_TRUE(h->removeTimingSpec(0));
    EXPECT_EQ(h->valueCount(), 2);
    EXPECT_EQ(written(*h, 0), L"1 741");
    EXPECT_EQ(written(*h, 1), L"1 7");
    std::wstring text;
    // Writing stops at the count: index 2 of two records answers false and leaves the text empty.
    // A caller can therefore write a list by counting up until false.
    EXPECT_FALSE(h->textIO(text, true, 2));
    EXPECT_TRUE(text.empty());
}

TEST(CcfLists, VerticalValuesCompareWithinATolerance) {
    struct Case {
        double a, b;
        bool equal;
    };
    // The limit lies between 5e-10 and 2e-9 and applies to the absolute difference; a relative one
    // would tell 0 and -5e-10 apart.
    const Case cases[] = {{1.0, 1.0 + 5e-10, true}, {1.0, 1.0 + 2e-9, false}, {0, -5e-10, true}};
    for (const Case& c : cases) {
        Entry x = qf_makeCamConfigVTimingList(), y = qf_makeCamConfigVTimingList();
        x->appendVTimingSpec({true, c.a});
        y->appendVTimingSpec({true, c.b});
        EXPECT_EQ(x->equals(*y), c.equal) << c.a << " " << c.b;
    }
    Entry x = qf_makeCamConfigVTimingList(), y = qf_makeCamConfigVTimingList();
    x->appendVTimingSpec({true, 1});
    y->appendVTimingSpec({false, 1});
    // The flag has no tolerance: the same value with another flag is a different record.
    EXPECT_FALSE(x->equals(*y));
    y->setVTimingSpec(0, {true, 1});
    y->appendVTimingSpec({true, 1});
    // The first records agree by now, so the result comes from the differing counts alone.
    EXPECT_FALSE(x->equals(*y));
}

TEST(CcfLists, AFailingValueAppendsNothing) {
    Entry h = qf_makeCamConfigHTimingList();
    // The flag is readable and the number is not. A record goes in whole or not at all, so the
    // count stays 0.
    std::wstring text = L"1 abc";
    EXPECT_EQ(thrownCode([&] { h->textIO(text, false, 0); }), 0x10005A04u);
    text = L"3 5";
    // 3 is no valid flag, so this raises the bool code and not the integer one.
    EXPECT_EQ(thrownCode([&] { h->textIO(text, false, 0); }), 0x10005A07u);
    EXPECT_EQ(h->valueCount(), 0);
}

// Records a list archive holds are appended behind those already there; the count is outside
// input and never trusted beyond the records that arrive.
TEST(CcfLists, LoadingAppends) {
    Entry h = parsed(&qf_makeCamConfigHTimingList, {L"1 1", L"1 2", L"1 3"});
    const Entry two = parsed(&qf_makeCamConfigHTimingList, {L"0 4", L"0 5"});
    EXPECT_EQ(loadInto(*h, archived(*two)), 0u);
    ASSERT_EQ(h->valueCount(), 5);
    // The three records already there keep indexes 0 to 2, so the first loaded one is at 3.
    EXPECT_EQ(written(*h, 3), L"0 4");

    struct Case {
        const char* what;
        Bytes body;
        q_UInt32 code;
        q_Int32 count;  // records after the load
    };
    // A count of zero or below loads nothing and raises nothing. Otherwise records are appended as
    // they arrive, so those read whole before the end of the bytes stay: in the cut case the
    // second record has its flag and one of four value bytes, and the count is 1.
    const Case cases[] = {
        {"count zero", {0, 0, 0, 0}, 0, 0},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
        {"a huge count over one record", {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x09, 0, 0, 0}, kEof, 1},
        {"a record cut short", {0x02, 0, 0, 0, 0x01, 0x09, 0, 0, 0, 0x01, 0x09}, kEof, 1},
        {"no count", {0x02, 0}, kEof, 0},
    };
    for (const Case& c : cases) {
        Entry e = qf_makeCamConfigHTimingList();
        EXPECT_EQ(loadInto(*e, c.body), c.code) << c.what;
        EXPECT_EQ(e->valueCount(), c.count) << c.what;
    }
    // Without `loading` nothing is appended.
    Entry e = qf_makeCamConfigHTimingList();
    // The records are still read, but the list stays empty.
    EXPECT_EQ(loadInto(*e, archived(*two), false), 0u);
    EXPECT_EQ(e->valueCount(), 0);
}

}  // namespace
