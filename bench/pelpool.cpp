// Pel-root pool against the heap: taking an 8-bit root of 640x480 and of 2048x2048 pels from a
// pool that has one of that size cached and giving it back, beside malloc and free of the same
// bytes, on 1 and on 8 threads; and the same through the acquisition layer's path (bucket lookup
// and the blocking request). Both sides touch every page of the pels once, as a driver filling
// them would: fresh heap memory pays its page faults there. A 640x480 run without the touch shows
// the cost of taking and giving back alone. Both sides take and give back on one thread: the case
// a thread's own cache serves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/resource.h>

#include "ratio_reporter.h"

namespace {

constexpr std::size_t kPage = 4096;

// Touches every page when the run's third argument is 1; 0 leaves the cost of taking and giving
// back alone, where threads meet on the pool's shared state.
void touch(const benchmark::State& state, unsigned char* p, std::size_t bytes) {
    if (state.range(2) != 0) {
        for (std::size_t i = 0; i < bytes; i += kPage) p[i] = static_cast<unsigned char>(i);
    }
    benchmark::DoNotOptimize(p);
}

// The pels as the heap side has them: a typed handle would add its checked cast on every access,
// a cost of the caller's access and not of taking and giving back.
unsigned char* firstPel(const qcPtrHandle<qc_PelRoot>& root) {
    return static_cast<unsigned char*>(root->firstPelAddress());
}

// Room for one root of the largest size per thread.
qcPtrHandle<qcPelRootPool>& pool() {
    static qcPtrHandle<qcPelRootPool> p(new qcBasicPelRootPool(9u * 2048 * 2048, 4096));
    return p;
}

void BM_pool(benchmark::State& state) {
    const auto w = static_cast<q_UInt32>(state.range(0));
    const auto h = static_cast<q_UInt32>(state.range(1));
    qcPelRootPool& p = *pool();
    const q_UInt32 k = p.bucketIndex(w, h, typeid(q_UInt8));
    { qcPtrHandle<qc_PelRoot> warm(p.allocateFromBucket(k)); }  // one cached per thread
    for (auto _ : state) {
        qcPtrHandle<qc_PelRoot> root(p.allocateFromBucket(k));
        if (!root.get()) {
            state.SkipWithError("the pool is full");
            break;
        }
        touch(state, firstPel(root), std::size_t{w} * h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h);
}

// The acquisition layer's path for every frame: the bucket by size and type, then the blocking
// request (here with a no-wait deadline: a cached root is always there).
void BM_poolWait(benchmark::State& state) {
    const auto w = static_cast<q_UInt32>(state.range(0));
    const auto h = static_cast<q_UInt32>(state.range(1));
    qcPelRootPool& p = *pool();
    { qcPtrHandle<qc_PelRoot> warm(p.allocateFromBucket(p.bucketIndex(w, h, typeid(q_UInt8)))); }
    qcEvent wake(false, false);
    const q_UInt8 abort = 0;
    for (auto _ : state) {
        qcDeadline deadline;
        deadline.start(0);
        qcPtrHandle<qc_PelRoot> root(
            p.allocateWait(p.bucketIndex(w, h, typeid(q_UInt8)), &wake, deadline, &abort));
        if (!root.get()) {
            state.SkipWithError("the pool is full");
            break;
        }
        touch(state, firstPel(root), std::size_t{w} * h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h);
}

void BM_malloc(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1));
    for (auto _ : state) {
        auto* p = static_cast<unsigned char*>(std::malloc(bytes));
        touch(state, p, bytes);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480, 1})->Args({2048, 2048, 1})->Args({640, 480, 0});
    // CPU time: wall time on a shared machine counts the waits for a processor.
    b->ArgNames({"w", "h", "touch"})->Threads(1)->Threads(8);
}

}  // namespace

BENCHMARK(BM_pool)->Name("rootAlloc/tqx")->Apply(sizes);
BENCHMARK(BM_malloc)->Name("rootAlloc/malloc")->Apply(sizes);
BENCHMARK(BM_poolWait)->Name("rootWait/tqx")->Apply(sizes);
BENCHMARK(BM_malloc)->Name("rootWait/malloc")->Apply(sizes);

int main(int argc, char** argv) {
    // The C library's heap skips its locks until a process starts its first thread; a process
    // that acquires images has threads, and the 8-thread runs would end the shortcut halfway.
    std::thread([] {}).join();
    return runBenchmarks(argc, argv, {{"malloc", "vs malloc"}});
}
