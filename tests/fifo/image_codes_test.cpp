// The table of image codes, and an acquired image's width in pels for every code: the width of
// each conversion the image admits, whatever its layout holds in a row, and grey or colour as
// the table says it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/pelbuf/threeplane.h>

#include "kept_pels.h"

namespace {

TEST(ImageCodes, TheTableHasEveryLayoutOnceInCodeOrder) {
    // The layouts as the acquired-image classes describe them.
    const struct {
        q_Int32 code;
        const wchar_t* name;
        q_Int32 bytes, pels, bits;
        bool colour, widthInBytes;
    } want[] = {
        {1, L"Grey8", 1, 1, 8, false, true},
        {2, L"Grey16", 2, 1, 16, false, true},
        {3, L"Packed16", 2, 1, 6, true, false},
        {4, L"Packed32", 4, 1, 8, true, false},
        {5, L"Bayer8", 1, 1, 8, true, true},
        {6, L"Bayer16", 2, 1, 16, true, true},
        {7, L"UYYVYY", 6, 4, 8, true, true},
        {8, L"UYVY", 4, 2, 8, true, true},
        {9, L"UYV", 3, 1, 8, true, true},
        {10, L"RGB24", 3, 1, 8, true, true},
        {11, L"RGB48", 6, 1, 16, true, true},
        {12, L"3Plane", 3, 1, 8, true, false},
        {13, L"Grey10", 2, 1, 10, false, true},
        {14, L"Grey12", 2, 1, 12, false, true},
        {15, L"BGR24", 3, 1, 8, true, true},
        {16, L"Grey16BigEndian", 2, 1, 16, false, true},
        {17, L"Grey14", 2, 1, 14, false, true},
        {18, L"Grey10Packed", 3, 2, 10, false, false},
        {19, L"Grey12Packed", 3, 2, 12, false, false},
        {21, L"Range16", 2, 1, 16, false, true},
    };
    const std::span<const qcAcqImageCodeInfo> rows = qf_acqImageCodes();
    ASSERT_EQ(std::size(want), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& w = want[i];
        SCOPED_TRACE(w.code);
        const qcAcqImageCodeInfo* row = qf_acqImageCode(static_cast<q_UInt32>(w.code));
        ASSERT_EQ(&rows[i], row);
        EXPECT_EQ(w.code, row->code);
        EXPECT_EQ(std::wstring(w.name), row->name);
        EXPECT_EQ(w.bytes, row->groupBytes);
        EXPECT_EQ(w.pels, row->groupPels);
        EXPECT_EQ(w.bits, row->bits);
        EXPECT_EQ(w.colour, row->colour);
        EXPECT_EQ(w.widthInBytes, row->widthInBytes);
    }
    for (q_UInt32 none : {0u, 20u, 22u, 0xFFFFFFFFu}) EXPECT_EQ(nullptr, qf_acqImageCode(none));
}

// An image of `row`'s code over a frame `pels` x `height`, whose window starts a group and a row
// into its root, the pels a pattern that differs from one byte to the next.
struct CodedImage {
    std::vector<q_UInt8> bytes;
    std::unique_ptr<qcAcqImage> image;

    CodedImage(const qcAcqImageCodeInfo& row, q_Int32 pels, q_Int32 height) {
        const q_Int32 groups = pels / row.groupPels;
        const q_Int32 units = row.widthInBytes ? row.groupBytes : row.groupPels;
        const q_Int32 held = groups * units, rootWidth = held + units, rootHeight = height + 1;
        auto fill = [](qcPelBuffer<q_UInt8>& b) {
            for (q_Int32 y = 0; y < b.root().height(); ++y)
                for (q_Int32 x = 0; x < b.root().width(); ++x)
                    b.rowPointer(y)[x] = static_cast<q_UInt8>((x * 37 + y * 101 + 11) % 251);
        };
        switch (row.code) {
            case qeAcqImagePacked16: {
                qcPelBuffer<qcPackedRGB16Pel> p(rootWidth, rootHeight, 1);
                for (q_Int32 y = 0; y < rootHeight; ++y)
                    for (q_Int32 x = 0; x < rootWidth; ++x)
                        p.rowPointer(y)[x].value = static_cast<q_UInt16>(x * 2731 + y * 977);
                p.selectSubWindow(units, 1, held, height);
                image = std::make_unique<qcAcqImage>(p);
                return;
            }
            case qeAcqImagePacked32: {
                qcPelBuffer<qcPackedRGB32Pel> p(rootWidth, rootHeight, 1);
                for (q_Int32 y = 0; y < rootHeight; ++y)
                    for (q_Int32 x = 0; x < rootWidth; ++x)
                        p.rowPointer(y)[x] = qcPackedRGB32Pel::fromRGB(
                            static_cast<q_UInt8>(x * 40), static_cast<q_UInt8>(y * 90 + x),
                            static_cast<q_UInt8>(200 - x), 0);
                p.selectSubWindow(units, 1, held, height);
                image = std::make_unique<qcAcqImage>(p);
                return;
            }
            case qeAcqImage3Plane: {
                qcPelBuffer<q_UInt8> planes[3];
                for (int k = 0; k < 3; ++k) {
                    planes[k] = qcPelBuffer<q_UInt8>(rootWidth, rootHeight, 1);
                    fill(planes[k]);
                    for (q_Int32 x = 0; x < rootWidth; ++x) planes[k].rowPointer(1)[x] ^= 0x55 * k;
                    planes[k].selectSubWindow(units, 1, held, height);
                }
                image = std::make_unique<qcAcqImage>(qc3PlanePelBuffer(planes));
                return;
            }
            default:
                break;
        }
        // Borrowed bytes, as a driver's are: room for the packed grey stream too.
        bytes.resize(static_cast<std::size_t>(rootWidth) * rootHeight * 2);
        qcPelBuffer<q_UInt8> b(
            new qcPelRoot<q_UInt8>(rootWidth, rootHeight, rootWidth, bytes.data(), 1));
        fill(b);
        b.selectSubWindow(units, 1, held, height);
        image = row.code == qeAcqImageRange16 ? std::make_unique<qcAcqImage>(b, nullptr)
                                              : std::make_unique<qcAcqImage>(b, row.code);
    }
};

bool planesEqual(const qc3PlanePelBuffer& c) {
    const qcPelRect w = c.window();
    for (q_Int32 y = w.y0(); y < w.y0() + w.height(); ++y)
        for (q_Int32 x = w.x0(); x < w.x0() + w.width(); ++x)
            if (*c.plane0().pelPointer(x, y) != *c.plane1().pelPointer(x, y) ||
                *c.plane1().pelPointer(x, y) != *c.plane2().pelPointer(x, y))
                return false;
    return true;
}

TEST(ImageCodes, WidthIsTheFramesPelsAsEveryConversionCountsThem) {
    const q_Int32 pels = 12, height = 3;
    for (const qcAcqImageCodeInfo& row : qf_acqImageCodes()) {
        SCOPED_TRACE(std::wstring(row.name));
        const CodedImage made(row, pels, height);
        const qcAcqImage& image = *made.image;
        ASSERT_EQ(static_cast<q_UInt32>(row.code), image.formatCode());
        EXPECT_EQ(pels, image.width());
        EXPECT_EQ(height, image.height());
        int admitted = 0;
        const auto expectSize = [&](const qc_PelBuffer& converted) {
            ++admitted;
            EXPECT_EQ(image.width(), converted.window().width());
            EXPECT_EQ(image.height(), converted.window().height());
        };
        if (image.isConvertibleTo(qeAcqImageGrey8)) expectSize(image.toGrey8());
        if (image.isConvertibleTo(qeAcqImageGrey16)) expectSize(image.toGrey16());
        if (image.isConvertibleTo(qeAcqImagePacked16)) expectSize(image.toPackedRGB16());
        if (image.isConvertibleTo(qeAcqImagePacked32)) expectSize(image.toPackedRGB32());
        if (image.isConvertibleTo(qeAcqImage3Plane)) {
            const qc3PlanePelBuffer planes = image.to3Plane();
            expectSize(planes);
            // Grey goes to three equal planes; colour pels of this pattern do not.
            EXPECT_EQ(!row.colour, planesEqual(planes));
        }
        // A Bayer16 image only carries its pels; every other one converts to all five kinds.
        EXPECT_EQ(row.code == qeAcqImageBayer16 ? 0 : 5, admitted);
    }
}

TEST(ImageCodes, WidthCountsPelsOfPelsAPeerKeeps) {
    // A peer's 24 bytes a row: 24 pels of 8-bit grey, 12 of 16-bit grey or range, 16 of
    // UYYVYY, 4 of RGB48.
    const struct { q_Int32 code, pels; } cases[] = {{1, 24}, {2, 12}, {21, 12}, {7, 16}, {11, 4}};
    const tqx::test::KeptPels kept(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const qcAcqImage image =
            c.code == qeAcqImageRange16
                ? qcAcqImage(kept.pels, static_cast<const qc3DXformBase*>(nullptr))
                : qcAcqImage(kept.pels, c.code);
        EXPECT_TRUE(image.implementation()->hasRemoteRoot());
        EXPECT_EQ(c.pels, image.width());
        EXPECT_EQ(2, image.height());
    }
    EXPECT_EQ(0, qcAcqImage().width());
    EXPECT_EQ(0, qcAcqImage().height());
}

}  // namespace
