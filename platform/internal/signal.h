// A signal held back from the calling thread while a write runs: shared by the standard streams
// (SIGPIPE) and the registry's file store (SIGXFSZ).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace tqx::platform {

// While it lives, the signal is blocked for this thread, so that a write that raises it (to a
// pipe whose reader has gone, past the file-size limit) fails with its error in place of ending
// the process, and the process's own handling of the signal is never changed. takeBack drops
// the one such a write raised before the signal is let through again; one that was pending
// already is left for the process. Neither changes errno.
class HeldSignal {
  public:
    explicit HeldSignal(int signal) {
        ::sigemptyset(&set_);
        ::sigaddset(&set_, signal);
        held_ = ::pthread_sigmask(SIG_BLOCK, &set_, &before_) == 0;
        pendingBefore_ = held_ && pending(signal);
        signal_ = signal;
    }
    ~HeldSignal() {
        const int error = errno;
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        errno = error;
    }
    HeldSignal(const HeldSignal&) = delete;
    HeldSignal& operator=(const HeldSignal&) = delete;

    void takeBack() {
        const int error = errno;
        if (held_ && !pendingBefore_ && pending(signal_)) {
            const timespec now{0, 0};
            while (::sigtimedwait(&set_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        errno = error;
    }

  private:
    static bool pending(int signal) {
        sigset_t set;
        return ::sigpending(&set) == 0 && ::sigismember(&set, signal) == 1;
    }

    sigset_t set_, before_;
    int signal_ = 0;
    bool held_ = false, pendingBefore_ = false;
};

}  // namespace tqx::platform
