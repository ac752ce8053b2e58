// The registry's file store inside the library, a job a file: the store in memory (here), its
// text form (registry_text.cpp), the parse of its file (registry_parse.cpp), its place and the
// trust rules it stands under (registry_place.cpp), its locked write (registry_write.cpp) and
// the public calls over it (registry.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tqx/platform/ownedfd.h>
#include <tqx/platform/registry.h>

namespace tqx::platform {

// ---- Names (registry_names.cpp) -------------------------------------------------------------
// Key paths and value names compare without regard to ASCII case.

inline wchar_t foldUnit(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline std::wstring fold(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = foldUnit(c);
    return out;
}

// Orders names as their folded forms order (every unit is at most U+10FFFF), without making them.
inline int compareFolded(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = foldUnit(a[i]), y = foldUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

inline bool startsFolded(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() &&
           compareFolded(text.substr(0, prefix.size()), prefix) == 0;
}

// Joins a parent path and a subkey, dropping empty elements (leading, trailing or doubled "\").
std::wstring joinPath(const std::wstring& parent, const std::wstring& subkey);

// The names the store takes, as the Windows registry bounds them, counted in UTF-16 units: one
// key's name (a step of a path) at most 255, a value's name at most 16 383, and a key at most
// 512 keys deep below its root; and every character one the file can carry (up to U+10FFFF). A
// name past these is refused before anything is built from it.
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::size_t kNoName = std::wstring::npos;

// Whether a value's name is one the store takes.
bool valueNameFits(const std::wstring& name);
// How many keys deep a path goes (its empty steps dropped, as joinPath drops them), or kNoName
// when one of its names does not fit.
std::size_t depthOf(std::wstring_view path);

// A registry store is small; a file far larger is not one, and no write makes one.
inline constexpr std::size_t kMaxStoreBytes = std::size_t{64} << 20;

static_assert(kMaxStoreBytes < 0xFFFFFFFFu, "the store's offsets are 32 bits");

// ---- The store in memory ------------------------------------------------------------------
// A store read from its file is held in a compact form whose size follows the file's: its texts
// in one pool and its data in another, and flat tables of keys (in the order of their folded
// paths) and of values (each key's together, in the order of their folded names) that point
// into them, so that a key or a value costs a few words beside its own characters and bytes.
// Offsets are 32 bits: a file holds at most kMaxStoreBytes.

struct FileStore {
    struct Key {
        q_UInt32 path = 0, pathLength = 0;
        q_UInt32 firstValue = 0, valueCount = 0;
    };
    struct Value {
        q_UInt32 key = 0;  // its key's index
        q_UInt32 type = kRegNone;
        q_UInt32 name = 0, nameLength = 0;
        q_UInt32 data = 0, dataLength = 0;
    };
    // Lines after a key's values that did not parse, kept to be written back as they stand.
    struct Kept {
        q_UInt32 key = 0, offset = 0, length = 0;
    };
    std::vector<wchar_t> text;
    std::vector<q_UInt8> bytes;
    std::vector<Key> keys;
    std::vector<Value> values;
    std::string keptAtTop;  // lines before any key that did not parse
    std::string kept;
    std::vector<Kept> keptAfter;  // in the order of their keys, a key's in the file's order

    std::wstring_view path(const Key& k) const { return {text.data() + k.path, k.pathLength}; }
    std::wstring_view name(const Value& v) const { return {text.data() + v.name, v.nameLength}; }
    const q_UInt8* data(const Value& v) const { return bytes.data() + v.data; }

    // The first key whose folded path is not before `folded`.
    std::size_t lowerBound(std::wstring_view folded) const {
        return static_cast<std::size_t>(
            std::partition_point(keys.begin(), keys.end(),
                                 [&](const Key& k) { return compareFolded(path(k), folded) < 0; }) -
            keys.begin());
    }
    const Key* find(std::wstring_view folded) const {
        const std::size_t at = lowerBound(folded);
        return at < keys.size() && compareFolded(path(keys[at]), folded) == 0 ? &keys[at] : nullptr;
    }
    const Value* findValue(const Key& k, std::wstring_view foldedName) const {
        const auto first = values.begin() + k.firstValue, last = first + k.valueCount;
        const auto at = std::partition_point(
            first, last, [&](const Value& v) { return compareFolded(name(v), foldedName) < 0; });
        return at != last && compareFolded(name(*at), foldedName) == 0 ? &*at : nullptr;
    }
};

// Changes over a store, kept apart from it until they are written: the keys made (those the
// store does not have, by folded path, with their spelling) and the values set or removed, by
// folded key path and folded name. The memory store is a set of changes over an empty store.
struct EditedValue {
    std::wstring name;  // as first set
    q_UInt32 type = kRegNone;
    std::vector<q_UInt8> data;
    bool removed = false;  // hides the store's value of that name
};
using EditedValues = std::map<std::wstring, EditedValue>;
struct Edit {
    std::map<std::wstring, std::wstring> keys;
    std::map<std::wstring, EditedValues> values;
    void clear() {
        keys.clear();
        values.clear();
    }
};

// A store with changes over it: what every call reads and changes.
struct StoreView {
    const FileStore& base;
    const Edit& edit;

    // The key's path as first created, or false when there is no such key.
    bool keyPath(std::wstring_view folded, std::wstring* spelled) const {
        if (const FileStore::Key* k = base.find(folded)) {
            if (spelled) spelled->assign(base.path(*k));
            return true;
        }
        const auto it = edit.keys.find(std::wstring(folded));
        if (it == edit.keys.end()) return false;
        if (spelled) *spelled = it->second;
        return true;
    }

    // A value as found: its name as first set, type and data.
    struct Found {
        std::wstring_view name;
        q_UInt32 type = kRegNone;
        const q_UInt8* data = nullptr;
        std::size_t size = 0;
    };
    bool value(const std::wstring& foldedKey, const std::wstring& foldedName, Found* found) const {
        if (const auto k = edit.values.find(foldedKey); k != edit.values.end())
            if (const auto v = k->second.find(foldedName); v != k->second.end()) {
                if (v->second.removed) return false;
                *found = Found{v->second.name, v->second.type, v->second.data.data(),
                               v->second.data.size()};
                return true;
            }
        const FileStore::Key* k = base.find(foldedKey);
        const FileStore::Value* v = k ? base.findValue(*k, foldedName) : nullptr;
        if (v == nullptr) return false;
        *found = Found{base.name(*v), v->type, base.data(*v), v->dataLength};
        return true;
    }

    // Visits the values of a key (its store entry, its changes; either may be null) in the
    // order of their folded names: visit(found).
    template <class Visit>
    void forEachValue(const FileStore::Key* k, const EditedValues* changed, Visit visit) const {
        std::size_t i = k ? k->firstValue : 0;
        const std::size_t end = k ? i + k->valueCount : 0;
        auto c = changed ? changed->begin() : EditedValues::const_iterator();
        const auto cEnd = changed ? changed->end() : EditedValues::const_iterator();
        while (i < end || c != cEnd) {
            const int order = i == end    ? 1
                              : c == cEnd ? -1
                                          : compareFolded(base.name(base.values[i]), c->first);
            if (order < 0) {
                const FileStore::Value& v = base.values[i++];
                visit(Found{base.name(v), v.type, base.data(v), v.dataLength});
                continue;
            }
            if (order == 0) ++i;  // changed
            if (!c->second.removed)
                visit(Found{c->second.name, c->second.type, c->second.data.data(),
                            c->second.data.size()});
            ++c;
        }
    }

    // Visits the key `folded` names (exact) or every key whose folded path starts with it, in
    // the order of their folded paths: visit(path, store entry or null, changed values or null).
    // False as soon as a visit answers false.
    template <class Visit>
    bool forEachKey(std::wstring_view folded, bool exact, Visit visit) const {
        const auto within = [&](std::wstring_view p) {
            return exact ? compareFolded(p, folded) == 0 : startsFolded(p, folded);
        };
        std::size_t i = base.lowerBound(folded);
        auto e = edit.keys.lower_bound(std::wstring(folded));
        auto c = edit.values.lower_bound(std::wstring(folded));
        for (;;) {
            const bool inBase = i < base.keys.size() && within(base.path(base.keys[i]));
            const bool inEdit = e != edit.keys.end() && within(e->first);
            if (!inBase && !inEdit) return true;
            // Keys the changes made are never keys of the store.
            const bool fromBase =
                inBase && (!inEdit || compareFolded(base.path(base.keys[i]), e->first) < 0);
            const std::wstring_view path = fromBase ? base.path(base.keys[i]) : e->second;
            const std::wstring_view key = fromBase ? path : std::wstring_view(e->first);
            while (c != edit.values.end() && compareFolded(c->first, key) < 0) ++c;
            const EditedValues* changed =
                c != edit.values.end() && compareFolded(c->first, key) == 0 ? &c->second : nullptr;
            if (!visit(path, fromBase ? &base.keys[i] : nullptr, changed)) return false;
            if (fromBase)
                ++i;
            else
                ++e;
        }
    }
};

// Changes a store through its set of changes.
struct StoreChange {
    const FileStore& base;
    Edit& edit;
    StoreView view() const { return StoreView{base, edit}; }
    bool hasKey(const std::wstring& folded) const { return view().keyPath(folded, nullptr); }
    void addKey(const std::wstring& folded, const std::wstring& spelled) {
        edit.keys.emplace(folded, spelled);
    }
    void putValue(const std::wstring& foldedKey, const std::wstring& name, q_UInt32 type,
                  const q_UInt8* data, q_UInt32 size) {
        const std::wstring foldedName = fold(name);
        StoreView::Found found;
        // A value keeps the name it was first set with.
        std::wstring spelled =
            view().value(foldedKey, foldedName, &found) ? std::wstring(found.name) : name;
        EditedValue& v = edit.values[foldedKey][foldedName];
        v.name = std::move(spelled);
        v.type = type;
        v.data.assign(data, data + size);
        v.removed = false;
    }
    bool removeValue(const std::wstring& foldedKey, const std::wstring& foldedName) {
        StoreView::Found found;
        if (!view().value(foldedKey, foldedName, &found)) return false;
        const FileStore::Key* k = base.find(foldedKey);
        if (k && base.findValue(*k, foldedName)) {
            edit.values[foldedKey][foldedName].removed = true;
            return true;
        }
        auto it = edit.values.find(foldedKey);
        it->second.erase(foldedName);
        if (it->second.empty()) edit.values.erase(it);
        return true;
    }
};

// ---- Backing file -------------------------------------------------------------------------
// Text lines: "TQXREG 1", then "K <path>" opening a key and "V <type> <name> <data>" for its
// values. Names are written as 8-digit hex code units, data as hex bytes: nothing needs escaping.

// ---- The system's processor keys (registry_names.cpp) ---------------------------------------
// "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\<n>" of the local-machine root: provided by
// the system, read-only, with the keys above them.

// True for the processor keys and the keys above them (a folded path).
bool isSystemKey(const std::wstring& folded);
// The system's "~MHz" of a processor key, as a DWORD's bytes.
std::optional<EditedValue> systemValue(const std::wstring& folded, const std::wstring& name);

// ---- Its text form (registry_text.cpp) ------------------------------------------------------

// Whether a store with its changes, spelled out, stays within kMaxStoreBytes: counted line by
// line, never spelled out whole.
bool storeFits(const FileStore& file, const Edit& edit);
// Writes a store with its changes to `fd` a block at a time; false with errno when a write fails
// or the text would pass kMaxStoreBytes.
bool writeStore(int fd, const FileStore& file, const Edit& edit);

// ---- Its parse (registry_parse.cpp) ---------------------------------------------------------

// The lines of a file that did not parse: the first few with their line numbers, and how many.
struct BadLines {
    static constexpr std::size_t kNamed = 5;
    std::vector<std::pair<std::size_t, const char*>> first;
    std::size_t count = 0;
};

// How a parse ended.
enum class Parsed { kStore, kNoStore, kUnread };

// Parses the store file open on `fd` a block at a time into `file`. kNoStore when it is no store
// of this form at all (its first line is not the header), kUnread when it cannot be read or
// passes kMaxStoreBytes (`why` says why); otherwise every line that does not parse is counted in
// `bad`, and kept when `keep` is set (a writer writes them back; a reader has no use for them).
Parsed parseStore(int fd, bool keep, FileStore* file, BadLines* bad, std::string* why);

// ---- Its place (registry_place.cpp) ---------------------------------------------------------

// Says a problem of the store once (registry.cpp), outside the registry's lock.
void registryProblem(const std::string& text);

// The store's place for one call: the folder it stands in, judged by the rules driver modules
// follow and opened once, and the store file's name in it. Whatever the call does there (read,
// lock, write, rename, clean up) goes through that descriptor, so that a link on the path
// switched meanwhile cannot take any of it elsewhere.
struct StorePlace {
    OwnedFd folder;
    std::string name;
};

// Says that the store named `path` cannot be read, and why: kRegBadStore.
q_Int32 refuseStore(const std::string& path, const std::string& why);

// Finds where the store named `path` stands: its folder must be trusted, and a link in the
// store's place counts as the file it leads to, which must stand in a trusted folder too (a
// change goes to that file, so that the link stays). kRegBadStore, with the reason said, for a
// place that must not be used: nothing is then made or changed there.
q_Int32 placeStore(const std::string& path, StorePlace* at);

// Opens the store file of a place to read it (not waiting, not through a link) and judges it by
// that descriptor: the descriptor, none with kRegOk when no store stands there yet, or none with
// kRegBadStore and the reason said.
OwnedFd openStore(const std::string& path, const StorePlace& at, q_Int32* status);

// Reads the store file open on `fd` (judged) into `store`, with its lines that do not parse when
// `keep` is set; the lines passed over are said.
q_Int32 readStore(const std::string& path, int fd, bool keep, FileStore* store);

// ---- Its locked write (registry_write.cpp) --------------------------------------------------

// A change of the store, made on a fresh read of it: its status is the write's.
using StoreEdit = std::function<q_Int32(StoreChange&)>;

// Changes the file store named `path`: in its place as judged once, under its lock, from a fresh
// read to the rename of the new store over the old. Runs without the registry's lock.
q_Int32 writeStoreFile(const std::string& path, const StoreEdit& change);

}  // namespace tqx::platform
