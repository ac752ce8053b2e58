// The 2D transform protocol through the linear transform: mapping, compose, inverse, clone, its
// archive form and its pooled allocation.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

// The two bytes that open an archive; the bodies below are written without them.
const Bytes kHeader = {0x02, 0x01};

// Copies each double as it lies in memory, so the result has the byte order of the machine that
// runs the test.
Bytes doublesBytes(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        out.insert(out.end(), b, b + 8);
    }
    return out;
}

TEST(Linear, MapsThroughTheAffineFormula) {
    const qc2XformLinear identity;
    EXPECT_EQ(identity.mapPoint({3.5, -2}), qc2Vect(3.5, -2));
    // The arguments are the translation and then the matrix: (1, 1) gives (1 + 2 * 1, 2 + 3 * 1) =
    // (3, 5).
    EXPECT_EQ(linear(1, 2, 2, 0, 0, 3).mapPoint({1, 1}), qc2Vect(3, 5));
    EXPECT_EQ(linear(0, 0, 0, 1, 1, 0).mapPoint({1, 2}), qc2Vect(2, 1));
    EXPECT_TRUE(identity.isLinear());
    // The approximation is the transform itself at every point.
    const qc2XformLinear x = linear(1, 2, 2, 0.5, -1, 3);
    EXPECT_TRUE(sameValues(x.linearApprox({100, -7}), x));
    EXPECT_EQ(qc2XformLinear::fromAffineRecord({1, 2, 2, 0, 0, 3}).matrix().determinant(), 6);
}

TEST(Linear, Inverse) {
    const qc2XformHandle inv = newLinear(1, 2, 1, 0, 0, 1)->inverse();
    const auto* l = dynamic_cast<const qc2XformLinear*>(inv.get());
    ASSERT_NE(l, nullptr);
    // Undoing a pure shift negates it, which involves no rounding, so this can be an exact
    // comparison. The general matrix below needs a tolerance.
    EXPECT_EQ(l->translation(), qc2Vect(-1, -2));

    const qc2XformHandle x = newLinear(1, 2, 2, 1, 1, 3);
    const qc2XformHandle back = x->inverse();
    const qc2Vect p(0.25, -4);
    const qc2Vect q = back->mapPoint(x->mapPoint(p));
    EXPECT_NEAR(q.x, p.x, 1e-12);
    EXPECT_NEAR(q.y, p.y, 1e-12);

    // The matrix 1, 2, 2, 4 has determinant 1 * 4 - 2 * 2 = 0. The count taken first shows whether
    // the refused inverse gave back every block, including that of the temporary source.
    const q_UInt32 before = qc2XformLinear::pool().outstanding();
    EXPECT_THROW(newLinear(0, 0, 1, 2, 2, 4)->inverse(), qcMathError::Singular);
    EXPECT_EQ(qc2XformLinear::pool().outstanding(), before);
}

TEST(Linear, ComposeWithLinearGivesTheProduct) {
    const qc2XformHandle a = newLinear(1, 0, 2, 0, 0, 2);
    const qc2XformHandle b = newLinear(0, 3, 0, 1, 1, 0);
    const qc2XformHandle ab = a->compose(*b);
    const auto* l = dynamic_cast<const qc2XformLinear*>(ab.get());
    ASSERT_NE(l, nullptr);
    const auto* la = dynamic_cast<const qc2XformLinear*>(a.get());
    const auto* lb = dynamic_cast<const qc2XformLinear*>(b.get());
    EXPECT_TRUE(sameValues(*l, qc2XformLinear::product(*la, *lb)));
    // The right operand acts first. Here b takes (1, 1) to (1, 4) and a takes that to (3, 8).
    EXPECT_EQ(ab->mapPoint({1, 1}), a->mapPoint(b->mapPoint({1, 1})));
    // Determinants multiply: 4 for a and -1 for b, which swaps the axes.
    EXPECT_EQ(l->matrix().determinant(), -4);
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(b->refCount(), 1);
}

TEST(Linear, ComposeWithANonLinearOneIsGenericAndKeepsTheCallersCounts) {
    const qc2XformHandle a = newLinear(1, 0, 2, 0, 0, 2);
    const qc2XformHandle bend = new Bend();
    const qc2XformHandle c = a->compose(*bend);
    const auto* composed = dynamic_cast<const qc2XformComposed*>(c.get());
    // Only two linear operands collapse into one product. With any other partner the result keeps
    // both parts, as clones, which is why the callers' counts stay at 1 below.
    ASSERT_NE(composed, nullptr);
    ASSERT_EQ(composed->parts().size(), 2u);
    EXPECT_NE(composed->parts()[0].get(), a.get());
    EXPECT_NE(composed->parts()[1].get(), bend.get());
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(bend->refCount(), 1);
    EXPECT_EQ(c->mapPoint({1, 2}), a->mapPoint(bend->mapPoint({1, 2})));
    EXPECT_FALSE(c->isLinear());
}

TEST(Linear, CloneIsANewPooledCopy) {
    const qc2XformHandle x = newLinear(1, 2, 3, 4, 5, 6);
    // Read after x has its block, so the clone accounts for exactly one more. The inner scope then
    // releases it before the last check.
    const q_UInt32 before = qc2XformLinear::pool().outstanding();
    {
        const qc2XformHandle c = x->clone();
        EXPECT_NE(c.get(), x.get());
        EXPECT_EQ(c->refCount(), 1);
        EXPECT_EQ(x->refCount(), 1);
        EXPECT_TRUE(sameValues(dynamic_cast<const qc2XformLinear&>(*c),
                               dynamic_cast<const qc2XformLinear&>(*x)));
        EXPECT_EQ(qc2XformLinear::pool().outstanding(), before + 1);
    }
    EXPECT_EQ(qc2XformLinear::pool().outstanding(), before);
}

// A class derived from the linear transform that is larger than a pool block.
struct Wider : qc2XformLinear {
    // Makes the object outgrow a pool block; the test asserts this before it relies on it.
    double extra[4] = {};
};

TEST(Linear, ObjectsLargerThanABlockComeFromTheHeap) {
    const q_UInt32 before = qc2XformLinear::pool().outstanding();
    // Without this guard the test would lose its point if the block size grew: the object would
    // then fit in a block and the heap path would not be taken.
    ASSERT_GT(sizeof(Wider), qc2XformLinear::pool().blockSize());
    qc2XformHandle w = new Wider();
    EXPECT_EQ(qc2XformLinear::pool().outstanding(), before);
    w = nullptr;  // the sized delete sends it back to the heap
    EXPECT_EQ(qc2XformLinear::pool().outstanding(), before);
}

TEST(LinearArchive, Bytes) {
    qc2XformLinear x = linear(1, 2, 2, 0, 0, 3);
    StoreArchive s;
    qf_archiveObjectBody(x, s.archive, false);
    const Bytes expected =
        cat(cat({0, 0, 0, 0}, doublesBytes({1, 2})), cat({0}, doublesBytes({2, 0, 0, 3, 6})));
    EXPECT_EQ(s.body(), expected);
    // Four leading bytes, two doubles of translation, one more byte and five doubles of matrix: 4
    // + 16 + 1 + 40 = 61. The last double is the determinant, 2 * 3 = 6.
    EXPECT_EQ(expected.size(), 61u);

    LoadArchive l(cat(kHeader, expected));
    qc2XformHandle loaded = new qc2XformLinear();
    qf_archiveObjectBody(*loaded, l.archive, false);
    EXPECT_TRUE(sameValues(dynamic_cast<const qc2XformLinear&>(*loaded), x));
}

TEST(LinearArchive, LoadedDeterminantIsComputedAgain) {
    // (1, 2, 2, 4) stored with determinant 1: the inverse must still refuse it.
    const Bytes body =
        cat(cat({0, 0, 0, 0}, doublesBytes({0, 0})), cat({0}, doublesBytes({1, 2, 2, 4, 1})));
    LoadArchive l(cat(kHeader, body));
    qc2XformHandle loaded = new qc2XformLinear();
    qf_archiveObjectBody(*loaded, l.archive, false);
    // The entries decide, 1 * 4 - 2 * 2 = 0, and not the stored 1. Relying on the stored value
    // would let inverse() divide by a determinant that doesn't match the matrix.
    EXPECT_EQ(dynamic_cast<const qc2XformLinear&>(*loaded).matrix().determinant(), 0);
    EXPECT_THROW(loaded->inverse(), qcMathError::Singular);
}

TEST(LinearArchive, UnknownVersions) {
    struct Case {
        Bytes prefix;
        const wchar_t* file;
        q_UInt32 line;
    };
    // Each prefix has zeros up to the version byte under test, so the versions before it are
    // accepted and the exception comes from that part alone.
    const Case cases[] = {
        {{1}, L"geometry/math/xflinear", 51},
        {{0, 1}, L"geometry/math/xfbase", 27},
        {{0, 0, 1}, L"", 0},  // the qcPersistent part names nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        qc2XformHandle x = new qc2XformLinear();
        // The 64 zero bytes are more than a whole body needs, so a load can't end with Eof in
        // place of the version error.
        expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(*x, a, false); },
                             cat(c.prefix, Bytes(64, 0)), c.file, c.line);
    }
    qc2XformHandle x = new qc2XformLinear();
    LoadArchive l(cat(kHeader, Bytes(64, 0)));
    // Here the version is passed in by the caller instead of being read from the bytes, and 1 must
    // be refused in this way too.
    EXPECT_EQ(thrownCode([&] { x->archiveBody(l.archive, 1); }), code::UnknownVersion);
}

TEST(LinearArchive, FactoriesAreRegistered) {
    for (const char* name : {"qc2XformLinear", "qc2XformComposed"}) {
        SCOPED_TRACE(name);
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
        ASSERT_NE(f, nullptr);
        qc2XformHandle x = dynamic_cast<qc2XformBase*>(f());
        // A factory that made an object of another class would leave the cast, and with it the
        // handle, null.
        ASSERT_FALSE(x.isNull());
        // Both factories give default objects, and these map as the identity. For the composed
        // class this means that having no parts changes no point and counts as linear.
        EXPECT_EQ(x->mapPoint({2, 3}), qc2Vect(2, 3));
        EXPECT_TRUE(x->isLinear());
    }
}

}  // namespace
