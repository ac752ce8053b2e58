// Format records, descriptors, camera information and attribute records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tqx/formats/ccf_store.h>
#include <tqx/formats/vidfmt_attrs.h>
#include <tqx/formats/vidfmt_descriptor.h>

#include "formats_test_support.h"

namespace {

using Entry = qcPtrHandle<qc_camCfgEntry>;
using namespace qc_ccfEnums;

TEST(CameraInfo, SplittingTheName) {
    struct Case {
        std::wstring name, manufacturer, model, resolution, driveType, options;
    };
    // Blanks, tabs and semicolons separate words. The manufacturer runs to the first separator and
    // is empty if there is none or the name starts with one. Model, resolution and drive type are
    // the next words, provided they start before the first '('; a fifth word is dropped. In "M
    // m(x) r" the '(' is at 3, so m(x), starting at 2, is the model, while r at 7 is ignored.
    const Case cases[] = {
        {L"Sony XC75 640x480", L"Sony", L"XC75", L"640x480", L"", L""},
        {L"word1 word2 (opt) word3", L"word1", L"word2", L"", L"", L"opt"},
        {L"NoDelimiters", L"", L"", L"", L"", L""},
        {L"", L"", L"", L"", L"", L""},
        {L"A;;B", L"A", L"B", L"", L"", L""},
        {L"A\t B C D E", L"A", L"B", L"C", L"D", L""},
        {L";lead X", L"", L"lead", L"X", L"", L""},
        {L"a )b( c", L"a", L")b(", L"", L"", L""},     // ')' first: no options, '(' limits
        {L"M m(x) r", L"M", L"m(x)", L"", L"", L"x"},  // a word may hold the parenthesis
        {L"(o) M N", L"(o)", L"", L"", L"", L"o"},     // the manufacturer whatever '(' is
        {L"M N (unclosed", L"M", L"N", L"", L"", L""},
        {L"M  ", L"M", L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        qc_VidFmtCameraInfo info(c.name, true);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.camera_manufacturer, c.manufacturer);
        EXPECT_EQ(info.camera_model, c.model);
        EXPECT_EQ(info.format_resolution, c.resolution);
        EXPECT_EQ(info.format_drive_type, c.driveType);
        EXPECT_EQ(info.format_options, c.options);
        // The alias is not derived from the name; it stays empty until a store or a caller
        // supplies it.
        EXPECT_TRUE(info.format_alias.empty());
    }
}

TEST(CameraInfo, ReadsTheStringsTheStoreHas) {
    qc_camCfgStore store;
    // Makes a new string entry for each key, so the values in the store do not share an entry.
    const auto put = [&](q_UInt32 key, const std::wstring& value) {
        Entry e = qf_makeCamConfigString();
        e->setString(value);
        store.setEntry(key, e);
    };
    put(76, L"Other");
    put(72, L"XC-HR50");
    // An empty string that is present still counts as a value: it replaces the "x" which the name
    // gave as options.
    put(75, L"");
    store.setEntry(73, qf_makeCamConfigInt32());  // not a string: left alone
    // The prefix shifts the words by one: "tqxtest/info" becomes the manufacturer, "Sony" the
    // model, "XC75" the resolution and "640x480" the drive type. The store then replaces the
    // model, the alias and the options, and the rest keeps what the name gave.
    qc_VidFmtCameraInfo info(L"tqxtest/info Sony XC75 640x480 (x)", true);
    info.readStore(store);
    EXPECT_EQ(info.format_alias, L"Other");
    EXPECT_EQ(info.camera_manufacturer, L"tqxtest/info");
    EXPECT_EQ(info.camera_model, L"XC-HR50");
    EXPECT_EQ(info.format_resolution, L"XC75");
    EXPECT_EQ(info.format_options, L"");
}

TEST(CameraInfo, TheOldestOfANameIsFoundUntilItGoes) {
    const std::wstring name = L"tqxtest/info-dup";
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name), nullptr);
    // Held by pointer so that it can be destroyed before `second`, which a plain local declared
    // earlier could not be.
    auto first = std::make_unique<qc_VidFmtCameraInfo>(name, false);
    qc_VidFmtCameraInfo second(name, false);
    // Camera information is found oldest first, the opposite of the attribute records, where the
    // newest of a name wins. When the older one goes, the look-up falls back to the next.
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name), first.get());
    first.reset();
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name), &second);
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name + L"x"), nullptr);
}

// An extension of another kind first in the list hides the camera information behind it.
TEST(CameraInfo, AnotherKindOfExtensionFirstGivesNone) {
    const std::wstring name = L"tqxtest/info-kind";
    qc_VidFormatExtension other(name);
    auto& list = qf_vidFormatExtensions();
    // The plain extension is put in the list by hand, before the camera information is
    // constructed, because the earlier of two entries with one name is the one found.
    list.push_back(&other);
    qc_VidFmtCameraInfo info(name, false);
    EXPECT_EQ(qf_findVidFormatExtension(name, list), &other);
    // The look-up takes the first entry of the name and then checks its kind; it does not go on to
    // later entries when the kind is wrong.
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name), nullptr);
    // The list holds bare pointers, and `other` was added by hand, so it is taken out by hand
    // before it goes out of scope. Its removal also uncovers `info`.
    list.erase(std::find(list.begin(), list.end(), &other));
    EXPECT_EQ(qc_VidFmtCameraInfo::findByName(name), &info);
}

TEST(Descriptor, PicksTheCompanionsOfItsNameOnce) {
    const std::wstring name = L"tqxtest/descriptor";
    // The record keeps a pointer into the buffer of `name`, so the string must outlive the record
    // and stay unmodified.
    qc_VidFormatRecord record{name.c_str(), 640, 480, 8, 0, 0, 1, 0};
    // Built before any companion of the name exists. The descriptor looks for them in its
    // constructor and not again, so its pointers stay null even after the companions below are
    // made. Code that builds formats must therefore create the companions first.
    const qc_VidFormatDescriptor early(&record, -1);
    qc_VidFmtFormatAttributes format(name);
    qc_VidFmtSignalAttributes signal(name);
    qc_VidFmtCamlinkAttributes camlink(name);
    qc_VidFmtCameraInfo info(name, true);
    const qc_VidFormatDescriptor late(&record, 3);
    EXPECT_EQ(early.formatAttributes, nullptr);
    EXPECT_EQ(early.cameraInfo, nullptr);
    EXPECT_EQ(late.record, &record);
    EXPECT_EQ(late.mode, 3);
    EXPECT_EQ(late.formatAttributes, &format);
    EXPECT_EQ(late.signalAttributes, &signal);
    EXPECT_EQ(late.camlinkAttributes, &camlink);
    EXPECT_EQ(late.cameraInfo, &info);
}

TEST(Descriptor, RunTimeRecordsOwnTheirName) {
    qc_VidFormatRecord* record = qf_newVidFormatRecord(L"tqxtest/run-time");
    EXPECT_STREQ(record->name, L"tqxtest/run-time");
    // The width of a fresh record has all bits set rather than being 0, so a width nobody has
    // given can be told from a real one.
    EXPECT_EQ(record->width, 0xFFFFFFFFu);
    EXPECT_EQ(record->registered, 1);
    EXPECT_EQ(record->formatFlag, 0);
    qc_VidFormatDescriptor descriptor(record, 7);
    descriptor.deleteRecord();  // ASan: name and record freed, nothing else
    // The pointer is cleared together with the deletion, so the descriptor does not keep the
    // address of a freed record.
    EXPECT_EQ(descriptor.record, nullptr);
}

// --- Attribute records ---------------------------------------------------------------------------

TEST(AttributeRecords, ANewerRecordOfANameDisplacesTheOlder) {
    const std::wstring name = L"tqxtest/attrs";
    auto first = std::make_unique<qc_VidFmtFormatAttributes>(name);
    auto second = std::make_unique<qc_VidFmtFormatAttributes>(name);
    EXPECT_EQ(qc_VidFmtFormatAttributes::findByName(name), second.get());
    // The older record was displaced when the second was made. Destroying it now must not take the
    // newer one of the same name out of the look-up.
    first.reset();
    EXPECT_EQ(qc_VidFmtFormatAttributes::findByName(name), second.get());
    // The other kinds are independent.
    qc_VidFmtSignalAttributes signal(name);
    // One name can have a record of each kind at the same time: the signal record is found by its
    // own class and does not turn up as a camera link record.
    EXPECT_EQ(qc_VidFmtSignalAttributes::findByName(name), &signal);
    EXPECT_EQ(qc_VidFmtCamlinkAttributes::findByName(name), nullptr);
    // Displaced once, never found again.
    auto third = std::make_unique<qc_VidFmtFormatAttributes>(name);
    second.reset();
    EXPECT_EQ(qc_VidFmtFormatAttributes::findByName(name), third.get());
    third.reset();
    // Once the newest is gone nothing is found; there is no falling back to a displaced record, as
    // there is with camera information.
    EXPECT_EQ(qc_VidFmtFormatAttributes::findByName(name), nullptr);
}

TEST(AttributeRecords, DefaultsAndTypedReads) {
    qc_camCfgStore store;
    // A fresh integer entry holds -1. Had the reader accepted it as a video interface, the field
    // would be -1 below instead of its default of 5.
    store.setEntry(3, qf_makeCamConfigInt32());  // not a video-interface entry
    Entry taps = qf_makeCamConfigInt32();
    taps->setLong(2);
    store.setEntry(8, taps);
    Entry version = qf_makeCamConfigDouble();
    version->setDouble(1.5);
    store.setEntry(91, version);

    qc_VidFmtFormatAttributes format(L"tqxtest/defaults");
    format.readStore(store);
    // The enumeration defaults lie outside the keyword tables, so they cannot be mistaken for a
    // setting: "cameralink" is 4 and the default 5, "RAW" is 6 and the default 7, and the pel type
    // uses -1.
    EXPECT_EQ(format.video_interface, static_cast<qe_vidInterface>(5));
    EXPECT_EQ(format.video_encoding, static_cast<qe_vidEncode>(7));
    EXPECT_EQ(format.peltype, static_cast<qe_pelType>(-1));
    EXPECT_EQ(format.taps, 2);
    EXPECT_EQ(format.pclk_frequency, -1.0);
    EXPECT_EQ(format.version, 1.5);
    // A second read from an empty store puts every field back.
    format.readStore(qc_camCfgStore());
    EXPECT_EQ(format.taps, -1);
    EXPECT_EQ(format.version, 0.0);

    qc_VidFmtSignalAttributes signal(L"tqxtest/defaults");
    // No store has been read here, so these are the values the constructor sets.
    EXPECT_EQ(signal.hd_direction, qe_direction::out);
    EXPECT_EQ(signal.ctrl1_direction, qe_direction::unused);
    EXPECT_EQ(signal.pclk_direction, static_cast<qe_direction>(3));
    EXPECT_EQ(signal.hd_interface, qe_interface::ttl);
    EXPECT_EQ(signal.aoi_per_field, 1);
    // The smallest 32-bit integer is written as a difference because 2147483648 does not fit an
    // int before the minus is applied.
    EXPECT_EQ(signal.rapid_reset_min_position, -2147483647 - 1);
    EXPECT_TRUE(signal.origin_in_field0);
    EXPECT_FALSE(signal.rapid_reset);
}

// Some signal fields keep what an earlier read gave when a later store lacks their key.
TEST(AttributeRecords, SignalReaderResetsOnlyItsMarkedFields) {
    qc_camCfgStore first;
    Entry direction = qf_makeCamConfigDirection();
    // A named string is needed because reading takes it by reference and removes the keyword it
    // parsed.
    std::wstring in = L"in";
    ASSERT_TRUE(direction->textIO(in, false, 0));
    first.setEntry(11, direction);
    Entry polarity = qf_makeCamConfigPolarity();
    polarity->setLong(0);
    first.setEntry(14, polarity);
    Entry aoi = qf_makeCamConfigInt32();
    // The value differs from the default of 1, just as "in" above differs from the default
    // direction "out". A reset by the second read would therefore show.
    aoi->setLong(4);
    first.setEntry(38, aoi);

    qc_VidFmtSignalAttributes signal(L"tqxtest/reset");
    signal.readStore(first);
    EXPECT_EQ(signal.hd_direction, qe_direction::in);
    EXPECT_EQ(signal.hd_polarity, qe_polarity::active_low);
    EXPECT_EQ(signal.aoi_per_field, 4);
    signal.readStore(qc_camCfgStore());
    EXPECT_EQ(signal.hd_direction, qe_direction::in);  // not reset
    EXPECT_EQ(signal.aoi_per_field, 4);                // not reset
    // This field is reset, to 2, one past "active_high". Reusing one record for several stores
    // thus mixes old and new values, unless the stores carry the keys of the fields that are kept.
    EXPECT_EQ(signal.hd_polarity, static_cast<qe_polarity>(2));
}

TEST(AttributeRecords, CamlinkAlias) {
    qc_camCfgStore store;
    Entry alias = qf_makeCamConfigString();
    alias->setString(L"Base");
    store.setEntry(88, alias);
    qc_VidFmtCamlinkAttributes camlink(L"tqxtest/camlink");
    camlink.readStore(store);
    EXPECT_EQ(camlink.vfalias, L"Base");
    // Unlike some of the signal fields, the alias is cleared when the store lacks its key.
    camlink.readStore(qc_camCfgStore());
    EXPECT_EQ(camlink.vfalias, L"");
}

}  // namespace
