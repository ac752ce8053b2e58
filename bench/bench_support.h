// Shared pieces of the benchmark programs: aligned buffers, forcing a code path through the
// processor record, and the table of time ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/internal/qk_copy_internal.h"
#include "kernel/qk_cpu.h"

namespace tqx::bench {

using kernel::VectorPath;

// 64-byte aligned buffers, touched once so that page faults stay out of the measurement.
struct Buffer {
    explicit Buffer(std::int64_t bytes) : size(static_cast<std::size_t>(bytes)) {
        const std::size_t n = size;
        data = static_cast<unsigned char*>(std::aligned_alloc(64, (n + 127) / 64 * 64));
        std::memset(data, 0x5A, n + 64);
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::size_t size;
    unsigned char* data;
};

// Forces a code path for one benchmark run.
class Path {
  public:
    explicit Path(VectorPath p) {
        qk_CpuInfo info;
        qk_resetCpuInfo();
        qk_getCpuInfo(&info);
        if (p == VectorPath::Portable) info.features &= ~qk_kCpuSSE2;
        if (p != VectorPath::AVX2) info.extendedFeatures &= ~qk_kCpuAVX2;
        qk_setCpuInfoOverride(&info);
        VectorPath now;
        tqx::kernel::currentVectorPath(&now);
        ok = now == p;
    }
    ~Path() { qk_resetCpuInfo(); }
    bool ok;
};

inline const char* pathLabel(int p) {
    switch (static_cast<VectorPath>(p)) {
        case VectorPath::Portable:
            return "portable";
        case VectorPath::SSE2:
            return "sse2";
        case VectorPath::AVX2:
            return "avx2";
    }
    return "?";
}

// Collects the CPU time per iteration of every run (steadier than wall time on a shared
// machine), then prints each ratio of a library run, named "op/tqx/shape[/more]", to the runs
// of its peers, named "op/peer/shape".
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Peer names and their column headings.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> peers)
        : peers_(std::move(peers)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Aggregate) {
                // With repetitions the median stands for the benchmark.
                if (r.aggregate_name != "median") continue;
                name = name.substr(0, name.size() - std::string("_median").size());
            } else if (r.iterations <= 0 || r.repetitions > 1) {
                continue;
            }
            times_[name] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s", "ratio tqx / peer");
        for (const auto& p : peers_) std::printf(" %14s", p.second.c_str());
        std::printf("\n");
        for (const auto& [name, t] : times_) {
            const std::size_t a = name.find("/tqx/");
            if (a == std::string::npos) continue;
            const std::string op = name.substr(0, a), rest = name.substr(a + 5);
            const std::string shape = rest.substr(0, rest.find('/'));
            std::string row = op + " " + rest;
            std::printf("%-36s", row.c_str());
            for (const auto& p : peers_)
                std::printf(" %14s", ratio(t, op + "/" + p.first + "/" + shape).c_str());
            std::printf("\n");
        }
    }

  private:
    std::string ratio(double t, const std::string& peer) const {
        const auto it = times_.find(peer);
        if (it == times_.end() || it->second <= 0.0) return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", t / it->second);
        return buf;
    }
    std::vector<std::pair<std::string, std::string>> peers_;
    std::map<std::string, double> times_;
};

}  // namespace tqx::bench
