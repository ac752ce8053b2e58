// The trust rules (module.h): the walk of a path a name at a time, the judging of folders and
// files by what was reached, and the opens made under the rules.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/path.h>
#include <tqx/platform/module.h>

namespace tqx::platform {
namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

bool ownerTrusted(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// What makes a folder or file on its own untrusted, or null: "owned by another user", "may be
// written by its group", "may be written by other users".
const char* modeProblem(const struct stat& st) {
    if (!ownerTrusted(st)) return "is owned by another user";
    if (st.st_mode & S_IWOTH) return "may be written by other users";
    if (st.st_mode & S_IWGRP) return "may be written by its group";
    return nullptr;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a link";
    return "no regular file";
}

std::string joinName(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Why a link may not be followed, or null: a link counts only when nobody else could have put or
// switched it. Another user's folder is theirs to change; in a folder others may write, the
// folder must have the sticky bit and the link be the user's, root's or the folder owner's (the
// kernel's protected-links rule).
const char* linkProblem(const struct stat& folder, const struct stat& link) {
    if (!ownerTrusted(folder)) return "stands in another user's folder";
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return nullptr;
    if (!(folder.st_mode & S_ISVTX)) return "stands in a folder others may write";
    if (ownerTrusted(link) || link.st_uid == folder.st_uid) return nullptr;
    return "is another user's, in a folder others may write";
}

// Pushes the names of a path onto the stack of names still to follow, its first name on top.
void pushNames(const std::string& path, std::vector<std::string>* names) {
    std::vector<std::string> in;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) in.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    names->insert(names->end(), in.rbegin(), in.rend());
}

// Opens `name` in `at` as the walk opens every name: O_PATH, not following a link.
OwnedFd openName(const OwnedFd& at, const char* name) {
    return OwnedFd(::openat(at.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// Why no folder may be made in the folder `st`, or null: another user owns it, or others (or
// its group) may write in it and it has no sticky bit, so that they could rename what is made.
const char* makeProblem(const struct stat& st) {
    if (!ownerTrusted(st)) return "is owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(st.st_mode & S_ISVTX))
        return "may be written by others and has no sticky bit";
    return nullptr;
}

// Opens `name` in the folder `at` into `*fd` (null, errno set, when it cannot). When it is
// missing and the walk makes folders, it is made first, in the folder judged, never by its path;
// whatever then stands there (a link someone put there meanwhile included) is judged as any name
// is. False when the folder cannot be made, with `*w` saying so.
bool openOrMake(const OwnedFd& at, const std::string& name, PathWalk* w, OwnedFd* fd) {
    *fd = openName(at, name.c_str());
    if (*fd || errno != ENOENT || w->make == 0) return true;
    // A folder made where another user may rename or replace it would be theirs to switch.
    struct stat here;
    if (::fstat(at.get(), &here) != 0) {
        w->error = errno;
        w->unmade = joinName(w->path, name);
        return false;
    }
    if (const char* problem = makeProblem(here)) {
        w->distrust = "the folder " + joinName(w->path, name) + " is not made: the folder " +
                      w->path + " it would stand in " + problem;
        return false;
    }
    if (::mkdirat(at.get(), name.c_str(), w->make) != 0 && errno != EEXIST) {
        w->error = errno;
        w->unmade = joinName(w->path, name);
        return false;
    }
    *fd = openName(at, name.c_str());
    return true;
}

// The target of the link `fd`, reached as `name` in the folder `at`, when the trust rules let the
// walk follow it; none when they do not or it cannot be read, with what stopped the walk set in
// `*w`. `last` says the link is the path's last name, `inLastLink` that the walk already follows
// the last name's link; `*links` counts the links followed.
std::optional<std::string> linkTarget(const OwnedFd& at, const OwnedFd& fd, const struct stat& st,
                                      const std::string& name, bool last, bool inLastLink,
                                      int* links, PathWalk* w) {
    struct stat folder;
    if (::fstat(at.get(), &folder) != 0) {
        w->error = errno;
        return std::nullopt;
    }
    if (const char* problem = linkProblem(folder, st)) {
        w->distrust = "the link " + joinName(w->path, name) + " on its way " + problem;
        w->refusal = {joinName(w->path, name), problem, st.st_uid, last && !inLastLink};
        return std::nullopt;
    }
    if (++*links > kMaxLinks) {
        w->error = ELOOP;
        w->brokenLink = true;
        return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(fd.get(), "", target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
        w->error = n < 0 ? errno : ENAMETOOLONG;
        w->brokenLink = true;
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

void walkPath(const std::string& path, PathWalk* w) {
    std::vector<std::string> names;
    pushNames(path, &names);
    OwnedFd at;  // the folder reached so far
    // Starts again from the root, or from the working folder; false with errno when it cannot.
    const auto start = [&](bool fromRoot) {
        at = OwnedFd(::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        char here[PATH_MAX];
        if (!at || (!fromRoot && ::getcwd(here, sizeof here) == nullptr)) return false;
        w->path = fromRoot ? "/" : here;
        return true;
    };
    bool inLastLink = false;  // the names left come from the path's last name, a link
    int links = 0;
    if (!start(!path.empty() && path[0] == '/')) {
        w->error = errno;
        return;
    }
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        const bool last = names.empty();
        if (name == ".") continue;
        if (name == "..") {
            at = OwnedFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!at) {
                w->error = errno;
                return;
            }
            w->path = folderOf(w->path);
            continue;
        }
        w->atLast = last;
        if (last && w->judgeLastFolders) {
            w->lastFolderDistrust = chainDistrust(at.get(), w->path);
            if (!w->lastFolderDistrust.empty()) return;
        }
        OwnedFd fd;
        if (!openOrMake(at, name, w, &fd)) return;
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            w->error = errno;
            w->lastIsLink = inLastLink;
            if (last && w->error == ENOENT) {  // a path to something not there yet
                w->folder = std::move(at);
                w->path = joinName(w->path, name);
            }
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> to =
                linkTarget(at, fd, st, name, last, inLastLink, &links, w);
            fd.reset();
            inLastLink = inLastLink || last;
            if (!to) {
                w->lastIsLink = inLastLink;
                return;
            }
            if ((*to)[0] == '/' && !start(true)) {
                w->error = errno;
                w->atLast = false;
                return;
            }
            pushNames(*to, &names);
            continue;
        }
        if (last) {
            w->folder = std::move(at);
            w->object = std::move(fd);
            w->path = joinName(w->path, name);
            w->lastIsLink = inLastLink;
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            w->error = ENOTDIR;
            // The folder of the last name is no folder: as judged, that is what is wrong.
            if (names.size() == 1 && w->judgeLastFolders) w->lastFolderDistrust = "it is no folder";
            return;
        }
        at = std::move(fd);
        w->path = joinName(w->path, name);
    }
    // The path ends in the folder reached ("/", ".", ".." or a link to a folder).
    w->folder = OwnedFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    w->object = std::move(at);
    w->atLast = true;
    w->lastIsLink = inLastLink;
}

std::string chainDistrust(int folder, const std::string& path) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return "it cannot be read (" + errorText(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return "it is no folder";
    if (const char* problem = modeProblem(st)) return std::string("it ") + problem;
    return aboveDistrust(folder, path);
}

std::string aboveDistrust(int folder, const std::string& path) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return "it cannot be read (" + errorText(errno) + ")";
    std::string name = path;
    OwnedFd above;  // the folder above the one judged; the walk's own descriptor is not ours
    for (;;) {
        OwnedFd up(::openat(above ? above.get() : folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        name = folderOf(name);
        struct stat upper;
        if (!up || ::fstat(up.get(), &upper) != 0) {
            const int error = errno;
            return "the folder " + name + " above it cannot be read (" + errorText(error) + ")";
        }
        above = std::move(up);
        if (upper.st_dev == st.st_dev && upper.st_ino == st.st_ino) return {};  // the root
        const char* problem = modeProblem(upper);
        // A root-owned sticky folder lets nobody rename or remove what others own in it.
        const bool stickyRoot = upper.st_uid == 0 && (upper.st_mode & S_ISVTX) &&
                                (st.st_uid == 0 || st.st_uid == ::geteuid());
        if (problem && !stickyRoot) return "the folder " + name + " above it " + problem;
        st = upper;
    }
}

namespace {

// Walks to a folder and judges it: why it is not trusted, empty when it is.
std::string walkToFolder(const std::string& folder, PathWalk* w) {
    if (!folder.empty()) walkPath(folder, w);
    if (!w->distrust.empty()) return w->distrust;
    if (!w->object)
        return "it cannot be resolved (" +
               errorText(folder.empty() || w->error == 0 ? ENOENT : w->error) + ")";
    return chainDistrust(w->object.get(), w->path);
}

// The folder a walk reached, opened for work done in it; -1 with errno.
OwnedFd openReached(const OwnedFd& object) {
    return OwnedFd(::openat(object.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::string folderDistrust(const std::string& folder) {
    PathWalk w;
    return walkToFolder(folder, &w);
}

OwnedFd openTrustedFolder(const std::string& folder, std::string* why, std::string* resolved) {
    PathWalk w;
    std::string distrust = walkToFolder(folder, &w);
    if (distrust.empty()) {
        // The folder the walk reached and judged, opened for what is done in it.
        if (OwnedFd fd = openReached(w.object)) {
            if (resolved) *resolved = w.path;
            return fd;
        }
        distrust = "it cannot be opened (" + errorText(errno) + ")";
    }
    if (why) *why = std::move(distrust);
    return OwnedFd();
}

OwnedFd openFolderMaking(const std::string& path, mode_t mode, std::string* why,
                         WalkRefusal* refusal, std::string* resolved) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    if (path.empty()) {
        reason = "no folder is named";
        return OwnedFd();
    }
    PathWalk w;
    w.make = mode;
    walkPath(path, &w);
    if (!w.distrust.empty()) {
        reason = w.distrust;
        if (refusal) *refusal = w.refusal;
        return OwnedFd();
    }
    if (!w.unmade.empty()) {
        reason = "the folder " + w.unmade + " cannot be made (" + errorText(w.error) + ")";
        return OwnedFd();
    }
    OwnedFd fd = w.object ? openReached(w.object) : OwnedFd();
    if (fd) {
        if (resolved) *resolved = w.path;
        return fd;
    }
    const int error = w.object ? errno : w.error;
    reason = "it cannot be opened as a folder (" + errorText(error != 0 ? error : ENOENT) + ")";
    return OwnedFd();
}

OwnedFd openTrustedFile(const std::string& path, std::string* why, bool* refused) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    bool ignoredRefusal = false;
    bool& turnedAway = refused ? *refused : ignoredRefusal;
    turnedAway = false;
    const auto refuse = [&](std::string text) {
        reason = std::move(text);
        turnedAway = true;
        return OwnedFd();
    };
    // Every link on the way (the file's own included) is followed once, here; the file and
    // folders it leads to are what the rules judge, and what is opened.
    PathWalk w;
    if (!path.empty()) walkPath(path, &w);
    if (!w.distrust.empty()) return refuse(w.distrust);
    struct stat st;
    if (!w.object || ::fstat(w.object.get(), &st) != 0) {
        if (w.lastIsLink) return refuse("it is a link that leads nowhere");
        const int error = w.object ? errno : w.error != 0 ? w.error : ENOENT;
        reason = "it cannot be read (" + errorText(error) + ")";
        return OwnedFd();
    }
    if (!S_ISREG(st.st_mode))
        return refuse(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    if (std::string distrust = chainDistrust(w.folder.get(), folderOf(w.path)); !distrust.empty())
        return refuse("its folder is not trusted: " + distrust);
    // Not following a link and not waiting: whatever now stands there is judged by the
    // descriptor, and that descriptor is what gets loaded.
    OwnedFd fd(::openat(w.folder.get(), baseOf(w.path).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        reason = "it cannot be opened (" + errorText(errno) + ")";
        return fd;
    }
    std::string distrust = openFileDistrust(fd.get());
    if (distrust.empty()) return fd;  // the reason is left as it was
    return refuse(std::move(distrust));
}

std::string openFileDistrust(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return "it cannot be read (" + errorText(errno) + ")";
    if (!S_ISREG(st.st_mode))
        return std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
    if (const char* problem = modeProblem(st)) return std::string("it ") + problem;
    return {};
}

std::string fileDistrust(const std::string& path, bool* refused) {
    std::string why;
    return openTrustedFile(path, &why, refused) ? std::string() : why;
}

bool readTrustedFile(const std::string& path, std::size_t maxSize,
                     std::vector<unsigned char>* bytes, std::string* why, bool* refused) {
    const OwnedFd fd = openTrustedFile(path, why, refused);
    return fd && readWholeFile(fd.get(), maxSize, bytes, why, refused);
}

bool readWholeFile(int fd, std::size_t maxSize, std::vector<unsigned char>* bytes, std::string* why,
                   bool* refused) {
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= maxSize;
    if (!ok && why) *why = "it is larger than " + std::to_string(maxSize) + " bytes";
    if (!ok && refused) *refused = true;
    if (!ok) return false;
    bytes->clear();
    bytes->reserve(static_cast<std::size_t>(st.st_size));  // what it holds, at most maxSize
    unsigned char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && why) *why = "it cannot be read (" + errorText(errno) + ")";
            return n == 0;
        }
        if (bytes->size() + static_cast<std::size_t>(n) > maxSize) {  // it grew meanwhile
            if (why) *why = "it is larger than " + std::to_string(maxSize) + " bytes";
            if (refused) *refused = true;
            return false;
        }
        bytes->insert(bytes->end(), block, block + n);
    }
}

OwnedFd openTrustedAppendFile(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const std::string name = baseOf(path);
    if (name.empty() || name == "." || name == "..") {
        reason = "it names no file";
        return OwnedFd();
    }
    // The folder judged is the folder written in, whatever its path names later.
    const OwnedFd dir = openTrustedFolder(folderOf(path), &reason);
    if (!dir) {
        reason = "its folder is not trusted: " + reason;
        return OwnedFd();
    }
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        return OwnedFd();
    };
    // Something there that is no regular file is never opened: a device could answer an open.
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    OwnedFd fd(::openat(
        dir.get(), name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd)
        return fail(errno == ELOOP ? "it is a link, not a regular file"
                                   : "it cannot be opened (" + errorText(errno) + ")");
    if (std::string distrust = openFileDistrust(fd.get()); !distrust.empty())
        return fail(std::move(distrust));
    return fd;
}

namespace {

// Why an existing file may not be written as the user's own output, or null. In a folder others
// may write (`shared`) only the user's own file, of one name, is theirs: another user could have
// put any other there, or a hard link to a file of root's.
const char* outputFileProblem(const struct stat& st, bool shared) {
    if (S_ISLNK(st.st_mode)) return "it is a link, not a regular file";
    if (!S_ISREG(st.st_mode)) return nullptr;  // said by kind below
    if (shared ? st.st_uid != ::geteuid() : !ownerTrusted(st)) return "it is another user's file";
    if (shared && st.st_nlink > 1) return "it has other links, in a folder others may write";
    return nullptr;
}

}  // namespace

OwnedFd openOwnOutputFile(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        return OwnedFd();
    };
    const std::string name = baseOf(path);
    if (name.empty() || name == "." || name == "..") return fail("it names no file");
    PathWalk w;
    walkPath(folderOf(path), &w);
    if (!w.distrust.empty()) return fail("its folder is not trusted: " + w.distrust);
    struct stat folder;
    if (!w.object || ::fstat(w.object.get(), &folder) != 0)
        return fail("its folder cannot be resolved (" +
                    errorText(w.object       ? errno
                              : w.error != 0 ? w.error
                                             : ENOENT) +
                    ")");
    if (!S_ISDIR(folder.st_mode)) return fail("its folder is no folder");
    if (!ownerTrusted(folder)) return fail("its folder is owned by another user");
    const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (shared && !(folder.st_mode & S_ISVTX))
        return fail("its folder may be written by others and has no sticky bit");
    if (std::string above = aboveDistrust(w.object.get(), w.path); !above.empty())
        return fail("its folder is not trusted: " + above);
    const OwnedFd dir = openReached(w.object);
    if (!dir) return fail("its folder cannot be opened (" + errorText(errno) + ")");
    // What is there is judged before it is opened: a device could answer an open.
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* problem = outputFileProblem(st, shared)) return fail(problem);
        if (!S_ISREG(st.st_mode))
            return fail(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    }
    OwnedFd fd(::openat(dir.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd)
        return fail(errno == ELOOP ? "it is a link, not a regular file"
                                   : "it cannot be opened (" + errorText(errno) + ")");
    // Whatever stood there by the time of the open is what the descriptor is.
    if (::fstat(fd.get(), &st) != 0) return fail("it cannot be read (" + errorText(errno) + ")");
    if (!S_ISREG(st.st_mode))
        return fail(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    if (const char* problem = outputFileProblem(st, shared)) return fail(problem);
    return fd;
}

}  // namespace tqx::platform
