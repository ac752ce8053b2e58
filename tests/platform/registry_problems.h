// The registry store's problems as it reports them, collected for the platform tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace registry_problems {

inline std::mutex& lock() {
    static std::mutex m;
    return m;
}

inline std::vector<std::string>& said() {
    static std::vector<std::string> texts;
    return texts;
}

// A sink for registrySetProblemSink.
inline void collect(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock());
    said().push_back(text);
}

// What was said since the last call.
inline std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock());
    std::vector<std::string> taken;
    taken.swap(said());
    return taken;
}

}  // namespace registry_problems
