/*
 * Tests thin plate splines built from pairs of source and target points: interpolation, inversion,
 * flagged updates, linear approximation, copying, mapping many points and use through handles.
 * Inverting a plain spline only marks it stale, and the first mapping solves it from the points it
 * holds, so several tests watch the valid flag before and after a call. Splines behind handles are
 * solved before they are handed out, which lets threads share them. One test rebuilds the linear
 * system and compares its inverse with the stored one bit by bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>
#include <tqx/numeric/qn_tps.h>

#include "numeric_test_helpers.h"
#include "xform_probe.h"

namespace {

using qn_test::Handle;

// Targets stand first, as in the arguments of qn_tpsInitFromPoints, and brace initialisers depend
// on that order. Entries with the same index form a pair; n() counts the sources, so both vectors
// must have the same length.
struct Points {
    std::vector<qn_Vec2> targets, sources;
    std::int32_t n() const { return static_cast<std::int32_t>(sources.size()); }
};

// A 10 x 10 grid and its image under a barrel distortion about an off-centre point.
Points lensGrid() {
    Points p;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            // Odd rows are shifted by 3 in x, so the points do not form a plain rectangular grid.
            const double x = 10.0 * i + 3.0 * (j % 2), y = 10.0 * j;
            const double dx = x - 48, dy = y - 41;
            // The factor grows with the squared distance from (48, 41). At the corner (0, 0) that
            // is 3985, giving f = 1.1594, and the corner lands near (-5.65, -7.54) once the offset
            // of (2, -1) is added.
            const double f = 1.0 + 4e-5 * (dx * dx + dy * dy);
            p.sources.push_back({x, y});
            p.targets.push_back({48 + dx * f + 2.0, 41 + dy * f - 1.0});
        }
    return p;
}

// A spline owned by the test, released at its end.
struct Spline {
    qn_ThinPlateSpline s;
    // Initialising at once keeps the destructor valid even when a test never builds the spline or
    // a build fails.
    Spline() { qn_tpsInit(&s); }
    ~Spline() { qn_tpsRelease(&s); }
    // A memberwise copy would share the arrays, and two destructors would then release them twice.
    // Tests that need a copy call qn_tpsInitCopy.
    Spline(const Spline&) = delete;
    Spline& operator=(const Spline&) = delete;
    qn_Vec2 map(qn_Vec2 p) {
        // Prefilled with NaN so that a failed call cannot pass for a result: a comparison with NaN
        // fails at any tolerance.
        qn_Vec2 out{NAN, NAN};
        // Takes the spline as writable because mapping a stale one solves it first and raises its
        // valid flag.
        EXPECT_EQ(qn_tpsMapPoint(&s, &p, &out), 0u);
        return out;
    }
};

// A spline object behind a new handle.
qk_Status newSplineObject(qk_Handle* out, const Points& p, double smoothness = 0.0) {
    void* block = nullptr;
    qk_Status st = qk_allocZeroed(sizeof(qn_ThinPlateSpline), &block);
    if (qk_failed(st)) return st;
    auto* s = static_cast<qn_ThinPlateSpline*>(block);
    st = qn_tpsInitFromPoints(s, p.targets.data(), p.sources.data(), p.n(), smoothness);
    // No handle refers to the block yet, so a failed build has to be undone here: first what the
    // spline holds, then the block itself. The other order would read freed memory.
    if (qk_failed(st)) {
        qn_tpsRelease(s);
        qk_free(&block);
        return st;
    }
    // The object is handed over through its base header; callers deal with the handle alone from
    // then on.
    return qk_handleAssign(out, &s->base.header);
}

void expectClose(qn_Vec2 a, qn_Vec2 b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

TEST(Tps, ThreePointsGiveAnAffineSpline) {
    // Three pairs that are not in line fix an affine map completely. From (0, 0) to (1, 0) the
    // target moves by (3, -3), the first matrix column; from (0, 0) to (0, 1) it moves by (-1, 3),
    // the second. The image of the origin, (1, 2), is the translation.
    const Points p{{{1, 2}, {4, -1}, {0, 5}}, {{0, 0}, {1, 0}, {0, 1}}};
    Spline s;
    ASSERT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), 3, 0.0), 0u);
    std::uint32_t affine = 0;
    ASSERT_EQ(qn_tpsIsAffine(&s.s, &affine), 0u);
    EXPECT_EQ(affine, 1u);
    for (int i = 0; i < 3; ++i) expectClose(s.map(p.sources[i]), p.targets[i], 1e-12);
    // x' = 1 + 3u, y' = 2 - 3u + 3v.
    qn_Affine2 l;
    // Lies well away from the sources: an affine map has the same linear part everywhere, so the
    // place must not matter.
    const qn_Vec2 at{7, -3};
    ASSERT_EQ(qn_tpsLinearApprox(&s.s, &at, &l), 0u);
    EXPECT_NEAR(l.m00, 3, 1e-12);
    EXPECT_NEAR(l.m01, -1, 1e-12);
    EXPECT_NEAR(l.m10, -3, 1e-12);
    EXPECT_NEAR(l.m11, 3, 1e-12);
    EXPECT_NEAR(l.tx, 1, 1e-11);
    EXPECT_NEAR(l.ty, 2, 1e-11);
}

TEST(Tps, ALensDistortionIsInterpolatedAndReversed) {
    const Points p = lensGrid();
    Spline fwd, rev;
    ASSERT_EQ(qn_tpsInitFromPoints(&fwd.s, p.targets.data(), p.sources.data(), p.n(), 0.0), 0u);
    std::uint32_t affine = 1;
    qn_tpsIsAffine(&fwd.s, &affine);
    EXPECT_EQ(affine, 0u);
    // Exact at the points.
    for (int i = 0; i < p.n(); ++i) expectClose(fwd.map(p.sources[i]), p.targets[i], 1e-8);
    // Inverting exchanges sources and targets and puts off the solving, so valid is 0 until the
    // first mapping below solves the spline and raises it.
    ASSERT_EQ(qn_tpsInvert(&fwd.s, &rev.s), 0u);
    EXPECT_EQ(rev.s.valid, 0);
    for (int i = 0; i < p.n(); ++i) expectClose(rev.map(p.targets[i]), p.sources[i], 1e-8);
    EXPECT_EQ(rev.s.valid, 1);
    // Between the points the reverse spline undoes the forward one to within 0.05 pel.
    for (double x = 5; x < 90; x += 7.5)
        for (double y = 5; y < 90; y += 7.5) expectClose(rev.map(fwd.map({x, y})), {x, y}, 0.05);
}

TEST(Tps, NewTargetsWithFlagsEqualAFreshBuildFromTheUsedPoints) {
    const Points all = lensGrid();
    std::vector<std::int32_t> flags(all.sources.size(), 1);
    Points used;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // Drops 3, 10, 17 and so on up to 94, and also 50, which the remainder does not catch: 15
        // of the 100 points go and 85 stay.
        if (i % 7 == 3 || i == 50) flags[i] = 0;
        if (flags[i] == 0) continue;
        used.sources.push_back(all.sources[i]);
        used.targets.push_back(all.targets[i]);
    }
    Spline a, b;
    // a starts from other targets and is then given the real ones with flags.
    std::vector<qn_Vec2> other = all.sources;
    ASSERT_EQ(qn_tpsInitFromPoints(&a.s, other.data(), all.sources.data(), all.n(), 0.0), 0u);
    ASSERT_EQ(qn_tpsUpdateTargets(&a.s, all.targets.data(), flags.data()), 0u);
    ASSERT_EQ(qn_tpsInitFromPoints(&b.s, used.targets.data(), used.sources.data(), used.n(), 0.0),
              0u);
    for (double x = -5; x < 100; x += 9.5)
        for (double y = -5; y < 100; y += 9.5) expectClose(a.map({x, y}), b.map({x, y}), 1e-6);
    // The unused points' weights vanish up to rounding.
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // A dropped point keeps its place in the arrays but must not bend the map, so its weight
        // has to be zero.
        if (flags[i] == 0) {
            EXPECT_NEAR(a.s.wx[i], 0.0, 1e-12);
        }
    }
}

TEST(Tps, BadParametersFailInTheirOrder) {
    const Points p = lensGrid();
    Spline s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The count of 1 is wrong as well, so this also fixes the order of the checks: smoothness is
    // reported before the number of points. NaN needs care because a plain test for less than zero
    // lets it through.
    for (double smooth : {-1.0, nan})
        EXPECT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), 1, smooth),
                  qn_kTpsBadSmoothness);
    // Two points cannot settle an affine part, which needs three. The failed build must leave the
    // spline empty.
    EXPECT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), 2, 0.0),
              qn_kTpsTooFewPoints);
    EXPECT_EQ(s.s.n, 0);

    ASSERT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), p.n(), 0.5), 0u);
    const qn_Vec2 before = s.map({33, 44});
    // Only points 4 and 9 remain in use, again fewer than three. The refused update must leave the
    // old map intact, which the exact comparison before and after confirms.
    std::vector<std::int32_t> two(p.sources.size(), 0);
    two[4] = two[9] = 1;
    EXPECT_EQ(qn_tpsUpdateTargets(&s.s, p.sources.data(), two.data()), qn_kTpsTooFewPoints);
    const qn_Vec2 after = s.map({33, 44});
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    // A released spline is the empty one, not one that still counts its freed points.
    qn_tpsRelease(&s.s);
    // The destructor releases s once more at the end of the test, so a release has to leave
    // something that can be released again.
    EXPECT_EQ(s.s.n, 0);
    expectClose(s.map({33, 44}), {33, 44}, 0);
}

TEST(Tps, CollinearSourcesStillGiveAMap) {
    Points p;
    for (int i = 0; i < 6; ++i) {
        // All sources lie on y = 2x, so in the system the column of y is twice that of x and no
        // plain inverse exists. The query point (2.5, 1) is off that line, and only a finite
        // answer is asked for.
        p.sources.push_back({double(i), 2.0 * i});
        p.targets.push_back({double(i) + 1, 2.0 * i + 0.1 * i * i});
    }
    Spline s;
    ASSERT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), p.n(), 0.0), 0u);
    const qn_Vec2 q = s.map({2.5, 1});
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
}

TEST(Tps, LinearApproxAgreesWithFiniteDifferences) {
    const Points p = lensGrid();
    Spline s;
    ASSERT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), p.n(), 0.1), 0u);
    // Central differences have an error that shrinks with h squared, so this step is small enough
    // for the 1e-6 tolerance while rounding in the difference stays small as well.
    const double h = 1e-5;
    for (const qn_Vec2 at : {qn_Vec2{12.3, 45.6}, qn_Vec2{80, 3}, qn_Vec2{30, 50}}) {
        qn_Affine2 l;
        ASSERT_EQ(qn_tpsLinearApprox(&s.s, &at, &l), 0u);
        const qn_Vec2 xp = s.map({at.x + h, at.y}), xm = s.map({at.x - h, at.y});
        const qn_Vec2 yp = s.map({at.x, at.y + h}), ym = s.map({at.x, at.y - h});
        EXPECT_NEAR(l.m00, (xp.x - xm.x) / (2 * h), 1e-6);
        EXPECT_NEAR(l.m10, (xp.y - xm.y) / (2 * h), 1e-6);
        EXPECT_NEAR(l.m01, (yp.x - ym.x) / (2 * h), 1e-6);
        EXPECT_NEAR(l.m11, (yp.y - ym.y) / (2 * h), 1e-6);
        qn_Vec2 value;
        // The approximation is a tangent: applied to the point it was taken at, it must give the
        // spline's own value, so tx and ty have to absorb what the matrix part leaves over.
        qn_affine2MapPoint(&l, &at, &value);
        expectClose(value, s.map(at), 1e-9);
    }
}

// The reverse of a spline, and copies of a stale spline, solve themselves from the points they
// hold: the stored arrays must survive the rebuild.
TEST(Tps, StaleSplinesSolveFromTheirOwnPoints) {
    const Points p = lensGrid();
    Spline fwd, rev, copy, copyOfCopy;
    ASSERT_EQ(qn_tpsInitFromPoints(&fwd.s, p.targets.data(), p.sources.data(), p.n(), 0.0), 0u);
    ASSERT_EQ(qn_tpsInvert(&fwd.s, &rev.s), 0u);
    // The copy is taken while rev is still unsolved. It must stay stale and carry its own points,
    // since it solves itself later without rev; the copy of the copy checks that this holds a
    // second time.
    ASSERT_EQ(qn_tpsInitCopy(&copy.s, &rev.s), 0u);
    ASSERT_EQ(qn_tpsInitCopy(&copyOfCopy.s, &copy.s), 0u);
    EXPECT_EQ(copy.s.valid, 0);
    expectClose(copy.map(p.targets[17]), p.sources[17], 1e-8);
    expectClose(copyOfCopy.map(p.targets[42]), p.sources[42], 1e-8);
    // Inverting in place.
    ASSERT_EQ(qn_tpsInvert(&fwd.s, &fwd.s), 0u);
    expectClose(fwd.map(p.targets[5]), p.sources[5], 1e-8);
    // The empty spline is the identity, and so is its reverse.
    Spline empty, emptyRev;
    ASSERT_EQ(qn_tpsInvert(&empty.s, &emptyRev.s), 0u);
    expectClose(emptyRev.map({3, 4}), {3, 4}, 0);
}

// Many points in one call equal one at a time bit for bit, for a solved, a stale (solved by the
// call) and the empty spline, in place too.
TEST(Tps, ManyPointsMatchOneAtATime) {
    const Points p = lensGrid();
    std::vector<qn_Vec2> in;
    // Runs on a slant from (-20, 130) to about (136, -6), crossing the grid and leaving it at both
    // ends.
    for (int i = 0; i < 257; ++i) in.push_back({-20.0 + 0.61 * i, 130.0 - 0.53 * i});
    in.push_back(p.sources[33]);  // on a centre: the kernel's zero branch
    const auto n = static_cast<std::int32_t>(in.size());
    Spline fwd, stale, staleReference, empty;
    ASSERT_EQ(qn_tpsInitFromPoints(&fwd.s, p.targets.data(), p.sources.data(), p.n(), 0.0), 0u);
    ASSERT_EQ(qn_tpsInvert(&fwd.s, &stale.s), 0u);
    ASSERT_EQ(qn_tpsInvert(&fwd.s, &staleReference.s), 0u);
    for (Spline* s : {&fwd, &stale, &empty}) {
        // The stale spline gets a reference of its own, solved by the single-point call, so the
        // two ways of triggering the solving are compared as well. The others can serve as their
        // own reference.
        Spline& reference = s == &stale ? staleReference : *s;
        std::vector<qn_Vec2> out(in.size()), inPlace = in;
        ASSERT_EQ(qn_tpsMapPoints(&s->s, n, in.data(), out.data()), 0u);
        EXPECT_EQ(s->s.valid, 1);
        ASSERT_EQ(qn_tpsMapPoints(&s->s, n, inPlace.data(), inPlace.data()), 0u);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const qn_Vec2 one = reference.map(in[i]);
            ASSERT_EQ(std::memcmp(&out[i], &one, sizeof one), 0) << i;
            ASSERT_EQ(std::memcmp(&inPlace[i], &one, sizeof one), 0) << i;
        }
    }
    // A negative count is refused without touching the point, while a count of zero succeeds even
    // with null arrays.
    qn_Vec2 untouched{1, 2};
    EXPECT_EQ(qn_tpsMapPoints(&fwd.s, -1, &untouched, &untouched), 0x80000595u);
    EXPECT_EQ(qn_tpsMapPoints(&fwd.s, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(untouched.x, 1);
}

// The stored inverse is the first n columns of the whole system's inverse (its pseudo-inverse
// when the system is singular), bit for bit, whatever blocks its columns are solved in.
TEST(Tps, StoredInverseIsTheSystemsInverseBitForBit) {
    const struct {
        const char* name;
        // The system has n + 3 rows, for n points and the three affine terms: 13 points give 16 x
        // 16, and 14 the next size up.
        std::int32_t n;
        double smoothness;
        bool duplicate;  // the last source repeats the first: a singular system
    } cases[] = {
        {"a system of the small inverse's size", 13, 0.0, false},
        {"fewer kept columns than a block", 14, 0.0, false},
        {"a narrow block overlapping back", 29, 0.0, false},
        {"one more column than the kept ones' wide block", 30, 0.0, false},
        {"wide blocks and a narrow tail", 61, 0.25, false},
        {"wide blocks, the last overlapping back", 117, 0.0, false},
        {"a tail of exactly a narrow block", 144, 0.0, false},
        {"a singular system", 40, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Points p;
        for (std::int32_t i = 0; i < c.n; ++i) {
            // Sine and cosine scatter the points without a random generator, so each case is the
            // same on every run.
            const double x = 17.0 * std::sin(1.3 * i) + 0.5 * i, y = 11.0 * std::cos(0.7 * i);
            p.sources.push_back({x, y});
            p.targets.push_back({x + 0.3 * std::sin(0.9 * i), y - 0.2 * std::cos(0.4 * i)});
        }
        // Equal sources give two identical rows when the smoothness is 0, which makes the system
        // singular.
        if (c.duplicate) p.sources.back() = p.sources.front();
        Spline s;
        ASSERT_EQ(qn_tpsInitFromPoints(&s.s, p.targets.data(), p.sources.data(), c.n, c.smoothness),
                  0u);
        // The system of the normalised sources, as the spline defines it.
        const std::int32_t n = c.n, size = n + 3;
        // Read from the spline itself, since its inverse belongs to the normalised coordinates and
        // not to those passed in.
        const qn_Vec2* q = s.s.normSources;
        qn_test::Mat system(size, size), inverse;
        for (std::int32_t i = 0; i < n; ++i) {
            system(i, i) = c.smoothness;
            for (std::int32_t j = i + 1; j < n; ++j) {
                // The kernel is r2 times the logarithm of r2 to base 2, the factor converting from
                // the natural one: r2 = 4 gives 8. Below 1e-15 it is set to 0, because log(0) is
                // minus infinity and 0 times that is a NaN. Matching bits depend on this exact
                // order of operations.
                const double dx = q[i].x - q[j].x, dy = q[i].y - q[j].y, r2 = dx * dx + dy * dy;
                system(i, j) = system(j, i) =
                    r2 >= 1e-15 ? r2 * std::log(r2) * 1.4426950408889634 : 0.0;
            }
            // The last three rows and columns hold x, y and 1 for the affine part. The 3 x 3
            // corner where they meet is left as the new matrix has it.
            system(i, n) = system(n, i) = q[i].x;
            system(i, n + 1) = system(n + 1, i) = q[i].y;
            system(i, n + 2) = system(n + 2, i) = 1.0;
        }
        if (c.duplicate) {
            // Confirms first that the ordinary inverse really fails for the repeated point, so
            // that comparing with the pseudo-inverse is justified.
            ASSERT_EQ(qn_matrixInvert(system.get(), inverse.get()), 0x80000582u);
            ASSERT_EQ(qn_matrixPseudoInverse(system.get(), 1e15, inverse.get()), 0u);
        } else {
            ASSERT_EQ(qn_matrixInvert(system.get(), inverse.get()), 0u);
        }
        ASSERT_EQ(s.s.inverse.rowCount, size);
        // All n + 3 rows are kept but only n columns: in a thin plate system the last three
        // entries of the right-hand side are zero, so the remaining columns would add nothing.
        ASSERT_EQ(s.s.inverse.columnCount, n);
        for (std::int32_t r = 0; r < size; ++r)
            ASSERT_EQ(std::memcmp(s.s.inverse.rows[r], inverse.get()->rows[r], sizeof(double) * n),
                      0)
                << r;
    }
}

TEST(Tps, HandlesGiveSolvedSplinesThatThreadsShare) {
    // The counter outlives a single test, so it is set to zero before it is used to look for
    // probes left alive.
    qn_test::probesAlive() = 0;
    const Points p = lensGrid();
    Handle h, inv, clone, composed, probe;
    ASSERT_EQ(newSplineObject(h.ptr(), p), 0u);
    std::uint32_t isTps = 0;
    qn_xform2dIsThinPlateSpline(h.ptr(), &isTps);
    EXPECT_EQ(isTps, 1u);
    ASSERT_EQ(qn_xform2dInvertHandle(h.ptr(), inv.ptr()), 0u);
    auto* rs = reinterpret_cast<qn_ThinPlateSpline*>(inv.object());
    // Unlike qn_tpsInvert, inverting through a handle solves at once. A stale spline would be
    // solved by the first mapping, and with several threads mapping at the same time that write
    // would be a data race.
    EXPECT_EQ(rs->valid, 1) << "handed out solved";
    ASSERT_EQ(qn_xform2dCloneHandle(inv.ptr(), clone.ptr()), 0u);
    EXPECT_EQ(reinterpret_cast<qn_ThinPlateSpline*>(clone.object())->valid, 1);

    // Each thread appends to its own vector, so no lock is needed; only the solved spline is
    // shared. The index t is captured by value because the loop changes it while threads are
    // running.
    std::vector<qn_Vec2> results[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < p.n(); ++i) {
                qn_Vec2 out;
                qn_xform2dMapPoint(inv.ptr(), &p.targets[i], &out);
                results[t].push_back(out);
            }
        });
    // All threads must have finished before their results are read.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < p.n(); ++i) expectClose(results[t][i], p.sources[i], 1e-8);

    // A spline composed with another kind: both steps are released with the chain.
    ASSERT_EQ(qn_test::newProbe(probe.ptr(), 1, 0), 0u);
    // The spline is applied first and the probe after it: source 3 goes to its target and then
    // moves by 1 in x, which is what the check below expects.
    ASSERT_EQ(qn_xform2dComposeHandles(composed.ptr(), probe.ptr(), h.ptr()), 0u);
    qn_Vec2 out;
    ASSERT_EQ(qn_xform2dMapPoint(composed.ptr(), &p.sources[3], &out), 0u);
    expectClose(out, {p.targets[3].x + 1, p.targets[3].y}, 1e-8);
    // Released here and not at the end of the scope, because the count of living probes is read on
    // the next lines. It reaches 0 only if the composition gives up its hold on the probe as well.
    qk_handleRelease(composed.ptr());
    qk_handleRelease(probe.ptr());
    EXPECT_EQ(qn_test::probesAlive(), 0);
}

}  // namespace
