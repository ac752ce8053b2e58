/*
 * Creates files under random names in a folder held open by descriptor, removes leftovers, lists
 * names and writes whole buffers. createTemporaryIn makes the file, and createHeldTemporaryIn adds
 * an exclusive flock that lasts as long as the descriptor stays open. removeUnheld tries for the
 * same lock, so a file still held by its maker is left alone.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <tqx/platform/internal/file.h>

namespace tqx::platform {

std::string temporaryName(const std::string& prefix) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix = 0;
    // Without the system's randomness a clash only costs another try.
    if (::getrandom(&mix, sizeof mix, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof mix))
        mix = static_cast<std::uint64_t>(
                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
              static_cast<std::uint64_t>(::getpid()) << 40 ^ ++counter * 0x9E3779B97F4A7C15ull;
    std::string name = prefix;
    // Six base-62 digits, lowest first: a mix of 63 gives "BBAAAA".
    for (int k = 0; k < 6; ++k, mix /= 62) name += kLetters[mix % 62];
    return name;
}

std::string besideName(int folder, const std::string& before, const std::string& name,
                       const std::string& after, std::size_t room) {
    const long most = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t limit = most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
    // The plain name is used when it fits with `room` bytes to spare, which leaves space for a
    // later suffix.
    if (before.size() + name.size() + after.size() + room <= limit) return before + name + after;
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: the same in every process
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
    char mark[18];
    std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(hash));
    const std::size_t fixed = before.size() + after.size() + room + std::strlen(mark);
    // The mark takes 17 bytes. With a limit of 255 and 10 bytes for before, after and room, up to
    // 228 bytes of the name stay. The loop below then steps back over UTF-8 continuation bytes, so
    // the cut never splits a character. Long names with the same beginning still differ by their
    // hash.
    std::size_t keep = limit > fixed ? std::min(name.size(), limit - fixed) : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return before + name.substr(0, keep) + mark + after;
}

OwnedFd createTemporaryIn(int folder, const std::string& prefix, mode_t mode, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName(prefix);
        OwnedFd fd(::openat(folder, name->c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
        // Only a taken name is worth another try; any other error goes to the caller at once, with
        // errno intact.
        if (fd || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return OwnedFd();
}

OwnedFd createHeldTemporaryIn(int folder, const std::string& prefix, mode_t mode,
                              std::string* name) {
    const auto sameFile = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        OwnedFd fd = createTemporaryIn(folder, prefix, mode, name);
        if (!fd) return fd;
        struct stat made, there;
        // Between creation and lock another process may lock the file or remove its name, as
        // removeUnheld does. The lock is worth something only while the name still leads to the
        // inode just made, so both are compared after locking; otherwise the next round starts
        // with a new name.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            ::unlinkat(folder, name->c_str(), 0);  // another process holds it: try another name
        } else if (::fstat(fd.get(), &made) == 0 &&
                   ::fstatat(folder, name->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                   sameFile(made, there)) {
            return fd;
        }
    }
    errno = EAGAIN;
    return OwnedFd();
}

bool removeUnheld(int folder, const std::string& name) {
    const auto sameFile = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    struct stat there, held;
    // A link is judged as itself, not by its target, and only regular files of the effective user
    // go further.
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(there.st_mode) || there.st_uid != ::geteuid())
        return false;
    // O_NONBLOCK keeps the open from hanging if the name has meanwhile become a FIFO.
    const OwnedFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The order matters: the opened file must be the one examined above, then it is locked, then
    // the name is checked again because it may have changed before the lock was taken. Only then
    // is it unlinked, with the lock still held.
    return fd && ::fstat(fd.get(), &held) == 0 && sameFile(held, there) &&
           ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
           ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, there) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

std::vector<std::string> namesIn(int folder, const std::function<bool(const char*)>& keep) {
    std::vector<std::string> names;
    // Opening "." anew gives the listing its own read position, so the caller's descriptor is not
    // moved.
    OwnedFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
    // A folder that cannot be opened gives an empty list, the same as one without matches.
    if (dir == nullptr) return names;
    listing.release();  // the listing's now, closed with it
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            keep(entry->d_name))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

bool writeAllTo(int fd, std::string_view bytes, int (*stopAsked)()) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is repeated unless stopAsked answers nonzero; then the result is
        // false with errno still EINTR.
        if (n < 0 && errno == EINTR && (stopAsked == nullptr || stopAsked() == 0)) continue;
        if (n < 0) return false;
        // Without this, a write that keeps taking nothing would loop forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // After 4 of 10 bytes were taken, the next round writes the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace tqx::platform
