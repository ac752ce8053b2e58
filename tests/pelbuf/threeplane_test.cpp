// Three-plane roots: planes of one geometry, their archive with shared planes, and the
// colour-space error.
#include <gtest/gtest.h>

#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/errors.h>

#include "pelbuf_support.h"

using namespace pelbuf_test;

namespace {

using RootPlane = qcPelRoot<q_UInt8>;
using ThreePlane = qcPelRoot<qc3PlanePel>;

// The three planes are passed as raw pointers because the root becomes their owner. A count of 1
// on r after construction is the root's reference alone, so g and b stay valid only while root
// lives. Width 640 is already a multiple of the alignment 32, so the row update equals the width.
TEST(ThreePlaneRoot, TakesPlaneZerosGeometry) {
    auto* r = new RootPlane(640, 480, 32);
    auto* g = new RootPlane(640, 480, 32);
    auto* b = new RootPlane(640, 480, 32);
    qcTypedPelRootHandle<qc3PlanePel> root(new ThreePlane(r, g, b));
    EXPECT_EQ(root->width(), 640);
    EXPECT_EQ(root->height(), 480);
    EXPECT_EQ(root->rowUpdate(), 640);
    EXPECT_EQ(root->alignment(), 32);
    EXPECT_EQ(r->refCount(), 1);
    EXPECT_EQ(root->planeRoot(1), g);
    EXPECT_EQ(root->planeFirstPel(2), b->firstPel());
    // Plane indexes run from 0 to 2. The calls try the first value past each end, 3 and -1,
    // through both accessors and expect the same code.
    EXPECT_EQ(thrownCode([&] { root->planeRoot(3); }), 0x10000001u);
    EXPECT_EQ(thrownCode([&] { root->planeFirstPel(-1); }), 0x10000001u);
    root->invariant();
}

TEST(ThreePlaneRoot, RefusesPlanesThatDoNotMatch) {
    // Each case departs from the 640 by 480 planes with alignment 32 in one argument. The last
    // alignment is 704, a multiple of 32 but larger than a 640-pel row, and it is refused all the
    // same.
    struct Case {
        q_Int32 w, h, alignment;
    } others[] = {{639, 480, 32}, {640, 479, 32}, {640, 480, 64 * 11}};
    for (const Case& c : others) {
        // Handles own the planes here, so they survive the failed construction and the count can
        // be read afterwards. The remaining 1 is the handle's own reference.
        qcTypedPelRootHandle<q_UInt8> r(new RootPlane(640, 480, 32)),
            g(new RootPlane(640, 480, 32)), b(new RootPlane(c.w, c.h, c.alignment));
        EXPECT_EQ(thrownCode([&] { ThreePlane t(r.get(), g.get(), b.get()); }), 0x10000402u);
        EXPECT_EQ(b->refCount(), 1);  // nothing taken
    }
    // A missing plane has its own code, 0x10000400, apart from the 0x10000402 of planes that
    // differ.
    qcTypedPelRootHandle<q_UInt8> r(new RootPlane(4, 4, 1));
    EXPECT_EQ(thrownCode([&] { ThreePlane t(r.get(), nullptr, r.get()); }), 0x10000400u);
}

TEST(ThreePlaneRoot, ArchivesSharedPlanesOnce) {
    qcTypedPelRootHandle<q_UInt8> red(new RootPlane(3, 2, 4)), green(new RootPlane(3, 2, 4));
    red->firstPel()[0] = 0xA1;
    // With width 3 and alignment 4 the row update is 4, so row 1 starts at pel 4 and index 5 is
    // its second pel. Only pels set here are compared, since new storage holds leftover heap
    // contents.
    green->firstPel()[5] = 0xB2;
    // Red serves as planes 0 and 2. After loading, both slots must point to one object, whose
    // count of 2 comes from those two slots, while green stays separate.
    qcPtrHandle<qc_PelRoot> root(new ThreePlane(red.get(), green.get(), red.get()));
    StoreArchive s;
    qf_archivePelRootHandle(s.archive, root);
    LoadArchive l(s.bytes());
    qcPtrHandle<qc_PelRoot> back;
    qf_archivePelRootHandle(l.archive, back);
    auto* t = dynamic_cast<ThreePlane*>(back.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width(), 3);
    EXPECT_EQ(t->rowUpdate(), 4);
    EXPECT_EQ(t->planeRoot(0), t->planeRoot(2));
    EXPECT_NE(t->planeRoot(0), t->planeRoot(1));
    EXPECT_EQ(t->planeRoot(0)->refCount(), 2);
    EXPECT_EQ(t->planeFirstPel(0)[0], 0xA1);
    EXPECT_EQ(t->planeFirstPel(1)[5], 0xB2);
    t->invariant();
}

// A three-plane record whose plane records are given.
Bytes threePlaneRecord(q_Int32 w, q_Int32 h, q_Int32 alignment) {
    // Three zero bytes come first, then width, height and alignment in that order. The caller must
    // append the three plane pointers.
    Bytes b = {0x00, 0x00, 0x00};
    le32(b, static_cast<q_UInt32>(w));
    le32(b, static_cast<q_UInt32>(h));
    le32(b, static_cast<q_UInt32>(alignment));
    return b;
}

TEST(ThreePlaneRoot, LoadRefusesPlanesThatDoNotMatch) {
    // Store planes of different widths by hand: the constructor would refuse them.
    auto body = [](qc_PelRoot* p0, qc_PelRoot* p1, qc_PelRoot* p2, q_Int32 w) {
        StoreArchive s;
        Bytes head = threePlaneRecord(w, 2, 1);
        s.archive.archiveBytes(head.data(), static_cast<q_Int32>(head.size()));
        // The pointers follow the head in plane order through the same archive, so a plane given
        // twice is stored as shared and a null one still gets its entry.
        for (qc_PelRoot* p : {p0, p1, p2}) s.archive.archivePersistentPointer(p, nullptr);
        return s.body();
    };
    // The plane called wide has the geometry of a and differs only in pel type, so its case fails
    // on the type alone.
    qcTypedPelRootHandle<q_UInt8> a(new RootPlane(3, 2, 1)), b(new RootPlane(4, 2, 1));
    qcTypedPelRootHandle<q_UInt16> wide(new qcPelRoot<q_UInt16>(3, 2, 1));
    const struct Case {
        Bytes body;
        bool ok;
    } cases[] = {
        {body(a.get(), a.get(), a.get(), 3), true},
        {body(a.get(), b.get(), a.get(), 3), false},     // plane 1 wider
        {body(a.get(), a.get(), a.get(), 4), false},     // planes narrower than the root
        {body(a.get(), wide.get(), a.get(), 3), false},  // a 16-bit plane
        {body(a.get(), nullptr, a.get(), 3), false},
        {body(nullptr, nullptr, nullptr, 0), false},  // no planes but a height
    };
    // Each case loads into a fresh root. A code of 0 means nothing was thrown; a refused load
    // gives 0x10000103, not the constructor's 0x10000402.
    for (const Case& c : cases) {
        ThreePlane t;
        const q_UInt32 code = thrownCode([&] { loadBody(t, c.body); });
        EXPECT_EQ(code, c.ok ? 0u : 0x10000103u);
        // Plane 0 is valid in most refused cases, yet it must not remain in the root after the
        // failure.
        if (!c.ok) {
            EXPECT_EQ(t.planeRoot(0), nullptr);  // the empty root again
        }
    }
}

TEST(ThreePlaneRoot, ClassesAreRegistered) {
    EXPECT_EQ(qf_normalizedClassName(typeid(ThreePlane)), "qcPelRoot<qc3PlanePel>");
    for (const char* name : {"qcPelRoot<qc3PlanePel>", "qcColorSpaceDefs::BadColorSpace"}) {
        EXPECT_NE(qf_findPersistentFactory(qf_persistentTypeRegistry(), name), nullptr) << name;
    }
    qcColorSpaceDefs::BadColorSpace e(L"no such space");
    EXPECT_EQ(e.code(), 0x1000040Au);
    // The stored body starts with five zero bytes, and the message must survive a load into a
    // default-constructed error.
    const Bytes body = storedBody(e);
    qcColorSpaceDefs::BadColorSpace back;
    loadBody(back, body);
    EXPECT_EQ(back.message(), L"no such space");
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), Bytes({0x00, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
