#include "platform/stdstream.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tqx::platform {
namespace {

bool pipeSignalPending() {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
}

// A stream whose reader has gone must fail the write, not end the process, so that the channel
// can move to its window; and the host's own handling of SIGPIPE stays as it set it. So the
// signal is held back for this thread while it writes, and one that this write raised is taken
// back before it is let through again.
bool writeAll(std::FILE* stream, std::string_view bytes) {
    sigset_t pipe, before;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    const bool held = ::pthread_sigmask(SIG_BLOCK, &pipe, &before) == 0;
    const bool pendingBefore = held && pipeSignalPending();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    const bool ok = std::fflush(stream) == 0 && written;
    const int error = errno;
    if (held) {
        if (!ok && error == EPIPE && !pendingBefore && pipeSignalPending()) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    errno = error;
    return ok;
}

}  // namespace

bool writeStandardOutput(std::string_view bytes) {
    return writeAll(stdout, bytes);
}
bool writeStandardError(std::string_view bytes) {
    return writeAll(stderr, bytes);
}

}  // namespace tqx::platform
