// The polynomial transform: mapping with its linear parts, folding linear transforms in, the
// inverse, and its archive forms (both versions) from outside bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/geometry/math/xfpoly.h>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

// C(n) slots: the forward map x' = x + 0.01 x y, y' = y + 0.02 x²; its inverse polynomial is
// only an approximation, which is all the class asks of it.
std::vector<double> forward2() {
    // 13 is C(2), the slot count of one order-2 polynomial. Among the slots set in these tests,
    // the odd ones feed x' and the even ones y', so one term takes two neighbouring slots, one for
    // each coordinate.
    std::vector<double> c(13, 0.0);
    c[3] = 1;      // x in x'
    c[6] = 1;      // y in y'
    c[11] = 0.01;  // xy in x'
    c[8] = 0.02;   // x² in y'
    return c;
}

std::vector<double> inverse2() {
    // Same slots as forward2() with the two quadratic signs turned, which undoes the map to first
    // order only.
    std::vector<double> c(13, 0.0);
    c[3] = 1;
    c[6] = 1;
    c[11] = -0.01;
    c[8] = -0.02;
    return c;
}

// A copy padded with zeros to C(order).
std::vector<double> padded(std::vector<double> c, int order) {
    // A lower order's slots keep their indexes under a higher order, so zeros at the end add only
    // terms of higher degree with no weight, and the map stays the same.
    c.resize(static_cast<std::size_t>(qf_polyCoefficientCount(order)), 0.0);
    return c;
}

// The forward map written out by hand. It does not go through the slots, so a coefficient read
// from the wrong slot shows up as a difference.
qc2Vect f2(const qc2Vect& p) {
    return {p.x + 0.01 * p.x * p.y, p.y + 0.02 * p.x * p.x};
}

// Not the exact inverse of f2: f2(1, 2) is (1.02, 2.02), and i2 takes that to about (0.9994,
// 1.9992). Tests of the inverse must therefore compare with i2, not with the point they started
// from.
qc2Vect i2(const qc2Vect& p) {
    return {p.x - 0.01 * p.x * p.y, p.y - 0.02 * p.x * p.x};
}

// The tolerance is absolute and holds for each coordinate. It allows for rounding where the
// expected value is computed in another order of operations than the class uses.
void expectNear(const qc2Vect& a, const qc2Vect& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

// The cast to a reference throws std::bad_cast for another class, so a wrong result type fails the
// test at once. The reference is good only while a handle keeps the object, so callers hold the
// handle in a variable.
const qc2XformPoly& asPoly(const qc2XformHandle& h) {
    return dynamic_cast<const qc2XformPoly&>(*h);
}

// A poly with pre and post parts: post(F(pre(p))).
qc2XformHandle withParts() {
    // The raw pointer is kept for the calls that need the polynomial class. The handle takes
    // ownership before them, so the object is released even if one throws.
    auto* t = new qc2XformPoly(2, forward2(), inverse2());
    qc2XformHandle h(t);
    // linear() takes the translation first, then the matrix by rows: pre is (2x + 1, 2y + 2) and
    // post is (y - 1, x). Post swaps the axes, so applying the parts in the wrong order gives
    // another point.
    t->applyLinearBefore(linear(1, 2, 2, 0, 0, 2));
    t->applyLinearAfter(linear(-1, 0, 0, 1, 1, 0));
    return h;
}

// A default polynomial has order 1: it stores no coefficients, its offsets are -1, and its inverse
// comes back as a plain linear transform rather than a polynomial.
TEST(Poly, DefaultIsTheLinearIdentity) {
    const qc2XformPoly p;
    EXPECT_TRUE(p.isLinear());
    EXPECT_EQ(p.mapPoint({3, 4}), qc2Vect(3, 4));
    EXPECT_TRUE(p.coefficients().empty());
    EXPECT_EQ(p.dyOffset(), -1);
    const qc2XformHandle inv = p.inverse();
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(inv.get()), nullptr);
}

TEST(Poly, MapsThroughItsPartsAndApproximates) {
    const qc2XformHandle t = withParts();
    EXPECT_FALSE(t->isLinear());
    const qc2Vect p(0.5, -1);
    const qc2Vect pre(2 * p.x + 1, 2 * p.y + 2);
    // With p = (0.5, -1), pre gives (2, 0), f2 gives (2, 0.08), and post gives (-0.92, 2).
    const qc2Vect f = f2(pre);
    expectNear(t->mapPoint(p), qc2Vect(f.y - 1, f.x));
    // One vector holds four blocks: forward at 0 and inverse at 13, with 13 values each, then the
    // two derivative blocks at 26 and 33. These are one order lower and take C(1) = 7 values each,
    // 40 in all.
    EXPECT_EQ(asPoly(t).coefficients().size(), 2u * (13 + 7));
    EXPECT_EQ(asPoly(t).inverseOffset(), 13);
    EXPECT_EQ(asPoly(t).dxOffset(), 26);
    EXPECT_EQ(asPoly(t).dyOffset(), 33);

    // The approximation must touch the map at p and have its slopes there. Central differences
    // have no truncation error for a quadratic map, so only rounding is left, well below the 1e-7
    // allowed.
    const double h = 1e-6;
    const qc2XformLinear l = t->linearApprox(p);
    expectNear(l.mapPoint(p), t->mapPoint(p));
    const qc2Vect dx1 = t->mapPoint({p.x + h, p.y}), dx0 = t->mapPoint({p.x - h, p.y});
    const qc2Vect dy1 = t->mapPoint({p.x, p.y + h}), dy0 = t->mapPoint({p.x, p.y - h});
    // a and b are checked against the slopes of x' along x and y, c and d against those of y'. A
    // transposed matrix would fail here.
    EXPECT_NEAR(l.matrix().a(), (dx1.x - dx0.x) / (2 * h), 1e-7);
    EXPECT_NEAR(l.matrix().b(), (dy1.x - dy0.x) / (2 * h), 1e-7);
    EXPECT_NEAR(l.matrix().c(), (dx1.y - dx0.y) / (2 * h), 1e-7);
    EXPECT_NEAR(l.matrix().d(), (dy1.y - dy0.y) / (2 * h), 1e-7);
}

// In a->compose(b), b is applied first. A linear transform on either side is absorbed into the pre
// or post part of a new polynomial, so chains with linear transforms do not grow.
TEST(Poly, LinearTransformsFoldIn) {
    const qc2XformHandle t = new qc2XformPoly(2, forward2(), inverse2());
    const qc2XformHandle l = newLinear(1, 2, 2, 0, 0, 2);
    const qc2Vect p(0.5, -1);

    // L after T: a polynomial transform whose post part is L.
    const qc2XformHandle after = l->compose(*t);
    ASSERT_NE(dynamic_cast<const qc2XformPoly*>(after.get()), nullptr);
    EXPECT_TRUE(asPoly(after).hasPost());
    EXPECT_TRUE(sameValues(asPoly(after).post(), dynamic_cast<const qc2XformLinear&>(*l)));
    expectNear(after->mapPoint(p), l->mapPoint(t->mapPoint(p)));
    // Again: L∘post.
    const qc2XformHandle twice = l->compose(*after);
    expectNear(twice->mapPoint(p), l->mapPoint(l->mapPoint(t->mapPoint(p))));
    // T after L: the pre part, then pre∘L.
    const qc2XformHandle before = t->compose(*l);
    EXPECT_TRUE(asPoly(before).hasPre());
    expectNear(before->mapPoint(p), t->mapPoint(l->mapPoint(p)));
    // Composing with L a second time must put it ahead of the pre part already there, so L runs
    // twice before T.
    expectNear(before->compose(*l)->mapPoint(p), t->mapPoint(l->mapPoint(l->mapPoint(p))));
    // T is unchanged.
    EXPECT_FALSE(asPoly(t).hasPre());
    EXPECT_FALSE(asPoly(t).hasPost());
    // A non-linear other: the generic composition.
    const qc2XformHandle bend = new Bend();
    // Bend is neither linear nor a polynomial, so neither side can absorb the other and the result
    // is a qc2XformComposed, whichever of the two comes first.
    EXPECT_NE(dynamic_cast<const qc2XformComposed*>(t->compose(*bend).get()), nullptr);
    EXPECT_NE(dynamic_cast<const qc2XformComposed*>(bend->compose(*t).get()), nullptr);

    // After an order-1 polynomial: a linear transform.
    const qc2XformHandle one = new qc2XformPoly();
    // An order-1 polynomial has nothing beyond its linear part, so the result drops to the linear
    // class in both directions of composition.
    const qc2XformHandle lin = l->compose(*one);
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(lin.get()), nullptr);
    EXPECT_EQ(lin->mapPoint(p), l->mapPoint(p));
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(one->compose(*l).get()), nullptr);
}

// The inverse of post(F(pre(p))) is again a polynomial: the inverted post becomes its pre, the
// inverted pre its post, and the forward and inverse blocks change places.
TEST(Poly, TheInverseSwapsPolynomialsAndParts) {
    const qc2XformHandle t = withParts();
    const qc2XformHandle inv = t->inverse();
    const auto& i = asPoly(inv);
    EXPECT_TRUE(i.hasPre());
    EXPECT_TRUE(i.hasPost());
    const qc2Vect q(3, -2);
    // pre⁻¹(I(post⁻¹(q))).
    const qc2Vect u(q.y, q.x + 1);  // post⁻¹: (x, y) -> (y, x + 1)
    const qc2Vect v = i2(u);
    // With q = (3, -2), u is (-2, 4), i2 gives (-1.92, 3.92), and undoing pre gives (-1.46, 0.96).
    expectNear(inv->mapPoint(q), qc2Vect((v.x - 1) / 2, (v.y - 2) / 2));
    // Its inverse polynomial is T's forward one.
    const std::vector<double>& c = i.coefficients();
    EXPECT_EQ(std::vector<double>(c.begin() + 13, c.begin() + 26), forward2());
    // Inverting twice swaps the blocks back, so this returns to T itself within rounding, although
    // the inverse polynomial is only approximate.
    expectNear(inv->inverse()->mapPoint({0.25, 0.5}), t->mapPoint({0.25, 0.5}));

    // A singular part cannot be inverted.
    auto* s = new qc2XformPoly(2, forward2(), inverse2());
    const qc2XformHandle sh(s);
    // The determinant is 1 * 4 - 2 * 2 = 0. The part is accepted when it is applied, and the error
    // comes only when the inverse is asked for.
    s->applyLinearAfter(linear(0, 0, 1, 2, 2, 4));
    EXPECT_THROW(sh->inverse(), qcMathError::Singular);
}

TEST(Poly, WiderStoredOrderInvertsAsTheNarrower) {
    // Stored with order 3, effectively order 2: the blocks hold 13 values.
    const qc2XformPoly wide(3, padded(forward2(), 3), padded(inverse2(), 3));
    // The effective order follows the highest nonzero coefficient, while the stored order keeps
    // what the constructor was given. The inverse must carry both over and use the effective order
    // to find its blocks.
    EXPECT_EQ(wide.order(), 2);
    EXPECT_EQ(wide.storedOrder(), 3);
    const qc2XformPoly narrow(2, forward2(), inverse2());
    const qc2XformHandle a = wide.inverse(), b = narrow.inverse();
    for (const qc2Vect p : {qc2Vect(1, 2), qc2Vect(-3, 0.5)})
        EXPECT_EQ(a->mapPoint(p), b->mapPoint(p));
    EXPECT_EQ(asPoly(a).storedOrder(), 3);
    EXPECT_EQ(asPoly(a).order(), 2);
}

// --- Archives ----------------------------------------------------------------------------------

Bytes embedded(const qc2XformLinear& l) {
    StoreArchive s;
    // The archive gets a mutable copy, since the argument is const.
    qc2XformLinear copy(l);
    s.archive.archiveObject(copy);
    return s.body();
}

Bytes doubles(const std::vector<double>& v) {
    // A vector record is a version byte, a four-byte count and the values, so an empty one still
    // takes five bytes.
    Bytes b = cat({0}, u32(static_cast<q_UInt32>(v.size())));
    for (double d : v) b = cat(b, f64(d));
    return b;
}

qc2XformHandle loadPoly(const Bytes& body) {
    // Loading starts from a default polynomial, so whatever the result holds beyond the identity
    // came from the record.
    qc2XformHandle x = new qc2XformPoly();
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*x, l.archive, false);
    return x;
}

Bytes version1(q_UInt32 order, q_UInt32 stored, const std::vector<double>& v, q_UInt32 inv,
               q_UInt32 dx, q_UInt32 dy, bool hasPre, const qc2XformLinear& pre, bool hasPost,
               const qc2XformLinear& post) {
    // The fields are written as given, with no check that orders, offsets and vector length agree.
    // The refusal test relies on this to build inconsistent records.
    Bytes b = cat(cat(cat({1, 0, 0}, u32(order)), u32(stored)), doubles(v));
    b = cat(cat(cat(b, u32(inv)), u32(dx)), u32(dy));
    // Each linear part follows its flag even when the flag is 0, so the record keeps its shape and
    // the reader must consume the part either way.
    b = cat(cat(b, {static_cast<unsigned char>(hasPre)}), embedded(pre));
    return cat(cat(b, {static_cast<unsigned char>(hasPost)}), embedded(post));
}

Bytes version0(q_UInt32 order, const std::vector<double>& f, const std::vector<double>& i,
               bool hasPre, const qc2XformLinear& pre, bool hasPost, const qc2XformLinear& post) {
    // Version 0 has one order and two separate vectors, with no stored order, offsets or
    // derivative blocks. The loader has to work those out itself.
    Bytes b = cat(cat(cat({0, 0, 0}, u32(order)), doubles(f)), doubles(i));
    b = cat(cat(b, {static_cast<unsigned char>(hasPre)}), embedded(pre));
    return cat(cat(b, {static_cast<unsigned char>(hasPost)}), embedded(post));
}

TEST(PolyArchive, Version1Layout) {
    const qc2XformHandle t = withParts();
    const auto& p = asPoly(t);
    const Bytes body = objectBody(*t);
    EXPECT_EQ(body, version1(2, 2, p.coefficients(), 13, 26, 33, true, p.pre(), true, p.post()));
    const qc2XformHandle back = loadPoly(body);
    // Storing the loaded transform must give the same bytes, which also covers fields that mapping
    // a point would not show.
    EXPECT_EQ(objectBody(*back), body);
    EXPECT_EQ(back->mapPoint({0.5, 1}), t->mapPoint({0.5, 1}));
    // Order 1 stores -1 offsets as FFFFFFFF and an empty vector.
    const qc2XformPoly one;
    EXPECT_EQ(objectBody(*one.clone()), version1(1, 1, {}, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                 false, qc2XformLinear(), false, qc2XformLinear()));
}

TEST(PolyArchive, Version0Records) {
    const qc2XformLinear a = linear(1, 2, 2, 0, 0, 2), b = linear(-1, 0, 0, 1, 1, 0);
    // Order 3 whose highest coefficients are of order 2: order 2, 40 values; stored again as
    // version 1.
    const qc2XformHandle t =
        loadPoly(version0(3, padded(forward2(), 3), padded(inverse2(), 3), true, a, false, b));
    EXPECT_EQ(asPoly(t).order(), 2);
    EXPECT_EQ(asPoly(t).storedOrder(), 3);
    // 13 + 13 + 7 + 7: the blocks are laid out for the effective order 2, not for the order 3 in
    // the record.
    EXPECT_EQ(asPoly(t).coefficients().size(), 40u);
    EXPECT_TRUE(asPoly(t).hasPre());
    EXPECT_FALSE(asPoly(t).hasPost());
    // The record carries b with its flag off, so b must have no effect: a takes (0.5, 1) to (2,
    // 4), and f2 gives (2.08, 4.08).
    expectNear(t->mapPoint({0.5, 1}), f2(a.mapPoint({0.5, 1})));
    EXPECT_EQ(objectBody(*t)[0], 1);

    // Nothing above order 1: polynomial, pre and post fold into pre.
    std::vector<double> lin(13, 0.0);
    lin[1] = 5;  // x' = 2 x + 5
    lin[3] = 2;
    lin[6] = 1;
    // lin also stands in the inverse's place though it is not its own inverse. That does no harm,
    // because an order-1 result keeps no inverse block.
    const qc2XformHandle folded = loadPoly(version0(2, lin, lin, true, a, true, b));
    const auto& f = asPoly(folded);
    EXPECT_EQ(f.order(), 1);
    // The flag is off although the folded product is not the identity. At order 1 it does not tell
    // whether the linear part does anything.
    EXPECT_FALSE(f.hasPre());
    EXPECT_FALSE(f.hasPost());
    EXPECT_TRUE(f.coefficients().empty());
    EXPECT_EQ(f.inverseOffset(), -1);
    const qc2Vect p(0.5, 1), q = a.mapPoint(p);
    // a gives (2, 4), the polynomial (9, 4), and b (3, 9).
    EXPECT_EQ(folded->mapPoint(p), b.mapPoint(qc2Vect(2 * q.x + 5, q.y)));
    EXPECT_TRUE(folded->isLinear());
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(folded->inverse().get()), nullptr);
}

TEST(PolyArchive, IllDefinedRecordsAreRefused) {
    const qc2XformHandle t = withParts();
    const auto& p = asPoly(t);
    const qc2XformLinear& pre = p.pre();
    const qc2XformLinear& post = p.post();
    const std::vector<double>& v = p.coefficients();
    // One value short: the second derivative block needs slots 33 to 39, and the vector ends at
    // 38.
    const std::vector<double> shorter(v.begin(), v.end() - 1);
    struct Case {
        const char* what;
        Bytes body;
    };
    // The version 1 rows start from a valid record, version1(2, 2, v, 13, 26, 33, ...), and spoil
    // the field they name, so a refusal points to the check for that field.
    const Case cases[] = {
        {"order 0", version1(0, 2, v, 13, 26, 33, true, pre, true, post)},
        {"order 6", version1(6, 6, v, 13, 26, 33, true, pre, true, post)},
        {"stored order below the order", version1(2, 1, v, 13, 26, 33, true, pre, true, post)},
        {"stored order 6", version1(2, 6, v, 13, 26, 33, true, pre, true, post)},
        {"vector too short", version1(2, 2, shorter, 13, 26, 33, true, pre, true, post)},
        {"empty vector", version1(2, 2, {}, 13, 26, 33, true, pre, true, post)},
        {"inverse offset", version1(2, 2, v, 12, 26, 33, true, pre, true, post)},
        {"dx offset", version1(2, 2, v, 13, 0xFFFFFFFF, 33, true, pre, true, post)},
        {"dy offset past the end", version1(2, 2, v, 13, 26, 1000, true, pre, true, post)},
        {"order 3 with order-2 layout", version1(3, 3, v, 13, 26, 33, true, pre, true, post)},
        {"version 0, order 0", version0(0, forward2(), inverse2(), false, pre, false, post)},
        {"version 0, order 7", version0(7, forward2(), inverse2(), false, pre, false, post)},
        {"version 0, short forward", version0(2, {0, 1, 2}, inverse2(), false, pre, false, post)},
        {"version 0, empty inverse", version0(2, forward2(), {}, false, pre, false, post)},
        {"version 0, order 3 from order-2 arrays",
         version0(3, forward2(), inverse2(), false, pre, false, post)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new target for each row, equal to t. A load that changed it before failing would then
        // show in the mapped point below.
        qc2XformHandle x = withParts();
        LoadArchive l(cat({0x02, 0x01}, c.body));
        EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(*x, l.archive, false); }), 0x10000F39u);
        // The transform keeps what it was.
        EXPECT_EQ(x->mapPoint({0.5, 1}), t->mapPoint({0.5, 1}));
    }
}

TEST(PolyArchive, UnknownVersions) {
    struct Case {
        // The byte offset in the body that gets overwritten, followed by the version put there and
        // the source position the error must report.
        std::size_t at;
        q_UInt8 value;
        const wchar_t* file;
        q_UInt32 line;
    };
    // The versions of the class, its base and the vector sit at different depths. The vector's is
    // at 11, after three leading bytes and two four-byte orders.
    const Case cases[] = {
        {0, 2, L"geometry/math/xfpoly", 166},
        {1, 1, L"geometry/math/xfbase", 27},
        {11, 1, L"", 0},  // the coefficient vector's own version
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Bytes body = objectBody(*withParts());
        body[c.at] = c.value;
        qc2XformHandle x = new qc2XformPoly();
        expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(*x, a, false); }, body,
                             c.file, c.line);
    }
}

TEST(PolyAdapter, TravelsAsAWrapperOfItsClone) {
    const qc2XformHandle t = withParts();
    qk_Handle n = nullptr;
    qf_xformToNumeric(*t, &n);
    const qn_Vec2 in{0.5, 1};
    qn_Vec2 out{};
    ASSERT_EQ(qn_xform2dMapPoint(&n, &in, &out), qn_kOk);
    EXPECT_EQ(qc2Vect(out.x, out.y), t->mapPoint({0.5, 1}));
    const qc2XformHandle back = qf_xformFromNumeric(n);
    // The way back hands out the very object that the numeric handle wraps, not another copy, so
    // its class and parts survive the trip.
    EXPECT_EQ(back.get(), qf_numericWrapped(qn_xform2dObject(&n)));
    EXPECT_NE(dynamic_cast<const qc2XformPoly*>(back.get()), nullptr);
    qk_handleRelease(&n);
}

// Polynomial-transform archives: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(PolynomialArchives, "archive_load", "poly") {
    const qc2XformHandle parts = withParts();
    // The seeds cover three layouts: order 2 with both parts, a stored order above the effective
    // one, and order 1 with no coefficients.
    const qc2XformHandle wide = new qc2XformPoly(3, padded(forward2(), 3), padded(inverse2(), 3));
    const qc2XformHandle one = new qc2XformPoly();
    seeds = seedArchives({parts.get(), wide.get(), one.get()});
    // A version-0 record, as an older writer left it.
    StoreArchive s;
    // The whole archive is written first, so the old record sits inside a real envelope. Only the
    // body is then exchanged, found by searching for its exact bytes.
    s.archive.archivePersistentPointer(parts.get(), nullptr);
    s.archive.finishQuietly();
    Bytes old = s.bytes();
    const Bytes v1 = objectBody(*parts);
    const auto at = std::search(old.begin(), old.end(), v1.begin(), v1.end());
    ASSERT_NE(at, old.end());
    const Bytes v0 =
        version0(2, forward2(), inverse2(), true, asPoly(parts).pre(), true, asPoly(parts).post());
    // The position is kept as an index because erase() invalidates the iterator. The version 0
    // body is shorter, 225 bytes against 348 before the linear parts, so it cannot simply
    // overwrite the old one.
    const std::size_t start = static_cast<std::size_t>(at - old.begin());
    old.erase(old.begin() + static_cast<std::ptrdiff_t>(start),
              old.begin() + static_cast<std::ptrdiff_t>(start + v1.size()));
    old.insert(old.begin() + static_cast<std::ptrdiff_t>(start), v0.begin(), v0.end());
    seeds.push_back(old);
}

}  // namespace
