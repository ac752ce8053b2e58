// Reads one DWORD value of a registry file store and says what the read took, for the tests of
// what reading a large store (or refusing a large key) costs. Arguments: the store, the key path
// under the local-machine root, the value name, and "set" to set the value to 1 (creating the
// key) in place of reading it. Prints the call's status, the value, and the most memory the call
// had taken at once in KiB: the growth of the live bytes of operator new (counted here, whatever
// the allocator gives back to the system meanwhile) and of the peak resident size.
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <tqx/platform/registry.h>

namespace tp = tqx::platform;

namespace {

std::atomic<long long> gLive{0}, gPeak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* take(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const long long live = gLive += static_cast<long long>(size);
    long long peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void give(void* p) {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - kHeader;
    gLive -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::wstring widen(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));  // ASCII arguments
}

}  // namespace

void* operator new(std::size_t size) {
    return take(size);
}
void* operator new[](std::size_t size) {
    return take(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p);
}

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "set")) return 2;
    tp::registryUseFile(argv[1]);
    const std::wstring key = widen(argv[2]), name = widen(argv[3]);
    const long residentBefore = peakResidentKiB();
    const long long liveBefore = gLive.load();
    gPeak = liveBefore;
    q_UInt32 value = 0;
    const q_UInt8 one[4] = {1, 0, 0, 0};
    const q_Int32 status =
        argc == 5 ? tp::regSetKeyValue(tp::kRegLocalMachine, key, name, tp::kRegDword, one, 4)
                  : tp::regReadDword(tp::kRegLocalMachine, key, name, &value);
    const long long heap = gPeak.load() - liveBefore;
    const long resident = peakResidentKiB() - residentBefore;
    std::printf("%d %u %lld %ld\n", static_cast<int>(status), static_cast<unsigned>(value),
                heap >> 10, resident);
    return 0;
}
