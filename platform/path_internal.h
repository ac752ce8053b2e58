// Path pieces shared by the module loader and the registry's file store.
#pragma once

#include <string>

namespace tqx::platform {

// The most links one path may pass through, as the system allows.
inline constexpr int kMaxLinks = 40;

// The folder of a path: "." for a bare name, "/" for a name in the root.
inline std::string folderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The last name of a path.
inline std::string baseOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace tqx::platform
