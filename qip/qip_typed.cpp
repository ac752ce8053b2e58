/*
 * Implements typed images through one template, Ops, whose instantiations supply the tables that
 * an image's descriptor points to. A created image owns its pels, while window and cloneHeader
 * make headers pointing at the same pels, so the created image has to outlive them. Pels are found
 * from data, the address of client (0, 0), plus row times stride plus column times pel size;
 * setOrigin therefore changes data and the rectangle together. The window and copyInto operations
 * limit themselves to the common rectangle of their inputs.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include <tqx/kernel/qk_memory.h>
#include <tqx/qip/qip_typed.h>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The embedded attributes record follows the header; pels start at the next multiple of 8.
constexpr std::int64_t kPelOffset =
    (sizeof(qip_TypedImage) + sizeof(qip_TypedImageAttributes) + 7) / 8 * 8;

// Brings an empty rectangle to one form: if either side is below 1 both become 0, so 5 by -2 is
// stored as 0 by 0 with its corner kept. The sides arrive in 64 bits and must fit 32 bits when
// positive; an intersection is no larger than its inputs, so it does.
qip_Rect clamped(std::int32_t x, std::int32_t y, std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return qip_Rect{x, y, 0, 0};
    return qip_Rect{x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// Address arithmetic wraps modulo 2^64 on purpose: client (0, 0) may lie far outside the block,
// and only addresses of pels inside the rectangle are ever dereferenced.
std::uintptr_t pelAddress(const qip_TypedImage* image, std::int32_t x, std::int32_t y,
                          std::int32_t size) {
    // With a stride of 16, client row -1 adds 2^64 - 16 on a 64-bit platform, which is the same as
    // stepping back 16 bytes.
    return image->data +
           static_cast<std::uintptr_t>(static_cast<std::int64_t>(y)) *
               static_cast<std::uintptr_t>(static_cast<std::int64_t>(image->stride)) +
           static_cast<std::uintptr_t>(static_cast<std::int64_t>(x)) *
               static_cast<std::uintptr_t>(size);
}

// Allocates a header with extra bytes behind it, or answers null on failure. No field is set here,
// so a caller has to fill all five before handing the header out.
qip_TypedImage* allocateHeader(std::int64_t extra) {
    void* block = nullptr;
    if (qk_failed(
            qk_allocBuffer(static_cast<std::int64_t>(sizeof(qip_TypedImage)) + extra, &block)))
        return nullptr;
    return static_cast<qip_TypedImage*>(block);
}

// Gives the bytes per pel for a type code, and 0 for a null or unknown type, which matches no real
// pel size. The cases must agree with the codes passed to Ops::table further down.
std::int32_t pelSize(const qip_TypedImageType* type) {
    if (type == nullptr) return 0;
    switch (type->typeCode) {
        case 0:
            return 1;
        case 1:
        case 8:
            return 2;
        case 2:
        case 9:
            return 4;
    }
    return 0;
}

template <class Pel>
std::int32_t widen(Pel pel) {
    // The value 0xFFFF comes back as -1 from a signed 16-bit pel and as 65535 from an unsigned
    // one; a 32-bit pel keeps its bits, so 0xFFFFFFFF becomes -1.
    if constexpr (sizeof(Pel) == 4)
        return static_cast<std::int32_t>(pel);
    else
        return pel;  // sign- or zero-extended by the pel type
}

// The operations of one pel type; `Type` is the table an image it creates points to.
template <class Pel, const qip_TypedImageType* Type>
struct Ops {
    static constexpr std::int32_t kSize = sizeof(Pel);

    static qip_TypedImage* create(std::int32_t width, std::int32_t height) {
        // Negative sizes count as 0, so the result is still a valid image with a header, a record
        // and no pels.
        const std::int64_t w = std::max<std::int64_t>(width, 0);
        const std::int64_t h = std::max<std::int64_t>(height, 0);
        // Rows are padded to a multiple of 8 bytes: five 16-bit pels take 10 bytes and get a
        // stride of 16.
        const std::int64_t stride = (w * kSize + 7) / 8 * 8;
        // The padding alone can pass the limit: a width of 2147483647 one-byte pels rounds up to
        // 2147483648, which the 32-bit stride field cannot hold.
        if (stride > kInt32Max) return nullptr;
        // At most 2^31 * 2^31 bytes of pels: the sum stays far below 2^63.
        qip_TypedImage* image =
            allocateHeader(kPelOffset - std::int64_t{sizeof(qip_TypedImage)} + stride * h);
        if (image == nullptr) return nullptr;
        // The record sits directly behind the header in the same block, so it is freed with the
        // image.
        auto* attributes = reinterpret_cast<qip_TypedImageAttributes*>(image + 1);
        *attributes = qip_typedDefaultAttributes;
        image->descriptor = Type;
        image->rect = clamped(0, 0, w, h);
        image->stride = static_cast<std::int32_t>(stride);
        image->attributes = attributes;
        // The rectangle starts at (0, 0) here, so the first stored pel is also client (0, 0).
        image->data = reinterpret_cast<std::uintptr_t>(image) + kPelOffset;
        return image;
    }

    static qip_TypedImage* setOrigin(qip_TypedImage* image, std::int32_t x, std::int32_t y) {
        if (image == nullptr) return nullptr;
        // Both differences need the old corner, so they come before the rectangle is changed.
        // Moving 2-byte pels from (0, 0) to (10, 0) gives dx = -10 and takes 20 off data; client
        // (10, 0) then has the address that (0, 0) had.
        const std::int64_t dy = std::int64_t{image->rect.y} - y;
        const std::int64_t dx = std::int64_t{image->rect.x} - x;
        image->data += static_cast<std::uintptr_t>(dy) *
                           static_cast<std::uintptr_t>(std::int64_t{image->stride}) +
                       static_cast<std::uintptr_t>(dx) * kSize;
        image->rect.x = x;
        image->rect.y = y;
        return image;
    }

    static qip_TypedImage* createFromRect(const qip_Rect* rect) {
        if (rect == nullptr) return nullptr;
        // A failed create needs no test, because setOrigin passes null through.
        return setOrigin(create(rect->width, rect->height), rect->x, rect->y);
    }

    static qip_TypedImage* window(const qip_TypedImage* source, qip_TypedImage* destination,
                                  const qip_Rect* rect) {
        if (source == nullptr || rect == nullptr) return nullptr;
        qip_Rect common;
        qip_typedRectIntersect(&source->rect, rect, &common);
        // No room for a record is requested: the window points at the source's own attributes,
        // which must therefore live as long as the window does.
        if (destination == nullptr) destination = allocateHeader(0);
        if (destination == nullptr) return nullptr;
        // The source is copied first because the destination may be the same header. Its data is
        // taken over unchanged, since the window keeps the source's client coordinates and only
        // its rectangle shrinks.
        const qip_TypedImage from = *source;
        destination->descriptor = from.descriptor;
        destination->rect = common;
        destination->stride = from.stride;
        destination->attributes = from.attributes;
        destination->data = from.data;
        return destination;
    }

    static qk_Status fill(qip_TypedImage* image, std::uint32_t value) {
        if (image == nullptr) return qip_kBadImageArgument;
        const qip_Rect r = image->rect;
        if (qip_typedRectIsEmpty(&r)) return qip_kOk;
        const std::uintptr_t first = pelAddress(image, r.x, r.y, kSize);
        if constexpr (kSize == 1) {
            return qk_fill2D(static_cast<std::uint8_t>(value), r.width, r.height, image->stride,
                             reinterpret_cast<void*>(first));
        } else {
            // Keeps the low bits only: 0x12345678 fills 16-bit pels with 0x5678. The pels are
            // written with memcpy, which asks nothing of the row's alignment.
            const Pel pel = static_cast<Pel>(value);
            for (std::int32_t y = 0; y < r.height; ++y) {
                auto* row = reinterpret_cast<unsigned char*>(
                    first + static_cast<std::uintptr_t>(std::int64_t{y} * image->stride));
                for (std::int32_t x = 0; x < r.width; ++x)
                    std::memcpy(row + std::int64_t{x} * kSize, &pel, kSize);
            }
            return qip_kOk;
        }
    }

    static std::int32_t getPel(const qip_TypedImage* image, std::int32_t x, std::int32_t y) {
        // The caller must pass a non-null image and a point inside its rectangle.
        Pel pel;
        std::memcpy(&pel, reinterpret_cast<const void*>(pelAddress(image, x, y, kSize)), kSize);
        return widen(pel);
    }

    static qip_TypedImage* copyInto(const qip_TypedImage* source, qip_TypedImage* destination) {
        if (source == nullptr) return nullptr;
        // A destination of another pel size would be written past its rows.
        if (destination != nullptr && pelSize(destination->descriptor) != kSize) return nullptr;
        const bool created = destination == nullptr;
        if (created) destination = createFromRect(&source->rect);
        if (destination == nullptr) return nullptr;
        qip_Rect common;
        qip_typedRectIntersect(&source->rect, &destination->rect, &common);
        if (!qip_typedRectIsEmpty(&common)) {
            const qk_Status s = qk_copy2D(
                common.width * kSize, common.height, source->stride, destination->stride,
                reinterpret_cast<const void*>(pelAddress(source, common.x, common.y, kSize)),
                reinterpret_cast<void*>(pelAddress(destination, common.x, common.y, kSize)));
            if (qk_failed(s)) {
                // Only a destination made here is released; one passed in stays with the caller.
                if (created) free(destination);
                return nullptr;
            }
        }
        // The record is copied by value, even when the rectangles do not meet. A destination
        // without a record stays without one, images sharing one record need no copy, and a source
        // without a record supplies the defaults.
        if (destination->attributes != nullptr && destination->attributes != source->attributes)
            *destination->attributes =
                source->attributes != nullptr ? *source->attributes : qip_typedDefaultAttributes;
        return destination;
    }

    static qip_TypedImage* cloneHeader(const qip_TypedImage* source, qip_TypedImage* destination,
                                       qip_TypedImageAttributes* attributes) {
        if (source == nullptr) return nullptr;
        // Header and record are both read before any write, so destination may be the source
        // itself and attributes may be the source's own record.
        const qip_TypedImage from = *source;
        const qip_TypedImageAttributes record =
            from.attributes != nullptr ? *from.attributes : qip_typedDefaultAttributes;
        qip_TypedImageAttributes* target = attributes;
        if (destination == nullptr) {
            destination =
                allocateHeader(attributes == nullptr ? sizeof(qip_TypedImageAttributes) : 0);
            if (destination == nullptr) return nullptr;
            if (attributes == nullptr)
                target = reinterpret_cast<qip_TypedImageAttributes*>(destination + 1);
        }
        destination->descriptor = from.descriptor;
        destination->rect = from.rect;
        destination->stride = from.stride;
        destination->data = from.data;
        destination->attributes = target;
        if (target != nullptr) *target = record;
        return destination;
    }

    // Releases the block that starts at the header. For a window or clone that leaves the shared
    // pels alone; for a created image it ends the pels that windows and clones still point at. A
    // local pointer is used because qk_free takes the address of one.
    static void free(qip_TypedImage* image) {
        void* block = image;
        qk_free(&block);
    }

    static constexpr qip_TypedImageType table(std::uint64_t code) {
        // The order must follow the fields of qip_TypedImageType, as the entries are matched by
        // position.
        return qip_TypedImageType{code, window, setOrigin, free,       createFromRect,
                                  fill, getPel, copyInto,  cloneHeader};
    }
};

using Ops8 = Ops<std::uint8_t, &qip_typedImage8>;
using Ops16s = Ops<std::int16_t, &qip_typedImage16s>;
using Ops16u = Ops<std::uint16_t, &qip_typedImage16u>;
using Ops32 = Ops<std::uint32_t, &qip_typedImage32>;
using Ops32b = Ops<std::uint32_t, &qip_typedImage32b>;

}  // namespace

const qip_TypedImageAttributes qip_typedDefaultAttributes = {0, 0, 1.0f, 0, 0, 1.0f, 1.0f};

// Each table and its Ops type refer to each other: the template takes the table's address, and
// create stores it as the new image's descriptor.
const qip_TypedImageType qip_typedImage8 = Ops8::table(0);
const qip_TypedImageType qip_typedImage16s = Ops16s::table(1);
const qip_TypedImageType qip_typedImage16u = Ops16u::table(8);
const qip_TypedImageType qip_typedImage32 = Ops32::table(2);
const qip_TypedImageType qip_typedImage32b = Ops32b::table(9);

qip_TypedImage* qip_typedImageCreate8(std::int32_t width, std::int32_t height) {
    return Ops8::create(width, height);
}
qip_TypedImage* qip_typedImageCreate16s(std::int32_t width, std::int32_t height) {
    return Ops16s::create(width, height);
}
qip_TypedImage* qip_typedImageCreate16u(std::int32_t width, std::int32_t height) {
    return Ops16u::create(width, height);
}
qip_TypedImage* qip_typedImageCreate32(std::int32_t width, std::int32_t height) {
    return Ops32::create(width, height);
}
qip_TypedImage* qip_typedImageCreate32b(std::int32_t width, std::int32_t height) {
    return Ops32b::create(width, height);
}

qip_Rect* qip_typedRectSet(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           qip_Rect* out) {
    if (out != nullptr) *out = clamped(x, y, width, height);
    return out;
}

bool qip_typedRectIsEmpty(const qip_Rect* rect) {
    return rect == nullptr || rect->width < 1 || rect->height < 1;
}

qip_TypedPoint* qip_typedPointSet(qip_TypedPoint* point, std::int32_t x, std::int32_t y) {
    if (point != nullptr) *point = qip_TypedPoint{x, y};
    return point;
}

qip_Rect* qip_typedRectIntersect(const qip_Rect* a, const qip_Rect* b, qip_Rect* out) {
    // A null input leaves *out unwritten, so callers must not read it in that case.
    if (a == nullptr || b == nullptr || out == nullptr) return out;
    // Edges in 64 bits: x + width may pass the 32-bit range.
    const std::int32_t x0 = std::max(a->x, b->x), y0 = std::max(a->y, b->y);
    // For x 0, width 10 and x 6, width 10 the edges are 6 and 10, giving width 4. When the inputs
    // do not meet, the difference is 0 or negative and clamped turns it into an empty rectangle.
    // The result is written last, so out may be a or b.
    const std::int64_t x1 = std::min(std::int64_t{a->x} + a->width, std::int64_t{b->x} + b->width);
    const std::int64_t y1 =
        std::min(std::int64_t{a->y} + a->height, std::int64_t{b->y} + b->height);
    *out = clamped(x0, y0, x1 - x0, y1 - y0);
    return out;
}
