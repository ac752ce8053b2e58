/// \file
/// Processor information, operating-system version, thread-local storage slots, the processor
/// clock from the registry and locale-independent text to double.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_status.h>

/// Feature bits of qk_CpuInfo::features.
inline constexpr std::uint32_t qk_kCpuMMX = 0x1;
/// SSE.
inline constexpr std::uint32_t qk_kCpuSSE = 0x2;
/// SSE2.
inline constexpr std::uint32_t qk_kCpuSSE2 = 0x8;
/// SSE3.
inline constexpr std::uint32_t qk_kCpuSSE3 = 0x40;
/// SSE4.1 (cpuid leaf 1, ECX bit 19).
inline constexpr std::uint32_t qk_kCpuSSE41 = 0x100;
/// Bits of qk_CpuInfo::extendedFeatures: only set when the operating system saves the AVX state.
inline constexpr std::uint32_t qk_kCpuAVX = 0x1;
/// AVX2 (cpuid leaf 7, EBX bit 5): selects the AVX2 vector paths.
inline constexpr std::uint32_t qk_kCpuAVX2 = 0x2;
/// AVX-512 Foundation (cpuid leaf 7, EBX bit 16): like the two below, only set when the
/// operating system also saves the opmask and ZMM state (XCR0 bits 5 to 7).
inline constexpr std::uint32_t qk_kCpuAVX512F = 0x4;
/// AVX-512 Byte and Word (cpuid leaf 7, EBX bit 30), with Foundation.
inline constexpr std::uint32_t qk_kCpuAVX512BW = 0x8;
/// AVX-512 Vector Byte Manipulation (cpuid leaf 7, ECX bit 1), with Foundation.
inline constexpr std::uint32_t qk_kCpuAVX512VBMI = 0x10;

/// Values of qk_CpuInfo::architecture.
inline constexpr std::uint32_t qk_kArchX86 = 1;
/// x86-64, the only value on this platform.
inline constexpr std::uint32_t qk_kArchX64 = 5;

/// The processor record, detected once per process. Fields up to `brand` keep the layout that
/// callers copy whole; `extendedFeatures` follows them.
struct qk_CpuInfo {
    std::uint32_t architecture;    ///< 5 x86-64, 1 x86
    std::uint32_t processorClass;  ///< 0: not classified
    std::uint32_t family;          ///< cpuid leaf 1 EAX bits 8..11
    std::uint32_t modelWord;       ///< extended model << 12 | model << 8 | stepping
    std::uint32_t features;        ///< qk_kCpu* bits
    std::uint32_t recordKind;      // 2
    std::uint32_t processorCount;
    std::uint32_t activeMask;  ///< low 32 bits of the affinity mask
    std::uint32_t packageCount;
    std::uint32_t topology;  ///< cores per package << 8 | logical processors per core
    /// The cpuid vendor text, such as "GenuineIntel", ended by a zero.
    char vendor[13];
    /// The cpuid brand text, ended by a zero.
    char brand[48];
    std::uint32_t extendedFeatures;  ///< qk_kCpuAVX, qk_kCpuAVX2, qk_kCpuAVX512*
    /// Size of the largest data cache one processor reaches (the last level), 0 when unknown.
    std::uint64_t lastLevelCacheBytes;
};

/// \var qk_CpuInfo::recordKind
/// 2: the layout of this record.
/// \var qk_CpuInfo::processorCount
/// Logical processors, at least 1.
/// \var qk_CpuInfo::packageCount
/// Processor packages (sockets), at least 1.

/// What detection asks the machine; tests substitute their own answers.
struct qk_CpuSources {
    void (*cpuid)(std::uint32_t leaf, std::uint32_t out[4]);  ///< EAX, EBX, ECX, EDX with ECX = 0
    std::uint64_t (*extendedControl)();                       ///< xgetbv(0)
    std::uint32_t (*architecture)();                          ///< 9 x86-64, 0 x86, other
    /// Logical processors online.
    std::uint32_t (*processorCount)();
    /// The process's affinity mask.
    std::uint64_t (*affinityMask)();
    bool (*pinThread)(std::uint64_t mask);  ///< null: never pin
    /// cpuid with a subleaf in ECX, for the cache leaves; null: the cache size comes from the
    /// extended leaf alone.
    void (*cpuidSubleaf)(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t out[4]);
};

/// The machine's own sources.
const qk_CpuSources* qk_systemCpuSources();

/// The record before detection.
void qk_cpuInfoUndetected(qk_CpuInfo* info);
/// Detects the record from the given sources (no caching, no side effects on the process records).
qk_Status qk_detectCpuInfo(const qk_CpuSources* sources, qk_CpuInfo* info);

/// The process record: detected on first use, or the override while one is set.
qk_Status qk_getCpuInfo(qk_CpuInfo* info);
/// Makes the override record equal to the detected one and clears the override flag.
qk_Status qk_resetCpuInfo();
/// Sets the override record (for example to force the portable code paths); null is refused.
qk_Status qk_setCpuInfoOverride(const qk_CpuInfo* info);

/// Operating-system version record: valid, osClass, major, minor, build, servicePack, last word.
struct qk_OsVersion {
    /// 1: the record was read.
    std::uint32_t valid;
    /// qk_kOsClassPlatform on this platform.
    std::uint32_t osClass;
    /// 0xFFFFFFFF: this platform has no such version number (so for the fields below).
    std::uint32_t major;
    /// 0xFFFFFFFF.
    std::uint32_t minor;
    /// 0xFFFFFFFF.
    std::uint32_t build;
    /// 0xFFFFFFFF.
    std::uint32_t servicePack;
    /// 0xFFFFFFFF.
    std::uint32_t last;
};
/// The class this platform reports: 0 (unclassified), which turns no feature veto on.
inline constexpr std::uint32_t qk_kOsClassPlatform = 0;
/// The platform's record, read once per process.
qk_Status qk_getOsVersion(qk_OsVersion* version);

/// The processor clock in MHz as the registry holds it ("~MHz" of the first processor's key under
/// the local machine), 0 when the key or value cannot be read. A reader set here (tests, or a
/// caller that knows better) answers instead of the registry; null restores the registry.
using qk_CpuMhzReader = std::uint32_t (*)();
/// Sets the reader that qk_registryCpuMhz asks; null restores the registry.
void qk_setCpuMhzReader(qk_CpuMhzReader reader);
/// The processor clock in MHz, 0 when it cannot be read.
std::uint32_t qk_registryCpuMhz();

/// Thread-local storage slots.
qk_Status qk_tlsAlloc(std::uint32_t* index);
/// Frees a slot from qk_tlsAlloc.
qk_Status qk_tlsFree(std::uint32_t index);
/// The calling thread's value of a slot (null until set).
qk_Status qk_tlsGet(std::uint32_t index, void** value);
/// Sets the calling thread's value of a slot.
qk_Status qk_tlsSet(std::uint32_t index, void* value);

/// Wide text to double with '.' as the decimal point under every locale. `consumed` (optional)
/// receives the characters read; 0.0 and 0 when the text holds no number.
double qk_parseDouble(const wchar_t* text, std::int32_t* consumed);
