// Kernel copy and fill kernels against memcpy and memset: 1D blocks from a few bytes to 64 MiB,
// strided 2D copies of 640x480 and 2048x2048 images, on every code path the processor runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"
#include "kernel/qk_memory.h"

namespace {

using tqx::kernel::VectorPath;

using tqx::bench::Buffer;
using tqx::bench::Path;
using tqx::bench::pathLabel;

// Runs `step` for the benchmark's iterations on the code path given by argument `pathArg` and
// reports `bytes` per iteration.
template <class Step>
void measure(benchmark::State& state, int pathArg, std::int64_t bytes, Step step) {
    if (pathArg >= 0) {
        Path path(static_cast<VectorPath>(state.range(pathArg)));
        if (!path.ok) return state.SkipWithError("code path not available here");
        state.SetLabel(pathLabel(static_cast<int>(state.range(pathArg))));
        for (auto _ : state) {
            step();
            benchmark::ClobberMemory();
        }
    } else {
        for (auto _ : state) {
            step();
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

constexpr int kNoPath = -1;

// ---- 1D ----

void BM_memcpy(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Buffer src(n), dst(n);
    measure(state, kNoPath, n,
            [&] { std::memcpy(dst.data, src.data, static_cast<std::size_t>(n)); });
}

void BM_copyBytes(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Buffer src(n), dst(n);
    measure(state, 1, n, [&] { qk_copyBytes(n, src.data, dst.data); });
}

// The 64-byte-block streaming kernel on its own, whatever the size (no cached shortcut).
void BM_copyBlocks64(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Buffer src(n), dst(n);
    const auto plan = tqx::kernel::planStream(dst.data, n);
    measure(state, 1, n,
            [&] { qk_copyBlocks64(src.data, dst.data, plan.body, plan.head, plan.tail); });
}

void BM_memset(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Buffer dst(n);
    measure(state, kNoPath, n, [&] { std::memset(dst.data, 0x11, static_cast<std::size_t>(n)); });
}

void BM_fillBytes(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Buffer dst(n);
    measure(state, 1, n, [&] { qk_fillBytes(0x11, n, dst.data); });
}

// Small, L1, L2 and cache-sized blocks, then blocks that stream past the caches.
const std::vector<std::int64_t> kSizes = {64,        256,     4 << 10, 32 << 10,
                                          256 << 10, 1 << 20, 8 << 20, 64 << 20};
const std::vector<std::int64_t> kPaths = {0, 1, 2};

void sizes(benchmark::internal::Benchmark* b) {
    for (auto n : kSizes) b->Arg(n);
}
void sizesAndPaths(benchmark::internal::Benchmark* b) {
    for (auto p : kPaths)
        for (auto n : kSizes) b->Args({n, p});
}

BENCHMARK(BM_memcpy)->Apply(sizes);
BENCHMARK(BM_copyBytes)->Apply(sizesAndPaths);
BENCHMARK(BM_copyBlocks64)->Apply(sizesAndPaths);
BENCHMARK(BM_memset)->Apply(sizes);
BENCHMARK(BM_fillBytes)->Apply(sizesAndPaths);

// ---- 2D: image rows with padded strides (source rows +64 bytes, destination rows rounded up to
// 32 bytes plus 32) ----

struct Image {
    std::int32_t rowBytes, rows, srcStride, dstStride;
};
Image image(std::int64_t width, std::int64_t height) {
    const auto w = static_cast<std::int32_t>(width);
    return Image{w, static_cast<std::int32_t>(height), w + 64, (w + 31) / 32 * 32 + 32};
}

void BM_memcpyRows(benchmark::State& state) {
    const Image im = image(state.range(0), state.range(1));
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    measure(state, kNoPath, std::int64_t{im.rowBytes} * im.rows, [&] {
        for (std::int32_t r = 0; r < im.rows; ++r) {
            std::memcpy(dst.data + std::size_t(r) * im.dstStride,
                        src.data + std::size_t(r) * im.srcStride,
                        static_cast<std::size_t>(im.rowBytes));
        }
    });
}

void BM_copy2D(benchmark::State& state) {
    const Image im = image(state.range(0), state.range(1));
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    measure(state, 2, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copy2D(im.rowBytes, im.rows, im.srcStride, im.dstStride, src.data, dst.data);
    });
}

// The 32-byte-block row kernel on its own.
void BM_copyRows32(benchmark::State& state) {
    const Image im = image(state.range(0), state.range(1));
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    const std::int64_t blocks = im.rowBytes / 32, tail = im.rowBytes % 32;
    measure(state, 2, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copyRows32(src.data, dst.data, im.srcStride - im.rowBytes, im.dstStride - im.rowBytes,
                      blocks, im.rows, 0, tail);
    });
}

void BM_copyRows(benchmark::State& state) {
    const Image im = image(state.range(0), state.range(1));
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    measure(state, kNoPath, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copyRows(im.rowBytes, im.rows, im.srcStride, im.dstStride, src.data, dst.data);
    });
}

void images(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({2048, 2048});
}
void imagesAndPaths(benchmark::internal::Benchmark* b) {
    for (auto p : kPaths) b->Args({640, 480, p})->Args({2048, 2048, p});
}

BENCHMARK(BM_memcpyRows)->Apply(images);
BENCHMARK(BM_copy2D)->Apply(imagesAndPaths);
BENCHMARK(BM_copyRows32)->Apply(imagesAndPaths);
BENCHMARK(BM_copyRows)->Apply(images);

}  // namespace

BENCHMARK_MAIN();
