// Delivered pel packages over a driver's completion result written from the driver header alone:
// windows, offsets and client transforms as the driver reports them, the pixel-format scale of
// the window, raw planes, remote ids, and hostile geometry that ends in exceptions with every
// driver reference given back.
#include <gtest/gtest.h>

#include <limits>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/delivery.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/std/pel_errors.h>

#include "fake_driver_image.h"

namespace {

using tqx::test::FakeDriverImage;

// Fixture for a fake driver image whose reference count starts at one, the driver's own. A test
// may bind buffers to it, but they must be gone by the end of the test body, because TearDown
// counts again. A package that outlives its buffer, or a reference taken and not returned on an
// error path, therefore fails the test that caused it.
class Delivery : public ::testing::Test {
  protected:
    qc_PelPackageOwner owner;
    FakeDriverImage driver;

    void TearDown() override {
        // Whatever was built, the driver holds its own reference again and nothing else.
        EXPECT_EQ(1, driver.references());
        // The owner counts live packages: one while a plain image is bound, three for a raw image
        // of three planes. Zero here means that each package was destroyed, not just that the
        // driver's count came out right.
        EXPECT_EQ(0u, owner.count());
    }
    // Returned by value, so a call used as a temporary drops its package at the end of the full
    // expression. If the conversion throws, the caller gets no buffer and the local one is
    // unwound.
    qcPelBuffer<q_UInt8> grey8() {
        qcPelBuffer<q_UInt8> buffer;
        qf_poolImageToGrey8(&owner, driver.image(), buffer);
        return buffer;
    }
};

TEST_F(Delivery, PitchedImageWindowBecomesTheBuffersWindowAndOffset) {
    // The pitch of 656 differs from the width of 640, so a root that mixed the two up would fail
    // the checks below.
    driver.shape(640, 480, 656);
    driver.windowX = 10;
    driver.windowY = 20;
    driver.windowWidth = 100;
    driver.windowHeight = 50;
    {
        // The inner block ends the buffer's life before the reference count is checked again after
        // it.
        qcPelBuffer<q_UInt8> b = grey8();
        ASSERT_TRUE(b.isBound());
        EXPECT_EQ(2, driver.references());  // the package's
        EXPECT_EQ(1u, owner.count());
        const qc_PelRoot& root = b.root();
        EXPECT_EQ(640, root.width());
        EXPECT_EQ(480, root.height());
        EXPECT_EQ(656, root.rowUpdate());
        EXPECT_EQ(1, root.alignment());
        EXPECT_EQ(driver.bytes.data(), root.firstPelAddress());
        EXPECT_EQ(qcPelRect(10, 20, 100, 50), b.rootWindow());
        EXPECT_EQ(qcPelRect(10, 20, 100, 50), b.window());
        // No copy: the buffer's pels are the driver's.
        driver.bytes[20 * 656 + 10] = 77;
        // The window's first pel is at row 20, column 10, which is byte 20 * 656 + 10 = 13130.
        // Writing there through the driver's memory and reading it through the buffer shows that
        // both the address arithmetic and the sharing hold.
        EXPECT_EQ(77, *b.firstPelPointer());
    }
    EXPECT_EQ(1, driver.references());

    // With the flag set, the window's origin is the driver's offset, still 0, 0 here, instead of
    // its place in the image. The root window stays at 10, 20, since the offset renames
    // coordinates and moves no pels.
    driver.offsetValid = 1;
    EXPECT_EQ(qcPelRect(0, 0, 100, 50), grey8().window());
    EXPECT_EQ(qcPelRect(10, 20, 100, 50), grey8().rootWindow());
}

TEST_F(Delivery, DriverTransformMapsClientToImageAndTheBufferKeepsItsInverse) {
    driver.shape(16, 16, 16);
    driver.xformValid = 1;
    driver.a = 2;
    driver.d = 2;
    driver.tx = 4;
    const qcPelBuffer<q_UInt8> b = grey8();
    // The driver's transform takes client to image: x' = 2x + 4 and y' = 2y, so client (1, 1) lies
    // at image (6, 2). The buffer's clientXform goes the other way: (6 - 4) / 2 = 1 and 2 / 2 = 1.
    // Its inverse is the driver's direction again.
    const qc2Vect client = b.clientXform.mapPoint(qc2Vect(6, 2));
    EXPECT_DOUBLE_EQ(1, client.x);
    EXPECT_DOUBLE_EQ(1, client.y);
    ASSERT_TRUE(b.clientXform.inverse());
    const qc2Vect image = b.clientXform.inverse()->mapPoint(qc2Vect(1, 1));
    EXPECT_DOUBLE_EQ(6, image.x);
    EXPECT_DOUBLE_EQ(2, image.y);
}

TEST_F(Delivery, NoValidPelsLeavesTheBufferAsItWas) {
    driver.shape(8, 8, 8);
    // Two ways to have no pels: the query succeeds and answers no, or it answers yes but returns a
    // failure code. The answer counts only when the call itself succeeded.
    for (auto [valid, result] : {std::pair<uint32_t, int32_t>{0, 0}, {1, 5}}) {
        driver.pelsValid = valid;
        driver.pelsValidResult = result;
        qcPelBuffer<q_UInt8> kept(3, 3, 1);
        // The buffer is bound beforehand, so that a conversion which cleared or rebound it would
        // show as a changed root address.
        qc_PelRoot* before = &kept.root();
        qf_poolImageToGrey8(&owner, driver.image(), kept);
        EXPECT_EQ(before, &kept.root());
    }
}

TEST_F(Delivery, WindowScalesWithThePixelFormat) {
    // The window (3, 0, 5, 1) scaled by each format's factor: 4, 3, 2, 3/2 rounded down, 6 or 1
    // (19, a range image, is its own case: range_test.cpp).
    const struct {
        int32_t format;
        // Only x and width are scaled; y and height stay as reported. Each is rounded down by
        // itself: at 3/2, x = 3 becomes 4 and width = 5 becomes 7. The widest case, factor 6, ends
        // at 18 + 30 = 48, still inside the 64 pels of a row.
        q_Int32 x, width;
    } cases[] = {{0, 3, 5},   {1, 12, 20}, {2, 9, 15},  {3, 6, 10},  {4, 3, 5},   {5, 4, 7},
                 {6, 9, 15},  {7, 9, 15},  {8, 6, 10},  {9, 6, 10},  {10, 6, 10}, {11, 18, 30},
                 {12, 6, 10}, {13, 6, 10}, {14, 6, 10}, {15, 9, 15}, {16, 6, 10}, {17, 3, 5},
                 {18, 3, 5},  {20, 3, 5},  {-1, 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        driver.shape(64, 2, 64);
        driver.windowX = 3;
        driver.windowWidth = 5;
        driver.windowHeight = 1;
        driver.pixelFormat = c.format;
        q_UInt32 format = 0xFFFFFFFF;
        const qcPtrHandle<qcAcqImage> image =
            qf_driverImageToAcqImage(&owner, driver.description(), driver.image(), 1, format);
        EXPECT_EQ(static_cast<q_UInt32>(c.format), format);
        ASSERT_TRUE(image->isBound());
        const qcPelBuffer<q_UInt8> pels = image->toGrey8();
        EXPECT_EQ(qcPelRect(c.x, 0, c.width, 1), pels.rootWindow());
    }
}

TEST_F(Delivery, RawImagePlanesEachGetARootOverTheirPlane) {
    driver.shape(6, 4, 8, 1, 3);
    driver.kind = 3;
    driver.windowX = 1;
    driver.windowWidth = 4;
    driver.offsetValid = 1;
    driver.offsetX = 9;
    driver.offsetY = 9;
    {
        const qc3PlanePelBuffer b = qf_rawPackageToBuffer(&owner, driver.description());
        ASSERT_TRUE(b.isBound());
        // One package per plane, so a plane's root can hold its pels without the other two.
        EXPECT_EQ(3u, owner.count());
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const qcPelRoot<q_UInt8>* plane = b.typedRoot().planeRoot(k);
            EXPECT_EQ(6, plane->width());
            EXPECT_EQ(4, plane->height());
            EXPECT_EQ(8, plane->rowUpdate());
            EXPECT_EQ(driver.bytes.data() + k * driver.planeBytes, plane->firstPelAddress());
            EXPECT_EQ(1, plane->package()->missingLinesStatus());
            EXPECT_TRUE(plane->package()->trueQuery());
            EXPECT_FALSE(plane->package()->falseQuery());
        }
        // The window applies to the three planes alike, and the offset of 9, 9 changes only the
        // client window below, as for a plain image.
        EXPECT_EQ(qcPelRect(1, 0, 4, 4), b.rootWindow());
        EXPECT_EQ(qcPelRect(9, 9, 4, 4), b.window());
    }
    // Missing pels are not an error here: the result is an unbound buffer, and no exception is
    // thrown.
    driver.pelsValid = 0;
    EXPECT_FALSE(qf_rawPackageToBuffer(&owner, driver.description()).isBound());
}

TEST_F(Delivery, RemoteIdsComeFromATableOfLiveResults) {
    FakeDriverImage other;
    // The count is shared by the whole process, so the test compares against its starting value
    // and not against zero.
    const q_UInt32 before = qc_RemotePelPackage::liveCount();
    driver.image()->table->AddRef(
        qf_driverUnknown(driver.image()));  // the references the completion hands over
    other.image()->table->AddRef(qf_driverUnknown(other.image()));
    // The constructor takes over a reference and adds none, hence the AddRef calls above. Without
    // them, the deletes below would give back the driver's own reference.
    auto* a = new qc_RemotePelPackage(&owner, nullptr, driver.image(), 640, 480);
    auto* b = new qc_RemotePelPackage(&owner, nullptr, other.image(), 8, 8);
    EXPECT_NE(0u, a->remoteId());
    EXPECT_NE(a->remoteId(), b->remoteId());
    EXPECT_EQ(driver.image(), qc_RemotePelPackage::resultOf(a->remoteId()));
    EXPECT_EQ(other.image(), qc_RemotePelPackage::resultOf(b->remoteId()));
    // No pitch is passed in, so the row update is the width. There is no local memory either,
    // hence the null first pel.
    EXPECT_EQ(640, a->rowUpdate());
    EXPECT_EQ(nullptr, a->firstPel());
    EXPECT_EQ(0, a->missingLinesStatus());
    EXPECT_EQ(before + 2, qc_RemotePelPackage::liveCount());
    // Saved because the id is looked up after its package is gone. A stale id must answer null and
    // not a result already released.
    const q_UInt32 idA = a->remoteId();
    delete a;
    EXPECT_EQ(nullptr, qc_RemotePelPackage::resultOf(idA));
    EXPECT_EQ(1, driver.references());
    delete b;
    EXPECT_EQ(1, other.references());
    EXPECT_EQ(before, qc_RemotePelPackage::liveCount());
}

TEST_F(Delivery, HostileGeometryEndsInTheLibrarysExceptions) {
    const auto max = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    const struct {
        const char* name;
        uint32_t width, height, pitch;
        int32_t wx, wy, ww, wh;
        // Impossible sides or pitch give BadParams. A sound root with a window outside it gives
        // BadWindow: 60 + 8 = 68 passes the width of 64, and 2 + 4 = 6 passes the height of 4. The
        // last window's x + width overflows a signed 32-bit sum, so a check that adds in 32 bits
        // could accept it.
        bool badParams;  // else qcPel::BadWindow
    } cases[] = {
        {"pitch below width", 640, 480, 639, 0, 0, 640, 480, true},
        {"width beyond 31 bits", max + 1, 1, max + 1, 0, 0, 1, 1, true},
        {"window right of the root", 64, 4, 64, 60, 0, 8, 4, false},
        {"negative window", 64, 4, 64, -1, 0, 8, 4, false},
        {"window below the root", 64, 4, 64, 0, 2, 8, 4, false},
        {"window wrapping 32 bits", 64, 4, 64, std::numeric_limits<int32_t>::max(), 0, 8, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // shape sets up consistent geometry first, then the reported fields are overwritten to
        // contradict it.
        driver.shape(64, 4, 64);
        driver.width = c.width;
        driver.height = c.height;
        driver.rowUpdate = c.pitch;
        driver.windowX = c.wx;
        driver.windowY = c.wy;
        driver.windowWidth = c.ww;
        driver.windowHeight = c.wh;
        if (c.badParams) {
            EXPECT_THROW(grey8(), qcAcqFifo::BadParams);
        } else {
            EXPECT_THROW(grey8(), qcPel::BadWindow);
        }
        // Checked inside the loop, so that a leak is reported under the name of the case that
        // caused it.
        EXPECT_EQ(1, driver.references());
        EXPECT_EQ(0u, owner.count());
    }
    // A size beyond 64 bits can only come from packed 32-bit pels at the largest sides.
    driver.shape(8, 8, 8);
    // Sides of 2147483647 give nearly 2^62 pels. At four bytes each that is just under 2^64 bytes,
    // more than a signed 64-bit size can hold.
    driver.width = driver.rowUpdate = max;
    driver.height = max;
    qcPelBuffer<qcPackedRGB32Pel> rgb;
    EXPECT_THROW(qf_poolImageToPackedRGB32(&owner, driver.description(), driver.image(), rgb),
                 qcAcqFifo::BadParams);
    // A singular transform with its flag set.
    driver.shape(8, 8, 8);
    driver.xformValid = 1;
    // With both scales zero the transform has no inverse, and the inverse is what the buffer has
    // to keep.
    driver.a = driver.d = 0;
    EXPECT_THROW(grey8(), qcException);
    // Pels the driver keeps: operation 16 says so, and nothing is taken.
    driver.shape(8, 8, 8);
    bool kept = false;
    driver.remote = 1;
    // The return value is the call's status and the answer comes through the second argument.
    // Asking for both answers in turn makes each call overwrite the opposite value.
    EXPECT_EQ(0, qf_driverKeepsPels(driver.image(), kept));
    EXPECT_TRUE(kept);
    EXPECT_EQ(1, driver.references());
    driver.remote = 0;
    EXPECT_EQ(0, qf_driverKeepsPels(driver.image(), kept));
    EXPECT_FALSE(kept);
}

// Kept pels: a root with no pels here, named to the proxy, read only through its transfer.
TEST_F(Delivery, KeptPelsLieOnARootOfTheProxyAndArriveThroughTheResultsTransfer) {
    // Declared outside the block below, so it outlives the root that points to it.
    qc_ModAcceleratorProxy proxy(new qc_ModFastImageTransfer);
    driver.shape(64, 8, 64);
    driver.interfaces.insert(73);
    // The pattern repeats after 251 bytes, which is no multiple of the 64-byte row, so pels taken
    // from a wrong row or column differ.
    for (std::size_t i = 0; i < driver.bytes.size(); ++i) driver.bytes[i] = q_UInt8(i % 251);
    driver.windowX = 4;
    driver.windowY = 2;
    driver.windowWidth = 32;
    driver.windowHeight = 5;
    const auto keep = [&](qcPelBuffer<q_UInt8>& buffer) {
        driver.image()->table->AddRef(
            qf_driverUnknown(driver.image()));  // what the completion hands over
        qf_keptPelsToGrey8(&owner, &proxy, qcDriverRef<qcIDriverImage>(driver.image()), buffer);
    };
    {
        qcPelBuffer<q_UInt8> kept;
        keep(kept);
        const qc_PelRoot& root = kept.root();
        EXPECT_EQ(&proxy, root.communicator);
        EXPECT_EQ(64, root.width());
        EXPECT_EQ(64, root.rowUpdate());
        EXPECT_EQ(1, root.alignment());
        EXPECT_EQ(nullptr, root.firstPelAddress());
        EXPECT_EQ(qcPelRect(4, 2, 32, 5), kept.rootWindow());
        EXPECT_EQ(driver.image(), qc_RemotePelPackage::resultOf(root.remoteId));
        EXPECT_EQ(2, driver.references());
        EXPECT_THROW(kept.pelPointer(4, 2), qcPel::UnboundWindow);
        // Into a new root, then into a bound buffer of a smaller window: the common part.
        qcPelBuffer<q_UInt8> copy;
        qf_copyPelBuffer(kept, copy);
        // This window, x 10 to 17 and y 3 to 4, lies wholly inside the kept one, x 4 to 35 and y 2
        // to 6, so all of it is filled.
        qcPelBuffer<q_UInt8> into(qcPelRect(10, 3, 8, 2), 1);
        qf_copyPelBuffer(kept, into);
        EXPECT_EQ(2, driver.copies);
        // The copy keeps the source's coordinates: pel (4, 2) must equal byte 2 * 64 + 4 = 132.
        for (q_Int32 y = 2; y < 7; ++y)
            for (q_Int32 x = 4; x < 36; ++x)
                ASSERT_EQ(driver.bytes[y * 64 + x], *copy.pelPointer(x, y)) << x << "," << y;
        for (q_Int32 y = 3; y < 5; ++y)
            for (q_Int32 x = 10; x < 18; ++x)
                ASSERT_EQ(driver.bytes[y * 64 + x], *into.pelPointer(x, y)) << x << "," << y;
        // A driver whose copy fails, with no frame grabber to report it: MissingFunctionality.
        driver.copyResult = 3;
        qcPelBuffer<q_UInt8> failed;
        EXPECT_THROW(qf_copyPelBuffer(kept, failed), qcUnknownFG::MissingFunctionality);
        EXPECT_FALSE(failed.isBound());
        driver.copyResult = 0;
        EXPECT_EQ(2, driver.references());  // every transfer given back
    }
    // Sides no root holds: refused, and the reference handed over comes back.
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 8}, {64, 0}, {0x80000000u, 8}}) {
        driver.width = side.first;
        driver.height = side.second;
        // A fresh buffer for each case shows that a refusal binds nothing.
        qcPelBuffer<q_UInt8> refused;
        EXPECT_THROW(keep(refused), qcAcqFifo::BadParams);
        EXPECT_FALSE(refused.isBound());
        EXPECT_EQ(1, driver.references());
    }
}

}  // namespace
