// Runs one kernel lifecycle scenario and prints what happened, one line per event. Each scenario
// needs a process of its own: a kernel stops once per process.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tqx/kernel/internal/qk_faults.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/kernel/qk_sync.h>
#include <tqx/kernel/qk_thread.h>
#include <tqx/platform/kwait.h>

#include "context_holder.h"

namespace {

// Held by say() for a whole line, so that the text and its newline stay together when callbacks
// print from another thread.
std::mutex gPrintLock;

// The attribute has the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it after the parameter list of a definition.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    std::lock_guard<std::mutex> lk(gPrintLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    // A pipe is fully buffered, so without the flush the lines already printed would be lost if
    // the process died.
    std::fflush(stdout);
}

std::uint32_t gMainThreadId = 0;

const char* where() {
    return tqx::platform::kwait::currentThreadId() == gMainThreadId ? "main" : "other";
}

// Serves the stop, shutdown and thread exit lists alike. The argument is a C string that must
// outlive its registration, which string literals do. It is only read, so the const_cast at the
// call sites is harmless.
qk_Status named(void* argument) {
    say("run %s on %s", static_cast<const char*>(argument), where());
    return qk_kOk;
}

qk_Status initOnce(void* argument) {
    ++*static_cast<int*>(argument);
    return qk_kOk;
}

using tqx::kernel::test::ContextHolder;

// Prints statuses instead of judging them. With %#x a zero status appears as "0" and a failure in
// full, such as 0x80000023.
void afterShutdown() {
    say("stop again %u", qk_stop());
    say("register stop %#x", qk_registerStopCallback(&named, const_cast<char*>("late")));
    say("register shutdown %#x", qk_registerShutdownCallback(&named, const_cast<char*>("late")));
    say("register exit %#x",
        qk_registerThreadExitCallback(nullptr, &named, const_cast<char*>("late")));
    qk_ThreadRef ref{};
    say("current thread %#x", qk_currentThreadRefInit(&ref));
    qk_ThreadContext* c = nullptr;
    say("context %#x", qk_getThreadContext(&c, 1, nullptr));
    say("no context %#x", qk_getThreadContext(&c, 0, nullptr));
    int calls = 0;
    std::uint32_t flag = 0;
    // The status goes into a local first: the order in which arguments are evaluated is
    // unspecified, so a call nested in say() could run after calls had been read.
    const qk_Status once = qk_runOnce(&initOnce, &calls, &flag);
    say("run once %#x calls %d", once, calls);
}

// A stop with no other user: the stop list, then the shutdown list, last registered first.
int lone() {
    int calls = 0;
    std::uint32_t flag = 0;
    const qk_Status once = qk_runOnce(&initOnce, &calls, &flag);
    say("run once %u calls %d", once, calls);
    qk_registerStopCallback(&named, const_cast<char*>("stop A"));
    qk_registerStopCallback(&named, const_cast<char*>("stop B"));
    qk_registerShutdownCallback(&named, const_cast<char*>("shutdown C"));
    qk_registerShutdownCallback(&named, const_cast<char*>("shutdown D"));
    qk_pushThreadExitCallback(&named, const_cast<char*>("main exit"));
    // A callback for a thread that never comes to detach: dropped by the shutdown, never run.
    qk_ThreadRef never{};
    qk_threadObjectCreate(&never, 0);
    qk_registerThreadExitCallback(&never, &named, const_cast<char*>("never"));
    qk_threadRefRelease(&never);
    say("stop %u", qk_stop());
    afterShutdown();
    return 0;
}

// Another thread holds a context: the stop leaves the shutdown to it.
int holder() {
    ContextHolder h;
    qk_registerStopCallback(&named, const_cast<char*>("stop A"));
    qk_registerShutdownCallback(&named, const_cast<char*>("shutdown C"));
    qk_registerThreadExitCallback(h.ref(), &named, const_cast<char*>("exit for holder"));
    say("stop %u", qk_stop());
    say("stop again %u", qk_stop());
    // Once the holder leaves, the shutdown left over by the stop falls to its thread. The "on
    // other" that where() adds to a callback's line makes this visible.
    h.leave();
    say("holder detach %u", h.detachResult());
    afterShutdown();
    return 0;
}

// The 50 ms keep the creation attempt open while the other threads arrive. One that comes too late
// and tries for itself meets the same failure, as the fault stays set until all threads are
// joined.
qk_Status slowFailure() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0x80000023u;
}

// Threads that wait for a failing creator of the lifecycle lock get its failure.
int lockFailure() {
    tqx::kernel::setLifecycleLockCreationFault(&slowFailure);
    // Each thread writes only its own element and the vector never grows, so no lock is needed;
    // the joins come before the reads.
    std::vector<qk_Status> results(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { results[i] = qk_registerStopCallback(&named, const_cast<char*>("x")); });
    for (auto& t : threads) t.join();
    for (qk_Status r : results) say("register %#x", r);
    tqx::kernel::setLifecycleLockCreationFault(nullptr);
    // With the fault removed the same call is made again, to show whether the earlier failure
    // stuck.
    say("register after %u", qk_registerStopCallback(&named, const_cast<char*>("stop A")));
    say("stop %u", qk_stop());
    return 0;
}

// The same for the once mutex.
int onceFailure() {
    tqx::kernel::setOnceMutexCreationFault(&slowFailure);
    int calls = 0;
    std::uint32_t flag = 0;
    std::vector<qk_Status> results(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[i] = qk_runOnce(&initOnce, &calls, &flag); });
    for (auto& t : threads) t.join();
    for (qk_Status r : results) say("run once %#x", r);
    // Any count above 0 here would mean that the function ran although its mutex could not be
    // created.
    say("calls %d", calls);
    tqx::kernel::setOnceMutexCreationFault(nullptr);
    const qk_Status once = qk_runOnce(&initOnce, &calls, &flag);
    say("run once after %u calls %d flag %u", once, calls, flag);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the scenario: where() compares against this id, and with the initial 0 left
    // in place the main thread's callbacks would not be recognised.
    gMainThreadId = tqx::platform::kwait::currentThreadId();
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "lone") return lone();
    if (scenario == "holder") return holder();
    if (scenario == "lock-failure") return lockFailure();
    if (scenario == "once-failure") return onceFailure();
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
}
