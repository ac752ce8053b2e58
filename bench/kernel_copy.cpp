// Kernel copy and fill kernels against memcpy and memset: 1D blocks from a few bytes to 64 MiB,
// strided 2D copies of 640x480 and 2048x2048 images, on every code path the processor runs.
// Prints the ratios at the end (below 1: the kernel is faster).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_memory.h>

#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

using tqx::kernel::VectorPath;

constexpr int kNoPath = -1;

using tqx::bench::Buffer;
using tqx::bench::Path;
using tqx::bench::pathLabel;

// Runs `step` for the benchmark's iterations on code path `pathArg` (kNoPath: as it is) and
// reports `bytes` per iteration.
template <class Step>
void measure(benchmark::State& state, int pathArg, std::int64_t bytes, Step step) {
    if (pathArg >= 0) {
        Path path(static_cast<VectorPath>(pathArg));
        if (!path.ok) return state.SkipWithError("code path not available here");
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

// Below the streaming threshold the copy, fill and row routines take memcpy or memset on every
// path (what stays cached is fastest so), and the portable path takes them at every size: the
// rows named for a path then say what ran.
void sayWhatRan(benchmark::State& state, std::int64_t bytes, int path, const char* plain) {
    if (path == static_cast<int>(VectorPath::Portable))
        state.SetLabel(std::string("ran ") + plain + ": the portable path");
    else if (bytes < tqx::kernel::streamThreshold())
        state.SetLabel(std::string("ran ") + plain + ": below the streaming threshold");
}

// ---- 1D ----

void BM_memcpy(benchmark::State& state, std::int64_t n) {
    Buffer src(n), dst(n);
    measure(state, kNoPath, n,
            [&] { std::memcpy(dst.data, src.data, static_cast<std::size_t>(n)); });
}

void BM_copyBytes(benchmark::State& state, std::int64_t n, int path) {
    Buffer src(n), dst(n);
    sayWhatRan(state, n, path, "memcpy");
    measure(state, path, n, [&] { qk_copyBytes(n, src.data, dst.data); });
}

// The 64-byte-block streaming kernel on its own, whatever the size (no cached shortcut).
void BM_copyBlocks64(benchmark::State& state, std::int64_t n, int path) {
    Buffer src(n), dst(n);
    const auto plan = tqx::kernel::planStream(dst.data, n);
    measure(state, path, n,
            [&] { qk_copyBlocks64(src.data, dst.data, plan.body, plan.head, plan.tail); });
}

void BM_memset(benchmark::State& state, std::int64_t n) {
    Buffer dst(n);
    measure(state, kNoPath, n, [&] { std::memset(dst.data, 0x11, static_cast<std::size_t>(n)); });
}

void BM_fillBytes(benchmark::State& state, std::int64_t n, int path) {
    Buffer dst(n);
    sayWhatRan(state, n, path, "memset");
    measure(state, path, n, [&] { qk_fillBytes(0x11, n, dst.data); });
}

// ---- 2D: image rows with padded strides (source rows +64 bytes, destination rows rounded up to
// 32 bytes plus 32) ----

struct Image {
    std::int32_t rowBytes, rows, srcStride, dstStride;
};
Image image(std::int64_t width, std::int64_t height) {
    const auto w = static_cast<std::int32_t>(width);
    return Image{w, static_cast<std::int32_t>(height), w + 64, (w + 31) / 32 * 32 + 32};
}

void BM_memcpyRows(benchmark::State& state, Image im) {
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    measure(state, kNoPath, std::int64_t{im.rowBytes} * im.rows, [&] {
        for (std::int32_t r = 0; r < im.rows; ++r) {
            std::memcpy(dst.data + std::size_t(r) * im.dstStride,
                        src.data + std::size_t(r) * im.srcStride,
                        static_cast<std::size_t>(im.rowBytes));
        }
    });
}

void BM_copy2D(benchmark::State& state, Image im, int path) {
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    sayWhatRan(state, std::int64_t{im.rowBytes} * im.rows, path, "memcpy a row");
    measure(state, path, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copy2D(im.rowBytes, im.rows, im.srcStride, im.dstStride, src.data, dst.data);
    });
}

// The 32-byte-block row kernel on its own.
void BM_copyRows32(benchmark::State& state, Image im, int path) {
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    const std::int64_t blocks = im.rowBytes / 32, tail = im.rowBytes % 32;
    sayWhatRan(state, std::int64_t{im.rowBytes} * im.rows, path, "memcpy a row");
    measure(state, path, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copyRows32(src.data, dst.data, im.srcStride - im.rowBytes, im.dstStride - im.rowBytes,
                      blocks, im.rows, 0, tail);
    });
}

void BM_copyRows(benchmark::State& state, Image im) {
    Buffer src(std::size_t(im.srcStride) * im.rows), dst(std::size_t(im.dstStride) * im.rows);
    measure(state, kNoPath, std::int64_t{im.rowBytes} * im.rows, [&] {
        qk_copyRows(im.rowBytes, im.rows, im.srcStride, im.dstStride, src.data, dst.data);
    });
}

// Small, L1, L2 and cache-sized blocks, then blocks around last-level cache sizes (where the
// copies start to stream) and past them.
const std::int64_t kSizes[] = {64,      256,     4 << 10,  32 << 10, 256 << 10,
                               1 << 20, 8 << 20, 16 << 20, 32 << 20, 64 << 20};

void add(const std::string& name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...);
}

void registerAll() {
    for (std::int64_t n : kSizes) {
        const std::string size = std::to_string(n);
        add("Copy/memcpy/" + size, BM_memcpy, n);
        add("Fill/memset/" + size, BM_memset, n);
        for (int p : tqx::bench::familyPaths(tqx::kernel::VectorFamily::Copy)) {
            const std::string path = pathLabel(p);
            add("Copy/tqx/" + size + "/" + path, BM_copyBytes, n, p);
            add("Copy/tqx/" + size + "/blocks64-" + path, BM_copyBlocks64, n, p);
            add("Fill/tqx/" + size + "/" + path, BM_fillBytes, n, p);
        }
    }
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{2048, 2048}}) {
        const Image im = image(w, h);
        const std::string shape = std::to_string(w) + "x" + std::to_string(h);
        add("Copy2D/memcpy/" + shape, BM_memcpyRows, im);
        add("Copy2D/tqx/" + shape + "/rows", BM_copyRows, im);
        for (int p : tqx::bench::familyPaths(tqx::kernel::VectorFamily::Copy)) {
            const std::string path = pathLabel(p);
            add("Copy2D/tqx/" + shape + "/" + path, BM_copy2D, im, p);
            add("Copy2D/tqx/" + shape + "/rows32-" + path, BM_copyRows32, im, p);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return runBenchmarks(argc, argv, {{"memcpy", "vs memcpy"}, {"memset", "vs memset"}});
}
