/*
 * Checks the 3D point transforms: empty handles, plain affines, rotations, rigid motions, a probe
 * kind defined here and composed chains of them. Cases compose transforms with the second operand
 * applied first, then look into the step list of the result for kinds and order, and compare
 * mapped points with hand-worked values or an affine record. Composing copies a step into the
 * chain, while cloning a chain shares its steps, and the reference counts are checked for both.
 * The probe can be curved or refuse to be cloned, which reaches the nonlinear and failing paths. A
 * count of live probes must be back at zero after each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_rigid3d.h>
#include <tqx/numeric/qn_xform3d.h>

#include "xform_probe.h"

namespace {

using qn_test::Handle;
using qn_test::refCount;

// A 3D kind for tests: p -> (x + dx + k x^2, y, z), linear when k is 0, counting its live
// objects; its clone fails with cloneStatus.
struct Probe3 {
    // Must stay the first member: the library hands the slots a qn_Xform3d pointer, and probeOf
    // casts it straight back to Probe3.
    qn_Xform3d base;
    double dx, k;
    qk_Status cloneStatus;
};

// The count goes up in newProbe3d and down in probeDestroy, so probes that the library makes
// through the clone and invert slots are counted as well.
int& probes3dAlive() {
    static int alive = 0;
    return alive;
}

// Set as the destroy entry of the object table, so it runs when a probe's reference count runs
// out. It frees the block allocated in newProbe3d.
qk_Status probeDestroy(void** payloadField, std::uint64_t) {
    --probes3dAlive();
    return qk_free(payloadField);
}

// Declared ahead because of a cycle: newProbe3d needs the operation table, and the table's invert
// and clone slots call newProbe3d.
const qn_Xform3dOps* probeOps();

qk_Status newProbe3d(qk_Handle* out, double dx, double k = 0.0, qk_Status cloneStatus = qn_kOk) {
    // The table and descriptor are static because each probe keeps pointing at them, and a probe
    // may outlive the call that made it.
    static const qk_ObjectTable table = {probeDestroy, qk_objectAddRefAtomic,
                                         qk_objectReleaseAtomic};
    static const qk_ObjectDescriptor descriptor = {0, nullptr, &table};
    void* block = nullptr;
    qk_Status st = qk_allocZeroed(sizeof(Probe3), &block);
    // Returns before the live count is raised, so a failed allocation leaves the count and out
    // untouched.
    if (qk_failed(st)) return st;
    auto* p = static_cast<Probe3*>(block);
    qn_xform3dInit(&p->base, probeOps(), &descriptor);
    p->dx = dx;
    p->k = k;
    p->cloneStatus = cloneStatus;
    ++probes3dAlive();
    // A new probe ends up with a count of 1, which belongs to out.
    // FailingOperationsLeaveTheOutputAsItWas relies on that number.
    return qk_handleAssign(out, &p->base.header);
}

Probe3* probeOf(qn_Xform3d* o) {
    return reinterpret_cast<Probe3*>(o);
}

// The whole result is built before it is stored, so in and out may be the same point. With dx = 1
// and k = 0.5, x = 2 maps to 2 + 1 + 2 = 5.
qk_Status probeMap(qn_Xform3d* o, const qn_Vec3* in, qn_Vec3* out) {
    const Probe3* p = probeOf(o);
    *out = {in->x + p->dx + p->k * in->x * in->x, in->y, in->z};
    return qn_kOk;
}

const qn_Xform3dOps* probeOps() {
    // The slots are filled by position: map one point, map many, is linear, linear approximation,
    // compose, invert, clone. Invert negates dx and takes no account of k, so it is a true inverse
    // only for a probe whose k is 0.
    static const qn_Xform3dOps ops = {
        probeMap,
        [](qn_Xform3d* o, std::int32_t n, const qn_Vec3* in, qn_Vec3* out) {
            for (std::int32_t i = 0; i < n; ++i) probeMap(o, &in[i], &out[i]);
            return qn_kOk;
        },
        [](qn_Xform3d* o, std::uint32_t* out) {
            *out = probeOf(o)->k == 0.0 ? 1u : 0u;
            return qn_kOk;
        },
        [](qn_Xform3d* o, const qn_Vec3* pt, qn_Affine3* out) {
            const Probe3* p = probeOf(o);
            // Without a point the approximation is taken at x = 0, where the slope is 1 whatever k
            // is. For a probe with k = 0 the choice makes no difference.
            const double x = pt != nullptr ? pt->x : 0.0;
            // d is the slope of x + dx + k x^2. The translation is then chosen so that the line
            // meets the curve at x: for dx = 1, k = 0.5 and x = 2 the slope is 3 and the value 5,
            // so the translation is 5 - 3 * 2 = -1.
            const double d = 1.0 + 2.0 * p->k * x;
            *out = {x + p->dx + p->k * x * x - d * x, 0, 0, {d, 0, 0, 0, 1, 0, 0, 0, 1}};
            return qn_kOk;
        },
        qn_xform3dComposeObjects,
        [](qn_Xform3d* o, qk_Handle* out) { return newProbe3d(out, -probeOf(o)->dx); },
        [](qn_Xform3d* o, qk_Handle* out) {
            const Probe3* p = probeOf(o);
            // Fails before anything is allocated, so a refused clone leaves no probe behind and
            // out unchanged.
            if (qk_failed(p->cloneStatus)) return p->cloneStatus;
            return newProbe3d(out, p->dx, p->k);
        }};
    return &ops;
}

class Xform3d : public ::testing::Test {
  protected:
    void SetUp() override { probes3dAlive() = 0; }
    void TearDown() override { EXPECT_EQ(probes3dAlive(), 0) << "probe objects still referenced"; }
};

// Starting from NaN makes a successful call that writes nothing fail the later comparison.
qn_Vec3 map(const qk_Handle* h, qn_Vec3 p) {
    qn_Vec3 out{NAN, NAN, NAN};
    EXPECT_EQ(qn_xform3dMapPoint(h, &p, &out), 0u);
    return out;
}

void expectNear(qn_Vec3 a, qn_Vec3 b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

const qn_Mat3 kId = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const qn_Affine3 kShift = {1, 0, 0, kId};
const qn_Affine3 kScale2Of3d = {0, 0, 0, {2, 0, 0, 0, 2, 0, 0, 0, 2}};
// Matrices are stored row by row, so this one gives x' = -y and y' = x: (2, 2, 3) goes to (-2, 2,
// 3).
const qn_Mat3 kRotZ90 = {0, -1, 0, 1, 0, 0, 0, 0, 1};

// A rotation object by 90 degrees about z on the heap, through the rotation's clone slot.
void newRotation(qk_Handle* out) {
    // r lives on the stack and is never put in a handle. Cloning it is what yields a counted heap
    // object that out can own.
    qn_Rotation3d r;
    qn_rotation3dInit(&r);
    ASSERT_EQ(qn_rotation3dSetMatrix(&r, &kRotZ90), 0u);
    ASSERT_EQ(qn_xform3dCloneObject(&r.base, out), 0u);
}

// The result maps p to m * p + t, so the translation is applied after the rotation. Like
// newRotation, it fills a stack object and clones that.
void newRigid(qk_Handle* out, const qn_Mat3& m, qn_Vec3 t) {
    qn_Rigid3d r;
    qn_rigid3dInit(&r);
    ASSERT_EQ(qn_rotation3dSetMatrix(&r.rotation, &m), 0u);
    qn_rigid3dSetRotation(&r, &r.rotation);
    qn_rigid3dSetTranslation(&r, &t);
    ASSERT_EQ(qn_xform3dCloneObject(&r.base, out), 0u);
}

// Returns a pointer into the step array of the composed object, with no references added. It is
// good only while h keeps that object alive. Element 0 is the step applied first.
qk_Handle* stepsOf(const Handle& h, std::int32_t* count) {
    qn_Xform3d* o = qn_xform3dObject(h.ptr());
    EXPECT_EQ(o->ops, &qn_kComposedXform3dOps);
    void* first = nullptr;
    EXPECT_EQ(qn_arrayItems(&reinterpret_cast<qn_ComposedXform3d*>(o)->steps, &first, count), 0u);
    return static_cast<qk_Handle*>(first);
}

TEST_F(Xform3d, EmptyHandleIsTheIdentity) {
    Handle empty, out;
    expectNear(map(empty.ptr(), {1, 2, 3}), {1, 2, 3}, 0.0);
    qn_Vec3 pts[2] = {{1, 2, 3}, {4, 5, 6}}, res[2];
    ASSERT_EQ(qn_xform3dMapPoints(empty.ptr(), 2, pts, res), 0u);
    expectNear(res[1], {4, 5, 6}, 0.0);
    std::uint32_t linear = 0;
    ASSERT_EQ(qn_xform3dIsLinear(empty.ptr(), &linear), 0u);
    EXPECT_EQ(linear, 1u);
    qn_Affine3 a{};
    ASSERT_EQ(qn_xform3dLinearApprox(empty.ptr(), nullptr, &a), 0u);
    EXPECT_EQ(a.m.m00, 1.0);
    // Fills out beforehand, so the null handle after the inversion shows that the old content was
    // dropped and not merely that out was never set.
    ASSERT_EQ(qn_xform3dSetAffine(out.ptr(), &kShift), 0u);
    ASSERT_EQ(qn_xform3dInvertHandle(empty.ptr(), out.ptr()), 0u);
    EXPECT_EQ(out.get(), nullptr);
}

TEST_F(Xform3d, MapPointsChecksTheCountFirst) {
    Handle plain, probe;
    ASSERT_EQ(qn_xform3dSetAffine(plain.ptr(), &kShift), 0u);
    ASSERT_EQ(newProbe3d(probe.ptr(), 1.0), 0u);
    Handle empty;
    // A zero count must succeed without touching the null pointers, and a negative count must fail
    // before a point is written. The probe and kShift would both turn p.x into 2, so p.x still
    // being 1 shows that nothing was mapped.
    for (const Handle* h : {&empty, &plain, &probe}) {
        EXPECT_EQ(qn_xform3dMapPoints(h->ptr(), 0, nullptr, nullptr), 0u);
        qn_Vec3 p{1, 1, 1};
        EXPECT_EQ(qn_xform3dMapPoints(h->ptr(), -1, &p, &p), qn_kNegativeCount);
        EXPECT_EQ(p.x, 1.0);
    }
}

TEST_F(Xform3d, TwoPlainAffinesComposeToAPlainAffine) {
    Handle shift, scale, out;
    ASSERT_EQ(qn_xform3dCreateAffine(shift.ptr(), &kShift), 0u);
    ASSERT_EQ(qn_xform3dCreateAffine(scale.ptr(), &kScale2Of3d), 0u);
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(scale.ptr()), qn_xform3dObject(shift.ptr()),
                                       out.ptr()),
              0u);
    EXPECT_EQ(qn_xform3dObject(out.ptr())->ops, nullptr);
    // The shift is applied first: (1, 1, 1) becomes (2, 1, 1) and is then doubled to (4, 2, 2).
    expectNear(map(out.ptr(), {1, 1, 1}), {4, 2, 2}, 0.0);
    // The shift applied after the scale.
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(shift.ptr()), qn_xform3dObject(scale.ptr()),
                                       out.ptr()),
              0u);
    // Now the scale comes first: (2, 2, 2), then one more in x gives (3, 2, 2). This call also
    // replaces the result already held in out.
    expectNear(map(out.ptr(), {1, 1, 1}), {3, 2, 2}, 0.0);
}

TEST_F(Xform3d, RotationAfterTranslationComposesAndInvertsStepwise) {
    Handle rot, shift, composed, inverse;
    newRotation(rot.ptr());
    ASSERT_EQ(qn_xform3dCreateAffine(shift.ptr(), &kShift), 0u);
    qn_Xform3d* r = qn_xform3dObject(rot.ptr());
    // Goes straight to the rotation's own compose slot. The object that owns the slot is applied
    // last, so the shift becomes step 0 and the rotation step 1.
    ASSERT_EQ(r->ops->compose(r, qn_xform3dObject(shift.ptr()), composed.ptr()), 0u);
    std::int32_t n = 0;
    qk_Handle* steps = stepsOf(composed, &n);
    ASSERT_EQ(n, 2);
    // Fresh copies, not the originals.
    EXPECT_NE(steps[0], shift.get());
    EXPECT_EQ(qn_xform3dObject(&steps[0])->ops, nullptr);
    EXPECT_EQ(qn_xform3dObject(&steps[1])->ops, &qn_kRotation3dOps);
    EXPECT_EQ(refCount(shift.get()), 1u);
    expectNear(map(composed.ptr(), {1, 2, 3}), {-2, 2, 3});

    // Inverting a chain inverts each step and reverses their order: (-2, 2, 3) is first turned
    // back to (2, 2, 3), then moved by -1 in x to (1, 2, 3).
    ASSERT_EQ(qn_xform3dInvertHandle(composed.ptr(), inverse.ptr()), 0u);
    steps = stepsOf(inverse, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(qn_xform3dObject(&steps[0])->ops, &qn_kRotation3dOps);
    EXPECT_EQ(qn_xform3dObject(&steps[1])->ops, nullptr);
    expectNear(map(inverse.ptr(), {-2, 2, 3}), {1, 2, 3});
}

TEST_F(Xform3d, InverseOfAChainMapsEveryImageBack) {
    Handle rigid, plain, probe, ab, abc, inverse;
    // The rows are orthonormal and the determinant is 1, so this is a proper rotation with no zero
    // angle to hide a swapped index.
    const qn_Mat3 r = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    newRigid(rigid.ptr(), r, {1, -2, 0.5});
    const qn_Affine3 shear = {0, 1, 0, {1, 0.5, 0, 0, 1, 0, 0, 0, 2}};
    ASSERT_EQ(qn_xform3dCreateAffine(plain.ptr(), &shear), 0u);
    ASSERT_EQ(newProbe3d(probe.ptr(), 3.0), 0u);
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rigid.ptr()), qn_xform3dObject(plain.ptr()),
                                       ab.ptr()),
              0u);
    qn_Xform3d* c = qn_xform3dObject(ab.ptr());
    // ab is already composed as plain then rigid. Composing it with the probe puts the probe in
    // front, which makes the order probe, plain, rigid. c is borrowed from ab, so ab has to stay
    // filled during the call.
    ASSERT_EQ(c->ops->compose(c, qn_xform3dObject(probe.ptr()), abc.ptr()), 0u);
    std::int32_t n = 0;
    qk_Handle* steps = stepsOf(abc, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(qn_xform3dObject(&steps[0])->ops, probeOps());
    EXPECT_EQ(qn_xform3dObject(&steps[2])->ops, &qn_kRigid3dOps);

    ASSERT_EQ(qn_xform3dInvertHandle(abc.ptr(), inverse.ptr()), 0u);
    steps = stepsOf(inverse, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(qn_xform3dObject(&steps[0])->ops, &qn_kRigid3dOps);
    EXPECT_EQ(qn_xform3dObject(&steps[1])->ops, nullptr);
    EXPECT_EQ(qn_xform3dObject(&steps[2])->ops, probeOps());

    std::vector<qn_Vec3> pts = {{0, 0, 0}, {1, 2, 3}, {-5, 0.25, 7}, {1e3, -1e3, 2}};
    std::vector<qn_Vec3> images(pts.size()), back(pts.size());
    const auto count = static_cast<std::int32_t>(pts.size());
    ASSERT_EQ(qn_xform3dMapPoints(abc.ptr(), count, pts.data(), images.data()), 0u);
    ASSERT_EQ(qn_xform3dMapPoints(inverse.ptr(), count, images.data(), back.data()), 0u);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        expectNear(images[i], map(abc.ptr(), pts[i]), 1e-12);
        // Looser than the check on the images, because the coordinates reach 1000 and rounding
        // from both the forward and the inverse chain adds up.
        expectNear(back[i], pts[i], 1e-9);
    }
    // In place too.
    ASSERT_EQ(qn_xform3dMapPoints(inverse.ptr(), count, images.data(), images.data()), 0u);
    for (std::size_t i = 0; i < pts.size(); ++i) expectNear(images[i], pts[i], 1e-9);
}

TEST_F(Xform3d, LinearityAndApproximationOfAChain) {
    Handle bent, plain, rigid, linearChain, bentChain;
    ASSERT_EQ(newProbe3d(bent.ptr(), 1.0, 0.5), 0u);
    ASSERT_EQ(qn_xform3dCreateAffine(plain.ptr(), &kScale2Of3d), 0u);
    newRigid(rigid.ptr(), kRotZ90, {0, 0, 1});
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rigid.ptr()), qn_xform3dObject(plain.ptr()),
                                       linearChain.ptr()),
              0u);
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rigid.ptr()), qn_xform3dObject(bent.ptr()),
                                       bentChain.ptr()),
              0u);
    // 7 is neither of the two answers, so the first call has to write a value.
    std::uint32_t linear = 7;
    ASSERT_EQ(qn_xform3dIsLinear(linearChain.ptr(), &linear), 0u);
    EXPECT_EQ(linear, 1u);
    ASSERT_EQ(qn_xform3dIsLinear(bentChain.ptr(), &linear), 0u);
    EXPECT_EQ(linear, 0u);

    // Without a point: the product of the steps' own approximations.
    qn_Affine3 a, expected, r, s;
    ASSERT_EQ(qn_xform3dLinearApprox(linearChain.ptr(), nullptr, &a), 0u);
    // The rigid motion is applied after the scale, so its approximation is the left factor of the
    // expected product.
    qn_xform3dLinearApprox(rigid.ptr(), nullptr, &r);
    qn_xform3dLinearApprox(plain.ptr(), nullptr, &s);
    qn_affine3Compose(&expected, &r, &s);
    std::uint32_t equal = 0;
    qn_affine3Equal(&a, &expected, &equal);
    EXPECT_EQ(equal, 1u);
    // At a point: the chain rule; the approximation agrees with the map at that point.
    const qn_Vec3 p{2, 1, -1};
    // The bent step sends (2, 1, -1) to (5, 1, -1), and the rigid motion turns that into (-1, 5,
    // 0). The quarter turn moves x into y', so the slope of the bent step, 3, appears in row 1,
    // column 0.
    ASSERT_EQ(qn_xform3dLinearApprox(bentChain.ptr(), &p, &a), 0u);
    qn_Vec3 viaApprox;
    qn_affine3MapPoint(&a, &p, &viaApprox);
    expectNear(viaApprox, map(bentChain.ptr(), p));
    EXPECT_NEAR(a.m.m10, 1.0 + 2.0 * 0.5 * 2.0, 1e-15);  // d(y')/dx = d(x + k x^2)/dx
}

TEST_F(Xform3d, EveryMappingPathAgreesWithTheAffineRecord) {
    const qn_Mat3 r = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    const qn_Affine3 a = {0.5, -1, 2, r};
    Handle plain, rigid, rotation, chain;
    ASSERT_EQ(qn_xform3dCreateAffine(plain.ptr(), &a), 0u);
    newRigid(rigid.ptr(), r, {0.5, -1, 2});
    {
        // rot and shift exist only in this block, while chain is used after it. That works because
        // composing copies both steps; a chain that kept a pointer to the stack object rot would
        // be left dangling.
        qn_Rotation3d rot;
        qn_rotation3dInit(&rot);
        ASSERT_EQ(qn_rotation3dSetMatrix(&rot, &r), 0u);
        ASSERT_EQ(qn_xform3dCloneObject(&rot.base, rotation.ptr()), 0u);
        // The rotation then its translation as a chain.
        Handle shift;
        const qn_Affine3 t = {0.5, -1, 2, kId};
        ASSERT_EQ(qn_xform3dCreateAffine(shift.ptr(), &t), 0u);
        ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(shift.ptr()), &rot.base, chain.ptr()),
                  0u);
    }
    const qn_Vec3 pts[3] = {{1, 2, 3}, {-4, 0, 0.5}, {0, 0, 0}};
    // Three forms of one map: a single record, a rigid motion, and a rotation followed by a shift.
    // For example, the origin must go to (0.5, -1, 2) through each of them, alone and in an array.
    for (const Handle* h : {&plain, &rigid, &chain}) {
        qn_Vec3 many[3];
        ASSERT_EQ(qn_xform3dMapPoints(h->ptr(), 3, pts, many), 0u);
        for (int i = 0; i < 3; ++i) {
            qn_Vec3 expected;
            qn_affine3MapPoint(&a, &pts[i], &expected);
            expectNear(map(h->ptr(), pts[i]), expected);
            expectNear(many[i], expected);
        }
    }
    qn_Vec3 rotated;
    qn_Affine3 onlyR = {0, 0, 0, r}, approx;
    ASSERT_EQ(qn_xform3dLinearApprox(rotation.ptr(), nullptr, &approx), 0u);
    std::uint32_t equal = 0;
    qn_affine3Equal(&approx, &onlyR, &equal);
    EXPECT_EQ(equal, 1u);
    qn_affine3MapPoint(&onlyR, &pts[0], &rotated);
    expectNear(map(rotation.ptr(), pts[0]), rotated);
}

TEST_F(Xform3d, FailingOperationsLeaveTheOutputAsItWas) {
    Handle keep, singular, chain, failing, rot;
    ASSERT_EQ(qn_xform3dCreateAffine(keep.ptr(), &kShift), 0u);
    // Borrowed for comparison, without a reference. The count of 1 checked further down shows that
    // the failed calls neither dropped nor added a reference to this object.
    const qk_Handle kept = keep.get();
    // A singular plain affine.
    const qn_Affine3 flat = {0, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 0}};
    ASSERT_EQ(qn_xform3dCreateAffine(singular.ptr(), &flat), 0u);
    EXPECT_EQ(qn_xform3dInvertHandle(singular.ptr(), keep.ptr()), qn_kSingular);
    EXPECT_EQ(keep.get(), kept);
    // A chain with a singular step.
    newRotation(rot.ptr());
    // Composing with a singular step succeeds, since the step is only copied. The failure appears
    // when the inversion reaches that step.
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rot.ptr()),
                                       qn_xform3dObject(singular.ptr()), chain.ptr()),
              0u);
    EXPECT_EQ(qn_xform3dInvertHandle(chain.ptr(), keep.ptr()), qn_kSingular);
    EXPECT_EQ(keep.get(), kept);
    // A step whose clone fails, pushed onto a chain by the composed kind's compose slot.
    const qk_Status injected = 0x80000023u;
    ASSERT_EQ(newProbe3d(failing.ptr(), 1.0, 0.0, injected), 0u);
    qn_Xform3d* c = qn_xform3dObject(chain.ptr());
    // Composing must clone the new step, so the probe's status has to come back unchanged, and the
    // partly built chain must be discarded without reaching keep.
    EXPECT_EQ(c->ops->compose(c, qn_xform3dObject(failing.ptr()), keep.ptr()), injected);
    EXPECT_EQ(keep.get(), kept);
    EXPECT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rot.ptr()), qn_xform3dObject(failing.ptr()),
                                       keep.ptr()),
              injected);
    EXPECT_EQ(keep.get(), kept);
    EXPECT_EQ(qn_xform3dCloneObject(qn_xform3dObject(failing.ptr()), keep.ptr()), injected);
    EXPECT_EQ(keep.get(), kept);
    EXPECT_EQ(refCount(kept), 1u);
    // The chain still shares nothing it should not: only our handles hold these.
    EXPECT_EQ(refCount(failing.get()), 1u);
    EXPECT_EQ(refCount(rot.get()), 1u);
    Handle fresh;
    EXPECT_EQ(qn_xform3dInitClone(fresh.ptr(), qn_xform3dObject(failing.ptr())), injected);
    // A clone that fails must leave a handle that was empty still empty, not pointing at a
    // half-made object.
    EXPECT_EQ(fresh.get(), nullptr);
}

TEST_F(Xform3d, ClonesShareStepsAndEveryCloneWayGivesTheSameMap) {
    Handle rot, shift, chain, a, b, d, e;
    newRotation(rot.ptr());
    ASSERT_EQ(qn_xform3dCreateAffine(shift.ptr(), &kShift), 0u);
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rot.ptr()), qn_xform3dObject(shift.ptr()),
                                       chain.ptr()),
              0u);
    std::int32_t n = 0;
    qk_Handle* steps = stepsOf(chain, &n);
    // This step is the chain's private copy of shift, so the shift handle does not add to its
    // count.
    EXPECT_EQ(refCount(steps[0]), 1u);
    qn_Xform3d* c = qn_xform3dObject(chain.ptr());
    // Three ways of cloning the same chain into a handle. Each makes a new chain object that takes
    // a reference to the existing steps, unlike composing, which copies them.
    ASSERT_EQ(qn_xform3dCloneToHandle(a.ptr(), c), 0u);
    ASSERT_EQ(qn_xform3dDuplicateToHandle(b.ptr(), c), 0u);
    ASSERT_EQ(qn_xform3dCloneDirect(d.ptr(), c), 0u);
    // shift has no steps to share, so this clone is a plain affine of its own and maps (1, 2, 3)
    // to (2, 2, 3).
    ASSERT_EQ(qn_xform3dInitClone(e.ptr(), qn_xform3dObject(shift.ptr())), 0u);
    EXPECT_EQ(refCount(steps[0]), 4u);  // the chain and three copies share their steps
    for (const Handle* h : {&a, &b, &d}) expectNear(map(h->ptr(), {1, 2, 3}), {-2, 2, 3});
    expectNear(map(e.ptr(), {1, 2, 3}), {2, 2, 3}, 0.0);
}

}  // namespace

namespace {

// A chain maps many points a block at a time: every point, in blocks before and after the
// first and copied or in place, comes out exactly as mapping it alone.
TEST_F(Xform3d, ManyPointsThroughAChainMatchPointByPointMapping) {
    const qn_Mat3 r = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    const qn_Affine3 scale = {0.5, 0, -1, {2, 0.1, 0, 0, 2, 0, 0.3, 0, 2}};
    Handle rigid, plain, two, chain;
    newRigid(rigid.ptr(), r, {0.5, -1, 2});
    ASSERT_EQ(qn_xform3dCreateAffine(plain.ptr(), &scale), 0u);
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(plain.ptr()), qn_xform3dObject(rigid.ptr()),
                                       two.ptr()),
              0u);
    // The operand two is itself a chain, so the full order is rigid, plain, rigid. A non-commuting
    // pair with the rigid motion on both ends makes a lost or reordered step visible.
    ASSERT_EQ(qn_xform3dComposeObjects(qn_xform3dObject(rigid.ptr()), qn_xform3dObject(two.ptr()),
                                       chain.ptr()),
              0u);
    std::vector<qn_Vec3> in(5000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = {std::sin(0.3 * i) * 10, std::cos(0.7 * i) * 5, 0.001 * i - 2};
    const std::int32_t n = static_cast<std::int32_t>(in.size());
    for (const Handle* h : {&plain, &chain}) {
        std::vector<qn_Vec3> out(in.size()), inPlace = in;
        ASSERT_EQ(qn_xform3dMapPoints(h->ptr(), n, in.data(), out.data()), 0u);
        // Reading and writing one buffer checks that no point is taken as input again after its
        // result has been stored.
        ASSERT_EQ(qn_xform3dMapPoints(h->ptr(), n, inPlace.data(), inPlace.data()), 0u);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const qn_Vec3 one = map(h->ptr(), in[i]);
            // Compared with == and no tolerance, because the way points are grouped must not
            // change even the last bit. A NaN left by map would fail here as well.
            ASSERT_TRUE(out[i].x == one.x && out[i].y == one.y && out[i].z == one.z) << i;
            ASSERT_TRUE(inPlace[i].x == one.x && inPlace[i].y == one.y && inPlace[i].z == one.z)
                << i;
        }
    }
}

}  // namespace
