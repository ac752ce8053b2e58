/*
 * Manages pel storage, images that are windows onto it, plain-pointer views and the rectangle
 * arithmetic between them. A storage either allocates its pels in qip_storageInit or wraps the
 * caller's memory in qip_storageWrap; a null block marks the wrapped kind. Images reach a storage
 * through a handle, so copying an image shares pels instead of duplicating them, and the origin
 * and offset say where the window sits in image coordinates and in the storage. The Init functions
 * write over raw memory, while the Copy and Release functions expect handles that are already
 * initialised.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>

#include <tqx/qip/internal/qip_cleanup.h>
#include <tqx/qip/internal/qip_image.h>
#include <tqx/qip/qip_image.h>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Pairs this file's free function with the atomic counting functions, for storages that are given
// no descriptor of their own.
const qk_ObjectTable kStorageTable = {qip_storageFree, qk_objectAddRefAtomic,
                                      qk_objectReleaseAtomic};

// Bytes of `rows` rows of `stride` pels, or -1 when that does not fit 63 bits: sizes and pel
// offsets of storage are 64-bit throughout, so storage past 2 GiB never wraps.
std::int64_t storageBytes(std::int64_t stride, std::int64_t bytesPerPel, std::int64_t rows) {
    // Callers pass positive factors, so -1 cannot be mistaken for a size. Two 32-bit factors fit
    // 63 bits but three may not: 2^30 pels of 16 bytes over 2^30 rows would need 2^64 bytes.
    std::int64_t rowBytes, total;
    if (__builtin_mul_overflow(stride, bytesPerPel, &rowBytes) ||
        __builtin_mul_overflow(rowBytes, rows, &total))
        return -1;
    return total;
}

// Frees the pel block a storage owns and clears its data.
qk_Status releasePels(qip_ImageStorage* storage) {
    // The data pointer is cleared even if the free fails, so views taken later get no address. For
    // wrapped memory block is null, and the caller's pels are left alone.
    qk_Status s = qk_free(&storage->block);
    storage->data = nullptr;
    return s;
}

// Frees a storage object and its pels directly, whatever its descriptor.
qk_Status discardStorage(void* object) {
    // The pels go first because their block pointer lives inside the object. The object is freed
    // even when freeing the pels failed, and the first failure is the one reported.
    auto* storage = static_cast<qip_ImageStorage*>(object);
    qk_Status s = releasePels(storage);
    void* block = storage;
    qk_Status f = qk_free(&block);
    return qk_failed(s) ? s : f;
}

qip_ImageStorage* storageOf(const qip_Image* image) {
    // Starts as null so that an image without a storage gives null, which callers test for, rather
    // than an indeterminate pointer.
    void* payload = nullptr;
    qk_handleGetPayload(&image->storage, &payload);
    return static_cast<qip_ImageStorage*>(payload);
}

// Leaves the handles alone; callers set those themselves.
void setIntegers(qip_Image* image, std::int32_t width, std::int32_t height) {
    image->width = width;
    image->height = height;
    image->originX = image->originY = 0;
    image->offsetX = image->offsetY = 0;
}

// Size, origin and storage offset, from an image to an image or its view.
template <class To>
void copyPlacement(To* to, const qip_Image& from) {
    to->width = from.width;
    to->height = from.height;
    to->originX = from.originX;
    to->originY = from.originY;
    to->offsetX = from.offsetX;
    to->offsetY = from.offsetY;
}

// Compares the images by origin and size, not by storage offset, so two windows onto different
// storages can be matched in shared coordinates. Either result pointer may be null when the caller
// does not want it.
template <class T>
qk_Status intersectRects(const T* a, const T* b, qip_Rect* rect, std::int32_t* isEmpty) {
    if (a == nullptr || b == nullptr) return qip_kBadImageArgument;
    qip_Rect r{a->originX, a->originY, a->width, a->height};
    const qip_Rect other{b->originX, b->originY, b->width, b->height};
    qip_rectIntersect(&r, &other);
    if (rect != nullptr) *rect = r;
    if (isEmpty != nullptr) qip_rectIsEmpty(&r, isEmpty);
    return qip_kOk;
}

}  // namespace

const qip_ImageStorage* tqx::qip::storageOf(const qip_Image* image) {
    // The leading :: picks the file-local helper; without it the name would find this function
    // itself and recurse.
    return ::storageOf(image);
}

// Tells whether the window lies wholly within the storage's pels and the pel size matches. The
// limit is the storage's width, not its stride, so row padding counts as outside: offset 10 with
// width 100 needs a storage at least 110 wide. The sums are 64-bit, so large offsets cannot wrap
// into range. An empty window at the far edge passes.
bool tqx::qip::insideStorage(const qip_Image* image, std::int32_t bytesPerPel) {
    const qip_ImageStorage* s = ::storageOf(image);
    return s != nullptr && s->bytesPerPel == bytesPerPel && s->data != nullptr &&
           image->width >= 0 && image->height >= 0 && image->offsetX >= 0 && image->offsetY >= 0 &&
           std::int64_t{image->offsetX} + image->width <= s->width &&
           std::int64_t{image->offsetY} + image->height <= s->height;
}

// Used when qip_storageInit gets a null descriptor. The leading 0 is the argument, which
// qip_storageFree ignores.
const qk_ObjectDescriptor qip_storageDescriptor = {0, nullptr, &kStorageTable};

qk_Status qip_rectSet(qip_Rect* rect, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) {
    if (rect == nullptr) return qip_kBadImageArgument;
    *rect = qip_Rect{x, y, width, height};
    return qip_kOk;
}

// One zero side is enough, which matters because rectangles that merely touch intersect in a strip
// with one side zero.
qk_Status qip_rectIsEmpty(const qip_Rect* rect, std::int32_t* isEmpty) {
    if (rect == nullptr || isEmpty == nullptr) return qip_kBadImageArgument;
    *isEmpty = rect->width == 0 || rect->height == 0;
    return qip_kOk;
}

// Writes the common part over a. For {0, 0, 10, 10} and {4, 6, 10, 10} the edges are x 4 to 10 and
// y 6 to 10, giving {4, 6, 6, 4}.
qk_Status qip_rectIntersect(qip_Rect* a, const qip_Rect* b) {
    if (a == nullptr || b == nullptr) return qip_kBadImageArgument;
    // Right and bottom edges in 64 bits: x + width may pass the 32-bit range. The result is never
    // wider than either rectangle, so it fits again.
    const std::int64_t x0 = std::max(a->x, b->x), y0 = std::max(a->y, b->y);
    const std::int64_t x1 = std::min(std::int64_t{a->x} + a->width, std::int64_t{b->x} + b->width);
    const std::int64_t y1 =
        std::min(std::int64_t{a->y} + a->height, std::int64_t{b->y} + b->height);
    // The test admits equality, so rectangles that touch keep their shared edge: {0, 0, 10, 10}
    // and {10, 0, 5, 10} give {10, 0, 0, 10}. Disjoint ones lose both sides instead of getting a
    // negative size.
    if (x0 <= x1 && y0 <= y1) {
        *a = qip_Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                      static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
    } else {
        *a = qip_Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), 0, 0};
    }
    return qip_kOk;
}

// Fills in a storage object that the caller has already allocated. The pel fields are set after
// the allocation succeeds, so on failure they hold whatever the caller put there; a caller that
// cleans up with discardStorage must therefore null block beforehand.
qk_Status qip_storageInit(qip_ImageStorage* storage, const qk_ObjectDescriptor* descriptor,
                          std::int32_t bytesPerPel, std::int32_t width, std::int32_t height,
                          std::int32_t alignment, qip_AllocFunction allocate) {
    if (bytesPerPel < 1 || width < 1 || height < 1 || alignment < 1 || storage == nullptr ||
        allocate == nullptr)
        return qip_kBadImageArgument;
    // The smallest stride >= width whose row length is a multiple of the alignment: strides step
    // by alignment / gcd(bytesPerPel, alignment) pels.
    const std::int64_t step = alignment / std::gcd(bytesPerPel, alignment);
    // Width 100 at 3 bytes and alignment 32 steps by 32 pels, giving stride 128 and rows of 384
    // bytes. At 4 bytes the step is 8, giving stride 104 and rows of 416 bytes, again a multiple
    // of 32.
    const std::int64_t stride = (width + step - 1) / step * step;
    if (stride > kInt32Max) return qip_kBadImageArgument;
    const std::int64_t pels = storageBytes(stride, bytesPerPel, height);
    // Leaves headroom for the alignment slack added to the allocation below, so that sum cannot
    // overflow.
    if (pels < 0 || pels > std::numeric_limits<std::int64_t>::max() - alignment)
        return qip_kBadImageArgument;

    qk_Status s = qk_objectInit(&storage->header, storage,
                                descriptor != nullptr ? descriptor : &qip_storageDescriptor);
    if (qk_failed(s)) return s;
    void* block = nullptr;
    // The alignment - 1 extra bytes guarantee an aligned address in the block with the full pel
    // size still behind it.
    s = allocate(pels + alignment - 1, &block);
    if (qk_failed(s)) return s;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t a = static_cast<std::uintptr_t>(alignment);
    storage->width = width;
    storage->height = height;
    storage->stride = static_cast<std::int32_t>(stride);
    storage->alignment = alignment;
    storage->bytesPerPel = bytesPerPel;
    storage->block = block;
    // Moves up to the next aligned address: a start 20 past a multiple of 32 moves by 12. The
    // outer remainder turns a full step of 32 into 0 for a start that is already aligned, which
    // would otherwise run past the slack. Freeing needs block, not this address.
    storage->data = static_cast<unsigned char*>(block) + ((a - start % a) % a);
    return qip_kOk;
}

// Builds a storage around the caller's pels, which stay the caller's to free and must outlive it.
// A storage already in the slot is replaced, provided its count is zero. It is discarded before
// the new arguments are checked, so a later failure leaves the slot null.
qk_Status qip_storageWrap(qip_ImageStorage** slot, std::uint64_t argument,
                          const qk_ObjectTable* table, std::int32_t bytesPerPel, void* data,
                          std::int32_t width, std::int32_t height, std::int32_t alignment,
                          std::int32_t stride) {
    if (slot == nullptr) return qip_kBadImageArgument;
    if (qip_ImageStorage* old = *slot) {
        // Freeing a storage that images still hold would leave them on freed memory.
        if (std::atomic_ref<std::uint32_t>(*old->header.counter).load() != 0)
            return qip_kBadImageArgument;
        *slot = nullptr;
        // Called after the slot is emptied, so even a failed discard leaves no pointer to a freed
        // object behind.
        qk_Status s = discardStorage(old);
        if (qk_failed(s)) return s;
    }
    void* object = nullptr;
    qk_Status s = qk_alloc(sizeof(qip_ImageStorage), &object);
    if (qk_failed(s)) return s;
    auto* storage = static_cast<qip_ImageStorage*>(object);
    const std::int64_t rowBytes = std::int64_t{bytesPerPel} * stride;
    // The checks run in this order because each later one relies on ok short-circuiting: a zero
    // alignment must be caught before the remainders below divide by it.
    bool ok = data != nullptr && bytesPerPel > 0 && width > 0 && height > 0 && alignment > 0 &&
              stride >= width;
    ok = ok && reinterpret_cast<std::uintptr_t>(data) % static_cast<unsigned>(alignment) == 0;
    // The caller's stride is taken as given, not rounded: 100 pels of 3 bytes make 300-byte rows,
    // accepted for alignment 4 but refused for 32, where 12 bytes are left over.
    ok = ok && rowBytes % alignment == 0 && storageBytes(stride, bytesPerPel, height) >= 0;
    const qk_ObjectDescriptor descriptor{argument, nullptr, table};
    if (ok) s = qk_objectInit(&storage->header, storage, &descriptor);
    // The object was allocated before the checks, so both kinds of failure free it here; ok then
    // tells bad arguments from a failed header initialisation.
    if (!ok || qk_failed(s)) {
        qk_free(&object);
        return ok ? s : qip_kBadImageArgument;
    }
    storage->width = width;
    storage->height = height;
    storage->stride = stride;
    storage->alignment = alignment;
    storage->bytesPerPel = bytesPerPel;
    storage->data = data;
    // Null marks the pels as not owned, which keeps releasePels from handing the caller's memory
    // to qk_free.
    storage->block = nullptr;
    *slot = storage;
    return qip_kOk;
}

// Drops the pels but keeps the object and its sizes. Images on it stay bound, yet insideStorage
// turns false and new views have no pel address.
qk_Status qip_storageRelease(qip_ImageStorage* storage) {
    if (storage == nullptr) return qip_kBadImageArgument;
    return releasePels(storage);
}

// The free function named in kStorageTable. An empty slot counts as success, and the integer
// argument is not used.
qk_Status qip_storageFree(void** payloadSlot, std::uint64_t) {
    if (payloadSlot == nullptr) return qip_kBadImageArgument;
    if (*payloadSlot == nullptr) return qip_kOk;
    // The slot lies inside the storage object: empty it before the object goes.
    void* object = *payloadSlot;
    *payloadSlot = nullptr;
    return discardStorage(object);
}

// Overwrites both handles without releasing them, so an image already in use needs
// qip_imageRelease first.
qk_Status qip_imageInit(qip_Image* image) {
    if (image == nullptr) return qip_kBadImageArgument;
    setIntegers(image, 0, 0);
    image->storage = nullptr;
    image->attached = nullptr;
    return qip_kOk;
}

// Makes the image cover the whole storage with origin and offset zero; a null storage gives an
// unbound 0 x 0 image. Like qip_imageInit it overwrites the old handles.
qk_Status qip_imageInitFromStorage(qip_Image* image, qip_ImageStorage* storage) {
    if (image == nullptr) return qip_kBadImageArgument;
    setIntegers(image, storage != nullptr ? storage->width : 0,
                storage != nullptr ? storage->height : 0);
    image->attached = nullptr;
    qk_Status s = qk_handleInit(&image->storage, storage != nullptr ? &storage->header : nullptr);
    if (qk_failed(s)) qk_handleRelease(&image->attached);
    return s;
}

qk_Status qip_imageInitCopy(qip_Image* image, const qip_Image* source) {
    if (image == nullptr || source == nullptr) return qip_kBadImageArgument;
    // The handles must be null before qip_imageCopy, which treats its destination as initialised
    // and would otherwise work on raw memory.
    image->storage = nullptr;
    image->attached = nullptr;
    return qip_imageCopy(image, source);
}

// Shares the storage and the attached object; no pels are copied. The placement is written first,
// so after a failed status the destination may be partly changed.
qk_Status qip_imageCopy(qip_Image* destination, const qip_Image* source) {
    if (destination == nullptr || source == nullptr) return qip_kBadImageArgument;
    copyPlacement(destination, *source);
    qk_Status s = qk_handleCopy(&destination->storage, &source->storage);
    if (qk_failed(s)) return s;
    return qk_handleCopy(&destination->attached, &source->attached);
}

// Width, height and offsets stay as they were, so check for a storage before relying on them. If
// the storage handle fails to release, the attached one is left untouched.
qk_Status qip_imageRelease(qip_Image* image) {
    if (image == nullptr) return qip_kBadImageArgument;
    qk_Status s = qk_handleRelease(&image->storage);
    if (qk_failed(s)) return s;
    return qk_handleRelease(&image->attached);
}

// Bound means that a storage handle is present, not that there are pels: the storage may have
// given them up through qip_storageRelease.
qk_Status qip_imageIsBound(const qip_Image* image, std::int32_t* isBound) {
    if (image == nullptr || isBound == nullptr) return qip_kBadImageArgument;
    *isBound = image->storage != nullptr;
    return qip_kOk;
}

qk_Status qip_imageGetView(qip_ImageView* view, const qip_Image* image) {
    if (view == nullptr || image == nullptr) return qip_kBadImageArgument;
    // Clearing first means an unbound image gives a view with its placement but with empty storage
    // fields and no address.
    qip_viewClear(view);
    copyPlacement(view, *image);
    if (const qip_ImageStorage* storage = storageOf(image)) {
        view->storageWidth = storage->width;
        view->storageHeight = storage->height;
        view->stride = storage->stride;
        view->bytesPerPel = storage->bytesPerPel;
        if (storage->data != nullptr) {
            // With offset (5, 2), stride 128 and 3-byte pels this is 2 * 128 + 5 = 261 pels, or
            // 783 bytes into the data. The view gets a bare pointer, so the storage must outlive
            // its use; the offsets are not range-checked here.
            const std::int64_t pel =
                std::int64_t{image->offsetY} * storage->stride + image->offsetX;
            view->pelAddress = static_cast<unsigned char*>(storage->data) +
                               pel * std::int64_t{storage->bytesPerPel};
        }
    }
    return qip_kOk;
}

qk_Status qip_viewClear(qip_ImageView* view) {
    if (view == nullptr) return qip_kBadImageArgument;
    *view = qip_ImageView{};
    return qip_kOk;
}

// The release function is ignored: pels go back through qk_free, so allocate must return blocks
// that qk_free accepts. The image's old handles are overwritten, not released.
qk_Status qip_imageCreateAligned(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                                 std::int32_t height, std::int32_t alignment,
                                 qip_AllocFunction allocate, qip_ReleaseFunction) {
    if (image == nullptr) return qip_kBadImageArgument;
    void* object = nullptr;
    qk_Status s = qk_alloc(sizeof(qip_ImageStorage), &object);
    if (qk_failed(s)) return s;
    tqx::qip::CleanupScope<1> cleanup;
    auto* storage = static_cast<qip_ImageStorage*>(object);
    // qip_storageInit can fail before it sets block, and the cleanup below would then pass an
    // indeterminate pointer to qk_free.
    storage->block = nullptr;
    // Runs on failure only: on success the image's handle refers to the storage, which has to live
    // on.
    cleanup.push(qk_cleanupOnFailure, storage, discardStorage);
    s = qip_storageInit(storage, nullptr, bytesPerPel, width, height, alignment, allocate);
    if (qk_succeeded(s)) s = qip_imageInitFromStorage(image, storage);
    return cleanup.finish(s);
}

qk_Status qip_imageCreate(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                          std::int32_t height) {
    // Alignment 32 applies to the start of the data and to the row length, so each row begins on a
    // 32-byte boundary.
    return qip_imageCreateAligned(image, bytesPerPel, width, height, 32, qk_alloc, qk_free);
}

// For an image that is already initialised, unlike qip_imageCreate. The new storage is built in a
// temporary, so a failed creation leaves the image as it was; the copy also replaces the attached
// handle with the temporary's empty one.
qk_Status qip_imageAllocate(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                            std::int32_t height) {
    if (bytesPerPel < 1 || width < 1 || height < 1 || image == nullptr)
        return qip_kBadImageArgument;
    qip_Image fresh;
    qk_Status s = qip_imageCreate(&fresh, bytesPerPel, width, height);
    if (qk_failed(s)) return s;
    s = qip_imageCopy(image, &fresh);
    qk_Status r = qip_imageRelease(&fresh);
    // A failed copy takes precedence; the release status shows only when the copy succeeded.
    return qk_failed(s) ? s : r;
}

qk_Status qip_imageRect(const qip_Image* image, qip_Rect* rect) {
    if (image == nullptr || rect == nullptr) return qip_kBadImageArgument;
    *rect = qip_Rect{image->originX, image->originY, image->width, image->height};
    return qip_kOk;
}

qk_Status qip_imageIntersect(const qip_Image* a, const qip_Image* b, qip_Rect* rect,
                             std::int32_t* isEmpty) {
    return intersectRects(a, b, rect, isEmpty);
}

qk_Status qip_imageIntersect(const qip_ImageView* a, const qip_ImageView* b, qip_Rect* rect,
                             std::int32_t* isEmpty) {
    return intersectRects(a, b, rect, isEmpty);
}

qk_Status qip_imageGetAttachedHandle(const qip_Image* image, qk_Handle* handle) {
    if (image == nullptr) return qip_kBadImageArgument;
    // The handle copy answers a null destination itself.
    return qk_handleCopy(handle, &image->attached);
}

// Replaces the attached handle alone; size, placement and storage of the destination stay.
qk_Status qip_imageCopyAttached(qip_Image* destination, const qip_Image* source) {
    if (destination == nullptr || source == nullptr) return qip_kBadImageArgument;
    return qk_handleCopy(&destination->attached, &source->attached);
}

qk_Status qip_planarImageInit(qip_PlanarImage* image) {
    if (image == nullptr) return qip_kBadImageArgument;
    for (int i = 0; i < 3; ++i) {
        qk_Status s = qip_imageInit(&image->planes[i]);
        // Undoes the planes already initialised, last first: a failure at plane 2 releases 1 and
        // then 0, since the decrement comes before the body.
        if (qk_failed(s)) {
            while (i-- > 0) qip_imageRelease(&image->planes[i]);
            return s;
        }
    }
    return qip_kOk;
}

// Stops at the first failure, leaving the later planes unreleased.
qk_Status qip_planarImageRelease(qip_PlanarImage* image) {
    if (image == nullptr) return qip_kBadImageArgument;
    for (qip_Image& plane : image->planes) {
        qk_Status s = qip_imageRelease(&plane);
        if (qk_failed(s)) return s;
    }
    return qip_kOk;
}

qk_Status qip_planarImageCopy(qip_PlanarImage* destination, const qip_PlanarImage* source) {
    if (destination == nullptr || source == nullptr) return qip_kBadImageArgument;
    if (destination == source) return qip_kOk;
    // Planes are copied in turn, so after a failure the earlier ones already show the new images.
    for (int i = 0; i < 3; ++i) {
        qk_Status s = qip_imageCopy(&destination->planes[i], &source->planes[i]);
        if (qk_failed(s)) return s;
    }
    return qip_kOk;
}

qk_Status qip_planarImageInitCopy(qip_PlanarImage* image, const qip_PlanarImage* source) {
    if (image == nullptr || source == nullptr) return qip_kBadImageArgument;
    qk_Status s = qip_planarImageInit(image);
    if (qk_failed(s) || image == source) return s;
    s = qip_planarImageCopy(image, source);
    // Safe to release all three planes after a partial copy, because the initialisation gave those
    // not reached empty handles.
    if (qk_failed(s)) qip_planarImageRelease(image);
    return s;
}

qk_Status qip_planarViewClear(qip_PlanarView* view) {
    if (view == nullptr) return qip_kBadImageArgument;
    for (qip_ImageView& plane : view->planes) qip_viewClear(&plane);
    return qip_kOk;
}
