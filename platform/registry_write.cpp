// The registry's file store changed: under its lock, from a fresh read to the rename of a new
// store, written whole, over the old one.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/regstore.h>
#include <tqx/platform/module.h>
#include <tqx/platform/outfolder.h>

namespace tqx::platform {
namespace {

constexpr auto kLockWait = std::chrono::seconds(3);

// The status of a failed write step.
q_Int32 writeStatus(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return kRegAccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kRegDiskFull;
        default:
            return kRegIoFailed;
    }
}

bool isCopyLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `entry` has the exact form of the temporaries earlier writers of this store made: the
// prefix and the six letters or digits, nothing more (".store.new-year-plans.txt" is a user's
// file, and ".a.new-b.new-XXXXXX" another store's temporary).
bool isCopyName(const char* entry, const std::string& prefix) {
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* letters = entry + prefix.size();
    std::size_t n = 0;
    for (; letters[n] != '\0'; ++n)
        if (!isCopyLetter(letters[n])) return false;
    return n == 6;
}

// The temporaries that writers which died part-way left go: of this store only, the output
// folder's form and the ".NAME.new-XXXXXX" of earlier versions, regular files of this user that
// no writer holds, unlinked by name in the folder.
void removeStaleCopies(OutputFolder& folder, const std::string& name) {
    folder.removeAbandoned(name);
    const std::string prefix = besideName(folder.descriptor(), ".", name, ".new-", 6);
    const auto copy = [&](const char* entry) { return isCopyName(entry, prefix); };
    for (const std::string& entry : namesIn(folder.descriptor(), copy))
        removeUnheld(folder.descriptor(), entry);
}

// Replaces the file `name` of the folder with what write(fd) writes (false with errno when it
// fails), as every whole file is written (WholeFile): flushed, renamed over it, and the folder
// flushed. The old file stays as it was unless the rename happened. A failure says in `why`
// what became of the store, which step failed and why.
q_Int32 replaceFile(int at, const std::string& name, const std::function<bool(int)>& write,
                    std::string* why) {
    OutputFolder folder;
    WholeFile file;
    std::string reason;
    if (!folder.adopt(at, &reason)) {
        *why = "not changed: its folder cannot be written in: " + reason;
        return kRegIoFailed;
    }
    removeStaleCopies(folder, name);
    if (!file.create(folder, name, &reason) || !file.writeWith(write, &reason) ||
        !file.commit(&reason)) {
        *why = "not changed: the new store was not written whole: " + reason;
        return writeStatus(file.error());
    }
    int error = 0;
    if (!folder.flush(&reason, false, &error)) {
        *why = "changed, but " + reason;
        return writeStatus(error);
    }
    return kRegOk;
}

// Takes the lock of `fd` by `deadline`: 0, or errno (EWOULDBLOCK when another held it as long).
int lockBy(int fd, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        const auto now = std::chrono::steady_clock::now();
        if (error != EWOULDBLOCK || now >= deadline) return error;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return 0;
}

std::string lockFailure(int error) {
    return error == EWOULDBLOCK ? "another writer held it for longer than " +
                                      std::to_string(kLockWait.count()) + " s"
                                : std::string(std::strerror(error));
}

// Opens "<store>.lock" in the store's folder (of a name too long for that, the shortened form
// besideName gives) and takes it within kLockWait. The lock file is the writer's own (mode 0600,
// owned by root or the user, never reached through a link), so no other user can hold it. The
// descriptor, or none with the status.
OwnedFd takeLock(const std::string& path, const StorePlace& at, q_Int32* status) {
    const std::string name = besideName(at.folder.get(), "", at.name, ".lock");
    const auto failed = [&](const std::string& why, q_Int32 answer) {
        registryProblem("TQX: registry store \"" + path +
                        "\" cannot be locked for writing: " + why);
        *status = answer;
        return OwnedFd();
    };
    OwnedFd fd(::openat(at.folder.get(), name.c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) return failed(std::strerror(errno), writeStatus(errno));
    std::string distrust = openFileDistrust(fd.get());
    struct stat st;
    if (distrust.empty() && ::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0 &&
        ::fchmod(fd.get(), 0600) != 0)  // one an older writer made readable by all
        distrust = "it may be opened by other users";
    if (!distrust.empty()) return failed(name + ": " + distrust, kRegIoFailed);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    if (const int error = lockBy(fd.get(), deadline); error != 0)
        return failed(lockFailure(error), kRegIoFailed);
    return fd;
}

// Locks the store file itself, once the name's lock is held, when the file has other names
// (hard links, each with a lock of its own name): their writers then write one after the other.
// A store of one name needs no more than its name's lock, and another user who may read it could
// hold a lock on it. The file locked must still be the one under the name once locked (a writer
// before may have replaced it). Says that the new store takes this name only: a store is
// replaced whole, so its other names keep the store as it was. The descriptor (none when no lock
// is needed), or none with the status.
OwnedFd lockStoreFile(const std::string& path, const StorePlace& at, q_Int32* status) {
    *status = kRegOk;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        OwnedFd fd(::openat(at.folder.get(), at.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held, there;
        // No store yet, or one the read refuses with its reason.
        if (!fd || ::fstat(fd.get(), &held) != 0 || held.st_nlink <= 1) return OwnedFd();
        if (const int error = lockBy(fd.get(), deadline); error != 0) {
            registryProblem("TQX: registry store \"" + path +
                            "\" cannot be locked for writing: " + lockFailure(error));
            *status = kRegIoFailed;
            return OwnedFd();
        }
        if (::fstatat(at.folder.get(), at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
            return OwnedFd();
        if (held.st_dev != there.st_dev || held.st_ino != there.st_ino) continue;
        if (::fstat(fd.get(), &held) == 0 && held.st_nlink > 1)
            registryProblem("TQX: registry store \"" + path + "\" has " +
                            std::to_string(held.st_nlink - 1) +
                            " other hard links: the changed store takes this name only, and "
                            "the others keep the store as it was");
        return fd;
    }
}

// Reads the whole store of a place into `store`. Needs no lock of the registry's: the file is
// replaced whole, never changed in place.
q_Int32 readAt(const std::string& path, const StorePlace& at, bool keep, FileStore* store) {
    *store = FileStore();
    q_Int32 status = kRegOk;
    const OwnedFd fd = openStore(path, at, &status);
    return fd ? readStore(path, fd.get(), keep, store) : status;
}

}  // namespace

q_Int32 writeStoreFile(const std::string& path, const StoreEdit& change) {
    StorePlace at;
    q_Int32 status = placeStore(path, &at);
    if (status != kRegOk) return status;
    // The store there is judged before anything is made beside it.
    if (const OwnedFd fd = openStore(path, at, &status); status != kRegOk) {
        return status;
    } else if (fd) {
        struct stat st;
        if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 0222) == 0) return kRegAccessDenied;
        if (::faccessat(at.folder.get(), at.name.c_str(), W_OK, 0) != 0) return writeStatus(errno);
    }
    const OwnedFd lock = takeLock(path, at, &status);  // held until it closes on return
    if (!lock) return status;
    const OwnedFd fileLock = lockStoreFile(path, at, &status);  // the same
    if (status != kRegOk) return status;
    FileStore store;
    Edit edit;
    status = readAt(path, at, true, &store);
    if (status == kRegOk) {
        StoreChange changing{store, edit};
        status = change(changing);
    }
    // Counted out first, so that a store too big is refused before anything is written.
    if (status == kRegOk && !storeFits(store, edit)) status = kRegDiskFull;
    if (status == kRegDiskFull)
        registryProblem("TQX: registry store \"" + path +
                        "\" not changed: the new store would be larger than the read limit of "
                        "64 MiB");
    std::string why;
    if (status == kRegOk)
        status = replaceFile(
            at.folder.get(), at.name, [&](int to) { return writeStore(to, store, edit); }, &why);
    if (!why.empty()) registryProblem("TQX: registry store \"" + path + "\" " + why);
    return status;
}

}  // namespace tqx::platform
