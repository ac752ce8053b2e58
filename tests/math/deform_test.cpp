// The deformation transform: its checks and messages, mapping and linearity, the lazily solved
// inverse (also across threads), and its archive form from outside bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xfnumeric.h>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

using namespace xform_test;

namespace {

// Three points not on one line, the fewest pairs the transform accepts. As targets for a transform
// of four pairs they are one too few.
const std::vector<qc2Vect> kThree = {{0, 0}, {10, 0}, {0, 10}};

// Gives the text of the BadParams that f throws. The start value "(none)" remains when the handler
// has not run, so a missing exception shows up as a wrong message in the caller's comparison and
// not as an empty one.
std::wstring badParamsMessage(const std::function<void()>& f) {
    std::wstring message = L"(none)";
    tqx::test::expectThrows<qc2XformDeformDefs::BadParams>(
        f, [&](const qc2XformDeformDefs::BadParams& e) { message = e.message(); });
    return message;
}

// Moves x only and leaves y alone, so an affine fit of the result against the source points is a
// pure shift by dx.
std::vector<qc2Vect> shifted(const std::vector<qc2Vect>& points, double dx) {
    std::vector<qc2Vect> out;
    for (const qc2Vect& p : points) out.emplace_back(p.x + dx, p.y);
    return out;
}

TEST(Deform, ChecksAndTheirMessages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<qc2Vect> two = {{0, 0}, {1, 0}};
    const std::vector<qc2Vect> five = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}};
    // The update cases below work on copies of this transform, so one case can't disturb the next.
    const qc2XformDeform fitted(kBent, kSquare, 0);
    const qc2XformDeform empty;
    struct Case {
        const char* what;
        std::function<void()> call;
        const wchar_t* message;
    };
    // The table also fixes the order of the checks. With two pairs and a NaN smoothness both rules
    // are broken, and the smoothness message must win. NaN compares false with every number, so a
    // check written as "smoothness < 0" would let it through.
    const Case cases[] = {
        {"4 and 5 points", [&] { qc2XformDeform(kSquare, five, 0); },
         L"The size of vectors toPoints and fromPoints must be the same"},
        {"2 pairs", [&] { qc2XformDeform(two, two, 0); }, L"Bad Params: Less than 3 points"},
        {"negative smoothness", [&] { qc2XformDeform(kSquare, kSquare, -1); },
         L"Bad Params: Negative smoothness"},
        {"NaN smoothness, 2 pairs", [&] { qc2XformDeform(two, two, nan); },
         L"Bad Params: Negative smoothness"},
        {"update on the default", [&] { const_cast<qc2XformDeform&>(empty).update({}, {}); },
         L"precompute must be called before update is called"},
        {"update with 3 targets",
         [&] {
             // Four flags match the four pairs, so the length of the targets is the only thing
             // wrong here.
             qc2XformDeform(fitted).update(kThree, {1, 1, 1, 1});
         },
         L"toPoints must have the same length as the point sets used to construct this xform."},
        {"update with 3 flags",
         [&] {
             // Here the targets fit and the flags are one short.
             qc2XformDeform(fitted).update(kSquare, {1, 1, 1});
         },
         L"corr must have the same length as the point sets used to construct this xform."},
        {"update with 2 flags set",
         [&] {
             // Both lengths are right, but two set flags leave two pairs in use. The minimum of
             // three counts the pairs that are switched on, not the length of the vectors.
             qc2XformDeform(fitted).update(kSquare, {1, 0, 1, 0});
         },
         L"Bad Params: Less than 3 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(badParamsMessage(c.call), c.message);
    }
    // The archive tests below expect this same code when a loaded record breaks one of these
    // rules.
    EXPECT_EQ(thrownCode([&] { qc2XformDeform(two, two, 0); }), 0x10003E00u);
}

TEST(Deform, FailedUpdateLeavesTheTransformUnchanged) {
    // The fit has targets kBent and the refused update offers kSquare, so an update that stored
    // its arguments before checking them would show in toPoints() and corr().
    qc2XformDeform x(kBent, kSquare, 0);
    const qc2Vect before = x.mapPoint({3, 4});
    EXPECT_THROW(x.update(kSquare, {0, 1, 0, 1}), qc2XformDeformDefs::BadParams);
    // Exact equality is right here: a refused update must not solve again, so not even the last
    // bit may change.
    EXPECT_EQ(x.mapPoint({3, 4}), before);
    EXPECT_EQ(x.toPoints(), kBent);
    EXPECT_EQ(x.corr(), (std::vector<int>{1, 1, 1, 1}));

    // An update that works: the targets move, the dropped pair no longer pulls.
    x.update(shifted(kSquare, 1), {1, 1, 1, 0});
    // The three pairs still in use all move by (1, 0) and fix an affine map, so (5, 5) goes to (6,
    // 5). If the fourth pair still counted with its old target, the result would be bent away from
    // that.
    const qc2Vect q = x.mapPoint({5, 5});
    EXPECT_NEAR(q.x, 6, 1e-9);
    EXPECT_NEAR(q.y, 5, 1e-9);
    EXPECT_EQ(x.corr(), (std::vector<int>{1, 1, 1, 0}));
}

TEST(Deform, IdentityAndAffinePairs) {
    const qc2XformDeform identity(kSquare, kSquare, 0);
    for (const qc2Vect& p : kSquare) {
        const qc2Vect q = identity.mapPoint(p);
        EXPECT_NEAR(q.x, p.x, 1e-9);
        EXPECT_NEAR(q.y, p.y, 1e-9);
    }
    EXPECT_TRUE(identity.isLinear());

    // An affine spline gives the same approximation everywhere.
    std::vector<qc2Vect> affine;
    // The targets follow x' = 2x + y + 1 and y' = -x + 3y - 2; (0, 0) goes to (1, -2), for
    // instance. The fit must therefore give back the matrix 2, 1, -1, 3 and the translation (1,
    // -2) that are checked below.
    for (const qc2Vect& p : kSquare) affine.emplace_back(2 * p.x + p.y + 1, -p.x + 3 * p.y - 2);
    const qc2XformDeform a(affine, kSquare, 0);
    EXPECT_TRUE(a.isLinear());
    for (const qc2Vect p : {qc2Vect(0, 0), qc2Vect(3, 7), qc2Vect(-20, 40)}) {
        const qc2XformLinear l = a.linearApprox(p);
        EXPECT_NEAR(l.matrix().a(), 2, 1e-9);
        EXPECT_NEAR(l.matrix().b(), 1, 1e-9);
        EXPECT_NEAR(l.matrix().c(), -1, 1e-9);
        EXPECT_NEAR(l.matrix().d(), 3, 1e-9);
        EXPECT_NEAR(l.translation().x, 1, 1e-9);
        EXPECT_NEAR(l.translation().y, -2, 1e-9);
        const qc2Matrix& m = l.matrix();
        // Compared without a tolerance: the determinant has to belong to the rounded entries the
        // matrix now holds, not to the ideal value 7.
        EXPECT_EQ(m.determinant(), m.a() * m.d() - m.c() * m.b());
    }
    const qc2XformDeform bent(kBent, kSquare, 0);
    EXPECT_FALSE(bent.isLinear());
    // The approximation has to touch the transform at the point it was taken for, even where the
    // transform is bent. Away from that point the two may differ.
    EXPECT_EQ(bent.linearApprox({4, 6}).mapPoint({4, 6}).x, bent.mapPoint({4, 6}).x);
}

TEST(Deform, ComposeIsGenericWithClones) {
    const qc2XformHandle a = new qc2XformDeform(kBent, kSquare, 0);
    const qc2XformHandle b = new qc2XformDeform(kSquare, kBent, 0.1);
    const qc2XformHandle ab = a->compose(*b);
    // The cast is to a reference, so a result of another class throws std::bad_cast and fails the
    // test at once.
    const auto& c = dynamic_cast<const qc2XformComposed&>(*ab);
    ASSERT_EQ(c.parts().size(), 2u);
    EXPECT_NE(c.parts()[0].get(), a.get());
    EXPECT_NE(c.parts()[1].get(), b.get());
    // A count of 1 shows that the composed transform took no reference to its operands. It holds
    // clones, so a later update of a or b can't change it.
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(b->refCount(), 1);
    // The right operand is applied first: compose(b) on a means a(b(p)).
    EXPECT_EQ(ab->mapPoint({2, 3}), a->mapPoint(b->mapPoint({2, 3})));
}

TEST(Deform, TheInverseIsSolvedOnFirstUse) {
    const qc2XformDeform x(kBent, kSquare, 0);
    const qc2XformHandle inv = x.inverse();
    // A non-const reference is needed because update() is called through it further down. The
    // handle inv keeps the object alive.
    auto& fresh = dynamic_cast<qc2XformDeform&>(*inv);
    EXPECT_EQ(fresh.toPoints(), kSquare);
    EXPECT_EQ(fresh.fromPoints(), kBent);
    // This check and the refused update must come before the first mapPoint, since mapping solves
    // the spline and ends the state they test.
    EXPECT_FALSE(fresh.hasPrecomputedSolution());
    EXPECT_EQ(badParamsMessage([&] {
                  fresh.update(kSquare, {1, 1, 1, 1});
              }),
              L"precompute must be called before update is called");
    // The exchanged pairs are interpolated exactly.
    const qc2Vect q = fresh.mapPoint(kBent[3]);
    // A smoothness of 0 makes the fit pass through its pairs. With the pairs exchanged, the bent
    // corner comes back to the square one.
    EXPECT_NEAR(q.x, kSquare[3].x, 1e-9);
    EXPECT_NEAR(q.y, kSquare[3].y, 1e-9);
    EXPECT_TRUE(fresh.hasPrecomputedSolution());
    // The same call that was refused above is accepted now that a solution exists. The first
    // target moves from x = 0 to x = 2, which is the value expected for kBent[0].
    fresh.update(shifted(kSquare, 2), {1, 1, 1, 1});
    EXPECT_NEAR(fresh.mapPoint(kBent[0]).x, 2, 1e-9);

    // The empty spline's inverse is the empty spline.
    const qc2XformHandle id = qc2XformDeform().inverse();
    EXPECT_EQ(id->mapPoint({3, 4}), qc2Vect(3, 4));
}

// Several threads map, linearise, clone and convert one fresh inverse: the first use solves
// it under the transform's lock, and every result equals a one-thread reference.
TEST(Deform, AFreshInverseIsSharedAcrossThreads) {
    const qc2XformDeform x(kBent, kSquare, 0.01);
    const std::vector<qc2Vect> probes = {{1, 1}, {5, 5}, {-3, 12}, {11, 2}};
    // The reference comes from an inverse of its own, solved in this thread and released before
    // the others start, so it warms up nothing that the threads share.
    std::vector<qc2Vect> reference;
    {
        const qc2XformHandle inv = x.inverse();
        for (const qc2Vect& p : probes) reference.push_back(inv->mapPoint(p));
    }
    // Each round needs a new inverse. Once one has been solved, later calls find the solution
    // ready and no longer compete for the first use.
    for (int round = 0; round < 20; ++round) {
        const qc2XformHandle shared = x.inverse();
        // All eight slots exist before a thread starts and each thread writes to its own slot, so
        // the outer vector needs no lock and is never resized under a writer.
        std::vector<std::vector<qc2Vect>> results(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // Eight threads over four cases put two threads on each kind of use. The index t
                // is captured by value because the loop goes on changing it; the rest is captured
                // by reference and outlives the threads, which are joined within the same round.
                switch (t % 4) {
                    case 0:
                        for (const qc2Vect& p : probes) results[t].push_back(shared->mapPoint(p));
                        break;
                    case 1: {
                        // The clone may be taken before, during or after the solving by another
                        // thread, and must map the same in each case.
                        const qc2XformHandle c = shared->clone();
                        for (const qc2Vect& p : probes) results[t].push_back(c->mapPoint(p));
                        break;
                    }
                    case 2: {
                        // Through numeric code: the conversion reads the stale spline too.
                        qk_Handle numeric = nullptr;
                        // Each thread converts into its own handle and releases it below; only the
                        // source transform is shared.
                        qf_xformToNumeric(*shared, &numeric);
                        for (const qc2Vect& p : probes) {
                            const qn_Vec2 in{p.x, p.y};
                            qn_Vec2 out{};
                            qn_xform2dMapPoint(&numeric, &in, &out);
                            results[t].emplace_back(out.x, out.y);
                        }
                        qk_handleRelease(&numeric);
                        break;
                    }
                    default:
                        // The result isn't wanted. The call is there to add one more reader that
                        // may arrive first at the unsolved spline.
                        shared->isLinear();
                        for (const qc2Vect& p : probes)
                            results[t].push_back(shared->linearApprox(p).mapPoint(p));
                        break;
                }
            });
        // Joining must come before the comparison: it ends all writes to results and makes them
        // visible here.
        for (std::thread& t : threads) t.join();
        // The vectors are compared exactly, so it must not matter which thread solved the spline
        // or by which route a point was mapped.
        for (const auto& r : results) EXPECT_EQ(r, reference);
    }
}

// --- Archives ----------------------------------------------------------------------------------

Bytes pointsBytes(const std::vector<qc2Vect>& points) {
    // A vector is a version byte and a 32-bit count, then for each point a version byte and two
    // doubles. That is 5 bytes plus 17 for each point, 56 for three points.
    Bytes b = cat({0}, u32(static_cast<q_UInt32>(points.size())));
    for (const qc2Vect& p : points) b = cat(cat(cat(b, {0}), f64(p.x)), f64(p.y));
    return b;
}

Bytes flagsBytes(const std::vector<q_UInt32>& flags) {
    // Flags carry no version of their own: 5 bytes for the vector, then 4 for each flag, 17 for
    // three flags.
    Bytes b = cat({0}, u32(static_cast<q_UInt32>(flags.size())));
    for (q_UInt32 f : flags) b = cat(b, u32(f));
    return b;
}

// The lengths of the three vectors aren't compared here, so the tests can build records whose
// parts disagree. Three version bytes and the smoothness come first, which puts the target vector
// at offset 11.
Bytes deformBody(double smoothness, const std::vector<qc2Vect>& to,
                 const std::vector<qc2Vect>& from, const std::vector<q_UInt32>& flags) {
    return cat(cat(cat(cat({0, 0, 0}, f64(smoothness)), pointsBytes(to)), pointsBytes(from)),
               flagsBytes(flags));
}

// Loads `body` into a new default transform.
qc2XformHandle loadDeform(const Bytes& body) {
    qc2XformHandle x = new qc2XformDeform();
    // The stored bodies used in these tests lack the two bytes that open an archive, so they are
    // put in front here.
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*x, l.archive, false);
    return x;
}

TEST(DeformArchive, ThreePairsInTheirLayout) {
    const std::vector<qc2Vect> to = {{1, 2}, {11, 1}, {0, 12}};
    qc2XformDeform x(to, kThree, 0.25);
    const Bytes body = objectBody(x);
    // 11 bytes up to the vectors, 56 for each of the two point vectors and 17 for the flags make
    // 140.
    EXPECT_EQ(body.size(), 140u);
    EXPECT_EQ(body, deformBody(0.25, to, kThree, {1, 1, 1}));

    const qc2XformHandle loaded = loadDeform(body);
    EXPECT_EQ(objectBody(*loaded), body);
    // The loaded transform must give the same bits as the one that was stored, at points that are
    // not among the fitted ones.
    for (const qc2Vect p : {qc2Vect(3, 3), qc2Vect(-5, 20)})
        EXPECT_EQ(loaded->mapPoint(p), x.mapPoint(p));

    // Flags survive: a dropped pair stays dropped.
    qc2XformDeform four(kBent, kSquare, 0);
    // The second pair is switched off, but its points stay in the record. The loader has to fit
    // with the flags it read, or the mapping compared below would differ.
    four.update(kBent, {1, 0, 1, 1});
    const qc2XformHandle back = loadDeform(objectBody(four));
    EXPECT_EQ(dynamic_cast<const qc2XformDeform&>(*back).corr(), four.corr());
    EXPECT_EQ(back->mapPoint({4, 4}), four.mapPoint({4, 4}));
}

TEST(DeformArchive, TheDefaultTransformReadsBack) {
    const Bytes body = objectBody(*qc2XformHandle(new qc2XformDeform()));
    // 11 bytes up to the vectors and 5 for each of three empty vectors make 26.
    EXPECT_EQ(body.size(), 26u);
    EXPECT_EQ(body, deformBody(0, {}, {}, {}));
    // The stored smoothness is kept.
    const Bytes smooth = deformBody(0.5, {}, {}, {});
    const qc2XformHandle loaded = loadDeform(smooth);
    EXPECT_EQ(dynamic_cast<const qc2XformDeform&>(*loaded).smoothness(), 0.5);
    EXPECT_EQ(objectBody(*loaded), smooth);
    EXPECT_EQ(loaded->mapPoint({3, 4}), qc2Vect(3, 4));

    // A composed transform holding one (what compose gives) round-trips too.
    const qc2XformHandle c = qc2XformDeform().compose(*newLinear(1, 0, 1, 0, 0, 1));
    // The transform that compose was called on is already gone here; the composed one lives on the
    // clones it made. Its linear part moves (1, 1) to (2, 1) and the empty spline leaves that as
    // it is.
    StoreArchive s;
    s.archive.archivePersistentPointer(c.get(), nullptr);
    LoadArchive l(s.bytes());
    qcPersistent* object = nullptr;
    l.archive.archivePersistentPointer(nullptr, &object);
    const qc2XformHandle again(dynamic_cast<qc2XformBase*>(object));
    EXPECT_EQ(again->mapPoint({1, 1}), qc2Vect(2, 1));
}

TEST(DeformArchive, BadRecords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<qc2Vect> two = {{0, 0}, {1, 0}};
    const Bytes good = deformBody(0, kThree, kThree, {1, 1, 1});
    Bytes hugeCount = deformBody(0, kThree, kThree, {1, 1, 1});
    // Offset 11 holds the version byte of the target vector, so bytes 12 to 15 are its count.
    // Setting them to 0xFF claims 4294967295 points where three follow.
    std::fill(hugeCount.begin() + 12, hugeCount.begin() + 16, 0xFF);
    struct Case {
        const char* what;
        Bytes body;
        q_UInt32 code;
        const wchar_t* message;
    };
    // A record without points is accepted only when it has no flags either and its smoothness
    // passes the check. Smoothness is judged before the number of pairs, as in the constructor. A
    // null message marks the cases that end as Eof and carry no BadParams text.
    const Case cases[] = {
        {"2 pairs", deformBody(0, two, two, {1, 1}), 0x10003E00, L"Bad Params: Less than 3 points"},
        {"1 pair", deformBody(0, {{1, 1}}, {{1, 1}}, {1}), 0x10003E00,
         L"Bad Params: Less than 3 points"},
        {"empty, negative smoothness", deformBody(-1, {}, {}, {}), 0x10003E00,
         L"Bad Params: Negative smoothness"},
        {"NaN smoothness before the count", deformBody(nan, two, two, {1, 1}), 0x10003E00,
         L"Bad Params: Negative smoothness"},
        {"no points, one flag", deformBody(0, {}, {}, {1}), 0x10003E00,
         L"Bad Params: Less than 3 points"},
        {"sizes differ", deformBody(0, kThree, kSquare, {1, 1, 1}), 0x10003E00,
         L"The size of vectors toPoints and fromPoints must be the same"},
        {"two flags set", deformBody(0, kSquare, kSquare, {1, 0, 0, 1}), 0x10003E00,
         L"Bad Params: Less than 3 points"},
        {"count 0xFFFFFFFF", hugeCount, code::Eof, nullptr},
        {"cut short", Bytes(good.begin(), good.end() - 2), code::Eof, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body is loaded once for the code and again for the message, each time into a new
        // transform.
        EXPECT_EQ(thrownCode([&] { loadDeform(c.body); }), c.code);
        if (c.message) {
            EXPECT_EQ(badParamsMessage([&] { loadDeform(c.body); }), c.message);
        }
    }
}

TEST(DeformArchive, UnknownVersions) {
    struct Case {
        std::size_t at;
        const wchar_t* file;
        q_UInt32 line;
    };
    // Offsets 0 and 1 hit the versions of the transform and its base. The vectors begin at 11, and
    // two point vectors of 5 + 3 * 17 = 56 bytes put the flags at 11 + 112 = 123. File and line
    // are the values the exception has to report.
    const Case cases[] = {
        {0, L"geometry/math/xfdeform", 242},
        {1, L"geometry/math/xfbase", 27},
        {11, L"", 0},  // the first point vector's own version names nothing
        {11 + 5 + 3 * 17 + 5 + 3 * 17, L"", 0},  // the flag vector's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Bytes body = deformBody(0, kThree, kThree, {1, 1, 1});
        // Guards the offsets: if the layout moves and the byte is not 0, the case stops here
        // instead of damaging some other field.
        ASSERT_EQ(body[c.at], 0);
        body[c.at] = 1;
        // The target is a fitted transform, not a default one, so that a load which failed halfway
        // but had already replaced the points would be noticed below.
        qc2XformHandle x = new qc2XformDeform(kBent, kSquare, 0);
        expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(*x, a, false); }, body,
                             c.file, c.line);
        EXPECT_EQ(dynamic_cast<const qc2XformDeform&>(*x).toPoints(), kBent);
    }
}

TEST(VectorArchive, IntVectorsAndPointVectorsRoundTrip) {
    std::vector<int> ints = {1, -2, 0x7FFFFFFF};
    std::vector<qc2Vect> points = {{1, 2}, {-3, 4.5}};
    StoreArchive s;
    qf_archiveIntVector(s.archive, ints);
    qf_archive2VectVector(s.archive, points);
    // Three ints take 5 + 3 * 4 bytes and two points 5 + 2 * 17.
    EXPECT_EQ(s.body().size(), 5 + 12 + 5 + 34u);
    LoadArchive l(s.bytes());
    // The old element must be replaced by the load, not kept in front of the new ones.
    std::vector<int> ints2 = {9};
    std::vector<qc2Vect> points2;
    qf_archiveIntVector(l.archive, ints2);
    qf_archive2VectVector(l.archive, points2);
    EXPECT_EQ(ints2, ints);
    EXPECT_EQ(points2, points);

    // A count the bytes cannot back fails without sizing anything, and the target is kept.
    LoadArchive huge(cat({0x02, 0x01, 0}, cat(u32(0xFFFFFFFF), u32(7))));
    // One int follows the huge count, so reading starts well and then runs out of bytes. The
    // values loaded before must survive that.
    EXPECT_EQ(thrownCode([&] { qf_archiveIntVector(huge.archive, ints2); }), code::Eof);
    EXPECT_EQ(ints2, ints);
}

// Deformation archives: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(DeformationArchives, "archive_load", "deform") {
    const qc2XformHandle fitted = new qc2XformDeform(kBent, kSquare, 0.1);
    // Updating before inverse() and compose() lets the derived seeds start from the fit with a
    // dropped pair.
    dynamic_cast<qc2XformDeform&>(*fitted).update(kBent, {1, 1, 0, 1});
    const qc2XformHandle empty = new qc2XformDeform();
    const qc2XformHandle inverse = fitted->inverse();
    const qc2XformHandle composed = fitted->compose(*inverse);
    // Only raw pointers are passed on; the handles above keep the objects alive until the seeds
    // are built.
    seeds = seedArchives({fitted.get(), empty.get(), inverse.get(), composed.get()});
}

}  // namespace
