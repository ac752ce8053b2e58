#include <atomic>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

#include <tqx/kernel/internal/qk_copy.h>
#include <tqx/kernel/internal/qk_once.h>
#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/platform/cpu.h>
#include <tqx/platform/registry.h>
#include <tqx/platform/tlsslot.h>

namespace {

void systemCpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t out[4]) {
    tqx::platform::CpuidResult r = tqx::platform::cpuid(leaf, subleaf);
    out[0] = r.eax;
    out[1] = r.ebx;
    out[2] = r.ecx;
    out[3] = r.edx;
}

void systemCpuid(std::uint32_t leaf, std::uint32_t out[4]) {
    systemCpuidSubleaf(leaf, 0, out);
}

const qk_CpuSources kSystemSources = {
    systemCpuid,
    tqx::platform::extendedControlRegister,
    tqx::platform::processorArchitecture,
    tqx::platform::processorCount,
    tqx::platform::processAffinityMask,
    tqx::platform::setThreadAffinityMask,
    systemCpuidSubleaf,
};

struct CpuState {
    tqx::kernel::Once once;
    std::mutex mutex;  // guards the two records and the flag after detection
    qk_CpuInfo detected{};
    qk_CpuInfo override{};
    bool overrideSet = false;
};

CpuState& cpuState() {
    static CpuState state;
    return state;
}

struct OsState {
    tqx::kernel::Once once;
    qk_OsVersion version{0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
};

OsState& osState() {
    static OsState state;
    return state;
}

constinit std::atomic<qk_CpuMhzReader> gMhzReader{nullptr};

// The vector target of the record handed out now; -1 until the record was detected.
constinit std::atomic<int> gVectorTarget{-1};
// The cap on it (TQX_VECTOR_TARGET, or a test's), read beside it on every call.
constinit std::atomic<int> gVectorLimit{tqx::kernel::kTargetCount - 1};
// The streaming threshold of that record; -1 until detection.
constinit std::atomic<std::int64_t> gStreamThreshold{-1};

// Half the last-level cache: a copy of that size reads and writes as many bytes as the cache
// holds. The size is trusted up to kMostTrustedCache: one core reaches its own complex's cache
// only, while a hypervisor's record may claim the whole host's (508 MiB on a virtual EPYC whose
// complexes hold 32 MiB each), and there nothing below 254 MiB would stream.
std::int64_t streamThresholdOf(const qk_CpuInfo& r) {
    if (r.lastLevelCacheBytes == 0) return tqx::kernel::kStreamThreshold;
    const std::uint64_t most = tqx::kernel::kMostTrustedCache;
    const std::uint64_t cache = r.lastLevelCacheBytes < most ? r.lastLevelCacheBytes : most;
    return static_cast<std::int64_t>(cache / 2);
}

void publishRecord(const qk_CpuInfo& r, tqx::kernel::VectorPath target) {
    gStreamThreshold.store(streamThresholdOf(r), std::memory_order_relaxed);
    gVectorTarget.store(static_cast<int>(target), std::memory_order_release);
}

// A record may claim less than the processor has, never more: what it selects must still run.
tqx::kernel::VectorPath leastOf(tqx::kernel::VectorPath a, tqx::kernel::VectorPath b) {
    return a < b ? a : b;
}

// The largest data or unified cache of the highest level that a deterministic cache leaf (4 on
// Intel, 0x8000001D on AMD) lists, 0 when it lists none.
std::uint64_t cacheFromLeaf(const qk_CpuSources* src, std::uint32_t leaf) {
    std::uint64_t bytes = 0;
    std::uint32_t level = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t c[4];
        src->cpuidSubleaf(leaf, i, c);
        const std::uint32_t type = c[0] & 0x1F;
        if (type == 0) break;
        if (type != 1 && type != 3) continue;  // instruction caches hold no data
        const std::uint64_t size = std::uint64_t{(c[1] >> 22) + 1} * (((c[1] >> 12) & 0x3FF) + 1) *
                                   ((c[1] & 0xFFF) + 1) * (std::uint64_t{c[2]} + 1);
        const std::uint32_t l = (c[0] >> 5) & 7;
        if (l > level || (l == level && size > bytes)) {
            level = l;
            bytes = size;
        }
    }
    return bytes;
}

// The last-level cache: the deterministic leaves where they exist, else the extended leaf
// 0x80000006 (L3 in EDX in 512 KiB units on AMD, L2 in ECX in KiB on both makers).
std::uint64_t lastLevelCache(const qk_CpuSources* src, std::uint32_t maxLeaf,
                             std::uint32_t maxExtended, bool amd) {
    if (src->cpuidSubleaf) {
        std::uint64_t bytes = 0;
        if (maxLeaf >= 4) bytes = cacheFromLeaf(src, 4);
        if (bytes == 0 && amd && maxExtended >= 0x8000001Du) {
            std::uint32_t ext[4];
            src->cpuid(0x80000001u, ext);
            if (ext[2] & (1u << 22)) bytes = cacheFromLeaf(src, 0x8000001Du);  // TOPOEXT
        }
        if (bytes != 0) return bytes;
    }
    if (maxExtended < 0x80000006u) return 0;
    std::uint32_t c[4];
    src->cpuid(0x80000006u, c);
    const std::uint64_t l3 = std::uint64_t{c[3] >> 18} * (512u << 10);
    if (amd && l3 != 0) return l3;
    return std::uint64_t{c[2] >> 16} << 10;
}

// The three cpuid words of a leaf as text, in the given register order.
void storeWords(char* dst, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + 4, &b, 4);
    std::memcpy(dst + 8, &c, 4);
}

}  // namespace

const qk_CpuSources* qk_systemCpuSources() {
    return &kSystemSources;
}

void qk_cpuInfoUndetected(qk_CpuInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->family = 0xFFFFFFFF;
    info->modelWord = 0xFFFFFFFF;
    info->processorCount = 1;
    info->activeMask = 1;
    info->packageCount = 1;
}

qk_Status qk_detectCpuInfo(const qk_CpuSources* src, qk_CpuInfo* info) {
    if (src == nullptr || info == nullptr || src->cpuid == nullptr) return qk_kBadArgument;
    qk_CpuInfo r;
    qk_cpuInfoUndetected(&r);

    const std::uint32_t arch = src->architecture ? src->architecture() : 9;
    if (arch == 9) {
        r.architecture = qk_kArchX64;
    } else if (arch == 0) {
        r.architecture = qk_kArchX86;
    } else {
        return qk_kBadArchitecture;
    }
    r.processorCount = src->processorCount ? src->processorCount() : 1;
    if (r.processorCount == 0) r.processorCount = 1;
    const std::uint64_t processMask = src->affinityMask ? src->affinityMask() : 1;
    r.activeMask = static_cast<std::uint32_t>(processMask);

    qk_OsVersion os;
    qk_Status s = qk_getOsVersion(&os);
    if (qk_failed(s)) return s;
    // This platform's class is 0, so the operating system vetoes no feature.
    const std::uint32_t vetoes = 0;

    r.recordKind = 2;
    r.architecture = qk_kArchX64;

    // Detect on the processor with the most basic leaves (the first one on ties).
    std::uint32_t regs[4];
    std::uint32_t maxLeaf = 0;
    std::uint64_t chosen = 0;
    if (src->pinThread != nullptr) {
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((processMask & bit) == 0) continue;
            if (!src->pinThread(bit)) continue;
            tqx::platform::yieldProcessor();
            src->cpuid(0, regs);
            if (chosen == 0 || regs[0] > maxLeaf) {
                maxLeaf = regs[0];
                chosen = bit;
            }
        }
        if (chosen != 0) {
            src->pinThread(chosen);
            tqx::platform::yieldProcessor();
        }
    }
    src->cpuid(0, regs);
    maxLeaf = regs[0];
    storeWords(r.vendor, regs[1], regs[3], regs[2]);
    r.vendor[12] = '\0';

    std::uint32_t leaf1[4] = {0, 0, 0, 0};
    if (maxLeaf >= 1) {
        src->cpuid(1, leaf1);
        const std::uint32_t eax = leaf1[0], ecx = leaf1[2], edx = leaf1[3];
        r.family = (eax >> 8) & 0xF;
        r.modelWord = (((eax >> 16) & 0xF) << 12) | (((eax >> 4) & 0xF) << 8) | (eax & 0xF);
        std::uint32_t f = 0;
        if (edx & (1u << 23)) f |= qk_kCpuMMX;
        if ((edx & (1u << 25)) && !(vetoes & 4)) f |= qk_kCpuSSE;
        if ((edx & (1u << 26)) && !(vetoes & 16)) f |= qk_kCpuSSE2;
        if ((ecx & 1u) && !(vetoes & 128)) f |= qk_kCpuSSE3;
        if (ecx & (1u << 19)) f |= qk_kCpuSSE41;
        r.features = f;

        // AVX needs the operating system to save the YMM state (XCR0 bits 1 and 2).
        const std::uint64_t xcr0 =
            (ecx & (1u << 27)) && src->extendedControl ? src->extendedControl() : 0;
        const bool osAvx = (ecx & (1u << 28)) && (xcr0 & 6) == 6;
        if (osAvx) {
            r.extendedFeatures |= qk_kCpuAVX;
            if (maxLeaf >= 7) {
                std::uint32_t leaf7[4];
                src->cpuid(7, leaf7);
                if (leaf7[1] & (1u << 5)) r.extendedFeatures |= qk_kCpuAVX2;
                // AVX-512 also needs the opmask and both halves of the ZMM state saved (XCR0
                // bits 5 to 7).
                if ((xcr0 & 0xE0) == 0xE0 && (leaf7[1] & (1u << 16))) {
                    r.extendedFeatures |= qk_kCpuAVX512F;
                    if (leaf7[1] & (1u << 30)) r.extendedFeatures |= qk_kCpuAVX512BW;
                    if (leaf7[2] & (1u << 1)) r.extendedFeatures |= qk_kCpuAVX512VBMI;
                }
            }
        }
    }

    // Topology. A zero logical count per core (leaf 1 reporting fewer logical processors than
    // leaf 4 reports cores) would divide by zero: it counts as no topology information.
    r.packageCount = r.processorCount;
    r.topology = 0x101;
    if (maxLeaf >= 4 && (leaf1[3] & (1u << 28))) {
        std::uint32_t leaf4[4];
        src->cpuid(4, leaf4);
        const std::uint32_t cores = (leaf4[0] >> 26) + 1;
        const std::uint32_t logicalPerPackage = (leaf1[1] >> 16) & 0xFF;
        const std::uint32_t logicalPerCore = logicalPerPackage / cores;
        if (logicalPerCore != 0) {
            r.topology = cores * 256 + logicalPerCore;
            const std::uint32_t packages = r.processorCount / cores / logicalPerCore;
            // A process limited to fewer processors than one package still has one package.
            r.packageCount = packages == 0 ? 1 : packages;
        }
    }

    src->cpuid(0x80000000u, regs);
    const std::uint32_t maxExtended = regs[0];
    r.lastLevelCacheBytes =
        lastLevelCache(src, maxLeaf, maxExtended, std::strcmp(r.vendor, "AuthenticAMD") == 0);
    if (maxExtended >= 0x80000004u) {
        char raw[48];
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint32_t b[4];
            src->cpuid(0x80000002u + i, b);
            std::memcpy(raw + 16 * i, b, 16);
        }
        std::size_t start = 0;
        while (start < sizeof raw && raw[start] == ' ') ++start;
        std::size_t n = 0;
        while (start + n < sizeof raw && raw[start + n] != '\0' && n < sizeof r.brand - 1) {
            r.brand[n] = raw[start + n];
            ++n;
        }
        r.brand[n] = '\0';
    }

    if (chosen != 0) src->pinThread(processMask);
    *info = r;
    return qk_kOk;
}

qk_Status qk_getCpuInfo(qk_CpuInfo* info) {
    if (info == nullptr) return qk_kBadArgument;
    CpuState& st = cpuState();
    qk_Status s = st.once.run([&st] {
        qk_CpuInfo detected;
        qk_Status d = qk_detectCpuInfo(qk_systemCpuSources(), &detected);
        if (qk_failed(d)) return d;
        std::lock_guard<std::mutex> lock(st.mutex);
        st.detected = detected;
        st.override = detected;
        tqx::kernel::applyVectorSetting(tqx::platform::vectorTargetSetting());
        publishRecord(detected, tqx::kernel::targetOfRecord(detected));
        return qk_kOk;
    });
    if (qk_failed(s)) return s;
    std::lock_guard<std::mutex> lock(st.mutex);
    *info = st.overrideSet ? st.override : st.detected;
    return qk_kOk;
}

namespace tqx::kernel {

qk_Status currentVectorPath(VectorPath* path) {
    int target = gVectorTarget.load(std::memory_order_acquire);
    if (target < 0) {
        qk_CpuInfo info;
        qk_Status s = qk_getCpuInfo(&info);
        if (qk_failed(s)) return s;
        target = gVectorTarget.load(std::memory_order_acquire);
    }
    *path = leastOf(static_cast<VectorPath>(target),
                    static_cast<VectorPath>(gVectorLimit.load(std::memory_order_relaxed)));
    return qk_kOk;
}

VectorPath setVectorLimit(VectorPath limit) {
    int t = static_cast<int>(limit);
    if (t < 0) t = 0;
    if (t >= kTargetCount) t = kTargetCount - 1;
    return static_cast<VectorPath>(gVectorLimit.exchange(t, std::memory_order_relaxed));
}

VectorPath vectorLimit() {
    return static_cast<VectorPath>(gVectorLimit.load(std::memory_order_relaxed));
}

VectorPath vectorChoice() {
    VectorPath path;
    if (qk_failed(currentVectorPath(&path))) return VectorPath::Portable;
    return path;
}

std::int64_t streamThreshold() {
    std::int64_t t = gStreamThreshold.load(std::memory_order_relaxed);
    if (t < 0) {
        qk_CpuInfo info;
        if (qk_failed(qk_getCpuInfo(&info))) return kStreamThreshold;
        t = gStreamThreshold.load(std::memory_order_relaxed);
    }
    return t;
}

}  // namespace tqx::kernel

qk_Status qk_resetCpuInfo() {
    qk_CpuInfo ignored;
    qk_Status s = qk_getCpuInfo(&ignored);
    if (qk_failed(s)) return s;
    CpuState& st = cpuState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.override = st.detected;
    st.overrideSet = false;
    publishRecord(st.detected, tqx::kernel::targetOfRecord(st.detected));
    return qk_kOk;
}

qk_Status qk_setCpuInfoOverride(const qk_CpuInfo* info) {
    if (info == nullptr) return qk_kBadArgument;
    qk_CpuInfo ignored;
    qk_Status s = qk_getCpuInfo(&ignored);
    if (qk_failed(s)) return s;
    CpuState& st = cpuState();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.override = *info;
    st.overrideSet = true;
    publishRecord(*info, leastOf(tqx::kernel::targetOfRecord(*info),
                                 tqx::kernel::targetOfRecord(st.detected)));
    return qk_kOk;
}

qk_Status qk_getOsVersion(qk_OsVersion* version) {
    if (version == nullptr) return qk_kBadArgument;
    OsState& st = osState();
    qk_Status s = st.once.run([&st] {
        // This platform has no Windows version to read: it reports class 0 (unclassified), so
        // processor detection takes every feature from cpuid and the system vetoes none.
        st.version = qk_OsVersion{1,          qk_kOsClassPlatform, 0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFFFFFFF,          0xFFFFFFFF};
        return qk_kOk;
    });
    if (qk_failed(s)) return s;
    *version = st.version;
    return qk_kOk;
}

void qk_setCpuMhzReader(qk_CpuMhzReader reader) {
    gMhzReader.store(reader, std::memory_order_release);
}

std::uint32_t qk_registryCpuMhz() {
    if (qk_CpuMhzReader reader = gMhzReader.load(std::memory_order_acquire)) return reader();
    std::uint32_t mhz = 0;
    if (tqx::platform::regReadDword(tqx::platform::kRegLocalMachine,
                                    L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"~MHz",
                                    &mhz) != tqx::platform::kRegOk) {
        return 0;
    }
    return mhz;
}

qk_Status qk_tlsAlloc(std::uint32_t* index) {
    if (index == nullptr) return qk_kBadArgument;
    return tqx::platform::tlsSlotAlloc(index) ? qk_kOk : qk_kSystemRefused;
}

qk_Status qk_tlsFree(std::uint32_t index) {
    return tqx::platform::tlsSlotFree(index) ? qk_kOk : qk_kSystemRefused;
}

qk_Status qk_tlsGet(std::uint32_t index, void** value) {
    if (value == nullptr) return qk_kBadArgument;
    *value = tqx::platform::tlsSlotGet(index);
    return qk_kOk;
}

qk_Status qk_tlsSet(std::uint32_t index, void* value) {
    return tqx::platform::tlsSlotSet(index, value) ? qk_kOk : qk_kSystemRefused;
}

double qk_parseDouble(const wchar_t* text, std::int32_t* consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (text == nullptr) return 0.0;
    // The locale's decimal point as one wide character.
    const char* dpText = std::localeconv()->decimal_point;
    wchar_t dp = L'.';
    if (dpText != nullptr && dpText[0] != '\0') {
        std::mbstate_t state{};
        wchar_t w = 0;
        std::size_t n = std::mbrtowc(&w, dpText, std::strlen(dpText), &state);
        if (n != static_cast<std::size_t>(-1) && n != static_cast<std::size_t>(-2) && n != 0)
            dp = w;
    }
    try {
        std::wstring copy(text);
        if (dp != L'.') {
            // '.' is the decimal point whatever the locale; the locale's own character ends the
            // number.
            for (std::size_t i = 0; i < copy.size(); ++i) {
                if (copy[i] == dp) {
                    copy.resize(i);
                    break;
                }
                if (copy[i] == L'.') copy[i] = dp;
            }
        }
        double value = 0.0;
        int read = 0;
        if (std::swscanf(copy.c_str(), L"%lf%n", &value, &read) != 1) return 0.0;
        if (consumed != nullptr) *consumed = read;
        return value;
    } catch (const std::bad_alloc&) {
        return 0.0;
    }
}
