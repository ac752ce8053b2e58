// Vectors, matrices and affine values: arithmetic, the singular inverse, and their archive forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/math/vector.h>
#include <tqx/geometry/math/xform.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/xform_errors.h>

#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

// Checks the small value types: matrices must keep their determinant in step with their elements,
// a failed inverse must not touch its result, and affine products must apply the right operand
// first. The archive tests store values with storedBy and compare them with bodies built from
// doublesOf. For loading, kStoreHeader goes in front of a body, since storedBy returns the body
// alone. Derived data in a body, the determinant and the identity mark, must not be believed on
// loading.
const Bytes kStoreHeader = {0x02, 0x01};

Bytes doubleBytes(double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);  // little-endian host: the archive's order
    return Bytes(b, b + 8);
}

Bytes doublesOf(std::initializer_list<double> values) {
    Bytes out;
    // An empty list gives empty bytes; the version bytes are put in front by the callers.
    for (double v : values) out = cat(out, doubleBytes(v));
    return out;
}

template <class Move>
Bytes storedBy(Move move) {
    StoreArchive s;
    move(s.archive);
    return s.body();
}

TEST(Matrix2, SetDeterminantAndInverse) {
    qc2Matrix m;
    EXPECT_EQ(m.determinant(), 1);
    m.set(1, 2, 3, 4);
    // 1 * 4 - 2 * 3 = -2, so set has to refresh the determinant of 1 that the default matrix
    // starts with.
    EXPECT_EQ(m.determinant(), -2);
    double e[4];
    m.getElements(e);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[3], 4);

    qc2Matrix inv;
    qc2Matrix(2, 0, 0, 4).inverse(inv);
    // The elements are powers of two, so their reciprocals have no rounding and can be compared
    // exactly.
    EXPECT_EQ(inv, qc2Matrix(0.5, 0, 0, 0.25));
    EXPECT_EQ(inv.determinant(), 0.125);
}

TEST(Matrix2, SingularInverseLeavesTheResult) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first matrix has the determinant 1 * 4 - 2 * 2 = 0. The last one has a NaN determinant,
    // which compares unequal to zero, so a plain test for zero would let it through.
    const qc2Matrix singular[] = {qc2Matrix(1, 2, 2, 4), qc2Matrix(0, 0, 0, 0),
                                  qc2Matrix(nan, 0, 0, 1)};
    for (const qc2Matrix& m : singular) {
        qc2Matrix result(5, 6, 7, 8);
        EXPECT_THROW(m.inverse(result), qcMathError::Singular);
        EXPECT_EQ(result, qc2Matrix(5, 6, 7, 8));
    }
}

TEST(Matrix2, ProductAndVector) {
    const qc2Matrix A(1, 2, 3, 4), B(0, 1, 1, 0);
    const qc2Matrix P = A * B;
    // B on the right swaps the columns of A; the opposite order would swap the rows and give (3,
    // 4, 1, 2).
    EXPECT_EQ(P, qc2Matrix(2, 1, 4, 3));
    EXPECT_EQ(P.determinant(), 2);
    EXPECT_EQ(A * qc2Vect(1, 1), qc2Vect(3, 7));
}

TEST(Matrix3, SetElementRecomputesTheDeterminant) {
    qc3Matrix m;
    EXPECT_EQ(m.determinant(), 1);
    m.setElement(0, 0, 2);
    EXPECT_EQ(m.determinant(), 2);
    m.setElement(1, 2, 5);
    m.setElement(2, 1, 3);  // [[2,0,0],[0,1,5],[0,3,1]]
    EXPECT_EQ(m.determinant(), 2 * (1 - 15));
    EXPECT_EQ(m.element(1, 2), 5);
    // Valid indices are 0 to 2 for both row and column, and reading is checked as well as writing.
    EXPECT_THROW(m.setElement(3, 0, 1), qcInvariantFailure);
    EXPECT_THROW(m.element(0, -1), qcInvariantFailure);
}

TEST(Affine, MapProductAndRecord) {
    const qc2Affine A(qc2Vect(1, 2), qc2Matrix(2, 0, 0, 3));
    EXPECT_EQ(A.mapPoint(qc2Vect(1, 1)), qc2Vect(3, 5));
    const qc2Affine B(qc2Vect(1, 0), qc2Matrix(1, 0, 0, 1));
    const qc2Affine AB = A * B;  // B first
    EXPECT_EQ(AB.mapPoint(qc2Vect(0, 0)), A.mapPoint(B.mapPoint(qc2Vect(0, 0))));
    // The translation of B goes through A: (2 * 1 + 1, 3 * 0 + 2) = (3, 2).
    EXPECT_EQ(AB.translation, qc2Vect(3, 2));
    EXPECT_EQ(AB.matrix.determinant(), 6);

    const qc2Affine inv = A.inverse();
    // A takes (4, -6) to (9, -16), and the inverse has to undo the translation as well as the
    // matrix.
    EXPECT_EQ(inv.mapPoint(A.mapPoint(qc2Vect(4, -6))), qc2Vect(4, -6));

    qn_Affine2 r;
    A.toRecord(r);
    EXPECT_EQ(r.tx, 1);
    EXPECT_EQ(r.m00, 2);
    EXPECT_EQ(r.m11, 3);
    // An off-diagonal element shows the order of the record: m01 comes back as the second matrix
    // element, so a transposed copy would fail.
    r.m01 = 1;
    const qc2Affine back = qc2Affine::fromRecord(r);
    EXPECT_EQ(back.matrix, qc2Matrix(2, 1, 0, 3));
    EXPECT_EQ(back.matrix.determinant(), 6);
}

TEST(ValueArchives, Bytes) {
    qc2Vect v2(1.5, -2);
    qc3Vect v3(1, 2, 3);
    qc2Matrix m2(1, 2, 3, 4);
    qc3Matrix m3;
    m3.setElement(0, 1, 7);
    qc2Affine id;
    qc2Affine other(qc2Vect(0, 0), qc2Matrix(1, 0, 0, 2));

    struct Case {
        const char* what;
        std::function<void(qcArchive&)> move;
        Bytes body;
    };
    const Case cases[] = {
        {"qc2Vect", [&](qcArchive& a) { qf_archive2Vect(a, v2); }, cat({0}, doublesOf({1.5, -2}))},
        {"qc3Vect", [&](qcArchive& a) { qf_archive3Vect(a, v3); }, cat({0}, doublesOf({1, 2, 3}))},
        {"qc2Matrix", [&](qcArchive& a) { qf_archive2Matrix(a, m2); },
         cat({0}, doublesOf({1, 2, 3, 4, -2}))},
        {"qc3Matrix", [&](qcArchive& a) { qf_archive3Matrix(a, m3); },
         cat({0}, doublesOf({1, 7, 0, 0, 1, 0, 0, 0, 1, 1}))},
        {"identity qc2Affine", [&](qcArchive& a) { qf_archiveAffine(a, id); },
         cat(cat({0, 0}, doublesOf({0, 0})), cat(cat({0}, doublesOf({1, 0, 0, 1, 1})), {0x01}))},
        {"other qc2Affine", [&](qcArchive& a) { qf_archiveAffine(a, other); },
         cat(cat({0, 0}, doublesOf({0, 0})), cat(cat({0}, doublesOf({1, 0, 0, 2, 2})), {0x00}))},
    };
    // The sizes run parallel to the cases and check the expected bodies themselves. A matrix has a
    // version byte, its elements and the determinant: 1 + 5 * 8 = 41. An affine value has its own
    // version byte, a whole vector, a whole matrix and the identity mark: 1 + 17 + 41 + 1 = 60.
    const std::size_t sizes[] = {17, 25, 41, 81, 60, 60};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(storedBy(cases[i].move), cases[i].body);
        EXPECT_EQ(cases[i].body.size(), sizes[i]);
    }
}

TEST(ValueArchives, RoundTripsAndTheIdentityMarkIsIgnored) {
    qc2Affine value(qc2Vect(-1, 0.25), qc2Matrix(1, 2, 3, 5));
    Bytes body = storedBy([&](qcArchive& a) { qf_archiveAffine(a, value); });
    // The mark is the last byte of the body, and this matrix is not the identity, so 0x01
    // contradicts the elements.
    body.back() = 0x01;  // a wrong mark changes nothing
    LoadArchive l(cat(kStoreHeader, body));
    qc2Affine loaded;
    qf_archiveAffine(l.archive, loaded);
    EXPECT_EQ(loaded, value);

    qc3Matrix m3;
    m3.setElement(2, 0, -4);
    LoadArchive l3(cat(kStoreHeader, storedBy([&](qcArchive& a) { qf_archive3Matrix(a, m3); })));
    qc3Matrix back;
    qf_archive3Matrix(l3.archive, back);
    EXPECT_EQ(back, m3);
}

TEST(ValueArchives, LoadedMatrixDeterminantIsComputedAgain) {
    // Elements (1, 2, 2, 4) with a forged determinant 1: the inverse must not believe it.
    LoadArchive l(cat(kStoreHeader, cat({0}, doublesOf({1, 2, 2, 4, 1}))));
    qc2Matrix m;
    qf_archive2Matrix(l.archive, m);
    // 1 * 4 - 2 * 2 = 0 replaces the stored 1.
    EXPECT_EQ(m.determinant(), 0);
    qc2Matrix inv;
    EXPECT_THROW(m.inverse(inv), qcMathError::Singular);

    // A cut-off matrix leaves the old value whole.
    LoadArchive cut(cat(kStoreHeader, cat({0}, doublesOf({9, 9, 9}))));
    qc2Matrix old(1, 2, 3, 4);
    // The data ends after three of the five doubles, so elements written as they are read would
    // leave 9s in old.
    EXPECT_EQ(thrownCode([&] { qf_archive2Matrix(cut.archive, old); }), code::Eof);
    EXPECT_EQ(old, qc2Matrix(1, 2, 3, 4));
    EXPECT_EQ(old.determinant(), -2);
}

TEST(ValueArchives, UnknownVersionNamesEachBody) {
    struct Case {
        std::function<void(qcArchive&)> load;
        const wchar_t* file;
        q_UInt32 line;
    };
    qc2Vect v2;
    qc3Vect v3;
    qc2Matrix m2;
    qc3Matrix m3;
    qc2Affine af;
    const Case cases[] = {
        {[&](qcArchive& a) { qf_archive2Vect(a, v2); }, L"geometry/math/vector", 60},
        {[&](qcArchive& a) { qf_archive3Vect(a, v3); }, L"geometry/math/vector", 139},
        {[&](qcArchive& a) { qf_archive2Matrix(a, m2); }, L"geometry/math/matrix", 196},
        {[&](qcArchive& a) { qf_archive3Matrix(a, m3); }, L"geometry/math/matrix", 298},
        {[&](qcArchive& a) { qf_archiveAffine(a, af); }, L"geometry/math/xform", 107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        // The first byte is the version 1 that each load must refuse. Ninety bytes are more than
        // the longest body here, 81, so the refusal cannot be mistaken for a lack of data. The
        // affine value has to name its own position, not that of the vector inside it.
        xform_test::expectUnknownVersion(c.load, Bytes(90, 0x01), c.file, c.line);
    }
}

}  // namespace
