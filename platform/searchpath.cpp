#include <cstdlib>
#include <string_view>

#include <tqx/platform/module.h>
#include <tqx/platform/searchpath.h>

namespace tqx::platform {

std::string searchSystemPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isRegularFile(name) ? name : std::string();
    // Only absolute folders of PATH: the working folder (which an empty entry, ".", or any
    // relative one names) is wherever the process happens to stand, and may be another user's.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (isRegularFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace tqx::platform
