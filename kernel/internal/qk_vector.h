// The one vector mechanism of the library: the instruction-set targets the kernels have bodies
// for, what each family of kernels has a body for, and the one choice every family asks, made
// from the processor record in force and capped by the TQX_VECTOR_TARGET setting.
//
// A new target is one row of kTargets (with the record bits it needs) and, in a family, one body
// and one bit of its row in kFamilies: the families pick their body with bodyFor, so a target
// without a body in a family runs the best body below it.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_cpu.h>
#include <tqx/kernel/qk_status.h>

namespace tqx::kernel {

// The targets in rising order; on every x86-64 processor each one implies those below it.
enum class VectorPath : int {
    Portable = 0,
    SSE2 = 1,
    SSSE3 = 2,
    AVX = 3,
    AVX2 = 4,
    AVX512 = 5,
    AVX512VBMI = 6,
};

struct VectorTarget {
    VectorPath path;
    const char* name;  // as the setting spells it and the benchmarks print it
    // Record bits the target needs besides those of the targets below it.
    std::uint32_t features;
    std::uint32_t extendedFeatures;
};

// The record has no bit of its own for SSSE3: every processor with SSE4.1 has it. AVX and AVX2
// are only set when the operating system saves the AVX state, the AVX-512 bits only when it
// saves the opmask and ZMM state too. The SSE2 bodies use SSE's own instructions too (stores,
// fences); the AVX-512 bodies use F and BW, the byte and word instructions, and those of the
// VBMI target VBMI's byte permutes besides.
inline constexpr VectorTarget kTargets[] = {
    {VectorPath::Portable, "portable", 0, 0},
    {VectorPath::SSE2, "sse2", qk_kCpuSSE | qk_kCpuSSE2, 0},
    {VectorPath::SSSE3, "ssse3", qk_kCpuSSE41, 0},
    {VectorPath::AVX, "avx", 0, qk_kCpuAVX},
    {VectorPath::AVX2, "avx2", 0, qk_kCpuAVX2},
    {VectorPath::AVX512, "avx512", 0, qk_kCpuAVX512F | qk_kCpuAVX512BW},
    {VectorPath::AVX512VBMI, "avx512vbmi", 0, qk_kCpuAVX512VBMI},
};
inline constexpr int kTargetCount = static_cast<int>(sizeof kTargets / sizeof kTargets[0]);

constexpr const char* targetName(VectorPath path) {
    const int i = static_cast<int>(path);
    return i >= 0 && i < kTargetCount ? kTargets[i].name : "?";
}

// The highest target the record offers (portable on anything but x86).
VectorPath targetOfRecord(const qk_CpuInfo& record);
// The target a setting's text names; false for any other text.
bool targetOfName(const char* name, VectorPath* path);

// The families of kernels, each with its bodies in one source file beside its portable form.
enum class VectorFamily : int {
    Copy,           // kernel/qk_copy_kernels.cpp: streaming copies and fills
    PelRows,        // qip/qip_kernels_vector.cpp: packed pels, Bayer, weighted sums
    Yuv,            // qip/qip_yuv_vector.cpp
    Mask,           // qip/qip_mask_kernels.cpp: the marker mask
    Perspective,    // perspective/qip_perspective.cpp: point maps
    ColourPacking,  // pelbuf/pelcolour.cpp: planes to 5-6-5 and 32-bit pels
    GreyNarrow,     // fifo/grey_kernels.cpp: two-byte values to 8 bits
    GreySwap,       //   byte-swapped two-byte values
    GreyWiden,      //   bytes to 16-bit pels
    Packed12,       //   packed 12-bit pels to 16 bits
    Numeric,        // numeric/: the four-wide elimination, rotation and product passes
    CalibMap,       // numeric/qn_calib_vector.cpp: the forward map of the radial-inverse camera
};

constexpr unsigned bodyBit(VectorPath path) {
    return 1u << static_cast<int>(path);
}

struct VectorFamilyRow {
    VectorFamily family;
    const char* name;
    unsigned bodies;  // bodyBit of each target with a body of its own; portable is implied
};

inline constexpr VectorFamilyRow kFamilies[] = {
    {VectorFamily::Copy, "copy", bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::PelRows, "pel rows", bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::Yuv, "yuv", bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::Mask, "mask", bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::Perspective, "perspective", bodyBit(VectorPath::AVX2)},
    {VectorFamily::ColourPacking, "colour packing",
     bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::GreyNarrow, "grey narrow",
     bodyBit(VectorPath::SSE2) | bodyBit(VectorPath::AVX2)},
    {VectorFamily::GreySwap, "grey swap", bodyBit(VectorPath::AVX2)},
    {VectorFamily::GreyWiden, "grey widen", bodyBit(VectorPath::AVX2)},
    {VectorFamily::Packed12, "packed12to16",
     bodyBit(VectorPath::SSSE3) | bodyBit(VectorPath::AVX2) | bodyBit(VectorPath::AVX512VBMI)},
    {VectorFamily::Numeric, "numeric", bodyBit(VectorPath::AVX)},
    {VectorFamily::CalibMap, "calibration map",
     bodyBit(VectorPath::AVX) | bodyBit(VectorPath::AVX512)},
};
inline constexpr int kFamilyCount = static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]);

// The body a family runs on `path`: its best target at or below it. A table, so that a
// dispatch costs one load.
struct VectorBodyTable {
    VectorPath body[kFamilyCount][kTargetCount];
};
inline constexpr VectorBodyTable kBodyTable = [] {
    VectorBodyTable t{};
    for (int f = 0; f < kFamilyCount; ++f) {
        VectorPath best = VectorPath::Portable;
        for (int p = 0; p < kTargetCount; ++p) {
            if (kFamilies[f].bodies & (1u << p)) best = static_cast<VectorPath>(p);
            t.body[f][p] = best;
        }
    }
    return t;
}();
constexpr VectorPath bodyFor(VectorFamily family, VectorPath path) {
    const auto p = static_cast<unsigned>(path);
    return p < static_cast<unsigned>(kTargetCount) ? kBodyTable.body[static_cast<int>(family)][p]
                                                   : VectorPath::Portable;
}

// The target for the current processor record: the highest it offers (an override included,
// though never more than the processor has), capped by the limit. A failure to get the record
// is returned.
qk_Status currentVectorPath(VectorPath* path);
// The same, portable when the record cannot be read.
VectorPath vectorChoice();
// The body `family` runs now.
inline VectorPath vectorChoice(VectorFamily family) {
    return bodyFor(family, vectorChoice());
}

// The cap on the choice. TQX_VECTOR_TARGET sets it when the record is first read (unset: none);
// tests and benchmarks set it in process. Returns the limit before.
VectorPath setVectorLimit(VectorPath limit);
VectorPath vectorLimit();
// Takes the setting's text (null: unset); the first detection of the record calls it.
void applyVectorSetting(const char* text);
// Why the setting was not taken (an unknown name), empty when it was or is unset.
const char* vectorSettingProblem();

}  // namespace tqx::kernel
