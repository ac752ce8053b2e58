#include "std/modpath.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "std/console/constream.h"
#include "std/wtext.h"

namespace tp = tqx::platform;

namespace {

bool environment(const char* name, std::wstring& value) {
    // Not taken from the environment of a privileged (set-user-id) process.
    const char* text = ::secure_getenv(name);
    if (text == nullptr) return false;
    if (!qf_utf8ToWide(value, text)) value.clear();
    return true;
}

wchar_t foldAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

std::wstring fold(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = foldAscii(c);
    return out;
}

std::wstring wideText(const std::string& text) {
    std::wstring wide;
    if (!qf_utf8ToWide(wide, text)) wide.assign(text.begin(), text.end());
    return wide;
}

std::wstring withSlash(const std::wstring& folder) {
    if (folder.empty() || folder.back() == L'/') return folder;
    return folder + L'/';
}

// Visits the folders of a search path in order, each ending with "/", only those worth using,
// until the visitor returns true. Each skipped folder is named on the debugging channel, or
// added to `skips` when that is given.
template <class Visit>
void forUsableFolders(const std::wstring& path, Visit visit,
                      std::vector<std::wstring>* skips = nullptr) {
    const auto skip = [&](const std::wstring& folder, const std::wstring& why) {
        const std::wstring line = L"TQX: search path folder \"" + folder + L"\" skipped: " + why;
        if (skips)
            skips->push_back(line);
        else
            qf_reportSkipOnce(line);
    };
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find_first_of(L";:", at);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring folder = path.substr(at, end - at);
        at = end + 1;
        // An empty element would fall back on the system's search, a relative one on the
        // working folder: neither names a place the library chose.
        if (folder.empty()) continue;
        if (folder.front() != L'/') {
            skip(folder, L"not an absolute path");
            continue;
        }
        std::string narrow;
        if (!qf_wideToUtf8(narrow, folder)) continue;
        // A folder that does not exist holds nothing to plant: passed over in silence.
        if (!tp::pathExists(narrow)) continue;
        if (const std::string why = tp::folderDistrust(narrow); !why.empty()) {
            skip(folder, wideText(why));
            continue;
        }
        if (visit(withSlash(folder))) return;
    }
}

}  // namespace

std::wstring qf_moduleDirectory() {
    static const int anchor = 0;  // any address inside the library's own image
    const std::string file = tp::moduleFileOf(&anchor);
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    std::wstring folder;
    if (!qf_utf8ToWide(folder, file.substr(0, slash + 1))) return {};
    return folder;
}

std::wstring qf_librarySearchPath() {
    std::wstring path;
    if (!environment("NORVANE_SYSTEM_PATH", path)) path = qf_moduleDirectory();
    std::wstring more;
    if (environment("NORVANE_PATH", more)) path += L";" + more;
    return path;
}

tp::ModuleHandle qf_loadLibraryAlongPath(const std::wstring& name, q_UInt32 /*flags*/) {
    std::string file;
    if (name.empty() || !qf_wideToUtf8(file, name)) return nullptr;
    std::wstring extra;
    if (!environment("NORVANE_PATH", extra)) return tp::loadModule(file);
    tp::ModuleHandle module = nullptr;
    forUsableFolders(qf_librarySearchPath(), [&](const std::wstring& folder) {
        std::string full;
        if (!qf_wideToUtf8(full, folder + name) || !tp::pathExists(full)) return false;
        std::string why;
        const int fd = tp::openTrustedFile(full, &why);
        if (fd < 0) {
            qf_reportSkipOnce(L"TQX: file \"" + folder + name + L"\" skipped: " + wideText(why));
            return false;
        }
        module = tp::loadModuleFrom(fd, full);
        return module != nullptr;
    });
    return module;
}

tp::ModuleHandle qf_loadLibraryAlongPath(const std::wstring& name) {
    return qf_loadLibraryAlongPath(name, 0);
}

void qf_findFilesInDirectory(const std::wstring& prefix, const std::wstring& suffix,
                             const std::wstring& folder, std::vector<std::wstring>& list,
                             std::vector<std::wstring>* others) {
    const std::wstring dir = withSlash(folder);
    std::string narrow;
    if (!qf_wideToUtf8(narrow, dir)) return;
    std::vector<std::string> names;
    if (!tp::listFolderNames(narrow, &names)) return;
    const std::wstring foldedPrefix = fold(prefix), foldedSuffix = fold(suffix);
    for (const std::string& n : names) {
        std::wstring name;
        if (!qf_utf8ToWide(name, n)) continue;  // no wide form: cannot be named to callers
        const std::wstring folded = fold(name);
        if (folded.size() < foldedPrefix.size() + foldedSuffix.size()) continue;
        if (folded.compare(0, foldedPrefix.size(), foldedPrefix) != 0) continue;
        if (folded.compare(folded.size() - foldedSuffix.size(), foldedSuffix.size(),
                           foldedSuffix) != 0)
            continue;
        // Only looked at, never opened: a pipe or a device is passed over.
        if (tp::isRegularFile(narrow + n))
            list.push_back(dir + name);
        else if (others)
            others->push_back(dir + name);
    }
}

void qf_findFilesAlongPath(const std::wstring& prefix, const std::wstring& suffix,
                           const std::wstring& path, std::vector<std::wstring>& list,
                           std::vector<std::wstring>* others) {
    const std::size_t before = list.size();
    forUsableFolders(path, [&](const std::wstring& folder) {
        qf_findFilesInDirectory(prefix, suffix, folder, list, others);
        return list.size() > before;
    });
}

std::wstring qf_findFileAlongPath(const std::wstring& name, const std::wstring& path,
                                  std::vector<std::wstring>* skips) {
    if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos || name == L"." ||
        name == L"..")
        return {};
    std::wstring found;
    std::vector<std::wstring> ignored;
    forUsableFolders(
        path,
        [&](const std::wstring& folder) {
            std::string narrow;
            if (qf_wideToUtf8(narrow, folder + name) && tp::isRegularFile(narrow))
                found = folder + name;
            return !found.empty();
        },
        skips ? skips : &ignored);
    return found;
}

void qf_reportSkipOnce(const std::wstring& line) {
    static std::mutex* const lock = new std::mutex;  // skips may be met during exit steps
    static auto* const reported = new std::set<std::wstring>;
    {
        std::lock_guard<std::mutex> guard(*lock);
        if (!reported->insert(line).second) return;
    }
    qf_conDebugWrite(line + L"\n");
}
