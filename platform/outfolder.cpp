#include "platform/outfolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_internal.h"

namespace tqx::platform {
namespace {

constexpr const char kPart[] = ".part-";  // before the six letters of a temporary's name
constexpr std::size_t kPartLength = sizeof kPart - 1;
constexpr std::size_t kLetters = 6;

std::string because(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name of one of our temporaries: ".", a final name, ".part-" and six letters.
bool isTemporaryName(const std::string& name) {
    if (name.size() < 2 + kPartLength + kLetters || name[0] != '.') return false;
    const std::size_t letters = name.size() - kLetters;
    if (name.compare(letters - kPartLength, kPartLength, kPart) != 0) return false;
    for (std::size_t i = letters; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the temporaries of this user that no writer holds. A writer locks its temporary before
// it has a name and holds the lock until it is done with it, and the system lets the lock go
// when the writer ends however it ends: a temporary that can be locked is one nobody will finish.
void removeAbandoned(int folder) {
    const auto temporary = [](const char* name) { return isTemporaryName(name); };
    for (const std::string& name : namesIn(folder, temporary)) {
        struct stat there, held;
        if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(there.st_mode) || there.st_uid != ::geteuid())
            continue;
        const OwnedFd fd(::openat(folder, name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd && ::fstat(fd.get(), &held) == 0 && sameFile(held, there) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, there))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// Gives an unnamed file (O_TMPFILE) a new temporary name "<prefix>" and six letters in the
// folder: by its descriptor where this process may (it takes the right to search any folder),
// else through the process's own view of its descriptors. False with errno.
bool linkUnnamed(int fd, int folder, const std::string& prefix, std::string* name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName(prefix);
        if (::linkat(fd, "", folder, name->c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) continue;
        if (::linkat(AT_FDCWD, self, folder, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Whether files of the folder can be written unnamed and linked in when whole, tried with a file
// of its own.
bool linksUnnamed(int folder) {
    const OwnedFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) return false;
    std::string name;
    const bool linked = linkUnnamed(fd.get(), folder, std::string(".probe") + kPart, &name);
    if (linked) ::unlinkat(folder, name.c_str(), 0);
    return linked;
}

// A new file of a temporary name "<prefix>" and six letters, locked by its descriptor and still
// under that name once locked (a later run's clean-up may have taken it between the two); -1
// with the reason.
OwnedFd createHeldTemporary(int folder, const std::string& prefix, std::string* name,
                            std::string* why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        OwnedFd fd = createTemporaryIn(folder, prefix, 0666, name);
        if (!fd) {
            fail(why, errno == EEXIST ? "no temporary name beside it was free"
                                      : because("it cannot be made", errno));
            return fd;
        }
        struct stat made, there;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            ::unlinkat(folder, name->c_str(), 0);  // another process holds it: try another name
        } else if (::fstat(fd.get(), &made) == 0 &&
                   ::fstatat(folder, name->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                   sameFile(made, there)) {
            return fd;
        }
    }
    fail(why, "no temporary name beside it could be held");
    return OwnedFd();
}

}  // namespace

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open(const std::string& path, std::string* why, bool unnamed) {
    fd_.reset();
    unnamed_ = false;
    std::string reason;
    WalkRefusal link;
    OwnedFd fd = openFolderMaking(path, 0777, &reason, &link);
    if (!fd) {
        if (link.problem == nullptr) return fail(why, reason);
        const std::string owner = std::to_string(link.owner);
        if (link.lastName && !trustedOwner(link.owner))
            return fail(why, "it is a link that another user owns (uid " + owner +
                                 "), which would lead the files wherever that user points it");
        return fail(why, "the link " + link.link + " on its way, which uid " + owner + " owns, " +
                             link.problem +
                             ": another user could lead the files wherever they "
                             "point it");
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(why, because("it cannot be read", errno));
    // Another user could rename a file of ours away while it is written and put one of theirs in
    // its place, in a folder of theirs or in one they may write that has no sticky bit.
    const char* problem = !trustedOwner(st.st_uid) ? "it is owned by another user"
                          : (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)
                              ? "others may write in it and it has no sticky bit"
                              : nullptr;
    if (problem) {
        return fail(why, std::string(problem) + " (the folder is uid " + std::to_string(st.st_uid) +
                             "'s), so another user could change its files while they are written");
    }
    fd_ = std::move(fd);
    removeAbandoned(fd_.get());
    unnamed_ = unnamed && linksUnnamed(fd_.get());
    return true;
}

WholeFile::~WholeFile() {
    drop();
}

bool WholeFile::create(const OutputFolder& folder, const std::string& name, std::string* why) {
    drop();
    if (folder.descriptor() < 0) return fail(why, "its folder is not open");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return fail(why, "it is no file name");
    OwnedFd fd;
    std::string temporary;
    if (folder.writesUnnamed()) {
        // Nothing of it stands in the folder until it is whole: a KILL leaves nothing behind.
        fd.reset(::openat(folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    }
    if (!fd) fd = createHeldTemporary(folder.descriptor(), "." + name + kPart, &temporary, why);
    if (!fd) return false;
    folder_ = folder.descriptor();
    fd_ = std::move(fd);
    name_ = name;
    temporary_ = temporary;
    return true;
}

bool WholeFile::write(std::string_view bytes, std::string* why) {
    if (!fd_) return fail(why, "it is not open");
    return writeAllTo(fd_.get(), bytes) || fail(why, because("it cannot be written", errno));
}

bool WholeFile::commit(std::string* why) {
    if (!fd_) return fail(why, "it is not open");
    struct stat written, named;
    if (::fstat(fd_.get(), &written) != 0) {
        fail(why, because("it cannot be read", errno));
        drop();
        return false;
    }
    if (temporary_.empty() && !linkUnnamed(fd_.get(), folder_, "." + name_ + kPart, &temporary_)) {
        temporary_.clear();
        fail(why, because("it cannot be linked into its folder", errno));
        drop();
        return false;
    }
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        fail(why, because("it cannot take its name", errno));
        drop();
        return false;
    }
    temporary_.clear();
    // The name must now be the file written: one another user put in its place is not ours to
    // report as written, nor to remove.
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(written, named)) {
        fail(why,
             "the file under its name is not the one written: the folder was changed "
             "while it was written");
        drop();
        return false;
    }
    if (fd_.close()) return true;
    const int error = errno;
    // A write the system reports only now: what took the name is not whole.
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(written, named))
        ::unlinkat(folder_, name_.c_str(), 0);
    return fail(why, because("it cannot be written", error));
}

void WholeFile::drop() {
    // The name goes before the lock, so that no clean-up meets a temporary of ours unlocked.
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    fd_.reset();
}

}  // namespace tqx::platform
