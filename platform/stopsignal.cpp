#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <tqx/platform/stopsignal.h>

namespace tqx::platform {
namespace {

// Written by the handler, on whatever thread it runs: lock-free atomics only.
std::atomic<int> gStop{0};
std::atomic<pid_t> gStopThread{0};               // the thread that installed the handlers
std::atomic<int> gWakeRead{-1}, gWakeWrite{-1};  // a pipe that takes a byte for each stop
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void noteStop(int signal) {
    const int error = errno;
    int none = 0;
    gStop.compare_exchange_strong(none, signal);
    // Readable from now on: a wait for output that polls it ends, even one begun after this.
    if (const int wake = gWakeWrite.load(); wake >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);  // full is as good
    }
    // The system hands a signal to any thread that takes it: the thread that asked for stop
    // requests gets it too, so that whatever it waits on (a write to a pipe nobody reads) ends.
    const pid_t asker = gStopThread.load();
    if (asker != 0 && asker != static_cast<pid_t>(::syscall(SYS_gettid)))
        ::syscall(SYS_tgkill, ::getpid(), asker, signal);
    errno = error;
}

}  // namespace

void noteStopSignals() {
    gStopThread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    if (int wake[2]; gWakeRead.load() < 0 && ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
        gWakeWrite.store(wake[1]);
        gWakeRead.store(wake[0]);
    }
    for (int signal : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = &noteStop;
        // Not SA_RESTART: a write that blocks is interrupted (EINTR), and gives up once a stop is
        // asked for, so that the program gets back to where it looks for one.
        action.sa_flags = 0;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int stopRequest() {
    return gStop.load();
}

int stopWakeDescriptor() {
    return gWakeRead.load();
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "TERM";
        case SIGHUP:
            return "HUP";
        case SIGINT:
            return "INT";
        default:
            break;
    }
    static thread_local char text[24];
    std::snprintf(text, sizeof text, "signal %d", signal);
    return text;
}

void endBySignal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace tqx::platform
