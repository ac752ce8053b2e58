#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/path.h>
#include <tqx/platform/internal/signal.h>
#include <tqx/platform/outfolder.h>

namespace tqx::platform {
namespace {

// A temporary is ".", its file's name, this tag, its writer's process, "-" and six letters: a
// form no user's file is likely to have, and one the clean-up checks whole.
constexpr const char kTag[] = ".tqx-part-";
constexpr std::size_t kTagLength = sizeof kTag - 1;
constexpr std::size_t kLetters = 6;
constexpr std::size_t kMostPidDigits = 10;
// What follows the tag, at most: the process, "-" and the letters.
constexpr std::size_t kAfterTag = kMostPidDigits + 1 + kLetters;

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

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The start of the temporaries of the file `name` in the folder: ".", the name (cut short and
// marked when it is long, the same in every process) and the tag.
std::string temporaryStart(int folder, const std::string& name) {
    return besideName(folder, ".", name, kTag, kAfterTag);
}

// The start of a new temporary of the file `name`, up to its six letters.
std::string temporaryPrefix(int folder, const std::string& name) {
    return temporaryStart(folder, name) + std::to_string(::getpid()) + "-";
}

// The writer's process when `entry` is one of our temporaries (of the file whose temporaries
// start with `start`, or of any file when it is empty), else 0.
pid_t temporaryWriter(const std::string& entry, const std::string& start) {
    if (!start.empty() && entry.compare(0, start.size(), start) != 0) return 0;
    if (entry.size() < 2 + kTagLength + 2 + kLetters || entry[0] != '.') return 0;
    const std::size_t letters = entry.size() - kLetters;
    if (!std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(letters), entry.end(), isLetter) ||
        entry[letters - 1] != '-')
        return 0;
    std::size_t digits = letters - 1;
    while (digits > 0 && isDigit(entry[digits - 1])) --digits;
    const std::size_t count = letters - 1 - digits;
    if (count == 0 || count > kMostPidDigits || entry[digits] == '0' || digits < 2 + kTagLength ||
        entry.compare(digits - kTagLength, kTagLength, kTag) != 0)
        return 0;
    const unsigned long long pid = std::stoull(entry.substr(digits, count));
    return pid <= 0x7fffffffull ? static_cast<pid_t>(pid) : 0;
}

// Whether the process `pid` may still be writing: it is this one, or it runs (as far as this
// process can tell: one it may not signal runs).
bool writerRuns(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The mode a new file gets: 0666 less the umask. The umask is read where the system shows it,
// since setting it to read it would change it for the process's other threads meanwhile.
mode_t newFileMode() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return 0666 & ~static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file `name` of the folder as a model for the file that is to replace it: a regular file
// this user or root owns (one another user planted is no model). False when there is none.
bool modelFor(int folder, const std::string& name, struct stat* model) {
    return ::fstatat(folder, name.c_str(), model, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(model->st_mode) && trustedOwner(model->st_uid);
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
    const bool linked = linkUnnamed(fd.get(), folder, temporaryPrefix(folder, "probe"), &name);
    if (linked) ::unlinkat(folder, name.c_str(), 0);
    return linked;
}

// A new file of a temporary name "<prefix>" and six letters, held locked (createHeldTemporaryIn);
// -1 with the reason.
OwnedFd createHeldTemporary(int folder, const std::string& prefix, std::string* name,
                            std::string* why) {
    OwnedFd fd = createHeldTemporaryIn(folder, prefix, 0600, name);
    if (!fd)
        fail(why, errno == EEXIST   ? "no temporary name beside it was free"
                  : errno == EAGAIN ? "no temporary name beside it could be held"
                                    : because("it cannot be made", errno));
    return fd;
}

}  // namespace

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open(const std::string& path, std::string* why, bool unnamed) {
    fd_.reset();
    unnamed_ = false;
    std::string reason;
    WalkRefusal link;
    std::string resolved;
    // Made 0755 (less the umask) whatever the umask lets through: a folder made here must pass
    // the rule it is judged by below, and others may never write in it.
    OwnedFd fd = openFolderMaking(path, 0755, &reason, &link, &resolved);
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
    // The folders above it are judged as a reader judges the folders of what it loads: another
    // user who may rename one of them could swap the whole path.
    if (std::string above = aboveDistrust(fd.get(), resolved); !above.empty())
        return fail(why, above + ", so another user could swap the folder for one of theirs");
    return take(std::move(fd), unnamed);
}

bool OutputFolder::adopt(int folder, std::string* why, bool unnamed) {
    fd_.reset();
    unnamed_ = false;
    OwnedFd fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return fail(why, because("it cannot be opened", errno));
    if (!S_ISDIR(st.st_mode)) return fail(why, "it is no folder");
    return take(std::move(fd), unnamed);
}

bool OutputFolder::take(OwnedFd fd, bool unnamed) {
    fd_ = std::move(fd);
    unnamed_ = unnamed && linksUnnamed(fd_.get());
    return true;
}

// A writer locks its temporary before it has a name and holds the lock until it is done with
// it, and the system lets the lock go when the writer ends however it ends: a temporary that can
// be locked, whose process is gone, is one nobody will finish.
void OutputFolder::removeAbandoned(const std::string& name) {
    if (!fd_) return;
    const int folder = fd_.get();
    const std::string start = name.empty() ? "" : temporaryStart(folder, name);
    const auto abandoned = [&](const char* entry) {
        const pid_t writer = temporaryWriter(entry, start);
        return writer != 0 && !writerRuns(writer);
    };
    for (const std::string& entry : namesIn(folder, abandoned)) removeUnheld(folder, entry);
}

bool OutputFolder::flush(std::string* why, bool files, int* error) {
    if (error) *error = 0;
    if (!fd_) return fail(why, "the folder is not open");
    const auto failed = [&](const char* what) {
        if (error) *error = errno;
        return fail(why, because(what, errno));
    };
    if (files && ::syncfs(fd_.get()) != 0)
        return failed("its file system cannot be flushed to disk");
    // Some file systems cannot flush a folder (EINVAL): their names are as lasting as they get.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL)
        return failed("its names cannot be flushed to disk");
    return true;
}

WholeFile::~WholeFile() {
    drop();
}

bool WholeFile::create(const OutputFolder& folder, const std::string& name, std::string* why) {
    drop();
    error_ = 0;
    if (folder.descriptor() < 0) return fail(why, "its folder is not open");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return fail(why, "it is no file name");
    OwnedFd fd;
    std::string temporary;
    if (folder.writesUnnamed()) {
        // Nothing of it stands in the folder until it is whole: a KILL leaves nothing behind.
        fd.reset(::openat(folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    }
    if (!fd)
        fd = createHeldTemporary(folder.descriptor(), temporaryPrefix(folder.descriptor(), name),
                                 &temporary, why);
    if (!fd) {
        error_ = errno;
        return false;
    }
    folder_ = folder.descriptor();
    fd_ = std::move(fd);
    name_ = name;
    temporary_ = temporary;
    return true;
}

bool WholeFile::write(std::string_view bytes, std::string* why) {
    return writeWith([bytes](int fd) { return writeAllTo(fd, bytes); }, why);
}

bool WholeFile::writeWith(const std::function<bool(int)>& write, std::string* why) {
    if (!fd_) return fail(why, "it is not open");
    HeldSignal held(SIGXFSZ);
    if (write(fd_.get())) return true;
    error_ = errno;
    if (error_ == EFBIG) held.takeBack();
    return fail(why, because("it cannot be written", error_));
}

bool WholeFile::commit(std::string* why, bool flush) {
    return finish(nullptr, why, nullptr, flush);
}

bool WholeFile::commitOver(const struct stat& read, std::string* why, bool* changed, bool flush) {
    return finish(&read, why, changed, flush);
}

namespace {

bool sameVersion(const struct stat& a, const struct stat& b) {
    return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool WholeFile::failed(std::string* why, const char* what, int error) {
    error_ = error;
    fail(why, error ? because(what, error) : std::string(what));
    drop();
    return false;
}

bool WholeFile::finish(const struct stat* read, std::string* why, bool* changed, bool flush) {
    if (changed) *changed = false;
    if (!fd_) return fail(why, "it is not open");
    struct stat written, named, model;
    const bool modelled = modelFor(folder_, name_, &model);
    // The file it replaces lends the bytes its group (a group that read it still may) and, where
    // the process may give it, its owner; a group this user is not in stays as made. A file read
    // to be rewritten lends them even when another user owns it: root edits it for them.
    if (read || (modelled && ::geteuid() == 0)) {
        const struct stat& from = read ? *read : model;
        (void)::fchown(fd_.get(), ::geteuid() == 0 ? from.st_uid : static_cast<uid_t>(-1),
                       from.st_gid);
    }
    if (::fstat(fd_.get(), &written) != 0) return failed(why, "it cannot be read", errno);
    // Its mode before any name it takes: others may not open it meanwhile, whatever the umask.
    // Only the permission bits: a set-user bit does not pass to other bytes.
    if (::fchmod(fd_.get(), modelled ? model.st_mode & 0777 : newFileMode()) != 0)
        return failed(why, "its mode cannot be set", errno);
    if (flush && ::fsync(fd_.get()) != 0) return failed(why, "it cannot be flushed to disk", errno);
    if (temporary_.empty() &&
        !linkUnnamed(fd_.get(), folder_, temporaryPrefix(folder_, name_), &temporary_)) {
        const int error = errno;
        temporary_.clear();
        return failed(why, "it cannot be linked into its folder", error);
    }
    // Closed before it takes the name: a write the system reports only now leaves the old file
    // standing.
    if (!fd_.close()) return failed(why, "it cannot be written", errno);
    // As late as it can be looked at: the name must still hold the file that was read.
    if (read && (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !sameVersion(*read, named))) {
        if (changed) *changed = true;
        return failed(why, "it was changed or replaced while the new text was made", 0);
    }
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return failed(why, "it cannot take its name", errno);
    temporary_.clear();
    // The name must now be the file written: one another user put in its place is not ours to
    // report as written, nor to remove.
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(written, named))
        return failed(why,
                      "the file under its name is not the one written: the folder was changed "
                      "while it was written",
                      0);
    return true;
}

void WholeFile::drop() {
    // The name goes before the lock, so that no clean-up meets a temporary of ours unlocked.
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    fd_.reset();
}

bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* why,
                    bool* replaced) {
    if (replaced) *replaced = false;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    OutputFolder folder;
    std::string reason;
    if (!folder.open(folderPath, &reason))
        return fail(why, "its folder cannot be written in: " + reason);
    folder.removeAbandoned(name);
    WholeFile file;
    if (!file.create(folder, name, &reason) || !file.write(bytes, &reason) || !file.commit(&reason))
        return fail(why, reason);
    if (replaced) *replaced = true;
    if (!folder.flush(&reason)) return fail(why, "it was written, but " + reason);
    return true;
}

}  // namespace tqx::platform
