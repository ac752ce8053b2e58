#include "platform/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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
    return module != nullptr && ::dlclose(module) == 0;
}

std::string moduleError() {
    return tError;
}

std::string moduleFileOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string name = info.dli_fname;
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

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isSpecialFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool listFiles(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            const std::string path = (folder.empty() ? std::string("./") : folder + "/") + name;
            isFolder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isFolder) found.push_back(name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), lessFolded);
    names->insert(names->end(), found.begin(), found.end());
    return true;
}

bool folderWritableByOthers(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0;
}

}  // namespace tqx::platform
