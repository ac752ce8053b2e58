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

#include <tqx/platform/module.h>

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
    std::string name;          // the name the system knows the module by
    std::string path;          // the file it was loaded from
    std::vector<OwnedFd> fds;  // one per load; the first is the one the name refers to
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
        it->fds.pop_back();
        return true;
    }
    // The last load through a descriptor went; the module may still be loaded some other way
    // (or be kept by the system), and then it is still known by the descriptor's name.
    if (void* still = ::dlopen(it->name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        return true;
    }
    modules.erase(it);
    return true;
}

std::string moduleError() {
    return tError;
}

namespace {

// The running program's file, or empty when the system does not say or says it cut short (a
// name that fills the whole buffer may have been truncated).
std::string programPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return {};
    return std::string(self, static_cast<std::size_t>(n));
}

// A module's name as the loader gave it, made absolute: its real path, else the name itself when
// already absolute, else empty (a relative name would depend on the working folder).
std::string absoluteName(const std::string& name) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
    return name[0] == '/' ? name : std::string();
}

}  // namespace

std::string moduleFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string name = info.dli_fname;
    if (std::string from = pathLoadedFrom(nullptr, info.dli_fname); !from.empty()) return from;
    // The executable itself may be reported by the name it was started with (or none).
    if (name.empty() || name.find('/') == std::string::npos) return programPath();
    return absoluteName(name);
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
    if (name.empty()) return programPath();  // the main program
    return absoluteName(name);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

ModuleHandle loadModuleFrom(OwnedFd fd, const std::string& path) {
    if (!fd) {
        tError = "no module file";
        return nullptr;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd.get());
    ::dlerror();
    // Not under the lock: the module's own constructors may ask for module names.
    ModuleHandle module = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        noteError();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(descriptorLock());
    auto& modules = descriptorModules();
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const ByDescriptor& m) { return m.handle == module; });
    if (it == modules.end())
        it = modules.insert(modules.end(), ByDescriptor{module, name, path, {}});
    it->fds.push_back(std::move(fd));
    return module;
}

ModuleHandle loadTrustedModule(const std::string& path) {
    std::string why;
    OwnedFd fd = openTrustedFile(path, &why);
    if (!fd) {
        tError = path + ": " + why;
        return nullptr;
    }
    return loadModuleFrom(std::move(fd), path);
}

}  // namespace tqx::platform
