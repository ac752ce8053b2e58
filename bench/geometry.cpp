// Allocation of linear transforms: cloning and releasing a pooled qc2XformLinear against new and
// delete of an object of the same size and class on the heap, on 1 and 8 threads. Prints the
// ratios at the end (below 1: the pool is faster).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include <tqx/geometry/math/xflinear.h>

#include "ratio_reporter.h"

namespace {

// The same object, allocated by the general heap.
class HeapLinear : public qc2XformLinear {
  public:
    using qc2XformLinear::qc2XformLinear;
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
};
static_assert(sizeof(HeapLinear) == sizeof(qc2XformLinear));

const qc2XformLinear kValue(qc2Vect(1, 2), qc2Matrix(2, 0.5, -1, 3));

void poolCloneRelease(benchmark::State& state) {
    for (auto _ : state) {
        const qc2XformHandle h = kValue.clone();
        benchmark::DoNotOptimize(h.get());
    }
}

void heapNewDelete(benchmark::State& state) {
    for (auto _ : state) {
        const qc2XformHandle h = new HeapLinear(kValue.affine());
        benchmark::DoNotOptimize(h.get());
    }
}

}  // namespace

BENCHMARK(poolCloneRelease)->Name("CloneRelease/tqx")->Threads(1)->Threads(8);
BENCHMARK(heapNewDelete)->Name("CloneRelease/heap")->Threads(1)->Threads(8);

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, {{"heap", "vs heap"}});
}
