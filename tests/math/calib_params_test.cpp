// The calibration parameter records: defaults, the scale and distortion checks, their archive
// forms and versions, and short coefficient vectors that must be refused before the numeric
// record reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/calib/calibparams.h>
#include <tqx/std/xform_errors.h>

#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

// A qc2Vect's form: its version byte and the two doubles.
Bytes vect2(double x, double y) {
    // This comes to 17 bytes, 1 for the version and 16 for the doubles; the size totals in the
    // tests build on it.
    return cat({0x00}, doubles({x, y}));
}

// An intrinsic record of version 1.
Bytes intrinsicV1(qc2Vect scale, double skew, qc2Vect centre, std::initializer_list<double> kc,
                  q_UInt32 model, q_UInt32 count) {
    // The bytes follow the order in which the record is read: record version, scale, skew, centre,
    // then the coefficient vector and the model id. The fixed part up to the vector takes 1 + 17 +
    // 8 + 17 = 43 bytes.
    Bytes b =
        cat(cat(cat({0x01}, vect2(scale.x, scale.y)), doubles({skew})), vect2(centre.x, centre.y));
    // The vector has its own version byte and a 32-bit count. The count is a separate argument
    // from kc, so a test can announce more coefficients than the bytes hold.
    b = cat(cat(cat(b, {0x00}), le32(count)), doubles(kc));
    // The model id comes after the coefficients, so a reader knows how many were stored before it
    // knows how many the model needs.
    return cat(b, le32(model));
}

// Runs an archive function against a storing archive and returns the bytes it wrote. They begin at
// the record's own version byte, without the two leading bytes that loadFrom puts in front.
template <class Move>
Bytes stored(Move move) {
    StoreArchive s;
    move(s.archive);
    return s.body();
}

// The reverse of stored: puts the two leading bytes before the body and runs the archive function
// on a loading archive. Exceptions pass through to the caller, which the failure tests rely on.
template <class Move>
void loadFrom(const Bytes& body, Move move) {
    LoadArchive l(cat({0x02, 0x01}, body));
    move(l.archive);
}

TEST(CalibIntrinsicParams, DefaultRecordAndItsArchive) {
    qcCalibIntrinsicParams p;
    EXPECT_EQ(p.scale(), qc2Vect(1, 1));
    EXPECT_EQ(p.center(), qc2Vect(0, 0));
    EXPECT_EQ(p.skew(), 0);
    EXPECT_EQ(p.distortionModel(), 3u);
    EXPECT_EQ(p.distortionCoefficients(), std::vector<double>{0.0});
    const Bytes body = stored([&](qcArchive& a) { qf_archiveCalibIntrinsicParams(a, p); });
    // 43 bytes up to the vector, then 1 + 4 + 8 for its version, count and single coefficient, and
    // 4 for the model id.
    EXPECT_EQ(body.size(), 60u);
    EXPECT_EQ(body, intrinsicV1({1, 1}, 0, {0, 0}, {0.0}, 3, 1));

    // A round trip of a record with every value set.
    qcCalibIntrinsicParams q;
    q.setScale({800, 790});
    q.setCenter({320, 240});
    q.setSkew(0.5);
    // Model 5 takes exactly three coefficients. The record that loads these bytes starts with one,
    // so the load has to change the vector's length as well as its values.
    q.setDistortion(5, {0.3, -0.01, 0.02});
    const Bytes qb = stored([&](qcArchive& a) { qf_archiveCalibIntrinsicParams(a, q); });
    qcCalibIntrinsicParams r;
    loadFrom(qb, [&](qcArchive& a) { qf_archiveCalibIntrinsicParams(a, r); });
    EXPECT_EQ(r.scale(), q.scale());
    EXPECT_EQ(r.center(), q.center());
    EXPECT_EQ(r.skew(), 0.5);
    EXPECT_EQ(r.distortionModel(), 5u);
    EXPECT_EQ(r.distortionCoefficients(), q.distortionCoefficients());
    // Copies are deep.
    qcCalibIntrinsicParams copy(q);
    q.setSkew(9);
    EXPECT_EQ(copy.skew(), 0.5);
    copy = q;
    EXPECT_EQ(copy.skew(), 9);
}

// NaN must fail like a non-positive scale, although a test written as "scale <= 0" would let it
// through. With both parts bad, as in {-1, -1}, the message names x because x is checked first.
TEST(CalibIntrinsicParams, SetScaleChecksXThenY) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        qc2Vect scale;
        const wchar_t* text;
    } cases[] = {
        {{0, 5}, L"qc2XformCalib2Defs::BadParams: x scale must be > 0"},
        {{5, -1}, L"qc2XformCalib2Defs::BadParams: y scale must be > 0"},
        {{nan, 1}, L"qc2XformCalib2Defs::BadParams: x scale must be > 0"},
        {{-1, -1}, L"qc2XformCalib2Defs::BadParams: x scale must be > 0"},
        {{1, nan}, L"qc2XformCalib2Defs::BadParams: y scale must be > 0"},
        {{2, 3}, L""},
    };
    for (const auto& c : cases) {
        qcCalibIntrinsicParams p;
        EXPECT_EQ(thrownText([&] { p.setScale(c.scale); }), c.text);
        // A refused scale leaves the record untouched: after {5, -1} it is still (1, 1), not (5,
        // 1).
        EXPECT_EQ(p.scale(), *c.text ? qc2Vect(1, 1) : c.scale);
    }
}

// The size must match exactly, so model 1 refuses seven coefficients as well as too few. Model 6
// is refused whatever the size, and the unknown id 9 passes this check with four coefficients.
TEST(CalibIntrinsicParams, CheckDistortionModel) {
    const struct {
        q_UInt32 model;
        std::size_t count;
        q_UInt32 code;  // 0: passes
        const wchar_t* text;
    } cases[] = {
        {0, 3, 0, L""},
        {0, 1, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 3"},
        {1, 6, 0, L""},
        {1, 7, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 6"},
        {2, 6, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 7"},
        {3, 1, 0, L""},
        {3, 0, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 1"},
        {4, 0, 0, L""},
        {4, 1, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 0"},
        {5, 2, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 3"},
        {6, 8, 0x10003934, L"qc2XformCalib2Defs::NotImplemented: no further information provided"},
        {6, 0, 0x10003934, L"qc2XformCalib2Defs::NotImplemented: no further information provided"},
        {7, 1, 0x10003930, L"qc2XformCalib2Defs::BadParams: The size of kc must be 0"},
        {9, 4, 0, L""},
    };
    for (const auto& c : cases) {
        // Zeros are enough here, since the rows differ only in model and size.
        const std::vector<double> kc(c.count, 0.0);
        EXPECT_EQ(thrownCode([&] { qc2XformCalib2::checkDistortionModel(c.model, kc); }), c.code)
            << c.model << " " << c.count;
        EXPECT_EQ(thrownText([&] { qc2XformCalib2::checkDistortionModel(c.model, kc); }), c.text);
    }
    // The setter checks first and keeps the old distortion when the check fails; an unknown
    // model fails in the numeric library.
    qcCalibIntrinsicParams p;
    EXPECT_THROW(p.setDistortion(2, {1, 2, 3}), qc2XformCalib2Defs::BadParams);
    EXPECT_THROW(p.setDistortion(9, {}), qc2XformCalib2Defs::BadParams);
    EXPECT_EQ(p.distortionModel(), 3u);
    qcCalibIntrinsicParams q;
    // Eight is the size the loader demands for model 6, so this failure comes from the model and
    // not from a wrong count.
    EXPECT_THROW(q.setDistortion(6, std::vector<double>(8, 0.0)),
                 qc2XformCalib2Defs::NotImplemented);
    EXPECT_EQ(q.distortionModel(), 3u);
}

TEST(CalibIntrinsicParams, OlderAndNewerVersions) {
    // Version 0: scale, skew, centre and model 3's one coefficient.
    const Bytes v0 =
        cat(cat(cat(cat({0x00}, vect2(2, 3)), doubles({0.1})), vect2(4, 5)), doubles({0.25}));
    // These 51 bytes (1 + 17 + 8 + 17 + 8) hold no vector version, count or model id, so the
    // loader has to supply model 3 and the size of one itself.
    qcCalibIntrinsicParams p;
    loadFrom(v0, [&](qcArchive& a) { qf_archiveCalibIntrinsicParams(a, p); });
    EXPECT_EQ(p.scale(), qc2Vect(2, 3));
    EXPECT_EQ(p.skew(), 0.1);
    EXPECT_EQ(p.center(), qc2Vect(4, 5));
    EXPECT_EQ(p.distortionModel(), 3u);
    EXPECT_EQ(p.distortionCoefficients(), std::vector<double>{0.25});

    Bytes v2 = intrinsicV1({1, 1}, 0, {0, 0}, {0.0}, 3, 1);
    // Byte 0 is the record's own version; the rest stays a valid version 1 body, so only the
    // version can cause the failure.
    v2[0] = 2;
    expectUnknownVersion(
        [](qcArchive& a) {
            qcCalibIntrinsicParams q;
            qf_archiveCalibIntrinsicParams(a, q);
        },
        v2, L"geometry/calib/calibp", 1707);
}

// Loading is more lenient than setDistortion about surplus coefficients: model 3 with {0.5, 7, 7}
// loads, while the setter wants exactly one. Too few are still refused, and model 6 is held to
// eight here instead of being rejected outright.
TEST(CalibIntrinsicParams, LoadedCoefficientsAndModelsAreChecked) {
    const struct {
        Bytes body;
        q_UInt32 code;
        const wchar_t* text;
        q_UInt32 model;  // when it loads
    } cases[] = {
        // Fewer coefficients than the model takes: refused before they are read.
        {intrinsicV1({1, 1}, 0, {0, 0}, {0.1, 0.2, 0.3}, 2, 3), 0x10003930,
         L"qc2XformCalib2Defs::BadParams: The size of kc must be 7", 0},
        {intrinsicV1({1, 1}, 0, {0, 0}, {}, 3, 0), 0x10003930,
         L"qc2XformCalib2Defs::BadParams: The size of kc must be 1", 0},
        {intrinsicV1({1, 1}, 0, {0, 0}, {0, 1, 2}, 6, 3), 0x10003930,
         L"qc2XformCalib2Defs::BadParams: The size of kc must be 8", 0},
        // More are taken as far as the model needs.
        {intrinsicV1({1, 1}, 0, {0, 0}, {0.5, 7, 7}, 3, 3), 0, L"", 3},
        // An id outside 0..7 is model 4, without coefficients.
        {intrinsicV1({1, 1}, 0, {0, 0}, {}, 12, 0), 0, L"", 4},
        // A stored non-positive scale.
        {intrinsicV1({0, 1}, 0, {0, 0}, {0.0}, 3, 1), 0x10003930,
         L"qc2XformCalib2Defs::BadParams: x scale must be > 0", 0},
        // A count beyond the bytes.
        {intrinsicV1({1, 1}, 0, {0, 0}, {0.0}, 3, 0xFFFFFFFF), code::Eof, nullptr, 0},
    };
    for (const auto& c : cases) {
        qcCalibIntrinsicParams p;
        // Each call builds a new archive from the same bytes, so the load can be repeated for the
        // code and then for the text.
        const auto load = [&] {
            loadFrom(c.body, [&](qcArchive& a) { qf_archiveCalibIntrinsicParams(a, p); });
        };
        EXPECT_EQ(thrownCode(load), c.code);
        // The row that runs out of bytes has no text and is checked by its code alone.
        if (c.text) {
            EXPECT_EQ(thrownText(load), c.text);
        }
        if (c.code == 0) {
            EXPECT_EQ(p.distortionModel(), c.model);
        }
    }
}

TEST(CalibExtrinsicParams, DefaultRecordArchiveAndVersions) {
    qcCalibExtrinsicParams p;
    EXPECT_EQ(p.translation(), qc3Vect(0, 0, 1));
    EXPECT_EQ(p.angles()[0], 0);
    const Bytes body = stored([&](qcArchive& a) { qf_archiveCalibExtrinsicParams(a, p); });
    const Bytes expected =
        cat(cat({0x00, 0x00}, doubles({0, 0, 0})), cat({0x00}, doubles({0, 0, 1})));
    // Two version bytes, three angles, another version byte and the translation: 2 + 24 + 1 + 24.
    EXPECT_EQ(body.size(), 51u);
    EXPECT_EQ(body, expected);

    // All six values differ, so a swapped pair of fields would show up.
    const Bytes other =
        cat(cat({0x00, 0x00}, doubles({0.1, -0.2, 0.3})), cat({0x00}, doubles({4, 5, 6})));
    loadFrom(other, [&](qcArchive& a) { qf_archiveCalibExtrinsicParams(a, p); });
    EXPECT_EQ(p.translation(), qc3Vect(4, 5, 6));
    EXPECT_EQ(p.angles()[1], -0.2);
    // The angles and translation can be read directly and through the pose, so a load has to
    // update both views.
    EXPECT_EQ(p.pose().b, -0.2);
    EXPECT_EQ(p.pose().tz, 6);

    const auto load = [](qcArchive& a) {
        qcCalibExtrinsicParams q;
        qf_archiveCalibExtrinsicParams(a, q);
    };
    Bytes angles = expected;
    // Byte 1 is the version of the nested angles, while byte 0, changed below, is that of the
    // whole record.
    angles[1] = 1;
    expectUnknownVersion(load, angles, L"geometry/calib/calibp", 1680);
    Bytes record = expected;
    record[0] = 1;
    expectUnknownVersion(load, record, L"geometry/calib/calibp", 1778);

    // Assignment copies the pose and its copies.
    qcCalibExtrinsicParams q;
    // p holds loaded values by now, so a field missed by the assignment would still show q's
    // default.
    q = p;
    EXPECT_EQ(q.translation(), qc3Vect(4, 5, 6));
    EXPECT_EQ(q.angles()[2], 0.3);
}

}  // namespace
