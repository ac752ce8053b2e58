// Named features of the camera models over copies of the simulated driver: what reaches the
// driver, what comes back, bounded answers, missing interfaces and the archived errors.
#include <gtest/gtest.h>

#include <clocale>

#include <tqx/boards/features.h>
#include <tqx/std/except/errors.h>

#include "model_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::hasLine;
using tqx::test::SimBoards;
using tqx::test::SimFolder;

// Board settings that most tests here start from. Interface 103 carries execute, read and set
// (operations 3, 4 and 5), and 113 carries entries, type, second entries and texts (3 to 6); the
// fail and hostile lines further down address them by these numbers.
const char* kGigE =
    "interfaces = 23 116 97 103 113\n"
    "feature.Gain = abc\n"
    "feature.Mode.entries = Off|On|Auto\nfeature.Mode.entries2 = x\n"
    "feature.Mode.texts = first|second";

// Gives the board's feature view or throws, so that a board made as a model without features ends
// the test with a message instead of a null dereference.
qcUnknownFeatureAccess& features(SimBoards& b, std::size_t i = 0) {
    auto* f = b.as<qcUnknownFeatureAccess>(i);
    if (!f) throw std::runtime_error("no feature access");
    return *f;
}

TEST(Features, NamesAndValuesTravelNarrowAndComeBackWide) {
    SimFolder sims;
    SimBoards b(sims, "dadozfeat_x64r.dll", {kGigE});
    qcUnknownFeatureAccess& f = features(b);
    EXPECT_EQ(L"abc", f.featureValue(L"Gain"));
    f.setFeatureValue(L"Gain", L"12.5");
    // The seeded abc is gone, so the new value really went to the driver and was read back from
    // it.
    EXPECT_EQ(L"12.5", f.featureValue(L"Gain"));
    f.executeFeature(L"AcquisitionStart");
    EXPECT_TRUE(hasLine(b.fresh(), "feature execute AcquisitionStart"));
    EXPECT_EQ((std::vector<std::wstring>{L"Off", L"On", L"Auto"}), f.featureEntries(L"Mode"));
    // The two entry lists are separate driver calls; their different contents would expose a
    // mix-up.
    EXPECT_EQ(std::vector<std::wstring>{L"x"}, f.featureEntries2(L"Mode"));
    // Indexes start at 0, so 1 picks the second of first|second.
    EXPECT_EQ(L"second", f.featureText(L"Mode", 1));
    // A character with no narrow form never reaches the driver.
    b.fresh();
    // The conversion fails before the driver is called. This needs a locale that cannot express
    // the character, which is why the next test must put the locale back.
    EXPECT_THROW(f.executeFeature(L"Gain\u4E00"), qcBadUnicodeChar);
    // Searches without the feature's name, so a call with a shortened or substituted name would be
    // found too.
    EXPECT_EQ(std::string::npos, b.fresh().find("feature execute"));
}

TEST(Features, LongNamesAreCutToWholeCharactersWithin255Bytes) {
    SimFolder sims;
    SimBoards b(sims, "dadozlong_x64r.dll", {kGigE});
    qcUnknownFeatureAccess& f = features(b);
    f.executeFeature(std::wstring(300, L'a'));
    EXPECT_TRUE(hasLine(b.fresh(), "feature execute " + std::string(255, 'a')));
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
    // 254 bytes and a two-byte character: the character is left out whole.
    f.executeFeature(std::wstring(254, L'b') + L"\u00E9");
    // 254 + 2 = 256 bytes is one too many, and half a character would be ill-formed, so the cut
    // falls at 254.
    EXPECT_TRUE(hasLine(b.fresh(), "feature execute " + std::string(254, 'b')));
    // 253 bytes and the character fill the room; what follows is cut.
    f.setFeatureValue(L"v", std::wstring(253, L'c') + L"\u00E9!");
    // 253 + 2 = 255 bytes just fits; the exclamation mark would be byte 256. The value is bounded
    // in the same way as a name.
    EXPECT_TRUE(hasLine(b.fresh(), "feature set v = " + std::string(253, 'c') + "\xC3\xA9"));
    // The locale belongs to the whole process, so later tests would otherwise run in UTF-8.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Features, AnswersAreBoundedWhateverTheDriverClaims) {
    SimFolder sims;
    SimBoards b(sims, "dadozhost_x64r.dll", {kGigE},
                "hostile.103.4 = unterminated\nhostile.113.3 = endless\n"
                "hostile.113.5 = illformed\nhostile.113.6 = unterminated");
    qcUnknownFeatureAccess& f = features(b);
    // Without a terminator from the driver, reading stops after 256 characters.
    EXPECT_EQ(256u, f.featureValue(L"Gain").size());
    const std::vector<std::wstring> endless = f.featureEntries(L"Mode");
    // A driver that never ends its list is asked for indexes 0 to 4095 and no further.
    ASSERT_EQ(4096u, endless.size());
    EXPECT_EQ(L"entry 4095", endless.back());
    // Ill-formed text raises an error; it is neither skipped nor returned altered.
    EXPECT_THROW(f.featureEntries2(L"Mode"), qcBadUnicodeChar);
    EXPECT_EQ(256u, f.featureText(L"Mode", 0).size());
}

TEST(Features, AHugeReportedSizeIsIgnored) {
    SimFolder sims;
    SimBoards b(sims, "dadozsize_x64r.dll", {kGigE}, "hostile.103.4 = huge");
    EXPECT_EQ(L"abc", features(b).featureValue(L"Gain"));
}

TEST(Features, TypesAreRenumbered) {
    std::string settings = kGigE;
    // Gives features T0 to T8 the driver's type codes 0 to 8, one code beyond the known range at
    // each end.
    for (int t = 0; t <= 8; ++t)
        settings += "\nfeature.T" + std::to_string(t) + ".type = " + std::to_string(t);
    SimFolder sims;
    SimBoards b(sims, "dadoztype_x64r.dll", {settings});
    // Codes 1 to 7 become 0 to 6, one less each, as with T4 and 3; codes outside that range, here
    // 0 and 8, become -1.
    const struct {
        const wchar_t* name;
        q_Int32 type;
    } types[] = {{L"T0", -1}, {L"T1", 0}, {L"T4", 3}, {L"T7", 6}, {L"T8", -1}};
    for (const auto& t : types) EXPECT_EQ(t.type, features(b).featureType(t.name)) << t.name;
}

TEST(Features, MissingInterfacesGiveTheirStatedAnswers) {
    SimFolder sims;
    SimBoards b(sims, "dadozmiss_x64r.dll",
                {"interfaces = 23 116 106", "interfaces = 23 116 97 113\nfeature.M.entries = a"},
                "fail.113.3 = 5");
    qcUnknownFeatureAccess& device = features(b, 0);
    // All three operations need interface 103, which this board lacks, and report
    // MissingFunctionality.
    for (auto call : std::vector<std::function<void()>>{
             [&] { device.executeFeature(L"x"); }, [&] { device.featureValue(L"x"); },
             [&] { device.setFeatureValue(L"x", L"1"); }})
        EXPECT_EQ(0x10002C0Eu, thrownCode(call));
    // No 113 on the frame grabber: empty answers, no error.
    EXPECT_EQ(-1, device.featureType(L"x"));
    // An absent interface looks the same to the caller as a feature without entries.
    EXPECT_TRUE(device.featureEntries(L"x").empty());
    EXPECT_TRUE(device.featureEntries2(L"x").empty());
    EXPECT_EQ(L"", device.featureText(L"x", 0));
    // A failing first index ends the list at once, without an error.
    EXPECT_TRUE(features(b, 1).featureEntries(L"M").empty());
}

TEST(Features, TheDriversArchivedErrorsAreRaisedAsThemselves) {
    SimFolder sims;
    qcGigEVisionCamera::FeatureError feature(L"no such feature", 1);
    qcGigEVisionCamera::NetworkError network(L"link down", 2);
    qcGigEVisionCamera::CameraError camera(L"camera busy", 3);
    qcImagingDevice::FeatureError imaging(L"read only", 4);
    // The order matters: the fail lines below pick these files by position, feature, network,
    // camera, imaging.
    const std::string files[] = {sims.file("feature.bin", archivedObject(feature)),
                                 sims.file("network.bin", archivedObject(network)),
                                 sims.file("camera.bin", archivedObject(camera)),
                                 sims.file("imaging.bin", archivedObject(imaging))};
    // Each failing operation hands back a different archived error, so a report taken from the
    // wrong call would raise the wrong class.
    SimBoards b(sims, "dadozerr_x64r.dll",
                {"interfaces = 23 116 97 103 113", "interfaces = 23 116 106 103"},
                "fail.103.3 = 5 error=" + files[0] + "\nfail.103.4 = 5 error=" + files[1] +
                    "\nfail.103.5 = 5 error=" + files[2] + "\nfail.113.4 = 5 error=" + files[3]);
    qcUnknownFeatureAccess& gige = features(b, 0);
    EXPECT_THROW(gige.executeFeature(L"x"), qcGigEVisionCamera::FeatureError);
    EXPECT_THROW(gige.featureValue(L"x"), qcGigEVisionCamera::NetworkError);
    EXPECT_THROW(gige.setFeatureValue(L"x", L"y"), qcGigEVisionCamera::CameraError);
    tqx::test::expectThrows<qcImagingDevice::FeatureError>(
        [&] { gige.featureType(L"x"); },
        [&](const qcImagingDevice::FeatureError& e) {
            EXPECT_EQ(0x10002C12u, e.code());
            EXPECT_EQ(L"read only", e.detail());
        });
    // The imaging error is left out because its code was checked when it was caught above.
    const struct {
        qcException& e;
        q_UInt32 code;
    } codes[] = {{feature, 0x10002C11}, {network, 0x10002C0F}, {camera, 0x10002C10}};
    for (const auto& c : codes) EXPECT_EQ(c.code, c.e.code());
    // This board has 106 in place of 97, yet a GigE error is raised: the class follows the
    // archived report, not the camera model.
    EXPECT_THROW(features(b, 1).executeFeature(L"x"), qcGigEVisionCamera::FeatureError);
}

}  // namespace
