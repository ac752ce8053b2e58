// Typed images: strides and sizes of the five types, the client coordinates of created images and
// windows, fills that stay inside the rectangle, copies and header clones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include <tqx/qip/qip_typed.h>

namespace {

struct TypeCase {
    const char* name;
    const qip_TypedImageType* type;
    qip_TypedImage* (*create)(std::int32_t, std::int32_t);
    std::uint64_t code;
    std::int32_t size;
    std::int32_t width10Stride;  // stride of a width-10 image
    std::int32_t ffffPel;        // getPel of a pel holding the bytes FF FF (and zeros above)
};

// Strides round the row up to a multiple of 8 bytes: ten pels take 10, 20 or 40 bytes and give 16,
// 24 or 40. The last column shows the widening: the same two bytes read as -1 for S16 and 65535
// for U16, and as the low half of a 32-bit pel for the last two.
const TypeCase kTypes[] = {
    {"U8", &qip_typedImage8, qip_typedImageCreate8, 0, 1, 16, 0xFF},
    {"S16", &qip_typedImage16s, qip_typedImageCreate16s, 1, 2, 24, -1},
    {"U16", &qip_typedImage16u, qip_typedImageCreate16u, 8, 2, 24, 65535},
    {"W32", &qip_typedImage32, qip_typedImageCreate32, 2, 4, 40, 0xFFFF},
    {"W32b", &qip_typedImage32b, qip_typedImageCreate32b, 9, 4, 40, 0xFFFF},
};

class TypedImages : public ::testing::TestWithParam<TypeCase> {};

// A created image is one block: the header, the attribute record, padding to a multiple of 8, then
// the pels. Use this only on images from a create or createFromRect call; a window or cloned
// header has its pels in another image's block.
unsigned char* pelArea(qip_TypedImage* created) {
    const std::size_t offset =
        (sizeof(qip_TypedImage) + sizeof(qip_TypedImageAttributes) + 7) / 8 * 8;
    return reinterpret_cast<unsigned char*>(created) + offset;
}

TEST_P(TypedImages, CreateSetsStrideRectangleAndDefaultAttributes) {
    const TypeCase c = GetParam();
    qip_TypedImage* image = c.create(10, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->descriptor, c.type);
    EXPECT_EQ(image->descriptor->typeCode, c.code);
    EXPECT_EQ(image->stride, c.width10Stride);
    EXPECT_EQ(image->rect.x, 0);
    EXPECT_EQ(image->rect.width, 10);
    EXPECT_EQ(image->rect.height, 2);
    EXPECT_EQ(image->data, reinterpret_cast<std::uintptr_t>(pelArea(image)));
    EXPECT_EQ(image->data % 8, 0u);
    ASSERT_NE(image->attributes, nullptr);
    EXPECT_EQ(std::memcmp(image->attributes, &qip_typedDefaultAttributes,
                          sizeof(qip_TypedImageAttributes)),
              0);
    EXPECT_EQ(image->attributes->word0, 0);
    EXPECT_EQ(image->attributes->scale0, 1.0f);
    EXPECT_EQ(image->attributes->word4, 0);
    EXPECT_EQ(image->attributes->scale2, 1.0f);

    // getPel widens by the type's rule.
    std::memset(pelArea(image), 0, 8);
    // Eight zeroed bytes cover the widest pel, so a 32-bit pel reads 0x0000FFFF, while a one-byte
    // pel gets a single FF. The low bytes come first, which assumes a little-endian machine.
    std::memset(pelArea(image), 0xFF, c.size < 2 ? 1 : 2);
    EXPECT_EQ(c.type->getPel(image, 0, 0), c.ffffPel);
    c.type->free(image);

    // Width 3 of 32-bit pels is 12 bytes, padded to 16; width 0 is empty.
    qip_TypedImage* narrow = c.create(3, 1);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->stride, (3 * c.size + 7) / 8 * 8);
    c.type->free(narrow);
    for (std::int32_t w : {0, -4}) {
        qip_TypedImage* empty = c.create(w, 5);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->stride, 0);
        // ORing the fields gives 0 only when all four are 0, so the requested height of 5 must be
        // dropped as well.
        EXPECT_EQ(empty->rect.x | empty->rect.y | empty->rect.width | empty->rect.height, 0);
        c.type->free(empty);
    }
    // A stride that no 32-bit integer holds answers null, never a wrapped small block.
    EXPECT_EQ(c.create(std::numeric_limits<std::int32_t>::max(), 1), nullptr);
}

TEST_P(TypedImages, CreateFromRectAndWindowKeepClientCoordinates) {
    const TypeCase c = GetParam();
    const qip_Rect r{5, 7, 4, 3};
    qip_TypedImage* image = c.type->createFromRect(&r);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->rect.x, 5);
    EXPECT_EQ(image->rect.y, 7);
    EXPECT_EQ(image->rect.width, 4);
    EXPECT_EQ(image->rect.height, 3);
    std::memset(pelArea(image), 0, 8);
    // The first byte of the pel area belongs to client (5, 7), the rectangle's corner. 0x2A fits
    // in one byte with the top bit clear, so all five types widen it to the same value.
    pelArea(image)[0] = 0x2A;
    EXPECT_EQ(c.type->getPel(image, 5, 7), 0x2A);

    // The request is larger than the image, so the window is clipped to 5, 7, 4, 3. It shares the
    // image's pels and attribute record instead of copying them, and is therefore freed before the
    // image.
    const qip_Rect all{0, 0, 100, 100};
    qip_TypedImage* window = c.type->window(image, nullptr, &all);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->rect.x, 5);
    EXPECT_EQ(window->rect.y, 7);
    EXPECT_EQ(window->rect.width, 4);
    EXPECT_EQ(window->rect.height, 3);
    EXPECT_EQ(window->data, image->data);
    EXPECT_EQ(window->attributes, image->attributes);
    // A window that does not meet the image is empty.
    const qip_Rect away{50, 50, 3, 3};
    qip_TypedImage onStack{};
    ASSERT_EQ(c.type->window(image, &onStack, &away), &onStack);
    EXPECT_TRUE(qip_typedRectIsEmpty(&onStack.rect));
    EXPECT_EQ(onStack.rect.width | onStack.rect.height, 0);

    // Relabelling moves no pel: the pel that was client (5, 7) is now client (0, 0).
    ASSERT_EQ(c.type->setOrigin(window, 0, 0), window);
    EXPECT_EQ(c.type->getPel(window, 0, 0), 0x2A);
    c.type->free(window);
    c.type->free(image);
}

TEST_P(TypedImages, FillTouchesOnlyTheRectangle) {
    const TypeCase c = GetParam();
    qip_TypedImage* image = c.create(8, 6);
    ASSERT_NE(image, nullptr);
    std::memset(pelArea(image), 0xA5, static_cast<std::size_t>(image->stride) * 6);
    qip_TypedImage inner{};
    const qip_Rect r{2, 1, 3, 4};
    ASSERT_EQ(c.type->window(image, &inner, &r), &inner);
    ASSERT_EQ(c.type->fill(&inner, 0x01020304u), qip_kOk);
    // The fill value is cut to the pel size from the low end: 0x01020304 becomes 0x04 in 8 bits
    // and 0x0304 in 16. Four different bytes make a wrong cut or byte order visible.
    const std::uint32_t wanted = c.size == 1 ? 0x04u : c.size == 2 ? 0x0304u : 0x01020304u;
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t x = 0; x < 8; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 1 && y < 5;
            std::uint32_t pel = 0;
            std::memcpy(&pel, pelArea(image) + y * image->stride + x * c.size, c.size);
            const std::uint32_t guard = c.size == 1 ? 0xA5u : c.size == 2 ? 0xA5A5u : 0xA5A5A5A5u;
            EXPECT_EQ(pel, in ? wanted : guard) << x << "," << y;
        }
    // The guard bytes of each row's padding stay too.
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t b = 8 * c.size; b < image->stride; ++b)
            EXPECT_EQ(pelArea(image)[y * image->stride + b], 0xA5);
    const qip_Rect none{0, 0, 0, 0};
    ASSERT_EQ(c.type->window(image, &inner, &none), &inner);
    EXPECT_EQ(c.type->fill(&inner, 0), qip_kOk);
    EXPECT_EQ(c.type->fill(nullptr, 0), qip_kBadImageArgument);
    c.type->free(image);
}

TEST_P(TypedImages, CopyIntoCopiesTheCommonRectangleThenTheAttributes) {
    const TypeCase c = GetParam();
    const qip_Rect sr{0, 0, 4, 4};
    qip_TypedImage* source = c.type->createFromRect(&sr);
    ASSERT_NE(source, nullptr);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x) {
            // Each pel holds 10 * y + x, so its value names its source position: 23 was at (3, 2).
            // The largest is 33, which fits all five types.
            const std::uint32_t v = static_cast<std::uint32_t>(10 * y + x);
            std::memcpy(pelArea(source) + y * source->stride + x * c.size, &v, c.size);
        }
    source->attributes->word1 = 77;

    // No destination: one like the source, same origin.
    qip_TypedImage* copy = c.type->copyInto(source, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rect.width, 4);
    EXPECT_EQ(c.type->getPel(copy, 3, 2), 23);
    EXPECT_EQ(copy->attributes->word1, 77);
    c.type->free(copy);

    // Overlapping rectangles: only the common pels change.
    const qip_Rect dr{2, 2, 4, 4};
    // Client columns and rows 2 to 5 meet the source's 0 to 3 in 2 to 3. There the source values
    // replace 99, matched by client position and not by array index; (4, 2) and (2, 4) lie outside
    // the source and keep 99.
    qip_TypedImage* destination = c.type->createFromRect(&dr);
    ASSERT_NE(destination, nullptr);
    ASSERT_EQ(c.type->fill(destination, 99), qip_kOk);
    ASSERT_EQ(c.type->copyInto(source, destination), destination);
    EXPECT_EQ(c.type->getPel(destination, 2, 2), 22);
    EXPECT_EQ(c.type->getPel(destination, 3, 3), 33);
    EXPECT_EQ(c.type->getPel(destination, 4, 2), 99);
    EXPECT_EQ(c.type->getPel(destination, 2, 4), 99);
    c.type->free(destination);

    // Disjoint rectangles: no pel, but the attributes still.
    const qip_Rect farRect{40, 40, 2, 2};
    qip_TypedImage* apart = c.type->createFromRect(&farRect);
    ASSERT_NE(apart, nullptr);
    ASSERT_EQ(c.type->fill(apart, 5), qip_kOk);
    ASSERT_EQ(c.type->copyInto(source, apart), apart);
    EXPECT_EQ(c.type->getPel(apart, 40, 40), 5);
    EXPECT_EQ(apart->attributes->word1, 77);
    // A source without attributes gives the default record.
    qip_TypedImage bare = *source;
    // The header copy still shares the source's pels; only its own attribute pointer is cleared,
    // so source keeps its record. word1 going from 77 to 0 shows that apart's old record is
    // overwritten, not left alone.
    bare.attributes = nullptr;
    ASSERT_EQ(c.type->copyInto(&bare, apart), apart);
    EXPECT_EQ(apart->attributes->word1, 0);
    EXPECT_EQ(apart->attributes->scale1, 1.0f);
    c.type->free(apart);
    c.type->free(source);
}

// Which attribute record the clone gets depends on the two optional arguments. In all the cases
// the pels stay shared, so the source must outlive the clones.
TEST_P(TypedImages, CloneHeaderAttributeCases) {
    const TypeCase c = GetParam();
    qip_TypedImage* source = c.create(6, 3);
    ASSERT_NE(source, nullptr);
    source->attributes->word3 = 31;

    // No destination, no record: an allocated header with an embedded copy.
    qip_TypedImage* clone = c.type->cloneHeader(source, nullptr, nullptr);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->data, source->data);
    EXPECT_EQ(clone->stride, source->stride);
    EXPECT_EQ(clone->rect.width, 6);
    ASSERT_NE(clone->attributes, nullptr);
    EXPECT_NE(clone->attributes, source->attributes);
    EXPECT_EQ(clone->attributes->word3, 31);
    c.type->free(clone);

    // A record passed in receives the copy.
    qip_TypedImageAttributes record{};
    qip_TypedImage header{};
    ASSERT_EQ(c.type->cloneHeader(source, &header, &record), &header);
    EXPECT_EQ(header.attributes, &record);
    EXPECT_EQ(record.word3, 31);

    // A destination and no record: no attributes.
    qip_TypedImage plain{};
    ASSERT_EQ(c.type->cloneHeader(source, &plain, nullptr), &plain);
    EXPECT_EQ(plain.attributes, nullptr);
    EXPECT_EQ(plain.data, source->data);
    // ... and cloning that header into a record gives the default.
    ASSERT_EQ(c.type->cloneHeader(&plain, &header, &record), &header);
    // record still held 31 from the earlier clone, so the 0 must come from the default being
    // written over it.
    EXPECT_EQ(record.word3, 0);
    EXPECT_EQ(record.scale0, 1.0f);
    c.type->free(source);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TypedImages, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TypedImageEdges, SetOriginFarAwayKeepsPelsReachable) {
    // Client (0, 0) lies far outside the block; the address arithmetic wraps, pels do not move.
    qip_TypedImage* image = qip_typedImageCreate16u(3, 2);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(qip_typedImage16u.fill(image, 0x1234), qip_kOk);
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    // With width 3 the columns run from big - 2 to big itself, so the exclusive right edge is big
    // + 1 and does not fit 32 bits. Code that handles these rectangles must compute edges in a
    // wider type.
    ASSERT_EQ(qip_typedImage16u.setOrigin(image, big - 2, -big), image);
    EXPECT_EQ(qip_typedImage16u.getPel(image, big - 1, -big + 1), 0x1234);
    qip_TypedImage* copy = qip_typedImage16u.copyInto(image, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rect.x, big - 2);
    EXPECT_EQ(qip_typedImage16u.getPel(copy, big, -big + 1), 0x1234);
    qip_typedImage16u.free(copy);
    qip_typedImage16u.free(image);
}

// Both rectangles are 4 by 4, so the pel size alone causes the first refusal. A null result leaves
// both images with the caller, who still frees them.
TEST(TypedImageEdges, CopyIntoRefusesADestinationOfAnotherPelSize) {
    qip_TypedImage* wide = qip_typedImageCreate32(4, 4);
    qip_TypedImage* narrow = qip_typedImageCreate8(4, 4);
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(qip_typedImage32.copyInto(wide, narrow), nullptr);
    EXPECT_EQ(qip_typedImage32.copyInto(nullptr, narrow), nullptr);
    qip_typedImage8.free(narrow);
    qip_typedImage32.free(wide);
}

TEST(TypedRects, ClampIntersectAndPoints) {
    qip_Rect r;
    // A zero width empties the whole rectangle: the height of 9 becomes 0 too, while the origin is
    // kept.
    ASSERT_EQ(qip_typedRectSet(3, 4, 0, 9, &r), &r);
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(r.width | r.height, 0);
    EXPECT_TRUE(qip_typedRectIsEmpty(&r));
    qip_typedRectSet(0, 0, 10, 10, &r);
    EXPECT_FALSE(qip_typedRectIsEmpty(&r));
    const qip_Rect b{5, -3, 100, 6};
    qip_Rect out;
    // In x, 0 to 10 meets 5 to 105 in 5 to 10; in y, 0 to 10 meets -3 to 3 in 0 to 3, which gives
    // 5 by 3.
    ASSERT_EQ(qip_typedRectIntersect(&r, &b, &out), &out);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 3);
    // Edges past the 32-bit range meet correctly.
    const qip_Rect huge{std::numeric_limits<std::int32_t>::max() - 1, 0, 10, 1};
    const qip_Rect other{std::numeric_limits<std::int32_t>::max() - 5, 0, 10, 1};
    // With M as the largest 32-bit value, the right edges are M + 9 and M + 5 and the later start
    // is M - 1, so the width is 6. Edges wrapped to 32 bits would be negative and make the overlap
    // look empty.
    qip_typedRectIntersect(&huge, &other, &out);
    EXPECT_EQ(out.width, 6);
    qip_TypedPoint p;
    ASSERT_EQ(qip_typedPointSet(&p, -2, 8), &p);
    EXPECT_EQ(p.x, -2);
    EXPECT_EQ(p.y, 8);
}

}  // namespace
