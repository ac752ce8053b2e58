/// \file
/// A file descriptor that closes itself: held by one owner at a time (moved, never copied) and
/// closed once, when its owner lets it go, so that no early return leaks it. Where a failed close
/// matters (a write the system reports only then), close() says so.
#pragma once

namespace tqx::platform {

/// A file descriptor with one owner, closed when the owner lets it go.
class OwnedFd {
  public:
    OwnedFd() noexcept = default;
    /// Takes over `fd` (-1 for none).
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    /// The descriptor (-1: none).
    int get() const noexcept { return fd_; }
    /// Whether a descriptor is held.
    bool valid() const noexcept { return fd_ >= 0; }
    /// Whether a descriptor is held.
    explicit operator bool() const noexcept { return valid(); }

    /// Gives the descriptor up to the caller, who closes it; -1 is left.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes what is held (a failure passed over: nothing could still be done about it) and
    /// takes `fd` in its place.
    void reset(int fd = -1) noexcept;
    /// Closes what is held now: false with errno when the system reports a failure. The
    /// descriptor is gone either way (never closed twice, not even after EINTR); true when
    /// nothing was held.
    bool close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace tqx::platform
