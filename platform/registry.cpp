#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/path_internal.h"

namespace tqx::platform {
namespace {

struct Value {
    std::wstring name;  // as first set
    q_UInt32 type = kRegNone;
    std::vector<q_UInt8> data;
};

struct Key {
    std::wstring path;                     // as first created
    std::map<std::wstring, Value> values;  // by folded name
};

using Store = std::map<std::wstring, Key>;  // by folded full path

struct OpenKey {
    std::wstring path;  // full path, root name first
    bool writable = false;
};

std::wstring fold(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

// Joins a parent path and a subkey, dropping empty elements (leading, trailing or doubled "\").
std::wstring joinPath(const std::wstring& parent, const std::wstring& subkey) {
    std::wstring out = parent;
    std::size_t i = 0;
    while (i <= subkey.size()) {
        std::size_t j = subkey.find(L'\\', i);
        if (j == std::wstring::npos) j = subkey.size();
        if (j > i) {
            if (!out.empty()) out += L'\\';
            out.append(subkey, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

// ---- Backing file -------------------------------------------------------------------------
// Text lines: "TQXREG 1", then "K <path>" opening a key and "V <type> <name> <data>" for its
// values. Names are written as 8-digit hex code units, data as hex bytes: nothing needs escaping.

void putText(std::string& out, const std::wstring& text) {
    char unit[9];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%08x", static_cast<unsigned>(static_cast<q_UInt32>(c)));
        out += unit;
    }
    if (text.empty()) out += '-';
}

bool hexValue(char c, unsigned* v) {
    if (c >= '0' && c <= '9')
        *v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        *v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *v = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

bool getText(const std::string& field, std::wstring* text) {
    text->clear();
    if (field == "-") return true;
    if (field.empty() || field.size() % 8 != 0) return false;
    for (std::size_t i = 0; i < field.size(); i += 8) {
        q_UInt32 code = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            unsigned v;
            if (!hexValue(field[i + k], &v)) return false;
            code = code << 4 | v;
        }
        if (code > 0x10FFFF) return false;
        text->push_back(static_cast<wchar_t>(code));
    }
    return true;
}

bool getBytes(const std::string& field, std::vector<q_UInt8>* data) {
    data->clear();
    if (field == "-") return true;
    if (field.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < field.size(); i += 2) {
        unsigned hi, lo;
        if (!hexValue(field[i], &hi) || !hexValue(field[i + 1], &lo)) return false;
        data->push_back(static_cast<q_UInt8>(hi << 4 | lo));
    }
    return true;
}

// A line of the file that does not parse, kept to be written back as it stands: after the
// values of the key it followed (empty anchor: right after the header line).
struct KeptLine {
    std::wstring anchor;  // folded path of the last key read before it
    std::string text;
};

// The store as read from its file: the keys, and the lines that did not parse.
struct FileStore {
    Store keys;
    std::vector<KeptLine> kept;
};

void putLines(std::string& out, const std::vector<KeptLine>& kept, const std::wstring& anchor) {
    for (const KeptLine& line : kept)
        if (line.anchor == anchor) out += line.text + '\n';
}

std::string serialise(const FileStore& file) {
    std::string out = "TQXREG 1\n";
    putLines(out, file.kept, std::wstring());
    char byte[3];
    for (const auto& [folded, key] : file.keys) {
        out += "K ";
        putText(out, key.path);
        out += '\n';
        for (const auto& [vfolded, value] : key.values) {
            out += "V " + std::to_string(value.type) + ' ';
            putText(out, value.name);
            out += ' ';
            if (value.data.empty()) out += '-';
            for (q_UInt8 b : value.data) {
                std::snprintf(byte, sizeof byte, "%02x", b);
                out += byte;
            }
            out += '\n';
        }
        putLines(out, file.kept, folded);
    }
    return out;
}

// The fields of a value line after its tag: type, name, data.
bool parseValue(std::istringstream& fields, Value* value) {
    std::string type, name, data;
    if (!(fields >> type >> name >> data) || type[0] < '0' || type[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long t = std::strtoul(type.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || t > 0xFFFFFFFFul) return false;
    value->type = static_cast<q_UInt32>(t);
    return getText(name, &value->name) && getBytes(data, &value->data);
}

// Parses a file's bytes. False when it is no store of this form at all (its first line is not
// the header); otherwise every line that does not parse is kept, and said in `problems` with its
// line number.
bool parse(const std::string& bytes, FileStore* file,
           std::vector<std::pair<std::size_t, const char*>>* problems) {
    *file = FileStore();
    std::istringstream in(bytes);
    std::string line;
    if (!std::getline(in, line)) return true;  // empty file: empty store
    if (line != "TQXREG 1") return false;
    Key* current = nullptr;
    std::wstring anchor;
    std::size_t number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        const char* problem = nullptr;
        if (tag == "K") {
            std::string path;
            std::wstring text;
            if (!(fields >> path) || !getText(path, &text) || text.empty()) {
                problem = "a key line whose name does not parse";
                current = nullptr;  // its values belong to no key that can be read
            } else {
                anchor = fold(text);
                Key& key = file->keys[anchor];
                key.path = text;
                current = &key;
            }
        } else if (tag == "V") {
            Value value;
            if (current == nullptr)
                problem = "a value line outside any key that could be read";
            else if (!parseValue(fields, &value))
                problem = "a value line that does not parse";
            else
                current->values[fold(value.name)] = std::move(value);
        } else {
            problem = "a line of no known kind";
        }
        if (problem) {
            file->kept.push_back(KeptLine{anchor, line});
            problems->emplace_back(number, problem);
        }
    }
    return true;
}

// A registry store is small; a file far larger is not one.
constexpr off_t kMaxStoreBytes = off_t{64} << 20;

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A file whose permission bits grant no write access is read-only for every user, whatever
// the process's privileges.
bool fileIsReadOnly(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// The status of a failed write step.
q_Int32 writeStatus(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return kRegAccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kRegDiskFull;
        default:
            return kRegIoFailed;
    }
}

// Where a change is written: the file a link names, so that the link stays.
std::string writeTarget(const std::string& file) {
    struct stat st;
    char resolved[PATH_MAX];
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(file.c_str(), resolved) != nullptr)
        return resolved;
    return file;
}

// The temporary files of writers that died part-way (the caller holds the lock, so no writer
// is at work) go.
void removeStaleCopies(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

// Replaces the file with `text`: a temporary file in the same folder, flushed, renamed over it,
// and the folder flushed. The old file stays as it was unless the rename happened.
q_Int32 replaceFile(const std::string& target, const std::string& text) {
    const std::string folder = folderOf(target);
    const std::string prefix = "." + baseOf(target) + ".new-";
    removeStaleCopies(folder, prefix);
    std::string temporary = folder + "/" + prefix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return writeStatus(errno);
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) {
        // The store keeps its mode and, where the process may give it, its owner.
        (void)::fchmod(fd, old.st_mode & 07777);
        if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    } else {
        (void)::fchmod(fd, 0644);
    }
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return writeStatus(error);
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return writeStatus(errno);
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;  // some file systems cannot
    error = errno;
    ::close(dir);
    return synced ? kRegOk : writeStatus(error);
}

// ---- The process's store ------------------------------------------------------------------

constexpr std::size_t kMaxWaitingProblems = 64;

struct Registry {
    std::mutex lock;
    bool useFile = false;
    std::string file;
    Store memory;
    std::map<RegKey, OpenKey> open;
    RegKey nextHandle = 0x1000;
    // Problems of the file are said once each; they wait here until the caller lets the lock go.
    std::set<std::string> said;
    std::vector<std::string> waiting;
    RegistryProblemSink sink = nullptr;

    Registry() {
        if (const char* path = ::secure_getenv(kRegistryFileSetting); path != nullptr && *path) {
            useFile = true;
            file = path;
        }
    }

    void problem(const std::string& text) {
        if (waiting.size() < kMaxWaitingProblems && said.insert(text).second)
            waiting.push_back(text);
    }

    // Reads the whole file into a store. Under the lock.
    q_Int32 readFile(const std::string& path, FileStore* store) {
        const auto unreadable = [&](const std::string& why) {
            problem("TQX: registry store \"" + path + "\" cannot be read: " + why);
            return kRegBadStore;
        };
        // Not waiting: a pipe or device put in the store's place is refused, never waited on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            *store = FileStore();
            return errno == ENOENT ? kRegOk : unreadable(std::strerror(errno));
        }
        struct stat st;
        std::string bytes;
        const char* why = nullptr;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            why = "it is not a regular file";
        else if (st.st_size > kMaxStoreBytes)
            why = "it is larger than 64 MiB";
        char buffer[8192];
        while (why == nullptr) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = "a read failed";
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<off_t>(bytes.size()) > kMaxStoreBytes) why = "it is larger than 64 MiB";
        }
        ::close(fd);
        if (why) return unreadable(why);
        std::vector<std::pair<std::size_t, const char*>> lines;
        if (!parse(bytes, store, &lines)) return unreadable("its first line is not \"TQXREG 1\"");
        for (const auto& [number, what] : lines)
            problem("TQX: registry store \"" + path + "\" line " + std::to_string(number) +
                    " passed over: " + what + "; a later write keeps it as it stands");
        return kRegOk;
    }

    // Loads the store for reading.
    q_Int32 load(Store* store) {
        if (!useFile) {
            *store = memory;
            return kRegOk;
        }
        FileStore read;
        const q_Int32 status = readFile(file, &read);
        store->swap(read.keys);
        if (status != kRegOk) store->clear();
        return status;
    }

    // Runs a change on the store. A file store is changed under a lock on its lock file, from
    // a fresh read to the rename of the new store over the old.
    template <class Change>
    q_Int32 modify(Change change) {
        if (!useFile) return change(memory);
        const std::string target = writeTarget(file);
        if (fileIsReadOnly(target)) return kRegAccessDenied;
        if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT) return writeStatus(errno);
        const std::string lockName = target + ".lock";
        const int lockFd = ::open(lockName.c_str(),
                                  O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (lockFd < 0) return writeStatus(errno);
        int locked;
        while ((locked = ::flock(lockFd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            problem("TQX: registry store \"" + target +
                    "\" cannot be locked for writing: " + std::strerror(errno));
            ::close(lockFd);
            return kRegIoFailed;
        }
        FileStore store;
        q_Int32 status = readFile(target, &store);
        if (status == kRegOk) status = change(store.keys);
        if (status == kRegOk) status = replaceFile(target, serialise(store));
        ::close(lockFd);  // and with it the lock
        return status;
    }

    bool storeIsReadOnly() const { return useFile && fileIsReadOnly(file); }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Problems are passed on once the registry's lock is let go: the sink may take locks of its own.
void passOnProblems() {
    Registry& r = registry();
    std::vector<std::string> texts;
    RegistryProblemSink sink = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        sink = r.sink;
        if (sink == nullptr) return;
        texts.swap(r.waiting);
    }
    for (const std::string& text : texts) sink(text);
}

// Declared before a call's lock guard, so that it runs after the guard let the lock go.
struct ProblemsAfterUnlock {
    ProblemsAfterUnlock() = default;
    ProblemsAfterUnlock(const ProblemsAfterUnlock&) = delete;
    ProblemsAfterUnlock& operator=(const ProblemsAfterUnlock&) = delete;
    ~ProblemsAfterUnlock() { passOnProblems(); }
};

const wchar_t* rootName(RegKey root) {
    switch (root) {
        case kRegClassesRoot:
            return L"HKEY_CLASSES_ROOT";
        case kRegCurrentUser:
            return L"HKEY_CURRENT_USER";
        case kRegLocalMachine:
            return L"HKEY_LOCAL_MACHINE";
        case kRegUsers:
            return L"HKEY_USERS";
        default:
            return nullptr;
    }
}

// ---- System-provided processor keys -------------------------------------------------------

const std::wstring kProcessorKeys =
    L"hkey_local_machine\\hardware\\description\\system\\centralprocessor";

std::optional<q_UInt32> readNumberFile(const char* path) {
    std::ifstream in(path);
    unsigned long long v = 0;
    if (in >> v && v > 0 && v < 0xFFFFFFFFull) return static_cast<q_UInt32>(v);
    return std::nullopt;
}

// The nominal clock: the frequency driver's base frequency, else the rated speed in the model
// name ("... @ 2.40GHz"), else the current clock.
std::optional<q_UInt32> processorMHz() {
    if (auto khz = readNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
        return static_cast<q_UInt32>((*khz + 500) / 1000);
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::optional<q_UInt32> current;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t at = line.rfind('@');
            if (at != std::string::npos) {
                const double ghz = std::atof(line.c_str() + at + 1);
                if (ghz > 0.0 && ghz < 100.0 && line.find("GHz", at) != std::string::npos)
                    return static_cast<q_UInt32>(std::lround(ghz * 1000.0));
            }
        } else if (line.rfind("cpu MHz", 0) == 0 && !current) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const double mhz = std::atof(line.c_str() + colon + 1);
                if (mhz > 0.0 && mhz < 1e6) current = static_cast<q_UInt32>(std::lround(mhz));
            }
        }
    }
    return current;
}

// True for the processor keys and the keys above them.
bool isSystemKey(const std::wstring& folded) {
    if (kProcessorKeys.compare(0, folded.size(), folded) == 0 &&
        (folded.size() == kProcessorKeys.size() || kProcessorKeys[folded.size()] == L'\\'))
        return true;
    if (folded.size() <= kProcessorKeys.size() + 1 ||
        folded.compare(0, kProcessorKeys.size() + 1, kProcessorKeys + L"\\") != 0)
        return false;
    const std::wstring index = folded.substr(kProcessorKeys.size() + 1);
    if (index.empty() || index.size() > 4) return false;
    unsigned n = 0;
    for (wchar_t c : index) {
        if (c < L'0' || c > L'9') return false;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return n < static_cast<unsigned>(count > 0 ? count : 1);
}

std::optional<Value> systemValue(const std::wstring& folded, const std::wstring& name) {
    if (!isSystemKey(folded) || folded.size() <= kProcessorKeys.size() || fold(name) != L"~mhz")
        return std::nullopt;
    const auto mhz = processorMHz();
    if (!mhz) return std::nullopt;
    Value value;
    value.name = L"~MHz";
    value.type = kRegDword;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<q_UInt8>(*mhz >> (8 * i)));
    return value;
}

// Resolves a parent (a root or an open key) to its full path.
bool parentPath(Registry& r, RegKey parent, std::wstring* path) {
    if (const wchar_t* name = rootName(parent)) {
        *path = name;
        return true;
    }
    auto it = r.open.find(parent);
    if (it == r.open.end()) return false;
    *path = it->second.path;
    return true;
}

// The common start of opening and creating a key: checks the out-parameter (cleared first) and
// resolves the parent and the key's full path. The caller holds the lock.
q_Int32 startKeyCall(Registry& r, RegKey root, const std::wstring& subkey, RegKey* key,
                     std::wstring* parent, std::wstring* path) {
    if (key == nullptr) return kRegInvalidParameter;
    *key = 0;
    if (!parentPath(r, root, parent)) return kRegInvalidHandle;
    *path = joinPath(*parent, subkey);
    return kRegOk;
}

RegKey addHandle(Registry& r, const std::wstring& path, bool writable) {
    const RegKey handle = r.nextHandle++;
    r.open[handle] = OpenKey{path, writable};
    return handle;
}

// The root keys always exist.
bool isRootPath(const std::wstring& folded) {
    return folded.find(L'\\') == std::wstring::npos;
}

bool wantsWrite(q_UInt32 access) {
    return (access & ~kKeyRead & 0xFFFFu) != 0;
}

}  // namespace

q_Int32 regOpenKey(RegKey root, const std::wstring& subkey, q_UInt32 access, RegKey* key) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::lock_guard<std::mutex> guard(r.lock);
    std::wstring parent, path;
    if (const q_Int32 status = startKeyCall(r, root, subkey, key, &parent, &path); status != kRegOk)
        return status;
    const std::wstring folded = fold(path);
    const bool write = wantsWrite(access);
    Store store;
    if (const q_Int32 status = r.load(&store); status != kRegOk) return status;
    const auto k = store.find(folded);
    const bool stored = k != store.end() || isRootPath(folded);
    if (!stored && !isSystemKey(folded)) return kRegNotFound;
    if (write && (r.storeIsReadOnly() || !stored)) return kRegAccessDenied;
    *key = addHandle(r, k != store.end() ? k->second.path : path, write);
    return kRegOk;
}

q_Int32 regCreateKey(RegKey root, const std::wstring& subkey, q_UInt32 access, RegKey* key) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::lock_guard<std::mutex> guard(r.lock);
    std::wstring parent, path;
    if (const q_Int32 status = startKeyCall(r, root, subkey, key, &parent, &path); status != kRegOk)
        return status;
    if (isSystemKey(fold(path))) return kRegAccessDenied;
    std::wstring created = path;
    const q_Int32 status = r.modify([&](Store& store) {
        // Every key on the path exists afterwards, each spelled as it was first created.
        std::size_t at = parent.size();
        for (;;) {
            at = path.find(L'\\', at + 1);
            const std::wstring prefix = path.substr(0, at);
            Key& k = store[fold(prefix)];
            if (k.path.empty()) k.path = prefix;
            if (at == std::wstring::npos) {
                created = k.path;
                return kRegOk;
            }
        }
    });
    if (status != kRegOk) return status;
    *key = addHandle(r, created, wantsWrite(access));
    return kRegOk;
}

q_Int32 regQueryValue(RegKey key, const std::wstring& name, q_UInt32* type, q_UInt8* data,
                      q_UInt32* size) {
    if (data != nullptr && size == nullptr) return kRegInvalidParameter;
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::lock_guard<std::mutex> guard(r.lock);
    std::wstring path;
    if (!parentPath(r, key, &path)) return kRegInvalidHandle;
    const std::wstring folded = fold(path);
    Store store;
    if (const q_Int32 status = r.load(&store); status != kRegOk) return status;
    std::optional<Value> found;
    if (auto k = store.find(folded); k != store.end()) {
        if (auto v = k->second.values.find(fold(name)); v != k->second.values.end())
            found = v->second;
    } else if (!isRootPath(folded) && !isSystemKey(folded)) {
        return kRegNotFound;  // the key went away after it was opened
    }
    if (!found) found = systemValue(folded, name);
    if (!found) return kRegNotFound;
    const q_UInt32 needed = static_cast<q_UInt32>(found->data.size());
    if (type != nullptr) *type = found->type;
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return kRegMoreData;
        }
        if (needed != 0) std::memcpy(data, found->data.data(), needed);
    }
    if (size != nullptr) *size = needed;
    return kRegOk;
}

namespace {

// Runs a change on the values of a key opened with write access.
template <class Change>
q_Int32 changeValues(RegKey key, Change change) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.open.find(key);
    if (it == r.open.end()) return rootName(key) ? kRegAccessDenied : kRegInvalidHandle;
    if (!it->second.writable) return kRegAccessDenied;
    const std::wstring path = fold(it->second.path);
    return r.modify([&](Store& store) {
        auto k = store.find(path);
        return k == store.end() ? kRegNotFound : change(k->second.values);
    });
}

}  // namespace

q_Int32 regSetValue(RegKey key, const std::wstring& name, q_UInt32 type, const q_UInt8* data,
                    q_UInt32 size) {
    if (data == nullptr && size != 0) return kRegInvalidParameter;
    return changeValues(key, [&](std::map<std::wstring, Value>& values) {
        Value& v = values[fold(name)];
        if (v.name.empty()) v.name = name;
        v.type = type;
        v.data.assign(data, data + size);
        return kRegOk;
    });
}

q_Int32 regDeleteValue(RegKey key, const std::wstring& name) {
    return changeValues(key, [&](std::map<std::wstring, Value>& values) {
        return values.erase(fold(name)) ? kRegOk : kRegNotFound;
    });
}

q_Int32 regCloseKey(RegKey key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (rootName(key) != nullptr) return kRegOk;
    return r.open.erase(key) ? kRegOk : kRegInvalidHandle;
}

q_Int32 regReadDword(RegKey root, const std::wstring& subkey, const std::wstring& name,
                     q_UInt32* value) {
    if (value == nullptr) return kRegInvalidParameter;
    RegKey key = 0;
    q_Int32 status = regOpenKey(root, subkey, kKeyRead, &key);
    if (status != kRegOk) return status;
    q_UInt32 type = 0;
    q_UInt8 data[4];
    q_UInt32 size = sizeof data;
    status = regQueryValue(key, name, &type, data, &size);
    regCloseKey(key);
    if (status == kRegMoreData || (status == kRegOk && (type != kRegDword || size != 4)))
        return kRegNotFound;
    if (status != kRegOk) return status;
    *value = static_cast<q_UInt32>(data[0]) | static_cast<q_UInt32>(data[1]) << 8 |
             static_cast<q_UInt32>(data[2]) << 16 | static_cast<q_UInt32>(data[3]) << 24;
    return kRegOk;
}

void registrySetProblemSink(RegistryProblemSink sink) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.sink = sink;
    }
    passOnProblems();
}

void registryUseFile(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.useFile = !path.empty();
    r.file = path;
    r.memory.clear();
}

void registryUseMemory() {
    registryUseFile(std::string());
}

}  // namespace tqx::platform
