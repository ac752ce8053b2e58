// 16-bit range buffers: the mask from the marker, the numeric transform each 3D class gives, an
// unbound buffer, and the release of image, mask and transform with the buffer.
#include <gtest/gtest.h>

#include <vector>

#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/geometry/xform3d/xfrig3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/numeric/qn_xform3d.h>
#include <tqx/pelbuf/pelrange.h>

#include "../math/xform3d_support.h"

namespace {

std::vector<q_UInt8> maskOf(const qcPelBufferRange16_const& range) {
    const qip_Image& mask = range.maskedImage().mask;
    qip_ImageView v;
    EXPECT_EQ(qip_imageGetView(&v, &mask), qip_kOk);
    std::vector<q_UInt8> out;
    for (q_Int32 y = 0; y < mask.height; ++y)
        for (q_Int32 x = 0; x < mask.width; ++x)
            out.push_back(static_cast<const q_UInt8*>(v.pelAddress)[y * v.stride + x]);
    return out;
}

qcPelBuffer<q_UInt16> rangePels(q_Int32 width, q_Int32 height, const std::vector<q_UInt16>& pels) {
    qcPelBuffer<q_UInt16> buffer(width, height, 32);
    for (q_Int32 y = 0; y < height; ++y)
        for (q_Int32 x = 0; x < width; ++x) buffer.rowPointer(y)[x] = pels[y * width + x];
    return buffer;
}

TEST(RangeBuffer, MaskMarksTheNoValuePels) {
    const qcPelBuffer<q_UInt16> pels = rangePels(4, 1, {0, 5, 0, 7});
    const qcPelBufferRange16 range(pels, qc3DXformHandle(), 0);
    EXPECT_EQ(maskOf(range), (std::vector<q_UInt8>{0, 255, 0, 255}));
    // The image shares the buffer's root; an empty handle gives no numeric transform.
    EXPECT_EQ(range.maskedImage().image.width, 4);
    EXPECT_EQ(range.maskedImage().transform, nullptr);

    // A window with an offset: the mask covers the window, at the buffer's offset.
    qcPelBuffer<q_UInt16> window = rangePels(4, 2, {1, 2, 3, 4, 5, 9, 9, 8});
    window.setWindow(1, 1, 3, 1, false);
    window.setOffset({20, 30});
    const qcPelBufferRange16 part(window, qc3DXformHandle(), 9);
    EXPECT_EQ(maskOf(part), (std::vector<q_UInt8>{0, 0, 255}));
    EXPECT_EQ(part.maskedImage().mask.originX, 20);
    EXPECT_EQ(part.maskedImage().mask.originY, 30);
}

TEST(RangeBuffer, NumericTransformByClass) {
    using xform3d_test::diag;
    using xform3d_test::kQuarterZ;
    using xform3d_test::newLinear;
    using xform3d_test::newRigid;
    using xform3d_test::newRotation;
    const qcPelBuffer<q_UInt16> pels = rangePels(2, 2, {1, 2, 3, 4});
    const qc3Vect probe(1.5, -2, 3);

    struct Case {
        const char* name;
        qc3DXformHandle xform;
        bool kept;
        bool plainAffine;
    };
    const qc3DXformHandle rigid = newRigid(kQuarterZ, 4, 5, 6);
    const Case cases[] = {
        {"rigid", rigid, true, false},
        {"rotation", newRotation(kQuarterZ), true, false},
        {"linear", newLinear(diag(0.5, 2, 4), -1, 0, 7), true, true},
        {"composed", new qc3DXformComposed(*rigid), false, false},
        {"empty", qc3DXformHandle(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qcPelBufferRange16 range(pels, c.xform, 0);
        const qk_Handle& numeric = range.maskedImage().transform;
        ASSERT_EQ(numeric != nullptr, c.kept);
        if (!c.kept) continue;
        // A new object of its own (only the buffer holds it) that maps as the 3D transform.
        EXPECT_EQ(*numeric->counter, 1u);
        EXPECT_EQ(qn_xform3dObject(&numeric)->ops == nullptr, c.plainAffine);
        const qn_Vec3 in{probe.x, probe.y, probe.z};
        qn_Vec3 out;
        ASSERT_EQ(qn_xform3dMapPoint(&numeric, &in, &out), 0u);
        const qc3Vect want = c.xform->mapPoint(probe);
        EXPECT_DOUBLE_EQ(out.x, want.x);
        EXPECT_DOUBLE_EQ(out.y, want.y);
        EXPECT_DOUBLE_EQ(out.z, want.z);
    }
}

TEST(RangeBuffer, UnboundBufferRaises) {
    EXPECT_THROW(qcPelBufferRange16(qcPelBuffer<q_UInt16>(), qc3DXformHandle(), 0),
                 qcPel::UnboundWindow);
    // The transform taken before the failure is let go: the 3D transform keeps only its handle.
    const qc3DXformHandle rigid = xform3d_test::newRigid(xform3d_test::kQuarterZ, 1, 2, 3);
    EXPECT_THROW(qcPelBufferRange16(qcPelBuffer<q_UInt16>(), rigid, 0), qcPel::UnboundWindow);
    EXPECT_EQ(rigid->refCount(), 1);
}

TEST(RangeBuffer, DestructionReleasesImageMaskAndTransform) {
    const qcPelBuffer<q_UInt16> pels = rangePels(3, 3, std::vector<q_UInt16>(9, 4));
    const q_Int32 before = pels.root().refCount();
    {
        qcPtrHandle<qcPelBufferRange16_const> range = new qcPelBufferRange16(
            pels, xform3d_test::newLinear(xform3d_test::diag(1, 1, 1), 0, 0, 0), 4);
        EXPECT_GT(pels.root().refCount(), before);  // the image holds the root
        EXPECT_EQ(maskOf(*range), std::vector<q_UInt8>(9, 0));
    }
    EXPECT_EQ(pels.root().refCount(), before);
}

}  // namespace
