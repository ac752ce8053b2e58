// Image-processing views of pel buffers and pel buffers over image memory: the records a view
// fills, the round trip back to the very root, roots over library images that keep the image's
// storage alive, the client transform on the way and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/pelbuf/pelview.h>
#include <tqx/perspective/qip_perspective.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

namespace {

double clientTranslation(const qc_PelBuffer& b) {
    return b.clientXform.mapPoint(qc2Vect{0, 0}).x;
}

TEST(PelImageView, RecordShowsTheWindowAtItsImageCoordinates) {
    qcPelBuffer<q_UInt8> buffer(640, 480, 32);
    buffer.selectSubWindow(10, 20, 100, 50);
    buffer.setOffset({5, 5});
    buffer.clientXform.setTransform(qc2XformLinear(qc2Vect{3, 0}, qc2Matrix()));
    const q_Int32 before = buffer.rootRefCount();
    {
        qc_PelImageView view(buffer);
        const qip_Image* image = qip_adapterImage(view);
        EXPECT_EQ(image->width, 100);
        EXPECT_EQ(image->height, 50);
        EXPECT_EQ(image->originX, 5);
        EXPECT_EQ(image->originY, 5);
        EXPECT_EQ(image->offsetX, 10);
        EXPECT_EQ(image->offsetY, 20);
        const auto* storage = static_cast<const qip_ImageStorage*>(image->storage->payload);
        EXPECT_EQ(storage->width, 640);
        EXPECT_EQ(storage->height, 480);
        EXPECT_EQ(storage->stride, buffer.root().rowUpdate());
        EXPECT_EQ(buffer.rootRefCount(), before + 1);  // the storage holds the root

        // Back on the very root with the window, offset and transform of the view.
        const qcPelBuffer<q_UInt8> back = qf_pelBufferFromImage(*image);
        EXPECT_EQ(&back.root(), &buffer.root());
        EXPECT_EQ(back.rootWindow(), buffer.rootWindow());
        EXPECT_EQ(back.offset(), buffer.offset());
        EXPECT_EQ(clientTranslation(back), 3);
        qip_adapterReleaseImages(view);
    }
    EXPECT_EQ(buffer.rootRefCount(), before);
}

TEST(PelImageView, UnboundBufferGivesAnEmptyRecordWithItsTransform) {
    qcPelBuffer<q_UInt8> unbound;
    unbound.clientXform.setTransform(qc2XformLinear(qc2Vect{4, 0}, qc2Matrix()));
    qc_PelImageView view(unbound);
    const qip_Image* image = qip_adapterImage(view);
    EXPECT_EQ(image->storage, nullptr);
    EXPECT_EQ(image->width, 0);
    ASSERT_NE(image->attached, nullptr);
    EXPECT_EQ(qf_xformFromNumeric(image->attached)->mapPoint(qc2Vect{0, 0}).x, 4);
    const qcPelBuffer<q_UInt8> back = qf_pelBufferFromImage(*image);
    EXPECT_FALSE(back.isBound());
    EXPECT_EQ(clientTranslation(back), 4);
}

TEST(PelImageView, SixteenBitViewFillsTheSecondRecord) {
    qcPelBuffer<q_UInt16> buffer(32, 8, 32);
    buffer.rowPointer(3)[7] = 0xBEEF;
    qc_PelImageView view(buffer);
    EXPECT_EQ(qip_adapterImage(view), qip_adapterSecondImage(view));
    qip_ImageView v;
    ASSERT_EQ(qip_imageGetView(&v, qip_adapterImage(view)), qip_kOk);
    EXPECT_EQ(v.bytesPerPel, 2);
    EXPECT_EQ(static_cast<const q_UInt16*>(v.pelAddress)[3 * v.stride + 7], 0xBEEF);
    // An 8-bit buffer cannot be taken from a 16-bit root.
    EXPECT_FALSE(qf_pelBufferFromImage(*qip_adapterImage(view)).isBound());
}

TEST(PelRootCvt, LibraryImageOutlivesItsReleaseInTheRoot) {
    qip_Image image;
    qip_imageInit(&image);
    ASSERT_EQ(qip_imageCreate(&image, 1, 40, 10), qip_kOk);
    image.originX = 7;
    qip_ImageView v;
    ASSERT_EQ(qip_imageGetView(&v, &image), qip_kOk);
    std::memset(v.pelAddress, 0x3C, static_cast<std::size_t>(v.stride) * 10);
    qcPelBuffer<q_UInt8> buffer = qf_pelBufferFromImage(image);
    ASSERT_EQ(qip_imageRelease(&image), qip_kOk);
    ASSERT_TRUE(buffer.isBound());
    EXPECT_NE(dynamic_cast<qcPelRootCvt<q_UInt8>*>(&buffer.root()), nullptr);
    EXPECT_EQ(buffer.window(), qcPelRect(7, 0, 40, 10));
    EXPECT_EQ(buffer.pelPointer(46, 9)[0], 0x3C);  // still readable: the root holds the storage
    EXPECT_EQ(clientTranslation(buffer), 0);       // no attachment: the identity
}

// The transform travels as a real numeric object both ways: numeric code maps a view's
// attached object as the buffer maps, and an object numeric code attaches comes back as itself.
TEST(PelImageView, NumericTransformsTravelBothWays) {
    const std::vector<qc2Vect> from = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    const std::vector<qc2Vect> to = {{0, 0}, {11, 1}, {-1, 9}, {12, 13}};
    const qc2XformDeform deform(to, from, 0);
    qcPelBuffer<q_UInt8> buffer(32, 8, 32);
    buffer.clientXform.setTransform(deform);
    qc_PelImageView view(buffer);
    const qip_Image* image = qip_adapterImage(view);
    const qn_Vec2 p{3, 4};
    qn_Vec2 q{};
    ASSERT_EQ(qn_xform2dMapPoint(&image->attached, &p, &q), qn_kOk);
    EXPECT_EQ(qc2Vect(q.x, q.y), buffer.clientXform.mapPoint({3, 4}));

    // Attached by numeric code: a spline, and a composed object of it after an affine.
    const qn_Affine2 shift{1, 0, 1, 0, 0, 1};
    qk_Handle affine = nullptr, spline = nullptr, composed = nullptr;
    ASSERT_EQ(qn_xform2dCreateAffine(&affine, &shift), qn_kOk);
    ASSERT_EQ(qn_xform2dCloneHandle(&image->attached, &spline), qn_kOk);
    ASSERT_EQ(qn_xform2dComposeHandles(&composed, &spline, &affine), qn_kOk);
    for (qk_Handle attached : {spline, composed}) {
        qip_Image other;
        qip_imageInit(&other);
        ASSERT_EQ(qip_imageCreate(&other, 1, 8, 4), qip_kOk);
        ASSERT_EQ(qk_handleAssign(&other.attached, attached), qk_kOk);
        const qcPelBuffer<q_UInt8> back = qf_pelBufferFromImage(other);
        const qc2XformBase& x = *back.clientXform.xform();
        if (attached == spline) {
            EXPECT_NE(dynamic_cast<const qc2XformDeform*>(&x), nullptr);
            EXPECT_EQ(x.mapPoint({3, 4}), deform.mapPoint({3, 4}));
        } else {
            EXPECT_NE(dynamic_cast<const qc2XformComposed*>(&x), nullptr);
            EXPECT_EQ(x.mapPoint({2, 4}), deform.mapPoint({3, 4}));
        }
        EXPECT_FALSE(back.clientXform.linear());
        qip_imageRelease(&other);
    }
    for (qk_Handle* h : {&affine, &spline, &composed}) qk_handleRelease(h);
    qip_adapterReleaseImages(view);
}

// A calibration or perspective object that numeric code attaches to an image comes back as a
// calibration or perspective transform that maps as the object does; a buffer's calibration
// goes to the view as a numeric calibration.
TEST(PelImageView, NumericCalibrationsAndPerspectivesComeBackAsTheirClasses) {
    qn_CalibXform calib;
    ASSERT_EQ(qn_calibInit(&calib), qn_kOk);
    qn_CalibIntrinsics in;
    const double k = -0.28;
    ASSERT_EQ(qn_calibIntrinsicsSet(&in, 800, 780, 0.5, 320, 240, 3, &k), qn_kOk);
    const qn_CalibPose pose{0.25, -0.2, 0.1, -0.02, 0.015, 1.0};
    ASSERT_EQ(qn_calibSetFromParameters(&calib, &in, &pose), qn_kOk);
    qip_Perspective persp;
    ASSERT_EQ(qip_perspectiveInitIdentity(&persp), qip_kOk);
    persp.h[1] = 0.3;
    persp.h[6] = 0.01;
    qk_Handle objects[2] = {nullptr, nullptr};
    ASSERT_EQ(qn_xform2dCloneToNewHandle(&objects[0], &calib.base), qn_kOk);
    ASSERT_EQ(qn_xform2dCloneToNewHandle(&objects[1], &persp.base), qn_kOk);
    const qn_Vec2 p{0.1, -0.05};
    for (qk_Handle attached : objects) {
        qip_Image image;
        qip_imageInit(&image);
        ASSERT_EQ(qip_imageCreate(&image, 1, 8, 4), qip_kOk);
        ASSERT_EQ(qk_handleAssign(&image.attached, attached), qk_kOk);
        const qcPelBuffer<q_UInt8> back = qf_pelBufferFromImage(image);
        const qc2XformBase& x = *back.clientXform.xform();
        if (attached == objects[0])
            EXPECT_NE(dynamic_cast<const qc2XformCalib2*>(&x), nullptr);
        else
            EXPECT_NE(dynamic_cast<const qc2XformPerspective*>(&x), nullptr);
        qn_Vec2 q{};
        ASSERT_EQ(qn_xform2dMapPoint(&attached, &p, &q), qn_kOk);
        EXPECT_EQ(x.mapPoint({p.x, p.y}), qc2Vect(q.x, q.y));
        qip_imageRelease(&image);

        // And on to a view again: numeric code gets its own kind back.
        qc_PelImageView view(back);
        const qk_Handle& again = qip_adapterImage(view)->attached;
        std::uint32_t calibKind = 0, perspKind = 0;
        ASSERT_EQ(qn_xform2dIsCalibration(&again, &calibKind), qn_kOk);
        ASSERT_EQ(qip_isPerspective(&again, &perspKind), qip_kOk);
        EXPECT_EQ(calibKind, attached == objects[0] ? 1u : 0u);
        EXPECT_EQ(perspKind, attached == objects[1] ? 1u : 0u);
        ASSERT_EQ(qn_xform2dMapPoint(&again, &p, &q), qn_kOk);
        EXPECT_EQ(x.mapPoint({p.x, p.y}), qc2Vect(q.x, q.y));
        qip_adapterReleaseImages(view);
    }
    for (qk_Handle& h : objects) qk_handleRelease(&h);
    qip_perspectiveRelease(&persp);
    qn_calibIntrinsicsRelease(&in);
    qn_calibRelease(&calib);
}

TEST(PelRootCvt, StorageOfTwoBytePelsIsRefusedAsEightBit) {
    qip_Image image;
    qip_imageInit(&image);
    ASSERT_EQ(qip_imageCreate(&image, 2, 16, 4), qip_kOk);
    EXPECT_THROW(qf_pelBufferFromImage(image), qcPelFunc::BadParams);
    qip_imageRelease(&image);
}

TEST(PelRootCvt, WindowOutsideTheStorageIsBadWindow) {
    qip_Image image;
    qip_imageInit(&image);
    ASSERT_EQ(qip_imageCreate(&image, 1, 16, 4), qip_kOk);
    image.width = 17;
    EXPECT_THROW(qf_pelBufferFromImage(image), qcPel::BadWindow);
    qip_imageRelease(&image);
}

}  // namespace
