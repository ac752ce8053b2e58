#include "platform/stdstream.h"

#include <cerrno>
#include <cstdio>

#include "platform/signal_internal.h"

namespace tqx::platform {
namespace {

// A stream whose reader has gone must fail the write, not end the process, so that the channel
// can move to its window; and the host's own handling of SIGPIPE stays as it set it.
bool writeAll(std::FILE* stream, std::string_view bytes) {
    HeldSignal held(SIGPIPE);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    const bool ok = std::fflush(stream) == 0 && written;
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
