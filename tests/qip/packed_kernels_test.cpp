// The capability word and the packed-pel kernels: their edge values, the rows they write, signed
// strides, and every vectorised body against the portable one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <tqx/kernel/qk_cpu.h>
#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_simd.h>

#include "qip_test_support.h"

namespace {

using namespace tqx::qip::test;

TEST(CapabilityWord, FilledAtStartUpFromTheDetectedProcessor) {
    // The start-up table filled it before main.
    const std::uint32_t before = *qip_simdCapabilities();
    // `before` is a copy of the word, not the pointer, so the comparison at the end still sees the
    // start-up value.
    qk_CpuInfo info;
    ASSERT_EQ(qk_getCpuInfo(&info), qk_kOk);
    // The low part of the word is a level derived from the processor class: 1 gives 2, 2 gives 3,
    // classes 3 and 4 share 5, and other classes give 0. The kernel flag is then or-ed onto it.
    const std::uint32_t level = info.processorClass == 1                               ? 2
                                : info.processorClass == 2                             ? 3
                                : info.processorClass == 3 || info.processorClass == 4 ? 5
                                                                                       : 0;
    // The feature bit alone is not enough: it counts only when the architecture is x86 or x64.
    const bool mmx = (info.features & qk_kCpuMMX) != 0 &&
                     (info.architecture == qk_kArchX64 || info.architecture == qk_kArchX86);
    EXPECT_EQ(before, level | (mmx ? qip_kSimdKernels : 0u));

    // A later call changes nothing, whatever the processor record says by then.
    qk_CpuInfo none = info;
    // The class stays as it was and the features go. Where the flag was set, a second filling from
    // this record would lose it, which the comparison below would show.
    none.features = 0;
    ASSERT_EQ(qk_setCpuInfoOverride(&none), qk_kOk);
    EXPECT_EQ(qip_initSimdCapabilities(), qip_kOk);
    EXPECT_EQ(*qip_simdCapabilities(), before);
    // The override is global state, so it is taken back before other tests ask for the processor.
    qk_resetCpuInfo();
}

// Copies the words as they lie in memory. On a little-endian machine 0x11223344 becomes the bytes
// 44 33 22 11, so byte 0 of a pel is the low byte of its word.
std::vector<std::uint8_t> pelsOf(std::initializer_list<std::uint32_t> pels) {
    std::vector<std::uint8_t> bytes(pels.size() * 4);
    std::memcpy(bytes.data(), std::data(pels), bytes.size());
    return bytes;
}

TEST(ShiftPack, ShiftsPickBytesAndLargeShiftsGiveZero) {
    const auto src =
        pelsOf({0x11223344, 0xAABBCCDD, 0x01020304, 0xFFEEDDCC, 0x80706050, 0x12345678, 0x9ABCDEF0,
                0x0F0E0D0C, 0x55667788, 0x99AABBCC, 0xDEADBEEF, 0xCAFEBABE});
    // `first` and `last` are the results for the first and twelfth pel, 0x11223344 and 0xCAFEBABE.
    struct Case {
        std::int32_t shift;
        std::uint8_t first, last;
    };
    // Shift 4 turns 0x11223344 into 0x01122334, whose low byte is 0x34. Shift 31 leaves just the
    // top bit, 0 for the first pel and 1 for the last. From 32 upwards C++ leaves a 32-bit shift
    // undefined and x86 scalar shifts use the count modulo 32, so 33 could act as 1 and give 0xA2;
    // the kernel has to produce 0 itself.
    for (const Case c : {Case{0, 0x44, 0xBE}, Case{24, 0x11, 0xCA}, Case{4, 0x34, 0xAB},
                         Case{31, 0, 1}, Case{32, 0, 0}, Case{33, 0, 0}}) {
        // The filling is none of the expected values, so a pel the kernel skipped cannot pass, not
        // even where 0 is wanted.
        std::vector<std::uint8_t> out(12, 0x77);
        ASSERT_EQ(qip_shiftPack32To8(src.data(), out.data(), 1, 12, c.shift, 48, 12), qip_kOk);
        EXPECT_EQ(out[0], c.first) << "shift " << c.shift;
        EXPECT_EQ(out[11], c.last) << "shift " << c.shift;
    }
}

TEST(WeightedPacked, GreyOfWhiteAndBlack) {
    // Bytes (255, 255, 255, 0) and (0, 0, 0, 0), weights 77, 150, 29, 0, offset 128, shift 8.
    const auto src = pelsOf({0x00FFFFFF, 0, 0x00FFFFFF, 0});
    std::uint8_t out[4] = {1, 1, 1, 1};
    // The first two weights are passed twice, packed into the first argument and again singly near
    // the end; the third and fourth share one packed argument. White gives 255 * (77 + 150 + 29) +
    // 128 = 65408, and shifted right by 8 that is 255. Black leaves 128, which shifts to 0.
    ASSERT_EQ(qip_weightedPacked32ToGrey8(77 | 150u << 16, 8, src.data(), out, 1, 4, 16, 4, 77, 150,
                                          29, 128),
              qip_kOk);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    // Results from 256 upwards store 255; a shift of 32 or more gives 0.
    ASSERT_EQ(qip_weightedPacked32ToGrey8(256 | 256u << 16, 8, src.data(), out, 1, 4, 16, 4, 0, 0,
                                          256 | 256u << 16, 0),
              qip_kOk);
    EXPECT_EQ(out[0], 255);
    ASSERT_EQ(qip_weightedPacked32ToGrey8(77, 40, src.data(), out, 1, 4, 16, 4, 0, 0, 0, 0),
              qip_kOk);
    // The call before left 255 here, so a 0 shows that the large shift really wrote the pel.
    EXPECT_EQ(out[0], 0);
}

TEST(PackedKernels, MinimumWidthsWriteExactlyOneRow) {
    // Widths 12, 8 and 4 of the three kernels, over two rows of which only the first is given.
    const auto src = randomBytes(4 * 12 * 2, 3);
    // The stride of 16 is wider than any of the rows, so a vector store that runs past the row's
    // end lands in guarded bytes and does not go unnoticed.
    GuardedRows shift(12, 1, 16), first(8, 1, 16), second(8, 1, 16), third(8, 1, 16),
        grey(4, 1, 16);
    ASSERT_EQ(qip_shiftPack32To8(src.data(), shift.data(), 1, 12, 8, 48, 16), qip_kOk);
    ASSERT_EQ(qip_splitPacked32ToPlanes(src.data(), first.data(), second.data(), third.data(), 1, 8,
                                        32, 16),
              qip_kOk);
    ASSERT_EQ(qip_weightedPacked32ToGrey8(1 | 2u << 16, 2, src.data(), grey.data(), 1, 4, 16, 16, 1,
                                          2, 3 | 4u << 16, 5),
              qip_kOk);
    for (GuardedRows* g : {&shift, &first, &second, &third, &grey}) EXPECT_TRUE(g->guardsIntact());
    // Shift 8 moves the second byte of each pel into the low position, hence index 4 * x + 1.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(shift.data()[x], src[4 * x + 1]);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(first.data()[x], src[4 * x]);
        EXPECT_EQ(second.data()[x], src[4 * x + 1]);
        EXPECT_EQ(third.data()[x], src[4 * x + 2]);
    }
    for (int x = 0; x < 4; ++x) {
        const std::uint8_t* p = &src[4 * x];
        // The weights 1 to 4 and the offset 5 in plain arithmetic. Four bytes of 100 give 1005 >>
        // 2 = 251, while four of 255 give 2555 >> 2 = 638, so the upper limit of 255 matters here.
        const std::uint32_t v = (p[0] + 2 * p[1] + 3 * p[2] + 4 * p[3] + 5) >> 2;
        EXPECT_EQ(grey.data()[x], v > 255 ? 255 : v);
    }
}

TEST(PackedKernels, NegativeStridesWalkUpwards) {
    // Bottom-up rows: the first row given is the last in memory.
    const auto src = randomBytes(4 * 16 * 3, 4);
    std::vector<std::uint8_t> out(16 * 3, 0);
    // Both pointers start at row 2 and both strides are negative, so source row 2 still goes to
    // output row 2 and the picture is not flipped. A stride taken as positive on either side would
    // break the row-by-row match or leave the buffer.
    ASSERT_EQ(qip_shiftPack32To8(src.data() + 2 * 64, out.data() + 2 * 16, 3, 16, 0, -64, -16),
              qip_kOk);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(out[16 * y + x], src[64 * y + 4 * x]);
}

TEST(PackedKernels, BadSizesAndPointers) {
    std::uint8_t b[64] = {};
    EXPECT_EQ(qip_shiftPack32To8(b, b, -1, 12, 0, 48, 12), qip_kBadImageArgument);
    EXPECT_EQ(qip_shiftPack32To8(b, nullptr, 1, 12, 0, 48, 12), qip_kBadImageArgument);
    EXPECT_EQ(qip_splitPacked32ToPlanes(b, b, nullptr, b, 1, 8, 32, 8), qip_kBadImageArgument);
    // A negative width is refused like a negative height, although all the pointers are good.
    EXPECT_EQ(qip_splitPacked32ToPlanes(b, b, b, b, 1, -8, 32, 8), qip_kBadImageArgument);
    EXPECT_EQ(qip_weightedPacked32ToGrey8(0, 0, nullptr, b, 1, 4, 16, 4, 0, 0, 0, 0),
              qip_kBadImageArgument);
    // With no rows there is nothing to read or write, so null pointers are accepted. An empty
    // image must not be reported as an error.
    EXPECT_EQ(qip_shiftPack32To8(nullptr, nullptr, 0, 12, 0, 48, 12), qip_kOk);
}

// Every vectorised body gives the portable pels, over widths that leave every kind of tail,
// misaligned rows and strides above the width.
class PackedPaths : public ::testing::TestWithParam<VectorPath> {};

// The widths from 1 to 64 leave every remainder for vectors of up to 64 pels. The longer ones sit
// on and beside multiples of 32, and 2049 adds a single pel to a long run.
std::vector<std::int32_t> testWidths() {
    std::vector<std::int32_t> widths;
    for (std::int32_t w = 1; w <= 64; ++w) widths.push_back(w);
    for (std::int32_t w : {65, 95, 96, 97, 100, 127, 128, 129, 640, 2049}) widths.push_back(w);
    return widths;
}

// Planes for one kernel run: rows of `width` bytes, guarded, from `misalign` bytes past an
// aligned start; the run's output is every plane's rows joined.
struct PlaneSet {
    // Three planes are made even for a kernel that fills just one. The unused planes are part of
    // the compared output too, so their filling has to be the same from run to run.
    PlaneSet(std::int32_t width, std::int32_t height, std::int64_t stride, int misalign)
        : width(width), height(height) {
        for (int i = 0; i < 3; ++i) planes.emplace_back(width, height, stride, misalign);
    }
    // Checks the guards while collecting, so each run is tested for stray writes. Bytes between
    // the width and the stride are left out of the result.
    std::vector<std::uint8_t> bytes() {
        std::vector<std::uint8_t> all;
        for (auto& g : planes) {
            EXPECT_TRUE(g.guardsIntact()) << width;
            for (int y = 0; y < height; ++y) all.insert(all.end(), g.row(y), g.row(y) + width);
        }
        return all;
    }
    std::int32_t width, height;
    std::vector<GuardedRows> planes;
};

TEST_P(PackedPaths, MatchThePortableForm) {
    const VectorPath path = GetParam();
    for (std::int32_t width : testWidths()) {
        for (int misalign : {0, 1, 3}) {
            const std::int32_t height = 3;
            // Neither stride is a plain multiple of the width: width 3 gives 24 source bytes and 8
            // destination bytes per row. A kernel that steps by the width and not by the stride
            // goes wrong from the second row on.
            const std::int64_t sStride = 4 * width + 12, dStride = width + 5;
            const auto src = randomBytes(static_cast<std::size_t>(sStride * height + misalign),
                                         static_cast<unsigned>(width * 7 + misalign));
            const std::uint8_t* s = src.data() + misalign;
            // Each run gets fresh planes with the same misalignment, so nothing written by one
            // path can hide an omission of the next.
            auto run = [&](VectorPath p, auto&& kernel) {
                PlaneSet o(width, height, dStride, misalign);
                kernel(p, o.planes);
                return o.bytes();
            };
            auto shift = [&](VectorPath p, std::vector<GuardedRows>& o) {
                for (std::int32_t sh : {0, 8, 13, 31})
                    tqx::qip::shiftPack(p, s, o[0].data(), height, width, sh, sStride, dStride);
            };
            // The weights in `a` add up to 16384 = 2^14 and the offset 8192 is half of that, so
            // white gives exactly 255 after the shift by 14, with rounding to nearest.
            auto weighted = [&](VectorPath p, std::vector<GuardedRows>& o) {
                // Typical grey weights, and weights whose sums pass 16 bits (wrapping) and 32767.
                const tqx::qip::PackedWeights a{{4899, 9617, 1868, 0}, 8192, 14};
                const tqx::qip::PackedWeights b{{30000, 32767, 1, 12345}, 0xFFFFFF00u, 3};
                // Without a shift the sum itself is the result. Bytes (1, 1, 0) give 227, while
                // (2, 1, 0) give 304, which has to stop at 255.
                const tqx::qip::PackedWeights c{{77, 150, 29, 0}, 0, 0};
                tqx::qip::weightedPacked(p, a, s, o[0].data(), height, width, sStride, dStride);
                tqx::qip::weightedPacked(p, b, s, o[1].data(), height, width, sStride, dStride);
                tqx::qip::weightedPacked(p, c, s, o[2].data(), height, width, sStride, dStride);
            };
            EXPECT_EQ(run(path, shift), run(VectorPath::Portable, shift)) << width;
            EXPECT_EQ(run(path, weighted), run(VectorPath::Portable, weighted)) << width;
        }
    }
}

// The 3- and 4-byte pel splits, through the cache and streamed. Streaming takes the rows that
// start on a vector boundary, so the cases give aligned rows (odd and even strides), rows that
// drift off the boundary, and misaligned planes.
TEST_P(PackedPaths, SplitsMatchThePortableFormStreamedOrNot) {
    const VectorPath path = GetParam();
    struct Layout {
        int misalign;
        std::int64_t extraStride;  // destination stride: the width rounded up to 64, plus this
    };
    // The first two layouts keep all three rows on a 64-byte boundary. With {0, 5} the rows start
    // 0, 5 and 10 bytes past one, with {1, 0} always 1 byte, and with {3, 7} they start 3, 10 and
    // 17 bytes past it.
    const Layout layouts[] = {{0, 0}, {0, 64}, {0, 5}, {1, 0}, {3, 7}};
    for (std::int32_t pelBytes : {3, 4}) {
        for (std::int32_t width : testWidths()) {
            for (const Layout& l : layouts) {
                const std::int32_t height = 3;
                // The extra byte and the misalignment make the source rows drift too: ten 3-byte
                // pels with misalignment 3 have a stride of 34.
                const std::int64_t sStride = std::int64_t{pelBytes} * width + 1 + l.misalign;
                // Integer division rounds the width up to a multiple of 64, so 64 stays 64 and 65
                // becomes 128, before the layout's extra is added.
                const std::int64_t dStride = (width + 63) / 64 * 64 + l.extraStride;
                const auto src = randomBytes(static_cast<std::size_t>(sStride * height),
                                             static_cast<unsigned>(width * 11 + pelBytes));
                auto split = [&](VectorPath p, bool stream) {
                    PlaneSet o(width, height, dStride, l.misalign);
                    // There are three planes for both pel sizes, so the fourth byte of a 4-byte
                    // pel has no destination.
                    std::uint8_t* const planes[3] = {o.planes[0].data(), o.planes[1].data(),
                                                     o.planes[2].data()};
                    tqx::qip::splitPacked(p, pelBytes, src.data(), planes, height, width, sStride,
                                          dStride, stream);
                    return o.bytes();
                };
                // One reference, portable and not streamed, serves both settings. Streaming may
                // change how bytes reach memory but not which bytes arrive.
                const auto reference = split(VectorPath::Portable, false);
                for (bool stream : {false, true})
                    EXPECT_EQ(split(path, stream), reference)
                        << pelBytes << "-byte pels, width " << width << ", misalign " << l.misalign
                        << ", stride " << dStride << (stream ? ", streamed" : "");
            }
        }
    }
}

// The list of paths is built when the tests are registered, from what this machine can run.
// GoogleTest requires the names from the last argument to be unique and free of characters other
// than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, PackedPaths,
                         ::testing::ValuesIn(runnableBodies(VectorFamily::PelRows)),
                         [](const auto& info) { return pathName(info.param); });

}  // namespace
