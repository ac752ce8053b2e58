// The 2D maps: derivations of linear and polynomial maps, validity, their archive forms from
// outside bytes, and the polynomial functions they share with the polynomial transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <tqx/geometry/math/map2d.h>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"
#include "tests/std/thrown.h"

using namespace xform_test;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// The 60 bytes of an affine value.
Bytes affineBytes(const qc2Affine& v) {
    // The archive function takes a reference it can also load into, so a copy is stored and the
    // const argument stays untouched.
    StoreArchive s;
    qc2Affine copy = v;
    qf_archiveAffine(s.archive, copy);
    return s.body();
}

// The translation comes first, then the matrix by rows: a and b make x', c and d make y'.
qc2Affine affine(double tx, double ty, double a, double b, double c, double d) {
    return qc2Affine(qc2Vect(tx, ty), qc2Matrix(a, b, c, d));
}

// Turns the output parameter of mapPoint into a return value, so calls can be nested in the
// checks.
qc2Vect map(const qc2DMap& m, const qc2Vect& p) {
    qc2Vect out;
    m.mapPoint(p, out);
    return out;
}

// M names the class to create, while the handle has the base type. The default object is
// overwritten by the body, and a load that throws leaves the handle to release it.
template <class M>
qcPtrHandle<qc2DMap> load(const Bytes& body) {
    qcPtrHandle<qc2DMap> m = new M();
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*m, l.archive, false);
    return m;
}

// Casts by reference, so a derivation that returns the wrong kind of map throws. The reference is
// good only as long as the handle passed in holds the map.
const qc2DLinearMap& asLinear(const qcPtrHandle<qc2DMap>& h) {
    return dynamic_cast<const qc2DLinearMap&>(*h);
}

const qc2DPolynomialMap& asPoly(const qcPtrHandle<qc2DMap>& h) {
    return dynamic_cast<const qc2DPolynomialMap&>(*h);
}

// The body of a polynomial map.
Bytes polyBody(q_Int32 valid, q_Int32 order, q_Int32 preFlag, const qc2Affine& pre,
               q_Int32 postFlag, const qc2Affine& post, const std::vector<double>& coefficients) {
    // The order isn't checked against the number of coefficients, which lets the tests write
    // records with a false order. Both affine values are written whatever their flags say.
    Bytes b = {0, 0, 0};
    for (q_Int32 v : {valid, order, preFlag}) b = cat(b, u32(static_cast<q_UInt32>(v)));
    b = cat(cat(cat(b, affineBytes(pre)), u32(static_cast<q_UInt32>(postFlag))), affineBytes(post));
    for (double c : coefficients) b = cat(b, f64(c));
    return b;
}

// A quadratic map: x' = x + 0.5 y², y' = 2 y + x y (entries 1 to 12).
const std::vector<double> kQuadratic = {0, 0, 1, 0, 0, 2, 0, 0, 0.5, 0, 0, 1};

// The pre and post values are deliberately not the identity. While their flags are 0 they must
// have no effect, so a map that applied them anyway would give wrong points in the tests below.
qcPtrHandle<qc2DMap> quadratic(q_Int32 preFlag = 0, q_Int32 postFlag = 0) {
    return load<qc2DPolynomialMap>(polyBody(1, 2, preFlag, affine(1, 0, 1, 0, 0, 1), postFlag,
                                            affine(0, 0, 2, 0, 0, 2), kQuadratic));
}

TEST(Map2D, DefaultsAreTheIdentity) {
    EXPECT_EQ(map(qc2DPolynomialMap(), {3, 4}), qc2Vect(3, 4));
    EXPECT_EQ(map(qc2DLinearMap(), {3, 4}), qc2Vect(3, 4));
    EXPECT_TRUE(qc2DLinearMap().isLinear());
    // The default polynomial maps as the identity and still doesn't call itself linear.
    EXPECT_FALSE(qc2DPolynomialMap().isLinear());
    // Entry 0 is unused. Odd entries belong to x' and even ones to y': 1 and 2 are the constants,
    // 3 and 4 the factors of x, 5 and 6 those of y. The identity therefore needs 1 in entries 3
    // and 6.
    EXPECT_EQ(qc2DPolynomialMap().coefficients()[3], 1);
    EXPECT_EQ(qc2DPolynomialMap().coefficients()[6], 1);
}

TEST(Map2D, LinearDerivations) {
    const qc2DLinearMap m(affine(1, 2, 2, 0, 0, 3));
    const qc2DLinearMap shift(affine(1, 0, 1, 0, 0, 1));
    struct Case {
        const char* what;
        qcPtrHandle<qc2DMap> result;
        qc2Vect translation;
        qc2Vect image;  // of (1, 1)
    };
    // Moving the output adds to the translation as it is: (1, 2) becomes (2, 2). Moving the input
    // goes through the matrix first: 1 + 2 * 1 = 3. The point (1, 1) then gives (3 + 1, 5) in the
    // first case and (1 + 2 * 2, 5) in the second. An output offset of minus infinity is allowed
    // and leaves a valid map.
    const Case cases[] = {
        {"followed by", m.followedBy(shift), {2, 2}, {4, 5}},
        {"preceded by", m.precededBy(shift), {3, 2}, {5, 5}},
        {"offset input", m.offsetInput({1, 0}), {3, 2}, {5, 5}},
        {"offset output", m.offsetOutput({1, 0}), {2, 2}, {4, 5}},
        {"offset output -inf", m.offsetOutput({-kInf, 0}), {-kInf, 2}, {-kInf, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(asLinear(c.result).affine().translation, c.translation);
        EXPECT_EQ(map(*c.result, {1, 1}), c.image);
        EXPECT_TRUE(c.result->isValid());
    }
    // The source is unchanged.
    EXPECT_EQ(m.affine(), affine(1, 2, 2, 0, 0, 3));
    // The second argument of compose is applied first, which is the order precededBy uses.
    EXPECT_EQ(qc2DLinearMap::compose(m, shift).affine(), asLinear(m.precededBy(shift)).affine());
}

TEST(Map2D, InvalidMapsAndOffsets) {
    const qc2DLinearMap m(affine(1, 2, 2, 0, 0, 3));
    const qc2DLinearMap invalid(affine(1, 2, 2, 0, 0, 3), false);
    const auto poly = quadratic();
    const auto invalidPoly =
        load<qc2DPolynomialMap>(polyBody(0, 2, 0, qc2Affine(), 0, qc2Affine(), kQuadratic));
    // Kept as callables because each one runs twice below, once for the text and once for the
    // code. They cover offsets of plus infinity and NaN, an invalid argument and an invalid
    // source, and all of them must end in the same exception.
    const std::function<void()> calls[] = {
        [&] {
            m.offsetOutput({kInf, 0});
        },
        [&] {
            m.offsetOutput({0, kNan});
        },
        [&] {
            m.offsetInput({kNan, 0});
        },
        [&] {
            poly->offsetOutput({0, kInf});
        },
        [&] {
            poly->offsetInput({kInf, 0});
        },
        [&] { m.followedBy(invalid); },
        [&] { m.precededBy(invalid); },
        [&] { poly->followedBy(invalid); },
        [&] { poly->precededBy(invalid); },
        [&] { qc2DLinearMap::compose(m, invalid); },
        [&] {
            map(invalid, {0, 0});
        },
        [&] { invalid.followedBy(m); },
        [&] {
            invalid.offsetInput({0, 0});
        },
        [&] {
            map(*invalidPoly, {0, 0});
        },
        [&] { invalidPoly->followedBy(m); },
        [&] { invalidPoly->precededBy(m); },
        [&] {
            invalidPoly->offsetOutput({0, 0});
        },
        [&] {
            invalidPoly->offsetInput({0, 0});
        },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(thrownText(calls[i]),
                  L"qc2DMap::notValid: Operation attempted using invalid map");
        EXPECT_EQ(thrownCode(calls[i]), 0x10005810u);
    }
    // An invalid map still archives, and reads back invalid.
    const Bytes body = objectBody(*invalidPoly);
    // Storing and loading don't ask for validity, so the flag itself can travel through an
    // archive. Only using the map is refused.
    EXPECT_FALSE(load<qc2DPolynomialMap>(body)->isValid());
    EXPECT_EQ(objectBody(*load<qc2DPolynomialMap>(body)), body);
}

TEST(Map2D, PolynomialDerivations) {
    const auto poly = quadratic();
    const qc2DLinearMap shift(affine(1, 0, 1, 0, 0, 1));
    const qc2DLinearMap scale(affine(0, 0, 2, 0, 0, 2));
    const qc2Vect p(1, 2);
    const qc2Vect fp = map(*poly, p);
    // With x = 1 and y = 2: x' = 1 + 0.5 * 4 = 3 and y' = 2 * 2 + 1 * 2 = 6. The later results are
    // all worked out from this point.
    EXPECT_EQ(fp, qc2Vect(3, 6));

    // Without a post map, the output offset moves the constant terms.
    const auto out = poly->offsetOutput({1, -1});
    // Changing the constants is enough here and saves adding a post map: (3, 6) becomes (4, 5).
    EXPECT_FALSE(asPoly(out).hasPost());
    EXPECT_EQ(asPoly(out).coefficients()[1], 1);
    EXPECT_EQ(asPoly(out).coefficients()[2], -1);
    EXPECT_EQ(map(*out, p), qc2Vect(4, 5));
    // With one, only its translation.
    const auto withPost = poly->followedBy(scale);
    EXPECT_TRUE(asPoly(withPost).hasPost());
    EXPECT_EQ(asPoly(withPost).post(), scale.affine());
    const auto out2 = withPost->offsetOutput({1, -1});
    // The coefficients must stay as they are, because a change there would be doubled by the post
    // map. The offset applies after the scaling: (6, 12) + (1, -1) = (7, 11).
    EXPECT_EQ(asPoly(out2).coefficients(), asPoly(poly).coefficients());
    EXPECT_EQ(asPoly(out2).post().translation, qc2Vect(1, -1));
    EXPECT_EQ(map(*out2, p), qc2Vect(7, 11));
    // followedBy again composes onto the post map.
    EXPECT_EQ(map(*withPost->followedBy(shift), p), qc2Vect(7, 12));

    // Preceded by without a pre map stores the other value unchanged.
    const auto pre = poly->precededBy(scale);
    EXPECT_TRUE(asPoly(pre).hasPre());
    EXPECT_EQ(asPoly(pre).pre(), scale.affine());
    // The pre map doubles (0.5, 1) to (1, 2), the point that fp belongs to.
    EXPECT_EQ(map(*pre, {0.5, 1}), fp);
    // The new map goes in front of the existing pre map: (-0.5, 1) is shifted to (0.5, 1) and only
    // then doubled. In the other order it would reach (0, 2).
    EXPECT_EQ(map(*pre->precededBy(shift), {-0.5, 1}), fp);
    const auto in = poly->offsetInput({1, 0});
    EXPECT_EQ(map(*in, {0, 2}), fp);
    // An input offset also acts before the pre map, so it must agree with the shift two checks
    // above.
    EXPECT_EQ(map(*pre->offsetInput({1, 0}), {-0.5, 1}), fp);

    // The source is unchanged.
    EXPECT_FALSE(asPoly(poly).hasPre());
    EXPECT_FALSE(asPoly(poly).hasPost());
    EXPECT_EQ(map(*poly, p), fp);
}

TEST(Map2DArchive, LinearRecord) {
    const Bytes body = cat({0, 0, 0, 1}, affineBytes(affine(1, 2, 2, 0, 0, 3)));
    ASSERT_EQ(body.size(), 64u);
    const auto m = load<qc2DLinearMap>(body);
    // followedBy refuses an invalid map, so this also shows that the validity byte 1 was
    // understood.
    EXPECT_EQ(map(*m->followedBy(qc2DLinearMap(affine(1, 0, 1, 0, 0, 1))), {1, 1}), qc2Vect(4, 5));
    EXPECT_EQ(objectBody(*m), body);
    EXPECT_EQ(objectBody(*qcPtrHandle<qc2DMap>(new qc2DLinearMap())),
              cat({0, 0, 0, 1}, affineBytes(qc2Affine())));
    // Any validity byte but 0 is valid and is stored again as it came.
    Bytes seven = body;
    // Byte 3, after the three version bytes, holds the validity.
    seven[3] = 7;
    EXPECT_TRUE(load<qc2DLinearMap>(seven)->isValid());
    EXPECT_EQ(objectBody(*load<qc2DLinearMap>(seven)), seven);
}

TEST(Map2DArchive, PolynomialRecords) {
    const Bytes def = objectBody(*qcPtrHandle<qc2DMap>(new qc2DPolynomialMap()));
    // Three version bytes, three ints, 60 bytes of pre map, one int, 60 bytes of post map and six
    // doubles: 3 + 12 + 60 + 4 + 60 + 48 = 187.
    EXPECT_EQ(def.size(), 187u);
    EXPECT_EQ(def, polyBody(1, 1, 0, qc2Affine(), 0, qc2Affine(), {0, 0, 1, 0, 0, 1}));

    // Order 2 reads exactly 12 doubles; the pre and post values are read with the flags 0.
    const Bytes order2 =
        polyBody(1, 2, 0, affine(1, 0, 1, 0, 0, 1), 0, affine(0, 0, 2, 0, 0, 2), kQuadratic);
    // The extra double is read back after the load. Getting 99 proves that the loader took 12
    // coefficients and stopped there.
    const Bytes trailing = cat(order2, f64(99));
    LoadArchive l(cat({0x02, 0x01}, trailing));
    qcPtrHandle<qc2DMap> m = new qc2DPolynomialMap();
    qf_archiveObjectBody(*m, l.archive, false);
    double next = 0;
    l.archive.archiveDouble(next);
    EXPECT_EQ(next, 99);
    EXPECT_EQ(asPoly(m).pre(), affine(1, 0, 1, 0, 0, 1));
    EXPECT_EQ(asPoly(m).post(), affine(0, 0, 2, 0, 0, 2));
    // Both flags are 0, so the stored pre and post values are kept but not applied.
    EXPECT_EQ(map(*m, {1, 2}), qc2Vect(3, 6));
    EXPECT_EQ(objectBody(*m), order2);

    // Orders outside 1 to 5 are refused before any coefficient; the map keeps its values.
    for (q_Int32 order : {0, 6, -9, 0x7FFFFFFF}) {
        SCOPED_TRACE(order);
        qcPtrHandle<qc2DMap> x = quadratic();
        // Enough coefficients for order 5 follow, so the failure must come from the order and not
        // from a lack of bytes. The target is a working quadratic map, which shows below that
        // nothing was replaced.
        LoadArchive bad(cat({0x02, 0x01}, polyBody(1, order, 0, qc2Affine(), 0, qc2Affine(),
                                                   std::vector<double>(42, 1.0))));
        EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(*x, bad.archive, false); }),
                  code::BadContent);
        EXPECT_EQ(asPoly(x).order(), 2);
        EXPECT_EQ(map(*x, {1, 2}), qc2Vect(3, 6));
    }
    // Cut short: Eof.
    EXPECT_EQ(thrownCode([&] { load<qc2DPolynomialMap>(Bytes(order2.begin(), order2.end() - 1)); }),
              code::Eof);
}

TEST(Map2DArchive, UnknownVersionsNameNothing) {
    struct Case {
        const char* what;
        std::function<void(qcArchive&)> load;
        Bytes body;
    };
    qcPtrHandle<qc2DMap> lin = new qc2DLinearMap();
    qcPtrHandle<qc2DMap> poly = new qc2DPolynomialMap();
    const Bytes linBody = objectBody(*lin), polyBodyBytes = objectBody(*poly);
    const Case cases[] = {
        {"linear", [&](qcArchive& a) { qf_archiveObjectBody(*lin, a, false); }, linBody},
        {"polynomial", [&](qcArchive& a) { qf_archiveObjectBody(*poly, a, false); }, polyBodyBytes},
    };
    for (const Case& c : cases)
        for (std::size_t at : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << at);
            Bytes b = c.body;
            // Each pass spoils one of the first two version bytes in a fresh copy of a good body,
            // so nothing else can cause the refusal.
            b[at] = 1;
            expectUnknownVersion(c.load, b, L"", 0);
        }
}

TEST(Map2DErrors, ArchiveAndText) {
    struct Case {
        const char* name;
        q_UInt32 code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"qc2DMap::notValid", 0x10005810,
         L"qc2DMap::notValid: Operation attempted using invalid map"},
        {"qc2DLinearMap::notValidFit", 0x10005820,
         L"qc2DLinearMap::notValidFit: A fit could not be computed with the given data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three zero bytes are the stored body of the exception; the code and the text come
        // from the class found by name.
        const auto e = rebuildException(c.name, {0, 0, 0});
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(objectBody(*e), (Bytes{0, 0, 0}));
        std::wstring text;
        qf_exceptionText(*e, text, true);
        EXPECT_EQ(text, c.text);
        tqx::test::expectThrows<qcArchive::UnknownVersion>(
            [&] {
                rebuildException(c.name, {1, 0, 0});
            },
            [&](const qcArchive::UnknownVersion& u) {
                std::wstring file(c.name, c.name + std::strlen(c.name));
                EXPECT_EQ(u.file(), file);
                EXPECT_EQ(u.line(), 0u);
            });
    }
}

// --- Polynomial functions ----------------------------------------------------------------------

std::vector<double> randomPolynomial(int order, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    // Always 43 entries, whatever the order, with the unused ones at 0. Callers can then treat the
    // result as order 5 or copy it whole.
    std::vector<double> c(43, 0.0);
    // Starts at 1 because entry 0 is unused. The count includes that entry, so it works directly
    // as the upper bound.
    for (int i = 1; i < qf_polyCoefficientCount(order); ++i) c[i] = d(gen);
    return c;
}

TEST(PolyFunctions, CountsAndEffectiveOrder) {
    // An order n has (n + 1)(n + 2) coefficients; the unused entry 0 is counted too, giving 6 + 1
    // = 7 for order 1 and 42 + 1 = 43 for order 5.
    EXPECT_EQ(qf_polyCoefficientCount(1), 7);
    EXPECT_EQ(qf_polyCoefficientCount(5), 43);
    std::vector<double> c(43, 0.0);
    c[3] = c[6] = 1;
    EXPECT_EQ(qf_polyEffectiveOrder(c.data(), 5), 1);
    // Entry 7 is the first one of second order, so the effective order rises to 2.
    c[7] = 0.1;
    EXPECT_EQ(qf_polyEffectiveOrder(c.data(), 5), 2);
    // Entry 42 is the last one of order 5. Any value but 0 counts, however small, since there is
    // no tolerance.
    c[42] = -1e-300;
    EXPECT_EQ(qf_polyEffectiveOrder(c.data(), 5), 5);
    // Seen as order 4, entry 42 lies outside the range and entry 7 is again the highest that
    // counts.
    EXPECT_EQ(qf_polyEffectiveOrder(c.data(), 4), 2);
}

TEST(PolyFunctions, LinearApproximationMatchesFiniteDifferences) {
    for (int order = 2; order <= 5; ++order) {
        SCOPED_TRACE(order);
        const std::vector<double> c = randomPolynomial(order, 10 + order);
        std::vector<double> ddx(43, 0.0), ddy(43, 0.0);
        qf_polyDerivatives(c.data(), order, ddx.data(), ddy.data());
        for (const qc2Vect p : {qc2Vect(0.3, -0.7), qc2Vect(1.1, 0.4)}) {
            const qc2XformLinear l =
                qc2XformLinear::fromPolynomialAt(c.data(), order, p, ddx.data(), ddy.data());
            // Central differences err by about h squared, and rounding adds roughly 1e-16 / h =
            // 1e-10, so a tolerance of 1e-7 leaves room for both.
            const double h = 1e-6;
            const qc2Vect fx1 = qf_polyEvaluate({p.x + h, p.y}, c.data(), order);
            const qc2Vect fx0 = qf_polyEvaluate({p.x - h, p.y}, c.data(), order);
            const qc2Vect fy1 = qf_polyEvaluate({p.x, p.y + h}, c.data(), order);
            const qc2Vect fy0 = qf_polyEvaluate({p.x, p.y - h}, c.data(), order);
            EXPECT_NEAR(l.matrix().a(), (fx1.x - fx0.x) / (2 * h), 1e-7);
            EXPECT_NEAR(l.matrix().b(), (fy1.x - fy0.x) / (2 * h), 1e-7);
            EXPECT_NEAR(l.matrix().c(), (fx1.y - fx0.y) / (2 * h), 1e-7);
            EXPECT_NEAR(l.matrix().d(), (fy1.y - fy0.y) / (2 * h), 1e-7);
            const qc2Vect at = l.mapPoint(p), f = qf_polyEvaluate(p, c.data(), order);
            // The translation must be chosen so that the approximation meets the polynomial at p;
            // correct slopes alone would not ensure that.
            EXPECT_NEAR(at.x, f.x, 1e-12);
            EXPECT_NEAR(at.y, f.y, 1e-12);
            const qc2Matrix& m = l.matrix();
            EXPECT_EQ(m.determinant(), m.d() * m.a() - m.c() * m.b());
        }
    }
    // Order 1 is the polynomial itself, without derivative arrays.
    const std::vector<double> c = {0, 1, 2, 3, 4, 5, 6};
    const qc2XformLinear l =
        qc2XformLinear::fromPolynomialAt(c.data(), 1, {9, 9}, nullptr, nullptr);
    // The coefficients run by powers and the matrix by rows, so the middle two change places:
    // entries 3, 5, 4, 6 become a, b, c, d.
    EXPECT_TRUE(sameValues(l, linear(1, 2, 3, 5, 4, 6)));
}

// Map archives: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(MapArchives, "archive_load", "map") {
    // The lambda runs on the spot to fill the fixed-size coefficient array that the constructor
    // takes from the 43 values of the helper.
    qcPtrHandle<qc2DMap> five = new qc2DPolynomialMap(5, [] {
        qc2DPolynomialMap::Coefficients c{};
        const std::vector<double> r = randomPolynomial(5, 3);
        std::copy(r.begin(), r.end(), c.begin());
        return c;
    }());
    // This gives a seed whose pre map is in use. There is no post map, so the offset goes into the
    // constant terms.
    const qcPtrHandle<qc2DMap> derived =
        five->precededBy(qc2DLinearMap(affine(1, 2, 2, 0, 0, 3)))->offsetOutput({1, 1});
    const qcPtrHandle<qc2DMap> lin = new qc2DLinearMap(affine(1, 2, 2, 0, 0, 3));
    // Adds a record whose validity byte is 0 to the seeds.
    const qcPtrHandle<qc2DMap> invalid = new qc2DLinearMap(qc2Affine(), false);
    seeds = seedArchives({five.get(), derived.get(), lin.get(), invalid.get()});
}

}  // namespace
