#include "platform/stdstream.h"

#include <cstdio>

namespace tqx::platform {
namespace {

bool writeAll(std::FILE* stream, std::string_view bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fflush(stream) == 0 && written;
}

}  // namespace

bool writeStandardOutput(std::string_view bytes) {
    return writeAll(stdout, bytes);
}
bool writeStandardError(std::string_view bytes) {
    return writeAll(stderr, bytes);
}

}  // namespace tqx::platform
