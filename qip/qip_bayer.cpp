/*
 * Turns an 8-bit Bayer mosaic into three colour planes or one grey plane, one row at a time. The
 * public entries check their arguments and hand two lambdas to dispatch, which picks the
 * vectorised or the portable form. Both forms end in bayerConvert, which splits source rows into a
 * three-row ring and lets writeRow build an output row from the ring's current row and its
 * neighbours. The order of split and write matters, because the ring reuses a slot after three
 * rows. BayerOutput carries the planes, the stride and the grey weights, so one loop serves both
 * kinds of output.
 */
#include <cmath>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/qip/internal/qip_cleanup.h>
#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_bayer.h>
#include <tqx/qip/qip_hook.h>

// The atomic's constexpr constructor sets null before dynamic initialisation starts, so a
// conversion called from another static object's constructor already reads a valid value.
std::atomic<qip_RoutineHook> qip_routineHook{nullptr};

namespace tqx::qip {
namespace {

// Adapts qk_arrayDestroy to the void* callback that the cleanup scope takes.
qk_Status destroyArray(void* array) {
    return qk_arrayDestroy(static_cast<qk_Array*>(array));
}

// Three split rows (green and the other colour of one source row each), used as a ring.
class SplitRing {
  public:
    // The scratch must hold 6 * width bytes: two runs of width bytes for each of three rows. With
    // width 8, row 4 uses slot 4 % 3 = 1, so its green starts at byte 16 and its other colour at
    // byte 24.
    SplitRing(std::uint8_t* scratch, std::int32_t width) : scratch_(scratch), width_(width) {}
    std::uint8_t* green(std::int32_t y) const { return scratch_ + (2 * (y % 3)) * width_; }
    std::uint8_t* colour(std::int32_t y) const { return scratch_ + (2 * (y % 3) + 1) * width_; }

    // Even rows sample green at even columns and red at odd ones; odd rows blue, then green.
    void split(VectorPath path, const std::uint8_t* row, std::int32_t y) const {
        // Swapping the two destinations on odd rows keeps green() holding green whatever the
        // parity, so writeRow can fetch neighbour rows without asking which kind they are.
        if ((y & 1) == 0)
            bayerSplitRow(path, row, green(y), colour(y), width_);
        else
            bayerSplitRow(path, row, colour(y), green(y), width_);
    }

  private:
    // Borrowed, not owned: bayerConvert's cleanup scope frees it, so the ring must not be used
    // after that scope finishes.
    std::uint8_t* scratch_;
    std::int32_t width_;
};

// Gathers the ring rows that output row y needs and passes them to the grey or colour row kernel.
// Rows y - 1, y and y + 1 must already be split, as far as they exist, and must not yet be
// overwritten.
void writeRow(VectorPath path, const SplitRing& ring, std::int32_t y, std::int32_t height,
              std::int32_t width, const BayerOutput& out, bool stream) {
    const bool inner = y > 0 && y < height - 1;
    BayerRows rows{};
    rows.green = ring.green(y);
    rows.sampled = ring.colour(y);
    rows.inner = inner;
    // Neighbouring rows have the other parity, so their non-green samples are exactly the colour
    // that row y lacks: a red row finds its blue above and below.
    if (inner) {
        rows.greenAbove = ring.green(y - 1);
        rows.greenBelow = ring.green(y + 1);
        rows.lackAbove = ring.colour(y - 1);
        rows.lackBelow = ring.colour(y + 1);
    } else {
        // The first and last rows have one neighbour, so the lacking colour comes from that row
        // alone, passed as lackAbove even when it lies below. Row 0 takes row 1; the last row
        // takes height - 2. The remaining neighbour fields keep their defaults.
        rows.lackAbove = ring.colour(y == 0 ? 1 : height - 2);
    }
    // Even rows sample red and lack blue; odd rows the other way round.
    const int sampled = (y & 1) == 0 ? 0 : 2, lack = 2 - sampled;
    // Planes and weights share the index order red 0, green 1, blue 2. On row 3, sampled is 2 and
    // lack is 0, so blue gets the sampled row's weight and red the lacking one's.
    if (out.grey) {
        bayerGreyRow(path, rows, out.planes[0] + y * out.stride, width, out.weights[sampled],
                     out.weights[1], out.weights[lack], stream);
    } else {
        const std::int64_t o = y * out.stride;
        bayerColourRow(path, rows, out.planes[1] + o, out.planes[sampled] + o, out.planes[lack] + o,
                       width, stream);
    }
}

// Rounds a weight to the nearest 256th: 0.299 gives floor(76.544 + 0.5) = 77. The three weights
// round separately, so their sum can miss 256; three thirds give 85 each, 255 together.
std::int32_t fixedWeight(double w) {
    return static_cast<std::int32_t>(std::floor(256.0 * w + 0.5));
}

// Grey output uses plane slot 0 alone; the other two stay null, and writeRow's grey branch does
// not touch them.
BayerOutput greyOutput(void* destination, std::int32_t stride, double r, double g, double b) {
    return BayerOutput{{static_cast<std::uint8_t*>(destination), nullptr, nullptr},
                       stride,
                       true,
                       {fixedWeight(r), fixedWeight(g), fixedWeight(b)}};
}

// The zero weights are placeholders: writeRow reads weights only when the grey flag is set.
BayerOutput colourOutput(void* red, void* green, void* blue, std::int32_t stride) {
    return BayerOutput{{static_cast<std::uint8_t*>(red), static_cast<std::uint8_t*>(green),
                        static_cast<std::uint8_t*>(blue)},
                       stride,
                       false,
                       {0, 0, 0}};
}

// Refuses before any pel is written when there is no vector path. dispatch takes that status as
// the signal to run the portable form; a direct caller of a Fast form gets it back.
qk_Status convertOnVectorPath(std::int32_t width, std::int32_t height, const void* source,
                              std::int32_t sourceStride, const BayerOutput& out) {
    const VectorPath path = vectorPath();
    if (path == VectorPath::Portable) return qip_kVectorRefused;
    return bayerConvert(path, width, height, static_cast<const std::uint8_t*>(source), sourceStride,
                        out);
}

qk_Status checkSizes(std::int32_t width, std::int32_t height, std::int32_t sourceStride,
                     std::int32_t destinationStride) {
    // A row needs two columns (the split takes the other colour from a neighbour) and the
    // missing colour of a row comes from the row above or below.
    if (width < 2) return qip_kBadWidth;
    // The first and last rows borrow their missing colour from rows 1 and height - 2, which a
    // single-row mosaic would not have.
    if (height < 2) return qip_kBadHeight;
    // Strides are compared with width as they stand because a pel is one byte here. As width is at
    // least 2 by now, zero and negative strides fail too.
    if (sourceStride < width || destinationStride < width) return qip_kBadStride;
    return qip_kOk;
}

// The hook may send the call to the portable form; a refusal of the vectorised form does.
template <class Fast, class Reference>
qk_Status dispatch(const wchar_t* name, Fast fast, Reference reference) {
    // The hook is loaded once into a local, so the null test and the call use the same pointer
    // even if another thread replaces the hook in between.
    if (qip_RoutineHook hook = qip_routineHook.load(); hook != nullptr && hook(name) != 0)
        return reference();
    // Only a vector refusal leads to the portable form; another failure, such as a failed scratch
    // allocation, goes back to the caller unchanged.
    const qk_Status s = fast();
    return qip_isVectorRefusal(s) ? reference() : s;
}

}  // namespace

// Takes the source stride as 64 bits so that row offsets are computed in 64 bits: row 60000 at
// stride 40000 starts at byte 2400000000, past the 32-bit range.
std::uint32_t bayerConvert(VectorPath path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* source, std::int64_t sourceStride,
                           const BayerOutput& out) {
    qk_Array scratch;
    qk_Status s = qk_arrayInit(&scratch, std::int64_t{6} * width, 1, nullptr);
    if (qk_failed(s)) return s;
    CleanupScope<1> cleanup;
    // Registered after the initialisation has succeeded, so a failed one is not destroyed; both
    // flags are set because the scratch must go on either outcome.
    cleanup.push(qk_cleanupOnSuccess | qk_cleanupOnFailure, &scratch, destroyArray);
    const SplitRing ring(static_cast<std::uint8_t*>(scratch.data), width);
    // Planes from the kernel's streaming threshold on (half the last-level cache) stream past the
    // caches; they are not read again here. (Measured on the 12 MiB of planes of a 2048x2048
    // mosaic with a 32 MiB last-level cache: 0.9 ms through the cache, 1.1-1.3 ms streamed.)
    const std::int64_t written = std::int64_t{width} * height * (out.grey ? 1 : 3);
    const bool stream = written >= kernel::streamThreshold();

    // Row y is written once row y + 1 is split.
    ring.split(path, source, 0);
    // With height 4, the loop splits row 1 and writes row 0, splits 2 and writes 1, then splits 3
    // over row 0's slot and writes 2 from rows 1 to 3. Writing a row later than this would lose
    // the row above it.
    for (std::int32_t y = 0; y < height - 1; ++y) {
        ring.split(path, source + (y + 1) * sourceStride, y + 1);
        writeRow(path, ring, y, height, width, out, stream);
    }
    // The last row has nothing below to split; its neighbour height - 2 is still in the ring.
    writeRow(path, ring, height - 1, height, width, out, stream);
    // Streaming stores are weakly ordered, so the fence puts them ahead of later stores, such as a
    // flag telling another thread that the planes are ready.
    if (stream) storeFence(path);
    return cleanup.finish(qip_kOk);
}

}  // namespace tqx::qip

using tqx::qip::VectorPath;

namespace {

// Sizes are judged before pointers, so a call with both a bad width and a null plane reports the
// width.
qk_Status checkColour(std::int32_t width, std::int32_t height, const void* source,
                      std::int32_t sourceStride, const void* red, const void* green,
                      const void* blue, std::int32_t destinationStride) {
    qk_Status s = tqx::qip::checkSizes(width, height, sourceStride, destinationStride);
    if (qk_succeeded(s) &&
        (source == nullptr || red == nullptr || green == nullptr || blue == nullptr))
        s = qip_kBadImageArgument;
    return s;
}

qk_Status checkGrey(std::int32_t width, std::int32_t height, const void* source,
                    std::int32_t sourceStride, double redWeight, double greenWeight,
                    double blueWeight, const void* destination, std::int32_t destinationStride) {
    qk_Status s = tqx::qip::checkSizes(width, height, sourceStride, destinationStride);
    if (qk_failed(s)) return s;
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused as well.
    if (!(redWeight >= 0) || !(greenWeight >= 0) || !(blueWeight >= 0)) return qip_kNegativeWeight;
    // The tolerance admits sums such as 0.299 + 0.587 + 0.114 that binary fractions cannot hold
    // exactly. An infinite weight fails here, since its distance from 1 is infinite.
    if (!(std::fabs(redWeight + greenWeight + blueWeight - 1.0) <= 1e-6)) return qip_kWeightSum;
    if (source == nullptr || destination == nullptr) return qip_kBadImageArgument;
    return qip_kOk;
}

}  // namespace

// The entries check their arguments, and so do the two forms behind them, which callers may
// also reach directly.
qk_Status qip_convertBayer8ToRGBTyped(std::int32_t width, std::int32_t height, const void* source,
                                      std::int32_t sourceStride, void* red, void* green, void* blue,
                                      std::int32_t destinationStride) {
    const qk_Status s =
        checkColour(width, height, source, sourceStride, red, green, blue, destinationStride);
    if (qk_failed(s)) return s;
    // The lambdas capture by reference, which holds because dispatch runs them before it returns.
    // The name is the string the hook receives.
    return tqx::qip::dispatch(
        L"qip_convertBayer8ToRGBTyped",
        [&] {
            return qip_convertBayer8ToRGBFast(width, height, source, sourceStride, red, green, blue,
                                              destinationStride);
        },
        [&] {
            return qip_convertBayer8ToRGBReference(width, height, source, sourceStride, red, green,
                                                   blue, destinationStride);
        });
}

qk_Status qip_convertBayer8ToGreyscaleTyped(std::int32_t width, std::int32_t height,
                                            const void* source, std::int32_t sourceStride,
                                            double redWeight, double greenWeight, double blueWeight,
                                            void* destination, std::int32_t destinationStride) {
    const qk_Status s = checkGrey(width, height, source, sourceStride, redWeight, greenWeight,
                                  blueWeight, destination, destinationStride);
    if (qk_failed(s)) return s;
    return tqx::qip::dispatch(
        L"qip_convertBayer8ToGreyscaleTyped",
        [&] {
            return qip_convertBayer8ToGreyFast(width, height, source, sourceStride, redWeight,
                                               greenWeight, blueWeight, destination,
                                               destinationStride);
        },
        [&] {
            return qip_convertBayer8ToGreyReference(width, height, source, sourceStride, redWeight,
                                                    greenWeight, blueWeight, destination,
                                                    destinationStride);
        });
}

qk_Status qip_convertBayer8ToRGBFast(std::int32_t width, std::int32_t height, const void* source,
                                     std::int32_t sourceStride, void* red, void* green, void* blue,
                                     std::int32_t destinationStride) {
    const qk_Status s =
        checkColour(width, height, source, sourceStride, red, green, blue, destinationStride);
    if (qk_failed(s)) return s;
    return tqx::qip::convertOnVectorPath(
        width, height, source, sourceStride,
        tqx::qip::colourOutput(red, green, blue, destinationStride));
}

qk_Status qip_convertBayer8ToRGBReference(std::int32_t width, std::int32_t height,
                                          const void* source, std::int32_t sourceStride, void* red,
                                          void* green, void* blue, std::int32_t destinationStride) {
    const qk_Status s =
        checkColour(width, height, source, sourceStride, red, green, blue, destinationStride);
    if (qk_failed(s)) return s;
    // Names the portable path outright, so neither the processor's vector path nor the hook has a
    // say in this form.
    return tqx::qip::bayerConvert(VectorPath::Portable, width, height,
                                  static_cast<const std::uint8_t*>(source), sourceStride,
                                  tqx::qip::colourOutput(red, green, blue, destinationStride));
}

qk_Status qip_convertBayer8ToGreyFast(std::int32_t width, std::int32_t height, const void* source,
                                      std::int32_t sourceStride, double redWeight,
                                      double greenWeight, double blueWeight, void* destination,
                                      std::int32_t destinationStride) {
    const qk_Status s = checkGrey(width, height, source, sourceStride, redWeight, greenWeight,
                                  blueWeight, destination, destinationStride);
    if (qk_failed(s)) return s;
    return tqx::qip::convertOnVectorPath(
        width, height, source, sourceStride,
        tqx::qip::greyOutput(destination, destinationStride, redWeight, greenWeight, blueWeight));
}

qk_Status qip_convertBayer8ToGreyReference(std::int32_t width, std::int32_t height,
                                           const void* source, std::int32_t sourceStride,
                                           double redWeight, double greenWeight, double blueWeight,
                                           void* destination, std::int32_t destinationStride) {
    const qk_Status s = checkGrey(width, height, source, sourceStride, redWeight, greenWeight,
                                  blueWeight, destination, destinationStride);
    if (qk_failed(s)) return s;
    // Weights pass through the same greyOutput rounding as in the vectorised form, so both start
    // from identical integers.
    return tqx::qip::bayerConvert(
        VectorPath::Portable, width, height, static_cast<const std::uint8_t*>(source), sourceStride,
        tqx::qip::greyOutput(destination, destinationStride, redWeight, greenWeight, blueWeight));
}
