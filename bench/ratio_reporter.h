// The console reporter of the benchmark programs: benchmarks are named "op/impl/shape"; after
// the usual table it prints, for every "op/tqx/shape", the ratio of its CPU time to each peer
// implementation's (above 1: the library is slower). CPU time is steadier than wall time on a
// shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // peers: {impl name, column title}.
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
        std::printf("\n%-28s", "ratio tqx / peer");
        for (const auto& peer : peers_) std::printf(" %14s", peer.second.c_str());
        std::printf("\n");
        for (const auto& [name, t] : times_) {
            const std::size_t a = name.find("/tqx/");
            if (a == std::string::npos) continue;
            const std::string op = name.substr(0, a), shape = name.substr(a + 5);
            std::printf("%-28s", (op + " " + shape).c_str());
            for (const auto& peer : peers_)
                std::printf(" %14s", ratio(t, op + "/" + peer.first + "/" + shape).c_str());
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
