// The image-processing kernels against memcpy of the larger of the bytes they read and write
// (the physical limit) and, when the build found OpenCV, against its nearest routines, on
// 640x480 and 2048x2048 images, single-threaded, on every code path the processor runs: Bayer
// to planes and to grey, the weighted sum of three images, the three packed-pel kernels, the
// YUV conversions, the 3-byte pel split and the pel-buffer colour functions (packing planes into
// 5-6-5 and 32-bit pels, unpacking, 32-bit pels to grey), and the marker mask of 16-bit range
// values (against memcpy of the 16-bit source and OpenCV's compare to the marker).
// OpenCV's Bayer interpolation differs from ours (times only are compared). Prints the time
// ratios at the end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tqx/pelbuf/pelcolour.h>
#include <tqx/qip/qip_bayer.h>
#include <tqx/qip/qip_image.h>
#include <tqx/qip/qip_masked.h>
#include <tqx/qip/qip_simd.h>
#include <tqx/qip/qip_weighted.h>
#include <tqx/qip/qip_yuv.h>

#include "bench_support.h"
#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_peer.h"
#endif

namespace {

using tqx::bench::Buffer;
using tqx::bench::Path;
using tqx::bench::pathLabel;
using tqx::kernel::VectorPath;

// Both shapes have widths divisible by four, so the 2-pel and 4-pel YUV groups fill a row exactly.
struct Shape {
    int w, h;
};
const Shape kShapes[] = {{640, 480}, {2048, 2048}};

// Gives the shape part of a benchmark name, such as 640x480. The ratio reporter finds a peer by
// comparing this text, so the library's runs and the peers' runs must spell it alike.
std::string shapeName(Shape s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// The fixed seed makes the bytes the same on every run and every code path. Each draw keeps the
// low 8 bits of the generator's 32.
void fillRandom(Buffer& b, unsigned seed) {
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < b.size; ++i) b.data[i] = static_cast<unsigned char>(gen());
}

// Times one call of step per iteration. What the caller does before this, such as allocating and
// filling buffers, stays out of the measurement.
template <class Step>
void run(benchmark::State& state, Step step) {
    for (auto _ : state) {
        step();
        // Makes the compiler assume that the memory just written is read, so it cannot drop the
        // stores of a result nobody looks at.
        benchmark::ClobberMemory();
    }
}

template <class Step>
void onPath(benchmark::State& state, int path, Step step) {
    // Built before the timed loop and destroyed after it, so the choice of path spans the whole
    // run.
    Path p(static_cast<VectorPath>(path));
    // The run ends as an error, and the ratio reporter leaves runs with errors out of its table.
    if (!p.ok) return state.SkipWithError("code path not available here");
    run(state, step);
}

// memcpy of `bytesPerPel` bytes per pel.
void memcpyPels(benchmark::State& state, Shape s, double bytesPerPel) {
    // The factor is a double because 4:1:1 data has 1.5 bytes per pel: 640 * 480 * 1.5 = 460800
    // bytes.
    const auto n = static_cast<std::int64_t>(double(s.w) * s.h * bytesPerPel);
    Buffer a(n), b(n);
    run(state, [&] { std::memcpy(b.data, a.data, a.size); });
}

// ---- the library ----

void bayerRgb(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(n), r(n), g(n), b(n);
    fillRandom(src, 1);
    // One byte per pel on both sides and no padding, so the width serves as the stride of the
    // mosaic and of the three planes.
    onPath(state, path, [&] {
        qip_convertBayer8ToRGBTyped(s.w, s.h, src.data, s.w, r.data, g.data, b.data, s.w);
    });
}

void bayerGrey(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(n), out(n);
    fillRandom(src, 2);
    onPath(state, path, [&] {
        qip_convertBayer8ToGreyscaleTyped(s.w, s.h, src.data, s.w, 0.299, 0.587, 0.114, out.data,
                                          s.w);
    });
}

// Three sources (0 to 2) and one destination (3) for the weighted sum. The destructor releases
// them, also when the code path turns out to be unavailable.
struct Images {
    qip_Image image[4];
    explicit Images(Shape s) {
        for (qip_Image& i : image) {
            qip_imageInit(&i);
            qip_imageAllocate(&i, 1, s.w, s.h);
            qip_ImageView v;
            qip_imageGetView(&v, &i);
            // With one-byte pels the stride counts bytes as well, so stride times height covers
            // the rows and their padding. Writing here also takes the page faults before the timed
            // loop.
            std::memset(v.pelAddress, 0x5A, static_cast<std::size_t>(v.stride) * s.h);
        }
    }
    ~Images() {
        for (qip_Image& i : image) qip_imageRelease(&i);
    }
};

void weightedSum(benchmark::State& state, Shape s, int path) {
    Images im(s);
    // The weights add up to 1 and the sources hold 0x5A (90) throughout, so no pel of the sum
    // comes near the limits of 8 bits.
    onPath(state, path, [&] {
        qip_pelAdd3Weighted8(&im.image[0], &im.image[1], &im.image[2], 2, 0.299, 0.587, 0.114, 0,
                             &im.image[3]);
    });
}

// Shift 16 selects bits 16 to 23 of a 32-bit pel, which is its third byte in little-endian order:
// the channel cvExtractChannel takes as index 2. The source stride is in bytes, four per pel.
void extractChannel(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(4 * n), out(n);
    onPath(state, path,
           [&] { qip_shiftPack32To8(src.data, out.data, s.h, s.w, 16, 4 * s.w, s.w); });
}

// Three of the four bytes of a pel get a plane. The fourth is read with the pel but goes nowhere,
// as in cvMixChannels.
void splitPlanes(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(4 * n), a(n), b(n), c(n);
    onPath(state, path, [&] {
        qip_splitPacked32ToPlanes(src.data, a.data, b.data, c.data, s.h, s.w, 4 * s.w, s.w);
    });
}

void packedGrey(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(4 * n), out(n);
    fillRandom(src, 3);
    // Blue, green and red weights of 0.114, 0.587 and 0.299 at shift 14, as the pel-buffer
    // conversion passes them.
    onPath(state, path, [&] {
        // The weights are cut off, not rounded: 0.114 * 16384 = 1867.8 becomes 1867. They add up
        // to 16382, and 8192 is half of 2^14 for rounding, so a white pel still gives (255 * 16382
        // + 8192) >> 14 = 255. The first argument holds the first two weights in one 32-bit word,
        // so it must change with them.
        qip_weightedPacked32ToGrey8(1867 | 9617u << 16, 14, src.data, out.data, s.h, s.w, 4 * s.w,
                                    s.w, 1867, 9617, 4898, 8192);
    });
}

// Packed YUV rows of `bytesPerGroup` bytes per `pelsPerGroup` pels, to planes or to grey.
using YuvToRgb = qk_Status (*)(std::int32_t, std::int32_t, const void*, std::int32_t, void*, void*,
                               void*, std::int32_t);
using YuvToGrey = qk_Status (*)(std::int32_t, std::int32_t, const void*, std::int32_t, void*,
                                std::int32_t);

// Bytes in a packed row. Dividing first counts whole groups: 640 pels of 4:1:1 are 640 / 4 * 6 =
// 960 bytes, of 4:2:2 they are 1280. Pels beyond the last whole group would be dropped.
std::int32_t packedWidth(Shape s, int bytesPerGroup, int pelsPerGroup) {
    return s.w / pelsPerGroup * bytesPerGroup;
}

// Serves the three YUV layouts, which differ here in the routine and the group size. The row width
// goes to the routine in bytes, not pels, and is the source stride too because the rows have no
// padding.
void yuvRgb(benchmark::State& state, Shape s, int path, YuvToRgb fn, int bytes, int pels) {
    const std::int32_t w = packedWidth(s, bytes, pels);
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(std::int64_t{w} * s.h), r(n), g(n), b(n);
    fillRandom(src, 4);
    onPath(state, path, [&] { fn(w, s.h, src.data, w, r.data, g.data, b.data, s.w); });
}

// As yuvRgb, with a single output plane of one byte per pel.
void yuvGrey(benchmark::State& state, Shape s, int path, YuvToGrey fn, int bytes, int pels) {
    const std::int32_t w = packedWidth(s, bytes, pels);
    Buffer src(std::int64_t{w} * s.h), out(std::int64_t{s.w} * s.h);
    fillRandom(src, 5);
    onPath(state, path, [&] { fn(w, s.h, src.data, w, out.data, s.w); });
}

void splitRgb24(benchmark::State& state, Shape s, int path) {
    const std::int64_t n = std::int64_t{s.w} * s.h;
    Buffer src(3 * n), r(n), g(n), b(n);
    fillRandom(src, 6);
    // The width argument counts bytes, 3 * 640 = 1920 for the small image, while the stride of the
    // planes counts their one-byte pels.
    onPath(state, path, [&] {
        qip_splitPackedRgb24(3 * s.w, s.h, src.data, 3 * s.w, r.data, g.data, b.data, s.w);
    });
}

// The pel-buffer functions, on the vector paths they choose for themselves.
struct PelPlanes {
    qcPelBuffer<q_UInt8> r, g, b;
    explicit PelPlanes(Shape s) : r(s.w, s.h, 32), g(s.w, s.h, 32), b(s.w, s.h, 32) {
        // Filling by row update instead of width writes the padding too, and brings the pages in
        // before timing starts.
        for (auto* p : {&r, &g, &b})
            std::memset(p->firstPelPointer(), 0x5A, std::size_t(p->root().rowUpdate()) * s.h);
    }
};

// Reads three bytes per pel and writes two, so its memcpy peer copies three.
void pack565(benchmark::State& state, Shape s) {
    PelPlanes in(s);
    qcPelBuffer<qcPackedRGB16Pel> out(s.w, s.h, 32);
    run(state, [&] { qf_packRGB16FromPlanes(in.r, in.g, in.b, out); });
}

// Reads three bytes per pel and writes four, so its memcpy peer copies four.
void packRgb32(benchmark::State& state, Shape s) {
    PelPlanes in(s);
    qcPelBuffer<qcPackedRGB32Pel> out(s.w, s.h, 32);
    run(state, [&] { qf_packRGB32FromPlanes(in.r, in.g, in.b, out, 0); });
}

// The planes are the destination here. The fill PelPlanes gives them has the effect of mapping
// their pages before the loop.
void unpackRgb32(benchmark::State& state, Shape s) {
    PelPlanes out(s);
    qcPelBuffer<qcPackedRGB32Pel> in(s.w, s.h, 32);
    run(state, [&] { qf_unpackRGB32ToPlanes(in, &out.r, &out.g, &out.b); });
}

void rgb32Grey(benchmark::State& state, Shape s) {
    qcPelBuffer<qcPackedRGB32Pel> in(s.w, s.h, 32);
    qcPelBuffer<q_UInt8> out(s.w, s.h, 32);
    run(state, [&] { qf_weightedRGB32ToGrey(in, 0.299, 0.587, 0.114, out); });
}

// A quarter of the range values are the "no value" marker 0; the mask is made new each call.
void maskFromMarker(benchmark::State& state, Shape s, int path) {
    qip_Image source;
    qip_imageCreate(&source, 2, s.w, s.h);
    qip_ImageView v;
    qip_imageGetView(&v, &source);
    std::mt19937 gen(7);
    for (int y = 0; y < s.h; ++y) {
        // The stride counts 16-bit pels, not bytes, as the pointer is advanced after the cast.
        auto* row = static_cast<std::uint16_t*>(v.pelAddress) + std::int64_t{y} * v.stride;
        // One draw decides on the marker and a second gives the value. The second can be 0 as
        // well, once in 65536, so marked pels are very slightly more than a quarter.
        for (int x = 0; x < s.w; ++x)
            row[x] = gen() % 4 == 0 ? 0 : static_cast<std::uint16_t>(gen());
    }
    // The mask image is created by the call, so its allocation and release are part of the time,
    // and it must be released in the step or every iteration would leak one.
    onPath(state, path, [&] {
        qip_Image mask;
        qip_maskFromMarker16(&mask, &source, 0);
        qip_imageRelease(&mask);
    });
    // Reached also when the code path is unavailable, since onPath then returns to here and not
    // out of this function.
    qip_imageRelease(&source);
}

// ---- OpenCV ----

#if defined(TQX_BENCH_HAVE_OPENCV)
void cvBayer(benchmark::State& state, Shape s, int code) {
    // The upper bound of randu is exclusive, so the bytes run from 0 to 255. The first conversion
    // allocates out and later ones reuse it, its size and type being unchanged.
    cv::Mat src(s.h, s.w, CV_8UC1), out;
    cv::randu(src, 0, 256);
    run(state, [&] { cv::cvtColor(src, out, code); });
}

// OpenCV adds two images per call, so three take two passes through an 8-bit intermediate, which
// rounds twice: 90 * 0.886 = 79.74 is stored as 80, then 80 + 10.26 gives 90.
void cvAddWeighted(benchmark::State& state, Shape s) {
    cv::Mat a(s.h, s.w, CV_8UC1, cv::Scalar(90)), b = a.clone(), c = a.clone(), t, out;
    run(state, [&] {
        cv::addWeighted(a, 0.299, b, 0.587, 0, t);
        cv::addWeighted(t, 1.0, c, 0.114, 0, out);
    });
}

// The peer of both 32-bit to grey conversions, the packed kernel's and the pel-buffer function's.
void cvBgraToGrey(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC4), out;
    cv::randu(src, 0, 256);
    run(state, [&] { cv::cvtColor(src, out, cv::COLOR_BGRA2GRAY); });
}

void cvMixChannels(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    // mixChannels does not allocate its outputs, so the planes must exist with the right size and
    // type.
    cv::Mat planes[3] = {cv::Mat(s.h, s.w, CV_8UC1), cv::Mat(s.h, s.w, CV_8UC1),
                         cv::Mat(s.h, s.w, CV_8UC1)};
    // Pairs of source channel and destination channel, the latter counted across the three planes.
    // Channel 3 of the source is left out.
    const int pairs[] = {0, 0, 1, 1, 2, 2};
    run(state, [&] { cv::mixChannels(&src, 1, planes, 3, pairs, 3); });
}

void cvExtractChannel(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC4, cv::Scalar(1, 2, 3, 4)), out;
    run(state, [&] { cv::extractChannel(src, out, 2); });
}

// Two bytes per pel, hence two channels; code selects BGR or grey as the output.
void cvUyvy(benchmark::State& state, Shape s, int code) {
    cv::Mat src(s.h, s.w, CV_8UC2), out;
    cv::randu(src, 0, 256);
    run(state, [&] { cv::cvtColor(src, out, code); });
}

void cvSplit3(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC3), planes[3];
    cv::randu(src, 0, 256);
    run(state, [&] { cv::split(src, planes); });
}

// Starts from interleaved BGR where the library starts from three planes: the same three bytes
// read and two written per pel, in another layout.
void cvBgrTo565(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC3), out;
    cv::randu(src, 0, 256);
    run(state, [&] { cv::cvtColor(src, out, cv::COLOR_BGR2BGR565); });
}

// Four planes of their own: copies of one header would share one plane's memory, and the
// peer would read a quarter of what a merge reads.
void cvMerge4(benchmark::State& state, Shape s) {
    std::vector<cv::Mat> planes;
    for (int i = 0; i < 4; ++i) planes.emplace_back(s.h, s.w, CV_8UC1, cv::Scalar(90));
    cv::Mat out;
    run(state, [&] { cv::merge(planes, out); });
}

// Writes four planes, one more than the library's unpacking does.
void cvSplit4(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    std::vector<cv::Mat> planes;
    run(state, [&] { cv::split(src, planes); });
}

// Values 0 to 3 make about a quarter of the pels the marker 0, the share maskFromMarker uses. The
// mask's memory is reused from one iteration to the next, while the library's is made new.
void cvCompareMarker(benchmark::State& state, Shape s) {
    cv::Mat src(s.h, s.w, CV_16UC1), mask;
    cv::randu(src, 0, 4);
    run(state, [&] { cv::compare(src, cv::Scalar(0), mask, cv::CMP_NE); });
}

// Our mosaic's first row reads G R: OpenCV's GRBG phase. A flat red mosaic must come out red.
void checkBayerPhase() {
    cv::Mat mosaic(8, 8, CV_8UC1, cv::Scalar(0)), bgr;
    // Red sites lie on even rows and odd columns; the rest stay 0.
    for (int y = 0; y < 8; y += 2)
        for (int x = 1; x < 8; x += 2) mosaic.at<std::uint8_t>(y, x) = 200;
    cv::cvtColor(mosaic, bgr, cv::COLOR_BayerGRBG2BGR);
    // (4, 4) is a green site away from the border. Its left and right neighbours are red sites of
    // 200, so red interpolates to 200, while the blue sites above and below give 0. With another
    // phase the 200 would land in a different channel.
    const cv::Vec3b p = bgr.at<cv::Vec3b>(4, 4);
    std::printf("OpenCV GRBG phase check on a flat red mosaic: B %d G %d R %d (%s)\n", p[0], p[1],
                p[2], p[2] == 200 && p[0] == 0 && p[1] == 0 ? "matches" : "differs");
}
#endif

// Registers op/impl/shape plus suffix. The unit is the same for library and peers, and has to be:
// the ratio reporter divides times in their own units, so microseconds against nanoseconds would
// be off by 1000.
void add(const std::string& op, const char* impl, Shape s, const std::string& suffix, auto fn,
         auto... args) {
    std::string name = op + "/" + impl + "/" + shapeName(s) + suffix;
    benchmark::RegisterBenchmark(name.c_str(), fn, s, args...)->Unit(benchmark::kMicrosecond);
}

void registerAll() {
    for (Shape s : kShapes) {
        // The library runs once per code path, with the path's label as a fourth name part. The
        // peers have no such part, and the reporter then falls back to their run of the same
        // shape.
        for (int p : tqx::bench::familyPaths(tqx::kernel::VectorFamily::PelRows)) {
            const std::string path = std::string("/") + pathLabel(p);
            add("BayerRGB", "tqx", s, path, bayerRgb, p);
            add("BayerGrey", "tqx", s, path, bayerGrey, p);
            add("WeightedSum", "tqx", s, path, weightedSum, p);
            add("ExtractChannel", "tqx", s, path, extractChannel, p);
            add("SplitPlanes", "tqx", s, path, splitPlanes, p);
            add("PackedGrey", "tqx", s, path, packedGrey, p);
            // The last two numbers are bytes and pels per group: 6 for 4, 4 for 2 and 3 for 1.
            add("Yuv411RGB", "tqx", s, path, yuvRgb, p, qip_convertYuv411ToRgb, 6, 4);
            add("Yuv422RGB", "tqx", s, path, yuvRgb, p, qip_convertYuv422ToRgb, 4, 2);
            add("Yuv444RGB", "tqx", s, path, yuvRgb, p, qip_convertYuv444ToRgb, 3, 1);
            add("Yuv411Grey", "tqx", s, path, yuvGrey, p, qip_convertYuv411ToGrey, 6, 4);
            add("Yuv422Grey", "tqx", s, path, yuvGrey, p, qip_convertYuv422ToGrey, 4, 2);
            add("Yuv444Grey", "tqx", s, path, yuvGrey, p, qip_convertYuv444ToGrey, 3, 1);
            add("SplitRGB24", "tqx", s, path, splitRgb24, p);
            add("MaskFromMarker16", "tqx", s, path, maskFromMarker, p);
        }
        add("MaskFromMarker16", "memcpy", s, "", memcpyPels, 2);
        add("Pack565", "tqx", s, "", pack565);
        add("PackRGB32", "tqx", s, "", packRgb32);
        add("UnpackRGB32", "tqx", s, "", unpackRgb32);
        add("RGB32Grey", "tqx", s, "", rgb32Grey);
        add("Pack565", "memcpy", s, "", memcpyPels, 3);
        add("PackRGB32", "memcpy", s, "", memcpyPels, 4);
        add("UnpackRGB32", "memcpy", s, "", memcpyPels, 4);
        add("RGB32Grey", "memcpy", s, "", memcpyPels, 4);
        // memcpy of the larger of the bytes read and written per pel.
        add("BayerRGB", "memcpy", s, "", memcpyPels, 3);
        add("BayerGrey", "memcpy", s, "", memcpyPels, 1);
        add("WeightedSum", "memcpy", s, "", memcpyPels, 3);
        add("ExtractChannel", "memcpy", s, "", memcpyPels, 4);
        add("SplitPlanes", "memcpy", s, "", memcpyPels, 4);
        add("PackedGrey", "memcpy", s, "", memcpyPels, 4);
        add("Yuv411RGB", "memcpy", s, "", memcpyPels, 3);
        add("Yuv422RGB", "memcpy", s, "", memcpyPels, 3);
        add("Yuv444RGB", "memcpy", s, "", memcpyPels, 3);
        // Grey output is one byte per pel, so the packed source is the larger side: 6 bytes for 4
        // pels, 2 and 3. For RGB the three output bytes are at least as many.
        add("Yuv411Grey", "memcpy", s, "", memcpyPels, 1.5);
        add("Yuv422Grey", "memcpy", s, "", memcpyPels, 2);
        add("Yuv444Grey", "memcpy", s, "", memcpyPels, 3);
        add("SplitRGB24", "memcpy", s, "", memcpyPels, 3);
#if defined(TQX_BENCH_HAVE_OPENCV)
        add("BayerRGB", "opencv", s, "", cvBayer, static_cast<int>(cv::COLOR_BayerGRBG2BGR));
        add("BayerGrey", "opencv", s, "", cvBayer, static_cast<int>(cv::COLOR_BayerGRBG2GRAY));
        add("WeightedSum", "opencv", s, "", cvAddWeighted);
        add("ExtractChannel", "opencv", s, "", cvExtractChannel);
        add("SplitPlanes", "opencv", s, "", cvMixChannels);
        add("PackedGrey", "opencv", s, "", cvBgraToGrey);
        // 4:2:2 is the one YUV layout with an OpenCV run; the 4:1:1 and 4:4:4 rows show a dash in
        // that column.
        add("Yuv422RGB", "opencv", s, "", cvUyvy, static_cast<int>(cv::COLOR_YUV2BGR_UYVY));
        add("Yuv422Grey", "opencv", s, "", cvUyvy, static_cast<int>(cv::COLOR_YUV2GRAY_UYVY));
        add("SplitRGB24", "opencv", s, "", cvSplit3);
        add("Pack565", "opencv", s, "", cvBgrTo565);
        add("PackRGB32", "opencv", s, "", cvMerge4);
        add("UnpackRGB32", "opencv", s, "", cvSplit4);
        add("RGB32Grey", "opencv", s, "", cvBgraToGrey);
        add("MaskFromMarker16", "opencv", s, "", cvCompareMarker);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    // The peers appear as columns in this order. The lambda runs once the flags are accepted and
    // before the first benchmark.
    return runBenchmarks(argc, argv, {{"opencv", "vs opencv"}, {"memcpy", "vs memcpy"}}, [] {
#if defined(TQX_BENCH_HAVE_OPENCV)
        tqx::bench::openCvPeerOnOneThread();  // the library's kernels run on one thread
        checkBayerPhase();
#else
        noteMissingPeer("OpenCV");
#endif
    });
}
