#include "platform/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/file_internal.h"
#include "platform/path_internal.h"

namespace tqx::platform {
namespace {

thread_local std::string tError;

void noteError() {
    const char* text = ::dlerror();
    tError = text ? text : "unknown error";
}

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool lessFolded(const std::string& a, const std::string& b) {
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(foldAscii(x)) <
                   static_cast<unsigned char>(foldAscii(y));
        });
    if (less) return true;
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
            return static_cast<unsigned char>(foldAscii(x)) <
                   static_cast<unsigned char>(foldAscii(y));
        });
    return !greater && a < b;  // names equal but for case: a fixed order all the same
}

// Modules loaded through a descriptor are known to the system by "/proc/self/fd/N". Their
// descriptors stay open while they are loaded: were one closed, the next file opened under that
// number would be taken for the module already loaded under its name.
struct ByDescriptor {
    ModuleHandle handle;
    std::string name;      // the name the system knows the module by
    std::string path;      // the file it was loaded from
    std::vector<int> fds;  // one per load; the first is the one the name refers to
};

std::mutex& descriptorLock() {
    static std::mutex* const lock = new std::mutex;  // modules unload after static destructors
    return *lock;
}
std::vector<ByDescriptor>& descriptorModules() {
    static auto* const modules = new std::vector<ByDescriptor>;
    return *modules;
}

// The file a module loaded through a descriptor came from, by handle or by the system's name
// for it; empty for other modules.
std::string pathLoadedFrom(ModuleHandle handle, const char* name) {
    std::lock_guard<std::mutex> guard(descriptorLock());
    for (const ByDescriptor& m : descriptorModules())
        if ((handle != nullptr && m.handle == handle) || (name != nullptr && m.name == name))
            return m.path;
    return {};
}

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

}  // namespace

ModuleHandle loadModule(const std::string& file) {
    if (file.empty()) {
        tError = "no module name";
        return nullptr;
    }
    ::dlerror();
    ModuleHandle module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) noteError();
    return module;
}

void* moduleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr) noteError();
    return symbol;
}

bool unloadModule(ModuleHandle module) {
    if (module == nullptr || ::dlclose(module) != 0) return false;
    std::lock_guard<std::mutex> guard(descriptorLock());
    auto& modules = descriptorModules();
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ByDescriptor& m) { return m.handle == module; });
    if (it == modules.end()) return true;
    if (it->fds.size() > 1) {
        ::close(it->fds.back());
        it->fds.pop_back();
        return true;
    }
    // The last load through a descriptor went; the module may still be loaded some other way
    // (or be kept by the system), and then it is still known by the descriptor's name.
    if (void* still = ::dlopen(it->name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        return true;
    }
    ::close(it->fds.front());
    modules.erase(it);
    return true;
}

std::string moduleError() {
    return tError;
}

std::string moduleFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string name = info.dli_fname;
    if (std::string from = pathLoadedFrom(nullptr, info.dli_fname); !from.empty()) return from;
    // The executable itself may be reported by the name it was started with (or none).
    if (name.empty() || name.find('/') == std::string::npos) {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return {};
        return std::string(self, static_cast<std::size_t>(n));
    }
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
    return name[0] == '/' ? name : std::string();
}

ModuleHandle moduleContaining(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    ModuleHandle module = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    // The main program may be reported by the name it was started with: null names it.
    if (module == nullptr) module = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) ::dlclose(module);  // a look-up only: the count stays as it was
    return module;
}

ModuleHandle programModule() {
    ModuleHandle module = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) ::dlclose(module);
    return module;
}

std::string moduleFileName(ModuleHandle module) {
    link_map* map = nullptr;
    if (module == nullptr || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    if (std::string from = pathLoadedFrom(module, nullptr); !from.empty()) return from;
    std::string name = map->l_name ? map->l_name : "";
    if (name.empty()) {  // the main program
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    }
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
    return name[0] == '/' ? name : std::string();
}

bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string fileDistrust(const std::string& path, bool* refused) {
    std::string why;
    const int fd = openTrustedFile(path, &why, refused);
    if (fd < 0) return why;
    ::close(fd);
    return {};
}

namespace {

// The names of a folder but "." and "..", those `keep` takes (entry, its path), sorted with ASCII
// letters folded.
template <class Keep>
bool readFolder(const std::string& folder, std::vector<std::string>* names, Keep keep) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (keep(*entry, (folder.empty() ? std::string("./") : folder + "/") + name))
            found.push_back(name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), lessFolded);
    names->insert(names->end(), found.begin(), found.end());
    return true;
}

}  // namespace

bool listFiles(const std::string& folder, std::vector<std::string>* names) {
    return readFolder(folder, names, [](const dirent& entry, const std::string& path) {
        if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return entry.d_type == DT_REG;
        struct stat st;  // never opened: a pipe or a device is only looked at
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
}

bool listFolderNames(const std::string& folder, std::vector<std::string>* names) {
    return readFolder(folder, names, [](const dirent&, const std::string&) { return true; });
}

namespace {

// A path followed one name at a time from the root (or the working folder), as the system
// follows it, each name opened without following a link, so that what is judged is what was
// reached. The descriptors are O_PATH: they open nothing for reading, so a pipe or a device on
// the way is never waited on.
struct PathWalk {
    int folder = -1;        // the folder that holds the last name
    int object = -1;        // what the path names (never a link); -1 when it is not there
    std::string path;       // its path, links resolved
    int error = 0;          // why the walk stopped short of the end, when it did
    bool lastIsLink = false;  // the path's own last name is a link (followed)
    std::string distrust;   // a link on the way that another user could switch
    WalkRefusal refusal;    // the same link, piece by piece
    mode_t make = 0;        // when not 0, a missing folder on the way is made, of this mode
    std::string unmade;     // the folder that could not be made, when one could not
    PathWalk() = default;
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;
    ~PathWalk() {
        if (folder >= 0) ::close(folder);
        if (object >= 0) ::close(object);
    }
};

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

void replaceFd(int* held, int fd) {
    if (*held >= 0) ::close(*held);
    *held = fd;
}

void walkPath(const std::string& path, PathWalk* w) {
    std::vector<std::string> names;
    pushNames(path, &names);
    int at = -1;  // the folder reached so far
    // Starts again from the root, or from the working folder; false with errno when it cannot.
    const auto start = [&](bool fromRoot) {
        replaceFd(&at, ::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        char here[PATH_MAX];
        if (at < 0 || (!fromRoot && ::getcwd(here, sizeof here) == nullptr)) return false;
        w->path = fromRoot ? "/" : here;
        return true;
    };
    bool inLastLink = false;  // the names left come from the path's last name, a link
    int links = 0;
    if (!start(!path.empty() && path[0] == '/')) {
        w->error = errno;
        replaceFd(&at, -1);
        return;
    }
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        const bool last = names.empty();
        if (name == ".") continue;
        if (name == "..") {
            replaceFd(&at, ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at < 0) {
                w->error = errno;
                return;
            }
            w->path = folderOf(w->path);
            continue;
        }
        int fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && w->make != 0) {
            // Made in the folder judged, never by its path; whatever then stands there (a link
            // someone put there meanwhile included) is judged as any name is.
            if (::mkdirat(at, name.c_str(), w->make) != 0 && errno != EEXIST) {
                w->error = errno;
                w->unmade = joinName(w->path, name);
                replaceFd(&at, -1);
                return;
            }
            fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            w->error = errno;
            if (fd >= 0) ::close(fd);
            if (last && w->error == ENOENT) {  // a path to something not there yet
                w->folder = at;
                w->path = joinName(w->path, name);
                w->lastIsLink = inLastLink;
                return;
            }
            replaceFd(&at, -1);
            w->lastIsLink = inLastLink;
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder;
            char target[PATH_MAX];
            ssize_t n = -1;
            if (::fstat(at, &folder) != 0) {
                w->error = errno;
            } else if (const char* problem = linkProblem(folder, st)) {
                w->distrust = "the link " + joinName(w->path, name) + " on its way " + problem;
                w->refusal = {joinName(w->path, name), problem, st.st_uid, last && !inLastLink};
            } else if (++links > kMaxLinks) {
                w->error = ELOOP;
            } else if ((n = ::readlinkat(fd, "", target, sizeof target)) <= 0 ||
                       n == static_cast<ssize_t>(sizeof target)) {
                w->error = n < 0 ? errno : ENAMETOOLONG;
                n = -1;
            }
            ::close(fd);
            inLastLink = inLastLink || last;
            if (n < 0) {
                replaceFd(&at, -1);
                w->lastIsLink = inLastLink;
                return;
            }
            const std::string to(target, static_cast<std::size_t>(n));
            if (to[0] == '/' && !start(true)) {
                w->error = errno;
                replaceFd(&at, -1);
                return;
            }
            pushNames(to, &names);
            continue;
        }
        if (last) {
            w->folder = at;
            w->object = fd;
            w->path = joinName(w->path, name);
            w->lastIsLink = inLastLink;
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            replaceFd(&at, -1);
            w->error = ENOTDIR;
            return;
        }
        replaceFd(&at, fd);
        w->path = joinName(w->path, name);
    }
    // The path ends in the folder reached ("/", ".", ".." or a link to a folder).
    w->object = at;
    w->folder = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    w->lastIsLink = inLastLink;
}

// Why the folder a walk reached is not trusted (see folderDistrust), judged by what the
// descriptor is and by the folders above it, each reached from the one below; empty when it is.
std::string chainDistrust(int folder, const std::string& path) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return "it cannot be read (" + errorText(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return "it is no folder";
    if (const char* problem = modeProblem(st)) return std::string("it ") + problem;
    std::string name = path;
    int at = folder;  // the walk's own descriptor at first: not closed here
    const auto moveTo = [&](int up) {
        if (at != folder) ::close(at);
        at = up;
    };
    for (;;) {
        const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        name = folderOf(name);
        struct stat above;
        if (up < 0 || ::fstat(up, &above) != 0) {
            const int error = errno;
            if (up >= 0) ::close(up);
            moveTo(-1);
            return "the folder " + name + " above it cannot be read (" + errorText(error) + ")";
        }
        moveTo(up);
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) break;  // the root
        const char* problem = modeProblem(above);
        // A root-owned sticky folder lets nobody rename or remove what others own in it.
        const bool stickyRoot = above.st_uid == 0 && (above.st_mode & S_ISVTX) &&
                                (st.st_uid == 0 || st.st_uid == ::geteuid());
        if (problem && !stickyRoot) {
            moveTo(-1);
            return "the folder " + name + " above it " + problem;
        }
        st = above;
    }
    moveTo(-1);
    return {};
}

// Walks to a folder and judges it: why it is not trusted, empty when it is.
std::string walkToFolder(const std::string& folder, PathWalk* w) {
    if (!folder.empty()) walkPath(folder, w);
    if (!w->distrust.empty()) return w->distrust;
    if (w->object < 0)
        return "it cannot be resolved (" +
               errorText(folder.empty() || w->error == 0 ? ENOENT : w->error) + ")";
    return chainDistrust(w->object, w->path);
}

}  // namespace

std::string folderDistrust(const std::string& folder) {
    PathWalk w;
    return walkToFolder(folder, &w);
}

int openTrustedFolder(const std::string& folder, std::string* why, std::string* resolved) {
    PathWalk w;
    std::string distrust = walkToFolder(folder, &w);
    if (distrust.empty()) {
        // The folder the walk reached and judged, opened for what is done in it.
        const int fd = ::openat(w.object, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            if (resolved) *resolved = w.path;
            return fd;
        }
        distrust = "it cannot be opened (" + errorText(errno) + ")";
    }
    if (why) *why = std::move(distrust);
    return -1;
}

int openFolderMaking(const std::string& path, mode_t mode, std::string* why, WalkRefusal* refusal) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    if (path.empty()) {
        reason = "no folder is named";
        return -1;
    }
    PathWalk w;
    w.make = mode;
    walkPath(path, &w);
    if (!w.distrust.empty()) {
        reason = w.distrust;
        if (refusal) *refusal = w.refusal;
        return -1;
    }
    if (!w.unmade.empty()) {
        reason = "the folder " + w.unmade + " cannot be made (" + errorText(w.error) + ")";
        return -1;
    }
    const int fd = w.object < 0 ? -1 : ::openat(w.object, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int error = w.object >= 0 ? errno : w.error;
    reason = "it cannot be opened as a folder (" + errorText(error != 0 ? error : ENOENT) + ")";
    return -1;
}

int openTrustedFile(const std::string& path, std::string* why, bool* refused) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    bool ignoredRefusal = false;
    bool& turnedAway = refused ? *refused : ignoredRefusal;
    turnedAway = false;
    const auto refuse = [&](std::string text) {
        reason = std::move(text);
        turnedAway = true;
        return -1;
    };
    // Every link on the way (the file's own included) is followed once, here; the file and
    // folders it leads to are what the rules judge, and what is opened.
    PathWalk w;
    if (!path.empty()) walkPath(path, &w);
    if (!w.distrust.empty()) return refuse(w.distrust);
    struct stat st;
    if (w.object < 0 || ::fstat(w.object, &st) != 0) {
        if (w.lastIsLink) return refuse("it is a link that leads nowhere");
        const int error = w.object >= 0 ? errno : w.error != 0 ? w.error : ENOENT;
        reason = "it cannot be read (" + errorText(error) + ")";
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return refuse(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    if (std::string distrust = chainDistrust(w.folder, folderOf(w.path)); !distrust.empty())
        return refuse("its folder is not trusted: " + distrust);
    // Not following a link and not waiting: whatever now stands there is judged by the
    // descriptor, and that descriptor is what gets loaded.
    const int fd = ::openat(w.folder, baseOf(w.path).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = "it cannot be opened (" + errorText(errno) + ")";
        return -1;
    }
    std::string distrust = openFileDistrust(fd);
    if (distrust.empty()) return fd;  // the reason is left as it was
    ::close(fd);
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

ModuleHandle loadModuleFrom(int fd, const std::string& path) {
    if (fd < 0) {
        tError = "no module file";
        return nullptr;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    ::dlerror();
    // Not under the lock: the module's own constructors may ask for module names.
    ModuleHandle module = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        noteError();
        ::close(fd);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(descriptorLock());
    auto& modules = descriptorModules();
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ByDescriptor& m) { return m.handle == module; });
    if (it != modules.end())
        it->fds.push_back(fd);
    else
        modules.push_back(ByDescriptor{module, name, path, {fd}});
    return module;
}

ModuleHandle loadTrustedModule(const std::string& path) {
    std::string why;
    const int fd = openTrustedFile(path, &why);
    if (fd < 0) {
        tError = path + ": " + why;
        return nullptr;
    }
    return loadModuleFrom(fd, path);
}

bool readTrustedFile(const std::string& path, std::size_t maxSize,
                     std::vector<unsigned char>* bytes, std::string* why, bool* refused) {
    const int fd = openTrustedFile(path, why, refused);
    if (fd < 0) return false;
    const bool ok = readWholeFile(fd, maxSize, bytes, why, refused);
    ::close(fd);
    return ok;
}

bool readWholeFile(int fd, std::size_t maxSize, std::vector<unsigned char>* bytes,
                   std::string* why, bool* refused) {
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

int openTrustedAppendFile(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const std::string name = baseOf(path);
    if (name.empty() || name == "." || name == "..") {
        reason = "it names no file";
        return -1;
    }
    // The folder judged is the folder written in, whatever its path names later.
    const int dir = openTrustedFolder(folderOf(path), &reason);
    if (dir < 0) {
        reason = "its folder is not trusted: " + reason;
        return -1;
    }
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        ::close(dir);
        return -1;
    };
    // Something there that is no regular file is never opened: a device could answer an open.
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    const int fd = ::openat(
        dir, name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno == ELOOP ? "it is a link, not a regular file"
                                   : "it cannot be opened (" + errorText(errno) + ")");
    ::close(dir);
    if (std::string distrust = openFileDistrust(fd); !distrust.empty()) {
        ::close(fd);
        reason = std::move(distrust);
        return -1;
    }
    return fd;
}

}  // namespace tqx::platform
