#include "platform/stdstream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_internal.h"
#include "platform/signal_internal.h"
#include "platform/stopsignal.h"

namespace tqx::platform {
namespace {

// A stream whose reader has gone must fail the write, not end the process, so that the channel
// can move to its window; and the host's own handling of SIGPIPE stays as it set it. What the
// stream's own buffer holds goes first; the bytes then go to its descriptor, since the stream
// would drop what an interrupted write did not take. An interruption is gone on from unless a
// stop was asked for: then the program is to get back to its stop check, not wait on a reader.
bool writeAll(std::FILE* stream, std::string_view bytes) {
    HeldSignal held(SIGPIPE);
    bool ok = std::fflush(stream) == 0;
    if (const int fd = ::fileno(stream); fd >= 0)
        ok = ok && writeAllTo(fd, bytes, &stopRequest);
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
