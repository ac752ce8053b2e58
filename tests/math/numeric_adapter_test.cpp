// Library transforms to numeric transform objects and back: each kind, the wrapper kind driven
// from numeric code, and what failures leave behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <vector>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_camera_model.h>
#include <tqx/numeric/qn_tps.h>
#include <tqx/perspective/qip_perspective.h>

#include "tests/math/xform_support.h"

using namespace xform_test;

namespace {

// A kernel handle released at the end of the scope.
struct NumericHandle {
    qk_Handle h = nullptr;
    NumericHandle() = default;
    NumericHandle(const NumericHandle&) = delete;
    ~NumericHandle() { qk_handleRelease(&h); }
    qn_Xform2d* object() const { return qn_xform2dObject(&h); }
};

// A non-linear transform that counts its live objects and can be told to fail.
class Probe : public Bend {
  public:
    static inline std::atomic<int> live{0};
    // Clones of every probe fail while set.
    static inline std::atomic<bool> failClones{false};
    explicit Probe(bool failMap = false) : failMap_(failMap) { ++live; }
    Probe(const Probe& o) : Bend(o), failMap_(o.failMap_) { ++live; }
    ~Probe() override { --live; }
    qc2Vect mapPoint(const qc2Vect& p) const override {
        if (failMap_) throw qcMathError::Singular();
        return Bend::mapPoint(p);
    }
    qc2XformHandle clone() const override {
        if (failClones) throw std::bad_alloc();
        return new Probe(*this);
    }

  private:
    bool failMap_;
};

const qn_Affine2 kShift{1, 0, 1, 0, 0, 1};

qn_Vec2 mapNumeric(const qk_Handle& h, qn_Vec2 p) {
    qn_Vec2 out{};
    EXPECT_EQ(qn_xform2dMapPoint(&h, &p, &out), qn_kOk);
    return out;
}

TEST(NumericAdapter, LinearBothWays) {
    const qn_Affine2 record{1, 2, 3, 4, 5, 6};
    NumericHandle n;
    ASSERT_EQ(qn_xform2dCreateAffine(&n.h, &record), qn_kOk);
    const qc2XformHandle x = qf_xformFromNumeric(n.h);
    ASSERT_NE(dynamic_cast<const qc2XformLinear*>(x.get()), nullptr);
    EXPECT_TRUE(sameValues(dynamic_cast<const qc2XformLinear&>(*x), linear(1, 2, 3, 4, 5, 6)));

    NumericHandle back;
    qf_xformToNumeric(*x, &back.h);
    ASSERT_NE(back.object(), nullptr);
    EXPECT_EQ(back.object()->ops, nullptr);  // a plain affine
    EXPECT_EQ(back.object()->affine.m10, 5);

    // An empty handle is the identity.
    const qk_Handle empty = nullptr;
    const qc2XformHandle id = qf_xformFromNumeric(empty);
    ASSERT_NE(dynamic_cast<const qc2XformLinear*>(id.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<const qc2XformLinear&>(*id).affine().isIdentity());
}

TEST(NumericAdapter, DeformationsTravelAsSplines) {
    const qc2XformDeform d(kBent, kSquare, 0);
    NumericHandle n;
    qf_xformToNumeric(d, &n.h);
    std::uint32_t spline = 0;
    qn_xform2dIsThinPlateSpline(&n.h, &spline);
    EXPECT_EQ(spline, 1u);
    const qn_Vec2 q = mapNumeric(n.h, {3, 4});
    EXPECT_EQ(qc2Vect(q.x, q.y), d.mapPoint({3, 4}));

    const qc2XformHandle back = qf_xformFromNumeric(n.h);
    const auto* bd = dynamic_cast<const qc2XformDeform*>(back.get());
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(bd->toPoints(), kBent);
    EXPECT_EQ(back->mapPoint({3, 4}), d.mapPoint({3, 4}));

    // A fresh inverse converts solved.
    const qc2XformHandle inv = d.inverse();
    NumericHandle ni;
    qf_xformToNumeric(*inv, &ni.h);
    EXPECT_NE(reinterpret_cast<qn_ThinPlateSpline*>(ni.object())->valid, 0);
    const qn_Vec2 p = mapNumeric(ni.h, {12, 13});
    EXPECT_NEAR(p.x, 10, 1e-9);
    EXPECT_NEAR(p.y, 10, 1e-9);
}

// A forward calibration with lens distortion (model 3) or, for model 6, a camera-model one that
// builds its model on first use.
qc2XformHandle calibration(std::uint32_t model) {
    qn_CalibXform n;
    EXPECT_EQ(qn_calibInit(&n), qn_kOk);
    qn_CalibIntrinsics in;
    const std::vector<double> kc =
        model == 6 ? std::vector<double>{0.0, 0.002, -0.6, 0.05, 0.1, 0.0, 0.01, 0.002}
                   : std::vector<double>{-0.28};
    const double f = model == 6 ? 1 : 800;
    EXPECT_EQ(qn_calibIntrinsicsSet(&in, f, f, 0, 320, 240, model, kc.data()), qn_kOk);
    const qn_CalibPose pose{0.15, -0.1, 0.05, 0.02, -0.03, 1.5};
    EXPECT_EQ(qn_calibSetFromParameters(&n, &in, &pose), qn_kOk);
    qc2XformHandle x = new qc2XformCalib2(n);
    qn_calibIntrinsicsRelease(&in);
    qn_calibRelease(&n);
    return x;
}

qc2XformHandle perspective() {
    qc3Matrix h;
    h.setElement(0, 1, 0.3);
    h.setElement(1, 2, -2);
    h.setElement(2, 0, 0.01);
    return new qc2XformPerspective(h);
}

std::vector<qc2Vect> samplePoints() {
    std::vector<qc2Vect> out;
    for (int i = 0; i < 16; ++i) out.push_back({-0.3 + 0.04 * i, 0.25 - 0.03 * i});
    return out;
}

bool isKind(const qk_Handle& h, qk_Status (*test)(const qk_Handle*, std::uint32_t*)) {
    std::uint32_t kind = 7;
    EXPECT_EQ(test(&h, &kind), qn_kOk);
    return kind == 1;
}

// Calibrations (either way round) and perspective transforms go into numeric code as copies of
// their own numeric objects and come back as their classes, mapping alike.
TEST(NumericAdapter, CalibrationsAndPerspectivesTravelAsTheirOwnKinds) {
    const qc2XformHandle forward = calibration(3);
    const qc2XformHandle cases[] = {forward, forward->inverse(), calibration(6), perspective()};
    for (const qc2XformHandle& x : cases) {
        const auto* calib = dynamic_cast<const qc2XformCalib2*>(x.get());
        const auto* persp = dynamic_cast<const qc2XformPerspective*>(x.get());
        // Image points for the inverse, plane points for the others.
        std::vector<qc2Vect> points = samplePoints();
        if (calib != nullptr && calib->calibration().direction == 0)
            for (qc2Vect& p : points) p = forward->mapPoint(p);
        SCOPED_TRACE(calib != nullptr ? calib->calibration().direction : -1);
        NumericHandle n;
        qf_xformToNumeric(*x, &n.h);
        ASSERT_NE(n.object(), nullptr);
        EXPECT_EQ(isKind(n.h, qn_xform2dIsCalibration), calib != nullptr);
        EXPECT_EQ(isKind(n.h, qip_isPerspective), persp != nullptr);
        // A copy: not the library object's own.
        EXPECT_NE(n.object(),
                  calib != nullptr ? &calib->calibration().base : &persp->perspective().base);
        for (const qc2Vect& p : points) {
            const qn_Vec2 q = mapNumeric(n.h, {p.x, p.y});
            EXPECT_EQ(qc2Vect(q.x, q.y), x->mapPoint(p));
        }

        const qc2XformHandle back = qf_xformFromNumeric(n.h);
        const qc2XformBase &rebuilt = *back, &original = *x;
        EXPECT_EQ(typeid(rebuilt), typeid(original));
        for (const qc2Vect& p : points) EXPECT_EQ(back->mapPoint(p), x->mapPoint(p));
        if (calib != nullptr) {
            // The records are taken from the numeric object (an inverse's library records are
            // the defaults).
            const auto& b = dynamic_cast<const qc2XformCalib2&>(*back);
            const qc2XformCalib2 direct(calib->calibration());
            EXPECT_NE(&b.calibration(), &calib->calibration());
            EXPECT_EQ(b.intrinsicParams().distortionModel(),
                      direct.intrinsicParams().distortionModel());
            EXPECT_EQ(b.extrinsicParams().pose().a, direct.extrinsicParams().pose().a);
        } else {
            EXPECT_EQ(dynamic_cast<const qc2XformPerspective&>(*back).matrix().element(2, 0), 0.01);
        }
    }

    // An affine perspective object is linear, and comes back as a linear transform.
    NumericHandle affine;
    qf_xformToNumeric(qc2XformPerspective(), &affine.h);
    EXPECT_TRUE(isKind(affine.h, qip_isPerspective));
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(qf_xformFromNumeric(affine.h).get()), nullptr);
}

// A calibration that numeric code made without a pose cannot be a calibration transform.
TEST(NumericAdapter, ANumericCalibrationWithoutAPoseIsRefused) {
    qn_CalibXform c;
    ASSERT_EQ(qn_calibInit(&c), qn_kOk);
    qn_CalibIntrinsics in;
    const double k = -0.2;
    ASSERT_EQ(qn_calibIntrinsicsSet(&in, 800, 800, 0, 320, 240, 3, &k), qn_kOk);
    const qn_CalibPose pose{0.1, 0, 0, 0, 0, 1};
    ASSERT_EQ(qn_calibSetFromParameters(&c, &in, &pose), qn_kOk);
    c.state &= ~qn_kCalibPoseValid;
    NumericHandle n;
    ASSERT_EQ(qn_xform2dCloneToNewHandle(&n.h, &c.base), qn_kOk);
    EXPECT_THROW(qf_xformFromNumeric(n.h), qc2XformCalib2Defs::BadParams);
    qn_calibIntrinsicsRelease(&in);
    qn_calibRelease(&c);
}

// Threads convert and map one fresh camera-model calibration, which builds its model on its
// first use: every clone and every mapping equals what one thread alone gets.
TEST(NumericAdapter, ThreadsConvertAFreshCameraModelCalibration) {
    const std::vector<qc2Vect> points = samplePoints();
    std::vector<qc2Vect> reference;
    {
        const qc2XformHandle r = calibration(6);
        for (const qc2Vect& p : points) reference.push_back(r->mapPoint(p));
    }
    const qc2XformHandle shared = calibration(6);
    std::vector<std::vector<qc2Vect>> got(8), gotNumeric(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (const qc2Vect& p : points) {
                NumericHandle n;
                qf_xformToNumeric(*shared, &n.h);
                const qn_Vec2 q = mapNumeric(n.h, {p.x, p.y});
                gotNumeric[t].push_back({q.x, q.y});
                got[t].push_back(shared->mapPoint(p));
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(got[t], reference) << t;
        EXPECT_EQ(gotNumeric[t], reference) << t;
    }
}

TEST(NumericAdapter, OtherKindsTravelAsWrappersAndComeBackAsTheClone) {
    const qc2XformHandle part = newLinear(1, 0, 1, 0, 0, 1);
    const qc2XformHandle bend = new Bend();
    const qc2XformComposed c(*part, *bend, false, false);
    NumericHandle n;
    qf_xformToNumeric(c, &n.h);
    ASSERT_NE(n.object(), nullptr);
    EXPECT_EQ(n.object()->ops, qf_numericWrapperTable());
    const qc2XformBase* held = qf_numericWrapped(n.object());
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &c);

    const qc2XformHandle back = qf_xformFromNumeric(n.h);
    EXPECT_EQ(back.get(), held);
    // The clone shares the parts of the transform it was made from.
    EXPECT_EQ(dynamic_cast<const qc2XformComposed&>(*back).parts()[0].get(), part.get());
    EXPECT_EQ(back->refCount(), 2);  // the wrapper's own reference and ours
}

TEST(NumericAdapter, AWrapperAnswersNumericCode) {
    const Bend bend;
    NumericHandle n;
    qf_xformToNumeric(bend, &n.h);
    const qn_Vec2 q = mapNumeric(n.h, {1, 2});
    EXPECT_EQ(qc2Vect(q.x, q.y), bend.mapPoint({1, 2}));
    std::uint32_t linearFlag = 7;
    EXPECT_EQ(qn_xform2dIsLinear(&n.h, &linearFlag), qn_kOk);
    EXPECT_EQ(linearFlag, 0u);
    qn_Affine2 a{};
    const qn_Vec2 at{1, 2};
    EXPECT_EQ(qn_xform2dLinearApprox(&n.h, &at, &a), qn_kOk);
    EXPECT_EQ(a.m01, 4);  // d/dy of x + y² at y = 2
    EXPECT_EQ(qn_xform2dLinearApprox(&n.h, nullptr, &a), 0x80000585u);

    // Compose with a numeric affine: a new wrapper of bend after the affine.
    const qn_Affine2 shift{1, 0, 1, 0, 0, 1};
    NumericHandle s, composed;
    ASSERT_EQ(qn_xform2dCreateAffine(&s.h, &shift), qn_kOk);
    ASSERT_EQ(n.object()->ops->compose(n.object(), s.object(), &composed.h), qn_kOk);
    EXPECT_EQ(composed.object()->ops, qf_numericWrapperTable());
    const qn_Vec2 r = mapNumeric(composed.h, {1, 2});
    EXPECT_EQ(qc2Vect(r.x, r.y), bend.mapPoint({2, 2}));
    EXPECT_EQ(s.object()->header.ownCount, 1u);  // the temporary reference is gone

    // Clone through the generic entry; invert fails as the transform does, and the output
    // handle keeps what it held.
    NumericHandle cl;
    ASSERT_EQ(qn_xform2dCloneHandle(&n.h, &cl.h), qn_kOk);
    EXPECT_NE(qf_numericWrapped(cl.object()), qf_numericWrapped(n.object()));
    EXPECT_EQ(mapNumeric(cl.h, {1, 2}).x, q.x);
    qk_Object* before = cl.h;
    EXPECT_EQ(qn_xform2dInvertHandle(&n.h, &cl.h), 0x80000000u);
    EXPECT_EQ(cl.h, before);
    // An inverse that works: a wrapper of two invertible linear parts.
    const qc2XformHandle l1 = newLinear(1, 0, 2, 0, 0, 2);
    const qc2XformComposed twoLinear(*l1, *newLinear(0, 1, 1, 0, 0, 1), false, true);
    NumericHandle w, inv;
    qf_wrapXformForNumeric(twoLinear, &w.h);
    ASSERT_EQ(qn_xform2dInvertHandle(&w.h, &inv.h), qn_kOk);
    const qn_Vec2 there = mapNumeric(w.h, {3, 4});
    const qn_Vec2 back = mapNumeric(inv.h, there);
    EXPECT_EQ(qc2Vect(back.x, back.y), qc2Vect(3, 4));
}

TEST(NumericAdapter, FailuresBecomeStatusesAndLeaveNothingBehind) {
    const int live = Probe::live;
    {
        NumericHandle n;
        qf_xformToNumeric(Probe(true), &n.h);
        EXPECT_EQ(Probe::live, live + 1);  // the wrapper's clone
        const qn_Vec2 p{1, 2};
        qn_Vec2 out{};
        EXPECT_EQ(qn_xform2dMapPoint(&n.h, &p, &out), 0x80000000u);
    }
    // The last numeric reference took the clone with it.
    EXPECT_EQ(Probe::live, live);

    NumericHandle w;
    qf_xformToNumeric(Probe(), &w.h);
    // A clone that throws: no handle, no block, no transform left.
    Probe::failClones = true;
    NumericHandle n;
    EXPECT_THROW(qf_xformToNumeric(Probe(), &n.h), std::bad_alloc);
    EXPECT_EQ(n.h, nullptr);
    EXPECT_EQ(Probe::live, live + 1);
    // NumericHandle code gets a status, and its output handle keeps what it held.
    NumericHandle out;
    ASSERT_EQ(qn_xform2dCreateAffine(&out.h, &kShift), qn_kOk);
    qk_Object* held = out.h;
    EXPECT_EQ(w.object()->ops->clone(w.object(), &out.h), 0x80000000u);
    EXPECT_EQ(w.object()->ops->compose(w.object(), w.object(), &out.h), 0x80000000u);
    EXPECT_EQ(out.h, held);
    Probe::failClones = false;
    EXPECT_EQ(w.object()->ops->clone(w.object(), &out.h), qn_kOk);
    EXPECT_EQ(qf_numericWrapped(out.object())->mapPoint({1, 2}), Probe().mapPoint({1, 2}));
}

// A numeric composed object whose head is applied first comes back as a composed transform
// whose last part is that head.
TEST(NumericAdapter, NumericComposedObjects) {
    const qn_Affine2 a{1, 0, 2, 0, 0, 2};
    NumericHandle affine, spline, composed;
    ASSERT_EQ(qn_xform2dCreateAffine(&affine.h, &a), qn_kOk);
    const qc2XformDeform d(kBent, kSquare, 0);
    qf_xformToNumeric(d, &spline.h);
    void* block = nullptr;
    ASSERT_EQ(qk_allocZeroed(sizeof(qn_ComposedXform2d), &block), qk_kOk);
    auto* c = static_cast<qn_ComposedXform2d*>(block);
    // [affine, spline]: the affine applies first.
    ASSERT_EQ(qn_composedXform2dInit(c, spline.object(), affine.object()), qn_kOk);
    ASSERT_EQ(qk_handleInit(&composed.h, &c->base.header), qk_kOk);

    const qc2XformHandle x = qf_xformFromNumeric(composed.h);
    const auto* xc = dynamic_cast<const qc2XformComposed*>(x.get());
    ASSERT_NE(xc, nullptr);
    ASSERT_EQ(xc->parts().size(), 2u);
    EXPECT_NE(dynamic_cast<const qc2XformDeform*>(xc->parts()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(xc->parts()[1].get()), nullptr);
    EXPECT_EQ(x->mapPoint({1, 2}), d.mapPoint({3, 4}));
    const qn_Vec2 q = mapNumeric(composed.h, {1, 2});
    EXPECT_EQ(qc2Vect(q.x, q.y), x->mapPoint({1, 2}));
}

TEST(NumericAdapter, AnUnknownNonLinearKindIsNotImplemented) {
    qn_CameraPlaneModel model;
    ASSERT_EQ(qn_cameraPlaneModelInit(&model), qn_kOk);
    qn_AxisMap axis = model.core.axis;
    axis.k = 1e-3;  // a lens term makes the model non-linear
    ASSERT_EQ(qn_cameraPlaneCoreSetAxis(&model.core, &axis), qn_kOk);
    NumericHandle n;
    ASSERT_EQ(qn_xform2dCloneToNewHandle(&n.h, &model.base), qn_kOk);
    std::uint32_t linearFlag = 1;
    ASSERT_EQ(qn_xform2dIsLinear(&n.h, &linearFlag), qn_kOk);
    ASSERT_EQ(linearFlag, 0u);
    EXPECT_EQ(thrownCode([&] { qf_xformFromNumeric(n.h); }), 0x10000F30u);
}

}  // namespace
