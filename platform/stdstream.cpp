#include "platform/stdstream.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/file_internal.h"
#include "platform/signal_internal.h"
#include "platform/stopsignal.h"

namespace tqx::platform {
namespace {

// Writes to a standard stream's descriptor. Once stop requests are noted, each piece waits until
// the descriptor takes it or a stop is asked for, and is at most PIPE_BUF bytes, which a pipe
// with room takes whole without waiting: after a stop, a write that would wait fails (EINTR).
bool writeStandard(int fd, std::string_view bytes) {
    const int wake = stopWakeDescriptor();
    if (wake < 0) return writeAllTo(fd, bytes);
    while (!bytes.empty()) {
        pollfd ready[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(ready, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return writeAllTo(fd, bytes, &stopRequest);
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
bool writeAll(std::FILE* stream, std::string_view bytes) {
    HeldSignal held(SIGPIPE);
    bool ok = std::fflush(stream) == 0;
    if (const int fd = ::fileno(stream); fd >= 0)
        ok = ok && writeStandard(fd, bytes);
    else  // a stream of no descriptor of its own
        ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
             std::fflush(stream) == 0;
    if (!ok && errno == EPIPE) held.takeBack();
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
