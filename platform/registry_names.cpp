// Key paths and value names: how a path is joined, the bounds a name keeps, and the keys the
// system provides under them (the processors').
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <tqx/platform/internal/regstore.h>

namespace tqx::platform {
namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// The UTF-16 units of a name, or kNoName when it holds a character beyond U+10FFFF.
std::size_t utf16Units(std::wstring_view text) {
    std::size_t units = 0;
    for (wchar_t c : text) {
        const q_UInt32 code = static_cast<q_UInt32>(c);
        if (code > 0x10FFFF) return kNoName;
        units += code > 0xFFFF ? 2 : 1;
    }
    return units;
}

const std::wstring kProcessorKeys =
    L"hkey_local_machine\\hardware\\description\\system\\centralprocessor";

std::optional<q_UInt32> readNumberFile(const char* path) {
    std::ifstream in(path);
    unsigned long long v = 0;
    if (in >> v && v > 0 && v < 0xFFFFFFFFull) return static_cast<q_UInt32>(v);
    return std::nullopt;
}

// The nominal clock: the frequency driver's base frequency, else the rated speed in the model
// name ("... @ 2.40GHz"), else the current clock.
std::optional<q_UInt32> processorMHz() {
    if (auto khz = readNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
        return static_cast<q_UInt32>((*khz + 500) / 1000);
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::optional<q_UInt32> current;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t at = line.rfind('@');
            if (at != std::string::npos) {
                const double ghz = std::atof(line.c_str() + at + 1);
                if (ghz > 0.0 && ghz < 100.0 && line.find("GHz", at) != std::string::npos)
                    return static_cast<q_UInt32>(std::lround(ghz * 1000.0));
            }
        } else if (line.rfind("cpu MHz", 0) == 0 && !current) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const double mhz = std::atof(line.c_str() + colon + 1);
                if (mhz > 0.0 && mhz < 1e6) current = static_cast<q_UInt32>(std::lround(mhz));
            }
        }
    }
    return current;
}

}  // namespace

// Joins a parent path and a subkey, dropping empty elements (leading, trailing or doubled "\").
std::wstring joinPath(const std::wstring& parent, const std::wstring& subkey) {
    std::wstring out = parent;
    std::size_t i = 0;
    while (i <= subkey.size()) {
        std::size_t j = subkey.find(L'\\', i);
        if (j == std::wstring::npos) j = subkey.size();
        if (j > i) {
            if (!out.empty()) out += L'\\';
            out.append(subkey, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

bool valueNameFits(const std::wstring& name) {
    const std::size_t units = utf16Units(name);
    return units != kNoName && units <= kMaxValueName;
}

// How many keys deep a path goes (its empty steps dropped, as joinPath drops them), or kNoName
// when one of its names does not fit.
std::size_t depthOf(std::wstring_view path) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t j = path.find(L'\\', i);
        if (j == std::wstring_view::npos) j = path.size();
        if (j > i) {
            const std::size_t units = utf16Units(path.substr(i, j - i));
            if (units == kNoName || units > kMaxKeyName) return kNoName;
            ++depth;
        }
        i = j + 1;
    }
    return depth;
}

// ---- System-provided processor keys -------------------------------------------------------

// True for the processor keys and the keys above them.
bool isSystemKey(const std::wstring& folded) {
    if (kProcessorKeys.compare(0, folded.size(), folded) == 0 &&
        (folded.size() == kProcessorKeys.size() || kProcessorKeys[folded.size()] == L'\\'))
        return true;
    if (folded.size() <= kProcessorKeys.size() + 1 ||
        folded.compare(0, kProcessorKeys.size() + 1, kProcessorKeys + L"\\") != 0)
        return false;
    const std::wstring index = folded.substr(kProcessorKeys.size() + 1);
    if (index.empty() || index.size() > 4) return false;
    unsigned n = 0;
    for (wchar_t c : index) {
        if (c < L'0' || c > L'9') return false;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return n < static_cast<unsigned>(count > 0 ? count : 1);
}

// The system's "~MHz" of a processor key, as a DWORD's bytes.
std::optional<EditedValue> systemValue(const std::wstring& folded, const std::wstring& name) {
    if (!isSystemKey(folded) || folded.size() <= kProcessorKeys.size() || fold(name) != L"~mhz")
        return std::nullopt;
    const auto mhz = processorMHz();
    if (!mhz) return std::nullopt;
    EditedValue value;
    value.name = L"~MHz";
    value.type = kRegDword;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<q_UInt8>(*mhz >> (8 * i)));
    return value;
}

}  // namespace tqx::platform
