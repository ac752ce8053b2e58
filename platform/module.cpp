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

// The folder a path names, every link on the way resolved as realpath resolves them; empty with
// the reason when it cannot be, or when one of those links is owned by neither root nor the user
// (the rule of the kernel's protected links, kept whatever the system's setting).
std::string resolveOwnLinks(const std::string& folder, std::string* why) {
    std::vector<std::string> pending;  // the names still to walk, the next one last
    const auto push = [&pending](const std::string& path) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at <= path.size();) {
            const std::size_t slash = std::min(path.find('/', at), path.size());
            if (slash > at) names.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), names.rbegin(), names.rend());
    };
    const auto fail = [why](std::string text) {
        *why = std::move(text);
        return std::string();
    };
    std::string resolved;  // empty: the root
    if (folder.empty() || folder.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return fail("it cannot be resolved (" + errorText(errno) + ")");
        if (std::strcmp(cwd, "/") != 0) resolved = cwd;
    }
    push(folder);
    for (int links = 0; !pending.empty();) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            resolved.resize(std::min(resolved.rfind('/'), resolved.size()));
            continue;
        }
        const std::string next = resolved + "/" + name;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0)
            return fail("it cannot be resolved (" + errorText(errno) + ")");
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode))
                return fail("it cannot be resolved (" + errorText(ENOTDIR) + ")");
            resolved = next;
            continue;
        }
        if (!ownerTrusted(st))
            return fail("the link " + next + " on the way is owned by another user");
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
        if (++links > 40 || length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            return fail("it cannot be resolved (" + errorText(length < 0 ? errno : ELOOP) + ")");
        if (target[0] == '/') resolved.clear();
        push(std::string(target, static_cast<std::size_t>(length)));
    }
    return resolved.empty() ? "/" : resolved;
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

bool isSpecialFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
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

std::string folderDistrust(const std::string& folder) {
    char resolved[PATH_MAX];
    if (folder.empty() || ::realpath(folder.c_str(), resolved) == nullptr)
        return "it cannot be resolved (" + errorText(errno) + ")";
    std::string path = resolved;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "it cannot be read (" + errorText(errno) + ")";
    if (!S_ISDIR(st.st_mode)) return "it is no folder";
    if (const char* problem = modeProblem(st)) return std::string("it ") + problem;
    uid_t below = st.st_uid;
    while (path != "/") {
        path = folderOf(path);
        if (::stat(path.c_str(), &st) != 0)
            return "the folder " + path + " above it cannot be read (" + errorText(errno) + ")";
        const char* problem = modeProblem(st);
        // A root-owned sticky folder lets nobody rename or remove what others own in it.
        const bool stickyRoot =
            st.st_uid == 0 && (st.st_mode & S_ISVTX) && (below == 0 || below == ::geteuid());
        if (problem && !stickyRoot) return "the folder " + path + " above it " + problem;
        below = st.st_uid;
    }
    return {};
}

int openTrustedFile(const std::string& path, std::string* why, bool* refused) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    bool ignoredRefusal = false;
    bool& turnedAway = refused ? *refused : ignoredRefusal;
    turnedAway = false;
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        reason = "it cannot be read (" + errorText(path.empty() ? ENOENT : errno) + ")";
        return -1;
    }
    const auto refuse = [&](std::string text) {
        reason = std::move(text);
        turnedAway = true;
        return -1;
    };
    // Every link on the way (the file's own included) is followed once, here; the file and
    // folders it leads to are what the rules judge, and what is opened.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr || ::lstat(resolved, &st) != 0)
        return refuse("it is a link that leads nowhere");
    const std::string file = resolved;
    if (!S_ISREG(st.st_mode))
        return refuse(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file");
    if (std::string distrust = folderDistrust(folderOf(file)); !distrust.empty())
        return refuse("its folder is not trusted: " + distrust);
    // Not following a link and not waiting: whatever now stands there is judged by the
    // descriptor, and that descriptor is what gets loaded.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= maxSize;
    if (!ok && why) *why = "it is larger than " + std::to_string(maxSize) + " bytes";
    if (!ok && refused) *refused = true;
    if (ok) {
        bytes->clear();
        bytes->reserve(static_cast<std::size_t>(st.st_size));  // what it holds, at most maxSize
        unsigned char block[8192];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                if (!ok && why) *why = "it cannot be read (" + errorText(errno) + ")";
                break;
            }
            if (bytes->size() + static_cast<std::size_t>(n) > maxSize) {  // it grew meanwhile
                ok = false;
                if (why) *why = "it is larger than " + std::to_string(maxSize) + " bytes";
                if (refused) *refused = true;
                break;
            }
            bytes->insert(bytes->end(), block, block + n);
        }
    }
    ::close(fd);
    return ok;
}

int openTrustedAppendFile(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const std::string name = baseOf(path);
    if (name.empty() || name == "." || name == "..") {
        reason = "it names no file";
        return -1;
    }
    const std::string folder = resolveOwnLinks(folderOf(path), &reason);
    if (folder.empty()) return -1;
    // Whatever the path names later, the file is made in this folder, and this folder is the one
    // judged: the system names it by where it stands now.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        reason = "its folder cannot be opened (" + errorText(errno) + ")";
        return -1;
    }
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        ::close(dir);
        return -1;
    };
    if (std::string distrust = folderDistrust("/proc/self/fd/" + std::to_string(dir));
        !distrust.empty())
        return fail("its folder is not trusted: " + distrust);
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
