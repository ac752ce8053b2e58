#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/signal.h>
#include <tqx/platform/stdstream.h>
#include <tqx/platform/stopsignal.h>

namespace tqx::platform {
namespace {

// True when `fd` is open for writing; else false with errno EBADF. A descriptor open only for
// reading (a pipe's read end that took a closed stream's number) would never be writable, and a
// wait for it would never end.
bool openForWriting(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return true;
    errno = EBADF;
    return false;
}

// Writes to a standard stream's descriptor. Once stop requests are noted, or with a patience (in
// milliseconds, else -1), each piece waits until the descriptor takes it, a stop is asked for or
// the patience runs out, and is at most PIPE_BUF bytes, which a pipe with room takes whole
// without waiting: after a stop, a write that would wait fails (EINTR); one that outlasts the
// patience fails with EAGAIN.
bool writeStandard(int fd, std::string_view bytes, int patience) {
    if (!openForWriting(fd)) return false;
    const int wake = stopWakeDescriptor();
    if (wake < 0 && patience < 0) return writeAllTo(fd, bytes);
    while (!bytes.empty()) {
        // A negative descriptor (no stop pipe yet) is passed over by poll.
        pollfd ready[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(ready, 2, patience);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return writeAllTo(fd, bytes, &stopRequest);
        if (n == 0) {
            errno = EAGAIN;
            return false;
        }
        if (ready[0].revents == 0) {  // only the stop
            errno = EINTR;
            return false;
        }
        // An error or a reader gone is the write's to report.
        if (!writeAllTo(fd, bytes.substr(0, PIPE_BUF), &stopRequest)) return false;
        bytes.remove_prefix(std::min<std::size_t>(bytes.size(), PIPE_BUF));
    }
    return true;
}

// A stream whose reader has gone must fail the write, not end the process, so that the channel
// can move to its window; and the host's own handling of SIGPIPE stays as it set it. What the
// stream's own buffer holds goes first; the bytes then go to its descriptor, since the stream
// would drop what an interrupted write did not take.
bool writeAll(std::FILE* stream, std::string_view bytes, int patience) {
    HeldSignal held(SIGPIPE);
    bool ok = std::fflush(stream) == 0;
    if (const int fd = ::fileno(stream); fd >= 0)
        ok = ok && writeStandard(fd, bytes, patience);
    else  // a stream of no descriptor of its own
        ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
             std::fflush(stream) == 0;
    if (!ok && errno == EPIPE) held.takeBack();
    return ok;
}

}  // namespace

bool writeStandardOutput(std::string_view bytes) {
    return writeAll(stdout, bytes, -1);
}
bool writeStandardError(std::string_view bytes) {
    // Once standard error has outlasted its patience, later writes take what it takes at once
    // and wait no more: a program that reports as it ends must not wait again for each line.
    static std::atomic<bool> stalled{false};
    if (writeAll(stderr, bytes, stalled.load() ? 0 : kStandardErrorPatience * 1000)) return true;
    if (errno == EAGAIN) stalled.store(true);
    return false;
}

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Open the other way round, so that using it fails as it did closed (EBADF): output
        // to a closed standard output is still lost output, never success. The lowest free
        // number is this one, those below it being open.
        const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace tqx::platform
