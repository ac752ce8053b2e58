// The console reporter of the benchmark programs, and their common main (runBenchmarks):
// benchmarks are named "op/impl/shape[/more]";
// after the usual table it prints, for every "op/tqx/shape[/more]", the ratio of its time to each
// peer implementation's "op/peer/shape/more", or "op/peer/shape" when the peer has no such run
// (above 1: the library is slower). CPU time is steadier than wall time on a shared machine; runs
// registered with UseRealTime (their names end in "/real_time", which is dropped) compare wall
// times. Rows come in the order of their names with numbers compared as numbers (256 before
// 1048576); a run's label (what ran where the name does not say it) ends its row.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>

// The processor the figures come from, from the record the kernels choose their paths by: the
// same figures on two machines differ.
inline void printProcessor() {
    qk_CpuInfo info;
    if (qk_failed(qk_getCpuInfo(&info))) {
        std::printf("processor: no record\n");
        return;
    }
    const tqx::kernel::VectorPath path = tqx::kernel::vectorChoice();
    const std::uint32_t model = (info.modelWord >> 8 & 0xF) | (info.modelWord >> 12 & 0xF) << 4;
    std::printf("processor: %s family %u model 0x%X (%s), vector target %s, last-level cache ",
                info.vendor, info.family, model, info.brand, tqx::kernel::targetName(path));
    if (info.lastLevelCacheBytes == 0) {
        std::printf("unknown\n");
    } else {
        std::printf("%llu KiB\n", static_cast<unsigned long long>(info.lastLevelCacheBytes >> 10));
    }
    // The body each family of kernels runs on that target.
    std::printf("vector bodies:");
    for (const tqx::kernel::VectorFamilyRow& f : tqx::kernel::kFamilies)
        std::printf("%s %s %s", &f == tqx::kernel::kFamilies ? "" : ",", f.name,
                    tqx::kernel::targetName(tqx::kernel::bodyFor(f.family, path)));
    if (tqx::kernel::vectorLimit() < tqx::kernel::targetOfRecord(info))
        std::printf(" (capped at %s)", tqx::kernel::targetName(tqx::kernel::vectorLimit()));
    std::printf("\n");
    if (*tqx::kernel::vectorSettingProblem() != '\0')
        std::printf("%s\n", tqx::kernel::vectorSettingProblem());
}

// Lines on what the peers ran on (their threads, the libraries under them), printed with the
// processor above each table: a peer's figures depend on them as much as on the machine.
inline std::vector<std::string>& peerNotes() {
    static std::vector<std::string> notes;
    return notes;
}

// a before b, with each run of digits compared as a number.
inline bool naturalLess(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t i1 = i, j1 = j;
            while (i1 < a.size() && a[i1] == '0') ++i1;
            while (j1 < b.size() && b[j1] == '0') ++j1;
            std::size_t i2 = i1, j2 = j1;
            while (i2 < a.size() && digit(a[i2])) ++i2;
            while (j2 < b.size() && digit(b[j2])) ++j2;
            const std::string_view x = a.substr(i1, i2 - i1), y = b.substr(j1, j2 - j1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // peers: {impl name, column title}.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> peers)
        : peers_(std::move(peers)) {}

    bool ReportContext(const Context& context) override {
        const bool ok = ConsoleReporter::ReportContext(context);
        for (const std::string& note : peerNotes()) GetErrorStream() << note << "\n";
        return ok;
    }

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
            const std::string wall = "/real_time";
            const bool real = name.size() > wall.size() &&
                              name.compare(name.size() - wall.size(), wall.size(), wall) == 0;
            if (real) name.resize(name.size() - wall.size());
            times_[name] = real ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            if (!r.report_label.empty()) labels_[name] = r.report_label;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        printProcessor();
        for (const std::string& note : peerNotes()) std::printf("%s\n", note.c_str());
        std::vector<std::pair<std::string, std::vector<std::string>>> rows;
        std::size_t width = std::string("ratio tqx / peer").size();
        for (const auto& [name, t] : times_) {
            const std::size_t a = name.find("/tqx/");
            if (a == std::string::npos) continue;
            const std::string op = name.substr(0, a), rest = name.substr(a + 5);
            const std::string shape = rest.substr(0, rest.find('/'));
            std::vector<std::string> cells;
            // A peer run with the same arguments throughout, else one of the same shape.
            for (const auto& peer : peers_) {
                const std::string same = op + "/" + peer.first + "/" + rest;
                cells.push_back(
                    ratio(t, times_.count(same) ? same : op + "/" + peer.first + "/" + shape));
            }
            const auto label = labels_.find(name);
            rows.emplace_back(op + " " + rest, std::move(cells));
            if (label != labels_.end()) rows.back().second.push_back(label->second);
            width = std::max(width, rows.back().first.size());
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return naturalLess(a.first, b.first); });
        const int w = static_cast<int>(width);
        std::printf("%-*s", w, "ratio tqx / peer");
        for (const auto& peer : peers_) std::printf(" %14s", peer.second.c_str());
        std::printf("\n");
        for (const auto& [row, cells] : rows) {
            std::printf("%-*s", w, row.c_str());
            for (std::size_t i = 0; i < cells.size(); ++i)
                std::printf(i < peers_.size() ? " %14s" : "  %s", cells[i].c_str());
            std::printf("\n");
        }
    }

  protected:
    // Time of one iteration by benchmark name, in the runs' unit (nanoseconds unless set).
    const std::map<std::string, double>& times() const { return times_; }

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
    std::map<std::string, std::string> labels_;
};

// The main of a benchmark program once its benchmarks are registered: reads the flags, runs
// setUp (notes, peers' settings) and every chosen benchmark, and prints the ratios to peers.
// 1 for a flag it does not know.
template <typename SetUp>
int runBenchmarks(int argc, char** argv, std::vector<std::pair<std::string, std::string>> peers,
                  SetUp setUp) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setUp();
    RatioReporter reporter(std::move(peers));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

inline int runBenchmarks(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> peers) {
    return runBenchmarks(argc, argv, std::move(peers), [] {});
}

// Said when a peer library was not there to compare with.
inline void noteMissingPeer(const char* peer) {
    std::printf("%s was not found when this benchmark was built: no comparison with it.\n", peer);
}
