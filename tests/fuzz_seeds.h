// Writers of the fuzz targets' seed corpus (fuzz/corpus/TARGET/), beside the tests of the forms
// they store: each makes the bytes of its seeds, PREFIX0, PREFIX1, ... of one target.
// tests/fuzz_corpus_test.cpp, linked into each test program with writers, checks that the kept
// corpus is what they make today, and writes them for `scripts/fuzz.sh seeds`.
//
//   TQX_FUZZ_SEEDS(TransformArchives, "archive_load", "xform") {
//       seeds.push_back(...);   // std::vector<std::vector<unsigned char>>& seeds
//   }
#pragma once

#include <string>
#include <vector>

namespace tqx_fuzz_seeds {

using Seeds = std::vector<std::vector<unsigned char>>;

struct Writer {
    const char* name;
    std::string target, prefix;
    void (*make)(Seeds&);
};

// The writers of this program, in the order their files' initialisers ran.
inline std::vector<Writer>& writers() {
    static std::vector<Writer> all;
    return all;
}

inline bool add(const char* name, const char* target, const char* prefix, void (*make)(Seeds&)) {
    writers().push_back({name, target, prefix, make});
    return true;
}

}  // namespace tqx_fuzz_seeds

// A function body that appends the seeds to `seeds` (GoogleTest's assertions may end it early).
#define TQX_FUZZ_SEEDS(Name, target, prefix)                         \
    void Name##FuzzSeeds(tqx_fuzz_seeds::Seeds& seeds);              \
    [[maybe_unused]] const bool Name##FuzzSeedsAdded =               \
        tqx_fuzz_seeds::add(#Name, target, prefix, Name##FuzzSeeds); \
    void Name##FuzzSeeds(tqx_fuzz_seeds::Seeds& seeds)
