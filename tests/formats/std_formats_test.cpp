// The built-in video formats as start-up left them.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include <tqx/formats/std_formats.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/std/wtext.h>

namespace {

TEST(StdVideoFormats, EveryRowIsListedUnderItsReference) {
    // A set drops repeated names, so its final size equals the number of rows only if all names
    // differ.
    std::set<std::wstring> names;
    // Rows count from 1, so the last one is kStdVideoFormatRows itself.
    for (int row = 1; row <= kStdVideoFormatRows; ++row) {
        SCOPED_TRACE(row);
        const qcStdVideoFormat* format = qf_stdVideoFormatReference(row);
        ASSERT_NE(format, nullptr);
        names.insert(format->name());
        // The look-up must give the very object of the reference; a later format of the same name
        // would have displaced it.
        EXPECT_EQ(qcVideoFormat::findByName(format->name()), format);
        const qc_VidFormatDescriptor* d = format->descriptor(false);
        EXPECT_EQ(d->record->bitsPerPel, 8u);
        EXPECT_EQ(d->record->registered, 1);
        ASSERT_NE(d->cameraInfo, nullptr);
        EXPECT_EQ(d->cameraInfo->name, format->name());
        EXPECT_TRUE(d->cameraInfo->format_drive_type.empty());
        EXPECT_TRUE(d->cameraInfo->format_alias.empty());
        // Row 34, the null format, is the one row with a mode of its own; the others carry -1.
        EXPECT_EQ(d->mode, row == 34 ? 0x1001 : -1);
    }
    EXPECT_EQ(names.size(), std::size_t(kStdVideoFormatRows));
    // Outside the range the reference is null, whereas building such a row throws.
    EXPECT_EQ(qf_stdVideoFormatReference(0), nullptr);
    EXPECT_EQ(qf_stdVideoFormatReference(kStdVideoFormatRows + 1), nullptr);
}

// Both lists hold them by name, not in row order.
TEST(StdVideoFormats, ListedSortedByName) {
    std::wstring previous;
    int seen = 0;
    for (const qcStdVideoFormat* f : qcStdVideoFormat::registeredStdFormats()) {
        // The first name has nothing before it to be compared with.
        if (!previous.empty()) {
            // Strictly less, so this rules out repeated names as well as a wrong order.
            EXPECT_LT(qf_compareUtf16(previous, f->name()), 0) << f->name();
        }
        previous = f->name();
        for (int row = 1; row <= kStdVideoFormatRows; ++row) {
            // Other formats may be in the list too, so only those that are some row's reference
            // are counted.
            if (qf_stdVideoFormatReference(row) == f) ++seen;
        }
    }
    // Together with the strict order above, this means that each row is listed once.
    EXPECT_EQ(seen, kStdVideoFormatRows);
}

// A row built already builds nothing more and answers its format; other rows do not exist.
TEST(StdVideoFormats, BuildingAgainAnswersTheSameFormat) {
    // Taken before the calls: a second build that made a new format would let this number grow,
    // even if the reference it answered were right.
    const std::size_t extensions = qf_vidFormatExtensions().size();
    // The first row, the null format and the last row stand for the rest.
    for (int row : {1, 34, kStdVideoFormatRows}) {
        EXPECT_EQ(&qf_buildStdVideoFormat(row), qf_stdVideoFormatReference(row));
    }
    EXPECT_EQ(qf_vidFormatExtensions().size(), extensions);
    EXPECT_THROW(qf_buildStdVideoFormat(0), std::out_of_range);
    EXPECT_THROW(qf_buildStdVideoFormat(kStdVideoFormatRows + 1), std::out_of_range);
}

// The flags stand in the order interlaced, halfWidth, registered, formatFlag, which the test
// repeats when it collects them. The camera fields cannot be derived from the name: row 35 is
// named XC-ST50CERR but its model is XC-ST50CE, and row 29 writes PULNiX in the name and Pulnix as
// manufacturer.
struct RowCase {
    int row;
    const wchar_t* name;
    q_UInt32 width, height;
    q_UInt8 flags[4];
    const wchar_t *manufacturer, *model, *resolution, *options;
};
// Split rows with and without set fields, whole rows, the two-word null format.
// clang-format off
const RowCase kRowCases[] = {
    {1,  L"Sony XC75 640x480",         640,  480,  {1, 0, 1, 1}, L"Sony",     L"XC-75",      L"640x480",   L""},
    {5,  L"Toshiba IK-M41MA 320x240",  320,  240,  {1, 1, 1, 1}, L"Toshiba",  L"IK-M41MA",   L"320x240",   L""},
    {8,  L"Reserve Camera Format #4",  640,  480,  {1, 0, 1, 1}, L"Reserved", L"Format #4",  L"640x480",   L""},
    {16, L"NED LS FTH 2048",           2048, 2048, {0, 0, 1, 0}, L"NED",      L"LS FTH",     L"2048x2048", L""},
    {26, L"Hitachi KP-F100 1280x1024", 1280, 1024, {0, 0, 1, 0}, L"Hitachi",  L"KP-F100",    L"1280x1024", L"rapid-reset, shutter-sw-twoTrigger"},
    {29, L"PULNiX TM-9701 640x480",    640,  480,  {0, 0, 1, 1}, L"Pulnix",   L"TM-9701",    L"640x480",   L""},
    {34, L"Norvane NullFormat",        1,    1,    {0, 0, 1, 1}, L"Norvane",  L"NullFormat", L"",          L""},
    {35, L"Sony XC-ST50CERR 380x287",  380,  287,  {1, 1, 1, 1}, L"Sony",     L"XC-ST50CE",  L"380x287",   L"rapid-reset, shutter-sw-SDONPISHA"},
    {51, L"PULNiX TM-6CN 760x574",     760,  574,  {1, 0, 1, 0}, L"Pulnix",   L"TM-6CN",     L"760x574",   L""},
};
// clang-format on

TEST(StdVideoFormats, RowsCarryTheirRecordAndCameraInformation) {
    for (const RowCase& c : kRowCases) {
        SCOPED_TRACE(c.row);
        // Found by name and then compared with the row's reference, which ties the name to its row
        // number; a swapped pair of rows would fail here.
        const qcVideoFormat* format = qcVideoFormat::findByName(c.name);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format, qf_stdVideoFormatReference(c.row));
        const qc_VidFormatRecord& r = *format->descriptor(false)->record;
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        const q_UInt8 flags[4] = {r.interlaced, r.halfWidth, r.registered, r.formatFlag};
        // Compared one by one so that a failure tells the index of the flag.
        for (int f = 0; f < 4; ++f) EXPECT_EQ(flags[f], c.flags[f]) << "flag " << f;
        // The record and the camera information hang on the same descriptor; false asks for the
        // format's own, without following an alias.
        const qc_VidFmtCameraInfo& info = *format->descriptor(false)->cameraInfo;
        EXPECT_EQ(info.camera_manufacturer, c.manufacturer);
        EXPECT_EQ(info.camera_model, c.model);
        EXPECT_EQ(info.format_resolution, c.resolution);
        EXPECT_EQ(info.format_options, c.options);
    }
}

}  // namespace
