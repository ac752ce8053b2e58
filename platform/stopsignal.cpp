#include "platform/stopsignal.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>

namespace tqx::platform {
namespace {

// Written by the handler, on whatever thread it runs: a lock-free atomic only.
std::atomic<int> gStop{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void noteStop(int signal) {
    int none = 0;
    gStop.compare_exchange_strong(none, signal);
}

}  // namespace

void noteStopSignals() {
    for (int signal : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = &noteStop;
        action.sa_flags = SA_RESTART;  // a read or wait under way goes on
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
