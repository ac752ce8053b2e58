// Range images: the sim's range format completes through a FIFO into an image of code 21 whose
// range buffer holds the values, the mask of the pels without range data and the inverse of the
// driver's geometry; the range class's own rules; two threads completing range frames at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/delivery.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/numeric/qn_xform3d.h>
#include <tqx/pelbuf/pelrange.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/xform_errors.h>

#include "drivers/sim/pattern.h"
#include "fake_driver_image.h"
#include "fifo_support.h"
#include "kept_pels.h"
#include "tests/std/thrown.h"

namespace {

using tqx::test::Completion;
using tqx::test::SimFifo;
using tqx::test::SimFolder;

const qc_VidFormatRecord kRangeFormat = {L"TQX Sim Range 640x480", 640, 480, 16, 0, 0, 0, 0};

// A FIFO of the sim's default range format on a module copy whose format sections (if any) are
// `formats`.
struct RangeSim {
    RangeSim(SimFolder& sims, const std::string& name, const std::string& fifoLines,
             const std::string& formats = "")
        : sim(sims, name, fifoLines, "23 49", formats), descriptor(&kRangeFormat, -1) {
        fifo.reset(qc_UnknownAcqFifo::create(sim.frameGrabber(), &descriptor, 0));
    }
    ~RangeSim() { fifo.reset(); }
    qcPtrHandle<qcAcqImage> complete(double timeout = 1) {
        Completion c(timeout);
        qcPtrHandle<qcAcqImage> image = fifo->completeAcqImage(c.args);
        EXPECT_EQ(1u, c.completed);
        return image;
    }

    SimFifo sim;
    qc_VidFormatDescriptor descriptor;
    std::unique_ptr<qc_UnknownAcqFifo> fifo;
};

qn_Vec3 mapNumeric(const qcPelBufferRange16_const& range, qn_Vec3 p) {
    qn_Vec3 out{};
    EXPECT_EQ(qn_xform3dMapPoint(&range.maskedImage().transform, &p, &out), 0u);
    return out;
}

// The range buffer's mask is 0 exactly where the sim's values are, and its pels are the values.
void expectFrame(const qcPelBufferRange16_const& range, q_UInt32 frame, q_Int32 w, q_Int32 h) {
    const qip_MaskedImage16& m = range.maskedImage();
    ASSERT_EQ(w, m.image.width);
    ASSERT_EQ(h, m.image.height);
    ASSERT_EQ(w, m.mask.width);
    qip_ImageView values, mask;
    ASSERT_EQ(qip_imageGetView(&values, &m.image), qip_kOk);
    ASSERT_EQ(qip_imageGetView(&mask, &m.mask), qip_kOk);
    for (q_Int32 y = 0; y < h; ++y)
        for (q_Int32 x = 0; x < w; ++x) {
            const q_UInt16 want = tqxSimRange(x, y, frame, 0);
            const q_UInt16 got =
                static_cast<const q_UInt16*>(values.pelAddress)[y * values.stride + x];
            const q_UInt8 valid = static_cast<const q_UInt8*>(mask.pelAddress)[y * mask.stride + x];
            ASSERT_EQ(want, got) << x << "," << y;
            ASSERT_EQ(want == 0 ? 0 : 255, valid) << x << "," << y;
        }
}

TEST(RangeCompletion, DefaultRangeFormatGivesValuesMaskAndTheInverseGeometry) {
    SimFolder sims;
    RangeSim s(sims, "dadozrange_x64r.dll", "interfaces = 24 61");
    for (q_UInt32 frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const qcPtrHandle<qcAcqImage> image = s.complete();
        ASSERT_TRUE(image->isBound());
        EXPECT_EQ(21u, image->formatCode());
        // The frame's pels, as the driver's window counts them; the held bytes are twice as wide.
        EXPECT_EQ(640, image->width());
        EXPECT_EQ(1280, image->implementation()->width());
        EXPECT_EQ(480, image->height());
        EXPECT_EQ(640, image->toGrey16().window().width());
        const qcPtrHandle<qcPelBufferRange16> range = image->rangeTransform();
        expectFrame(*range, frame, 640, 480);
        // The sim's geometry maps pel (x, y) and value z to (x / 2 - 160, y / 2 - 120, z / 4):
        // the range buffer holds its inverse, a plain affine object.
        ASSERT_NE(nullptr, range->maskedImage().transform);
        EXPECT_EQ(nullptr, qn_xform3dObject(&range->maskedImage().transform)->ops);
        const qn_Vec3 origin = mapNumeric(*range, {-160, -120, 0});
        EXPECT_EQ(0, origin.x);
        EXPECT_EQ(0, origin.y);
        EXPECT_EQ(0, origin.z);
        const qn_Vec3 p = mapNumeric(*range, {0, 0, 100});
        EXPECT_EQ(320, p.x);
        EXPECT_EQ(240, p.y);
        EXPECT_EQ(400, p.z);
    }
}

TEST(RangeCompletion, GeometryFromTheSettingsAndWithout122) {
    const struct {
        const char* range;
        qn_Vec3 in, out;
    } cases[] = {
        // No 122: the identity.
        {"none", {3, -4, 5}, {3, -4, 5}},
        // x' = 2 y + 1, y' = x, z' = 4 z - 8; its inverse takes (1, 0, -8) to (0, 0, 0).
        {"0 2 0 1 0 0 0 0 4 1 0 -8", {1, 0, -8}, {0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.range);
        SimFolder sims;
        const std::string name = "dadozrangeset_x64r.dll";
        RangeSim s(sims, name, "interfaces = 24 61",
                   "\n[" + name + " format 0]\nname = TQX Sim Range 640x480\nwidth = 40\n" +
                       "height = 12\nbits = 16\ndelivery = described\ndelivery.format = 19\n" +
                       "delivery.range = " + k.range + "\n");
        const qcPtrHandle<qcAcqImage> image = s.complete();
        ASSERT_EQ(21u, image->formatCode());
        const qcPtrHandle<qcPelBufferRange16> range = image->rangeTransform();
        expectFrame(*range, 0, 40, 12);
        const qn_Vec3 out = mapNumeric(*range, k.in);
        EXPECT_EQ(k.out.x, out.x);
        EXPECT_EQ(k.out.y, out.y);
        EXPECT_EQ(k.out.z, out.z);
    }
}

TEST(RangeCompletion, SingularGeometryRaisesWhenTheRangeBufferIsMade) {
    SimFolder sims;
    const std::string name = "dadozrangesing_x64r.dll";
    RangeSim s(sims, name, "interfaces = 24 61",
               "\n[" + name + " format 0]\nname = TQX Sim Range 640x480\nwidth = 8\nheight = 4\n" +
                   "delivery = described\ndelivery.format = 19\n" +
                   "delivery.range = 1 0 0 0 1 0 0 0 0 0 0 0\n");
    const qcPtrHandle<qcAcqImage> image = s.complete();
    ASSERT_TRUE(image->isBound());
    EXPECT_THROW(image->rangeTransform(), qcMathError::Singular);
}

TEST(RangeDelivery, GeometryIsReadOnceAndItsReferenceGoesBack) {
    for (bool offers122 : {true, false}) {
        SCOPED_TRACE(offers122);
        tqx::test::FakeDriverImage driver;
        // The root counts bytes, the window pels.
        driver.shape(12, 2, 12);
        driver.windowWidth = 6;
        driver.pixelFormat = 19;
        if (offers122) driver.interfaces.insert(122);
        const double geometry[12] = {0, 0, 2, 0, 1, 0, -1, 0, 0, 5, 6, 7};
        std::copy(geometry, geometry + 12, driver.range);
        qc_PelPackageOwner owner;
        {
            q_UInt32 pixelFormat = 0;
            const qcPtrHandle<qcAcqImage> image = qf_driverImageToAcqImage(
                &owner, driver.description(), driver.image(), 2, pixelFormat);
            EXPECT_EQ(19u, pixelFormat);
            EXPECT_EQ(21u, image->formatCode());
            EXPECT_EQ(6, image->width());                     // the window's 6 pels
            EXPECT_EQ(12, image->implementation()->width());  // in bytes
            const qcPtrHandle<qcPelBufferRange16> range = image->rangeTransform();
            // Offered: the inverse of p -> (2 z + 5, y + 6, 7 - x); else the identity.
            const qn_Vec3 p = mapNumeric(*range, {9, 8, 7});
            EXPECT_EQ(offers122 ? 0 : 9, p.x);
            EXPECT_EQ(offers122 ? 2 : 8, p.y);
            EXPECT_EQ(offers122 ? 2 : 7, p.z);
        }
        EXPECT_EQ(1, driver.references());
    }
}

// The range class over plain bytes.
qcPelBuffer<q_UInt8> rangeBytes(std::vector<q_UInt8>& bytes, q_Int32 width, q_Int32 height) {
    return qcPelBuffer<q_UInt8>(new qcPelRoot<q_UInt8>(width, height, width, bytes.data(), 1));
}

TEST(RangeImages, OddWidthNullTransformAndOtherClasses) {
    std::vector<q_UInt8> bytes(9 * 2, 0);
    bytes[2] = 0x34;
    bytes[3] = 0x12;
    const qc3DXformHandle xform(new qc3DXformLinear());
    tqx::test::expectThrows<qcAcqImage::NotSupported>(
        [&] { qcAcqImage odd(rangeBytes(bytes, 9, 2), xform.get()); },
        [&](const qcAcqImage::NotSupported& e) { EXPECT_EQ(L"Invalid Image Width", e.message()); });
    EXPECT_EQ(1, xform->refCount());  // the refused image let its reference go

    // A null transform: converts as Grey16, but has no range buffer.
    const qcAcqImage image(rangeBytes(bytes, 8, 2), nullptr);
    EXPECT_EQ(21u, image.formatCode());
    EXPECT_EQ(0x12, *image.toGrey8().pelPointer(1, 0));
    EXPECT_EQ(0x1234, *image.toGrey16().pelPointer(1, 0));
    EXPECT_EQ(4, image.to3Plane().window().width());
    EXPECT_THROW(image.rangeTransform(), qcBadPointer);
    {
        const qcAcqImage held(rangeBytes(bytes, 8, 2), xform.get());
        EXPECT_EQ(2, xform->refCount());
        const qcPtrHandle<qcPelBufferRange16> range = held.rangeTransform();
        EXPECT_EQ(2, xform->refCount());  // the buffer holds a numeric copy of the inverse
    }
    EXPECT_EQ(1, xform->refCount());

    // Every other class, no implementation and the factory refuse it with an empty text.
    const auto refused = [](const qcAcqImage& i) {
        tqx::test::expectThrows<qcAcqImage::NotSupported>(
            [&] { i.rangeTransform(); },
            [&](const qcAcqImage::NotSupported& e) { EXPECT_TRUE(e.message().empty()); });
    };
    refused(qcAcqImage(rangeBytes(bytes, 8, 2), 2));
    refused(qcAcqImage(rangeBytes(bytes, 8, 2), 1));
    refused(qcAcqImage());
    EXPECT_THROW(qf_makeAcqImage(rangeBytes(bytes, 8, 2), 21), qcAcqImage::NotSupported);

    // Pels a peer keeps cannot be copied into a range buffer.
    tqx::test::KeptPels kept;
    const qcAcqImage remote(kept.pels, xform.get());
    EXPECT_TRUE(remote.implementation()->hasRemoteRoot());
    refused(remote);
}

TEST(RangeCompletion, TwoThreadsCompleteRangeFramesInFreeRun) {
    static const qcTriggerModelRecord kFreeRun = {0x84, L"FreeRun", {0, 0, 0, 0, 1}};
    SimFolder sims;
    const std::string name = "dadozrangefree_x64r.dll";
    RangeSim s(sims, name, "interfaces = 24 30 31 61",
               "\n[" + name + " format 0]\nname = TQX Sim Range 640x480\nwidth = 64\n" +
                   "height = 16\nbits = 16\ndelivery = described\ndelivery.format = 19\n" +
                   "delivery.timeout = 1000\ndelivery.range = 2 0 0 0 2 0 0 0 1 0 0 0\n");
    s.fifo->setTriggerModel(&kFreeRun);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20; ++n) {
                Completion c(1e9);
                const qcPtrHandle<qcAcqImage> image = s.fifo->completeAcqImage(c.args);
                if (c.completed != 1 || !image->isBound()) return;
                const qcPtrHandle<qcPelBufferRange16> range = image->rangeTransform();
                const qip_MaskedImage16& m = range->maskedImage();
                qip_ImageView mask;
                qip_imageGetView(&mask, &m.mask);
                // (0, 0) never has range data; (1, 0) always has.
                const auto* bytes = static_cast<const q_UInt8*>(mask.pelAddress);
                if (m.mask.width == 64 && bytes[0] == 0 && bytes[1] == 255) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(40, good.load());
    s.fifo->setTriggerEnable(false);
}

}  // namespace
