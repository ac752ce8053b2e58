// Pel-buffer copies between this process, a driver in this process (through a fast transfer
// object) and a peer library instance.
#include <gtest/gtest.h>

#include <tqx/pelbuf/pelcopy.h>
#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/pel_errors.h>

#include "tests/pelbuf/pelbuf_support.h"
#include "tests/std/rpc/peer.h"
#include "tests/std/thrown.h"

namespace {

using namespace rpctest;
using pelbuf_test::FakeCommunicator;

// Neighbouring columns differ by 1 and neighbouring rows by 16, so a copy shifted by a pel shows
// up: (4, 3) gives 4 + 48 + 1 = 53. The value wraps at 256 and repeats on images wider than 16
// pels, where (16, 0) and (0, 1) both give 17. The + 1 makes the first pel differ from a zeroed
// one.
q_UInt8 pattern(q_Int32 x, q_Int32 y) {
    return static_cast<q_UInt8>(x + 16 * y + 1);
}

// A driver's image of 32 x 16 pels of the pattern; it copies the asked window into the
// destination at the same image coordinates, as a driver does.
class TestTransfer : public qc_FastImageTransfer {
  public:
    void hook() override {}
    void fetchPackedRGB32(qcPelBuffer<qcPackedRGB32Pel>&, const qcPelRect&, q_UInt32, q_Int32,
                          bool) override {}
    void fetchPackedRGB16(qcPelBuffer<qcPackedRGB16Pel>&, const qcPelRect&, q_UInt32, q_Int32,
                          bool) override {}
    void fetchGrey8(qcPelBuffer<q_UInt8>& destination, const qcPelRect& window,
                    q_UInt32 sourceWidth, q_Int32 id, bool flag) override {
        // The arguments are recorded before any pel is written. The loops use the image's
        // coordinates unchanged, so the caller must hand over a destination in which the whole
        // window is addressable at those coordinates.
        ++calls;
        lastWindow = window;
        lastId = id;
        lastFlag = flag;
        lastSourceWidth = sourceWidth;
        for (q_Int32 y = window.y0(); y < window.y1(); ++y)
            for (q_Int32 x = window.x0(); x < window.x1(); ++x)
                *destination.pelPointer(x, y) = pattern(x, y);
    }
    // Only fetchGrey8 counts and records; the two RGB fetches do nothing, so a test on those pel
    // types would see neither calls nor pels.
    int calls = 0;
    qcPelRect lastWindow;
    q_Int32 lastId = 0;
    bool lastFlag = false;
    q_UInt32 lastSourceWidth = 0;
};

// Stands for a driver in this process: it answers as local and exposes its transfer through
// boundObject. The transfer is a member, so the communicator has to outlive the roots that name
// it; the tests declare it before them for that reason.
class DriverCommunicator : public FakeCommunicator {
  public:
    DriverCommunicator() : FakeCommunicator(true) {}
    // The cast to the base comes before the conversion to void*, because a void* may only be
    // turned back into the pointer type it was made from, and its reader knows
    // qc_FastImageTransfer, not TestTransfer.
    void* boundObject() override { return static_cast<qc_FastImageTransfer*>(&transfer); }
    TestTransfer transfer;
};

qcPelBuffer<q_UInt8> patterned(q_Int32 w, q_Int32 h, q_Int32 alignment = 1) {
    qcPelBuffer<q_UInt8> b(w, h, alignment);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) *b.pelPointer(x, y) = pattern(x, y);
    return b;
}

// The pels of the buffer's window, row by row.
std::vector<q_UInt8> pelsOf(const qcPelBuffer_const<q_UInt8>& b) {
    // Only values are kept, not coordinates, so two buffers with different windows can compare
    // equal. Tests that care where the pels lie check window() as well.
    std::vector<q_UInt8> out;
    const qcPelRect w = b.window();
    for (q_Int32 y = w.y0(); y < w.y1(); ++y)
        for (q_Int32 x = w.x0(); x < w.x1(); ++x) out.push_back(*b.pelPointer(x, y));
    return out;
}

// The expected counterpart of pelsOf, in the same row-by-row order; r is in the coordinates of the
// patterned image, whatever offset the buffer under test has.
std::vector<q_UInt8> patternOf(const qcPelRect& r) {
    std::vector<q_UInt8> out;
    for (q_Int32 y = r.y0(); y < r.y1(); ++y)
        for (q_Int32 x = r.x0(); x < r.x1(); ++x) out.push_back(pattern(x, y));
    return out;
}

// Each test passes its own shift, so a transform carried over by a copy can be told from the one a
// fresh buffer starts with.
void setTransform(qc_PelBuffer& b, double dx) {
    b.clientXform.setTransform(qc2XformLinear(qc2Vect(dx, 0), qc2Matrix()));
}

// --- in this process -----------------------------------------------------------------------------

TEST(PelBufferCopy, IntoAnUnboundBufferGivesItsOwnRootAtTheSourcesCoordinates) {
    qcPelBuffer<q_UInt8> source = patterned(100, 50);
    // An origin away from (0, 0) makes the window check below fail for a copy that starts again at
    // zero.
    source.setOffset({7, -3});
    setTransform(source, 2.5);
    // The cast selects the constructor that copies pels. Passing source as it is would select the
    // copy constructor, which shares the root, as the end of the test shows.
    qcPelBuffer<q_UInt8> copy(static_cast<const qcPelBuffer_const<q_UInt8>&>(source));
    ASSERT_TRUE(copy.isBound());
    EXPECT_NE(&copy.root(), &source.root());
    // The new root takes alignment 32 instead of the source's 1, so a row of 100 pels is rounded
    // up to the next multiple of 32, which is 128.
    EXPECT_EQ(copy.root().rowUpdate(), 128);
    EXPECT_EQ(copy.root().alignment(), 32);
    EXPECT_EQ(copy.window(), source.window());
    EXPECT_EQ(copy.clientXform.xform().get(), source.clientXform.xform().get());
    EXPECT_EQ(pelsOf(copy), pelsOf(source));
    // The copy constructor still shares.
    qcPelBuffer<q_UInt8> shared(source);
    EXPECT_EQ(&shared.root(), &source.root());
}

TEST(PelBufferCopy, ASelfCopyPassesAnOverlappingOtherViewIsRefused) {
    qcPelBuffer<q_UInt8> a = patterned(20, 10);
    EXPECT_NO_THROW(qf_copyPelBuffer(a, a));
    EXPECT_EQ(pelsOf(a), patternOf(qcPelRect(20, 10)));
    qcPelBuffer<q_UInt8> b = a;
    b.setWindow(qcPelRect(2, 0, 10, 10), false);
    // The offset renames the window's origin without moving pels: b's (0, 0) is now a's (2, 0).
    // Copying a to b would therefore write two columns further along in the memory being read.
    b.setOffset({0, 0});
    tqx::test::expectThrows<qcPelFunc::Overlap>(
        [&] { qf_copyPelBuffer(a, b); },
        [&](const qcPelFunc::Overlap& e) { EXPECT_EQ(e.code(), 0x10000501u); });
}

TEST(PelBufferCopy, OnlyTheCommonWindowIsCopiedAndTheDestinationKeepsItsWindow) {
    qcPelBuffer<q_UInt8> source = patterned(10, 10);
    qcPelBuffer<q_UInt8> destination(qcPelRect(5, 5, 15, 15), 32);
    // Zero marks a pel as not written. The pattern cannot produce it here, since the largest value
    // in a 10 x 10 source is 9 + 144 + 1 = 154.
    for (q_Int32 y = 5; y < 20; ++y)
        for (q_Int32 x = 5; x < 20; ++x) *destination.pelPointer(x, y) = 0;
    setTransform(source, 1.0);
    // The source spans 0 to 9 and the destination 5 to 19 on both axes, so 5 x 5 of the
    // destination's 15 x 15 pels are written and the rest must stay zero.
    qf_copyPelBuffer(source, destination);
    EXPECT_EQ(destination.window(), qcPelRect(5, 5, 15, 15));
    for (q_Int32 y = 5; y < 20; ++y)
        for (q_Int32 x = 5; x < 20; ++x)
            EXPECT_EQ(*destination.pelPointer(x, y), x < 10 && y < 10 ? pattern(x, y) : 0)
                << x << "," << y;
    EXPECT_EQ(destination.clientXform.xform().get(), source.clientXform.xform().get());

    // Disjoint windows copy nothing and keep the destination's transform.
    qcPelBuffer<q_UInt8> far(qcPelRect(50, 50, 4, 4), 32);
    const auto before = far.clientXform.xform().get();
    qf_copyPelBuffer(source, far);
    EXPECT_EQ(far.clientXform.xform().get(), before);
}

TEST(PelBufferCopy, ADestinationHeldElsewhereIsRefusedBeforeAnythingChanges) {
    DriverCommunicator driver;
    qcPelBuffer<q_UInt8> held(new qcPelRoot<q_UInt8>(&driver, 4, 8, 8, false));
    const auto before = held.clientXform.xform().get();
    qcPelBuffer<q_UInt8> source = patterned(8, 8);
    // Both windows are 8 x 8 at the same place, so the refusal can only come from where the
    // destination's pels are held. The distinct transform would reveal a copy that set it before
    // checking.
    setTransform(source, 3.0);
    tqx::test::expectThrows<qcPelFunc::BadParams>(
        [&] { qf_copyPelBuffer(source, held); },
        [&](const qcPelFunc::BadParams& e) { EXPECT_EQ(e.code(), 0x10000502u); });
    EXPECT_EQ(held.clientXform.xform().get(), before);
    EXPECT_EQ(driver.transfer.calls, 0);
}

// --- driver-held roots ---------------------------------------------------------------------------

TEST(DriverHeldCopy, CopyToDestinationMakesALocalRootOfTheWindow) {
    DriverCommunicator driver;
    qcTypedPelRootHandle<q_UInt8> source(new qcPelRoot<q_UInt8>(&driver, 7, 32, 16, false));
    // The corners are half-open: 13 - 3 gives 10 columns and 9 - 2 gives 7 rows.
    const qcPelRect window = qcPelRect::fromCorners(3, 2, 13, 9);
    qcTypedPelRootHandle<q_UInt8> copy(static_cast<qcPelRoot<q_UInt8>*>(
        qcPelRoot<q_UInt8>::copyToDestination(source.get(), window, nullptr, true)));
    ASSERT_TRUE(copy.get());
    EXPECT_EQ(copy->communicator, nullptr);
    EXPECT_EQ(copy->width(), 10);
    EXPECT_EQ(copy->alignment(), 32);
    EXPECT_EQ(driver.transfer.lastWindow, window);
    EXPECT_EQ(driver.transfer.lastId, 7);
    EXPECT_TRUE(driver.transfer.lastFlag);
    EXPECT_EQ(driver.transfer.lastSourceWidth, 32u);
    qcPelBuffer<q_UInt8> b(copy.get());
    // The new root holds just the window, so its first pel is the image's (3, 2), with value 3 +
    // 32 + 1 = 36. The offset gives the buffer the image's coordinates again.
    b.setOffset({3, 2});
    EXPECT_EQ(pelsOf(b), patternOf(window));
    // An empty window asks nothing.
    EXPECT_EQ(
        qcPelRoot<q_UInt8>::copyToDestination(source.get(), qcPelRect(3, 3, 0, 2), nullptr, false),
        nullptr);
    EXPECT_EQ(driver.transfer.calls, 1);
    // Its own communicator holds the pels already.
    EXPECT_EQ(qcPelRoot<q_UInt8>::copyToDestination(source.get(), window, &driver, false), nullptr);
}

TEST(DriverHeldCopy, FetchWindowIntoAwayFromTheWindowOriginCopiesTheWindowsPels) {
    DriverCommunicator driver;
    qcTypedPelRootHandle<q_UInt8> source(new qcPelRoot<q_UInt8>(&driver, 9, 32, 16, false));
    qcPelBuffer<q_UInt8> destination(30, 30, 32);
    const qcPelRect window = qcPelRect::fromCorners(4, 3, 9, 6);
    // The driver writes pel (4, 3) at (4, 3) of what it is given, so the fetch must pass it a view
    // shifted to the window's coordinates for value 53 to land at (10, 12) of the root.
    qcPelRoot<q_UInt8>::fetchWindowInto(source.get(), window, &destination.typedRoot(), {10, 12},
                                        false);
    for (q_Int32 y = 0; y < window.height(); ++y)
        for (q_Int32 x = 0; x < window.width(); ++x)
            EXPECT_EQ(*destination.pelPointer(10 + x, 12 + y), pattern(4 + x, 3 + y))
                << x << "," << y;
    EXPECT_EQ(destination.window(), qcPelRect(30, 30));  // the caller's buffer is untouched
    // A point that puts the window outside the destination raises before the driver is asked.
    EXPECT_THROW(qcPelRoot<q_UInt8>::fetchWindowInto(source.get(), window, &destination.typedRoot(),
                                                     {27, 0}, false),
                 qcPel::BadWindow);
    // The window is 5 columns wide, so placing it at 27 would reach column 32 of a destination 30
    // wide. The count still being 1 shows that the check precedes the fetch.
    EXPECT_EQ(driver.transfer.calls, 1);
}

TEST(DriverHeldCopy, CopyingABufferOnADriversRootIntoAnUnboundOne) {
    DriverCommunicator driver;
    qcPelBuffer<q_UInt8> source(new qcPelRoot<q_UInt8>(&driver, 9, 32, 16, false));
    source.setWindow(qcPelRect(5, 4, 6, 3), false);
    qcPelBuffer<q_UInt8> copy;
    qf_copyPelBuffer(source, copy);
    ASSERT_TRUE(copy.isBound());
    EXPECT_EQ(copy.window(), source.window());
    copy.setOffset({5, 4});
    EXPECT_EQ(pelsOf(copy), patternOf(qcPelRect(5, 4, 6, 3)));
}

TEST(DriverHeldCopy, LocalizeTakesTheOnlyReference) {
    DriverCommunicator driver;
    qcPelBuffer<q_UInt8> b(new qcPelRoot<q_UInt8>(&driver, 9, 32, 16, false));
    b.setWindow(qcPelRect(1, 1, 4, 4), false);
    b.setOffset({100, 200});
    setTransform(b, 4.0);
    const auto xform = b.clientXform.xform().get();
    {
        // The second buffer shares b's root, which alone makes the call fail: the same call
        // succeeds further down, once this scope has ended.
        qcPelBuffer<q_UInt8> second = b;
        EXPECT_THROW(qf_localizePelBuffer(b, false), qcPelFunc::BadParams);
        EXPECT_TRUE(b.isBound());
    }
    // b is the only holder again, so this refusal is due to the true argument.
    EXPECT_THROW(qf_localizePelBuffer(b, true), qcPelFunc::BadParams);
    qcPelBuffer<q_UInt8> local = qf_localizePelBuffer(b, false);
    EXPECT_FALSE(b.isBound());
    // The result keeps the buffer's own coordinates, set by the offset, and not the (1, 1) at
    // which the window lay in the driver's root.
    EXPECT_EQ(local.window(), qcPelRect(100, 200, 4, 4));
    EXPECT_EQ(local.clientXform.xform().get(), xform);
    EXPECT_EQ(local.root().communicator, nullptr);
    local.setOffset({1, 1});
    EXPECT_EQ(pelsOf(local), patternOf(qcPelRect(1, 1, 4, 4)));

    // This buffer is the sole holder and the flag is false, as in the call that worked; it is
    // refused because its pels are already here.
    qcPelBuffer<q_UInt8> here = patterned(4, 4);
    EXPECT_THROW(qf_localizePelBuffer(here, false), qcPelFunc::BadParams);
}

// --- a peer's roots ------------------------------------------------------------------------------

struct PeerInstance {
    FakeCommunicator caller{false};
    TestPeer server;
    // The link's callback uses server, and server points at caller. Members are destroyed in
    // reverse order, so the link goes before the server and the server before the caller; keep
    // this declaration order.
    SocketPairCommunicator link{[this](q_UInt16 c, int fd) { server.accept(c, fd); }};
    PeerInstance() { server.callerCommunicator = &caller; }
    q_Int32 count(q_Int32 id) {
        // A change of 0 reads the peer's reference count without altering it. An id the peer has
        // no root for raises BadParams, which the tests use to see that a root is gone.
        return qf_RPCPelRootChangeRefCount(qcRPCDestination{&link}, id, 0);
    }
};

TEST(PeerCopy, ALocalBufferCopiedToAPeerAndBackAgain) {
    PeerInstance peer;
    qcPelBuffer<q_UInt8> source = patterned(12, 6);
    const qcPelRect window = qcPelRect::fromCorners(2, 1, 9, 5);
    qcPelBuffer<q_UInt8> remote(static_cast<qcPelRoot<q_UInt8>*>(
        qcPelRoot<q_UInt8>::copyToDestination(&source.root(), window, &peer.link, false)));
    ASSERT_TRUE(remote.isBound());
    const auto id = static_cast<q_Int32>(remote.root().remoteId);
    EXPECT_EQ(peer.count(id), 1);  // the buffer's first reference
    // Its own communicator holds the pels already.
    EXPECT_EQ(
        qcPelRoot<q_UInt8>::copyToDestination(&remote.root(), qcPelRect(2, 2), &peer.link, false),
        nullptr);

    qcPelBuffer<q_UInt8> back;
    qf_copyPelBuffer(remote, back);
    back.setOffset({2, 1});
    EXPECT_EQ(pelsOf(back), patternOf(window));

    // Into a bound buffer at a point of its own.
    qcPelBuffer<q_UInt8> into(qcPelRect(-3, -3, 20, 20), 32);
    qf_copyPelBuffer(remote, into);
    // The remote root holds only the 7 x 4 window, starting at its own (0, 0). That pel came from
    // (2, 1) of the source, value 19, and the last one, (6, 3), from (8, 4), value 73.
    EXPECT_EQ(*into.pelPointer(0, 0), pattern(2, 1));
    EXPECT_EQ(*into.pelPointer(6, 3), pattern(8, 4));
    EXPECT_EQ(into.window(), qcPelRect(-3, -3, 20, 20));

    remote.setRoot(nullptr);
    EXPECT_THROW(peer.count(id), qcPelFunc::BadParams);  // the last release gave it back
}

TEST(PeerCopy, LocalizeFetchesWithTheFlagAndAFailedOneLeavesTheBufferAsItWas) {
    PeerInstance peer;
    qcPelBuffer<q_UInt8> source = patterned(8, 4);
    qcPelBuffer<q_UInt8> b(static_cast<qcPelRoot<q_UInt8>*>(
        qcPelRoot<q_UInt8>::copyToDestination(&source.root(), qcPelRect(8, 4), &peer.link, false)));
    const auto id = b.root().remoteId;
    b.setWindow(qcPelRect(1, 1, 3, 2), false);
    // Counted after b's peer root was made, so that localizing b must bring the number down by
    // exactly one.
    const std::size_t roots = qf_peerRootCount();

    // Another proxy whose peer root is gone: the fetch fails, and the buffer keeps its root and
    // its registry entry.
    qcPelBuffer<q_UInt8> stale(new qcPelRoot<q_UInt8>(&peer.link, 0x7FFFFF01, 8, 4, true));
    EXPECT_THROW(qf_localizePelBuffer(stale, false), qcPelFunc::BadParams);
    EXPECT_TRUE(stale.isBound());
    EXPECT_EQ(qf_remoteRootRefs(&peer.link, 0x7FFFFF01), 1u);
    // The peer has no root under this id, so there is nothing for the proxy's release to give
    // back; the flag has to be set before setRoot drops the last reference.
    stale.root().skipNextRelease = true;
    stale.setRoot(nullptr);

    qcPelBuffer<q_UInt8> local = qf_localizePelBuffer(b, false);
    EXPECT_FALSE(b.isBound());
    EXPECT_EQ(qf_remoteRootRefs(&peer.link, id), 0u);
    EXPECT_EQ(qf_peerRootCount(), roots - 1);  // freed by the fetch, nothing else sent
    local.setOffset({1, 1});
    EXPECT_EQ(pelsOf(local), patternOf(qcPelRect(1, 1, 3, 2)));
}

TEST(PeerCopy, ASourceHereNeedsADestination) {
    qcPelBuffer<q_UInt8> source = patterned(4, 4);
    EXPECT_THROW(
        qcPelRoot<q_UInt8>::copyToDestination(&source.root(), qcPelRect(2, 2), nullptr, false),
        qcPelFunc::BadParams);
    // The same null destination passes here because an empty window is answered with null before
    // the destination is looked at.
    EXPECT_EQ(
        qcPelRoot<q_UInt8>::copyToDestination(&source.root(), qcPelRect(0, 2), nullptr, false),
        nullptr);
}

}  // namespace
