// Pel buffers: windows and offsets, pel addresses and their errors, overlap, and three-plane
// buffers over their planes.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <utility>

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

#include "pelbuf_support.h"
#include "tests/std/thrown.h"

using namespace pelbuf_test;

namespace {

// Checks how a pel buffer views a shared, counted root through a window in root coordinates and an
// offset, which is the image coordinate of the window's first pel. An image pel therefore lies at
// its coordinate minus the offset plus the window's origin in the root. Refused calls go through
// thrownCode, which turns the exception into a number to compare with the constants below, while
// reference counts show who owns a root after a copy, move or detach. The later tests build a
// three-plane buffer from single planes and check that ownership and view pass across.
constexpr q_UInt32 kUnbound = 0x10000400, kBadWindow = 0x10000402, kBadCoord = 0x10000405,
                   kBadPointer = 0x10000008, kInvariant = 0x10000001;

// The far corner is exclusive: corners(10, 20, 110, 70) is a rectangle at (10, 20) of 100 by 50
// pels.
qcPelRect corners(q_Int32 x0, q_Int32 y0, q_Int32 x1, q_Int32 y1) {
    return qcPelRect(x0, y0, x1 - x0, y1 - y0);
}

TEST(PelBuffer, ARectangleGivesItsPelsItsCoordinates) {
    qcPelBuffer<q_UInt8> b(corners(10, 20, 110, 70), 32);
    EXPECT_EQ(b.root().width(), 100);
    EXPECT_EQ(b.root().height(), 50);
    EXPECT_EQ(b.rootWindow(), corners(0, 0, 100, 50));
    EXPECT_EQ(b.offset(), (qcPelPair{10, 20}));
    EXPECT_EQ(b.window(), corners(10, 20, 110, 70));
    EXPECT_TRUE(b.isWholeRoot());
    EXPECT_EQ(b.rowPointer(20), b.typedRoot().firstPel());
    // Image pel (11, 21) less the offset (10, 20) is root pel (1, 1), hence one row plus one pel.
    EXPECT_EQ(b.pelPointer(11, 21), b.typedRoot().firstPel() + b.typedRoot().rowUpdate() + 1);
}

TEST(PelBuffer, SubWindowsKeepImageCoordinates) {
    qcPelBuffer<q_UInt8> b(100, 50, 32);
    q_UInt8* pel = b.pelPointer(12, 7);
    // The arguments are image coordinates. Window origin and offset move together, so pel (12, 7)
    // keeps its address: 12 - 10 + 10 = 12.
    b.selectSubWindow(10, 5, 20, 10);
    EXPECT_EQ(b.rootWindow(), corners(10, 5, 30, 15));
    EXPECT_EQ(b.offset(), (qcPelPair{10, 5}));
    EXPECT_EQ(b.pelPointer(12, 7), pel);
    EXPECT_EQ(b.firstPelPointer(), b.pelPointer(10, 5));
    EXPECT_FALSE(b.isWholeRoot());
    b.resetWindow();
    EXPECT_EQ(b.rootWindow(), corners(0, 0, 100, 50));
    EXPECT_EQ(b.offset(), (qcPelPair{0, 0}));
    EXPECT_EQ(b.pelPointer(12, 7), pel);
}

TEST(PelBuffer, SubWindowChecks) {
    qcPelBuffer<q_UInt8> unbound;
    // The buffer has no root either, so this also fixes the order of the checks: a negative size
    // is reported before the missing root.
    EXPECT_EQ(thrownCode([&] { unbound.selectSubWindow(0, 0, -1, 0); }), kBadWindow);
    EXPECT_EQ(thrownCode([&] { unbound.selectSubWindow(0, 0, 1, 1); }), kUnbound);
    // Code 0 means the call throws nothing. An empty window may sit on the far corner, as in {100,
    // 50, 0, 0}, but not beyond it, as in {101, 0, 0, 0}. The last case wraps vertically: 2 +
    // (INT_MAX - 1) is one more than 32 bits can hold.
    const struct Case {
        q_Int32 x, y, w, h;
        q_UInt32 code;
    } cases[] = {
        {0, 0, 100, 50, 0},
        {100, 50, 0, 0, 0},
        {1, 0, 100, 1, kBadWindow},
        {0, 1, 1, 50, kBadWindow},
        {-1, 0, 1, 1, kBadWindow},
        {101, 0, 0, 0, kBadWindow},
        {1, 0, INT_MAX, 1, kBadWindow},  // x + w wraps in 32 bits
        {0, 2, 1, INT_MAX - 1, kBadWindow},
    };
    for (const Case& c : cases) {
        // A fresh buffer for each case, since an accepted window would change what the next call
        // is measured against.
        qcPelBuffer<q_UInt8> b(100, 50, 1);
        EXPECT_EQ(thrownCode([&] { b.selectSubWindow(c.x, c.y, c.w, c.h); }), c.code)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.code) {
            EXPECT_TRUE(b.isWholeRoot());  // unchanged
        }
    }
}

TEST(PelBuffer, WindowsInRootCoordinatesClipOnRequest) {
    qcPelBuffer<q_UInt8> b(100, 50, 1);
    // The result says whether the window was cut: 90 + 20 passes the width of 100, so 10 by 10
    // pels remain. Without clipping the same request throws.
    EXPECT_TRUE(b.setWindow(90, 40, 20, 20, true));
    EXPECT_EQ(b.rootWindow(), corners(90, 40, 100, 50));
    EXPECT_EQ(b.offset(), (qcPelPair{90, 40}));
    EXPECT_EQ(thrownCode([&] { b.setWindow(90, 40, 20, 20, false); }), kBadWindow);
    // A request wholly outside the root is clipped to the empty rectangle and is no error.
    EXPECT_TRUE(b.setWindow(200, 200, 5, 5, true));
    EXPECT_EQ(b.rootWindow(), qcPelRect());
    // Root coordinates do not depend on the current window, so a buffer left with an empty one can
    // be given a real one again; false means nothing was cut.
    EXPECT_FALSE(b.setWindow(corners(1, 2, 3, 4), false));
    EXPECT_EQ(b.rootWindow(), corners(1, 2, 3, 4));
    // Clipping does not excuse a negative size.
    EXPECT_EQ(thrownCode([&] { b.setWindow(0, 0, -1, 1, true); }), kBadWindow);
    qcPelBuffer<q_UInt8> unbound;
    EXPECT_EQ(thrownCode([&] { unbound.setWindow(0, 0, 1, 1, true); }), kUnbound);
}

TEST(PelBuffer, ImageWindowsAreConvertedIn64Bits) {
    qcPelBuffer<q_UInt8> b(100, 50, 1);
    b.setWindow(6, 0, 10, 10, false);
    b.setImageWindow(corners(8, 2, 10, 4), false);
    EXPECT_EQ(b.rootWindow(), corners(8, 2, 10, 4));
    // Puts the window's origin back at x = 6, the 6 in the sum below.
    b.setWindow(6, 0, 10, 10, false);
    // 6 - INT_MIN + INT_MAX is 2^32 + 5: wrapped, it would land inside the root.
    b.setOffset({INT_MIN, 0});
    // The rectangle has zero width so that its own right edge stays at INT_MAX; only the
    // conversion to root coordinates can overflow.
    EXPECT_EQ(thrownCode([&] { b.setImageWindow(qcPelRect(INT_MAX, 0, 0, 1), false); }),
              kBadWindow);
}

std::wstring text(const qcException& e) {
    std::wostringstream out;
    e.describe(out);
    return out.str();
}

TEST(PelBuffer, PelAddressesOutsideTheWindowAreBadCoordinates) {
    qcPelBuffer<q_UInt16> b(100, 50, 1);
    tqx::test::expectThrows<qcPel::BadCoord>(
        [&] { b.rowPointer(50); },
        [&](const qcPel::BadCoord& e) { EXPECT_EQ(text(e), L"x=0, y=50"); });
    tqx::test::expectThrows<qcPel::BadCoord>(
        [&] { b.pelPointer(100, 3); },
        [&](const qcPel::BadCoord& e) { EXPECT_EQ(text(e), L"x=100, y=3"); });
    EXPECT_EQ(thrownCode([&] { b.pelPointer(3, -1); }), kBadCoord);
    const qcPelBuffer<q_UInt16>& view = b;
    // The pitch is counted in pels, not bytes: with alignment 1, row 1 starts 100 two-byte pels
    // after row 0.
    EXPECT_EQ(view.rowPointer(1), b.typedRoot().firstPel() + 100);
    qcPelBuffer<q_UInt16> unbound;
    EXPECT_EQ(thrownCode([&] { unbound.rowPointer(0); }), kBadCoord);  // its window is empty
    // This call takes no coordinate that could be refused first, so the missing root itself is
    // reported.
    EXPECT_EQ(thrownCode([&] { unbound.firstPelPointer(); }), kUnbound);
}

TEST(PelBuffer, TypedAccessRefusesARootOfAnotherPelType) {
    qcPelBuffer<q_UInt16> b;
    b.setRoot(new qcPelRoot<q_UInt8>(10, 10, 1));  // the untyped setRoot takes any root
    // Row 9 is the last row of the 10 by 10 root, so the coordinate is good and the pel type is
    // what gets refused.
    EXPECT_EQ(thrownCode([&] { b.rowPointer(9); }), kBadPointer);
    EXPECT_EQ(thrownCode([&] { b.firstPelPointer(); }), kBadPointer);
    EXPECT_EQ(thrownCode([&] { b.typedRoot(); }), kBadPointer);
}

TEST(PelBuffer, RootsWithoutPelsHereHaveNoAddresses) {
    // On the heap so that it can be deleted while both buffers still hold roots over its packages.
    auto* owner = new qc_PelPackageOwner;
    FakeCommunicator driver(true);
    qcPelBuffer<q_UInt8> held(
        new qcPelRoot<q_UInt8>(new TestPackage(owner, 8, 8, nullptr, &driver, 5)));
    EXPECT_EQ(thrownCode([&] { held.rowPointer(0); }), kUnbound);
    qcPelBuffer<q_UInt8> borrowed(new qcPelRoot<q_UInt8>(new TestPackage(owner, 8, 8)));
    EXPECT_NE(borrowed.rowPointer(7), nullptr);
    delete owner;  // the drivers go away first
    // The same row had an address a moment ago; with the owner gone the buffer throws instead of
    // returning a stale pointer.
    EXPECT_EQ(thrownCode([&] { borrowed.rowPointer(7); }), kUnbound);
}

TEST(PelBuffer, Overlap) {
    qcPelBuffer<q_UInt8> a(40, 40, 1);
    qcPelBuffer<q_UInt8> b = a;
    a.setWindow(corners(0, 0, 10, 10), false);
    // The windows share the edge x = 10, which belongs only to the second, so they have no pel in
    // common. The next window starts at (9, 9) and shares exactly that pel.
    b.setWindow(corners(10, 0, 20, 10), false);
    EXPECT_FALSE(a.overlaps(b));
    b.setWindow(corners(9, 9, 20, 20), false);
    EXPECT_TRUE(a.overlaps(b));
    EXPECT_TRUE(b.overlaps(a));
    qcPelBuffer<q_UInt8> other(40, 40, 1);
    EXPECT_FALSE(a.overlaps(other));
    EXPECT_FALSE(a.overlaps(qcPelBuffer<q_UInt8>()));

    // Driver-held roots: the same id is the same pels only with the same holder.
    qc_PelPackageOwner owner;
    FakeCommunicator one(true), two(true);
    // Each call builds a new root, so an overlap between two results can come only from the driver
    // and id, not from a common root object.
    auto held = [&](FakeCommunicator* c, q_UInt32 id) {
        return qcPelBuffer<q_UInt8>(
            new qcPelRoot<q_UInt8>(new TestPackage(&owner, 8, 8, nullptr, c, id)));
    };
    EXPECT_TRUE(held(&one, 3).overlaps(held(&one, 3)));
    EXPECT_FALSE(held(&one, 3).overlaps(held(&two, 3)));
    EXPECT_FALSE(held(&one, 3).overlaps(held(&one, 4)));
}

TEST(PelBuffer, CopiesAndAssignmentShareTheRootOnly) {
    qcPelBuffer<q_UInt8> a(20, 10, 1);
    qcPelBuffer<q_UInt8> b = a;
    EXPECT_EQ(a.rootRefCount(), 2);
    EXPECT_FALSE(a != b);
    b.selectSubWindow(1, 1, 2, 2);
    EXPECT_TRUE(a.isWholeRoot());
    EXPECT_EQ(a.offset(), (qcPelPair{0, 0}));
    EXPECT_TRUE(a != b);
    qcPelBuffer<q_UInt8> c(5, 5, 1);
    c = b;
    EXPECT_EQ(&c.root(), &a.root());
    EXPECT_EQ(c.rootWindow(), b.rootWindow());
    // The references are a, b and c; the 5 by 5 root that c started with is no longer involved.
    EXPECT_EQ(a.rootRefCount(), 3);
    const qcPelBuffer<q_UInt8>& self = c;
    c = self;
    EXPECT_EQ(a.rootRefCount(), 3);
    c = qcPelBuffer<q_UInt8>();
    EXPECT_FALSE(c.isBound());
    EXPECT_EQ(a.rootRefCount(), 2);
}

TEST(PelBuffer, MovesTakeTheRootReferenceAndTheView) {
    qcPelBuffer<q_UInt8> a(20, 10, 1);
    a.selectSubWindow(2, 3, 4, 5);
    // Sets the offset apart from the window's origin (2, 3), so the checks after the move can tell
    // the two apart.
    a.setOffset({7, 8});
    a.clientXform.setTransform(qc2XformLinear(qc2Vect(1, 2), qc2Matrix(2, 0, 0, 2)));
    const qc_PelRoot* root = &a.root();
    qcPelBuffer<q_UInt8> b(std::move(a));
    EXPECT_FALSE(a.isBound());
    EXPECT_EQ(&b.root(), root);
    EXPECT_EQ(b.rootRefCount(), 1);
    EXPECT_EQ(b.rootWindow(), qcPelRect(2, 3, 4, 5));
    EXPECT_EQ(b.offset(), (qcPelPair{7, 8}));
    // The transform doubles and then adds (1, 2), so (1, 1) goes to (3, 4).
    EXPECT_EQ(b.clientXform.mapPoint(qc2Vect(1, 1)), qc2Vect(3, 4));
    // Assignment over a bound buffer releases its root; the moved-from buffer can be reused.
    qcPelBuffer<q_UInt8> c(5, 5, 1);
    // A second reference to c's first root, which keeps it alive so that its count can be seen to
    // fall from 2 to 1 when c is assigned over.
    qcPelBuffer<q_UInt8> keep = c;
    EXPECT_EQ(keep.rootRefCount(), 2);
    c = std::move(b);
    EXPECT_EQ(keep.rootRefCount(), 1);
    EXPECT_EQ(&c.root(), root);
    EXPECT_EQ(c.rootRefCount(), 1);
    EXPECT_FALSE(b.isBound());
    b = keep;
    EXPECT_EQ(keep.rootRefCount(), 2);
    // The doubling transform went to c with the move; b now maps points to themselves.
    EXPECT_EQ(b.clientXform.mapPoint(qc2Vect(1, 1)), qc2Vect(1, 1));
    qcPelBuffer<q_UInt8>& self = c;
    // Moving a buffer onto itself must neither drop its only reference nor unbind it.
    c = std::move(self);
    EXPECT_EQ(c.rootRefCount(), 1);
}

TEST(PelBuffer, SetAndDetachRoot) {
    qcPelBuffer<q_UInt8> b(20, 10, 1);
    b.selectSubWindow(2, 2, 3, 3);
    auto* other = new qcPelRoot<q_UInt8>(6, 4, 1);
    b.setRoot(other);
    EXPECT_EQ(b.rootWindow(), corners(0, 0, 6, 4));
    EXPECT_EQ(b.offset(), (qcPelPair{0, 0}));
    // Narrows the window so that the reset by the next call is visible. The buffer holds the only
    // reference here, so setting the same root again must not let the count's fall dispose of it.
    b.selectSubWindow(1, 1, 2, 2);
    b.setRoot(other);  // the same root again: the whole root
    EXPECT_TRUE(b.isWholeRoot());
    qc_PelRoot* detached = b.detachRoot();
    EXPECT_EQ(detached, other);
    EXPECT_EQ(other->refCount(), 0);  // alive, and the caller's
    EXPECT_FALSE(b.isBound());
    EXPECT_EQ(b.rootRefCount(), 0);
    // Detaching gives up the root but leaves the window as it was, and so does setting a null
    // root.
    EXPECT_EQ(b.rootWindow(), corners(0, 0, 6, 4));
    b.setRoot(nullptr);
    EXPECT_EQ(b.rootWindow(), corners(0, 0, 6, 4));
    // With a count of 0 and no buffer holding it, the root has to be disposed of by hand.
    qc_PelRoot::dispose(detached);
}

TEST(PelBuffer, WritingTakesTheRootOutOfLiveArchives) {
    qcPelBuffer<q_UInt8> b(4, 4, 1);
    qcPtrHandle<qc_PelRoot> h(&b.root());
    StoreArchive s;
    qf_archivePelRootHandle(s.archive, h);
    ASSERT_TRUE(b.root().registered);
    // The const reference selects the reading overload of rowPointer. Asking for a row through the
    // non-const buffer counts as writing, even if no pel is stored.
    const qcPelBuffer<q_UInt8>& view = b;
    view.rowPointer(0);
    EXPECT_TRUE(b.root().registered);  // reading leaves it
    b.rowPointer(0);
    EXPECT_FALSE(b.root().registered);
}

// --- Three-plane buffers -----------------------------------------------------------------------

struct Planes {
    // Each element has a root of its own with a count of 1, which lets the tests see whether a
    // reference was moved, added or left alone.
    qcPelBuffer<q_UInt8> p[3];
    Planes(q_Int32 w, q_Int32 h, q_Int32 alignment)
        : p{qcPelBuffer<q_UInt8>(w, h, alignment), qcPelBuffer<q_UInt8>(w, h, alignment),
            qcPelBuffer<q_UInt8>(w, h, alignment)} {}
};

TEST(ThreePlaneBuffer, TakesItsPlanesOver) {
    Planes planes(640, 480, 32);
    qc_PelRoot* red = &planes.p[0].root();
    qc3PlanePelBuffer b(planes.p);
    EXPECT_EQ(b.colorSpace, 1);
    EXPECT_EQ(b.typedRoot().width(), 640);
    EXPECT_EQ(b.typedRoot().height(), 480);
    EXPECT_EQ(b.typedRoot().rowUpdate(), 640);
    EXPECT_EQ(b.typedRoot().planeRoot(0), red);
    // Still 1: the three-plane root took over the plane's reference instead of adding one, which
    // is why the source planes end up unbound.
    EXPECT_EQ(red->refCount(), 1);
    for (const auto& p : planes.p) EXPECT_FALSE(p.isBound());
    EXPECT_TRUE(b.isWholeRoot());
}

TEST(ThreePlaneBuffer, KeepsPlaneZerosWindowAndOffset) {
    Planes planes(200, 100, 1);
    planes.p[0].setWindow(corners(10, 20, 110, 70), false);
    planes.p[0].setOffset({-5, 7});
    // Planes 1 and 2 still have their full windows, so differing windows are accepted and plane
    // 0's view applies to all three.
    qc3PlanePelBuffer b(planes.p[0], planes.p[1], planes.p[2]);
    EXPECT_EQ(b.rootWindow(), corners(10, 20, 110, 70));
    EXPECT_EQ(b.offset(), (qcPelPair{-5, 7}));
    qcPelBuffer<q_UInt8> green = b.plane1();
    EXPECT_EQ(green.rootWindow(), b.rootWindow());
    EXPECT_EQ(green.offset(), b.offset());
    EXPECT_EQ(&green.root(), b.typedRoot().planeRoot(1));
    *green.pelPointer(-5, 7) = 0x5A;
    // Image pel (-5, 7) is the window's first pel, root pel (10, 20), at index 20 * 200 + 10 =
    // 4010 of the green plane.
    EXPECT_EQ(b.typedRoot().planeFirstPel(1)[20 * 200 + 10], 0x5A);
    EXPECT_EQ(thrownCode([&] { b.plane(3); }), kInvariant);
    EXPECT_EQ(thrownCode([&] { b.plane(-1); }), kInvariant);
}

TEST(ThreePlaneBuffer, UnboundBuffersGiveUnboundPlanes) {
    qc3PlanePelBuffer b;
    EXPECT_EQ(b.colorSpace, 1);
    // Asking an unbound buffer for a plane yields an unbound plane, not an exception.
    EXPECT_FALSE(b.plane0().isBound());
    qc3PlanePelBuffer fromRoot(new qcPelRoot<qc3PlanePel>(new qcPelRoot<q_UInt8>(2, 2, 1),
                                                          new qcPelRoot<q_UInt8>(2, 2, 1),
                                                          new qcPelRoot<q_UInt8>(2, 2, 1)));
    EXPECT_EQ(fromRoot.colorSpace, 1);
    EXPECT_TRUE(fromRoot.plane2().isBound());
}

TEST(ThreePlaneBuffer, MismatchedPlanesAreRefusedAndKept) {
    // One case each for width, height and alignment; the last has the right size, but 64 is not a
    // multiple of 48.
    const struct Case {
        q_Int32 w, h, alignment;
    } others[] = {{63, 32, 1}, {64, 31, 1}, {64, 32, 48}};
    for (const Case& c : others) {
        Planes planes(64, 32, 1);
        planes.p[2] = qcPelBuffer<q_UInt8>(c.w, c.h, c.alignment);
        EXPECT_EQ(thrownCode([&] { qc3PlanePelBuffer b(planes.p); }), kBadWindow);
        // A refused construction must leave every plane with its caller, so nothing may be taken
        // before all three have been checked.
        for (const auto& p : planes.p) EXPECT_EQ(p.rootRefCount(), 1);
    }
    Planes planes(4, 4, 1);
    planes.p[1] = qcPelBuffer<q_UInt8>();
    // A missing plane is reported as unbound, not as a mismatch in size.
    EXPECT_EQ(thrownCode([&] { qc3PlanePelBuffer b(planes.p); }), kUnbound);
    EXPECT_TRUE(planes.p[0].isBound());
}

}  // namespace
