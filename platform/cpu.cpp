/*
 * Asks the processor through cpuid and xgetbv, and the kernel through sysconf, the affinity calls
 * and membarrier. The queries keep nothing between calls. The process barrier does:
 * enableProcessBarrier registers the process and sets a shared flag, and processBarrier does
 * nothing until that flag is set.
 */
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <tqx/platform/cpu.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tqx::platform {

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidResult r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

std::uint64_t extendedControlRegister() {
#if defined(__x86_64__) || defined(__i386__)
    // xgetbv faults unless the operating system set OSXSAVE (leaf 1 ECX bit 27).
    if ((cpuid(1, 0).ecx & (1u << 27)) == 0) return 0;
    std::uint32_t lo = 0, hi = 0;
    // ECX = 0 selects the register; its high half arrives in EDX, its low half in EAX.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
#else
    return 0;
#endif
}

std::uint32_t processorArchitecture() {
#if defined(__x86_64__)
    return 9;
#elif defined(__i386__)
    return 0;
#else
    return 0xFFFF;
#endif
}

std::uint32_t processorCount() {
    // sysconf answers -1 on failure, which becomes 1 here.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1u : static_cast<std::uint32_t>(n);
}

std::uint64_t processAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure the answer is processor 0 alone, so a caller gets a mask with a bit set.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

bool setThreadAffinityMask(std::uint64_t mask) {
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i) {
        // Mask 0x5 selects processors 0 and 2.
        if (mask & (std::uint64_t{1} << i)) CPU_SET(i, &set);
    }
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

void yieldProcessor() {
    sched_yield();
}

const char* vectorTargetSetting() {
    // secure_getenv gives null in a set-user-ID program, so the setting has no effect there.
    const char* text = ::secure_getenv(kVectorTargetSetting);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

namespace {
std::atomic<bool> gProcessBarrier{false};
}  // namespace

bool enableProcessBarrier() noexcept {
    if (gProcessBarrier.load(std::memory_order_acquire)) return true;
    // The query answers with a bit mask of the supported commands, or a negative value where the
    // call does not exist.
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0) return false;
    // Set only after registration succeeded: the kernel refuses the private expedited command to
    // an unregistered process. Two threads arriving here together both register, which is
    // harmless.
    gProcessBarrier.store(true, std::memory_order_release);
    return true;
}

void processBarrier() noexcept {
    // Registered, the command cannot fail; the callers of a process without it order both
    // sides themselves.
    if (gProcessBarrier.load(std::memory_order_acquire)) {
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    }
}

}  // namespace tqx::platform
