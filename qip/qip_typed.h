/// \file
/// Typed images: a light header over pels in client coordinates with a table of operations for its
/// pel type. Five pel types exist (8-bit, signed and unsigned 16-bit, two 32-bit types that behave
/// alike); each table has the same eight operations. Created images are one kernel block (header,
/// attributes record, pels from the next multiple of 8); windows and header clones are separate
/// header blocks that share the pels.
///
/// Sizes are computed in 64 bits: a create whose stride does not fit 32 bits, or whose block does
/// not fit the address space, answers null rather than a small block that later writes overrun.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_image.h>
#include <tqx/qip/qip_status.h>

struct qip_TypedImageType;

/// Seven words travelling with an image; no operation reads them, they are only copied.
struct qip_TypedImageAttributes {
    /// Copied with the image; no operation reads it.
    std::int32_t word0;
    /// Copied only.
    std::int32_t word1;
    /// Copied only; 1.0 by default.
    float scale0;
    /// Copied only.
    std::int32_t word3;
    /// Copied only.
    std::int32_t word4;
    /// Copied only; 1.0 by default.
    float scale1;
    /// Copied only; 1.0 by default.
    float scale2;
};
static_assert(sizeof(qip_TypedImageAttributes) == 28);

/// A pel position in client coordinates.
struct qip_TypedPoint {
    /// Column.
    std::int32_t x;
    /// Row.
    std::int32_t y;
};

/// A typed image header (see the file's comment): made by the qip_typedImageCreate* functions or a
/// type's createFromRect, window or cloneHeader, and ended with its type's free.
struct qip_TypedImage {
    /// The pel type's table of operations.
    const qip_TypedImageType* descriptor;
    qip_Rect rect;                         ///< client coordinates
    std::int32_t stride;                   ///< bytes between row starts
    qip_TypedImageAttributes* attributes;  ///< may be null
    /// Address of client pel (0, 0), kept as an integer: it may lie outside the block, and only
    /// the pels inside the rectangle are ever touched.
    std::uintptr_t data;
};

/// The table of operations of one pel type: qip_typedImage8 and its siblings.
struct qip_TypedImageType {
    /// The type's code: 0 8-bit, 1 signed 16-bit, 8 unsigned 16-bit, 2 and 9 32-bit.
    std::uint64_t typeCode;
    /// A header sharing the source's pels over the intersection of its rectangle and `rect`;
    /// destination null: a header block is allocated (null when that fails).
    qip_TypedImage* (*window)(const qip_TypedImage* source, qip_TypedImage* destination,
                              const qip_Rect* rect);
    /// Relabels the client coordinates so that the rectangle starts at (x, y); no pel moves.
    qip_TypedImage* (*setOrigin)(qip_TypedImage* image, std::int32_t x, std::int32_t y);
    /// Frees the header block (for a created image, the pels with it).
    void (*free)(qip_TypedImage* image);
    /// A created image of the rectangle's size with its origin at the rectangle's corner.
    qip_TypedImage* (*createFromRect)(const qip_Rect* rect);
    /// Every pel of the rectangle gets the low bits of `value`.
    qk_Status (*fill)(qip_TypedImage* image, std::uint32_t value);
    /// The pel at client (x, y), widened by the type's rule; no bounds check.
    std::int32_t (*getPel)(const qip_TypedImage* image, std::int32_t x, std::int32_t y);
    /// Copies the pels of the common rectangle, then the attributes. Destination null: one is
    /// created like the source (null when that fails).
    qip_TypedImage* (*copyInto)(const qip_TypedImage* source, qip_TypedImage* destination);
    /// Copies the header; the destination's attributes become `attributes`, or an embedded record
    /// when the header is allocated here, or null. A record receives the source's attributes.
    qip_TypedImage* (*cloneHeader)(const qip_TypedImage* source, qip_TypedImage* destination,
                                   qip_TypedImageAttributes* attributes);
};

/// The five types: 8-bit (code 0), signed 16-bit (1), unsigned 16-bit (8), 32-bit (2 and 9).
extern const qip_TypedImageType qip_typedImage8;
/// Signed 16-bit pels (code 1).
extern const qip_TypedImageType qip_typedImage16s;
/// Unsigned 16-bit pels (code 8).
extern const qip_TypedImageType qip_typedImage16u;
/// 32-bit pels (code 2).
extern const qip_TypedImageType qip_typedImage32;
/// 32-bit pels (code 9), the same operations as code 2.
extern const qip_TypedImageType qip_typedImage32b;

/// One create per type: rect (0, 0, width, height) clamped, the embedded default attributes.
qip_TypedImage* qip_typedImageCreate8(std::int32_t width, std::int32_t height);
/// A signed 16-bit image, as qip_typedImageCreate8.
qip_TypedImage* qip_typedImageCreate16s(std::int32_t width, std::int32_t height);
/// An unsigned 16-bit image, as qip_typedImageCreate8.
qip_TypedImage* qip_typedImageCreate16u(std::int32_t width, std::int32_t height);
/// A 32-bit image (code 2), as qip_typedImageCreate8.
qip_TypedImage* qip_typedImageCreate32(std::int32_t width, std::int32_t height);
/// A 32-bit image (code 9), as qip_typedImageCreate8.
qip_TypedImage* qip_typedImageCreate32b(std::int32_t width, std::int32_t height);

/// (0, 0, 1.0f, 0, 0, 1.0f, 1.0f).
extern const qip_TypedImageAttributes qip_typedDefaultAttributes;

/// Rectangles: width or height below 1 is empty, and the clamped forms then store both as 0.
qip_Rect* qip_typedRectSet(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           qip_Rect* out);
/// True for null or a width or height below 1.
bool qip_typedRectIsEmpty(const qip_Rect* rect);
/// Sets *point to (x, y) and answers point; null is passed through.
qip_TypedPoint* qip_typedPointSet(qip_TypedPoint* point, std::int32_t x, std::int32_t y);
/// *out becomes the common part of a and b (empty, clamped, when they do not meet); answers out.
qip_Rect* qip_typedRectIntersect(const qip_Rect* a, const qip_Rect* b, qip_Rect* out);
