// The kept seed corpus of the fuzz targets against what this program's writers make today
// (tests/fuzz_seeds.h), a test a writer: a change of a stored form that leaves fuzz/corpus/
// stale fails here.
// With TQX_WRITE_FUZZ_SEEDS naming a folder, the writers' seeds are first written there, as
// FOLDER/TARGET/PREFIXn in place of every PREFIXn before them, and the check reads that folder
// (`scripts/fuzz.sh seeds [FOLDER]`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz_seeds.h"

// A writer by its name, which ctest's test names then end with.
namespace tqx_fuzz_seeds {
void PrintTo(const Writer& w, std::ostream* os) {
    *os << w.name;
}
}  // namespace tqx_fuzz_seeds

namespace {

namespace fs = std::filesystem;
using tqx_fuzz_seeds::Seeds;
using tqx_fuzz_seeds::Writer;
using tqx_fuzz_seeds::writers;

fs::path corpusFolder() {
    const char* out = std::getenv("TQX_WRITE_FUZZ_SEEDS");
    return out && *out ? fs::path(out) : fs::path(TQX_SOURCE_DIR) / "fuzz" / "corpus";
}

// The kept files of one writer: TARGET/PREFIX followed by digits alone.
std::set<std::string> keptFiles(const fs::path& folder, const Writer& w) {
    std::set<std::string> names;
    const std::string& prefix = w.prefix;
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(folder / w.target, e)) {
        const std::string name = entry.path().filename().string();
        const bool mine = name.size() > prefix.size() && name.starts_with(prefix) &&
                          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                      name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (mine) names.insert(name);
    }
    return names;
}

class WriteFuzzSeeds : public testing::Environment {
  public:
    void SetUp() override {
        if (!std::getenv("TQX_WRITE_FUZZ_SEEDS")) return;
        const fs::path folder = corpusFolder();
        for (const Writer& w : writers()) {
            Seeds seeds;
            w.make(seeds);
            fs::create_directories(folder / w.target);
            for (const std::string& name : keptFiles(folder, w))
                fs::remove(folder / w.target / name);
            for (std::size_t i = 0; i < seeds.size(); ++i) {
                const fs::path file = folder / w.target / (w.prefix + std::to_string(i));
                std::ofstream out(file, std::ios::binary);
                out.write(reinterpret_cast<const char*>(seeds[i].data()),
                          static_cast<std::streamsize>(seeds[i].size()));
                if (!out.flush()) ADD_FAILURE() << "cannot write " << file;
            }
            std::printf("%s: %zu seeds in %s\n", w.name, seeds.size(), (folder / w.target).c_str());
        }
    }
};
[[maybe_unused]] testing::Environment* const kWriteFuzzSeeds =
    testing::AddGlobalTestEnvironment(new WriteFuzzSeeds);

// One test a writer, named for it: its kept seeds are the bytes it makes, none missing, none over.
class FuzzCorpus : public testing::TestWithParam<Writer> {};

TEST_P(FuzzCorpus, KeptSeedsAreWhatTheWriterMakesToday) {
    const Writer& w = GetParam();
    const fs::path folder = corpusFolder();
    SCOPED_TRACE(w.target + "/" + w.prefix + "N: scripts/fuzz.sh seeds writes them afresh");
    Seeds seeds;
    w.make(seeds);
    ASSERT_FALSE(seeds.empty());
    std::set<std::string> kept = keptFiles(folder, w);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string name = w.prefix + std::to_string(i);
        std::ifstream in(folder / w.target / name, std::ios::binary);
        if (!in) {
            ADD_FAILURE() << name << " is not kept";
            continue;
        }
        kept.erase(name);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
        const auto [a, b] =
            std::mismatch(bytes.begin(), bytes.end(), seeds[i].begin(), seeds[i].end());
        if (a != bytes.end() || b != seeds[i].end())
            ADD_FAILURE() << name << ": " << bytes.size() << " bytes kept, " << seeds[i].size()
                          << " made, the first difference at byte " << (a - bytes.begin());
    }
    for (const std::string& name : kept) ADD_FAILURE() << name << " is kept, but not made";
}

// The writers registered as their files were initialised; read when the tests are listed.
INSTANTIATE_TEST_SUITE_P(Writers, FuzzCorpus, testing::ValuesIn(writers()));

}  // namespace
