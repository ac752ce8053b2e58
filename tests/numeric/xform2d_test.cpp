/*
 * Checks 2D point transforms held in reference-counted handles: the empty handle that stands for
 * the identity, plain affine records, probe objects and composed chains of steps. Cases build
 * small transforms, compose them so that the second operand is applied first, and compare mapped
 * points, status codes and reference counts with values worked out by hand or by mapping one step
 * after another. The fixture zeroes a shared count of live probes before a case and expects zero
 * after it, so a missed release anywhere in a case fails it. Outputs often start with a wrong
 * value, so that a call which writes nothing is noticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_handles.h>
#include <tqx/numeric/qn_xform2d.h>

#include "xform_probe.h"

namespace {

using qn_test::Handle;
using qn_test::newProbe;
using qn_test::probesAlive;
using qn_test::refCount;

// Every case must give back every reference it took.
class Xform2d : public ::testing::Test {
  protected:
    void SetUp() override { probesAlive() = 0; }
    // The handles are locals of the test body and are destroyed before TearDown runs, so a count
    // above zero here means a reference that outlived its handle.
    void TearDown() override { EXPECT_EQ(probesAlive(), 0) << "probe objects still referenced"; }

    // Releases what h holds before creating, so a case can refill a handle in use, as the singular
    // inverse case does with plain. A failed ASSERT leaves this helper only, not the calling test.
    static void affine(Handle& h, const qn_Affine2& a) {
        qk_handleRelease(h.ptr());
        ASSERT_EQ(qn_xform2dCreateAffine(h.ptr(), &a), 0u);
    }
    static qn_Vec2 map(const Handle& h, qn_Vec2 p) {
        // NaN compares unequal to everything and fails EXPECT_NEAR too, so a mapping that reports
        // success without writing out cannot pass.
        qn_Vec2 out{NAN, NAN};
        EXPECT_EQ(qn_xform2dMapPoint(h.ptr(), &p, &out), 0u);
        return out;
    }
};

// The translation comes first, then the four matrix entries. The two constants do not commute: the
// origin goes to (1, -2) through kScale2 then kShear, but to (2, -4) through kShear then kScale2,
// so a swapped order shows.
const qn_Affine2 kScale2{0, 0, 2, 0, 0, 2};
const qn_Affine2 kShear{1, -2, 1, 0.5, 0, 1};

void expectNear(qn_Vec2 a, qn_Vec2 b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

// Before the invert, clone and compose calls out is loaded with a probe. A null handle afterwards
// shows that the output was replaced, and the count in TearDown shows that the old probe was
// really released.
TEST_F(Xform2d, EmptyHandleIsTheIdentity) {
    Handle empty, out;
    EXPECT_EQ(map(empty, {3, 4}).x, 3.0);
    std::uint32_t linear = 0;
    EXPECT_EQ(qn_xform2dIsLinear(empty.ptr(), &linear), 0u);
    EXPECT_EQ(linear, 1u);
    qn_Affine2 a{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(qn_xform2dLinearApprox(empty.ptr(), nullptr, &a), 0u);
    EXPECT_EQ(a.m00, 1.0);
    EXPECT_EQ(a.m01, 0.0);
    EXPECT_EQ(a.tx, 0.0);
    // The inverse and the copy of an empty handle are empty, and release what out held.
    ASSERT_EQ(newProbe(out.ptr(), 1, 1), 0u);
    EXPECT_EQ(qn_xform2dInvertHandle(empty.ptr(), out.ptr()), 0u);
    EXPECT_EQ(out.get(), nullptr);
    ASSERT_EQ(newProbe(out.ptr(), 1, 1), 0u);
    EXPECT_EQ(qn_xform2dCloneHandle(empty.ptr(), out.ptr()), 0u);
    EXPECT_EQ(out.get(), nullptr);
    ASSERT_EQ(newProbe(out.ptr(), 1, 1), 0u);
    EXPECT_EQ(qn_xform2dComposeHandles(out.ptr(), empty.ptr(), empty.ptr()), 0u);
    EXPECT_EQ(out.get(), nullptr);
}

TEST_F(Xform2d, TwoPlainAffinesComposeToAPlainAffine) {
    Handle a, b, c;
    affine(a, kShear);
    affine(b, kScale2);
    ASSERT_EQ(qn_xform2dComposeObjects(a.object(), b.object(), c.ptr()), 0u);
    ASSERT_NE(c.object(), nullptr);
    // A null ops pointer marks a plain affine: the two records were multiplied into one instead of
    // being kept as a list of steps.
    EXPECT_EQ(c.object()->ops, nullptr);
    const qn_Vec2 p{1.5, -0.25};
    expectNear(map(c, p), map(a, map(b, p)));
    std::uint32_t composed = 1;
    qn_xform2dIsComposed(c.ptr(), &composed);
    EXPECT_EQ(composed, 0u);
}

// Two argument orders are in play: ComposeHandles takes its output first, ComposeObjects takes it
// last. The probe adds (2, 3), so (1, 1) must give (3, 4) whichever side the empty handle is on.
// The second call also overwrites an out that is already filled.
TEST_F(Xform2d, ComposingWithOneEmptyHandleCopiesTheOther) {
    Handle empty, probe, out;
    ASSERT_EQ(newProbe(probe.ptr(), 2, 3), 0u);
    ASSERT_EQ(qn_xform2dComposeHandles(out.ptr(), empty.ptr(), probe.ptr()), 0u);
    ASSERT_NE(out.get(), nullptr);
    EXPECT_NE(out.get(), probe.get()) << "a copy, not a second reference";
    expectNear(map(out, {1, 1}), {3, 4});
    ASSERT_EQ(qn_xform2dComposeHandles(out.ptr(), probe.ptr(), empty.ptr()), 0u);
    expectNear(map(out, {1, 1}), {3, 4});
}

TEST_F(Xform2d, ComposedStepsApplySecondFirstAndAreShared) {
    Handle scale, shift, c;
    affine(scale, kScale2);
    ASSERT_EQ(newProbe(shift.ptr(), 1, 0), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(scale.object(), shift.object(), c.ptr()), 0u);
    std::uint32_t composed = 0;
    qn_xform2dIsComposed(c.ptr(), &composed);
    EXPECT_EQ(composed, 1u);
    EXPECT_EQ(refCount(shift.get()), 2u) << "the step is held, not copied";
    // The shift runs first: (1, 0) becomes (2, 0), which the scale doubles to (4, 0). The other
    // order would give (3, 0).
    expectNear(map(c, {1, 0}), {4, 0});

    // Its inverse applies the inverse of the last step first: (4, 0) goes back to (1, 0).
    Handle inv;
    ASSERT_EQ(qn_xform2dInvertHandle(c.ptr(), inv.ptr()), 0u);
    expectNear(map(inv, {4, 0}), {1, 0});

    // A clone shares the steps too.
    Handle clone;
    ASSERT_EQ(qn_xform2dCloneHandle(c.ptr(), clone.ptr()), 0u);
    EXPECT_NE(clone.get(), c.get());
    // The three references are the shift handle, c and clone. inv is still alive but adds none,
    // since it holds the inverse of the shift and not the shift itself.
    EXPECT_EQ(refCount(shift.get()), 3u);
    expectNear(map(clone, {1, 0}), {4, 0});
}

TEST_F(Xform2d, ComposingAComposedObjectPutsTheOtherFirst) {
    Handle scale, shift, c, other, out;
    affine(scale, kScale2);
    ASSERT_EQ(newProbe(shift.ptr(), 1, 0), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(scale.object(), shift.object(), c.ptr()), 0u);
    affine(other, kShear);
    // Calls the composed kind's own compose function. other has to become the step applied before
    // the existing ones, so c's two steps see a point that kShear has already moved.
    ASSERT_EQ(qn_composedXform2dCompose(c.object(), other.object(), out.ptr()), 0u);
    const qn_Vec2 p{0.5, 2};
    expectNear(map(out, p), map(c, map(other, p)));
    // Through the generic composition the same.
    ASSERT_EQ(qn_xform2dComposeHandles(out.ptr(), c.ptr(), other.ptr()), 0u);
    expectNear(map(out, p), map(c, map(other, p)));
}

TEST_F(Xform2d, ASingularStepFailsTheInverseAndKeepsTheOutput) {
    Handle bad, plain, c, out;
    // The last argument makes the probe's inversion fail with that status. Composing with it still
    // succeeds, because composing inverts nothing.
    ASSERT_EQ(newProbe(bad.ptr(), 1, 0, 0, qn_kSingular), 0u);
    affine(plain, kScale2);
    ASSERT_EQ(qn_xform2dComposeObjects(plain.object(), bad.object(), c.ptr()), 0u);
    ASSERT_EQ(newProbe(out.ptr(), 7, 7), 0u);
    // A borrowed pointer with no reference of its own. It stays valid for the comparisons because
    // out must keep holding the same object through both failed calls.
    const qk_Handle before = out.get();
    EXPECT_EQ(qn_xform2dInvertHandle(c.ptr(), out.ptr()), qn_kSingular);
    EXPECT_EQ(out.get(), before);

    // A singular plain affine fails the same way.
    affine(plain, qn_Affine2{0, 0, 1, 2, 2, 4});
    EXPECT_EQ(qn_xform2dInvertHandle(plain.ptr(), out.ptr()), qn_kSingular);
    EXPECT_EQ(out.get(), before);
}

TEST_F(Xform2d, LinearApproxWithoutAPointNeedsALinearTransform) {
    Handle plain, shift, curve, linearChain, curvedChain;
    affine(plain, kShear);
    ASSERT_EQ(newProbe(shift.ptr(), 1, 2), 0u);
    ASSERT_EQ(newProbe(curve.ptr(), 0, 0, 0.5), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(plain.object(), shift.object(), linearChain.ptr()), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(plain.object(), curve.object(), curvedChain.ptr()), 0u);

    // With a null point the approximation must not depend on where it is taken. The shift probe
    // counts as linear and the chain reduces to one affine, checked against the product of the two
    // records. The curved probe has a different slope at each place, so the call reports
    // qn_kNotLinear instead.
    qn_Affine2 a;
    ASSERT_EQ(qn_xform2dLinearApprox(linearChain.ptr(), nullptr, &a), 0u);
    qn_Affine2 expected;
    const qn_Affine2 shiftMap{1, 2, 1, 0, 0, 1};
    qn_affine2Compose(&expected, &kShear, &shiftMap);
    EXPECT_DOUBLE_EQ(a.tx, expected.tx);
    EXPECT_DOUBLE_EQ(a.ty, expected.ty);
    EXPECT_DOUBLE_EQ(a.m01, expected.m01);
    EXPECT_EQ(qn_xform2dLinearApprox(curvedChain.ptr(), nullptr, &a), qn_kNotLinear);
    std::uint32_t linear = 1;
    qn_xform2dIsLinear(curvedChain.ptr(), &linear);
    EXPECT_EQ(linear, 0u);
}

TEST_F(Xform2d, ComposedLinearApproxFollowsTheChainRule) {
    Handle curve, plain, shift, c;
    ASSERT_EQ(newProbe(curve.ptr(), 0.5, 0, 0.25), 0u);
    affine(plain, kShear);
    ASSERT_EQ(newProbe(shift.ptr(), 0, 1), 0u);
    // c(p) = shift(plain(curve(p))): build curve first, then the others in front.
    ASSERT_EQ(qn_xform2dComposeObjects(plain.object(), curve.object(), c.ptr()), 0u);
    // c is an input and the output at once, so the old chain must stay alive until the new one has
    // taken what it needs from it.
    ASSERT_EQ(qn_xform2dComposeHandles(c.ptr(), shift.ptr(), c.ptr()), 0u);
    const qn_Vec2 p{1.5, -1};
    qn_Affine2 a;
    ASSERT_EQ(qn_xform2dLinearApprox(c.ptr(), &p, &a), 0u);
    // One-sided differences: the truncation error grows with h and the rounding error grows as h
    // shrinks. At 1e-6 the 1e-5 tolerance leaves room for both.
    const double h = 1e-6;
    const qn_Vec2 f = map(c, p), fx = map(c, {p.x + h, p.y}), fy = map(c, {p.x, p.y + h});
    EXPECT_NEAR(a.m00, (fx.x - f.x) / h, 1e-5);
    EXPECT_NEAR(a.m10, (fx.y - f.y) / h, 1e-5);
    EXPECT_NEAR(a.m01, (fy.x - f.x) / h, 1e-5);
    EXPECT_NEAR(a.m11, (fy.y - f.y) / h, 1e-5);
    // The slopes alone would not catch a wrong translation, so the approximation must also
    // reproduce the map at p itself.
    qn_Vec2 atP;
    qn_affine2MapPoint(&a, &p, &atP);
    expectNear(atP, f, 1e-12);
}

TEST_F(Xform2d, CloningEveryWayGivesAnEqualNewObject) {
    Handle plain, probe;
    affine(plain, kShear);
    ASSERT_EQ(newProbe(probe.ptr(), 1, -1), 0u);
    for (Handle* src : {&plain, &probe}) {
        Handle a, b, c;
        ASSERT_EQ(qn_xform2dCloneObject(src->object(), a.ptr()), 0u);
        ASSERT_EQ(qn_xform2dCloneInto(b.ptr(), src->object()), 0u);
        // fresh is a raw, uninitialised handle, so this call has to set it without treating its
        // old contents as an object to release. Nothing releases it at scope end, hence the
        // explicit release at the end of the loop.
        qk_Handle fresh;
        ASSERT_EQ(qn_xform2dCloneToNewHandle(&fresh, src->object()), 0u);
        for (const qk_Handle h : {a.get(), b.get(), fresh}) {
            ASSERT_NE(h, nullptr);
            EXPECT_NE(h, src->get());
            EXPECT_EQ(refCount(h), 1u);
            qn_Vec2 p{2, 3}, q;
            qn_xform2dMapPoint(&h, &p, &q);
            expectNear(q, map(*src, p));
        }
        qk_handleRelease(&fresh);
    }
}

TEST_F(Xform2d, AssignCopiesTheSourceListAndSurvivesItsOwnSteps) {
    Handle s1, s2, c1, c2;
    ASSERT_EQ(newProbe(s1.ptr(), 1, 0), 0u);
    ASSERT_EQ(newProbe(s2.ptr(), 0, 1), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(s1.object(), s2.object(), c1.ptr()), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(s2.object(), s1.object(), c2.ptr()), 0u);
    auto* a = reinterpret_cast<qn_ComposedXform2d*>(c1.object());
    auto* b = reinterpret_cast<qn_ComposedXform2d*>(c2.object());
    EXPECT_EQ(qn_composedXform2dAssign(a, a), 0u);
    // The references are the s1 handle, c1 and c2. Self-assignment must leave them alone, and
    // assigning b to a drops a's old reference to s1 while taking a new one, so the count is 3
    // again.
    EXPECT_EQ(refCount(s1.get()), 3u);
    ASSERT_EQ(qn_composedXform2dAssign(a, b), 0u);
    EXPECT_EQ(refCount(s1.get()), 3u);
    EXPECT_EQ(a->head->handle, b->head->handle);
    EXPECT_EQ(a->head->next->handle, b->head->next->handle);

    // A composed object whose only step is another composed object, assigned that step's list:
    // the copy is taken before the old step goes.
    Handle outer;
    ASSERT_EQ(newProbe(outer.ptr(), 0, 0), 0u);
    // The probe is applied first and sits at head, and c2's object follows it at head->next. The
    // output handle is also the one that holds the probe, so the step must be retained before
    // outer is overwritten.
    ASSERT_EQ(qn_xform2dComposeObjects(c2.object(), outer.object(), outer.ptr()), 0u);
    auto* o = reinterpret_cast<qn_ComposedXform2d*>(outer.object());
    qk_handleRelease(c2.ptr());  // b now lives on o's step alone
    ASSERT_EQ(o->head->next->handle, &b->base.header);
    qn_ComposedXform2d* inner = b;
    // Releasing o's old list first would destroy b while it is still being read. Afterwards o
    // holds s1 and s2 directly: (0, 0) goes to (1, 0) and then (1, 1). b is freed by this call and
    // must not be used again.
    EXPECT_EQ(qn_composedXform2dAssign(o, inner), 0u);
    expectNear(map(outer, {0, 0}), {1, 1});
}

TEST_F(Xform2d, HandleArraysCountTheirReferences) {
    Handle probe;
    ASSERT_EQ(newProbe(probe.ptr(), 1, 1), 0u);
    for (const qk_ArrayElementType* type : {&qn_kXformHandleElement, &qn_kXformRefElement}) {
        qk_Array a, b;
        ASSERT_EQ(qk_arrayInit(&a, 3, sizeof(qk_Handle), type), 0u);
        auto* h = static_cast<qk_Handle*>(a.data);
        EXPECT_EQ(h[0], nullptr);
        ASSERT_EQ(qk_arrayPushBack(&a, probe.ptr()), 0u);
        ASSERT_EQ(qk_arrayInitCopy(&b, &a), 0u);
        // One reference each for the probe handle, a's last element and b's last element; the
        // three null elements count for nothing.
        EXPECT_EQ(refCount(probe.get()), 3u);
        // The push may have moved the storage, so the data pointer is read again before h[0] is
        // assigned. That assignment adds the fourth reference, then destroying a gives back two
        // and destroying b one.
        h = static_cast<qk_Handle*>(a.data);
        ASSERT_EQ(type->assign(&h[0], probe.ptr()), 0u);
        EXPECT_EQ(refCount(probe.get()), 4u);
        qk_arrayDestroy(&a);
        qk_arrayDestroy(&b);
        EXPECT_EQ(refCount(probe.get()), 1u);
    }
}

}  // namespace

namespace {

// Many points through a chain give exactly what mapping each point through it gives, on the
// path for all-affine chains and on the block path for chains with other kinds and nesting.
TEST_F(Xform2d, ManyPointsThroughAChainMatchPointByPointMapping) {
    Handle a, b, c, probe, twoAffine, threeAffine, mixed, nested;
    affine(a, kScale2);
    affine(b, kShear);
    affine(c, qn_Affine2{0.25, -1, 0.9, -0.1, 0.1, 0.9});
    ASSERT_EQ(newProbe(probe.ptr(), 0.5, -0.25, 0.3), 0u);
    // twoAffine and threeAffine each fold into one plain affine. mixed applies the probe and then
    // twoAffine, and nested applies the same probe once more after mixed.
    ASSERT_EQ(qn_xform2dComposeObjects(b.object(), a.object(), twoAffine.ptr()), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(twoAffine.object(), c.object(), threeAffine.ptr()), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(twoAffine.object(), probe.object(), mixed.ptr()), 0u);
    ASSERT_EQ(qn_xform2dComposeObjects(probe.object(), mixed.object(), nested.ptr()), 0u);
    std::vector<qn_Vec2> in(2500);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = {std::sin(0.37 * i) * 50.0, std::cos(0.11 * i) * 20.0 - 3.0};
    const std::int32_t n = static_cast<std::int32_t>(in.size());
    for (const Handle* chain : {&a, &threeAffine, &mixed, &nested}) {
        std::vector<qn_Vec2> out(in.size()), inPlace = in;
        ASSERT_EQ(qn_xform2dMapPoints(chain->ptr(), n, in.data(), out.data()), 0u);
        // With input and output in one buffer, a path that reads a point after overwriting it
        // would give a different result.
        ASSERT_EQ(qn_xform2dMapPoints(chain->ptr(), n, inPlace.data(), inPlace.data()), 0u);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const qn_Vec2 one = map(*chain, in[i]);
            // Exact equality, not a tolerance: the path for many points must do the same
            // arithmetic in the same order as the path for one.
            ASSERT_EQ(out[i].x, one.x) << i;
            ASSERT_EQ(out[i].y, one.y) << i;
            ASSERT_EQ(inPlace[i].x, one.x) << i;
            ASSERT_EQ(inPlace[i].y, one.y) << i;
        }
    }
    Handle empty;
    qn_Vec2 p{1, 2}, q{0, 0};
    ASSERT_EQ(qn_xform2dMapPoints(empty.ptr(), 1, &p, &q), 0u);
    EXPECT_EQ(q.y, 2.0);
    EXPECT_EQ(qn_xform2dMapPoints(a.ptr(), -1, &p, &q), qn_kNegativeCount);
}

}  // namespace
