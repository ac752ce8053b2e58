// The 3D transform protocol through the linear, rigid and rotation transforms: mapping single
// points and lists, inverse, compose and clone, and their archive forms (bytes, versions, the
// rotation's orthonormalisation and refusals).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/math/xform3d_support.h"

using namespace xform3d_test;

namespace {

// Runs the transforms through their common base: map points, invert, compose, clone, store and
// load. Most checks compare two routes to one result, such as a list against single points or a
// reloaded object against its source. Objects made with new go straight into a handle, which keeps
// them alive for the test. The archive tests assemble bodies from the support helpers, load them
// with loadBody, and store the object again to see what it holds. A refused load has to leave the
// object as it was.
const std::vector<qc3Vect> kPoints = {{1, 2, 3}, {-4.5, 0.25, 7}, {0, 0, 0}, {1e6, -3, 2e-9}};

const char* className(const qc3DXformBase& x) {
    // The reference is polymorphic, so typeid gives the class of the object and not the base. The
    // spelling of the name depends on the compiler, so it serves for traces and for comparing two
    // objects, not for comparison with literals.
    return typeid(x).name();
}

const qc3DXformComposed& asComposed3d(const qc3DXformHandle& h) {
    // A cast to a reference throws std::bad_cast if the object is of another class. The result
    // does not hold the object, so the handle has to outlive it.
    return dynamic_cast<const qc3DXformComposed&>(*h);
}

// --- Mapping -----------------------------------------------------------------------------------

TEST(Xform3D, DefaultsAreTheIdentity) {
    const qc3DXformHandle defaults[] = {new qc3DXformLinear(), new qc3DXformRigid(),
                                        new qc3DRotation(), new qc3DXformComposed()};
    for (const qc3DXformHandle& x : defaults) {
        SCOPED_TRACE(className(*x));
        EXPECT_EQ(x->mapPoint({1, 2, 3}), qc3Vect(1, 2, 3));
        // The output starts with one wrong point, so mapPoints has to both overwrite it and grow
        // the list to four.
        std::vector<qc3Vect> out = {{9, 9, 9}};
        x->mapPoints(kPoints, out);
        EXPECT_EQ(out, kPoints);
    }
    const auto& c = asComposed3d(defaults[3]);
    // A default composed transform is not empty: it holds one rigid part that stands for the
    // identity.
    ASSERT_EQ(c.parts().size(), 1u);
    EXPECT_NE(dynamic_cast<const qc3DXformRigid*>(c.parts()[0].get()), nullptr);
}

TEST(Xform3D, ListsMatchSinglePointsWhateverTheOutputSize) {
    const qn_Mat3 r = rotationAbout(0.6, 0, 0.8, 0.9);
    const qc3DXformHandle xforms[] = {newLinear({2, 1, 0, 0, 3, 1, 1, 0, 4}, 1, -2, 0.5),
                                      newRigid(r, 1, -2, 0.5), newRotation(r)};
    for (const qc3DXformHandle& x : xforms) {
        SCOPED_TRACE(className(*x));
        std::vector<qc3Vect> expected;
        for (const qc3Vect& p : kPoints) expected.push_back(x->mapPoint(p));
        // Guards the test itself: with a transform that moves nothing, a mapPoints that merely
        // copied its input would pass.
        EXPECT_NE(expected, kPoints);
        // With four input points these sizes cover an empty, a short, a fitting and an overlong
        // output. The old sevens must neither remain at the end nor be kept in front.
        for (std::size_t size : {0u, 2u, 4u, 9u}) {
            std::vector<qc3Vect> out(size, qc3Vect(7, 7, 7));
            x->mapPoints(kPoints, out);
            EXPECT_EQ(out, expected) << size;
        }
        std::vector<qc3Vect> inPlace = kPoints;
        // Input and output are the same list here, so clearing the output first, or reading a
        // coordinate after it was overwritten, would spoil the result.
        x->mapPoints(inPlace, inPlace);
        EXPECT_EQ(inPlace, expected);
    }
}

TEST(Xform3D, LinearMapsThroughTheAffineValue) {
    const qc3DXformHandle x = newLinear({2, 0, 0, 0, 3, 0, 1, 0, 1}, 1, 2, 3);
    // The elements are in row order: (2 * 1 + 1, 3 * 1 + 2, 1 * 1 + 1 * 1 + 3) = (3, 5, 5).
    EXPECT_EQ(x->mapPoint({1, 1, 1}), qc3Vect(3, 5, 5));
    const qn_Affine3& a = dynamic_cast<const qc3DXformLinear&>(*x).affine();
    EXPECT_EQ(a.t0, 1);
    EXPECT_EQ(a.t2, 3);
    EXPECT_EQ(a.m.m20, 1);
    // The matrix's stored determinant is not used.
    const qc3DXformLinear fromValue(a);
    EXPECT_EQ(fromValue.mapPoint({1, 1, 1}), qc3Vect(3, 5, 5));
}

TEST(Xform3D, RigidQuarterTurnAndItsInverse) {
    const qc3DXformHandle x = newRigid(kQuarterZ, 1, 0, 0);
    // The turn comes before the translation: (1, 0, 0) turns to (0, 1, 0) and then moves to (1, 1,
    // 0).
    EXPECT_EQ(x->mapPoint({1, 0, 0}), qc3Vect(1, 1, 0));
    const qc3DXformHandle inv = x->inverse();
    // The inverse of a rigid transform has to stay rigid, not fall back to a general linear one.
    ASSERT_NE(dynamic_cast<const qc3DXformRigid*>(inv.get()), nullptr);
    EXPECT_EQ(inv->mapPoint({1, 1, 0}), qc3Vect(1, 0, 0));
    // rotationPart holds R alone.
    const qc3DRotation r = dynamic_cast<const qc3DXformRigid&>(*x).rotationPart();
    EXPECT_EQ(r.mapPoint({1, 0, 0}), qc3Vect(0, 1, 0));
    EXPECT_EQ(r.matrix().determinant(), 1);
}

TEST(Xform3D, RotationInverseSwapsMatrixAndTranspose) {
    const qc3DXformHandle x = newRotation(rotationAbout(0, 0.6, 0.8, 1.1));
    const qc3DXformHandle inv = x->inverse();
    const auto& a = dynamic_cast<const qc3DRotation&>(*x).core();
    const auto& b = dynamic_cast<const qc3DRotation&>(*inv).core();
    // The comparison is bitwise, so the inverse has to exchange the two stored matrices without
    // computing anything anew.
    EXPECT_TRUE(sameMatrix(a.matrix, b.transpose));
    EXPECT_TRUE(sameMatrix(a.transpose, b.matrix));
    const qc3DXformHandle both = x->compose(*inv);
    // One point has a coordinate of 1e6, where neighbouring doubles are about 1e-10 apart, so the
    // default tolerance of 1e-12 would be too tight.
    for (const qc3Vect& p : kPoints) EXPECT_TRUE(near(both->mapPoint(p), p, 1e-9));
}

TEST(Xform3D, SingularLinearInverseRaises) {
    // The middle row is zero, so the determinant is 0 whatever the other rows hold.
    const qc3DXformHandle x = newLinear({1, 2, 3, 0, 0, 0, 4, 5, 6}, 1, 1, 1);
    qc3DXformHandle inv;
    EXPECT_EQ(thrownCode([&] { inv = x->inverse(); }), 0x10000F00u);
    // The exception leaves inverse() before the assignment, so the handle is still null.
    EXPECT_TRUE(inv.isNull());
    const qc3DXformHandle good = newLinear({2, 0, 0, 0, 4, 0, 0, 0, 8}, 1, 1, 1);
    const qc3DXformHandle back = good->inverse();
    EXPECT_EQ(back->mapPoint(good->mapPoint({3, 5, 7})), qc3Vect(3, 5, 7));
}

TEST(Xform3D, ComposeMakesTwoElementsAndCloneCopies) {
    const qc3DXformHandle a = newLinear({2, 0, 0, 0, 2, 0, 0, 0, 2}, 0, 0, 0);
    const qc3DXformHandle b = newLinear({1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 0, 0);
    const qc3DXformHandle ab = a->compose(*b);
    ASSERT_EQ(asComposed3d(ab).parts().size(), 2u);
    EXPECT_EQ(ab->mapPoint({5, 0, 0}), a->mapPoint(b->mapPoint({5, 0, 0})));
    // The argument of compose is applied first: 5 + 1 = 6, then 6 * 2 = 12. The other order would
    // give 11.
    EXPECT_EQ(ab->mapPoint({5, 0, 0}), qc3Vect(12, 0, 0));
    // The elements are clones: the operands keep their own counts.
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_NE(asComposed3d(ab).parts()[0].get(), a.get());

    for (const qc3DXformHandle& x : {a, newRigid(kQuarterZ, 1, 2, 3), newRotation(kQuarterZ)}) {
        const qc3DXformHandle c = x->clone();
        EXPECT_NE(c.get(), x.get());
        EXPECT_STREQ(className(*c), className(*x));
        EXPECT_EQ(c->mapPoint({1, 2, 3}), x->mapPoint({1, 2, 3}));
    }
}

// --- Archives ----------------------------------------------------------------------------------

// Archives its target twice in one operation.
struct Twice : qcPersistent {
    // Not owned, and it has to be set before archive is called.
    qcPersistent* target = nullptr;
    int archive(qcArchive& a) override {
        target->archive(a);
        return target->archive(a);
    }
};

TEST(Xform3DArchive, LinearBytes) {
    const qn_Mat3 m = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    const qc3DXformHandle x = newLinear(m, 1, 2, 3);
    const Bytes expected = cat(cat({0, 0, 0}, matrixBytes(m, 24)), vectBytes(1, 2, 3));
    EXPECT_EQ(expected.size(), 109u);
    // The three version bytes, a matrix of 1 + 10 * 8 = 81 bytes and a vector of 1 + 3 * 8 = 25
    // bytes make 109. The determinant is 2 * 3 * 4 = 24.
    EXPECT_EQ(objectBody(*x), expected);

    Twice twice;
    twice.target = const_cast<qc3DXformBase*>(x.get());
    // The second call within the same operation must add nothing, or the body would be stored
    // twice.
    EXPECT_EQ(objectBody(twice), expected);

    // A determinant that disagrees with the elements loads; the elements are kept.
    qc3DXformLinear loaded;
    loadBody(loaded, cat(cat({0, 0, 0}, matrixBytes(m, -5)), vectBytes(1, 2, 3)));
    EXPECT_TRUE(sameMatrix(loaded.affine().m, m));
    EXPECT_EQ(loaded.mapPoint({1, 1, 1}), qc3Vect(3, 5, 7));
    // The stored -5 is gone: the determinant is written from the elements, as 24 again.
    EXPECT_EQ(objectBody(loaded), expected);
}

TEST(Xform3DArchive, RigidEmbedsAWholeRotation) {
    const qc3DXformHandle x = newRigid(kQuarterZ, 1, 0, 0);
    const Bytes body = objectBody(*x);
    const qc3DRotation rotation = dynamic_cast<const qc3DXformRigid&>(*x).rotationPart();
    const Bytes rotationBytes = objectBody(const_cast<qc3DRotation&>(rotation));
    EXPECT_EQ(rotationBytes, rotationBody(kQuarterZ, 1));
    // Three version bytes, the 4-byte tag of an embedded record, the rotation, the translation.
    ASSERT_EQ(body.size(), 3 + 4 + rotationBytes.size() + 25);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 3), (Bytes{0, 0, 0}));
    // The rotation starts at byte 7, after the versions and the tag, and ends before the 25 bytes
    // of the vector. It has the same bytes as a rotation stored by itself.
    EXPECT_EQ(Bytes(body.begin() + 7, body.end() - 25), rotationBytes);
    EXPECT_EQ(Bytes(body.end() - 25, body.end()), vectBytes(1, 0, 0));

    qc3DXformRigid loaded;
    loadBody(loaded, body);
    EXPECT_EQ(loaded.mapPoint({1, 0, 0}), qc3Vect(1, 1, 0));
    // The flag has to agree with the loaded turn, although the object started out as the identity.
    EXPECT_EQ(loaded.core().identity, 0u);
    EXPECT_EQ(objectBody(loaded), body);
}

// The embedded-record tag of the archive, taken from a stored rigid transform.
Bytes embeddedTag() {
    qc3DXformRigid x;
    const Bytes body = objectBody(x);
    // Taking the four bytes behind the versions from a real store keeps the value of the tag out
    // of the tests.
    return Bytes(body.begin() + 3, body.begin() + 7);
}

TEST(Xform3DArchive, LoadingARotation) {
    const qn_Mat3 turn = rotationAbout(0.6, 0, 0.8, 0.5);
    qn_Mat3 disturbed = turn;
    // Far more than rounding error, so the 1e-14 check below passes only if loading corrects the
    // matrix.
    disturbed.m12 += 1e-6;
    struct Case {
        const char* what;
        qn_Mat3 stored;
        q_UInt32 code;  // 0: loads
        const wchar_t* text;
    };
    // The two reflections fail with different codes: diag(1, 1, -1) is already orthonormal but has
    // the determinant -1, while diag(2, 2, -2) also needs scaling. A positive scale is no reason
    // to refuse.
    const Case cases[] = {
        {"scaled reflection", diag(2, 2, -2), 0x1000AD04,
         L"qc3DMathDefs::NoRotationMatrix: Can not compute a rotation matrix from the input "
         L"matrix"},
        {"reflection", diag(1, 1, -1), 0x10000F00, nullptr},
        {"not a number", diag(std::nan(""), 1, 1), 0x10000F00, nullptr},
        {"scaled identity", diag(2, 2, 2), 0, nullptr},
        {"disturbed", disturbed, 0, nullptr},
        {"rotation", turn, 0, nullptr},
    };
    // Both targets start from this quarter turn rather than from the identity, so a refused load
    // that reset them would be noticed.
    const qc3DXformHandle before = newRigid(kQuarterZ, 1, 0, 0);
    const Bytes rigidBody = objectBody(const_cast<qc3DXformBase&>(*before));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The determinant 7 is wrong for every case and must have no influence on the outcome.
        const Bytes body = rotationBody(c.stored, 7);
        qc3DRotation r(dynamic_cast<const qc3DXformRigid&>(*before).core().rotation);
        qc3DXformRigid rigid(dynamic_cast<const qc3DXformRigid&>(*before).core());
        const Bytes withRotation =
            cat(cat(cat({0, 0, 0}, embeddedTag()), body), vectBytes(5, 6, 7));
        EXPECT_EQ(thrownCode([&] { loadBody(r, body); }), c.code);
        EXPECT_EQ(thrownCode([&] { loadBody(rigid, withRotation); }), c.code);
        if (c.text) {
            // This is a second load into the same object, which works because the refused first
            // one left it unchanged.
            EXPECT_EQ(thrownText([&] { loadBody(r, body); }), c.text);
        }
        if (c.code != 0) {
            // Both keep their values.
            EXPECT_TRUE(sameMatrix(r.core().matrix, kQuarterZ));
            // The whole body is compared, so the new translation (5, 6, 7) must not have been
            // taken over either.
            EXPECT_EQ(objectBody(rigid), rigidBody);
            continue;
        }
        // Loaded orthonormal, and stored back as loaded.
        const qn_Mat3& m = r.core().matrix;
        const qc3Matrix value = r.matrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double dot = 0;
                // The dot product of rows i and j has to be 1 for a row with itself and 0 for two
                // different rows.
                for (int k = 0; k < 3; ++k) dot += value.element(i, k) * value.element(j, k);
                EXPECT_NEAR(dot, i == j ? 1 : 0, 1e-14);
            }
        // The determinant written is the one computed from the corrected elements, which may
        // differ from 1 by rounding, and not the 7 that was loaded.
        EXPECT_EQ(objectBody(r), rotationBody(m, value.determinant()));
        // The embedded rotation has to go through the same correction as a single one, down to the
        // last bit.
        EXPECT_TRUE(sameMatrix(rigid.core().rotation.matrix, m));
        // The origin maps to the translation, which shows that the vector behind the rotation was
        // read as well.
        EXPECT_EQ(rigid.mapPoint({0, 0, 0}), qc3Vect(5, 6, 7));
    }
    // The scaled identity is the identity, flag and all.
    qc3DRotation r;
    loadBody(r, rotationBody(diag(2, 2, 2)));
    EXPECT_TRUE(sameMatrix(r.core().matrix, diag(1, 1, 1)));
    EXPECT_EQ(r.core().identity, 1u);
    // An orthonormal matrix is taken as it is.
    loadBody(r, rotationBody(turn));
    EXPECT_TRUE(sameMatrix(r.core().matrix, turn));
}

TEST(Xform3DArchive, UnknownVersions) {
    struct Case {
        // A function rather than an object, so each case starts from a new transform that no
        // earlier load has touched.
        std::function<qc3DXformBase*()> make;
        Bytes prefix;
        const wchar_t* file;
        q_UInt32 line;
    };
    const auto linear = [] { return new qc3DXformLinear(matrixOf(diag(2, 3, 4)), {1, 2, 3}); };
    const auto rigid = [] { return new qc3DXformRigid(); };
    const auto rotation = [] { return new qc3DRotation(); };
    const auto composed = [] { return new qc3DXformComposed(); };
    // The position of the 1 picks the version byte under test. The first byte belongs to the class
    // itself and names its file, and the second to the shared base, so all four classes report the
    // same position there. Only the composed transform has a fourth byte that belongs to its list.
    const Case cases[] = {
        {linear, {1}, L"geometry/xform3d/xflin3d", 108},
        {composed, {1}, L"geometry/xform3d/xform3d", 107},
        {rigid, {1}, L"geometry/xform3d/xfrig3d", 151},
        {rotation, {1}, L"geometry/xform3d/xfrot3d", 162},
        {linear, {0, 1}, L"geometry/xform3d/xform3d", 31},
        {composed, {0, 1}, L"geometry/xform3d/xform3d", 31},
        {rigid, {0, 1}, L"geometry/xform3d/xform3d", 31},
        {rotation, {0, 1}, L"geometry/xform3d/xform3d", 31},
        {composed, {0, 0, 0, 1}, nullptr, 0},  // the list's own byte names no file
    };
    for (const Case& c : cases) {
        const qc3DXformHandle x = c.make();
        SCOPED_TRACE(testing::Message() << className(*x) << " " << c.prefix.size());
        const Bytes before = objectBody(const_cast<qc3DXformBase&>(*x));
        // The zeros behind the prefix are more than a linear or rigid body needs, 109 and 116
        // bytes, so the version is what stops the load and not the end of the data.
        const Bytes body = cat(c.prefix, Bytes(200, 0));
        const std::wstring text =
            thrownText([&] { loadBody(const_cast<qc3DXformBase&>(*x), body); });
        if (c.file) {
            EXPECT_EQ(text, L"qcArchive::UnknownVersion: thrown from file: " +
                                std::wstring(c.file) + L", line: " + std::to_wstring(c.line));
        } else {
            EXPECT_EQ(thrownCode([&] { loadBody(const_cast<qc3DXformBase&>(*x), body); }),
                      code::UnknownVersion);
        }
        // Storing again compares the complete state. The linear transform starts with values of
        // its own, so a reset to the default would show.
        EXPECT_EQ(objectBody(const_cast<qc3DXformBase&>(*x)), before);
        // The body operation checks the version it is given.
        LoadArchive l(cat(kHeader, Bytes(200, 0)));
        // The bytes are all zero here, so the refusal can only come from the version passed as an
        // argument.
        EXPECT_EQ(thrownCode([&] { const_cast<qc3DXformBase&>(*x).archiveBody(l.archive, 1); }),
                  code::UnknownVersion);
    }
}

TEST(Xform3DArchive, FactoriesAreRegistered) {
    for (const char* name :
         {"qc3DXformLinear", "qc3DXformComposed", "qc3DXformRigid", "qc3DRotation"}) {
        SCOPED_TRACE(name);
        // The lookup uses the plain class name, so renaming a class without its registration would
        // fail here.
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
        ASSERT_NE(f, nullptr);
        const qc3DXformHandle x = dynamic_cast<qc3DXformBase*>(f());
        // The handle is also null if the factory made something that is not a 3D transform, so
        // this covers a name registered for the wrong class.
        ASSERT_FALSE(x.isNull());
        EXPECT_EQ(x->mapPoint({1, 2, 3}), qc3Vect(1, 2, 3));
        // Whole objects go through pointer records and come back equal.
        const qc3DXformHandle sample =
            std::string(name) == "qc3DXformLinear"  ? newLinear(diag(1, 2, 3), 4, 5, 6)
            : std::string(name) == "qc3DXformRigid" ? newRigid(kQuarterZ, 1, 2, 3)
            : std::string(name) == "qc3DRotation"
                ? newRotation(kQuarterZ)
                : newRigid(kQuarterZ, 1, 2, 3)->compose(*newLinear(diag(1, 2, 3), 4, 5, 6));
        const qc3DXformHandle back =
            loadPointer(storedPointer(const_cast<qc3DXformBase&>(*sample)));
        ASSERT_FALSE(back.isNull());
        EXPECT_STREQ(className(*back), className(*sample));
        // For the composed sample the linear part takes (1, -2, 3) to (5, 1, 15), and the rigid
        // part then gives (0, 7, 18). Parts loaded in the wrong order would give another point.
        EXPECT_EQ(back->mapPoint({1, -2, 3}), sample->mapPoint({1, -2, 3}));
    }
}

}  // namespace
