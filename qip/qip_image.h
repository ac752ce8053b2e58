/// \file
/// Image records and their storage. A storage object owns (or wraps) pel memory whose rows are
/// padded so that every row starts on an alignment boundary; an image record views a rectangle of
/// a storage in client coordinates and holds the storage through a counted kernel handle, so
/// copying an image never copies pels. Every routine returns a status word.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/qip/qip_status.h>

/// Rectangle: x, y, width, height. Empty when the width or the height is 0.
struct qip_Rect {
    /// Left edge.
    std::int32_t x;
    /// Top edge.
    std::int32_t y;
    /// Width; 0 or more.
    std::int32_t width;
    /// Height; 0 or more.
    std::int32_t height;
};

/// A counted storage object holding an image's pels (see the file's comment): made by
/// qip_imageCreate through qip_storageInit, or over caller memory by qip_storageWrap, and held by
/// images through its header.
struct qip_ImageStorage {
    std::int32_t width;        ///< pels per row the storage was made for
    std::int32_t height;       ///< rows
    std::int32_t stride;       ///< pels from one row start to the next
    std::int32_t alignment;    ///< bytes; divides the data address and every row length
    std::int32_t bytesPerPel;  //
    void* data;                ///< first pel of row 0
    void* block;               ///< the library's pel block, null for wrapped caller memory
    qk_Object header;          ///< payload: this storage object
};

/// \var qip_ImageStorage::bytesPerPel
/// Bytes of one pel.

/// One record type serves read and written images: routines take the images they read as const.
struct qip_Image {
    /// Pels per row of the viewed rectangle.
    std::int32_t width;
    /// Rows of the viewed rectangle.
    std::int32_t height;
    std::int32_t originX;  ///< client coordinates of the first pel
    /// Client y of the first pel.
    std::int32_t originY;
    std::int32_t offsetX;  ///< position of the first pel in the storage, pels and rows
    /// Row of the first pel in the storage.
    std::int32_t offsetY;
    qk_Handle storage;   ///< empty: the image is unbound
    qk_Handle attached;  ///< any counted object travelling with the image (a transform)
};

/// A bound image resolved for one routine; not kept.
struct qip_ImageView {
    /// Pels per row.
    std::int32_t width;
    /// Rows.
    std::int32_t height;
    /// Client x of the first pel.
    std::int32_t originX;
    /// Client y of the first pel.
    std::int32_t originY;
    /// Column of the first pel in the storage.
    std::int32_t offsetX;
    /// Row of the first pel in the storage.
    std::int32_t offsetY;
    /// Pels per row of the storage.
    std::int32_t storageWidth;
    /// Rows of the storage.
    std::int32_t storageHeight;
    std::int32_t stride;  ///< pels
    void* pelAddress;     ///< the image's first pel
    /// Bytes of one pel.
    std::int32_t bytesPerPel;
};

/// Three colour planes, first plane first.
struct qip_PlanarImage {
    /// The planes in order (red, green, blue for colour).
    qip_Image planes[3];
};
/// Views of a planar image's three planes, from qip_imageGetView on each.
struct qip_PlanarView {
    /// The planes' views in order.
    qip_ImageView planes[3];
};

/// Rectangles.
qk_Status qip_rectSet(qip_Rect* rect, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height);
/// *isEmpty is 1 when the width or the height is 0.
qk_Status qip_rectIsEmpty(const qip_Rect* rect, std::int32_t* isEmpty);
/// a becomes the intersection of a and b; rectangles that do not meet give (x0, y0, 0, 0).
qk_Status qip_rectIntersect(qip_Rect* a, const qip_Rect* b);

/// The allocation function a storage takes its pel block from: the kernel allocator's form.
using qip_AllocFunction = qk_Status (*)(std::int64_t size, void** p);
/// How a caller's pel block is given back; the form of qk_free.
using qip_ReleaseFunction = qk_Status (*)(void** p);

/// Lays a storage object out in caller memory (a kernel block: the library's destroy frees it)
/// and allocates its padded pels with `allocate`. descriptor null: the library's own.
qk_Status qip_storageInit(qip_ImageStorage* storage, const qk_ObjectDescriptor* descriptor,
                          std::int32_t bytesPerPel, std::int32_t width, std::int32_t height,
                          std::int32_t alignment, qip_AllocFunction allocate);
/// Replaces the storage in *slot by a new one over caller pels, released through the caller's
/// argument and table. A storage in the slot that images still hold is refused and kept.
qk_Status qip_storageWrap(qip_ImageStorage** slot, std::uint64_t argument,
                          const qk_ObjectTable* table, std::int32_t bytesPerPel, void* data,
                          std::int32_t width, std::int32_t height, std::int32_t alignment,
                          std::int32_t stride);
/// Frees the owned pel block and clears data; the object stays.
qk_Status qip_storageRelease(qip_ImageStorage* storage);
/// The library descriptor's destroy operation: frees the pels and the storage object.
qk_Status qip_storageFree(void** payloadSlot, std::uint64_t argument);
/// The library's release descriptor: argument 0, own counter, {qip_storageFree, atomic add,
/// atomic release}.
extern const qk_ObjectDescriptor qip_storageDescriptor;

/// Images.
qk_Status qip_imageInit(qip_Image* image);
/// A bound image of the whole storage (null: unbound), origin and offsets 0.
qk_Status qip_imageInitFromStorage(qip_Image* image, qip_ImageStorage* storage);
/// A new image record sharing source's storage and attached object; no pel is copied.
qk_Status qip_imageInitCopy(qip_Image* image, const qip_Image* source);
/// destination, already set up, views what source views, sharing its storage and attached object.
qk_Status qip_imageCopy(qip_Image* destination, const qip_Image* source);
/// Drops the image's storage and attached object; the pels go with the last holder.
qk_Status qip_imageRelease(qip_Image* image);
/// *isBound is 1 when the image has storage.
qk_Status qip_imageIsBound(const qip_Image* image, std::int32_t* isBound);
/// The image resolved for a routine: its storage's layout and the address of its first pel (null
/// for an unbound image).
qk_Status qip_imageGetView(qip_ImageView* view, const qip_Image* image);
/// Zeroes every field.
qk_Status qip_viewClear(qip_ImageView* view);
/// New storage laid out by qip_storageInit; `release` is accepted and not called (pel blocks go
/// back through the kernel's free). The image's old fields are overwritten, not released.
qk_Status qip_imageCreateAligned(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                                 std::int32_t height, std::int32_t alignment,
                                 qip_AllocFunction allocate, qip_ReleaseFunction release);
/// A new image of width x height pels with rows aligned to 32 bytes, from the kernel allocator.
qk_Status qip_imageCreate(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                          std::int32_t height);
/// Gives an existing image new storage; its old storage and attached object are released and
/// its origin and offsets become 0.
qk_Status qip_imageAllocate(qip_Image* image, std::int32_t bytesPerPel, std::int32_t width,
                            std::int32_t height);
/// The client rectangle: origin and size.
qk_Status qip_imageRect(const qip_Image* image, qip_Rect* rect);
/// Intersects the client rectangles of two images or views; rect and isEmpty may be null.
qk_Status qip_imageIntersect(const qip_Image* a, const qip_Image* b, qip_Rect* rect,
                             std::int32_t* isEmpty);
/// The same for two views.
qk_Status qip_imageIntersect(const qip_ImageView* a, const qip_ImageView* b, qip_Rect* rect,
                             std::int32_t* isEmpty);
/// *handle holds the attached object, or is emptied.
qk_Status qip_imageGetAttachedHandle(const qip_Image* image, qk_Handle* handle);
/// destination's attached object becomes source's.
qk_Status qip_imageCopyAttached(qip_Image* destination, const qip_Image* source);

/// Planar images: the single-image operation on the three planes in order, up to the first
/// failure.
qk_Status qip_planarImageInit(qip_PlanarImage* image);
/// Releases the three planes.
qk_Status qip_planarImageRelease(qip_PlanarImage* image);
/// Copies each plane as qip_imageCopy does.
qk_Status qip_planarImageCopy(qip_PlanarImage* destination, const qip_PlanarImage* source);
/// Sets up each plane as a copy, as qip_imageInitCopy does.
qk_Status qip_planarImageInitCopy(qip_PlanarImage* image, const qip_PlanarImage* source);
/// Zeroes each plane's view.
qk_Status qip_planarViewClear(qip_PlanarView* view);
