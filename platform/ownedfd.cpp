#include <unistd.h>

#include <tqx/platform/ownedfd.h>

namespace tqx::platform {

void OwnedFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool OwnedFd::close() noexcept {
    // Linux frees the number whatever close answers: closing again could close another's.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace tqx::platform
