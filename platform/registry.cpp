// The registry's public calls: the process's choice of store, its open keys, the file store kept
// as last read, and each call's read or change of the store (internal/regstore.h has the rest).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <tqx/platform/internal/registry.h>
#include <tqx/platform/internal/regstore.h>
#include <tqx/platform/registry.h>

namespace tqx::platform {
namespace {

struct OpenKey {
    std::wstring path;  // full path, root name first
    bool writable = false;
};

// A file whose permission bits grant no write access is read-only for every user, whatever
// the process's privileges.
bool fileIsReadOnly(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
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
    Edit memory;  // the memory store: changes over no store
    std::map<RegKey, OpenKey> open;
    // The file store as last read for reading, kept while its file is the same one, unchanged.
    FileStore cached;
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{}, changed{};
        bool operator==(const Identity& o) const {
            return device == o.device && inode == o.inode && size == o.size &&
                   modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                   changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
        }
    } cachedAs;
    std::string cachedFile;  // empty: nothing kept
    std::atomic<std::size_t> reads{0};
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

    void forget() {
        cached = FileStore();
        cachedFile.clear();
    }

    // A file changed this long before it is read is kept as read: a later change, even within
    // the tick of a coarse file-system clock, gives it another modification time. One changed
    // more recently is read again at each call.
    static constexpr time_t kSettled = 2;

    // The store for reading: the memory store, or the file store, judged in its place and
    // opened at each call, and read again only when it is no longer the file last read (its
    // device, inode, size, modification and change times). Under the lock; what it answers is
    // valid while the lock is held.
    q_Int32 load(const FileStore** base, const Edit** edit) {
        static const FileStore kNoStore;
        static const Edit kNoEdit;
        *base = &kNoStore;
        *edit = useFile ? &kNoEdit : &memory;
        if (!useFile) return kRegOk;
        StorePlace at;
        q_Int32 status = placeStore(file, &at);
        const OwnedFd fd = status == kRegOk ? openStore(file, at, &status) : OwnedFd();
        if (!fd) {
            forget();
            return status;  // kRegOk: no store there yet
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct stat st;
        const bool known = ::fstat(fd.get(), &st) == 0;
        Identity id;
        if (known) id = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        if (known && !cachedFile.empty() && cachedFile == file && cachedAs == id) {
            *base = &cached;
            return kRegOk;
        }
        forget();  // before the new one is read: one store in memory at a time
        ++reads;
        status = readStore(file, fd.get(), false, &cached);
        if (status != kRegOk) {
            forget();
            return status;
        }
        if (known && st.st_mtim.tv_sec < now.tv_sec - kSettled) {
            cachedFile = file;
            cachedAs = id;
        }
        *base = &cached;
        return kRegOk;
    }

    // Runs a change on the store; `held` holds the lock. A file store is changed with the lock
    // let go (it is held again on return), so that readers here never wait for another process.
    q_Int32 modify(std::unique_lock<std::mutex>& held, const StoreEdit& change) {
        if (!useFile) {
            static const FileStore kNoStore;
            StoreChange changing{kNoStore, memory};
            return change(changing);
        }
        const std::string path = file;
        held.unlock();
        const q_Int32 status = writeStoreFile(path, change);
        held.lock();
        forget();  // the file changed, or may have
        return status;
    }

    bool storeIsReadOnly() const { return useFile && fileIsReadOnly(file); }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registryProblem(const std::string& text) {
    registry().problem(text);
}

namespace {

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
    const FileStore* base = nullptr;
    const Edit* edit = nullptr;
    if (const q_Int32 status = r.load(&base, &edit); status != kRegOk) return status;
    std::wstring spelled;
    const bool found = StoreView{*base, *edit}.keyPath(folded, &spelled);
    const bool stored = found || isRootPath(folded);
    if (!stored && !isSystemKey(folded)) return kRegNotFound;
    if (write && (r.storeIsReadOnly() || !stored)) return kRegAccessDenied;
    *key = addHandle(r, found ? spelled : path, write);
    return kRegOk;
}

namespace {

// Makes every key on `path` below `parent` that is not there yet, each spelled as it was first
// created, and answers the key's spelling in `made`. The file spells each key's whole path, so
// a deep path of long names is reckoned before anything is built: one whose new keys alone
// would pass the size a store may have is refused.
q_Int32 createPath(StoreChange& store, const std::wstring& parent, const std::wstring& path,
                   std::wstring* made) {
    std::size_t bytes = 0;
    for (std::size_t at = parent.size();;) {
        at = path.find(L'\\', at + 1);
        const std::size_t length = at == std::wstring::npos ? path.size() : at;
        if (!store.hasKey(fold(std::wstring_view(path).substr(0, length)))) bytes += 8 * length + 3;
        if (bytes > kMaxStoreBytes) return kRegDiskFull;
        if (at == std::wstring::npos) break;
    }
    for (std::size_t at = parent.size();;) {
        at = path.find(L'\\', at + 1);
        const std::wstring prefix = path.substr(0, at);
        const std::wstring folded = fold(prefix);
        if (!store.hasKey(folded)) store.addKey(folded, prefix);
        if (at == std::wstring::npos) {
            store.view().keyPath(folded, made);
            return kRegOk;
        }
    }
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
    // Every key on the path exists afterwards, each spelled as it was first created.
    const q_Int32 status = r.modify(
        guard, [&](StoreChange& store) { return createPath(store, parent, path, &created); });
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
    return r.modify(guard, [&](StoreChange& store) {
        std::wstring made;
        const q_Int32 status = createPath(store, parent, path, &made);
        if (status == kRegOk) store.putValue(fold(path), name, type, data, size);
        return status;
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
    const FileStore* base = nullptr;
    const Edit* edit = nullptr;
    if (const q_Int32 status = r.load(&base, &edit); status != kRegOk) return status;
    return read(fold(path), StoreView{*base, *edit});
}

}  // namespace

q_Int32 regQueryValue(RegKey key, const std::wstring& name, q_UInt32* type, q_UInt8* data,
                      q_UInt32* size) {
    if ((data != nullptr && size == nullptr) || !valueNameFits(name)) return kRegInvalidParameter;
    return readThroughKey(key, [&](const std::wstring& folded, const StoreView& store) {
        StoreView::Found found;
        bool have = false;
        if (store.keyPath(folded, nullptr))
            have = store.value(folded, fold(name), &found);
        else if (!isRootPath(folded) && !isSystemKey(folded))
            return kRegNotFound;  // the key went away after it was opened
        const std::optional<EditedValue> system = have ? std::nullopt : systemValue(folded, name);
        if (system)
            found = StoreView::Found{system->name, system->type, system->data.data(),
                                     system->data.size()};
        else if (!have)
            return kRegNotFound;
        const q_UInt32 needed = static_cast<q_UInt32>(found.size);
        if (type != nullptr) *type = found.type;
        if (data != nullptr) {
            if (*size < needed) {
                *size = needed;
                return kRegMoreData;
            }
            if (needed != 0) std::memcpy(data, found.data, needed);
        }
        if (size != nullptr) *size = needed;
        return kRegOk;
    });
}

namespace {

// Runs a change on the values of a key opened with write access: change(store, folded path).
template <class Change>
q_Int32 changeValues(RegKey key, Change change) {
    Registry& r = registry();
    ProblemsAfterUnlock after;
    std::unique_lock<std::mutex> guard(r.lock);
    auto it = r.open.find(key);
    if (it == r.open.end()) return rootName(key) ? kRegAccessDenied : kRegInvalidHandle;
    if (!it->second.writable) return kRegAccessDenied;
    const std::wstring path = fold(it->second.path);
    return r.modify(guard, [&](StoreChange& store) {
        return store.hasKey(path) ? change(store, path) : kRegNotFound;
    });
}

}  // namespace

q_Int32 regSetValue(RegKey key, const std::wstring& name, q_UInt32 type, const q_UInt8* data,
                    q_UInt32 size) {
    if ((data == nullptr && size != 0) || !valueNameFits(name)) return kRegInvalidParameter;
    return changeValues(key, [&](StoreChange& store, const std::wstring& path) {
        store.putValue(path, name, type, data, size);
        return kRegOk;
    });
}

q_Int32 regDeleteValue(RegKey key, const std::wstring& name) {
    if (!valueNameFits(name)) return kRegInvalidParameter;
    return changeValues(key, [&](StoreChange& store, const std::wstring& path) {
        return store.removeValue(path, fold(name)) ? kRegOk : kRegNotFound;
    });
}

q_Int32 regListKeys(RegKey key, std::vector<RegListedKey>* keys) {
    if (keys == nullptr) return kRegInvalidParameter;
    keys->clear();
    return readThroughKey(key, [&](const std::wstring& folded, const StoreView& store) {
        const auto list = [&](std::wstring_view path, const FileStore::Key* k,
                              const EditedValues* changed) {
            RegListedKey listed{std::wstring(path), {}};
            store.forEachValue(k, changed, [&](const StoreView::Found& v) {
                listed.values.push_back(RegListedValue{
                    std::wstring(v.name), v.type, std::vector<q_UInt8>(v.data, v.data + v.size)});
            });
            keys->push_back(std::move(listed));
            return true;
        };
        store.forEachKey(folded, true, list);
        // The keys below it are those that start with its path and a "\\": one run of the table.
        store.forEachKey(folded + L'\\', false, list);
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
    r.forget();
}

void registryUseMemory() {
    registryUseFile(std::string());
}

std::size_t registryFileReads() {
    return registry().reads.load();
}

}  // namespace tqx::platform