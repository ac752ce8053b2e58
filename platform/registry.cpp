#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_internal.h"
#include "platform/module.h"
#include "platform/path_internal.h"
#include "platform/signal_internal.h"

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
    std::string kept;                      // a file's lines after its values that did not parse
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

// ---- Names the store takes ---------------------------------------------------------------
// As the Windows registry bounds them, counted in UTF-16 units: one key's name (a step of a
// path) at most 255, a value's name at most 16 383, and a key at most 512 keys deep below its
// root; and every character one the file can carry (up to U+10FFFF). A name past these is
// refused before anything is built from it.

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kNoName = std::wstring::npos;

// The UTF-16 units of a name, or kNoName when it holds a character beyond U+10FFFF.
std::size_t utf16Units(std::wstring_view text) {
    std::size_t units = 0;
    for (wchar_t c : text) {
        const q_UInt32 code = static_cast<q_UInt32>(c);
        if (code > 0x10FFFF) return kNoName;
        units += code > 0xFFFF ? 2 : 1;
    }
    return units;
}

bool valueNameFits(const std::wstring& name) {
    const std::size_t units = utf16Units(name);
    return units != kNoName && units <= kMaxValueName;
}

// How many keys deep a path goes (its empty steps dropped, as joinPath drops them), or kNoName
// when one of its names does not fit.
std::size_t depthOf(std::wstring_view path) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t j = path.find(L'\\', i);
        if (j == std::wstring_view::npos) j = path.size();
        if (j > i) {
            const std::size_t units = utf16Units(path.substr(i, j - i));
            if (units == kNoName || units > kMaxKeyName) return kNoName;
            ++depth;
        }
        i = j + 1;
    }
    return depth;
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

bool getText(std::string_view field, std::wstring* text) {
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

bool getBytes(std::string_view field, std::vector<q_UInt8>* data) {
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

// The store as read from its file: the keys, and the lines that did not parse, kept to be
// written back as they stand: those before any key here, the others with the key they followed.
struct FileStore {
    Store keys;
    std::string keptAtTop;
};

void putByte(std::string& out, q_UInt8 b) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
}

// The file's text, or false when it would pass `limit` bytes (checked before each line grows
// it, so that a value too big for a store is never spelled out).
bool serialise(const FileStore& file, std::size_t limit, std::string* text) {
    std::string& out = *text;
    out = "TQXREG 1\n";
    out += file.keptAtTop;
    const auto fits = [&](std::size_t more) { return more <= limit && out.size() <= limit - more; };
    for (const auto& [folded, key] : file.keys) {
        if (!fits(8 * key.path.size() + 3)) return false;
        out += "K ";
        putText(out, key.path);
        out += '\n';
        for (const auto& [vfolded, value] : key.values) {
            if (!fits(8 * value.name.size() + 2 * value.data.size() + 20)) return false;
            out += "V " + std::to_string(value.type) + ' ';
            putText(out, value.name);
            out += ' ';
            if (value.data.empty()) out += '-';
            for (q_UInt8 b : value.data) putByte(out, b);
            out += '\n';
        }
        if (!fits(key.kept.size())) return false;
        out += key.kept;
    }
    return fits(0);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next field of a line (blanks between fields), or empty at its end.
std::string_view nextField(std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size() && isBlank(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isBlank(rest[j])) ++j;
    const std::string_view field = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return field;
}

// The fields of a value line after its tag: type, name, data.
bool parseValue(std::string_view fields, Value* value) {
    const std::string_view type = nextField(fields), name = nextField(fields),
                           data = nextField(fields);
    if (data.empty() || type.size() > 10) return false;
    q_UInt64 t = 0;
    for (char c : type) {
        if (c < '0' || c > '9') return false;
        t = t * 10 + static_cast<q_UInt64>(c - '0');
    }
    if (t > 0xFFFFFFFFu) return false;
    value->type = static_cast<q_UInt32>(t);
    return getText(name, &value->name) && getBytes(data, &value->data);
}

// The lines of a file that did not parse: the first few with their line numbers, and how many.
struct BadLines {
    static constexpr std::size_t kNamed = 5;
    std::vector<std::pair<std::size_t, const char*>> first;
    std::size_t count = 0;
};

// Parses a file's bytes in one pass. False when it is no store of this form at all (its first
// line is not the header); otherwise every line that does not parse is counted, and kept when
// `keep` is set (a writer writes them back; a reader has no use for them).
bool parse(std::string_view bytes, bool keep, FileStore* file, BadLines* bad) {
    *file = FileStore();
    if (bytes.empty()) return true;  // empty file: empty store
    Key* current = nullptr;
    std::string* kept = &file->keptAtTop;  // where a line that does not parse goes
    std::size_t number = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (++number == 1) {
            if (line != "TQXREG 1") return false;
            continue;
        }
        if (line.empty()) continue;
        std::string_view fields = line;
        const std::string_view tag = nextField(fields);
        const char* problem = nullptr;
        if (tag == "K") {
            const std::string_view path = nextField(fields);
            std::wstring text;
            if (!getText(path, &text) || text.empty()) {
                problem = "a key line whose name does not parse";
                current = nullptr;  // its values belong to no key that can be read
            } else {
                Key& key = file->keys[fold(text)];
                key.path = std::move(text);
                current = &key;
                kept = &key.kept;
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
            if (keep) {
                kept->append(line);
                *kept += '\n';
            }
            if (bad->first.size() < BadLines::kNamed) bad->first.emplace_back(number, problem);
            ++bad->count;
        }
    }
    return true;
}

// A registry store is small; a file far larger is not one, and no write makes one.
constexpr std::size_t kMaxStoreBytes = std::size_t{64} << 20;

// Waiting for another writer's lock is bounded: a lock held longer (a writer hung, or another
// user holding a lock file it could open) fails the write, which changes nothing.
constexpr auto kLockWait = std::chrono::seconds(3);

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

// The temporary files of writers that died part-way (the caller holds the lock, so no writer
// is at work) go: regular files of the store's folder only, looked at without following a
// link, and unlinked by name in that folder.
void removeStaleCopies(int folder, const std::string& prefix) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return;
    }
    struct stat st;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(folder, entry->d_name, 0);
    ::closedir(dir);
}

// Replaces the file `name` of the folder with `text`: a temporary file in the same folder,
// flushed, renamed over it, and the folder flushed. The old file stays as it was unless the
// rename happened. A file-size limit fails the write (EFBIG) in place of ending the process.
q_Int32 replaceFile(int folder, const std::string& name, const std::string& text) {
    const std::string prefix = "." + name + ".new-";
    removeStaleCopies(folder, prefix);
    std::string temporary;
    const int fd = createTemporaryIn(folder, prefix, 0600, &temporary);
    if (fd < 0) return writeStatus(errno);
    struct stat old;
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // The store keeps its mode and, where the process may give it, its owner.
        (void)::fchmod(fd, old.st_mode & 07777);
        if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    } else {
        (void)::fchmod(fd, 0644);
    }
    bool ok;
    {
        HeldSignal held(SIGXFSZ);
        ok = writeAllTo(fd, text);
        if (!ok && errno == EFBIG) held.takeBack();
    }
    ok = ok && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return writeStatus(error);
    }
    if (::fsync(folder) != 0 && errno != EINVAL) return writeStatus(errno);  // some cannot
    return kRegOk;
}

// ---- The process's store ------------------------------------------------------------------

constexpr std::size_t kMaxWaitingProblems = 64;
constexpr std::size_t kMaxSaidProblems = 1024;

struct Registry {
    // Guards the choice of store, the memory store and the open keys. Never held while waiting
    // for another process: a writer lets it go while it waits for the file's lock and writes.
    std::mutex lock;
    bool useFile = false;
    std::string file;
    Store memory;
    std::map<RegKey, OpenKey> open;
    RegKey nextHandle = 0x1000;
    // Problems of the file are said once each; they wait here until the caller lets the lock go.
    std::mutex problemLock;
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
        std::lock_guard<std::mutex> guard(problemLock);
        if (said.size() >= kMaxSaidProblems) said.clear();  // a store edited for ever: say anew
        if (waiting.size() < kMaxWaitingProblems && said.insert(text).second)
            waiting.push_back(text);
    }

    // The store's place for one call: the folder it stands in, judged by the rules driver
    // modules follow and opened once, and the store file's name in it. Whatever the call does
    // there (read, lock, write, rename, clean up) goes through that descriptor, so that a link
    // on the path switched meanwhile cannot take any of it elsewhere.
    struct Place {
        int folder = -1;
        std::string name;
        Place() = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (folder >= 0) ::close(folder);
        }
    };

    q_Int32 refuse(const std::string& path, const std::string& why) {
        problem("TQX: registry store \"" + path + "\" cannot be read: " + why);
        return kRegBadStore;
    }

    // Finds where the store named `path` stands: its folder must be trusted, and a link in the
    // store's place counts as the file it leads to, which must stand in a trusted folder too (a
    // change goes to that file, so that the link stays). kRegBadStore, with the reason said,
    // for a place that must not be used: nothing is then made or changed there.
    q_Int32 place(const std::string& path, Place* at) {
        std::string why, folder;
        at->folder = openTrustedFolder(folderOf(path), &why, &folder);
        if (at->folder < 0) return refuse(path, "its folder is not trusted: " + why);
        at->name = baseOf(path);
        if (at->name.empty() || at->name == "." || at->name == "..")
            return refuse(path, "it is a folder, not a regular file");
        for (int links = 0;; ++links) {
            struct stat st;
            if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return refuse(path, std::strerror(errno));
                return links == 0 ? kRegOk : refuse(path, "it is a link that leads nowhere");
            }
            if (!S_ISLNK(st.st_mode)) return kRegOk;
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(at->folder, at->name.c_str(), target, sizeof target);
            if (links == kMaxLinks || n <= 0 || n == static_cast<ssize_t>(sizeof target))
                return refuse(path, "it is a link that leads nowhere");
            std::string to(target, static_cast<std::size_t>(n));
            if (to[0] != '/') to = folder + "/" + to;
            ::close(at->folder);
            at->folder = openTrustedFolder(folderOf(to), &why, &folder);
            if (at->folder < 0) return refuse(path, "its folder is not trusted: " + why);
            at->name = baseOf(to);
        }
    }

    // Opens the store file of a place to read it (not waiting, not through a link) and judges
    // it by that descriptor: the descriptor, -1 with kRegOk when no store stands there yet, or
    // -1 with kRegBadStore and the reason said.
    int openStore(const std::string& path, const Place& at, q_Int32* status) {
        *status = kRegOk;
        const int fd = ::openat(at.folder, at.name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return -1;
        std::string why = fd < 0 ? "it cannot be opened (" + std::string(std::strerror(errno)) + ")"
                                 : openFileDistrust(fd);
        if (why.empty()) return fd;
        if (fd >= 0) ::close(fd);
        *status = refuse(path, why);
        return -1;
    }

    // Reads the whole store of a place into `store` (with its lines that do not parse when
    // `keep` is set). Needs no lock of the registry's: the file is replaced whole, never
    // changed in place.
    q_Int32 readAt(const std::string& path, const Place& at, bool keep, FileStore* store) {
        *store = FileStore();
        q_Int32 status = kRegOk;
        const int fd = openStore(path, at, &status);
        if (fd < 0) return status;
        std::vector<unsigned char> bytes;
        std::string why;
        const bool read = readWholeFile(fd, kMaxStoreBytes, &bytes, &why);
        ::close(fd);
        if (!read) return refuse(path, why);
        BadLines bad;
        if (!parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   keep, store, &bad)) {
            *store = FileStore();
            return refuse(path, "its first line is not \"TQXREG 1\"");
        }
        const std::string name = "TQX: registry store \"" + path + "\" ";
        for (const auto& [number, what] : bad.first)
            problem(name + "line " + std::to_string(number) + " passed over: " + what +
                    "; a later write keeps it as it stands");
        if (bad.count > bad.first.size())
            problem(name + "passed over " + std::to_string(bad.count - bad.first.size()) +
                    " more lines that do not parse; a later write keeps them as they stand");
        return kRegOk;
    }

    // Loads the store for reading. Under the lock.
    q_Int32 load(Store* store) {
        if (!useFile) {
            *store = memory;
            return kRegOk;
        }
        FileStore read;
        Place at;
        q_Int32 status = place(file, &at);
        if (status == kRegOk) status = readAt(file, at, false, &read);
        store->swap(read.keys);
        return status;
    }

    // Opens "<store>.lock" in the store's folder and takes it within kLockWait. The lock file
    // is the writer's own (mode 0600, owned by root or the user, never reached through a link),
    // so no other user can hold it. The descriptor, or -1 with the status.
    int takeLock(const std::string& path, const Place& at, q_Int32* status) {
        const std::string name = at.name + ".lock";
        const auto failed = [&](const std::string& why, q_Int32 answer) {
            problem("TQX: registry store \"" + path + "\" cannot be locked for writing: " + why);
            *status = answer;
            return -1;
        };
        const int fd = ::openat(at.folder, name.c_str(),
                                O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                0600);
        if (fd < 0) return failed(std::strerror(errno), writeStatus(errno));
        std::string distrust = openFileDistrust(fd);
        struct stat st;
        if (distrust.empty() && ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 &&
            ::fchmod(fd, 0600) != 0)  // one an older writer made readable by all
            distrust = "it may be opened by other users";
        if (!distrust.empty()) {
            ::close(fd);
            return failed(name + ": " + distrust, kRegIoFailed);
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        auto pause = std::chrono::milliseconds(1);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR) continue;
            const auto now = std::chrono::steady_clock::now();
            if (error != EWOULDBLOCK || now >= deadline) {
                ::close(fd);
                return failed(error == EWOULDBLOCK ? "another writer held it for longer than " +
                                                         std::to_string(kLockWait.count()) + " s"
                                                   : std::strerror(error),
                              kRegIoFailed);
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        return fd;
    }

    // Changes the file store named `path`: in its place as judged once, under its lock, from a
    // fresh read to the rename of the new store over the old. Runs without the registry's
    // lock.
    template <class Change>
    q_Int32 writeFile(const std::string& path, Change change) {
        Place at;
        q_Int32 status = place(path, &at);
        if (status != kRegOk) return status;
        // The store there is judged before anything is made beside it.
        const int fd = openStore(path, at, &status);
        if (status != kRegOk) return status;
        if (fd >= 0) {
            struct stat st;
            const bool readOnly = ::fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0;
            ::close(fd);
            if (readOnly) return kRegAccessDenied;
            if (::faccessat(at.folder, at.name.c_str(), W_OK, 0) != 0) return writeStatus(errno);
        }
        const int lockFd = takeLock(path, at, &status);
        if (lockFd < 0) return status;
        FileStore store;
        status = readAt(path, at, true, &store);
        if (status == kRegOk) status = change(store.keys);
        std::string text;
        if (status == kRegOk && !serialise(store, kMaxStoreBytes, &text)) status = kRegDiskFull;
        if (status == kRegDiskFull)
            problem("TQX: registry store \"" + path +
                    "\" not changed: the new store would be larger than the read limit of 64 MiB");
        if (status == kRegOk) status = replaceFile(at.folder, at.name, text);
        ::close(lockFd);  // and with it the lock
        return status;
    }

    // Runs a change on the store; `held` holds the lock. A file store is changed with the lock
    // let go (it is held again on return), so that readers here never wait for another process.
    template <class Change>
    q_Int32 modify(std::unique_lock<std::mutex>& held, Change change) {
        if (!useFile) return change(memory);
        const std::string path = file;
        held.unlock();
        const q_Int32 status = writeFile(path, change);
        held.lock();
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
        std::lock_guard<std::mutex> guard(r.problemLock);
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
    const std::size_t below = depthOf(subkey);
    const auto above = static_cast<std::size_t>(std::count(parent->begin(), parent->end(), L'\\'));
    if (below == kNoName || above + below > kMaxDepth) return kRegInvalidParameter;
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

namespace {

// Makes every key on `path` below `parent` that is not there yet, each spelled as it was first
// created, and answers the key `path` names. The file spells each key's whole path, so a deep
// path of long names is reckoned before anything is built: one whose new keys alone would pass
// the size a store may have is refused.
q_Int32 createPath(Store& store, const std::wstring& parent, const std::wstring& path,
                   Key** made) {
    std::size_t bytes = 0;
    for (std::size_t at = parent.size();;) {
        at = path.find(L'\\', at + 1);
        const std::size_t length = at == std::wstring::npos ? path.size() : at;
        if (store.count(fold(path.substr(0, length))) == 0) bytes += 8 * length + 3;
        if (bytes > kMaxStoreBytes) return kRegDiskFull;
        if (at == std::wstring::npos) break;
    }
    for (std::size_t at = parent.size();;) {
        at = path.find(L'\\', at + 1);
        const std::wstring prefix = path.substr(0, at);
        Key& k = store[fold(prefix)];
        if (k.path.empty()) k.path = prefix;
        if (at == std::wstring::npos) {
            *made = &k;
            return kRegOk;
        }
    }
}

void putValue(std::map<std::wstring, Value>& values, const std::wstring& name, q_UInt32 type,
              const q_UInt8* data, q_UInt32 size) {
    Value& v = values[fold(name)];
    if (v.name.empty()) v.name = name;
    v.type = type;
    v.data.assign(data, data + size);
}

}  // namespace

q_Int32 regCreateKey(RegKey root, const std::wstring& subkey, q_UInt32 access, RegKey* key) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::unique_lock<std::mutex> guard(r.lock);
    std::wstring parent, path;
    if (const q_Int32 status = startKeyCall(r, root, subkey, key, &parent, &path); status != kRegOk)
        return status;
    if (isSystemKey(fold(path))) return kRegAccessDenied;
    std::wstring created = path;
    const q_Int32 status = r.modify(guard, [&](Store& store) {
        // Every key on the path exists afterwards, each spelled as it was first created.
        Key* k = nullptr;
        const q_Int32 made = createPath(store, parent, path, &k);
        if (made == kRegOk) created = k->path;
        return made;
    });
    if (status != kRegOk) return status;
    *key = addHandle(r, created, wantsWrite(access));
    return kRegOk;
}

q_Int32 regSetKeyValue(RegKey root, const std::wstring& subkey, const std::wstring& name,
                       q_UInt32 type, const q_UInt8* data, q_UInt32 size) {
    if ((data == nullptr && size != 0) || !valueNameFits(name)) return kRegInvalidParameter;
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::unique_lock<std::mutex> guard(r.lock);
    RegKey unused = 0;
    std::wstring parent, path;
    if (const q_Int32 status = startKeyCall(r, root, subkey, &unused, &parent, &path);
        status != kRegOk)
        return status;
    if (auto it = r.open.find(root); it != r.open.end() && !it->second.writable)
        return kRegAccessDenied;
    if (isSystemKey(fold(path))) return kRegAccessDenied;
    return r.modify(guard, [&](Store& store) {
        Key* k = nullptr;
        const q_Int32 made = createPath(store, parent, path, &k);
        if (made == kRegOk) putValue(k->values, name, type, data, size);
        return made;
    });
}

namespace {

// Reads through an open key (or a root): `read` gets the key's folded path and the store, as
// loaded under the lock, and its answer is the call's.
template <class Read>
q_Int32 readThroughKey(RegKey key, Read read) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::lock_guard<std::mutex> guard(r.lock);
    std::wstring path;
    if (!parentPath(r, key, &path)) return kRegInvalidHandle;
    Store store;
    if (const q_Int32 status = r.load(&store); status != kRegOk) return status;
    return read(fold(path), store);
}

}  // namespace

q_Int32 regQueryValue(RegKey key, const std::wstring& name, q_UInt32* type, q_UInt8* data,
                      q_UInt32* size) {
    if ((data != nullptr && size == nullptr) || !valueNameFits(name)) return kRegInvalidParameter;
    return readThroughKey(key, [&](const std::wstring& folded, const Store& store) {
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
    });
}

namespace {

// Runs a change on the values of a key opened with write access.
template <class Change>
q_Int32 changeValues(RegKey key, Change change) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::unique_lock<std::mutex> guard(r.lock);
    auto it = r.open.find(key);
    if (it == r.open.end()) return rootName(key) ? kRegAccessDenied : kRegInvalidHandle;
    if (!it->second.writable) return kRegAccessDenied;
    const std::wstring path = fold(it->second.path);
    return r.modify(guard, [&](Store& store) {
        auto k = store.find(path);
        return k == store.end() ? kRegNotFound : change(k->second.values);
    });
}

}  // namespace

q_Int32 regSetValue(RegKey key, const std::wstring& name, q_UInt32 type, const q_UInt8* data,
                    q_UInt32 size) {
    if ((data == nullptr && size != 0) || !valueNameFits(name)) return kRegInvalidParameter;
    return changeValues(key, [&](std::map<std::wstring, Value>& values) {
        putValue(values, name, type, data, size);
        return kRegOk;
    });
}

q_Int32 regDeleteValue(RegKey key, const std::wstring& name) {
    if (!valueNameFits(name)) return kRegInvalidParameter;
    return changeValues(key, [&](std::map<std::wstring, Value>& values) {
        return values.erase(fold(name)) ? kRegOk : kRegNotFound;
    });
}

q_Int32 regListKeys(RegKey key, std::vector<RegListedKey>* keys) {
    if (keys == nullptr) return kRegInvalidParameter;
    keys->clear();
    return readThroughKey(key, [&](const std::wstring& folded, const Store& store) {
        const auto list = [&](const Key& k) {
            RegListedKey listed{k.path, {}};
            for (const auto& [vfolded, value] : k.values)
                listed.values.push_back(RegListedValue{value.name, value.type, value.data});
            keys->push_back(std::move(listed));
        };
        if (auto k = store.find(folded); k != store.end()) list(k->second);
        // The keys below it are those that start with its path and a "\\": one run of the map.
        const std::wstring below = folded + L'\\';
        for (auto k = store.lower_bound(below);
             k != store.end() && k->first.compare(0, below.size(), below) == 0; ++k)
            list(k->second);
        if (keys->empty() && !isRootPath(folded) && !isSystemKey(folded)) return kRegNotFound;
        return kRegOk;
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
        std::lock_guard<std::mutex> guard(r.problemLock);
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
