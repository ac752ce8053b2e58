// The masked 16-bit image: the marker mask on every code path, the record's ownership on success
// and failure, and the two free routines.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <tqx/qip/qip_masked.h>

#include "qip_test_support.h"

namespace {

using tqx::qip::test::CountedObject;
using tqx::qip::test::ForcedPath;
using tqx::qip::test::pathName;
using tqx::qip::test::runnableBodies;

// Builds a 2-byte image and copies `pels` in row by row, because the storage's stride may exceed
// the width. The stride counts pels here, as it is added to a 16-bit pointer, while the memcpy
// length is in bytes, hence the factor 2. `pels` must hold at least width * height values. The
// caller owns the returned reference and has to release it.
qip_Image make16(std::int32_t width, std::int32_t height, const std::vector<std::uint16_t>& pels) {
    qip_Image image;
    EXPECT_EQ(qip_imageCreate(&image, 2, width, height), qip_kOk);
    qip_ImageView v;
    EXPECT_EQ(qip_imageGetView(&v, &image), qip_kOk);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<std::uint16_t*>(v.pelAddress) + std::int64_t{y} * v.stride,
                    pels.data() + std::int64_t{y} * width, 2 * static_cast<std::size_t>(width));
    return image;
}

// Joins the mask's rows without their stride padding, so the result compares directly with a plain
// list of width * height values. The order is row by row, left to right.
std::vector<std::uint8_t> maskBytes(const qip_Image& mask) {
    qip_ImageView v;
    EXPECT_EQ(qip_imageGetView(&v, &mask), qip_kOk);
    EXPECT_EQ(v.bytesPerPel, 1);
    std::vector<std::uint8_t> out;
    for (std::int32_t y = 0; y < mask.height; ++y)
        for (std::int32_t x = 0; x < mask.width; ++x)
            out.push_back(
                static_cast<const std::uint8_t*>(v.pelAddress)[std::int64_t{y} * v.stride + x]);
    return out;
}

TEST(MaskedImage16, MaskIsZeroExactlyAtTheMarker) {
    // As rows the pels are (0, 5, 0) and (7, 0, 9). Marker 0 therefore gives (0, 255, 0) and (255,
    // 0, 255).
    qip_Image source = make16(3, 2, {0, 5, 0, 7, 0, 9});
    CountedObject transform;
    qk_Handle handle = nullptr;
    ASSERT_EQ(qk_handleInit(&handle, &transform.header), qk_kOk);

    qip_MaskedImage16 masked;
    ASSERT_EQ(qip_maskedImage16Init(&masked, &source, 0, &handle), qip_kOk);
    EXPECT_EQ(maskBytes(masked.mask), (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(masked.image.storage, source.storage);  // shares the pels
    // The mask needs storage of its own, while the image part only takes a further reference on
    // the source's storage.
    EXPECT_NE(masked.mask.storage, source.storage);
    EXPECT_EQ(masked.transform, &transform.header);
    // One reference belongs to `handle`, the other to the record.
    EXPECT_EQ(transform.count(), 2u);

    // A copy shares all three parts; releasing both leaves the counts as before.
    qip_MaskedImage16 copy;
    ASSERT_EQ(qip_maskedImage16InitCopy(&copy, &masked), qip_kOk);
    EXPECT_EQ(copy.mask.storage, masked.mask.storage);
    EXPECT_EQ(transform.count(), 3u);
    EXPECT_EQ(qip_maskedImage16Release(&copy), qip_kOk);
    EXPECT_EQ(qip_maskedImage16Release(&masked), qip_kOk);
    // Release clears the fields as well as dropping the references, which lets the same record be
    // initialised again further down.
    EXPECT_EQ(masked.transform, nullptr);
    EXPECT_EQ(masked.mask.storage, nullptr);
    EXPECT_EQ(transform.count(), 1u);
    // Back to the reference held by `source` itself: neither the record nor its copy has kept one.
    EXPECT_EQ(*source.storage->counter, 1u);

    // Without a transform the handle stays empty; marker 5 selects the other pels.
    ASSERT_EQ(qip_maskedImage16Init(&masked, &source, 5, nullptr), qip_kOk);
    EXPECT_EQ(masked.transform, nullptr);
    EXPECT_EQ(maskBytes(masked.mask), (std::vector<std::uint8_t>{255, 0, 255, 255, 255, 255}));
    EXPECT_EQ(qip_maskedImage16Release(&masked), qip_kOk);
    // This drops the last reference, so the object's destruction must run here, and exactly once.
    qk_handleRelease(&handle);
    EXPECT_EQ(transform.destroyed, 1);
    qip_imageRelease(&source);
}

TEST(MaskedImage16, UnboundSourceFailsAndLeavesTheRecordReleased) {
    CountedObject transform;
    qk_Handle handle = nullptr;
    ASSERT_EQ(qk_handleInit(&handle, &transform.header), qk_kOk);
    qip_Image unbound;
    ASSERT_EQ(qip_imageInit(&unbound), qip_kOk);
    qip_MaskedImage16 masked;
    // `masked` has never been set up at this point, so the null fields checked next must have been
    // written by the failing call. The count of 1 shows that no reference to the transform stayed
    // behind.
    EXPECT_EQ(qip_maskedImage16Init(&masked, &unbound, 0, &handle), 0x800003C3u);
    EXPECT_EQ(masked.image.storage, nullptr);
    EXPECT_EQ(masked.mask.storage, nullptr);
    EXPECT_EQ(masked.transform, nullptr);
    EXPECT_EQ(transform.count(), 1u);
    // A record left by a failed init can still be released, so a caller may use one clean-up path
    // for both outcomes.
    EXPECT_EQ(qip_maskedImage16Release(&masked), qip_kOk);

    // Pels of another size, or a record reaching past its storage, are refused before a read.
    qip_Image bytes;
    ASSERT_EQ(qip_imageCreate(&bytes, 1, 4, 4), qip_kOk);
    qip_Image mask;
    EXPECT_EQ(qip_maskFromMarker16(&mask, &bytes, 0), qip_kBadImageArgument);
    qip_imageRelease(&bytes);
    qip_Image shifted = make16(4, 4, std::vector<std::uint16_t>(16, 1));
    // The width is still 4, so each row would now end at pel 1 + 4 = 5 of a storage only 4 pels
    // wide.
    shifted.offsetX = 1;
    EXPECT_EQ(qip_maskFromMarker16(&mask, &shifted, 0), qip_kBadImageArgument);
    qip_imageRelease(&shifted);
    qk_handleRelease(&handle);
}

TEST(MaskedImage16, MaskTakesTheSourceOriginWithOffsetsZero) {
    // A window of a larger storage: origin (10, 20), offsets (1, 1).
    std::vector<std::uint16_t> pels(4 * 3, 3);
    pels[5] = 0;  // storage (1, 1): the window's first pel
    qip_Image source = make16(4, 3, pels);
    // Only the record shrinks; the storage stays 4 by 3. The window covers storage columns 1 to 2
    // and rows 1 to 2. The origin is separate from the offsets, so the mask can keep (10, 20)
    // while its own offsets start at zero.
    source.width = 2;
    source.height = 2;
    source.offsetX = source.offsetY = 1;
    source.originX = 10;
    source.originY = 20;
    qip_Image mask;
    ASSERT_EQ(qip_maskFromMarker16(&mask, &source, 0), qip_kOk);
    EXPECT_EQ(mask.originX, 10);
    EXPECT_EQ(mask.originY, 20);
    EXPECT_EQ(mask.offsetX, 0);
    EXPECT_EQ(mask.offsetY, 0);
    EXPECT_EQ(maskBytes(mask), (std::vector<std::uint8_t>{0, 255, 255, 255}));
    qip_imageRelease(&mask);
    qip_imageRelease(&source);
}

TEST(MaskedImage16, EveryPathGivesThePortableMask) {
    // Widths around the vector lengths, rows with their own strides, markers at row ends.
    for (std::int32_t width : {1, 15, 16, 17, 31, 32, 33, 64, 100, 257}) {
        const std::int32_t height = 3;
        std::vector<std::uint16_t> pels(static_cast<std::size_t>(width) * height);
        const auto noise = tqx::qip::test::randomBytes(pels.size(), static_cast<unsigned>(width));
        // A byte below 96 becomes the marker, which makes about three pels in eight markers. Other
        // bytes are doubled into both halves, such as 0x80 into 0x8080, so none of them can turn
        // into 0x8000 by chance.
        for (std::size_t i = 0; i < pels.size(); ++i)
            pels[i] = noise[i] < 96 ? 0x8000 : static_cast<std::uint16_t>(noise[i] * 0x0101);
        // Puts a marker on the very last pel whatever the noise gave, so the tail of the last row
        // has one at every width.
        pels.back() = 0x8000;
        qip_Image source = make16(width, height, pels);
        std::vector<std::uint8_t> wanted;
        // The expected mask is worked out here and not taken from the portable body, so that body
        // is tested too when it is among the paths.
        for (std::uint16_t p : pels) wanted.push_back(p == 0x8000 ? 0 : 255);
        for (auto path : runnableBodies(tqx::kernel::VectorFamily::Mask)) {
            ForcedPath forced(path);
            qip_Image mask;
            ASSERT_EQ(qip_maskFromMarker16(&mask, &source, 0x8000), qip_kOk);
            EXPECT_EQ(maskBytes(mask), wanted) << pathName(path) << " width " << width;
            qip_imageRelease(&mask);
        }
        qip_imageRelease(&source);
    }
}

TEST(MaskedImage16, ForwardingEntriesReachTheImageOperations) {
    qip_Image a, b;
    // The copy entry writes to an existing record, so `a` is made a valid empty image first.
    // Afterwards both records hold a reference to one storage, and each needs its own release.
    ASSERT_EQ(qip_imageInitEntry(&a), qip_kOk);
    ASSERT_EQ(qip_imageCreate(&b, 2, 2, 2), qip_kOk);
    ASSERT_EQ(qip_imageCopyEntry(&a, &b), qip_kOk);
    EXPECT_EQ(a.storage, b.storage);
    EXPECT_EQ(qip_imageReleaseEntry(&a), qip_kOk);
    EXPECT_EQ(qip_imageReleaseEntry(&b), qip_kOk);
    EXPECT_EQ(qip_maskedImage16Copy(nullptr, nullptr), qip_kBadImageArgument);
    EXPECT_EQ(qip_maskedImage16InitEmpty(nullptr), qip_kBadImageArgument);
}

TEST(FreeRoutines, CountBytesInTwoHistograms) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t count;
        // The expected return value, which is the last byte counted in the first histogram and not
        // the last byte of the input. For (1, 2, 3, 4) that is 3, and with a count of zero it is
        // 0.
        std::int32_t last;
        // The bytes expected in each histogram. An odd count sends its first byte to histogram 0
        // and splits the rest into pairs, so (1, 2, 3) becomes 1, then the pair (2, 3), giving {1,
        // 2} and {3}.
        std::vector<int> in0, in1;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3, 2, {1, 2}, {3}},
        {{1, 2, 3, 4}, 4, 3, {1, 3}, {2, 4}},
        {{9}, 1, 9, {9}, {}},
        {{7, 7}, 0, 0, {}, {}},
        // The top bit of the count is not part of it.
        {{4, 5}, 0x80000002u, 4, {4}, {5}},
    };
    for (const Case& c : cases) {
        std::uint32_t counts0[256] = {}, counts1[256] = {};
        EXPECT_EQ(qip_countBytes2(counts0, counts1, c.bytes.data(), c.count), c.last);
        std::uint32_t n0 = 0, n1 = 0;
        for (int i = 0; i < 256; ++i) n0 += counts0[i], n1 += counts1[i];
        // The totals rule out extra counts and the loops below rule out missing ones. Together
        // they fix the histograms exactly, because no list names a value twice.
        EXPECT_EQ(n0, c.in0.size());
        EXPECT_EQ(n1, c.in1.size());
        for (int v : c.in0) EXPECT_GE(counts0[v], 1u);
        for (int v : c.in1) EXPECT_GE(counts1[v], 1u);
    }
}

TEST(FreeRoutines, RoundToIntegerLeavesHugeValuesAndNaN) {
    EXPECT_EQ(qip_roundToInteger(2.5), 2.0);  // nearest, ties to even
    EXPECT_EQ(qip_roundToInteger(-3.7), -4.0);
    // Doubles from 2^52 upwards have no fraction bits left, so at this size rounding has nothing
    // to change.
    const double limit = 9007199254740991.0;  // 2^53 - 1
    EXPECT_EQ(qip_roundToInteger(limit), limit);
    EXPECT_EQ(qip_roundToInteger(-limit), -limit);
    EXPECT_EQ(qip_roundToInteger(1e300), 1e300);
    EXPECT_EQ(qip_roundToInteger(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(qip_roundToInteger(std::nan(""))));
    // The current rounding mode counts.
    const int old = std::fegetround();
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(qip_roundToInteger(2.1), 3.0);
    std::fesetround(old);
}

}  // namespace
