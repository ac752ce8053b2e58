// Grey acquired images: the factory's codes, the width rule, the bytes of every layout into 8-
// and 16-bit grey, windows at odd columns over odd pitches, what is shared and what is copied,
// and the remote-root rules. Expected values are written from the layouts, not from the code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/internal/grey_kernels.h>

#include "kept_pels.h"
#include "tests/std/thrown.h"

namespace {

using Image = std::unique_ptr<qc_AcqImage>;

// An 8-bit buffer over `bytes` (rows of `pitch` bytes, each `width` long), borrowed.
qcPelBuffer<q_UInt8> over(std::vector<q_UInt8>& bytes, q_Int32 width, q_Int32 height,
                          q_Int32 pitch) {
    return qcPelBuffer<q_UInt8>(new qcPelRoot<q_UInt8>(width, height, pitch, bytes.data(), 1));
}

Image make(const qcPelBuffer<q_UInt8>& pels, q_Int32 code) {
    return Image(qf_makeAcqImage(pels, code));
}

template <class T>
std::vector<T> rowOf(const qcPelBuffer<T>& b, q_Int32 row) {
    const T* p = b.rowPointer(b.window().y0() + row);
    return std::vector<T>(p, p + b.window().width());
}

TEST(GreyImages, FactoryRefusesCodesOfNoByteLayout) {
    std::vector<q_UInt8> bytes(64);
    const qcPelBuffer<q_UInt8> pels = over(bytes, 8, 8, 8);
    for (q_Int32 code : {0, 3, 4, 12, 20, 21, 22, -1}) {
        SCOPED_TRACE(code);
        tqx::test::expectThrows<qcAcqImage::NotSupported>([&] { make(pels, code); },
                                                          [&](const qcAcqImage::NotSupported& e) {
                                                              EXPECT_EQ(0x100009D0u, e.code());
                                                              EXPECT_TRUE(e.message().empty());
                                                          });
    }
    for (q_Int32 code : {1, 2, 13, 14, 16, 17, 18, 19}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(static_cast<q_UInt32>(code), make(pels, code)->formatCode());
    }
}

TEST(GreyImages, TwoByteLayoutsNeedAnEvenWidth) {
    std::vector<q_UInt8> bytes(641 * 2);
    for (q_Int32 code : {2, 13, 14, 16, 17}) {
        SCOPED_TRACE(code);
        tqx::test::expectThrows<qcAcqImage::NotSupported>(
            [&] { make(over(bytes, 641, 2, 641), code); },
            [&](const qcAcqImage::NotSupported& e) {
                EXPECT_EQ(L"Invalid Image Width", e.message());
            });
        const Image image = make(over(bytes, 640, 2, 641), code);
        EXPECT_EQ(320, image->toGrey8().window().width());
        EXPECT_EQ(320, image->toGrey16().window().width());
    }
    // The packed layouts count pels: any width will do.
    EXPECT_NO_THROW(make(over(bytes, 641, 1, 641), 18));
}

TEST(GreyImages, TwoByteValuesTo8And16Bits) {
    const struct {
        q_Int32 code;
        q_UInt8 b0, b1;
        q_UInt8 grey8;
        q_UInt16 grey16;
    } cases[] = {
        {2, 0x34, 0x12, 0x12, 0x1234},  {16, 0x34, 0x12, 0x34, 0x3412},
        {13, 0xFF, 0x03, 255, 1023},    {14, 0xFF, 0x0F, 255, 4095},
        {17, 0xFF, 0x3F, 255, 16383},   {13, 0x00, 0x04, 0x00, 1024},  // bits above 10 kept
        {13, 0xFF, 0x0F, 0xFF, 0x0FFF}, {14, 0x10, 0x00, 0x01, 0x0010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<q_UInt8> bytes;
        for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {c.b0, c.b1});
        const Image image = make(over(bytes, 8, 1, 8), c.code);
        EXPECT_EQ(std::vector<q_UInt8>(4, c.grey8), rowOf(image->toGrey8(), 0));
        EXPECT_EQ(std::vector<q_UInt16>(4, c.grey16), rowOf(image->toGrey16(), 0));
    }
}

TEST(GreyImages, TwoByteFramesTo8BitsWholeOrRowByRow) {
    // Rows without gaps on both sides go through the kernel as one run, others row by row (a
    // padded source, an output pitch above the width, a window): every pel as the layout says.
    std::mt19937 random(16);
    const struct {
        q_Int32 pels, padBytes, windowX;
    } cases[] = {{64, 0, 0}, {640, 0, 0}, {64, 6, 0}, {40, 0, 0}, {64, 0, 2}, {33, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pels * 1000 + c.padBytes * 10 + c.windowX);
        const q_Int32 height = 5, rowBytes = 2 * c.pels, pitch = rowBytes + c.padBytes;
        std::vector<q_UInt8> bytes(static_cast<std::size_t>(pitch) * height);
        for (q_UInt8& b : bytes) b = static_cast<q_UInt8>(random());
        qcPelBuffer<q_UInt8> pels = over(bytes, rowBytes, height, pitch);
        pels.selectSubWindow(2 * c.windowX, 0, rowBytes - 4 * c.windowX, height);
        const Image image = make(pels, 14);  // 12 bits, little-endian: 8 bits from bit 4
        const qcPelBuffer<q_UInt8> g8 = image->toGrey8();
        for (q_Int32 r = 0; r < height; ++r) {
            std::vector<q_UInt8> want;
            for (q_Int32 x = c.windowX; x < c.pels - c.windowX; ++x) {
                const q_UInt8* p = &bytes[static_cast<std::size_t>(r * pitch + 2 * x)];
                want.push_back(static_cast<q_UInt8>((p[0] | p[1] << 8) >> 4));
            }
            ASSERT_EQ(want, rowOf(g8, r)) << "row " << r;
        }
    }
}

// Stream pels of the packed layouts written from their description: P0 in b0 and the low bits
// of b1, P1 in b2 and b1's upper half.
void packStream(std::vector<q_UInt8>& bytes, const std::vector<q_UInt16>& pels, int bits) {
    bytes.assign((pels.size() + 1) / 2 * 3, 0);
    const int low = bits - 8;
    for (std::size_t n = 0; n < pels.size(); ++n) {
        q_UInt8* g = &bytes[n / 2 * 3];
        const q_UInt16 v = pels[n];
        if (n % 2 == 0) {
            g[0] = static_cast<q_UInt8>(v >> low);
            g[1] |= static_cast<q_UInt8>(v & ((1 << low) - 1));
        } else {
            g[2] = static_cast<q_UInt8>(v >> low);
            g[1] |= static_cast<q_UInt8>((v & ((1 << low) - 1)) << 4);
        }
    }
}

TEST(GreyImages, PackedGroupsUnpackAsTheLayoutsSay) {
    const struct {
        q_Int32 code;
        std::vector<q_UInt8> group;
        q_UInt16 p0, p1;
        q_UInt8 g0, g1;
    } cases[] = {{18, {0xFF, 0x21, 0x80}, 0x3FD, 0x202, 0xFF, 0x80},
                 {19, {0xAB, 0xCD, 0xEF}, 0xABD, 0xEFC, 0xAB, 0xEF}};
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        const Image image = make(over(c.group, 2, 1, 2), c.code);
        EXPECT_EQ((std::vector<q_UInt16>{c.p0, c.p1}), rowOf(image->toGrey16(), 0));
        EXPECT_EQ((std::vector<q_UInt8>{c.g0, c.g1}), rowOf(image->toGrey8(), 0));
    }
}

TEST(GreyImages, PackedWindowsFollowTheStreamAcrossRows) {
    // A window from column 1 over 4-pel rows: an even pitch starts every row at P1, an odd one
    // alternates between P1 and P0.
    for (q_Int32 pitch : {4, 5}) {
        for (int bits : {10, 12}) {
            SCOPED_TRACE(pitch * 100 + bits);
            const q_Int32 height = 3;
            std::vector<q_UInt16> stream(static_cast<std::size_t>(pitch * height));
            for (std::size_t n = 0; n < stream.size(); ++n)
                stream[n] = static_cast<q_UInt16>((n * 37 + 5) % (1u << bits));
            std::vector<q_UInt8> bytes;
            packStream(bytes, stream, bits);
            qcPelBuffer<q_UInt8> pels = over(bytes, 4, height, pitch);
            pels.selectSubWindow(1, 0, 3, height);
            const Image image = make(pels, bits == 10 ? 18 : 19);
            const qcPelBuffer<q_UInt16> g16 = image->toGrey16();
            const qcPelBuffer<q_UInt8> g8 = image->toGrey8();
            for (q_Int32 r = 0; r < height; ++r) {
                std::vector<q_UInt16> want16;
                std::vector<q_UInt8> want8;
                for (q_Int32 x = 1; x < 4; ++x) {
                    const q_UInt16 v = stream[static_cast<std::size_t>(r * pitch + x)];
                    want16.push_back(v);
                    want8.push_back(static_cast<q_UInt8>(v >> (bits - 8)));
                }
                EXPECT_EQ(want16, rowOf(g16, r)) << "row " << r;
                EXPECT_EQ(want8, rowOf(g8, r)) << "row " << r;
            }
        }
    }
}

TEST(GreyImages, PackedImageOverAShortLibraryRootIsRefused) {
    // Library storage for 8 x 2 pels holds 16 bytes; their packed stream needs 24.
    const qcPelBuffer<q_UInt8> shortRoot(8, 2, 1);
    EXPECT_THROW(make(shortRoot, 18), qcAcqImage::NotSupported);
    EXPECT_THROW(make(shortRoot, 19), qcAcqImage::NotSupported);
}

TEST(GreyImages, TwoByteWindowAtAnOddByteOverAnOddPitch) {
    // Rows of 9 bytes; the window takes bytes 1 to 4 of each: pels (b1, b2) and (b3, b4).
    std::vector<q_UInt8> bytes(9 * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<q_UInt8>(i * 11);
    qcPelBuffer<q_UInt8> pels = over(bytes, 9, 2, 9);
    pels.selectSubWindow(1, 0, 4, 2);
    const Image image = make(pels, 2);
    const qcPelBuffer<q_UInt16> g16 = image->toGrey16();
    for (q_Int32 r = 0; r < 2; ++r) {
        const q_UInt8* b = &bytes[static_cast<std::size_t>(r * 9 + 1)];
        EXPECT_EQ((std::vector<q_UInt16>{static_cast<q_UInt16>(b[0] | b[1] << 8),
                                         static_cast<q_UInt16>(b[2] | b[3] << 8)}),
                  rowOf(g16, r));
        EXPECT_EQ((std::vector<q_UInt8>{b[1], b[3]}), rowOf(image->toGrey8(), r));
    }
}

TEST(GreyImages, ResultsCarryTheSourcesOffsetAndClientTransformOnNewPaddedRoots) {
    qcPelBuffer<q_UInt8> pels(1280, 480, 1);
    pels.setOffset({5, 7});
    pels.clientXform.setTransform(qc2XformLinear(qc2Vect(3, 4), qc2Matrix(2, 0, 0, 2)));
    const Image image = make(pels, 2);
    const qcPelBuffer<q_UInt8> g8 = image->toGrey8();
    EXPECT_EQ(qcPelRect(5, 7, 640, 480), g8.window());
    EXPECT_EQ(0, g8.root().rowUpdate() % 32);
    EXPECT_EQ(32, g8.root().alignment());
    const qc2Vect p = g8.clientXform.mapPoint(qc2Vect(1, 1));
    EXPECT_DOUBLE_EQ(5, p.x);
    EXPECT_DOUBLE_EQ(6, p.y);
    EXPECT_EQ(qcPelRect(5, 7, 640, 480), image->toGrey16().window());
    EXPECT_EQ(qcPelRect(5, 7, 640, 480), image->to3Plane().window());
}

TEST(GreyImages, Grey8SharesItsRootAndItsThreePlanesShareNothing) {
    qcPelBuffer<q_UInt8> pels(6, 3, 1);
    for (q_Int32 y = 0; y < 3; ++y)
        for (q_Int32 x = 0; x < 6; ++x) *pels.pelPointer(x, y) = static_cast<q_UInt8>(x + 10 * y);
    const Image image = make(pels, 1);
    qcPelBuffer<q_UInt8> same = image->toGrey8();
    EXPECT_EQ(&pels.root(), &same.root());
    *same.pelPointer(2, 1) = 99;
    EXPECT_EQ(99, *pels.pelPointer(2, 1));

    const qc3PlanePelBuffer planes = image->to3Plane();
    const qcPelBuffer<q_UInt8> p[3] = {planes.plane0(), planes.plane1(), planes.plane2()};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(p[k].overlaps(pels));
        EXPECT_FALSE(p[k].overlaps(p[(k + 1) % 3]));
        for (q_Int32 y = 0; y < 3; ++y) EXPECT_EQ(rowOf(pels, y), rowOf(p[k], y));
    }
    EXPECT_EQ(1, planes.colorSpace);
    const qcPelBuffer<q_UInt16> wide = image->toGrey16();
    EXPECT_EQ((std::vector<q_UInt16>{0, 1, 2, 3, 4, 5}), rowOf(wide, 0));
}

TEST(GreyImages, UnboundImagesConvertToUnboundBuffers) {
    for (q_Int32 code : {1, 2, 13, 16, 18}) {
        SCOPED_TRACE(code);
        const Image image = make(qcPelBuffer<q_UInt8>(), code);
        EXPECT_FALSE(image->isBound());
        for (q_Int32 target : {1, 2, 3, 4, 5, 12}) EXPECT_TRUE(image->isConvertibleTo(target));
        EXPECT_FALSE(image->toGrey8().isBound());
        EXPECT_FALSE(image->toGrey16().isBound());
        EXPECT_FALSE(image->to3Plane().isBound());
        EXPECT_FALSE(image->toPackedRGB16().isBound());
        EXPECT_FALSE(image->toPackedRGB32().isBound());
        EXPECT_EQ(0, image->width());
    }
}

TEST(GreyImages, RemoteRootsConvertOnlyToTheirOwnKindBySharing) {
    const tqx::test::KeptPels kept;
    const qcPelBuffer<q_UInt8>& pels = kept.pels;
    const Image grey8 = make(pels, 1);
    EXPECT_TRUE(grey8->hasRemoteRoot());
    EXPECT_TRUE(grey8->isConvertibleTo(1));
    for (q_Int32 target : {2, 3, 4, 12}) EXPECT_FALSE(grey8->isConvertibleTo(target));
    EXPECT_EQ(&pels.root(), &grey8->toGrey8().root());
    EXPECT_THROW(grey8->toGrey16(), qcAcqImage::NotSupported);
    EXPECT_THROW(grey8->to3Plane(), qcAcqImage::NotSupported);

    const Image grey16 = make(pels, 2);
    // Its own kind copies pels the peer holds: not to be had, and it says so.
    EXPECT_FALSE(grey16->isConvertibleTo(2));
    EXPECT_THROW(grey16->toGrey16(), qcAcqImage::NotSupported);
    EXPECT_THROW(grey16->toGrey8(), qcAcqImage::NotSupported);
    EXPECT_TRUE(make(pels, 13)->isConvertibleTo(13));
}

TEST(GreyImages, LocalConvertibilityFollowsTheTargets) {
    const qcPelBuffer<q_UInt8> pels(4, 4, 1);
    const Image grey8 = make(pels, 1);
    const struct {
        q_Int32 target;
        bool ok;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {12, true}, {5, false}, {13, false}};
    for (const auto& c : cases) EXPECT_EQ(c.ok, grey8->isConvertibleTo(c.target)) << c.target;
}

TEST(GreyKernels, EveryVectorPathGivesThePortableBytes) {
    std::mt19937 random(7);
    std::vector<q_UInt8> src(2 * 200 + 3);
    for (q_UInt8& b : src) b = static_cast<q_UInt8>(random());
    const auto best = tqx::acq::greyVectorPath();
    for (int p = 1; p <= static_cast<int>(best); ++p) {
        const auto path = static_cast<tqx::acq::VectorPath>(p);
        for (std::int64_t n : {0, 1, 15, 16, 17, 31, 32, 33, 64, 100, 200}) {
            for (std::size_t misalign : {0, 1}) {
                SCOPED_TRACE(p * 100000 + n * 10 + static_cast<std::int64_t>(misalign));
                const q_UInt8* s = src.data() + misalign;
                for (int shift : {0, 2, 4, 6, 8}) {
                    std::vector<q_UInt8> a(static_cast<std::size_t>(n) + 1, 0xEE), b = a;
                    tqx::acq::narrowRow(path, s, a.data(), n, shift);
                    tqx::acq::narrowRow(tqx::acq::VectorPath::Portable, s, b.data(), n, shift);
                    EXPECT_EQ(b, a);
                }
                for (bool swap : {false, true}) {
                    std::vector<q_UInt16> a(static_cast<std::size_t>(n) + 1, 0xEEEE), b = a;
                    tqx::acq::wideRow(path, s, a.data(), n, swap);
                    tqx::acq::wideRow(tqx::acq::VectorPath::Portable, s, b.data(), n, swap);
                    EXPECT_EQ(b, a);
                }
                std::vector<q_UInt16> a(static_cast<std::size_t>(n) + 1, 0xEEEE), b = a;
                tqx::acq::widenRow(path, s, a.data(), n);
                tqx::acq::widenRow(tqx::acq::VectorPath::Portable, s, b.data(), n);
                EXPECT_EQ(b, a);
            }
        }
    }
}

TEST(GreyKernels, Packed12BodiesGiveThePortablePelsOnEveryWidth) {
    // Widths of 1 to 100 groups and a long row, each source a block of its own that ends with
    // the row's last byte (the address sanitizer sees a read past it).
    std::mt19937 random(12);
    std::vector<std::int64_t> pairs;
    for (std::int64_t n = 1; n <= 100; ++n) pairs.push_back(n);
    pairs.push_back(3001);
    const auto best = tqx::acq::greyVectorPath();
    for (int p = 1; p <= static_cast<int>(best); ++p) {
        const auto path = static_cast<tqx::acq::VectorPath>(p);
        for (std::int64_t n : pairs) {
            SCOPED_TRACE(p * 100000 + n);
            std::vector<q_UInt8> src(static_cast<std::size_t>(3 * n));
            for (q_UInt8& b : src) b = static_cast<q_UInt8>(random());
            std::vector<q_UInt16> a(static_cast<std::size_t>(2 * n) + 1, 0xEEEE), b = a;
            tqx::acq::unpack12Row(path, src.data(), a.data(), n);
            tqx::acq::unpack12Row(tqx::acq::VectorPath::Portable, src.data(), b.data(), n);
            ASSERT_EQ(b, a);
            EXPECT_EQ(b[0], src[0] << 4 | (src[1] & 15));
            EXPECT_EQ(b[1], src[2] << 4 | src[1] >> 4);
        }
    }
}

TEST(GreyImages, Packed12RowsOfEveryWidthAndStart) {
    // Rows of 1 to 100 pels and a long one, starting on an even and an odd stream pel, over a
    // stream that ends with the last row's last byte: the image's vector path gives each pel.
    std::mt19937 random(21);
    std::vector<q_Int32> widths;
    for (q_Int32 w = 1; w <= 100; ++w) widths.push_back(w);
    widths.push_back(4099);
    for (q_Int32 w : widths) {
        for (q_Int32 pitch : {w, w + 1}) {
            SCOPED_TRACE(w * 10 + pitch - w);
            const q_Int32 height = 3;
            std::vector<q_UInt16> stream(static_cast<std::size_t>(pitch) * height);
            for (q_UInt16& v : stream) v = static_cast<q_UInt16>(random() & 0xFFF);
            std::vector<q_UInt8> bytes;
            packStream(bytes, stream, 12);
            // The last row's window ends at the stream's end: nothing after it is read.
            const q_Int64 pelsUsed = q_Int64{pitch} * (height - 1) + w;
            const auto used = static_cast<std::size_t>(pelsUsed / 2 * 3 + (pelsUsed % 2 ? 2 : 0));
            ASSERT_LE(used, bytes.size());
            std::vector<q_UInt8> exact(bytes.begin(), bytes.begin() + static_cast<long>(used));
            qcPelBuffer<q_UInt8> pels = over(exact, w, height, pitch);
            const Image image = make(pels, 19);
            const qcPelBuffer<q_UInt16> g16 = image->toGrey16();
            for (q_Int32 r = 0; r < height; ++r) {
                const auto first = stream.begin() + static_cast<long>(r) * pitch;
                ASSERT_EQ(std::vector<q_UInt16>(first, first + w), rowOf(g16, r)) << "row " << r;
            }
        }
    }
}

}  // namespace
