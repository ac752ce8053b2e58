// The perspective object: mapping and its failures, many points against one at a time on every
// code path, the affinity test, the linearisation
// against finite differences, inversion with its threshold, and the generic operations of the
// numeric library reaching it through its table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <tqx/numeric/qn_xform2d.h>
#include <tqx/perspective/qip_perspective.h>

#include "../kernel/kernel_test_support.h"
#include "job_support.h"

namespace {

// Owns one perspective object for the length of a scope. The identity init sets up the whole
// object, including its operations table, and only then are the matrix entries replaced. The list
// is row by row: entries 0 to 2 give the x numerator, 3 to 5 the y numerator, 6 to 8 the divisor
// w. It must not hold more than nine values, and a shorter list would leave identity entries at
// the end.
struct Persp {
    explicit Persp(std::initializer_list<double> h = {1, 0, 0, 0, 1, 0, 0, 0, 1}) {
        EXPECT_EQ(qip_perspectiveInitIdentity(&p), 0u);
        std::copy(h.begin(), h.end(), p.h);
    }
    ~Persp() { qip_perspectiveRelease(&p); }
    qip_Perspective p;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PerspectiveCore, MapsOrFailsAtInfinity) {
    // A point maps to (nx / w, ny / w). In the third case w = 1 * 1 + 1 = 2, so (1, 5) becomes
    // (0.5, 2.5). The failing cases cover two kinds of limit: w tiny in itself, and w = 1e-16,
    // which is refused because a numerator is 1 and the quotient would be huge.
    const struct {
        const char* what;
        std::initializer_list<double> h;
        qn_Vec2 in;
        qk_Status status;
        qn_Vec2 out;
    } cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, 4}, 0, {3, 4}},
        {"h20 = 1, w = 0", {1, 0, 0, 0, 1, 0, 1, 0, 1}, {-1, 5}, 0x80000583u, {}},
        {"h20 = 1", {1, 0, 0, 0, 1, 0, 1, 0, 1}, {1, 5}, 0, {0.5, 2.5}},
        {"w = 1e-151, nx = ny = 0", {0, 0, 0, 0, 0, 0, 0, 0, 1e-151}, {2, 3}, 0x80000583u, {}},
        {"w small against nx", {1, 0, 0, 0, 1, 0, 0, 0, 1e-16}, {1, 0}, 0x80000583u, {}},
        {"w small against ny", {1, 0, 0, 0, 1, 0, 0, 0, 1e-16}, {0, 1}, 0x80000583u, {}},
        {"w = NaN", {1, 0, 0, 0, 1, 0, 0, 0, kNaN}, {1, 1}, 0x80000583u, {}},
        {"scaled", {2, 0, 1, 0, 2, -1, 0, 0, 2}, {1, 1}, 0, {1.5, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Persp p(c.h);
        // A recognisable start value, so the check below can tell whether a refused point was
        // written to.
        qn_Vec2 out{-7, -7};
        EXPECT_EQ(qip_perspectiveMapPoint(&p.p, &c.in, &out), c.status);
        if (c.status == 0) {
            EXPECT_DOUBLE_EQ(out.x, c.out.x);
            EXPECT_DOUBLE_EQ(out.y, c.out.y);
        } else {
            EXPECT_EQ(out.x, -7);  // untouched
        }
    }
    // In place.
    Persp p({1, 0, 0, 0, 1, 0, 1, 0, 1});
    // Input and output are the same point, so both coordinates must be read before either is
    // stored. If x were overwritten first and w then taken from the new x, y would be 5 / 1.5 and
    // not 2.5. Dividing by 2 is exact, which allows plain equality.
    qn_Vec2 v{1, 5};
    EXPECT_EQ(qip_perspectiveMapPoint(&p.p, &v, &v), 0u);
    EXPECT_EQ(v.x, 0.5);
    EXPECT_EQ(v.y, 2.5);
}

TEST(PerspectiveCore, AffinityTest) {
    // The last entry need not be 1, but it has to be positive: 2 counts as affine, while -1 and 0
    // do not. For the other two entries of the bottom row the limit is strict and applies to the
    // magnitude, so 0.9e-15 passes while 1e-15 and -1e-15 fail.
    const struct {
        std::initializer_list<double> h;
        std::uint32_t affine;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},       {{2, 0, 0, 0, 2, 0, 0, 0, 2}, 1},
        {{1, 0, 0, 0, 1, 0, 0, 0, -1}, 0},      {{1, 0, 0, 0, 1, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 1, 0, 0.9e-15, 0, 1}, 1}, {{1, 0, 0, 0, 1, 0, 1e-15, 0, 1}, 0},
        {{1, 0, 0, 0, 1, 0, 0, 0.9e-15, 1}, 1}, {{1, 0, 0, 0, 1, 0, 0, -1e-15, 1}, 0},
    };
    for (const auto& c : cases) {
        Persp p(c.h);
        // The start value is neither answer, so both 0 and 1 must have been written by the call.
        // The status is 0 in either case, since "not affine" is a result and no error.
        std::uint32_t out = 7;
        EXPECT_EQ(qip_perspectiveIsAffine(&p.p, &out), 0u);
        EXPECT_EQ(out, c.affine) << p.p.h[6] << " " << p.p.h[7] << " " << p.p.h[8];
    }
}

TEST(PerspectiveCore, LinearisationMeetsTheMapAndMatchesDifferences) {
    // At the three points below, w is 1, 1.2 and 0.2. It differs from point to point but stays
    // clear of zero, so the map is defined and the differences are well behaved.
    Persp p({1.2, 0.1, 3, -0.2, 0.9, -1, 0.01, -0.02, 1});
    for (const qn_Vec2 at : {qn_Vec2{0, 0}, qn_Vec2{10, -5}, qn_Vec2{-20, 30}}) {
        qn_Affine2 a;
        ASSERT_EQ(qip_perspectiveLinearize(&p.p, &at, &a), 0u);
        qn_Vec2 f, g;
        ASSERT_EQ(qip_perspectiveMapPoint(&p.p, &at, &f), 0u);
        // The linearisation must meet the map at its own point, which tests the offset part; the
        // differences that follow test only the slopes.
        qn_affine2MapPoint(&a, &at, &g);
        EXPECT_NEAR(g.x, f.x, 1e-12 * (1 + std::fabs(f.x)));
        EXPECT_NEAR(g.y, f.y, 1e-12 * (1 + std::fabs(f.y)));
        // Central differences, whose error shrinks with the square of the step. A smaller step
        // would let rounding take over: at (-20, 30) the x image is -18 / 0.2 = -90, with a
        // rounding error near 1e-14, and dividing by 2e-6 raises that to nearly 1e-8, still below
        // the 1e-7 allowed.
        const double h = 1e-6;
        const qn_Vec2 ax{at.x + h, at.y}, ay{at.x, at.y + h}, bx{at.x - h, at.y},
            by{at.x, at.y - h};
        qn_Vec2 fx1, fx0, fy1, fy0;
        qip_perspectiveMapPoint(&p.p, &ax, &fx1);
        qip_perspectiveMapPoint(&p.p, &bx, &fx0);
        qip_perspectiveMapPoint(&p.p, &ay, &fy1);
        qip_perspectiveMapPoint(&p.p, &by, &fy0);
        // In the slope names the first digit is the output coordinate and the second the input, so
        // m10 is the change of y along x.
        EXPECT_NEAR(a.m00, (fx1.x - fx0.x) / (2 * h), 1e-7);
        EXPECT_NEAR(a.m10, (fx1.y - fx0.y) / (2 * h), 1e-7);
        EXPECT_NEAR(a.m01, (fy1.x - fy0.x) / (2 * h), 1e-7);
        EXPECT_NEAR(a.m11, (fy1.y - fy0.y) / (2 * h), 1e-7);
    }
    // The identity linearises to itself with no offset.
    Persp id;
    const qn_Vec2 at{3, 4};
    qn_Affine2 a;
    ASSERT_EQ(qip_perspectiveLinearize(&id.p, &at, &a), 0u);
    // The offset comes first in the structure, then the four slopes. Comparing bytes also refuses
    // a negative zero, which == would accept.
    const double identity[6] = {0, 0, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&a, identity, sizeof a), 0);
    // Where the map fails, so does the linearisation.
    Persp atInfinity({1, 0, 0, 0, 1, 0, 1, 0, 1});
    const qn_Vec2 bad{-1, 5};
    EXPECT_EQ(qip_perspectiveLinearize(&atInfinity.p, &bad, &a), 0x80000583u);
}

TEST(PerspectiveCore, InversionThreshold) {
    // The matrix is the scale times the identity, so its determinant is the cube of the scale:
    // 1e-45 is refused as singular and 1e-42 is still inverted.
    const struct {
        double scale;
        qk_Status status;
    } cases[] = {{1e-15, 0x80000582u}, {1e-14, 0}, {1, 0}};
    for (const auto& c : cases) {
        Persp p({c.scale, 0, 0, 0, c.scale, 0, 0, 0, c.scale});
        Persp d({9, 9, 9, 9, 9, 9, 9, 9, 9});
        EXPECT_EQ(qip_perspectiveInvert(&p.p, &d.p), c.status) << c.scale;
        if (c.status == 0) {
            // The inverse has entries of 1 / scale, up to 1e14 here, so the tolerance has to grow
            // with them.
            EXPECT_NEAR(d.p.h[0], 1 / c.scale, 1e-6 / c.scale);
            EXPECT_EQ(d.p.h[1], 0);
        } else {
            for (double v : d.p.h) EXPECT_EQ(v, 9);  // untouched
        }
    }
    // Dependent rows and NaN entries are singular too.
    Persp dependent({1, 2, 3, 2, 4, 6, 0, 0, 1}), nan({1, 0, 0, 0, kNaN, 0, 0, 0, 1}), d;
    // The second row is twice the first, which makes the determinant zero without any entry being
    // small.
    EXPECT_EQ(qip_perspectiveInvert(&dependent.p, &d.p), 0x80000582u);
    // Comparisons with NaN are false, so a test that only asks whether the determinant is below a
    // limit would let this matrix through.
    EXPECT_EQ(qip_perspectiveInvert(&nan.p, &d.p), 0x80000582u);
}

TEST(PerspectiveCore, GenericOperationsThroughTheTable) {
    Persp p({2, 0, 1, 0, 1, 0, 0.1, 0, 1});
    Handle h;
    // The clone is an object of its own behind a handle; the operations below use it and leave `p`
    // alone.
    ASSERT_EQ(qip_perspectiveClone(&p.p.base, &h.h), 0u);
    std::uint32_t is = 0;
    EXPECT_EQ(qip_isPerspective(&h.h, &is), 0u);
    EXPECT_EQ(is, 1u);
    // The table pointer is what ties the object to its kind, and the generic calls below reach the
    // perspective code through it.
    EXPECT_EQ(qn_xform2dObject(&h.h)->ops, &qip_perspectiveOps);
    EXPECT_NE(qn_xform2dObject(&h.h), &p.p.base);

    // The inverse through the generic entry undoes the map.
    Handle inv;
    ASSERT_EQ(qn_xform2dInvertHandle(&h.h, &inv.h), 0u);
    EXPECT_EQ(qip_isPerspective(&inv.h, &is), 0u);
    EXPECT_EQ(is, 1u);
    // Here w = 0.1 * 3 + 1 = 1.3, so the round trip includes a real division and not just an
    // affine step.
    const qn_Vec2 in{3, -2};
    qn_Vec2 mid, back;
    ASSERT_EQ(qn_xform2dMapPoint(&h.h, &in, &mid), 0u);
    ASSERT_EQ(qn_xform2dMapPoint(&inv.h, &mid, &back), 0u);
    EXPECT_NEAR(back.x, in.x, 1e-12);
    EXPECT_NEAR(back.y, in.y, 1e-12);

    // Composition: the generic composed kind, applying the second first.
    Handle composed;
    // Map and inverse together must bring the point back. The result is not a perspective object
    // although both of its parts are, so callers may not expect a matrix in it.
    ASSERT_EQ(qn_xform2dCompose(qn_xform2dObject(&inv.h), qn_xform2dObject(&h.h), &composed.h), 0u);
    EXPECT_EQ(qip_isPerspective(&composed.h, &is), 0u);
    EXPECT_EQ(is, 0u);
    ASSERT_EQ(qn_xform2dMapPoint(&composed.h, &in, &back), 0u);
    EXPECT_NEAR(back.x, in.x, 1e-12);
    EXPECT_NEAR(back.y, in.y, 1e-12);

    // A singular matrix leaves the output handle as it was.
    Persp singular({1, 2, 3, 2, 4, 6, 0, 0, 1});
    Handle kept;
    ASSERT_EQ(qip_xformToHandle(&p.p.base, &kept.h), 0u);
    // Keeps the bare address without a reference. The check after the failed inversion compares
    // identity, so a handle that was released and filled again with an equal object would not
    // count as unchanged.
    qk_Object* before = kept.h;
    EXPECT_EQ(qip_perspectiveInvertToHandle(&singular.p.base, &kept.h), 0x80000582u);
    EXPECT_EQ(kept.h, before);

    // Empty and affine handles are no perspective objects.
    Handle empty, affine;
    EXPECT_EQ(qip_isPerspective(&empty.h, &is), 0u);
    EXPECT_EQ(is, 0u);
    // The offset is (1, 2) and the slopes are those of the identity.
    const qn_Affine2 a{1, 2, 1, 0, 0, 1};
    ASSERT_EQ(qn_xform2dCreateAffine(&affine.h, &a), 0u);
    EXPECT_EQ(qip_isPerspective(&affine.h, &is), 0u);
    EXPECT_EQ(is, 0u);
    // qip_xformToHandle replaces what the handle held, here with a clone of the affine.
    ASSERT_EQ(qip_xformToHandle(qn_xform2dObject(&affine.h), &kept.h), 0u);
    // The handle held a perspective clone until now, so this answer proves that its content was
    // replaced.
    EXPECT_EQ(qip_isPerspective(&kept.h, &is), 0u);
    EXPECT_EQ(is, 0u);
}

TEST(PerspectiveCore, InitCopyTakesTheMatrix) {
    Persp source({1, 2, 3, 4, 5, 6, 7, 8, 10});
    Persp copy;
    ASSERT_EQ(qip_perspectiveInitCopy(&copy.p, &source.p), 0u);
    EXPECT_EQ(std::memcmp(copy.p.h, source.p.h, sizeof copy.p.h), 0);
    EXPECT_EQ(copy.p.base.ops, &qip_perspectiveOps);
    // The payload must point to the new object. Copying the whole structure byte for byte would
    // carry over the source's address.
    EXPECT_EQ(copy.p.base.header.payload, &copy.p);
    // From itself: the matrix stays.
    ASSERT_EQ(qip_perspectiveInitCopy(&copy.p, &copy.p), 0u);
    // A self-copy that first resets the target to the identity would destroy its own source; the
    // last entry would then be 1 and not 10.
    EXPECT_EQ(copy.p.h[8], 10);
}

// --- Many points ---------------------------------------------------------------------------

using tqx::kernel::test::ForcedPath;
using tqx::kernel::test::pathName;
using tqx::kernel::test::runnablePaths;

// Comparing bits is stricter than ==: it tells 0 from -0, and it lets two NaNs match when their
// bits agree.
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The images one point at a time; `failsAt` is the first point refused (n when none is).
struct OneAtATime {
    std::vector<qn_Vec2> out;
    std::size_t failsAt;
    // Stops at the first refusal, so the outputs from there on keep `untouched`. That is the state
    // the many-point call has to leave behind as well.
    OneAtATime(const qip_Perspective& p, const std::vector<qn_Vec2>& in, qn_Vec2 untouched)
        : out(in.size(), untouched), failsAt(in.size()) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            qip_Perspective copy = p;
            if (qip_perspectiveMapPoint(&copy, &in[i], &out[i]) != 0) {
                failsAt = i;
                return;
            }
        }
    }
};

// Many points equal one at a time bit for bit, including where the map stops.
void expectSameAsOneAtATime(const qip_Perspective& p, const std::vector<qn_Vec2>& in) {
    const qn_Vec2 untouched{-7.5, 11.25};
    const OneAtATime ref(p, in, untouched);
    std::vector<qn_Vec2> out(in.size(), untouched), inPlace = in;
    const qk_Status expected = ref.failsAt == in.size() ? 0u : 0x80000583u;
    const auto n = static_cast<std::int32_t>(in.size());
    ASSERT_EQ(qip_perspectiveMapPoints(&p, n, in.data(), out.data()), expected);
    // With one array for input and output, a block has to be read before its results are stored,
    // and no lane from the refused point onwards may be written. The loop below checks both
    // against the single-point results.
    ASSERT_EQ(qip_perspectiveMapPoints(&p, n, inPlace.data(), inPlace.data()), expected);
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(bitsOf(out[i].x), bitsOf(ref.out[i].x));
        ASSERT_EQ(bitsOf(out[i].y), bitsOf(ref.out[i].y));
        // In place, the refused point and those after it keep their coordinates.
        const qn_Vec2 kept = i < ref.failsAt ? ref.out[i] : in[i];
        ASSERT_EQ(bitsOf(inPlace[i].x), bitsOf(kept.x));
        ASSERT_EQ(bitsOf(inPlace[i].y), bitsOf(kept.y));
    }
}

TEST(PerspectiveCoreManyPoints, MatchOneAtATimeOnEveryPath) {
    // The seed is fixed, so a run can be repeated with the same library.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> coord(-500.0, 500.0), entry(-2.0, 2.0);
    std::uniform_real_distribution<double> small(-1e-3, 1e-3);
    const double inf = std::numeric_limits<double>::infinity();
    for (tqx::kernel::VectorPath path : runnablePaths()) {
        SCOPED_TRACE(pathName(path));
        ForcedPath forced(path);
        // Rounds 0 and 1 have an h20 of at most 1e-5, and rounds 2 and 3 one of up to 1e-3, which
        // at x = 500 moves w by up to a half. Rounds 4 and 5 overwrite all nine entries. A random
        // matrix may refuse a point; the reference then decides where the call must stop.
        for (int m = 0; m < 6; ++m) {
            // Near-affine, strongly projective and random matrices.
            Persp p({1 + small(gen), small(gen), entry(gen), small(gen), 1 + small(gen), entry(gen),
                     m < 2 ? small(gen) * 1e-2 : small(gen), small(gen), 1.0});
            if (m >= 4)
                for (double& v : p.p.h) v = entry(gen);
            // Every tail length after the blocks of four, and a long list.
            for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1003}) {
                SCOPED_TRACE(n);
                // 1003 points are 250 blocks of four and a tail of three. With n = 0 the vectors
                // are empty and their data pointers may be null.
                std::vector<qn_Vec2> in(n);
                for (qn_Vec2& v : in) v = {coord(gen), coord(gen)};
                expectSameAsOneAtATime(p.p, in);
            }
        }
        // Values that stay sound but are not ordinary numbers: infinities, subnormals, zeros.
        Persp p({1.02, 0.05, 3.0, -0.04, 0.98, -2.0, 2e-4, -1e-4, 1.0});
        // Nine points make two blocks of four and a tail of one. An infinite coordinate can make
        // both numerator and divisor infinite, and that quotient is NaN, which is why the
        // comparison goes by bits.
        expectSameAsOneAtATime(p.p, {{inf, 1},
                                     {1, -inf},
                                     {4.9e-324, -0.0},
                                     {0, 0},
                                     {1e300, 1e300},
                                     {-1e-300, 2},
                                     {3, 4},
                                     {5, 6},
                                     {7, 8}});
    }
}

TEST(PerspectiveCoreManyPoints, StopAtTheFirstPointAtInfinityInEveryLane) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // w = h20 x + h22 with h20 = 1, h22 = 1: x = -1 gives w = 0.
    Persp p({1, 0, 0, 0, 1, 0, 1, 0, 1});
    // Refused points: w = 0, w NaN, w below 1e-150, w small against a numerator.
    Persp tiny({1, 0, 0, 0, 1, 0, 1, 0, 0});
    // In `tiny` the divisor is x itself. The third point has w = 1e-151, below the absolute limit.
    // The fourth has w = 1e-140, above that limit, but ny = 1e130 would give a quotient of 1e270,
    // so the relative limit refuses it.
    const struct {
        const char* what;
        const qip_Perspective* p;
        qn_Vec2 bad;
    } refusals[] = {{"w = 0", &p.p, {-1, 5}},
                    {"w NaN", &p.p, {nan, 5}},
                    {"w = 1e-151", &tiny.p, {1e-151, 0}},
                    {"w small against ny", &tiny.p, {1e-140, 1e130}}};
    for (tqx::kernel::VectorPath path : runnablePaths()) {
        SCOPED_TRACE(pathName(path));
        ForcedPath forced(path);
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.what);
            // Eleven points are two blocks of four and a tail of three, so the refused point
            // visits every lane of both blocks and every place in the tail.
            for (std::size_t at = 0; at < 11; ++at) {
                SCOPED_TRACE(at);
                std::vector<qn_Vec2> in(11);
                // The ordinary points have x of 1.5 or more, which keeps w positive under both
                // matrices, so the planted point is the first that can fail.
                for (std::size_t i = 0; i < in.size(); ++i) in[i] = {1.5 + i, 2.0 - i};
                in[at] = r.bad;
                in[10] = r.bad;  // a second refusal after the first changes nothing
                const OneAtATime ref(*r.p, in, {});
                // Makes sure the reference stops where intended. If the planted point were
                // accepted, the comparison could pass without testing a stop at all.
                ASSERT_EQ(ref.failsAt, at);
                expectSameAsOneAtATime(*r.p, in);
            }
        }
    }
}

TEST(PerspectiveCoreManyPoints, CountsAndArguments) {
    Persp p;
    qn_Vec2 pt{1, 2};
    EXPECT_EQ(qip_perspectiveMapPoints(&p.p, -1, &pt, &pt), 0x80000595u);
    // A count of zero succeeds even without arrays, whereas a negative count is an error with a
    // status of its own, different from that for null pointers.
    EXPECT_EQ(qip_perspectiveMapPoints(&p.p, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(qip_perspectiveMapPoints(nullptr, 1, &pt, &pt), 0x80000002u);
    EXPECT_EQ(qip_perspectiveMapPoints(&p.p, 1, nullptr, &pt), 0x80000002u);
}

}  // namespace
