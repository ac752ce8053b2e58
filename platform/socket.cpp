/*
 * Wraps poll, recv, send and shutdown on plain descriptors that the caller owns, with both waits
 * going through one poll loop and failures told by return value, the cause left in errno.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <tqx/platform/socket.h>

namespace tqx::platform {
namespace {

int toMilliseconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0.0) return 0;
    // In milliseconds the limit is 2147483000, just under the largest int; from there on -1 makes
    // poll wait without end.
    if (std::isinf(seconds) || seconds >= 2147483.0) return -1;
    const int ms = static_cast<int>(seconds * 1000.0);
    // A wait of 0.0004 s truncates to 0, which would only test, so it becomes 1 ms.
    return ms > 0 ? ms : 1;
}

SocketWait waitFor(int fd, short events, double seconds) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, toMilliseconds(seconds));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SocketWait::error;
        if (n == 0) return SocketWait::timeout;
        // Looked at before POLLHUP, so that data a departed peer left behind is still read.
        if (p.revents & events) return SocketWait::ready;
        if (p.revents & POLLHUP) return SocketWait::hangup;
        return SocketWait::error;
    }
}

}  // namespace

bool socketPair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

SocketWait socketWaitReadable(int fd, double seconds) {
    return waitFor(fd, POLLIN, seconds);
}

SocketWait socketWaitWritable(int fd, double seconds) {
    return waitFor(fd, POLLOUT, seconds);
}

long socketRead(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long socketWrite(int fd, const void* data, std::size_t size) {
    for (;;) {
        // May take fewer bytes than asked; the caller sends the rest.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void socketShutdownWrite(int fd) {
    ::shutdown(fd, SHUT_WR);
}

// Acts on the socket itself, so duplicates of the descriptor are shut down too.
void socketShutdown(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

int socketDuplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void socketClose(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace tqx::platform
