/// \file
/// What the processor and the operating system say about the processors: cpuid, extended state
/// enabled by the operating system, processor counts and affinity.
#pragma once

#include <cstdint>

namespace tqx::platform {

/// The four registers cpuid answers, from cpuid().
struct CpuidResult {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

/// Runs cpuid with the leaf in EAX and the subleaf in ECX. All zero on processors without it.
CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf);
/// The extended-control register 0 (xgetbv): which register state the operating system saves.
/// 0 when the processor or the operating system does not offer it.
std::uint64_t extendedControlRegister();

/// Processor architecture in the numbering the kernel's record expects: 9 for x86-64, 0 for
/// 32-bit x86, 0xFFFF for anything else.
std::uint32_t processorArchitecture();
/// Number of processors configured on the machine (at least 1).
std::uint32_t processorCount();
/// Processors the process may run on, as a mask of the first 64 (bit n: processor n).
std::uint64_t processAffinityMask();
/// Pins the calling thread to the processors of the mask; false when refused.
bool setThreadAffinityMask(std::uint64_t mask);
/// Gives up the rest of the time slice.
void yieldProcessor();

/// The setting that caps the kernels' vector target.
inline constexpr const char* kVectorTargetSetting = "TQX_VECTOR_TARGET";
/// The setting's text, null when it is unset or empty.
const char* vectorTargetSetting();

/// A barrier between a frequent path and a rare one: the frequent side only keeps the compiler
/// from reordering, the rare side makes every running thread of the process pass a full memory
/// barrier. Registers the process once; false when the system offers no such barrier (callers
/// then order both sides with sequentially consistent operations).
bool enableProcessBarrier() noexcept;
/// The rare side's barrier; nothing when it was never enabled.
void processBarrier() noexcept;

}  // namespace tqx::platform
