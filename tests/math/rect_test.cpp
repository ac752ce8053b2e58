// The integer rectangle: normalisation (overflow included), overlap and intersection, and its
// archive form.
#include <gtest/gtest.h>

#include <limits>

#include <tqx/geometry/qh_core/rect.h>

#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

namespace {

// Checks that qcPelRect keeps x0 <= x1 and y0 <= y1, with a width and height that fit in 32 bits,
// whether it is built, changed or loaded. The tests act on a rectangle and hand it to expectEdges
// for the exact corners, and to expectNormalised for the invariant itself. The archive tests
// compare stored bytes, read them back, and then feed bad bodies to a target whose old value has
// to survive.
constexpr q_Int32 kMax = std::numeric_limits<q_Int32>::max();
constexpr q_Int32 kMin = std::numeric_limits<q_Int32>::min();

struct Edges {
    q_Int32 x0, y0, x1, y1;
};

void expectEdges(const qcPelRect& r, Edges e) {
    EXPECT_EQ(r.x0(), e.x0);
    EXPECT_EQ(r.y0(), e.y0);
    EXPECT_EQ(r.x1(), e.x1);
    EXPECT_EQ(r.y1(), e.y1);
}

void expectNormalised(const qcPelRect& r) {
    EXPECT_LE(r.x0(), r.x1());
    EXPECT_LE(r.y0(), r.y1());
    EXPECT_GE(r.width(), 0);
    EXPECT_GE(r.height(), 0);
    // The subtraction is done in 64 bits so that a broken invariant shows up as a mismatch: from
    // kMin to kMax the distance is 2^32 - 1, which would overflow a 32-bit signed integer.
    EXPECT_EQ(static_cast<q_Int64>(r.x1()) - r.x0(), r.width());
    EXPECT_EQ(static_cast<q_Int64>(r.y1()) - r.y0(), r.height());
}

TEST(PelRect, ConstructorsNormalise) {
    struct Case {
        q_Int32 x, y, w, h;
        Edges expected;
    };
    // A negative extent runs back from the given point, so x = 10 with w = -4 gives the edges 6
    // and 10. kMin + kMax is exactly -1 and needs no cut.
    const Case cases[] = {
        {10, 10, -4, -6, {6, 4, 10, 10}},
        {5, 5, -3, 2, {2, 5, 5, 7}},
        {1, 2, 3, 4, {1, 2, 4, 6}},
        // Sums beyond the 32-bit range give way at the far edge instead of wrapping.
        {kMax - 5, 0, 10, 1, {kMax - 5, 0, kMax, 1}},
        {kMin + 5, 0, -10, 1, {kMin, 0, kMin + 5, 1}},
        {0, kMax, 1, kMax, {0, kMax, 1, kMax}},
        {kMin, kMin, kMax, kMax, {kMin, kMin, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        const qcPelRect r(c.x, c.y, c.w, c.h);
        expectEdges(r, c.expected);
        expectNormalised(r);
    }
    expectEdges(qcPelRect(), {0, 0, 0, 0});
    expectEdges(qcPelRect(-3, 4), {-3, 0, 0, 4});
    // An extent of 2^31 or more is cut to 2^31 - 1 at the far edge.
    expectEdges(qcPelRect::fromCorners(kMin, 0, kMax, 1), {kMin, 0, -1, 1});
    // The first corner stays and the second gives way: kMax is kept, and a width of 2^31 - 1 puts
    // the other edge at 0.
    expectEdges(qcPelRect::fromCorners(kMax, 0, kMin, 1), {0, 0, kMax, 1});
}

TEST(PelRect, SettersKeepTheInvariant) {
    qcPelRect r(10, 20, 5, 5);
    r.setWidth(-4);
    // The old x0 is the anchor: 10 - 4 = 6 becomes the near edge and 10 the far one.
    expectEdges(r, {6, 20, 10, 25});
    r.setHeight(-30);
    expectEdges(r, {6, -10, 10, 20});
    r.moveTo(100, 200);
    expectEdges(r, {100, 200, 104, 230});
    r.translate(-1, 2);
    expectEdges(r, {99, 202, 103, 232});

    qcPelRect edge(kMax - 10, 0, 10, 10);
    edge.translate(5, 0);  // beyond the range: the far edge stays at 2^31 - 1
    expectEdges(edge, {kMax - 5, 0, kMax, 10});
    expectNormalised(edge);
    edge.moveTo(kMax, kMin);
    // Cut extents are not restored by a later move: at x0 = kMax there is room for a width of 0
    // only.
    expectEdges(edge, {kMax, kMin, kMax, kMin + 10});
    edge.setWidth(kMin);  // turned round: 2^31 pels are one too many
    expectEdges(edge, {0, kMin, kMax, kMin + 10});
    expectNormalised(edge);
}

TEST(PelRect, OverlapIntersectionAndClipping) {
    const qcPelRect a(0, 0, 10, 10);
    const qcPelRect touching = qcPelRect::fromCorners(10, 0, 15, 5);
    EXPECT_TRUE(a.overlaps(touching, true));
    EXPECT_FALSE(a.overlaps(touching, false));
    // The shared line x = 10 counts as overlap when the flag is true, and the result has zero
    // width.
    EXPECT_EQ(a.intersection(touching, true), qcPelRect::fromCorners(10, 0, 10, 5));

    const qcPelRect far = qcPelRect::fromCorners(20, 20, 30, 30);
    EXPECT_FALSE(a.overlaps(far, true));
    EXPECT_EQ(thrownCode([&] { a.intersection(far, true); }), 0x10000407u);
    EXPECT_THROW(a.intersection(far, true), qcRectErrors::NoOverlap);
    // With false, a disjoint pair gives an empty rectangle at the larger near corner instead of an
    // exception.
    EXPECT_EQ(a.intersection(far, false), qcPelRect::fromCorners(20, 20, 20, 20));

    EXPECT_EQ(a.intersection(qcPelRect(5, -5, 10, 10), true), qcPelRect::fromCorners(5, 0, 10, 5));
    EXPECT_TRUE(a.overlaps(qcPelRect(5, -5, 10, 10), false));

    qcPelRect c = a;
    c.clipTo(qcPelRect::fromCorners(5, 20, 15, 30));
    // The x ranges do meet, from 5 to 10, but the y ranges do not, and one disjoint axis is enough
    // to empty both.
    expectEdges(c, {5, 20, 5, 20});
    c = a;
    c.clipTo(qcPelRect::fromCorners(2, 3, 4, 5));
    expectEdges(c, {2, 3, 4, 5});
}

TEST(PelRect, Contains) {
    const qcPelRect a(0, 0, 10, 10);
    EXPECT_TRUE(a.contains(a));
    // Edges are inclusive, so an empty rectangle on the far corner is still inside.
    EXPECT_TRUE(a.contains(qcPelRect(10, 10, 0, 0)));
    EXPECT_TRUE(a.contains(qcPelRect(2, 3, 4, 5)));
    EXPECT_FALSE(a.contains(qcPelRect(2, 3, 9, 5)));
    EXPECT_FALSE(a.contains(qcPelRect(-1, 0, 5, 5)));
    EXPECT_FALSE(qcPelRect(2, 3, 4, 5).contains(a));
}

TEST(PelRect, ArchiveBytes) {
    qcPelRect r(1, 2, 2, 2);  // (1, 2, 3, 4)
    StoreArchive s;
    qf_archivePelRect(s.archive, r);
    // After the version byte come the corners x0, y0, x1, y1, not the extents: 3 and 4 are stored,
    // not 2 and 2.
    const Bytes expected = {0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(s.body(), expected);

    StoreArchive big(qcArchive::bigEndian);
    qf_archivePelRect(big.archive, r);
    EXPECT_EQ(big.body(), (Bytes{0x00, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}));

    LoadArchive l(cat({0x02, 0x01}, expected));
    qcPelRect loaded;
    qf_archivePelRect(l.archive, loaded);
    EXPECT_EQ(loaded, r);
}

TEST(PelRect, LoadRefusesWithoutChangingTheTarget) {
    const qcPelRect old(7, 8, 9, 10);
    struct Case {
        const char* what;
        Bytes body;
        q_UInt32 code;
    };
    // Loading is stricter than fromCorners: swapped or too distant corners are refused, not
    // repaired. The short body ends inside y1, after three good edges, so it would expose a load
    // that writes field by field.
    const Case cases[] = {
        {"version 1", {0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, code::UnknownVersion},
        {"x0 > x1", {0x00, 5, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, code::BadContent},
        {"y0 > y1", {0x00, 1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, code::BadContent},
        {"width 2^32 - 1",
         {0x00, 0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0},
         code::BadContent},
        {"short", {0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0}, code::Eof},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadArchive l(cat({0x02, 0x01}, c.body));
        qcPelRect target = old;
        EXPECT_EQ(thrownCode([&] { qf_archivePelRect(l.archive, target); }), c.code);
        EXPECT_EQ(target, old);
    }
    // The refused version names the rectangle's source position.
    LoadArchive l(cat({0x02, 0x01}, cases[0].body));
    qcPelRect target;
    tqx::test::expectThrows<qcArchive::UnknownVersion>(
        [&] { qf_archivePelRect(l.archive, target); },
        [&](const qcArchive::UnknownVersion& e) {
            EXPECT_EQ(e.file(), L"geometry/qh_core/rect");
            EXPECT_EQ(e.line(), 248u);
        });
}

}  // namespace
