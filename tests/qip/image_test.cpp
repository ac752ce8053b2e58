// Image records and storage: padding and alignment, wrapped caller pels, counted sharing and
// the handling of sizes beyond 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <tqx/qip/qip_image.h>

#include "qip_test_support.h"

namespace {

using tqx::qip::test::CountedObject;

// Width and stride count pels, not bytes. The padded row, stride * bytesPerPel, has to be a
// multiple of the alignment while the stride stays a whole number of pels.
struct StrideCase {
    std::int32_t bytesPerPel, width, stride;
};

class ImageStrides : public ::testing::TestWithParam<StrideCase> {};

TEST_P(ImageStrides, RowsArePaddedToTheAlignment) {
    const StrideCase c = GetParam();
    qip_Image image;
    ASSERT_EQ(qip_imageCreate(&image, c.bytesPerPel, c.width, 3), qip_kOk);
    qip_ImageView view;
    ASSERT_EQ(qip_imageGetView(&view, &image), qip_kOk);
    EXPECT_EQ(view.stride, c.stride);
    EXPECT_EQ(view.storageWidth, c.width);
    EXPECT_EQ(view.storageHeight, 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view.pelAddress) % 32, 0u);
    // The storage keeps two addresses: block is the start of the allocation, data the first
    // aligned byte in it. With alignment 32, data can lie at most 31 bytes past block, which is
    // why the allocation carries 31 spare bytes.
    const auto* storage = static_cast<const qip_ImageStorage*>(image.storage->payload);
    const auto* block = static_cast<const unsigned char*>(storage->block);
    EXPECT_GE(static_cast<const unsigned char*>(storage->data), block);
    EXPECT_LE(static_cast<const unsigned char*>(storage->data), block + 31);
    // The last pel of the last row is writable: the block holds every padded row.
    static_cast<unsigned char*>(
        view.pelAddress)[2 * c.stride * c.bytesPerPel + c.width * c.bytesPerPel - 1] = 1;
    EXPECT_EQ(qip_imageRelease(&image), qip_kOk);
}

// Three-byte pels show why padding is done in whole pels: 10 pels are 30 bytes, but 32 bytes is no
// whole number of pels, so the row grows to 96 bytes, the least common multiple of 3 and 32,
// giving stride 32. Two-byte pels need only 32 bytes, stride 16. A width already on the boundary,
// 32 one-byte pels, gains no padding.
INSTANTIATE_TEST_SUITE_P(Alignment32, ImageStrides,
                         ::testing::Values(StrideCase{1, 10, 32}, StrideCase{2, 10, 16},
                                           StrideCase{3, 10, 32}, StrideCase{4, 10, 16},
                                           StrideCase{1, 33, 64}, StrideCase{3, 33, 64},
                                           StrideCase{8, 5, 8}, StrideCase{1, 32, 32}));

TEST(ImageStorage, OtherAlignmentsPadTheSameWay) {
    // alignment 12 with 8-byte pels: rows of 24 bytes, so strides step by 3 pels.
    void* object = nullptr;
    // The record itself comes from qk_alloc, not from the stack, because qip_storageFree disposes
    // of the record along with its block and empties the slot.
    ASSERT_EQ(qk_alloc(sizeof(qip_ImageStorage), &object), qk_kOk);
    auto* storage = static_cast<qip_ImageStorage*>(object);
    // Four pels take 32 bytes. The next multiple of 24, the smallest length that both 8 and 12
    // divide, is 48 bytes, hence a stride of 6 pels.
    ASSERT_EQ(qip_storageInit(storage, nullptr, 8, 4, 2, 12, qk_alloc), qip_kOk);
    EXPECT_EQ(storage->stride, 6);
    // Twelve is not a power of two, so rounding the address by masking low bits would not satisfy
    // this check.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage->data) % 12, 0u);
    void* slot = storage;
    EXPECT_EQ(qip_storageFree(&slot, 0), qip_kOk);
    EXPECT_EQ(slot, nullptr);
}

TEST(ImageStorage, BadArgumentsAreRefused) {
    struct Case {
        std::int32_t bytesPerPel, width, height, alignment;
    };
    // Each row breaks exactly one argument and keeps the others valid, so a refusal can only come
    // from that argument.
    const Case cases[] = {{0, 10, 10, 32}, {1, 0, 10, 32},   {1, 10, 0, 32},
                          {1, 10, 10, 0},  {-1, 10, 10, 32}, {1, -5, 10, 32}};
    qip_ImageStorage storage{};
    for (const Case& c : cases) {
        EXPECT_EQ(qip_storageInit(&storage, nullptr, c.bytesPerPel, c.width, c.height, c.alignment,
                                  qk_alloc),
                  qip_kBadImageArgument);
    }
    EXPECT_EQ(qip_storageInit(nullptr, nullptr, 1, 1, 1, 32, qk_alloc), qip_kBadImageArgument);
    qip_Image image;
    EXPECT_EQ(qip_imageAllocate(&image, 1, 0, 1), qip_kBadImageArgument);
    EXPECT_EQ(qip_storageRelease(nullptr), qip_kBadImageArgument);
}

// Sizes past 2 GiB: the padded stride and the block size are computed in 64 bits, a stride that
// no longer fits 32 bits is refused.
std::int64_t gRequested = -1;
// An allocator that notes the requested size and then fails, so sizes of several gigabytes can be
// checked without reserving memory.
qk_Status recordSize(std::int64_t size, void**) {
    gRequested = size;
    return qk_kOutOfMemory;
}

TEST(ImageStorage, BlockSizesDoNotWrapPast32Bits) {
    qip_ImageStorage storage{};
    gRequested = -1;
    // A row is 70000 * 4 = 280000 bytes, already a multiple of 32, so no padding is added. Times
    // 20000 rows that is 5,600,000,000 bytes, more than 32 bits hold, plus 31 spare bytes to align
    // the data.
    EXPECT_EQ(qip_storageInit(&storage, nullptr, 4, 70000, 20000, 32, recordSize), qk_kOutOfMemory);
    EXPECT_EQ(gRequested, std::int64_t{70000} * 4 * 20000 + 31);

    gRequested = -1;
    // Rounding 0x7FFFFFF0 up to a multiple of 32 gives 0x80000000, one more than the largest
    // signed 32-bit stride. The marker -1 must survive, because the refusal has to come before the
    // allocator is called.
    EXPECT_EQ(qip_storageInit(&storage, nullptr, 1, 0x7FFFFFF0, 1, 32, recordSize),
              qip_kBadImageArgument);  // padded to 2^31 pels
    EXPECT_EQ(gRequested, -1);
    // With alignment 1 the stride stays 2^30 and fits 32 bits, so this case is refused for its
    // total size, which even 64 bits cannot hold.
    EXPECT_EQ(qip_storageInit(&storage, nullptr, 0x40000000, 0x40000000, 0x40000000, 1, recordSize),
              qip_kBadImageArgument);  // 2^90 bytes
    EXPECT_EQ(gRequested, -1);

    // A failing allocation leaves the image as it was and frees what was made.
    qip_Image image;
    qip_imageInit(&image);
    EXPECT_EQ(qip_imageCreateAligned(&image, 4, 70000, 20000, 32, recordSize, qk_free),
              qk_kOutOfMemory);
    EXPECT_EQ(image.storage, nullptr);
}

TEST(ImageStorage, ImagePelOffsetsAre64Bit) {
    // A wrapped storage whose rows start 2^31 bytes and more apart: the view's address of a
    // pel deep inside is exact (never dereferenced).
    alignas(32) static unsigned char pels[64];
    qip_ImageStorage* slot = nullptr;
    // The stride is 0x4000000 pels of 32 bytes, so one row is 2^26 * 2^5 = 2^31 bytes. Wrapping
    // only records the layout; the 64 bytes of pels are far smaller than what it describes.
    ASSERT_EQ(qip_storageWrap(&slot, 0, nullptr, 32, pels, 1, 4, 32, 0x4000000), qip_kOk);
    qip_Image image;
    ASSERT_EQ(qip_imageInitFromStorage(&image, slot), qip_kOk);
    // Row 3 is the last of the four. Its offset, 3 * 2^31 = 6,442,450,944 bytes, would be cut
    // short if any step of the product were done in 32 bits.
    image.offsetY = 3;
    qip_ImageView view;
    ASSERT_EQ(qip_imageGetView(&view, &image), qip_kOk);
    EXPECT_EQ(
        reinterpret_cast<std::uintptr_t>(view.pelAddress) - reinterpret_cast<std::uintptr_t>(pels),
        std::uintptr_t{3} * 0x4000000 * 32);
    // The last reference runs the kernel's default destroy, which frees the wrapper object.
    EXPECT_EQ(qip_imageRelease(&image), qip_kOk);
}

class WrappedStorage : public ::testing::Test {
  protected:
    // The argument carries the address of the fixture's counter, so a static function can count
    // its calls. It frees only the wrapper record: the pels belong to the fixture. The slot is
    // emptied before the free, so it never holds a dead pointer.
    static qk_Status destroy(void** payload, std::uint64_t argument) {
        ++*reinterpret_cast<int*>(static_cast<std::uintptr_t>(argument));
        void* object = *payload;
        *payload = nullptr;
        return qk_free(&object);
    }
    std::uint64_t argument() { return reinterpret_cast<std::uintptr_t>(&destroyed_); }
    const qk_ObjectTable table_ = {destroy, qk_objectAddRefAtomic, qk_objectReleaseAtomic};
    int destroyed_ = 0;
    // Four rows of 32 one-byte pels. The alignas matters, since wrapping refuses data that is not
    // on the requested alignment.
    alignas(32) unsigned char pels_[32 * 4] = {};
    qip_ImageStorage* slot_ = nullptr;
};

TEST_F(WrappedStorage, ShowsCallerPelsAndRunsTheCallersDestroy) {
    ASSERT_EQ(qip_storageWrap(&slot_, argument(), &table_, 1, pels_, 20, 4, 32, 32), qip_kOk);
    ASSERT_NE(slot_, nullptr);
    // A null block marks pels that the storage does not own; only data points at them.
    EXPECT_EQ(slot_->block, nullptr);
    EXPECT_EQ(slot_->data, pels_);
    qip_Image a, b;
    ASSERT_EQ(qip_imageInitFromStorage(&a, slot_), qip_kOk);
    ASSERT_EQ(qip_imageInitCopy(&b, &a), qip_kOk);
    // The count covers the two images only. The raw pointer in slot_ is not a reference, so it
    // does not keep the storage alive.
    EXPECT_EQ(*slot_->header.counter, 2u);
    qip_ImageView view;
    qip_imageGetView(&view, &b);
    // Row 1, column 5 with a stride of 32 is byte 37 of the caller's array, which shows that the
    // view writes straight into it.
    static_cast<unsigned char*>(view.pelAddress)[32 + 5] = 7;
    EXPECT_EQ(pels_[37], 7);
    EXPECT_EQ(qip_imageRelease(&a), qip_kOk);
    EXPECT_EQ(destroyed_, 0);
    // The last reference runs destroy, which frees the record. slot_ still has the old address
    // afterwards and must not be read.
    EXPECT_EQ(qip_imageRelease(&b), qip_kOk);
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(WrappedStorage, BadLayoutsFailAndEmptyTheSlot) {
    struct Case {
        std::int32_t bytesPerPel, width, stride, alignment, misalign;
    };
    // The row with stride 9 uses alignment 1, so that only the width check can refuse it; the
    // other rows likewise have a single fault.
    const Case cases[] = {
        {1, 10, 10, 32, 0},  // row length 10 is not a multiple of 32
        {1, 10, 9, 1, 0},    // stride below the width
        {1, 10, 32, 32, 1},  // data not aligned
        {0, 10, 32, 32, 0}, {1, 10, 32, 0, 0},
    };
    for (const Case& c : cases) {
        // The slot's own storage is disposed of first, even when the new one is refused.
        ASSERT_EQ(qip_storageWrap(&slot_, argument(), &table_, 1, pels_, 8, 1, 32, 32), qip_kOk);
        EXPECT_EQ(qip_storageWrap(&slot_, argument(), &table_, c.bytesPerPel, pels_ + c.misalign,
                                  c.width, 2, c.alignment, c.stride),
                  qip_kBadImageArgument);
        EXPECT_EQ(slot_, nullptr);
    }
    // The slot is empty here after the last refusal, so these two calls test only null pels and a
    // null slot address.
    EXPECT_EQ(qip_storageWrap(&slot_, 0, &table_, 1, nullptr, 8, 1, 32, 32), qip_kBadImageArgument);
    EXPECT_EQ(qip_storageWrap(nullptr, 0, &table_, 1, pels_, 8, 1, 32, 32), qip_kBadImageArgument);
    EXPECT_EQ(destroyed_, 0);  // disposed of directly, not through the destroy operation
}

TEST_F(WrappedStorage, AStorageImagesStillHoldIsNotReplaced) {
    ASSERT_EQ(qip_storageWrap(&slot_, argument(), &table_, 1, pels_, 8, 1, 32, 32), qip_kOk);
    qip_ImageStorage* held = slot_;
    qip_Image image;
    ASSERT_EQ(qip_imageInitFromStorage(&image, held), qip_kOk);
    alignas(32) unsigned char other[64];
    // Unlike a bad layout, which empties the slot, a storage still in use makes the call fail with
    // the slot and the old layout untouched. Disposing of it would leave the image pointing at
    // freed memory.
    EXPECT_EQ(qip_storageWrap(&slot_, argument(), &table_, 1, other, 8, 1, 32, 32),
              qip_kBadImageArgument);
    EXPECT_EQ(slot_, held);
    EXPECT_EQ(held->data, pels_);
    EXPECT_EQ(qip_imageRelease(&image), qip_kOk);
    EXPECT_EQ(destroyed_, 1);
}

TEST(ImageRect, Intersections) {
    struct Case {
        qip_Rect a, b, result;
        std::int32_t empty;
    };
    // The result runs from the larger left edge to the smaller right edge, and a negative extent
    // becomes 0. In the first row x is max(0, 10) = 10 and the right edge min(10, 15) = 10, so the
    // width is 0 while the height stays 5: one zero extent is enough to be empty. In the second,
    // 10 - 20 is clamped to 0.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}, 1},
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {20, 20, 0, 0}, 1},
        {{0, 0, 10, 10}, {5, -3, 10, 6}, {5, 0, 5, 3}, 0},
        {{-4, -4, 8, 8}, {-2, -1, 1, 1}, {-2, -1, 1, 1}, 0},
        // Right edges beyond the 32-bit range do not wrap.
        {{0x7FFFFF00, 0, 0x7FFFFFFF, 1},
         {0x7FFFFFF0, 0, 0x7FFFFFFF, 1},
         {0x7FFFFFF0, 0, 0x7FFFFF00 - 0x7FFFFFF0 + 0x7FFFFFFF, 1},
         0},
    };
    for (const Case& c : cases) {
        // The intersection is written back into its first argument, so the case is copied first.
        qip_Rect r = c.a;
        EXPECT_EQ(qip_rectIntersect(&r, &c.b), qip_kOk);
        EXPECT_EQ(r.x, c.result.x);
        EXPECT_EQ(r.y, c.result.y);
        EXPECT_EQ(r.width, c.result.width);
        EXPECT_EQ(r.height, c.result.height);
        std::int32_t empty = -1;
        qip_rectIsEmpty(&r, &empty);
        EXPECT_EQ(empty, c.empty);
    }
}

TEST(Image, CopiesShareStorageAndAttachedObjects) {
    CountedObject transform;
    qip_Image a;
    ASSERT_EQ(qip_imageCreate(&a, 1, 8, 8), qip_kOk);
    // The handle adds a reference to the test's object. The local variable itself is not counted,
    // so a and b together make 2.
    ASSERT_EQ(qk_handleInit(&a.attached, &transform.header), qk_kOk);
    a.originX = -3;
    a.offsetY = 2;
    a.height = 6;
    qip_Image b;
    ASSERT_EQ(qip_imageInitCopy(&b, &a), qip_kOk);
    EXPECT_EQ(b.storage, a.storage);
    EXPECT_EQ(b.originX, -3);
    EXPECT_EQ(b.offsetY, 2);
    EXPECT_EQ(b.height, 6);
    EXPECT_EQ(transform.count(), 2u);
    EXPECT_EQ(*a.storage->counter, 2u);

    // The caller gets a counted reference of its own, hence 3, and has to release it.
    qk_Handle h = nullptr;
    ASSERT_EQ(qip_imageGetAttachedHandle(&b, &h), qip_kOk);
    EXPECT_EQ(transform.count(), 3u);
    qk_handleRelease(&h);
    // A null handle is the handle copy's null argument; a null image the image library's.
    EXPECT_EQ(qip_imageGetAttachedHandle(&b, nullptr), qk_kBadArgument);
    EXPECT_EQ(qip_imageGetAttachedHandle(nullptr, &h), qip_kBadImageArgument);
    EXPECT_EQ(transform.count(), 2u);

    qip_ImageView va, vb;
    qip_imageGetView(&va, &a);
    qip_imageGetView(&vb, &b);
    EXPECT_EQ(va.pelAddress, vb.pelAddress);
    // A width of 8 one-byte pels is padded to a stride of 32, so offsetY = 2 moves the view 64
    // bytes past the start of the data.
    EXPECT_EQ(
        static_cast<unsigned char*>(va.pelAddress) -
            static_cast<unsigned char*>(static_cast<qip_ImageStorage*>(a.storage->payload)->data),
        2 * 32);

    // Releasing twice is harmless: both handles are empty after the first.
    EXPECT_EQ(qip_imageRelease(&a), qip_kOk);
    EXPECT_EQ(qip_imageRelease(&a), qip_kOk);
    EXPECT_EQ(a.storage, nullptr);
    EXPECT_EQ(a.attached, nullptr);
    // b still refers to the object, so it is destroyed only when b is released as well.
    EXPECT_EQ(transform.destroyed, 0);
    EXPECT_EQ(qip_imageRelease(&b), qip_kOk);
    EXPECT_EQ(transform.destroyed, 1);
}

TEST(Image, AllocateReplacesStorageAndDropsTheAttachedObject) {
    CountedObject transform;
    qip_Image image;
    ASSERT_EQ(qip_imageCreate(&image, 1, 4, 4), qip_kOk);
    qk_handleInit(&image.attached, &transform.header);
    image.originX = 5;
    image.offsetX = 1;
    // Nine two-byte pels are 18 bytes, padded to 32, so the stride is 16. Origin and offset go
    // back to 0 because the old values described the storage that was dropped.
    ASSERT_EQ(qip_imageAllocate(&image, 2, 9, 3), qip_kOk);
    EXPECT_EQ(image.attached, nullptr);
    EXPECT_EQ(transform.destroyed, 1);
    EXPECT_EQ(image.width, 9);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.originX, 0);
    EXPECT_EQ(image.offsetX, 0);
    EXPECT_EQ(*image.storage->counter, 1u);
    qip_ImageView view;
    qip_imageGetView(&view, &image);
    EXPECT_EQ(view.stride, 16);
    EXPECT_EQ(view.bytesPerPel, 2);
    qip_imageRelease(&image);
}

TEST(Image, ViewOfAnUnboundImage) {
    qip_Image image;
    qip_imageInit(&image);
    image.width = 4;
    image.originY = -2;
    std::int32_t bound = -1;
    qip_imageIsBound(&image, &bound);
    EXPECT_EQ(bound, 0);
    qip_ImageView view;
    // A stale value, so that the 0 checked below proves the view's field was written. Size and
    // origin come from the image, while everything derived from storage is cleared.
    view.stride = 99;
    ASSERT_EQ(qip_imageGetView(&view, &image), qip_kOk);
    EXPECT_EQ(view.width, 4);
    EXPECT_EQ(view.originY, -2);
    EXPECT_EQ(view.pelAddress, nullptr);
    EXPECT_EQ(view.stride, 0);
    EXPECT_EQ(view.storageWidth, 0);
    EXPECT_EQ(view.bytesPerPel, 0);
    qip_Rect r;
    std::int32_t empty;
    qip_Image other;
    qip_imageInit(&other);
    other.width = 10;
    other.height = 10;
    other.originY = -10;
    image.height = 5;
    // Intersection needs only origins and sizes, not storage. The image covers rows -2 to 3 and
    // the other -10 to 0, end excluded, so rows -2 and -1 remain and the height is 2.
    ASSERT_EQ(qip_imageIntersect(&image, &other, &r, &empty), qip_kOk);
    EXPECT_EQ(r.y, -2);
    EXPECT_EQ(r.height, 2);
    EXPECT_EQ(empty, 0);
}

TEST(PlanarImage, PlanesAreHandledInOrder) {
    qip_PlanarImage a, b;
    ASSERT_EQ(qip_planarImageInit(&a), qip_kOk);
    for (qip_Image& plane : a.planes) ASSERT_EQ(qip_imageAllocate(&plane, 1, 3, 3), qip_kOk);
    ASSERT_EQ(qip_planarImageInitCopy(&b, &a), qip_kOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.planes[i].storage, a.planes[i].storage);
        EXPECT_EQ(*a.planes[i].storage->counter, 2u);
    }
    // Copying onto itself must leave each count at 2. A leaked reference would show below, where
    // releasing a has to bring every count down to exactly 1.
    EXPECT_EQ(qip_planarImageCopy(&a, &a), qip_kOk);
    EXPECT_EQ(qip_planarImageRelease(&a), qip_kOk);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*b.planes[i].storage->counter, 1u);
    EXPECT_EQ(qip_planarImageRelease(&b), qip_kOk);
    qip_PlanarView view;
    EXPECT_EQ(qip_planarViewClear(&view), qip_kOk);
    // Checking the last plane shows that clearing reaches the end of the array.
    EXPECT_EQ(view.planes[2].pelAddress, nullptr);
}

}  // namespace
