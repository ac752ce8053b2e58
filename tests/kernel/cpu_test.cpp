/*
 * Checks processor detection against a made-up machine, then the process-wide record, the
 * operating system version, the clock reader, thread-local slots and text-to-double parsing. The
 * detection tests describe a processor in gFake as register values by cpuid leaf, and pass kFake,
 * whose functions answer from it, to qk_detectCpuInfo. What gFake lacks reads as zeros, so a test
 * sets just the leaves it is about. The other tests call the real functions; those that install an
 * override or a reader take it out again, since that state is shared by the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <tqx/kernel/qk_cpu.h>

#include "tests/std/comma_locale.h"

namespace {

// A fake processor: cpuid answers by leaf, and a fake system around it.
struct FakeMachine {
    // The registers are stored in the order EAX, EBX, ECX, EDX.
    std::map<std::uint32_t, std::array<std::uint32_t, 4>> leaves;
    // Subleaves 1 and up of the cache leaves, by leaf << 8 | subleaf (subleaf 0 is in leaves).
    std::map<std::uint64_t, std::array<std::uint32_t, 4>> subleaves;
    // The register states the system saves. The default of 0 means that AVX must not be reported,
    // whatever the cpuid bits say.
    std::uint64_t xcr0 = 0;
    std::uint32_t architecture = 9;
    std::uint32_t processors = 8;
    std::uint64_t mask = 0xFF;
};
// Global because the sources are plain function pointers, which cannot carry a pointer to a
// machine.
FakeMachine gFake;

void fakeCpuid(std::uint32_t leaf, std::uint32_t out[4]) {
    auto it = gFake.leaves.find(leaf);
    for (int i = 0; i < 4; ++i) out[i] = it == gFake.leaves.end() ? 0 : it->second[i];
}
// The leaf is widened before the shift: 0x8000001D shifted left by 8 does not fit 32 bits and
// could collide with another key. Leaf 4, subleaf 1 gives 0x401. An absent subleaf gives zeros,
// and cache type 0 is what ends a list of caches.
void fakeCpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t out[4]) {
    if (subleaf == 0) return fakeCpuid(leaf, out);
    auto it = gFake.subleaves.find(std::uint64_t{leaf} << 8 | subleaf);
    for (int i = 0; i < 4; ++i) out[i] = it == gFake.subleaves.end() ? 0 : it->second[i];
}
// The functions read gFake when called, so a test may change the machine between two detections
// without building new sources.
const qk_CpuSources kFake = {
    fakeCpuid,
    [] { return gFake.xcr0; },
    [] { return gFake.architecture; },
    [] { return gFake.processors; },
    [] { return gFake.mask; },
    nullptr,
    fakeCpuidSubleaf,
};

// The name must have 12 characters, as 12 bytes are copied. The third word is stored before the
// second because ECX precedes EDX in the array, while the name runs EBX, EDX, ECX.
void setVendor(std::uint32_t maxLeaf, const char* vendor) {
    std::uint32_t w[3];
    std::memcpy(w, vendor, 12);
    gFake.leaves[0] = {maxLeaf, w[0], w[2], w[1]};  // EBX, EDX, ECX spell the vendor
}

// Spreads the text over leaves 0x80000002 to 0x80000004, 16 bytes each. Shorter text is padded
// with zeros; text of 48 or more characters leaves no terminator.
void setBrand(const char* text) {
    char raw[48] = {};
    std::memcpy(raw, text, std::min<std::size_t>(std::strlen(text), sizeof raw));
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::array<std::uint32_t, 4> r;
        std::memcpy(r.data(), raw + 16 * i, 16);
        gFake.leaves[0x80000002u + i] = r;
    }
    // Also sets the highest extended leaf, so a test that wants a lower limit must write this leaf
    // after calling setBrand.
    gFake.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
}

class CpuDetection : public ::testing::Test {
  protected:
    void SetUp() override { gFake = FakeMachine{}; }
};

TEST_F(CpuDetection, ModernProcessor) {
    setVendor(0x16, "GenuineIntel");
    // Family 6, extended model 9, model 0xE, stepping 0xA; 16 logical per package; HTT, MMX,
    // SSE, SSE2; SSE3, SSE4.1, OSXSAVE, AVX.
    gFake.leaves[1] = {0x000906EA, 16u << 16, 1u | (1u << 19) | (1u << 27) | (1u << 28),
                       (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28)};
    // Bits 26 and up hold the number of cores minus one, so 7 means 8.
    gFake.leaves[4] = {(7u << 26), 0, 0, 0};  // 8 cores
    gFake.leaves[7] = {0, 1u << 5, 0, 0};     // AVX2
    // Bits 0 to 2: the x87, SSE and YMM states are saved, as AVX requires.
    gFake.xcr0 = 7;
    gFake.processors = 16;
    gFake.mask = 0xFFFF;
    setBrand("   Fake(R) Core(TM) CPU @ 3.60GHz");

    qk_CpuInfo info;
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_EQ(info.architecture, qk_kArchX64);
    EXPECT_EQ(info.processorClass, 0u);
    EXPECT_EQ(info.family, 6u);
    // Extended model 9 and model 0xE join to 0x9E in the high byte, with stepping 0xA in the low
    // byte. AVX, although also a leaf 1 bit, is reported in extendedFeatures and not in features.
    EXPECT_EQ(info.modelWord, 0x9E0Au);
    EXPECT_EQ(info.features, qk_kCpuMMX | qk_kCpuSSE | qk_kCpuSSE2 | qk_kCpuSSE3 | qk_kCpuSSE41);
    EXPECT_EQ(info.extendedFeatures, qk_kCpuAVX | qk_kCpuAVX2);
    EXPECT_EQ(info.recordKind, 2u);
    EXPECT_EQ(info.processorCount, 16u);
    EXPECT_EQ(info.activeMask, 0xFFFFu);
    // Cores in the high byte, threads per core in the low one: 8 cores and 16 / 8 = 2 threads give
    // 0x802.
    EXPECT_EQ(info.topology, 8u * 256 + 2);
    EXPECT_EQ(info.packageCount, 1u);
    EXPECT_STREQ(info.vendor, "GenuineIntel");
    EXPECT_STREQ(info.brand, "Fake(R) Core(TM) CPU @ 3.60GHz");  // leading blanks removed
}

// A feature follows from its own bit and is not inferred from another: SSE2 can appear without SSE
// here, though real processors have both.
TEST_F(CpuDetection, FeatureTable) {
    const struct {
        std::uint32_t ecx, edx;
        std::uint32_t features;
    } cases[] = {
        {0, 0, 0},
        {0, 1u << 23, qk_kCpuMMX},
        {0, 1u << 25, qk_kCpuSSE},
        {0, (1u << 23) | (1u << 25) | (1u << 26), qk_kCpuMMX | qk_kCpuSSE | qk_kCpuSSE2},
        {1u, 1u << 26, qk_kCpuSSE2 | qk_kCpuSSE3},
        {1u << 19, 0, qk_kCpuSSE41},
        {1u | (1u << 19), 1u << 26, qk_kCpuSSE2 | qk_kCpuSSE3 | qk_kCpuSSE41},
    };
    setVendor(1, "AuthenticAMD");
    for (const auto& c : cases) {
        gFake.leaves[1] = {0x00A00F11, 0, c.ecx, c.edx};
        qk_CpuInfo info;
        ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
        EXPECT_EQ(info.features, c.features) << std::hex << c.ecx << " " << c.edx;
        // The signature 0x00A00F11 has base family 0xF and extended family 0xA; the record keeps
        // the base family and does not add the two.
        EXPECT_EQ(info.family, 0xFu);
    }
}

TEST_F(CpuDetection, AvxNeedsOperatingSystemSupport) {
    setVendor(7, "AuthenticAMD");
    // ECX bits 27 and 28 are OSXSAVE and AVX. The processor offers both AVX and AVX2 throughout;
    // only the saved state changes between the two detections.
    gFake.leaves[1] = {0, 0, (1u << 27) | (1u << 28), 1u << 26};
    gFake.leaves[7] = {0, 1u << 5, 0, 0};
    gFake.xcr0 = 3;  // YMM state not saved
    qk_CpuInfo info;
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_EQ(info.extendedFeatures, 0u);
    gFake.xcr0 = 7;
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_EQ(info.extendedFeatures, qk_kCpuAVX | qk_kCpuAVX2);
}

TEST_F(CpuDetection, Avx512NeedsTheOpmaskAndZmmStateSaved) {
    setVendor(7, "GenuineIntel");
    gFake.leaves[1] = {0, 0, (1u << 27) | (1u << 28), 1u << 26};
    // Bits of leaf 7: f, bw and avx2 are in EBX, vbmi is in ECX.
    constexpr std::uint32_t f = 1u << 16, bw = 1u << 30, vbmi = 1u << 1, avx2 = 1u << 5;
    const std::uint32_t avx = qk_kCpuAVX | qk_kCpuAVX2;
    // 0xE7 has the XCR0 bits 0 to 2 for x87, SSE and YMM, and 5 to 7 for the opmask and the two
    // ZMM parts. 0xC7 lacks bit 5 and 0x67 lacks bit 7, which drops AVX-512 but keeps AVX. 0xE3
    // lacks bit 2, which drops everything. Without Foundation, BW and VBMI are not reported
    // either.
    const struct {
        const char* name;
        std::uint64_t xcr0;
        std::uint32_t ebx, ecx;
        std::uint32_t expected;
    } cases[] = {
        {"all saved", 0xE7, avx2 | f | bw, vbmi,
         avx | qk_kCpuAVX512F | qk_kCpuAVX512BW | qk_kCpuAVX512VBMI},
        {"no VBMI", 0xE7, avx2 | f | bw, 0, avx | qk_kCpuAVX512F | qk_kCpuAVX512BW},
        {"no Foundation", 0xE7, avx2 | bw, vbmi, avx},
        {"opmask not saved", 0xC7, avx2 | f | bw, vbmi, avx},
        {"upper ZMM not saved", 0x67, avx2 | f | bw, vbmi, avx},
        {"YMM not saved", 0xE3, avx2 | f | bw, vbmi, 0},
    };
    for (const auto& c : cases) {
        gFake.leaves[7] = {0, c.ebx, c.ecx, 0};
        gFake.xcr0 = c.xcr0;
        qk_CpuInfo info;
        ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
        EXPECT_EQ(info.extendedFeatures, c.expected) << c.name;
    }
}

TEST_F(CpuDetection, TopologyTable) {
    const struct {
        std::uint32_t maxLeaf;
        bool htt;
        std::uint32_t logicalPerPackage, leaf4Cores, processors;
        std::uint32_t topology, packages;
    } cases[] = {
        {3, true, 16, 8, 16, 0x101, 16},     // fewer than 4 basic leaves
        {0xD, false, 16, 8, 16, 0x101, 16},  // no HTT bit
        {0xD, true, 16, 8, 16, 0x802, 1},   {0xD, true, 16, 8, 32, 0x802, 2},
        {0xD, true, 4, 8, 8, 0x101, 8},   // fewer logical than cores: no division by zero
        {0xD, true, 0, 1, 4, 0x101, 4},   // zero logical count
        {0xD, true, 16, 8, 4, 0x802, 1},  // fewer processors than one package
    };
    // With usable counts the packages are processors divided by logical processors per package, at
    // least one: 32 / 16 = 2, and 4 / 16 = 0 is raised to 1. Otherwise the topology falls back to
    // 0x101, one core with one thread, and the package count equals the processor count.
    for (const auto& c : cases) {
        gFake = FakeMachine{};
        setVendor(c.maxLeaf, "GenuineIntel");
        gFake.leaves[1] = {0x306C3, c.logicalPerPackage << 16, 0, c.htt ? (1u << 28) : 0u};
        gFake.leaves[4] = {(c.leaf4Cores - 1) << 26, 0, 0, 0};
        gFake.processors = c.processors;
        qk_CpuInfo info;
        ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
        EXPECT_EQ(info.topology, c.topology) << c.maxLeaf << " " << c.logicalPerPackage;
        EXPECT_EQ(info.packageCount, c.packages) << c.maxLeaf << " " << c.logicalPerPackage;
    }
}

TEST_F(CpuDetection, BrandNeedsExtendedLeaves) {
    setVendor(1, "GenuineIntel");
    setBrand("Brand");
    // The text needs all three leaves up to 0x80000004. With the last one out of reach the brand
    // stays empty and is not cut short.
    gFake.leaves[0x80000000u] = {0x80000003u, 0, 0, 0};
    qk_CpuInfo info;
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_STREQ(info.brand, "");
    gFake.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_STREQ(info.brand, "Brand");
    setBrand("012345678901234567890123456789012345678901234567");  // 48 characters, no terminator
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    // The field has room for 48 bytes with the terminator, so the last character is dropped.
    EXPECT_EQ(std::strlen(info.brand), 47u);
}

// One cache of a deterministic cache leaf: type (1 data, 2 instruction, 3 unified), level and
// geometry.
std::array<std::uint32_t, 4> cacheLeaf(std::uint32_t type, std::uint32_t level, std::uint32_t ways,
                                       std::uint32_t line, std::uint32_t sets) {
    // Ways, line size and set count are stored minus one. The size is their product: 8 ways * 64
    // bytes * 64 sets = 32 KiB.
    return {type | level << 5, (ways - 1) << 22 | (line - 1), sets - 1, 0};
}

TEST_F(CpuDetection, LastLevelCacheTable) {
    constexpr std::uint64_t MiB = 1 << 20;
    // The L3 size is 12 * 64 * 49152 bytes = 36 MiB. Subleaf 4 is not set, so it reads as type 0
    // and ends the list.
    const auto intelLeaf4 = [] {
        gFake.leaves[4] = cacheLeaf(1, 1, 8, 64, 64);                  // L1 data, 32 KiB
        gFake.subleaves[4 << 8 | 1] = cacheLeaf(2, 1, 8, 64, 64);      // L1 instruction
        gFake.subleaves[4 << 8 | 2] = cacheLeaf(3, 2, 16, 64, 1024);   // L2, 1 MiB
        gFake.subleaves[4 << 8 | 3] = cacheLeaf(3, 3, 12, 64, 49152);  // L3, 36 MiB
    };
    // The L2 is listed after the L3 on purpose: the answer must come from the highest level and
    // not from the last entry.
    const auto amdLeaf1D = [] {
        gFake.leaves[0x80000001u] = {0, 0, 1u << 22, 0};  // TOPOEXT
        gFake.leaves[0x8000001Du] = cacheLeaf(1, 1, 8, 64, 64);
        gFake.subleaves[0x8000001Dull << 8 | 1] = cacheLeaf(3, 3, 16, 64, 32768);  // 32 MiB
        gFake.subleaves[0x8000001Dull << 8 | 2] = cacheLeaf(3, 2, 8, 64, 1024);    // L2 after it
    };
    const struct {
        const char* what;
        const char* vendor;
        std::uint32_t maxLeaf, maxExtended;
        void (*leaves)();
        // ECX holds the L2 size in KiB from bit 16, EDX the L3 size in units of 512 KiB from bit
        // 18: 256 gives 256 KiB, and 64 gives 64 * 512 KiB = 32 MiB. In the case for leaf
        // 0x8000001D EDX says 8 MiB, so the wanted 32 MiB shows that the detailed leaf wins.
        std::uint32_t ecx6, edx6;  // leaf 0x80000006
        bool subleaves;
        std::uint64_t want;
    } cases[] = {
        {"Intel leaf 4", "GenuineIntel", 0x16, 0x80000008u, intelLeaf4, 256u << 16, 0, true,
         36 * MiB},
        {"Intel leaf 4 not there", "GenuineIntel", 2, 0x80000008u, intelLeaf4, 256u << 16, 0, true,
         256 << 10},
        {"no subleaf source", "GenuineIntel", 0x16, 0x80000008u, intelLeaf4, 256u << 16, 0, false,
         256 << 10},
        {"AMD leaf 0x8000001D", "AuthenticAMD", 0x10, 0x80000020u, amdLeaf1D, 512u << 16, 16u << 18,
         true, 32 * MiB},
        {"AMD extended leaf", "AuthenticAMD", 0x10, 0x80000008u, amdLeaf1D, 512u << 16, 64u << 18,
         true, 32 * MiB},
        {"AMD without L3", "AuthenticAMD", 0x10, 0x80000008u, nullptr, 512u << 16, 0, true,
         512 << 10},
        {"no extended cache leaf", "GenuineIntel", 1, 0x80000004u, nullptr, 256u << 16, 0, true, 0},
    };
    for (const auto& c : cases) {
        gFake = FakeMachine{};
        setVendor(c.maxLeaf, c.vendor);
        if (c.leaves) c.leaves();
        // Written after the setup function, so that the limit of the case applies whatever leaves
        // the setup has filled in; detection must not use a leaf above it.
        gFake.leaves[0x80000000u] = {c.maxExtended, 0, 0, 0};
        gFake.leaves[0x80000006u] = {0, 0, c.ecx6, c.edx6};
        // A copy, so that taking out the subleaf function affects this case alone. Detection then
        // has to fall back to leaf 0x80000006.
        qk_CpuSources sources = kFake;
        if (!c.subleaves) sources.cpuidSubleaf = nullptr;
        qk_CpuInfo info;
        ASSERT_EQ(qk_detectCpuInfo(&sources, &info), qk_kOk) << c.what;
        EXPECT_EQ(info.lastLevelCacheBytes, c.want) << c.what;
    }
}

TEST_F(CpuDetection, Architectures) {
    setVendor(1, "GenuineIntel");
    qk_CpuInfo info;
    gFake.architecture = 0;
    ASSERT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kOk);
    EXPECT_EQ(info.architecture, qk_kArchX64);  // the cpuid pass reports x64
    gFake.architecture = 12;
    EXPECT_EQ(qk_detectCpuInfo(&kFake, &info), qk_kBadArchitecture);
    EXPECT_EQ(qk_detectCpuInfo(nullptr, &info), qk_kBadArgument);
}

// Before detection the identity fields are all ones, which no real family or model gives, while
// the counts are 1, so code that divides by them or loops over them still works.
TEST(CpuRecord, UndetectedRecord) {
    qk_CpuInfo info;
    qk_cpuInfoUndetected(&info);
    EXPECT_EQ(info.family, 0xFFFFFFFFu);
    EXPECT_EQ(info.modelWord, 0xFFFFFFFFu);
    EXPECT_EQ(info.processorCount, 1u);
    EXPECT_EQ(info.activeMask, 1u);
    EXPECT_EQ(info.packageCount, 1u);
    EXPECT_EQ(info.features, 0u);
}

TEST(CpuRecord, ProcessRecordAndOverride) {
    qk_CpuInfo real, got;
    // Drops a record or override left by an earlier test, so that real comes from this machine.
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    ASSERT_EQ(qk_getCpuInfo(&real), qk_kOk);
    EXPECT_EQ(real.architecture, qk_kArchX64);
    EXPECT_NE(real.features & qk_kCpuSSE2, 0u);  // every x86-64 processor has it
    EXPECT_EQ(std::strlen(real.vendor), 12u);

    qk_CpuInfo fake = real;
    fake.features = 0;
    // Twelve characters, the length of a real vendor name, so the terminator fits as well.
    std::strcpy(fake.vendor, "FakeVendor!!");
    ASSERT_EQ(qk_setCpuInfoOverride(&fake), qk_kOk);
    ASSERT_EQ(qk_getCpuInfo(&got), qk_kOk);
    EXPECT_STREQ(got.vendor, "FakeVendor!!");
    EXPECT_EQ(got.features, 0u);
    // Also keeps the fake record from reaching later tests. Detecting again must give the same
    // bytes as before.
    ASSERT_EQ(qk_resetCpuInfo(), qk_kOk);
    ASSERT_EQ(qk_getCpuInfo(&got), qk_kOk);
    EXPECT_EQ(std::memcmp(&got, &real, sizeof got), 0);
    EXPECT_EQ(qk_getCpuInfo(nullptr), qk_kBadArgument);
    EXPECT_EQ(qk_setCpuInfoOverride(nullptr), qk_kBadArgument);
}

TEST(CpuRecord, ConcurrentFirstUse) {
    qk_CpuInfo a{}, b{};
    std::thread t([&] { qk_getCpuInfo(&a); });
    qk_getCpuInfo(&b);
    // The other thread writes a, so it has to end before a is read. Both records start zeroed,
    // which makes one that was never filled visible as kind 0.
    t.join();
    EXPECT_EQ(a.recordKind, 2u);
    EXPECT_EQ(b.recordKind, 2u);
}

TEST(OsVersion, ReportsUnclassifiedPlatform) {
    qk_OsVersion v;
    ASSERT_EQ(qk_getOsVersion(&v), qk_kOk);
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.osClass, 0u);
    EXPECT_EQ(v.last, 0xFFFFFFFFu);
    EXPECT_EQ(qk_getOsVersion(nullptr), qk_kBadArgument);
}

TEST(CpuMhz, ReaderSeam) {
    qk_setCpuMhzReader([]() -> std::uint32_t { return 4500; });
    EXPECT_EQ(qk_registryCpuMhz(), 4500u);
    // Null takes the test's reader out again, so the call below uses the built-in one.
    qk_setCpuMhzReader(nullptr);
    // The registry answers (a value from the system) or reports 0; it never fails.
    (void)qk_registryCpuMhz();
}

TEST(KernelTls, SlotRoundTrip) {
    std::uint32_t index = 0;
    ASSERT_EQ(qk_tlsAlloc(&index), qk_kOk);
    // Starts as a non-null value, so that the null seen below must have been written by qk_tlsGet.
    void* v = reinterpret_cast<void*>(1);
    EXPECT_EQ(qk_tlsGet(index, &v), qk_kOk);
    EXPECT_EQ(v, nullptr);
    int x = 0, y = 0;
    EXPECT_EQ(qk_tlsSet(index, &x), qk_kOk);
    std::thread t([&] {
        void* mine = nullptr;
        qk_tlsGet(index, &mine);
        EXPECT_EQ(mine, nullptr);  // per thread
        qk_tlsSet(index, &y);
    });
    // The thread has stored &y under the same index by now, so reading &x afterwards shows that
    // the slots are separate.
    t.join();
    EXPECT_EQ(qk_tlsGet(index, &v), qk_kOk);
    EXPECT_EQ(v, &x);
    EXPECT_EQ(qk_tlsGet(index, nullptr), qk_kBadArgument);
    EXPECT_EQ(qk_tlsAlloc(nullptr), qk_kBadArgument);
    EXPECT_EQ(qk_tlsFree(index), qk_kOk);
}

// ---- text to double ----

struct ParseCase {
    const wchar_t* text;
    double value;
    std::int32_t consumed;
};

void checkParse(const ParseCase& c) {
    // Not a possible count, so a call that leaves it unwritten fails the comparison. The values
    // are compared exactly, without a tolerance.
    std::int32_t consumed = -1;
    const double v = qk_parseDouble(c.text, &consumed);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
}

// The consumed count includes leading blanks: two blanks and the six characters of -1.5e3 make 8,
// and parsing stops at the x. A comma ends the number, so 3,25 gives 3 with one character
// consumed. Text without a number gives 0 with nothing consumed.
const ParseCase kParseCases[] = {
    {L"3.25", 3.25, 4}, {L"3,25", 3.0, 1},  {L"  -1.5e3xyz", -1500.0, 8},
    {L"abc", 0.0, 0},   {L"", 0.0, 0},      {L".5", 0.5, 2},
    {L"7", 7.0, 1},     {L"1e-2", 0.01, 4},
};

TEST(ParseDouble, CLocale) {
    for (const auto& c : kParseCases) checkParse(c);
    // Null text counts as no number, and the consumed count may be left out.
    EXPECT_EQ(qk_parseDouble(nullptr, nullptr), 0.0);
    EXPECT_EQ(qk_parseDouble(L"2.5", nullptr), 2.5);
}

// Under a locale whose decimal point is a comma, '.' still is the decimal point and the comma
// ends the number.
TEST(ParseDouble, CommaLocale) {
    const tqx::test::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    // Makes sure that the comma is really in force; under a locale with a point the cases below
    // would pass without showing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const auto& c : kParseCases) checkParse(c);
}

}  // namespace
