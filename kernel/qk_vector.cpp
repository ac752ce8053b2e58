// The vector target of the processor record and the cap the setting puts on it.
#include <atomic>
#include <cstring>
#include <string>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/platform/stdstream.h>

namespace tqx::kernel {

namespace {

// Each row of the family table sits at its family's index, which bodyFor relies on.
constexpr bool familiesInOrder() {
    for (int i = 0; i < kFamilyCount; ++i)
        if (static_cast<int>(kFamilies[i].family) != i) return false;
    return true;
}
static_assert(familiesInOrder(), "kFamilies rows must follow the VectorFamily order");

constexpr bool targetsInOrder() {
    for (int i = 0; i < kTargetCount; ++i)
        if (static_cast<int>(kTargets[i].path) != i) return false;
    return true;
}
static_assert(targetsInOrder(), "kTargets rows must follow the VectorPath order");

constexpr VectorPath kHighest = static_cast<VectorPath>(kTargetCount - 1);

// Written once, before the record is published, by the first detection.
constinit std::atomic<const char*> gProblem{nullptr};

}  // namespace

VectorPath targetOfRecord(const qk_CpuInfo& r) {
    if (r.architecture != qk_kArchX64 && r.architecture != qk_kArchX86) return VectorPath::Portable;
#if defined(__x86_64__)
    VectorPath best = VectorPath::Portable;
    for (int t = 1; t < kTargetCount; ++t) {
        const VectorTarget& row = kTargets[t];
        if ((r.features & row.features) != row.features ||
            (r.extendedFeatures & row.extendedFeatures) != row.extendedFeatures)
            break;
        best = row.path;
    }
    return best;
#else
    return VectorPath::Portable;
#endif
}

bool targetOfName(const char* name, VectorPath* path) {
    if (name == nullptr) return false;
    for (const VectorTarget& row : kTargets) {
        if (std::strcmp(name, row.name) == 0) {
            *path = row.path;
            return true;
        }
    }
    return false;
}

const char* vectorSettingProblem() {
    const char* p = gProblem.load(std::memory_order_acquire);
    return p != nullptr ? p : "";
}

// Called once, by the first detection of the record.
void applyVectorSetting(const char* text) {
    if (text == nullptr) return;
    VectorPath limit = kHighest;
    if (targetOfName(text, &limit)) {
        setVectorLimit(limit);
        return;
    }
    // Never freed: the text stays readable for the whole process, exit steps included.
    static const std::string* const problem = new std::string([text] {
        std::string names;
        for (const VectorTarget& row : kTargets) {
            if (!names.empty()) names += ", ";
            names += row.name;
        }
        return std::string("TQX_VECTOR_TARGET names no vector target (\"") + text +
               "\"; the targets are " + names + "): the processor's own choice is used";
    }());
    gProblem.store(problem->c_str(), std::memory_order_release);
    tqx::platform::writeStandardError(*problem + "\n");
}

}  // namespace tqx::kernel
