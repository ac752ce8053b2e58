// OpenCV as a benchmark peer: run on one thread, as the library's routines run, and named with the
// BLAS its linear algebra calls, which decides much of its time (a spline build measured 0.86 of
// OpenCV's time on the reference BLAS, 7.3 on OpenBLAS on one thread), and whose threads Google
// Benchmark's CPU time would not count (it counts the calling thread's only).
#pragma once

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>

#include "ratio_reporter.h"

namespace tqx::bench {

// The BLAS that this process's `dgemm_` comes from (Debian chooses it by alternatives: the
// reference one, OpenBLAS, BLIS...), and its threads where it says.
inline std::string blasInUse() {
    void* gemm = dlsym(RTLD_DEFAULT, "dgemm_");
    Dl_info info{};
    if (!gemm || !dladdr(gemm, &info) || !info.dli_fname) return "no BLAS loaded";
    std::string file = info.dli_fname;
    char real[PATH_MAX];
    if (realpath(file.c_str(), real)) file = real;
    using Config = char* (*)();
    using Count = int (*)();
    if (const auto config = reinterpret_cast<Config>(dlsym(RTLD_DEFAULT, "openblas_get_config"))) {
        std::string text = file + " (OpenBLAS " + config() + ")";
        if (const auto n = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads")))
            text += ", " + std::to_string(n()) + (n() == 1 ? " thread" : " threads");
        return text;
    }
    using Dim = std::int64_t (*)();  // BLIS counts in its dim_t
    if (const auto n = reinterpret_cast<Dim>(dlsym(RTLD_DEFAULT, "bli_thread_get_num_threads")))
        return file + " (BLIS), " + std::to_string(n()) + (n() == 1 ? " thread" : " threads");
    if (file.find("/blas/") != std::string::npos) return file + " (the reference BLAS), 1 thread";
    return file + ", its threads unknown";
}

// OpenCV's own threads and, where its BLAS is OpenBLAS or BLIS, the BLAS's: one each, and the
// note of both above the tables. OPENBLAS_NUM_THREADS would be read as the library loads, before
// main: the call is what sets it here.
inline void openCvPeerOnOneThread() {
    cv::setNumThreads(1);
    using Set = void (*)(int);
    if (const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
        set(1);
    using SetDim = void (*)(std::int64_t);
    if (const auto set =
            reinterpret_cast<SetDim>(dlsym(RTLD_DEFAULT, "bli_thread_set_num_threads")))
        set(1);
    const int threads = cv::getNumThreads();
    peerNotes().push_back("peer: OpenCV " CV_VERSION ", " + std::to_string(threads) +
                          (threads == 1 ? " thread" : " threads") + "; its BLAS " + blasInUse());
}

}  // namespace tqx::bench
