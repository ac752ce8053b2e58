// The calibration transform: set from parameters or copied from a numeric calibration, its
// mapping, inverse, clone and failures, and its archive in the three versions, including
// multi-view calibrations that are solved again from their stored point pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_calib_fit.h>
#include <tqx/std/xform_errors.h>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

// A numeric calibration owned by the test.
struct Numeric {
    Numeric() { EXPECT_EQ(qn_calibInit(&c), 0u); }
    ~Numeric() { qn_calibRelease(&c); }
    qn_CalibXform c;
};

// A numeric intrinsic record owned by the test.
struct NumericIntrinsics {
    NumericIntrinsics(std::uint32_t model, const std::vector<double>& kc, double f = 800) {
        EXPECT_EQ(qn_calibIntrinsicsSet(&in, f, f, 0, 320, 240, model, kc.data()), 0u);
    }
    ~NumericIntrinsics() { qn_calibIntrinsicsRelease(&in); }
    qn_CalibIntrinsics in;
};

const qn_CalibPose kPose{0.25, -0.2, 0.1, -0.02, 0.015, 1.0};

// A camera with model 3 distortion looking at the target.
std::unique_ptr<qc2XformCalib2> camera(double k = -0.28) {
    qcCalibIntrinsicParams in;
    in.setScale({800, 780});
    in.setCenter({320, 240});
    in.setSkew(0.5);
    in.setDistortion(3, {k});
    qcCalibExtrinsicParams ex(kPose);
    auto x = std::make_unique<qc2XformCalib2>();
    x->setParameters(in, ex);
    return x;
}

// The 10 x 10 target (5 cm pitch, centred).
std::vector<qc2Vect> target() {
    std::vector<qc2Vect> points;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) points.push_back({-0.225 + 0.05 * i, -0.225 + 0.05 * j});
    return points;
}

// A numeric calibration solved from the target's pairs seen by the camera, with `model`.
void solve(qn_CalibXform* c, std::uint32_t model, int pairCount = 100) {
    const auto truth = camera();
    std::vector<qn_CalibPointPair> pairs;
    for (const qc2Vect& p : target()) {
        if (static_cast<int>(pairs.size()) == pairCount) break;
        const qc2Vect image = truth->mapPoint(p);
        pairs.push_back({image.x, image.y, p.x, p.y});
    }
    qk_Array array;
    ASSERT_EQ(qk_arrayInitRange(&array, sizeof(qn_CalibPointPair), pairs.data(),
                                pairs.data() + pairs.size(), nullptr, nullptr),
              0u);
    EXPECT_EQ(qn_calibSolveFromPoints(c, &array, model), 0u);
    qk_arrayDestroy(&array);
}

Bytes body(qc2XformBase& x) {
    return objectBody(x);
}

std::unique_ptr<qc2XformCalib2> loaded(const Bytes& b) {
    auto x = std::make_unique<qc2XformCalib2>();
    LoadArchive l(cat({0x02, 0x01}, b));
    qf_archiveObjectBody(*x, l.archive, false);
    return x;
}

void expectSameMapping(const qc2XformBase& a, const qc2XformBase& b,
                       const std::vector<qc2Vect>& points, double tolerance) {
    for (const qc2Vect& p : points) {
        const qc2Vect qa = a.mapPoint(p), qb = b.mapPoint(p);
        EXPECT_NEAR(qa.x, qb.x, tolerance) << p.x << ", " << p.y;
        EXPECT_NEAR(qa.y, qb.y, tolerance) << p.x << ", " << p.y;
    }
}

std::vector<qc2Vect> imagePoints(const qc2XformBase& forward) {
    std::vector<qc2Vect> out;
    for (const qc2Vect& p : target()) out.push_back(forward.mapPoint(p));
    return out;
}

TEST(Calib2, DefaultArchiveInOrder) {
    const Bytes identityMatrix = cat({0x00}, doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 1}));
    const Bytes translation = cat({0x00}, doubles({0, 0, 1}));
    const Bytes affine =
        cat(cat(cat({0x00, 0x00}, doubles({0, 0})), cat({0x00}, doubles({1, 0, 0, 1, 1}))), {0x01});
    const Bytes kc = cat(cat({0x00}, le32(1)), doubles({0}));
    const Bytes intrinsic = cat(
        cat(cat(cat({0x01, 0x00}, doubles({1, 1, 0})), cat({0x00}, doubles({0, 0}))), kc), le32(3));
    const Bytes extrinsic =
        cat(cat({0x00, 0x00}, doubles({0, 0, 0})), cat({0x00}, doubles({0, 0, 1})));
    Bytes expected = cat(cat({0x02, 0x00, 0x00}, le32(1)), identityMatrix);
    expected = cat(cat(cat(expected, translation), affine), kc);
    expected = cat(cat(cat(expected, intrinsic), extrinsic), cat({0x0F, 0x00}, le32(0)));

    qc2XformCalib2 x;
    const Bytes b = body(x);
    EXPECT_EQ(b.size(), 303u);
    EXPECT_EQ(b, expected);
    // Loaded into a default calibration it stores the same bytes and maps as the original.
    const auto l = loaded(b);
    EXPECT_EQ(body(*l), b);
    expectSameMapping(*l, x, target(), 0);

    Bytes v3 = b;
    v3[0] = 3;
    qc2XformCalib2 target3;
    expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(target3, a, false); }, v3,
                         L"geometry/calib/calibp", 1501);
}

TEST(Calib2, SetFromParametersMapsAndRoundTrips) {
    const auto x = camera();
    EXPECT_FALSE(x->isLinear());
    EXPECT_EQ(x->intrinsicParams().scale(), qc2Vect(800, 780));
    EXPECT_EQ(x->extrinsicParams().translation(), qc3Vect(-0.02, 0.015, 1.0));
    // The centre of the target lands near the image centre.
    const qc2Vect c = x->mapPoint({0, 0});
    EXPECT_NEAR(c.x, 320 - 0.02 * 800, 50);
    const Bytes b = body(*x);
    const auto l = loaded(b);
    EXPECT_EQ(body(*l), b);
    expectSameMapping(*l, *x, target(), 0);
    // Its records stay those the transform was built with: a load changes only the core.
    EXPECT_EQ(l->intrinsicParams().scale(), qc2Vect(1, 1));

    // The linear approximation has the determinant of its matrix.
    const qc2XformLinear lin = x->linearApprox({0.1, 0.1});
    const qc2Matrix& m = lin.matrix();
    EXPECT_DOUBLE_EQ(m.determinant(), m.a() * m.d() - m.b() * m.c());
    // The numeric library fits it over a small grid around the point.
    const qc2Vect at = lin.mapPoint({0.1, 0.1}), f = x->mapPoint({0.1, 0.1});
    EXPECT_NEAR(at.x, f.x, 1e-3);
    EXPECT_NEAR(at.y, f.y, 1e-3);

    // Without distortion or tilt it is linear.
    qcCalibIntrinsicParams plain;
    auto flat = std::make_unique<qc2XformCalib2>();
    flat->setParameters(plain, qcCalibExtrinsicParams());
    EXPECT_TRUE(flat->isLinear());
}

// The list operation maps as mapPoint does for every model both ways (within rounding where the
// core's long model-1 lists start their solves from a table), into the list itself too, and a
// point that cannot be mapped raises with the points before it mapped.
TEST(Calib2, PointListsMapAsPointAfterPoint) {
    struct Model {
        std::uint32_t id;
        std::vector<double> kc;
    };
    const Model models[] = {{0, {1.1, 0.02, -0.01}},
                            {1, {1.0, 1.1, 0.05, 0.9, 0.01, 0.02}},
                            {2, {0.001, -0.002, -0.2, 0.05, 0.01, 0.01, -0.02}},
                            {3, {-0.28}},
                            {5, {0.2, -0.01, 0.02}}};
    std::vector<qc2Vect> plane;
    for (int j = 0; j < 70; ++j)  // long enough for model 1's table
        for (int i = 0; i < 70; ++i) plane.push_back({-0.2 + 0.4 * i / 70, -0.15 + 0.3 * j / 70});
    for (const Model& m : models) {
        SCOPED_TRACE(::testing::Message() << "model " << m.id);
        qcCalibIntrinsicParams in;
        in.setScale({800, 780});
        in.setCenter({320, 240});
        in.setDistortion(m.id, m.kc);
        auto x = std::make_unique<qc2XformCalib2>();
        x->setParameters(in, qcCalibExtrinsicParams(kPose));
        const qc2XformHandle inv = x->inverse();
        std::vector<qc2Vect> image;
        x->mapPoints(plane, image);
        ASSERT_EQ(image.size(), plane.size());
        std::vector<qc2Vect> back = image;
        inv->mapPoints(back, back);
        for (std::size_t i = 0; i < plane.size(); ++i) {
            const qc2Vect one = x->mapPoint(plane[i]), oneBack = inv->mapPoint(image[i]);
            EXPECT_EQ(image[i].x, one.x) << i;
            EXPECT_EQ(image[i].y, one.y) << i;
            EXPECT_NEAR(back[i].x, oneBack.x, 1e-11) << i;
            EXPECT_NEAR(back[i].y, oneBack.y, 1e-11) << i;
        }
    }
    // Depth 0 at the third point: the points before it are mapped, the one after is not.
    auto tilted = std::make_unique<qc2XformCalib2>();
    tilted->setParameters(qcCalibIntrinsicParams(),
                          qcCalibExtrinsicParams(qn_CalibPose{0, 0.3, 0, 0, 0, 0.3}));
    const qn_Mat3& R = tilted->calibration().rotation;
    const qc2Vect bad{-tilted->calibration().translation.z / R.m20, 0.0};
    EXPECT_THROW(tilted->mapPoint(bad), qc2XformCalib2Defs::MapsToInfinity);
    const std::vector<qc2Vect> in = {{0.1, 0.0}, {0.2, 0.1}, bad, {0.3, 0.3}};
    std::vector<qc2Vect> out(4, qc2Vect(7, 7));
    EXPECT_THROW(tilted->mapPoints(in, out), qc2XformCalib2Defs::MapsToInfinity);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].x, tilted->mapPoint(in[i]).x) << i;
        EXPECT_EQ(out[i].y, tilted->mapPoint(in[i]).y) << i;
    }
    EXPECT_EQ(out[3].x, 7.0);
}

TEST(Calib2, InverseCloneAndCompose) {
    const auto x = camera();
    const qc2XformHandle inv = x->inverse();
    const auto* ic = dynamic_cast<const qc2XformCalib2*>(inv.get());
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(ic->intrinsicParams().scale(), qc2Vect(1, 1));  // the defaults
    EXPECT_EQ(ic->extrinsicParams().translation(), qc3Vect(0, 0, 1));
    for (const qc2Vect& p : target()) {
        const qc2Vect back = inv->mapPoint(x->mapPoint(p));
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    const qc2XformHandle invInv = inv->inverse();
    expectSameMapping(*invInv, *x, target(), 1e-6);

    const qc2XformHandle copy = x->clone();
    const auto* cc = dynamic_cast<const qc2XformCalib2*>(copy.get());
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->intrinsicParams().scale(), x->intrinsicParams().scale());
    EXPECT_EQ(cc->intrinsicParams().distortionCoefficients(),
              x->intrinsicParams().distortionCoefficients());
    EXPECT_EQ(cc->extrinsicParams().translation(), x->extrinsicParams().translation());
    expectSameMapping(*copy, *x, target(), 0);

    const qc2XformHandle c = x->compose(*newLinear(0.01, 0, 1, 0, 0, 1));
    ASSERT_NE(dynamic_cast<const qc2XformComposed*>(c.get()), nullptr);
    EXPECT_EQ(c->mapPoint({0, 0}), x->mapPoint({0.01, 0}));

    // An inverse stores and loads, mapping as before.
    const Bytes b = body(const_cast<qc2XformBase&>(*inv));
    const auto l = loaded(b);
    expectSameMapping(*l, *inv, imagePoints(*x), 1e-9);
}

TEST(Calib2, Failures) {
    // Depth 0 at the point: the camera sits in the target plane.
    qcCalibExtrinsicParams inPlane(qn_CalibPose{0, 0, 0, 0, 0, 0});
    auto x = std::make_unique<qc2XformCalib2>();
    x->setParameters(qcCalibIntrinsicParams(), inPlane);
    EXPECT_EQ(thrownText([&] {
                  x->mapPoint({0, 0});
              }),
              L"qc2XformCalib2Defs::MapsToInfinity: Division by zero");

    // Loaded state flags without the rotation bit: no inverse.
    qc2XformCalib2 def;
    Bytes b = body(def);
    const std::size_t stateAt = b.size() - 6;
    ASSERT_EQ(b[stateAt], 0x0F);
    b[stateAt] = 0x0D;
    const auto l = loaded(b);
    EXPECT_THROW(l->inverse(), qcMathError::Singular);

    // A numeric calibration with intrinsics but no pose.
    Numeric n;
    n.c.state &= ~qn_kCalibPoseValid;
    EXPECT_EQ(thrownText([&] { qc2XformCalib2 y(n.c); }),
              L"qc2XformCalib2Defs::BadParams: Extrinsic parameters not computed");
    // With model 7 it constructs, and both records keep their defaults.
    Numeric seven;
    NumericIntrinsics in7(7, {});
    ASSERT_EQ(qn_calibSetFromParameters(&seven.c, &in7.in, &kPose), 0u);
    seven.c.state &= ~qn_kCalibPoseValid;
    const qc2XformCalib2 y(seven.c);
    EXPECT_EQ(y.intrinsicParams().scale(), qc2Vect(1, 1));
    EXPECT_EQ(y.extrinsicParams().translation(), qc3Vect(0, 0, 1));
}

TEST(Calib2, FromANumericCalibrationTakesItsRecords) {
    Numeric n;
    NumericIntrinsics in(5, {0.3, -0.01, 0.02}, 600);
    ASSERT_EQ(qn_calibSetFromParameters(&n.c, &in.in, &kPose), 0u);
    const qc2XformCalib2 x(n.c);
    EXPECT_EQ(x.intrinsicParams().scale(), qc2Vect(600, 600));
    EXPECT_EQ(x.intrinsicParams().distortionModel(), 5u);
    EXPECT_EQ(x.extrinsicParams().pose().b, kPose.b);
    EXPECT_NE(&x.calibration(), &n.c);
    qn_Vec2 q;
    const qn_Vec2 p{0.1, -0.05};
    ASSERT_EQ(qn_calibMapPoint(&n.c, &p, &q), 0u);
    EXPECT_EQ(x.mapPoint({0.1, -0.05}), qc2Vect(q.x, q.y));
}

// The bytes of a multi-view calibration solved with `model`, as version 2 writes them.
Bytes multiViewBody(std::uint32_t model, int pairCount = 100) {
    Numeric n;
    solve(&n.c, model, pairCount);
    qc2XformCalib2 x(n.c);
    return body(x);
}

TEST(Calib2, MultiViewArchivesAreSolvedAgain) {
    // Version 2 solves with the model written.
    Numeric five;
    solve(&five.c, 5);
    const qc2XformCalib2 reference5(five.c);
    const Bytes v2 = [&] {
        qc2XformCalib2 x(five.c);
        return body(x);
    }();
    ASSERT_EQ(Bytes(v2.end() - 4, v2.end()), le32(5));
    const auto l2 = loaded(v2);
    EXPECT_EQ(l2->calibration().homography, 1);
    std::uint32_t model = 0;
    qn_calibGetDistortionModel(&l2->calibration(), &model);
    EXPECT_EQ(model, 5u);
    expectSameMapping(*l2, reference5, target(), 1e-9);
    EXPECT_EQ(body(*l2), v2);

    // Version 1 has no model item and solves with model 3.
    Bytes v1(v2.begin(), v2.end() - 4);
    v1[0] = 1;
    Numeric three;
    solve(&three.c, 3);
    const qc2XformCalib2 reference3(three.c);
    const auto l1 = loaded(v1);
    qn_calibGetDistortionModel(&l1->calibration(), &model);
    EXPECT_EQ(model, 3u);
    expectSameMapping(*l1, reference3, target(), 1e-9);
}

// The version-0 body of a forward single-view model-3 calibration stored as version 2 (`v2`)
// with coefficient k. Version 2 after its three version bytes: direction (4), rotation (81),
// translation (25), affine (60), kc (13), intrinsic record (60), extrinsic record (51), state
// (2), multi-view flag (4).
Bytes versionZeroBody(const Bytes& v2, double k) {
    Bytes v0 = {0x00, 0x00, 0x00, 0x01};
    std::size_t at = 3 + 4;
    v0.insert(v0.end(), v2.begin() + at, v2.begin() + at + 81 + 25 + 60);
    at += 81 + 25 + 60;
    v0 = cat(v0, doubles({k}));
    at += 13;
    v0.insert(v0.end(), v2.begin() + at, v2.begin() + at + 60 + 51 + 2);
    v0.push_back(0x00);
    return v0;
}

TEST(Calib2, VersionZeroLoads) {
    // A single-view calibration of version 0: set again from its records.
    const auto x = camera();
    const Bytes v0 = versionZeroBody(body(*x), -0.28);
    const auto l = loaded(v0);
    expectSameMapping(*l, *x, target(), 1e-9);
    EXPECT_EQ(l->calibration().direction, 1);

    // A multi-view one of version 0: its pairs follow, solved with model 3.
    const Bytes mv = multiViewBody(3);
    const std::size_t pairsAt = 3 + 4 + 81 + 25 + 60 + 13 + 60 + 51 + 2 + 4;
    Bytes mv0(v0.begin(), v0.end() - 1);
    mv0.push_back(0x01);
    mv0.insert(mv0.end(), mv.begin() + pairsAt, mv.end() - 4);
    Numeric three;
    solve(&three.c, 3);
    const qc2XformCalib2 reference(three.c);
    expectSameMapping(*loaded(mv0), reference, target(), 1e-9);
}

TEST(Calib2, PointPairItemsAreChecked) {
    const std::size_t pairsAt = 3 + 4 + 81 + 25 + 60 + 13 + 60 + 51 + 2 + 4;
    // Eight pairs do not solve.
    const Bytes eight = multiViewBody(3, 100);
    Bytes b(eight.begin(), eight.begin() + pairsAt);
    b = cat(b, le32(8));
    b.insert(b.end(), eight.begin() + pairsAt + 4, eight.begin() + pairsAt + 4 + 8 * 34);
    b = cat(b, le32(3));
    EXPECT_EQ(thrownText([&] { loaded(b); }),
              L"qc2XformCalib2Defs::InsufficientPoints: The number of points in each "
              L"correspondence must be >= 9");
    // Counts beyond the pairs there end at the end of the archive without reserving for the
    // count; negative ones are refused.
    for (q_UInt32 count : {0x7FFFFFFFu, 101u}) {
        Bytes c(eight.begin(), eight.begin() + pairsAt);
        c = cat(cat(c, le32(count)), Bytes(eight.begin() + pairsAt + 4, eight.end() - 4));
        EXPECT_EQ(thrownCode([&] { loaded(c); }), code::Eof) << count;
    }
    Bytes negative(eight.begin(), eight.begin() + pairsAt);
    negative = cat(negative, le32(0xFFFFFFFFu));
    EXPECT_EQ(thrownCode([&] { loaded(negative); }), code::BadContent);
}

// A model-6 calibration (the camera/plane model) that was never used.
std::unique_ptr<qc2XformCalib2> scanCamera() {
    Numeric n;
    NumericIntrinsics in(6, {0.0, 0.002, -0.6, 0.05, 0.1, 0.0, 0.01, 0.002}, 1);
    const qn_CalibPose pose{0.15, -0.1, 0.05, 0.02, -0.03, 1.5};
    EXPECT_EQ(qn_calibSetFromParameters(&n.c, &in.in, &pose), 0u);
    return std::make_unique<qc2XformCalib2>(n.c);
}

std::vector<qc2Vect> planePoints() {
    std::vector<qc2Vect> out;
    for (int i = 0; i < 64; ++i) out.push_back({-0.3 + 0.01 * i, 0.25 - 0.008 * i});
    return out;
}

TEST(Calib2, CameraModelCalibrationStoresAndLoads) {
    const auto x = scanCamera();
    const Bytes b = body(*x);
    const auto l = loaded(b);
    expectSameMapping(*l, *x, planePoints(), 1e-9);
    const qc2XformHandle inv = x->inverse();
    const qc2Vect p(0.1, -0.2);
    const qc2Vect back = inv->mapPoint(x->mapPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
}

// Many threads map one fresh camera-model calibration (which builds its model on first use)
// and one perspective transform; each gets what one thread alone gets.
TEST(Calib2, ThreadsShareAFreshCameraModelCalibration) {
    const std::vector<qc2Vect> points = planePoints();
    std::vector<qc2Vect> reference;
    {
        const auto r = scanCamera();
        for (const qc2Vect& p : points) reference.push_back(r->mapPoint(p));
    }
    qc3Matrix h;
    h.setElement(2, 0, 0.01);
    h.setElement(0, 1, 0.3);
    const qc2XformHandle persp = new qc2XformPerspective(h);
    std::vector<qc2Vect> perspReference;
    for (const qc2Vect& p : points) perspReference.push_back(persp->mapPoint(p));

    const qc2XformHandle shared(scanCamera().release());
    std::vector<std::vector<qc2Vect>> got(8), gotPersp(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (const qc2Vect& p : points) {
                got[t].push_back(shared->mapPoint(p));
                gotPersp[t].push_back(persp->mapPoint(p));
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(got[t], reference) << t;
        EXPECT_EQ(gotPersp[t], perspReference) << t;
    }
}

}  // namespace

namespace {

// The archive of one object through a pointer record, with its body replaced by `body`.
Bytes seedWithBody(qc2XformBase& x, const Bytes& body) {
    StoreArchive s;
    s.archive.archivePersistentPointer(&x, nullptr);
    s.archive.finishQuietly();
    const Bytes all = s.bytes(), own = objectBody(x);
    Bytes seed(all.begin(), all.end() - static_cast<std::ptrdiff_t>(own.size()));
    return cat(seed, body);
}

// Perspective and calibration archives of every version: seeds of the archive-loading fuzz
// target.
TQX_FUZZ_SEEDS(PerspectiveAndCalibrationArchives, "archive_load", "persp_calib") {
    qc3Matrix h;
    h.setElement(2, 0, 0.01);
    h.setElement(0, 2, 3);
    qc2XformPerspective persp(h), identity;
    const auto cam = camera();
    Numeric n;
    solve(&n.c, 5);
    qc2XformCalib2 multi(n.c);
    const auto scan = scanCamera();
    const qc2XformHandle inv = cam->inverse();
    for (qc2XformBase* x :
         std::initializer_list<qc2XformBase*>{&persp, &identity, cam.get(), &multi, scan.get(),
                                              const_cast<qc2XformBase*>(inv.get())})
        seeds.push_back(seedWithBody(*x, objectBody(*x)));
    // Version 1 of the multi-view calibration: no model item.
    Bytes v1 = objectBody(multi);
    v1.resize(v1.size() - 4);
    v1[0] = 1;
    seeds.push_back(seedWithBody(multi, v1));
    seeds.push_back(seedWithBody(*cam, versionZeroBody(objectBody(*cam), -0.28)));
    qc2XformPerspectiveDefs::BadParams bad(L"bad");
    StoreArchive e;
    e.archive.archivePersistentPointer(&bad, nullptr);
    e.archive.finishQuietly();
    seeds.push_back(e.bytes());
}

}  // namespace
