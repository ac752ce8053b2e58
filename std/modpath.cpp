#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include <tqx/std/console/constream.h>
#include <tqx/std/modpath.h>
#include <tqx/std/wtext.h>

namespace tp = tqx::platform;

namespace {

// ASCII letters to lower case; on UTF-8 text that is the UTF-8 of the folded characters.
std::string fold(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A search path from the environment. An item with no wide form is left out and named on the
// debugging channel, its bytes escaped; the items around it stand.
bool environment(const char* name, std::wstring& value) {
    // Not taken from the environment of a privileged (set-user-id) process.
    const char* text = ::secure_getenv(name);
    if (text == nullptr) return false;
    const std::string bytes(text);
    value.clear();
    std::size_t at = 0;
    while (at <= bytes.size()) {
        std::size_t end = bytes.find_first_of(";:", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string item = bytes.substr(at, end - at);
        std::wstring wide;
        if (qf_utf8ToWide(wide, item))
            value += wide;
        else
            qf_reportSkipOnce(L"TQX: search path folder \"" + qf_escapedBytes(item) +
                              L"\" skipped: its name is not valid UTF-8");
        if (end < bytes.size()) value += static_cast<wchar_t>(bytes[end]);
        at = end + 1;
    }
    return true;
}

// The line that names a file passed over, and why.
std::wstring fileSkipLine(const std::wstring& file, const std::string& why) {
    return L"TQX: file \"" + file + L"\" skipped: " + qf_systemTextToWide(why);
}

// Names a file passed over, and why, on the debugging channel (once).
void reportFileSkip(const std::wstring& file, const std::string& why) {
    qf_reportSkipOnce(fileSkipLine(file, why));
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
            skip(folder, qf_systemTextToWide(why));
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
        tp::OwnedFd fd = tp::openTrustedFile(full, &why);
        if (!fd) {
            reportFileSkip(folder + name, why);
            return false;
        }
        module = tp::loadModuleFrom(std::move(fd), full);
        return module != nullptr;
    });
    return module;
}

tp::ModuleHandle qf_loadLibraryAlongPath(const std::wstring& name) {
    return qf_loadLibraryAlongPath(name, 0);
}

void qf_findFilesInDirectory(const std::wstring& prefix, const std::wstring& suffix,
                             const std::wstring& folder, std::vector<std::wstring>& list) {
    const std::wstring dir = withSlash(folder);
    std::string narrow, head, tail;
    // Matched on the names' bytes, so that a name without a wide form is still seen: between
    // UTF-8 texts a match of bytes is a match of characters.
    if (!qf_wideToUtf8(narrow, dir) || !qf_wideToUtf8(head, prefix) || !qf_wideToUtf8(tail, suffix))
        return;
    head = fold(head);
    tail = fold(tail);
    std::vector<std::string> names;
    if (!tp::listFolderNames(narrow, &names)) return;
    for (const std::string& n : names) {
        if (n.size() < head.size() + tail.size()) continue;
        const std::string folded = fold(n);
        if (folded.compare(0, head.size(), head) != 0) continue;
        if (folded.compare(folded.size() - tail.size(), tail.size(), tail) != 0) continue;
        std::wstring name;
        if (!qf_utf8ToWide(name, n)) {
            reportFileSkip(dir + qf_escapedBytes(n), "its name is not valid UTF-8");
            continue;
        }
        // Judged now, as it would be opened: a file that will never be read (a pipe, a device,
        // another user's file) does not make this the folder that holds matches.
        const std::string path = narrow + n;
        bool refused = false;
        const std::string why = tp::fileDistrust(path, &refused);
        if (why.empty())
            list.push_back(dir + name);
        else if (refused)
            reportFileSkip(dir + name, why);
        else if (tp::isRegularFile(path))
            list.push_back(dir + name);  // trusted, yet it did not open: its reader says so
        // else it went while the folder was read
    }
}

void qf_findFilesAlongPath(const std::wstring& prefix, const std::wstring& suffix,
                           const std::wstring& path, std::vector<std::wstring>& list) {
    const std::size_t before = list.size();
    forUsableFolders(path, [&](const std::wstring& folder) {
        qf_findFilesInDirectory(prefix, suffix, folder, list);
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
    std::vector<std::wstring>& noted = skips ? *skips : ignored;
    forUsableFolders(
        path,
        [&](const std::wstring& folder) {
            std::string narrow;
            if (!qf_wideToUtf8(narrow, folder + name) || !tp::isRegularFile(narrow)) return false;
            // A file the rules turn away will never be read: the search goes on past it.
            bool refused = false;
            if (std::string why = tp::fileDistrust(narrow, &refused); refused) {
                noted.push_back(fileSkipLine(folder + name, why));
                return false;
            }
            found = folder + name;
            return true;
        },
        &noted);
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
