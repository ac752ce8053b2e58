// A completion in the steady state allocates nothing in the library: every operator new of this
// program is counted while a loop of frames runs, and each is put down to the code that asked
// for it (the simulated driver keeps its own books per frame, the library must not allocate).
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include <tqx/fifo/acqfifo.h>
#include <tqx/pelbuf/pelbuffer.h>

#include "fifo_support.h"

namespace {

// Every allocation on the counting thread while it counts, and those of the library (or this
// program): the first frame of either on the stack decides; the driver module's are left out,
// the C++ runtime's go to its caller. Kept by the name of the asking function.
constexpr int kDepth = 16;
constexpr int kMostSites = 4096;
std::atomic<int> gAllocations{0};
const char* gSites[kMostSites];
int gLibraryAllocations = 0;
const char* gDriverModule = "";
thread_local bool tCounting = false;

// `frames` from the caller of operator new on.
const char* librarySite(void* const* frames, int depth) {
    for (int f = 0; f < depth; ++f) {
        Dl_info info{};
        if (!::dladdr(frames[f], &info) || !info.dli_fname) continue;
        // Driver modules are loaded through a descriptor and known by its name.
        if (std::strstr(info.dli_fname, gDriverModule) ||
            std::strncmp(info.dli_fname, "/proc/self/fd/", 14) == 0)
            return nullptr;
        if (std::strstr(info.dli_fname, "libtqx") || std::strstr(info.dli_fname, "tqx_fifo_tests"))
            return info.dli_sname ? info.dli_sname : info.dli_fname;
    }
    return nullptr;
}

// `caller`: the return address of operator new, where the stack of interest starts.
void record(void* caller) {
    if (!tCounting) return;
    tCounting = false;  // the unwinder may allocate as it starts
    gAllocations.fetch_add(1);
    void* frames[kDepth];
    const int depth = ::backtrace(frames, kDepth);
    int first = 0;
    while (first < depth && frames[first] != caller) ++first;
    if (first == depth) first = 0;
    if (const char* site = librarySite(frames + first, depth - first)) {
        if (gLibraryAllocations < kMostSites) gSites[gLibraryAllocations] = site;
        ++gLibraryAllocations;
    }
    tCounting = true;
}

void* allocate(std::size_t n, void* caller) {
    record(caller);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n, __builtin_return_address(0));
}
void* operator new[](std::size_t n) {
    return allocate(n, __builtin_return_address(0));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    record(__builtin_return_address(0));
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    record(__builtin_return_address(0));
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using tqx::test::SimFifo;
using tqx::test::SimFolder;

// Counts the allocations of the calling thread from construction to stop.
class AllocationCount {
  public:
    explicit AllocationCount(const char* driverModule) {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder before anything is counted
        gDriverModule = driverModule;
        gAllocations = 0;
        gLibraryAllocations = 0;
        tCounting = true;
    }
    ~AllocationCount() { tCounting = false; }
    void stop() { tCounting = false; }

    int library() const { return gLibraryAllocations; }
    int total() const { return gAllocations.load(); }
    std::map<std::string, int> librarySites() const {
        std::map<std::string, int> sites;
        for (int i = 0; i < std::min(gLibraryAllocations, kMostSites); ++i) ++sites[gSites[i]];
        return sites;
    }
};

std::string describe(const std::map<std::string, int>& sites) {
    std::string text;
    for (const auto& [site, count] : sites) text += site + " x" + std::to_string(count) + "\n";
    return text;
}

TEST(SteadyFrames, AThousandCompletionsAllocateNothingInTheLibrary) {
    SimFolder sims;
    const std::string name = "dadozsteady_x64r.dll";
    SimFifo sim(sims, name, "interfaces = 24 61", "23 49",
                "\n[" + name + " format 0]\nname = TQX Sim 640x480\ndelivery = pool\n");
    qc_UnknownAcqFifo& fifo = sim.make();
    q_UInt32 completed = 0;
    qcCompleteArgs args;
    args.timeout = 1;
    args.completed = &completed;
    qcPelBuffer<q_UInt8> frame;
    // The first frames set up what the later ones reuse.
    for (int i = 0; i < 4; ++i) frame = fifo.completeGrey8(args);
    ASSERT_TRUE(frame.isBound());
    frame = qcPelBuffer<q_UInt8>();

    AllocationCount count(name.c_str());
    int bound = 0;
    for (int i = 0; i < 1000; ++i) {
        frame = fifo.completeGrey8(args);
        bound += frame.isBound() && completed == 1 ? 1 : 0;
        // One holder at a time, as a grabbing loop has it: the buffer's own reference.
        if (frame.rootRefCount() != 1) break;
        frame = qcPelBuffer<q_UInt8>();
    }
    count.stop();
    EXPECT_EQ(1000, bound);
    EXPECT_EQ(0, count.library()) << "of " << count.total() << " allocations:\n"
                                  << describe(count.librarySites());
}

}  // namespace
