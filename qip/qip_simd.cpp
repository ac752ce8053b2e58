/*
 * Fills one capability word from the detected processor and offers three row kernels over 32-bit
 * pels. The word goes through a once guard and is stored whole, and callers get its address rather
 * than a copy. The kernels here do not read the word themselves: the shift and grey kernels ask
 * tqx::qip::vectorPath() which form to run, while the plane split passes no path. All three check
 * sizes, then emptiness, then pointers before handing the rows on.
 */
#include <algorithm>
#include <atomic>

#include <tqx/kernel/internal/qk_once.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_simd.h>

namespace {

std::uint32_t gCapabilities = 0;
tqx::kernel::Once gCapabilitiesOnce;

// Maps the processor class to the level kept in the low bits. The levels stay far below
// qip_kSimdKernels (0x1000), so the flag can be OR-ed in without disturbing them: class 3 with the
// flag gives 0x1005. An unlisted class gives level 0, which does not rule out the flag.
std::uint32_t levelOf(std::uint32_t processorClass) {
    switch (processorClass) {
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
        case 4:
            return 5;
        default:
            return 0;
    }
}

qk_Status fillCapabilities() {
    // The word follows the detected processor, not a record that overrides it; the override
    // itself is left in force for everything else.
    qk_CpuInfo info;
    const qk_Status s = qk_detectCpuInfo(qk_systemCpuSources(), &info);
    // Leaving before the store keeps the word at its earlier value, so a failed detection does not
    // publish a half-known processor.
    if (qk_failed(s)) return s;
    std::uint32_t word = levelOf(info.processorClass);
    const bool x86 = info.architecture == qk_kArchX86 || info.architecture == qk_kArchX64;
    // The MMX bit counts only together with an x86 or x64 architecture; on other processors the
    // word is the bare level.
    if (x86 && (info.features & qk_kCpuMMX) != 0) word |= qip_kSimdKernels;
    // One store of the finished word: the level does not appear first and the flag later.
    std::atomic_ref<std::uint32_t>(gCapabilities).store(word, std::memory_order_release);
    return qip_kOk;
}

bool badSizes(std::int32_t height, std::int32_t width) {
    return height < 0 || width < 0;
}

// A shift of the whole pel or more leaves nothing (a plain shift would be undefined).
bool shiftsEverythingOut(std::int32_t shift) {
    // A negative count is treated like one of 32 or more, so the kernels below receive shifts from
    // 0 to 31 only.
    return shift < 0 || shift >= 32;
}

// Clears width bytes in each row and leaves the bytes between rows alone. The row offset is formed
// in 64 bits, since 70000 rows of 40000 bytes would already pass the 32-bit range.
void zeroRows(std::uint8_t* destination, std::int32_t height, std::int32_t width,
              std::int32_t stride) {
    for (std::int32_t y = 0; y < height; ++y)
        std::fill_n(destination + std::int64_t{y} * stride, width, std::uint8_t{0});
}

}  // namespace

const std::uint32_t* qip_simdCapabilities() {
    return &gCapabilities;
}

qk_Status qip_initSimdCapabilities() {
    return gCapabilitiesOnce.run(fillCapabilities);
}

qk_Status qip_shiftPack32To8(const void* source, void* destination, std::int32_t height,
                             std::int32_t width, std::int32_t shift, std::int32_t sourceStride,
                             std::int32_t destinationStride) {
    if (badSizes(height, width)) return qip_kBadImageArgument;
    // Emptiness is tested before the pointers, so an empty image with null pointers succeeds; a
    // negative size has already failed, even when the other size is 0.
    if (height == 0 || width == 0) return qip_kOk;
    if (source == nullptr || destination == nullptr) return qip_kBadImageArgument;
    auto* d = static_cast<std::uint8_t*>(destination);
    if (shiftsEverythingOut(shift)) {
        zeroRows(d, height, width, destinationStride);
        return qip_kOk;
    }
    // With a shift of 8 the pel 0x00123456 becomes 0x1234, of which the byte 0x34 is stored.
    tqx::qip::shiftPack(tqx::qip::vectorPath(), static_cast<const std::uint8_t*>(source), d, height,
                        width, shift, sourceStride, destinationStride);
    return qip_kOk;
}

qk_Status qip_splitPacked32ToPlanes(const void* source, void* first, void* second, void* third,
                                    std::int32_t height, std::int32_t width,
                                    std::int32_t sourceStride, std::int32_t destinationStride) {
    if (badSizes(height, width)) return qip_kBadImageArgument;
    if (height == 0 || width == 0) return qip_kOk;
    if (source == nullptr || first == nullptr || second == nullptr || third == nullptr)
        return qip_kBadImageArgument;
    // One destinationStride steps all three planes, so they need the same row layout. Byte 3 of a
    // pel is not stored.
    tqx::qip::splitToPlanes(4, source, first, second, third, height, width, sourceStride,
                            destinationStride);
    return qip_kOk;
}

qk_Status qip_weightedPacked32ToGrey8(std::uint32_t weights01, std::int32_t shift,
                                      const void* source, void* destination, std::int32_t height,
                                      std::int32_t width, std::int32_t sourceStride,
                                      std::int32_t destinationStride, std::int32_t, std::int32_t,
                                      std::uint32_t weights23, std::int32_t offset) {
    if (badSizes(height, width)) return qip_kBadImageArgument;
    if (height == 0 || width == 0) return qip_kOk;
    if (source == nullptr || destination == nullptr) return qip_kBadImageArgument;
    auto* d = static_cast<std::uint8_t*>(destination);
    if (shiftsEverythingOut(shift)) {
        zeroRows(d, height, width, destinationStride);
        return qip_kOk;
    }
    // Unpacks the halves in byte order. For example, weights01 = 0x0096004D and weights23 =
    // 0x0000001D give 77, 150, 29 and 0; with offset 128 and shift 8 a pel whose first three bytes
    // are 100 yields (25600 + 128) >> 8 = 100. The offset is cast to unsigned, so a negative one
    // subtracts by wrapping modulo 2^32.
    const tqx::qip::PackedWeights w{
        {static_cast<std::uint16_t>(weights01), static_cast<std::uint16_t>(weights01 >> 16),
         static_cast<std::uint16_t>(weights23), static_cast<std::uint16_t>(weights23 >> 16)},
        static_cast<std::uint32_t>(offset),
        shift};
    tqx::qip::weightedPacked(tqx::qip::vectorPath(), w, static_cast<const std::uint8_t*>(source), d,
                             height, width, sourceStride, destinationStride);
    return qip_kOk;
}
