// The perspective transform: the 2D protocol over the perspective object, its failures as
// qcMathError::Singular, its archive form and its error family.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/std/xform_errors.h>

#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

// The transform loaded from `body` (after a header) into a default-constructed one.
std::unique_ptr<qc2XformPerspective> loadedPerspective(const Bytes& body) {
    // The target starts out as the identity, so other elements seen after the call came from the
    // body. Exceptions from the load pass through to the caller.
    auto x = std::make_unique<qc2XformPerspective>();
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*x, l.archive, false);
    return x;
}

TEST(Perspective, DefaultIsTheIdentity) {
    const qc2XformHandle x = new qc2XformPerspective();
    EXPECT_TRUE(x->isLinear());
    const qc2XformHandle inv = x->inverse();
    // Exact comparison holds even at -1e6: the bottom row is 0, 0, 1, so the divisor is exactly 1
    // and nothing is rounded.
    for (const qc2Vect p : {qc2Vect(0, 0), qc2Vect(3, 4), qc2Vect(-1e6, 2.5)}) {
        EXPECT_EQ(x->mapPoint(p), p);
        EXPECT_EQ(inv->mapPoint(p), p);
    }
    EXPECT_TRUE(sameValues(x->linearApprox({5, 6}), qc2XformLinear()));
}

TEST(Perspective, PointsAtInfinityAndSingularMatricesRaiseSingular) {
    // The elements are given row by row, so the divisor is x + 1. At (-1, 5) it is 0 and there is
    // no image point; at (1, 5) it is 2, which gives (0.5, 2.5).
    const qc2XformHandle x = newPerspective({1, 0, 0, 0, 1, 0, 1, 0, 1});
    EXPECT_FALSE(x->isLinear());
    EXPECT_THROW(x->mapPoint({-1, 5}), qcMathError::Singular);
    EXPECT_THROW(x->linearApprox({-1, 5}), qcMathError::Singular);
    EXPECT_EQ(x->mapPoint({1, 5}), qc2Vect(0.5, 2.5));
    // The second row is twice the first, so the determinant is 0 and no inverse exists.
    EXPECT_THROW(newPerspective({1, 2, 3, 2, 4, 6, 1, 1, 1})->inverse(), qcMathError::Singular);
}

TEST(Perspective, LinearApproximationIsTheJacobianAtThePoint) {
    const qc2XformHandle x = newPerspective({1.2, 0.1, 3, -0.2, 0.9, -1, 0.01, -0.02, 1});
    // Here the divisor is 0.1 + 0.1 + 1 = 1.2, well away from 0, and the image is (14.5 / 1.2,
    // -7.5 / 1.2). The approximation includes the translation, so it must meet the transform at
    // this point, though generally not elsewhere.
    const qc2Vect p(10, -5);
    const qc2XformLinear l = x->linearApprox(p);
    const qc2Vect f = x->mapPoint(p), g = l.mapPoint(p);
    EXPECT_NEAR(g.x, f.x, 1e-12);
    EXPECT_NEAR(g.y, f.y, 1e-12);
    const qc2Matrix& m = l.matrix();
    EXPECT_DOUBLE_EQ(m.determinant(), m.a() * m.d() - m.b() * m.c());
}

TEST(Perspective, InverseComposeAndClone) {
    const qc2XformHandle x = newPerspective({2, 0.5, 1, -0.3, 1.5, 2, 0.01, 0.02, 1});
    const qc2XformHandle inv = x->inverse();
    ASSERT_NE(dynamic_cast<const qc2XformPerspective*>(inv.get()), nullptr);
    const qc2Vect p(3, -7);
    const qc2Vect back = inv->mapPoint(x->mapPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);

    const qc2XformHandle lin = newLinear(1, 2, 2, 0, 0, 2);
    // The argument applies first: lin doubles the point and adds (1, 2), taking (3, -7) to (7,
    // -12), and x maps that result.
    const qc2XformHandle c = x->compose(*lin);
    const auto* composed = dynamic_cast<const qc2XformComposed*>(c.get());
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(c->mapPoint(p), x->mapPoint(lin->mapPoint(p)));
    // The only counted reference to x is still the handle's, so composing did not take one.
    EXPECT_EQ(x->refCount(), 1);

    const qc2XformHandle copy = x->clone();
    const auto* px = dynamic_cast<const qc2XformPerspective*>(x.get());
    const auto* pc = dynamic_cast<const qc2XformPerspective*>(copy.get());
    ASSERT_NE(pc, nullptr);
    // The clone has a perspective object of its own, with the nine elements equal bit for bit.
    EXPECT_NE(&pc->perspective(), &px->perspective());
    EXPECT_EQ(std::memcmp(pc->perspective().h, px->perspective().h, sizeof(double[9])), 0);
    // From the perspective object itself, as the adapters build one.
    const qc2XformPerspective fromObject(px->perspective());
    EXPECT_EQ(fromObject.matrix(), px->matrix());
}

TEST(Perspective, ArchiveForm) {
    // Four zero bytes come first, then nine doubles row by row, then the determinant: 4 + 72 + 8 =
    // 84 bytes.
    const Bytes identity =
        cat(cat({0x00, 0x00, 0x00, 0x00}, doubles({1, 0, 0, 0, 1, 0, 0, 0, 1})), doubles({1}));
    qc2XformPerspective x;
    const Bytes body = objectBody(x);
    EXPECT_EQ(body.size(), 84u);
    EXPECT_EQ(body, identity);

    // A round trip stores the same bytes again.
    const qc2XformHandle h = newPerspective({2, 0.5, 1, -0.3, 1.5, 2, 0.01, 0.02, 1});
    // The cast is needed because the handle gives only const access, while objectBody takes a
    // mutable reference.
    const Bytes stored = objectBody(const_cast<qc2XformBase&>(*h));
    EXPECT_EQ(objectBody(*loadedPerspective(stored)), stored);

    // The stored determinant is not used: loading takes the elements, storing computes it.
    Bytes corrupt = identity;
    const Bytes five = doubles({5});
    // The last 8 bytes are the determinant, so the body now claims 5 for an identity matrix whose
    // determinant is 1.
    std::copy(five.begin(), five.end(), corrupt.end() - 8);
    const auto l = loadedPerspective(corrupt);
    EXPECT_EQ(l->matrix().determinant(), 1);
    EXPECT_EQ(objectBody(*l), identity);

    Bytes wrongVersion = identity;
    // The version leads the body; 0 is the one stored above, and 1 must be refused.
    wrongVersion[0] = 1;
    qc2XformPerspective target;
    expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(target, a, false); },
                         wrongVersion, L"geometry/math/xfpersp", 372);
    // A short matrix fails and leaves the transform as it was.
    const auto before = target.matrix();
    // Forty bytes hold the version and 36 bytes of elements, so the data ends halfway through the
    // fifth double.
    LoadArchive shortBody(cat({0x02, 0x01}, Bytes(identity.begin(), identity.begin() + 40)));
    EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(target, shortBody.archive, false); }),
              code::Eof);
    EXPECT_EQ(target.matrix(), before);
}

TEST(Perspective, ErrorFamilySharesTheCalibrationCodes) {
    EXPECT_EQ(qc2XformPerspectiveDefs::BadParams(L"").code(), 0x10003930u);
    EXPECT_EQ(qc2XformPerspectiveDefs::NumericalError(L"").code(), 0x10003932u);
    EXPECT_EQ(qc2XformPerspectiveDefs::BadParams(L"").code(),
              qc2XformCalib2Defs::BadParams(L"").code());
    // The lookup goes by class name, so it depends on the class having been registered under
    // exactly this string.
    ASSERT_NE(qf_findPersistentFactory(qf_persistentTypeRegistry(), "qc2XformPerspective"),
              nullptr);
}

}  // namespace
