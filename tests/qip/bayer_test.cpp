// Bayer conversions against a model written pel by pel from the mosaic's rules, the edge cases
// of small images, the argument checks, and every vectorised path against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_bayer.h>
#include <tqx/qip/qip_hook.h>

#include "qip_test_support.h"

namespace {

using namespace tqx::qip::test;
using Plane = std::vector<std::uint8_t>;

// One byte per pel and colour, with rows packed without padding, so a whole plane can be compared
// as a vector.
struct Planes {
    Plane r, g, b;
};

// The model: each pel of each colour straight from the rules, no rows kept.
Planes model(const Plane& p, int w, int h) {
    // Widens to int, so that the sums in the averages cannot wrap at 255.
    auto at = [&](int x, int y) { return int{p[static_cast<std::size_t>(y * w + x)]}; };
    // Rounds halves up: avg(0, 25) is 13. Every average in the model uses this rule, so the order
    // in which values are averaged affects the result.
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    // Green sits where x + y is even. The other places hold red in even rows and blue in odd rows,
    // so the top left cell reads G R over B G.
    auto isGreen = [](int x, int y) { return (x + y) % 2 == 0; };
    // The value a row gives a colour at x: its own where it samples it, else from neighbours.
    auto across = [&](int x, int y, bool green) {
        if (isGreen(x, y) == green) return at(x, y);
        // A pel at either end has just one neighbour in its row and copies it. This needs a width
        // of at least 2.
        if (x == 0) return at(1, y);
        if (x == w - 1) return at(w - 2, y);
        return avg(at(x - 1, y), at(x + 1, y));
    };
    Planes out{Plane(p.size()), Plane(p.size()), Plane(p.size())};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // True for rows that have a neighbour both above and below; the first and last rows
            // need their own rules.
            const bool inner = y > 0 && y < h - 1;
            // The rows above and below are averaged first and the result is averaged with the
            // pel's own row, giving weights of a quarter, a quarter and a half. Averaging in
            // another order would round differently and disagree with the converter.
            const int g =
                inner ? avg(avg(across(x, y - 1, true), across(x, y + 1, true)), across(x, y, true))
                      : across(x, y, true);
            // The one colour besides green that this row samples itself.
            const int own = across(x, y, false);
            // The colour this row never samples comes from the rows next to it. The first row
            // copies from row 1 and the last from row h - 2, so the height must be at least 2.
            const int lack = inner    ? avg(across(x, y - 1, false), across(x, y + 1, false))
                             : y == 0 ? across(x, 1, false)
                                      : across(x, h - 2, false);
            const std::size_t i = static_cast<std::size_t>(y * w + x);
            out.g[i] = static_cast<std::uint8_t>(g);
            // Even rows sample red themselves and borrow blue; odd rows do the opposite.
            out.r[i] = static_cast<std::uint8_t>(y % 2 == 0 ? own : lack);
            out.b[i] = static_cast<std::uint8_t>(y % 2 == 0 ? lack : own);
        }
    }
    return out;
}

Planes convert(const Plane& p, int w, int h) {
    Planes out{Plane(p.size()), Plane(p.size()), Plane(p.size())};
    // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one. On a failure the planes are still returned, zero where nothing was written.
    EXPECT_EQ(
        qip_convertBayer8ToRGBTyped(w, h, p.data(), w, out.r.data(), out.g.data(), out.b.data(), w),
        qip_kOk);
    return out;
}

TEST(Bayer, OneGreenPelSpreadsToItsNeighbours) {
    Plane p(8 * 8, 0);
    // Column 2 plus row 2 is even, so this is a green place.
    p[2 * 8 + 2] = 100;
    const Planes out = convert(p, 8, 8);
    // The row's own value is 100 and the rows above and below give 0, so avg(0, 100) = 50.
    EXPECT_EQ(out.g[2 * 8 + 2], 50);
    // Above and below, the neighbouring rows average to 50, and with the row's own 0 that gives
    // 25. To the left and right, the row itself gives 50, which is halved the same way.
    for (int i : {1 * 8 + 2, 3 * 8 + 2, 2 * 8 + 1, 2 * 8 + 3}) EXPECT_EQ(out.g[i], 25) << i;
    // Here the green is halved across, halved between the rows and halved again with the row
    // itself: 100, 50, 25 and then 12.5, which rounds up to 13.
    for (int i : {1 * 8 + 1, 1 * 8 + 3, 3 * 8 + 1, 3 * 8 + 3}) EXPECT_EQ(out.g[i], 13) << i;
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(out.r[i], 0);
        EXPECT_EQ(out.b[i], 0);
    }
}

TEST(Bayer, OneRedPelAtTheTopEdge) {
    Plane p(8 * 8, 0);
    // Column 1 of row 0 is a red place.
    p[1] = 100;
    const Planes out = convert(p, 8, 8);
    Plane expected(64, 0);
    // Column 0 has only this neighbour and copies it whole, while column 2 averages it with the 0
    // in column 3.
    expected[0] = expected[1] = 100;
    expected[2] = 50;
    // Row 1 samples no red and averages rows 0 and 2. Row 2 is black, so row 0's 100, 100, 50
    // become 50, 50, 25.
    expected[8] = expected[9] = 50;
    expected[10] = 25;
    EXPECT_EQ(out.r, expected);
}

TEST(Bayer, TwoByTwo) {
    const Plane p = {10, 20, 30, 40};  // G R / B G
    const Planes out = convert(p, 2, 2);
    // With one red and one blue sample in the image, each fills its whole plane. Neither row is an
    // inner one, so green is not mixed between rows and each row keeps its own.
    EXPECT_EQ(out.r, Plane(4, 20));
    EXPECT_EQ(out.b, Plane(4, 30));
    EXPECT_EQ(out.g, (Plane{10, 10, 40, 40}));
}

TEST(Bayer, ShortImagesTakeTheMissingColourFromTheOtherRows) {
    // Height 3: the last row's blue is row 1's; height 2: each row takes the other's.
    const Plane p3 = {0, 10, 0, 10, 60, 0, 60, 0, 0, 10, 0, 10};
    const Planes out3 = convert(p3, 4, 3);
    // Offset 8 is the start of row 2, the last row, which has no blue of its own.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out3.b[8 + x], 60);
    const Plane p2 = {0, 10, 0, 10, 60, 0, 60, 0};
    const Planes out2 = convert(p2, 4, 2);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out2.b[x], 60);
        EXPECT_EQ(out2.r[4 + x], 10);
    }
}

TEST(Bayer, ModelAgreesOnRandomMosaics) {
    // The widths include multiples of 8 and 16 and others that leave a remainder. Height 2 has no
    // inner row and height 3 has exactly one.
    for (int w : {2, 3, 5, 8, 16, 17, 20, 33, 70}) {
        for (int h : {2, 3, 4, 7}) {
            // The seed depends only on the size, so a size that fails meets the same mosaic on the
            // next run.
            const Plane p = randomBytes(static_cast<std::size_t>(w * h), w * 31 + h);
            const Planes got = convert(p, w, h), want = model(p, w, h);
            EXPECT_EQ(got.r, want.r) << w << "x" << h;
            EXPECT_EQ(got.g, want.g) << w << "x" << h;
            EXPECT_EQ(got.b, want.b) << w << "x" << h;
        }
    }
}

TEST(BayerGrey, WeightsBecomeFixedPoint) {
    // Flat red, green and blue mosaics show the weights 77, 150 and 29 of (0.299, 0.587, 0.114).
    struct Case {
        int x0, y0;  // the colour's place in each 2x2 cell
        int expected;
    };
    // The products are shifted down by 8 bits and not rounded: 7700, 15000 and 2900 become 30, 58
    // and 11.
    for (const Case c :
         {Case{1, 0, 100 * 77 >> 8}, Case{0, 0, 100 * 150 >> 8}, Case{0, 1, 100 * 29 >> 8}}) {
        // The chosen colour is 100 at every place that samples it, so averaging and edge copies
        // leave its plane at 100 everywhere. The other two planes are 0, and the grey value shows
        // one weight alone.
        Plane p(16 * 4, 0);
        for (int y = c.y0; y < 4; y += 2)
            for (int x = c.x0; x < 16; x += 2) p[y * 16 + x] = 100;
        if (c.x0 == 0 && c.y0 == 0)  // green sits at both diagonal places
            for (int y = 1; y < 4; y += 2)
                for (int x = 1; x < 16; x += 2) p[y * 16 + x] = 100;
        // Filled with 1, which none of the expected values equals, so pels the call did not write
        // would fail the comparison.
        Plane grey(p.size(), 1);
        ASSERT_EQ(qip_convertBayer8ToGreyscaleTyped(16, 4, p.data(), 16, 0.299, 0.587, 0.114,
                                                    grey.data(), 16),
                  qip_kOk);
        EXPECT_EQ(grey, Plane(p.size(), static_cast<std::uint8_t>(c.expected)));
    }
    // White: the fixed-point weights 77 + 150 + 29 keep 255; thirds become 85 each and 254.
    Plane white(16 * 4, 255), grey(16 * 4);
    ASSERT_EQ(qip_convertBayer8ToGreyscaleTyped(16, 4, white.data(), 16, 0.299, 0.587, 0.114,
                                                grey.data(), 16),
              qip_kOk);
    EXPECT_EQ(grey, white);
    // The three weights of 85 add up to 255 and not 256, so 255 * 255 = 65025, which shifts down
    // to 254.
    ASSERT_EQ(qip_convertBayer8ToGreyscaleTyped(16, 4, white.data(), 16, 1.0 / 3, 1.0 / 3, 1.0 / 3,
                                                grey.data(), 16),
              qip_kOk);
    EXPECT_EQ(grey, Plane(16 * 4, 254));
}

TEST(BayerGrey, ModelAgreesOnRandomMosaics) {
    for (int w : {2, 7, 16, 45}) {
        for (int h : {2, 5}) {
            const Plane p = randomBytes(static_cast<std::size_t>(w * h), w + 7 * h);
            const Planes m = model(p, w, h);
            Plane grey(p.size());
            // Scaled by 256 and rounded, the weights 0.2, 0.5 and 0.3 become 51, 128 and 77, the
            // numbers used in the loop below. They add up to 256.
            ASSERT_EQ(
                qip_convertBayer8ToGreyscaleTyped(w, h, p.data(), w, 0.2, 0.5, 0.3, grey.data(), w),
                qip_kOk);
            for (std::size_t i = 0; i < p.size(); ++i)
                EXPECT_EQ(grey[i], (m.r[i] * 51 + m.g[i] * 128 + m.b[i] * 77) >> 8) << i;
        }
    }
}

TEST(Bayer, ArgumentChecksInOrder) {
    Plane b(64, 0);
    std::uint8_t* d = b.data();
    // The sizes are followed by the source stride and the output stride, in the order the calls
    // below pass them.
    struct Case {
        int w, h, ss, ds;
        qk_Status expected;
    };
    // Each row is wrong in one way, except the one with width -3 and height 0. It must report the
    // width, which fixes the order of those two checks. A stride is wrong when it is smaller than
    // the width of 4.
    const Case cases[] = {
        {0, 4, 8, 8, qip_kBadWidth},  {1, 4, 8, 8, qip_kBadWidth},  {-3, 0, 8, 8, qip_kBadWidth},
        {4, 0, 8, 8, qip_kBadHeight}, {4, 1, 8, 8, qip_kBadHeight}, {4, 4, 3, 8, qip_kBadStride},
        {4, 4, 8, 3, qip_kBadStride},
    };
    // All four entry points must give the same code. The fast forms therefore have to judge their
    // arguments before they can report that no vector path is available.
    for (const Case& c : cases) {
        EXPECT_EQ(qip_convertBayer8ToRGBTyped(c.w, c.h, d, c.ss, d, d, d, c.ds), c.expected);
        EXPECT_EQ(qip_convertBayer8ToGreyscaleTyped(c.w, c.h, d, c.ss, 0.3, 0.3, 0.4, d, c.ds),
                  c.expected);
        EXPECT_EQ(qip_convertBayer8ToRGBReference(c.w, c.h, d, c.ss, d, d, d, c.ds), c.expected);
        EXPECT_EQ(qip_convertBayer8ToGreyFast(c.w, c.h, d, c.ss, 0.3, 0.3, 0.4, d, c.ds),
                  c.expected);
    }
    // The 4 by 4 source takes the first 16 bytes and the grey output the next 16, so the two do
    // not overlap.
    auto grey = [&](double r, double g, double bl) {
        return qip_convertBayer8ToGreyscaleTyped(4, 4, d, 4, r, g, bl, d + 16, 4);
    };
    EXPECT_EQ(grey(0.5, 0.5, 0.1), qip_kWeightSum);
    // These weights add up to 1, so the negative one is the only reason to refuse.
    EXPECT_EQ(grey(-0.1, 0.6, 0.5), qip_kNegativeWeight);
    EXPECT_EQ(grey(-0.1, 0.6, 5.0), qip_kNegativeWeight);  // before the sum is looked at
    // NaN is neither below nor above zero, so a plain "weight < 0" test would not catch it. It is
    // expected to count as a negative weight.
    EXPECT_EQ(grey(NAN, 0.5, 0.5), qip_kNegativeWeight);
    // The sum is off by only 0.0000005, which is within the tolerance; the 1.1 above is not.
    EXPECT_EQ(grey(0.5, 0.5, 0.0000005), qip_kOk);
    EXPECT_EQ(qip_convertBayer8ToRGBTyped(4, 4, d, 4, d, nullptr, d, 4), qip_kBadImageArgument);
    EXPECT_EQ(qip_convertBayer8ToGreyscaleTyped(4, 4, nullptr, 4, 0.3, 0.3, 0.4, d, 4),
              qip_kBadImageArgument);
}

// A global, because the hook is a plain function pointer and cannot carry a reference to a test's
// own variables.
std::vector<std::wstring> gHookNames;
std::int32_t portableHook(const wchar_t* name) {
    gHookNames.emplace_back(name);
    // Returning 1 is what sends the call to the portable form; the name is recorded first so that
    // the test can see which entries asked.
    return 1;
}

TEST(Bayer, TheHookCanSendACallToThePortableForm) {
    const Plane p = randomBytes(32 * 6, 5);
    Planes want{Plane(p.size()), Plane(p.size()), Plane(p.size())};
    ASSERT_EQ(qip_convertBayer8ToRGBReference(32, 6, p.data(), 32, want.r.data(), want.g.data(),
                                              want.b.data(), 32),
              qip_kOk);
    gHookNames.clear();
    // The hook affects every later call in the process, so it must be taken out again. Up to that
    // point only EXPECT is used, since a failing ASSERT would leave the test with the hook still
    // in place.
    qip_routineHook.store(portableHook);
    const Planes got = convert(p, 32, 6);
    Plane grey(p.size());
    EXPECT_EQ(
        qip_convertBayer8ToGreyscaleTyped(32, 6, p.data(), 32, 0.3, 0.3, 0.4, grey.data(), 32),
        qip_kOk);
    qip_routineHook.store(nullptr);
    // One name for each call and in call order, so each entry asks the hook exactly once.
    EXPECT_EQ(gHookNames, (std::vector<std::wstring>{L"qip_convertBayer8ToRGBTyped",
                                                     L"qip_convertBayer8ToGreyscaleTyped"}));
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.b, want.b);
}

TEST(Bayer, WithoutAVectorPathTheFastFormsRefuseAndTheEntriesStillAnswer) {
    // Stays in force until the object goes out of scope at the end of the test.
    ForcedPath portable(VectorPath::Portable);
    std::uint8_t b[64] = {};
    // The source and the three planes each take 16 of the 64 bytes. The arguments are valid, so
    // the refusal comes from the missing vector path alone.
    EXPECT_EQ(qip_convertBayer8ToRGBFast(4, 4, b, 4, b + 16, b + 32, b + 48, 4),
              qip_kVectorRefused);
    EXPECT_EQ(qip_convertBayer8ToGreyFast(4, 4, b, 4, 0.3, 0.3, 0.4, b + 16, 4),
              qip_kVectorRefused);
    // The ordinary entry gets the same arguments and succeeds by falling back to the portable
    // code.
    EXPECT_EQ(qip_convertBayer8ToRGBTyped(4, 4, b, 4, b + 16, b + 32, b + 48, 4), qip_kOk);
}

// Every vectorised path gives the portable planes: widths that leave every kind of tail,
// misaligned rows and strides above the width.
class BayerPaths : public ::testing::TestWithParam<VectorPath> {
  protected:
    // A grey conversion fills the first plane and leaves the other two empty.
    struct Result {
        Plane planes[3];
    };
    // Converts through one given path into guarded planes and returns the pels without the row
    // padding, so results from different paths compare directly.
    static Result run(VectorPath path, const Plane& src, int w, int h, std::int64_t ss,
                      int misalign, bool grey) {
        std::vector<GuardedRows> out;
        // Leaves at least three spare bytes after each row, so a vector store that runs past the
        // width lands in padding and not in the next row.
        const std::int64_t ds = w + 3 + misalign;
        for (int i = 0; i < 3; ++i) out.emplace_back(w, h, ds, misalign);
        // The weights matter only when grey is set. They are already fixed-point numbers with a
        // sum of 256.
        tqx::qip::BayerOutput o{
            {out[0].data(), out[1].data(), out[2].data()}, ds, grey, {77, 150, 29}};
        EXPECT_EQ(tqx::qip::bayerConvert(path, w, h, src.data() + misalign, ss, o), qip_kOk);
        Result r;
        for (int i = 0; i < (grey ? 1 : 3); ++i) {
            EXPECT_TRUE(out[i].guardsIntact()) << w << "x" << h;
            for (int y = 0; y < h; ++y)
                r.planes[i].insert(r.planes[i].end(), out[i].row(y), out[i].row(y) + w);
        }
        return r;
    }
    // Source and outputs are shifted by the same misalign. The source buffer has that many extra
    // bytes, so the shifted last row still ends inside it.
    static void compare(VectorPath path, int w, int h, int misalign) {
        const std::int64_t ss = w + 5;
        const Plane src = randomBytes(static_cast<std::size_t>(ss * h + misalign),
                                      static_cast<unsigned>(w * 13 + h * 7 + misalign));
        for (bool grey : {false, true}) {
            const Result a = run(path, src, w, h, ss, misalign, grey);
            const Result b = run(VectorPath::Portable, src, w, h, ss, misalign, grey);
            // For grey the second and third planes are empty on both sides and compare equal.
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(a.planes[i], b.planes[i])
                    << w << "x" << h << " plane " << i << (grey ? " grey" : "");
        }
    }
};

TEST_P(BayerPaths, MatchThePortablePlanes) {
    // The widths gather around 4, 8, 16, 32, 64 and 128, with values just below, on and just above
    // them, so that rows end both with and without leftover pels.
    for (int w : {2,  3,  4,  5,  7,  8,  9,   15,  16,  17,  18,  19,   31,   32,  33,
                  34, 35, 63, 64, 65, 66, 101, 127, 128, 129, 640, 1001, 2048, 2100})
        for (int h : {2, 3, 4, 5, 9})
            for (int misalign : {0, 1}) compare(GetParam(), w, h, misalign);
    compare(GetParam(), 640, 480, 0);
    // An odd width with a shift of 3 tries a misalignment that the loops above do not.
    compare(GetParam(), 97, 480, 3);
}

// The row bodies, streamed and not, against the portable rows: aligned rows that are whole
// cache lines or end inside one, and misaligned rows (which never stream).
TEST_P(BayerPaths, RowsMatchThePortableRowsStreamedOrNot) {
    std::vector<int> widths;
    // Starts at 1 because the row functions are called directly here; the conversion entries
    // refuse widths below 2.
    for (int w = 1; w <= 64; ++w) widths.push_back(w);
    for (int w : {65, 95, 96, 97, 127, 128, 129, 200, 640}) widths.push_back(w);
    for (int w : widths) {
        std::vector<Plane> in;
        for (unsigned i = 0; i < 6; ++i) in.push_back(randomBytes(w, w * 6 + i));
        // Runs each set of rows both as an inner row, which has neighbours on both sides, and as
        // an edge row.
        for (bool inner : {false, true}) {
            const tqx::qip::BayerRows rows{in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                           in[4].data(), in[5].data(), inner};
            for (int misalign : {0, 1}) {
                // Runs the colour and the grey row function on the same input and joins the four
                // output rows, so a single comparison covers them. Fresh guarded rows for each
                // call keep one run from hiding what another failed to write.
                auto convert = [&](VectorPath path, bool stream) {
                    std::vector<GuardedRows> out;
                    for (int i = 0; i < 4; ++i) out.emplace_back(w, 1, w, misalign);
                    tqx::qip::bayerColourRow(path, rows, out[0].data(), out[1].data(),
                                             out[2].data(), w, stream);
                    tqx::qip::bayerGreyRow(path, rows, out[3].data(), w, 77, 150, 29, stream);
                    Plane all;
                    for (auto& o : out) {
                        EXPECT_TRUE(o.guardsIntact()) << w;
                        all.insert(all.end(), o.data(), o.data() + w);
                    }
                    return all;
                };
                // The portable rows without streaming are the reference for both settings, because
                // streaming may change how bytes are stored but not their values.
                const Plane reference = convert(VectorPath::Portable, false);
                for (bool stream : {false, true})
                    EXPECT_EQ(convert(GetParam(), stream), reference)
                        << "width " << w << (inner ? " inner" : " edge") << " misalign " << misalign
                        << (stream ? " streamed" : "");
            }
        }
    }
}

TEST_P(BayerPaths, StreamingStoresOnLargeImages) {
    // Planes past the streaming threshold (a record that claims an 8 MiB last-level cache): the
    // vectorised paths stream into the aligned rows.
    tqx::kernel::test::ClaimedCache claimed(std::uint64_t{8} << 20);
    // Three planes of 2048 * 1366 bytes make 8392704, just above the claimed 8388608; one row
    // fewer would stay below it. The width is a multiple of 64, so once the first row is aligned
    // all the others are too.
    const int w = 2048, h = 1366;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const Plane src = randomBytes(n, 99);
    // Moves up to the next multiple of 64. An address 16 past one moves by 48, and the outer % 64
    // turns the 64 of an already aligned address into 0.
    auto aligned = [](Plane& p) {
        auto* d = p.data();
        return d + (64 - reinterpret_cast<std::uintptr_t>(d) % 64) % 64;
    };
    // The 64 extra bytes leave room for the shift, which is at most 63.
    std::vector<Plane> a(3, Plane(n + 64)), b(3, Plane(n + 64));
    tqx::qip::BayerOutput oa{{aligned(a[0]), aligned(a[1]), aligned(a[2])}, w, false, {0, 0, 0}};
    tqx::qip::BayerOutput ob{{aligned(b[0]), aligned(b[1]), aligned(b[2])}, w, false, {0, 0, 0}};
    ASSERT_EQ(tqx::qip::bayerConvert(GetParam(), w, h, src.data(), w, oa), qip_kOk);
    ASSERT_EQ(tqx::qip::bayerConvert(VectorPath::Portable, w, h, src.data(), w, ob), qip_kOk);
    // The stride equals the width, so the n bytes from each aligned start are all pels, with no
    // padding to skip.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::equal(oa.planes[i], oa.planes[i] + n, ob.planes[i]));
}

// Creates one set of these tests for each path in the list that runnableBodies() returns, and puts
// the path's name in the test name.
INSTANTIATE_TEST_SUITE_P(Paths, BayerPaths,
                         ::testing::ValuesIn(runnableBodies(VectorFamily::PelRows)),
                         [](const auto& info) { return pathName(info.param); });

}  // namespace
