#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_internal.h"
#include "platform/module.h"
#include "platform/path_internal.h"
#include "platform/registry_internal.h"
#include "platform/signal_internal.h"

namespace tqx::platform {
namespace {

struct OpenKey {
    std::wstring path;  // full path, root name first
    bool writable = false;
};

wchar_t foldUnit(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

std::wstring fold(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = foldUnit(c);
    return out;
}

// Orders names as their folded forms order (every unit is at most U+10FFFF), without making them.
int compareFolded(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = foldUnit(a[i]), y = foldUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool startsFolded(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && compareFolded(text.substr(0, prefix.size()), prefix) == 0;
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

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of a name or data field: 8 digits a unit, 2 a byte, "-" for none.
std::size_t fieldLength(std::size_t count, std::size_t digits) {
    return count == 0 ? 1 : count * digits;
}

void putText(std::string& out, std::wstring_view text) {
    if (text.empty()) {
        out += '-';
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + 8 * text.size());
    char* to = &out[at];
    for (wchar_t c : text) {
        const auto code = static_cast<q_UInt32>(c);
        for (int shift = 28; shift >= 0; shift -= 4) *to++ = kHexDigits[code >> shift & 15];
    }
}

void putBytes(std::string& out, const q_UInt8* data, std::size_t size) {
    if (size == 0) {
        out += '-';
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + 2 * size);
    char* to = &out[at];
    for (std::size_t i = 0; i < size; ++i) {
        *to++ = kHexDigits[data[i] >> 4];
        *to++ = kHexDigits[data[i] & 15];
    }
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

// Appends a name field's text to `pool`; false (the pool as it was) when it does not parse.
bool getText(std::string_view field, std::vector<wchar_t>* pool) {
    if (field == "-") return true;
    if (field.empty() || field.size() % 8 != 0) return false;
    const std::size_t start = pool->size();
    for (std::size_t i = 0; i < field.size(); i += 8) {
        q_UInt32 code = 0;
        bool digits = true;
        for (std::size_t k = 0; k < 8 && digits; ++k) {
            unsigned v = 0;
            digits = hexValue(field[i + k], &v);
            code = code << 4 | v;
        }
        if (!digits || code > 0x10FFFF) {
            pool->resize(start);
            return false;
        }
        pool->push_back(static_cast<wchar_t>(code));
    }
    return true;
}

// Appends a data field's bytes to `pool`; false (the pool as it was) when it does not parse.
bool getBytes(std::string_view field, std::vector<q_UInt8>* pool) {
    if (field == "-") return true;
    if (field.size() % 2 != 0) return false;
    const std::size_t start = pool->size();
    pool->resize(start + field.size() / 2);
    q_UInt8* to = pool->data() + start;
    for (std::size_t i = 0; i < field.size(); i += 2) {
        unsigned hi, lo;
        if (!hexValue(field[i], &hi) || !hexValue(field[i + 1], &lo)) {
            pool->resize(start);
            return false;
        }
        *to++ = static_cast<q_UInt8>(hi << 4 | lo);
    }
    return true;
}

// A registry store is small; a file far larger is not one, and no write makes one.
constexpr std::size_t kMaxStoreBytes = std::size_t{64} << 20;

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
            const int order = i == end   ? 1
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
        std::wstring spelled = view().value(foldedKey, foldedName, &found)
                                   ? std::wstring(found.name)
                                   : name;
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

// Where a store's text goes: counted against a limit, and written to a descriptor a block at a
// time, so that the text is never held whole; with no descriptor, only counted, line by line,
// without being spelled out.
class TextOut {
  public:
    TextOut(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
    bool counting() const { return fd_ < 0; }
    std::string& text() { return text_; }
    void count(std::size_t bytes) { done_ += bytes; }
    // Whether `more` bytes still fit within the limit.
    bool fits(std::size_t more) const {
        return more <= limit_ && done_ + text_.size() <= limit_ - more;
    }
    // Writes out what is held once it is a block, or `all` of it; false once a write failed.
    bool pass(bool all = false) {
        if (error_ == 0 && (all || text_.size() >= kBlock)) {
            if (fd_ >= 0 && !writeAllTo(fd_, text_)) error_ = errno;
            done_ += text_.size();
            text_.clear();
        }
        return error_ == 0;
    }
    int error() const { return error_; }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    int fd_;
    std::size_t limit_, done_ = 0;
    std::string text_;
    int error_ = 0;
};

// Spells out a store and its changes as the file's text (or counts it); false when it would
// pass the limit (checked before each line grows it, so that a value too big for a store is
// never spelled out) or a write failed.
bool serialise(const FileStore& file, const Edit& edit, TextOut& to) {
    std::string& out = to.text();
    out += "TQXREG 1\n";
    out += file.keptAtTop;
    auto kept = file.keptAfter.begin();
    bool ok = true;
    StoreView{file, edit}.forEachKey(
        L"", false,
        [&](std::wstring_view path, const FileStore::Key* k, const EditedValues* changed) {
            if (!(ok = to.fits(8 * path.size() + 3))) return false;
            if (to.counting()) {
                to.count(3 + fieldLength(path.size(), 8));
            } else {
                out += "K ";
                putText(out, path);
                out += '\n';
            }
            StoreView{file, edit}.forEachValue(k, changed, [&](const StoreView::Found& v) {
                if (!ok || !(ok = to.fits(8 * v.name.size() + 2 * v.size + 20))) return;
                const std::string type = std::to_string(v.type);
                if (to.counting()) {
                    to.count(5 + type.size() + fieldLength(v.name.size(), 8) +
                             fieldLength(v.size, 2));
                    return;
                }
                out += "V " + type + ' ';
                putText(out, v.name);
                out += ' ';
                putBytes(out, v.data, v.size);
                out += '\n';
                ok = to.pass();
            });
            if (!ok || k == nullptr) return ok;
            const auto index = static_cast<q_UInt32>(k - file.keys.data());
            for (; kept != file.keptAfter.end() && kept->key == index; ++kept) {
                if (!(ok = to.fits(kept->length))) return false;
                if (to.counting())
                    to.count(kept->length);
                else
                    out.append(file.kept, kept->offset, kept->length);
            }
            return ok = to.pass();
        });
    return ok && to.fits(0) && to.pass(true);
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

// The type field of a value line.
bool getType(std::string_view type, q_UInt32* value) {
    if (type.empty() || type.size() > 10) return false;
    q_UInt64 t = 0;
    for (char c : type) {
        if (c < '0' || c > '9') return false;
        t = t * 10 + static_cast<q_UInt64>(c - '0');
    }
    if (t > 0xFFFFFFFFu) return false;
    *value = static_cast<q_UInt32>(t);
    return true;
}

// The lines of a file that did not parse: the first few with their line numbers, and how many.
struct BadLines {
    static constexpr std::size_t kNamed = 5;
    std::vector<std::pair<std::size_t, const char*>> first;
    std::size_t count = 0;
};

// The lines of a store file, read through its descriptor a block at a time (never whole), from
// its start at each pass: a line is seen as a view of the block, or of a copy of its pieces
// when it runs over a block's end. At most `limit` bytes are taken.
class FileLines {
  public:
    FileLines(int fd, std::size_t limit) : fd_(fd), limit_(limit) {
        // A small file needs no large block: one of its size and a byte to see its end, or a
        // few pages where it grows meanwhile.
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size >= 0 &&
            static_cast<std::uint64_t>(st.st_size) < kBlock)
            block_ = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 1 << 16);
    }

    // Calls line(number, text) for each line, counted from 1; false, with the reason, when the
    // file cannot be read or is larger than the limit.
    template <class Line>
    bool forEach(Line line) {
        const std::unique_ptr<char[]> block(new char[block_]);
        std::string& piece = piece_;  // a line over a block's end
        piece.clear();
        bool pieced = false;
        std::size_t number = 0;
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd_, block.get(), block_, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why_ = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
                return false;
            }
            if (n == 0) break;
            at += n;
            if (static_cast<std::uint64_t>(at) > limit_) {
                why_ = "it is larger than " + std::to_string(limit_) + " bytes";
                return false;
            }
            std::string_view rest(block.get(), static_cast<std::size_t>(n));
            for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
                if (pieced) {
                    piece.append(rest.substr(0, end));
                    line(++number, std::string_view(piece));
                    piece.clear();
                    pieced = false;
                } else {
                    line(++number, rest.substr(0, end));
                }
                rest.remove_prefix(end + 1);
            }
            piece.append(rest);
            pieced = pieced || !rest.empty();
        }
        if (pieced) line(++number, std::string_view(piece));
        return true;
    }
    const std::string& why() const { return why_; }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    int fd_;
    std::size_t limit_;
    std::size_t block_ = kBlock;
    std::string why_;
    std::string piece_;  // kept from pass to pass: a long line is made once
};

// Puts a parsed store in order: its keys by folded path, a key named twice made one (spelled
// as the last time, with the values of both), its values by key and folded name, of a name set
// twice the last. A file this library wrote is in order already and only checked.
void putInOrder(FileStore* file) {
    auto& keys = file->keys;
    auto& values = file->values;
    const auto keyBefore = [&](const FileStore::Key& a, const FileStore::Key& b) {
        return compareFolded(file->path(a), file->path(b)) < 0;
    };
    bool keysInOrder = true;
    for (std::size_t i = 1; i < keys.size() && keysInOrder; ++i)
        keysInOrder = keyBefore(keys[i - 1], keys[i]);
    if (!keysInOrder) {
        // Until the values are placed, firstValue holds the key's place in the file.
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i].firstValue = static_cast<q_UInt32>(i);
        std::sort(keys.begin(), keys.end(), [&](const FileStore::Key& a, const FileStore::Key& b) {
            const int order = compareFolded(file->path(a), file->path(b));
            return order != 0 ? order < 0 : a.firstValue < b.firstValue;
        });
        std::vector<q_UInt32> placed(keys.size());
        std::size_t made = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (made > 0 && !keyBefore(keys[made - 1], keys[i])) {
                const q_UInt32 was = keys[i].firstValue;
                keys[made - 1].path = keys[i].path;  // spelled as it was last
                keys[made - 1].pathLength = keys[i].pathLength;
                placed[was] = static_cast<q_UInt32>(made - 1);
                continue;
            }
            placed[keys[i].firstValue] = static_cast<q_UInt32>(made);
            keys[made++] = keys[i];
        }
        keys.resize(made);
        for (FileStore::Value& v : values) v.key = placed[v.key];
        for (FileStore::Kept& k : file->keptAfter) k.key = placed[k.key];
        std::stable_sort(file->keptAfter.begin(), file->keptAfter.end(),
                         [](const FileStore::Kept& a, const FileStore::Kept& b) {
                             return a.key < b.key;
                         });
    }
    const auto valueOrder = [&](const FileStore::Value& a, const FileStore::Value& b) {
        return a.key != b.key ? (a.key < b.key ? -1 : 1)
                              : compareFolded(file->name(a), file->name(b));
    };
    bool valuesInOrder = true;
    for (std::size_t i = 1; i < values.size() && valuesInOrder; ++i)
        valuesInOrder = valueOrder(values[i - 1], values[i]) < 0;
    if (!valuesInOrder) {
        // Of two values of one name the later has its name further on in the pool: the parse
        // makes a value named as the one just before it take that one's place, so two that
        // remain have a name between them, or a key's path.
        std::sort(values.begin(), values.end(),
                  [&](const FileStore::Value& a, const FileStore::Value& b) {
                      const int order = valueOrder(a, b);
                      return order != 0 ? order < 0 : a.name < b.name;
                  });
        std::size_t made = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (made > 0 && valueOrder(values[made - 1], values[i]) == 0)
                values[made - 1] = values[i];  // the last one set
            else
                values[made++] = values[i];
        }
        values.resize(made);
    }
    for (FileStore::Key& k : keys) k.firstValue = k.valueCount = 0;
    for (std::size_t i = values.size(); i-- > 0;) {
        FileStore::Key& k = keys[values[i].key];
        k.firstValue = static_cast<q_UInt32>(i);
        ++k.valueCount;
    }
}

// How a parse ended.
enum class Parsed { kStore, kNoStore, kUnread };

// Parses a store file. kNoStore when it is no store of this form at all (its first line is not
// the header), kUnread when it cannot be read (why() says why); otherwise every line that does
// not parse is counted, and kept when `keep` is set (a writer writes them back; a reader has no
// use for them). A first pass counts what the tables and pools will hold, so that each is made
// once at its size.
Parsed parse(FileLines& lines, bool keep, FileStore* file, BadLines* bad) {
    *file = FileStore();
    bool header = true;
    std::size_t keys = 0, values = 0, units = 0, data = 0;
    if (!lines.forEach([&](std::size_t number, std::string_view fields) {
            if (number == 1) header = fields == "TQXREG 1";
            const std::string_view tag = nextField(fields);
            if (number == 1 || !header) return;
            if (tag == "K") {
                ++keys;
                units += nextField(fields).size() / 8;
            } else if (tag == "V") {
                ++values;
                nextField(fields);
                units += nextField(fields).size() / 8;
                data += nextField(fields).size() / 2;
            }
        }))
        return Parsed::kUnread;
    if (!header) return Parsed::kNoStore;  // an empty file is an empty store
    file->keys.reserve(keys);
    file->values.reserve(values);
    file->text.reserve(units);
    file->bytes.reserve(data);
    constexpr q_UInt32 kNoKey = 0xFFFFFFFFu;
    q_UInt32 current = kNoKey;  // the key a value line belongs to
    q_UInt32 keptWith = kNoKey;  // the key a line that does not parse is kept with
    const bool read = lines.forEach([&](std::size_t number, std::string_view line) {
        if (number == 1) header = line == "TQXREG 1";  // again: the file may have changed
        if (number == 1 || line.empty()) return;
        std::string_view fields = line;
        const std::string_view tag = nextField(fields);
        const char* problem = nullptr;
        if (tag == "K") {
            FileStore::Key k;
            k.path = static_cast<q_UInt32>(file->text.size());
            if (!getText(nextField(fields), &file->text) || file->text.size() == k.path) {
                problem = "a key line whose name does not parse";
                current = kNoKey;  // its values belong to no key that can be read
            } else {
                k.pathLength = static_cast<q_UInt32>(file->text.size() - k.path);
                current = keptWith = static_cast<q_UInt32>(file->keys.size());
                file->keys.push_back(k);
            }
        } else if (tag == "V") {
            FileStore::Value v;
            v.key = current;
            v.name = static_cast<q_UInt32>(file->text.size());
            v.data = static_cast<q_UInt32>(file->bytes.size());
            const std::string_view type = nextField(fields), name = nextField(fields),
                                   value = nextField(fields);
            if (current == kNoKey) {
                problem = "a value line outside any key that could be read";
            } else if (value.empty() || !getType(type, &v.type) ||
                       !getText(name, &file->text)) {
                problem = "a value line that does not parse";
            } else if (!getBytes(value, &file->bytes)) {
                file->text.resize(v.name);
                problem = "a value line that does not parse";
            } else {
                v.nameLength = static_cast<q_UInt32>(file->text.size() - v.name);
                v.dataLength = static_cast<q_UInt32>(file->bytes.size() - v.data);
                auto& all = file->values;
                if (!all.empty() && all.back().key == current &&
                    compareFolded(file->name(all.back()), file->name(v)) == 0)
                    all.back() = v;  // set again straight away: the last one counts
                else
                    all.push_back(v);
            }
        } else {
            problem = "a line of no known kind";
        }
        if (problem) {
            if (keep && keptWith == kNoKey) {
                file->keptAtTop.append(line);
                file->keptAtTop += '\n';
            } else if (keep) {
                auto& after = file->keptAfter;
                if (after.empty() || after.back().key != keptWith)
                    after.push_back({keptWith, static_cast<q_UInt32>(file->kept.size()), 0});
                file->kept.append(line);
                file->kept += '\n';
                after.back().length = static_cast<q_UInt32>(file->kept.size() - after.back().offset);
            }
            if (bad->first.size() < BadLines::kNamed) bad->first.emplace_back(number, problem);
            ++bad->count;
        }
    });
    if (!read || !header) {
        *file = FileStore();
        return read ? Parsed::kNoStore : Parsed::kUnread;
    }
    putInOrder(file);
    return Parsed::kStore;
}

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

// Replaces the file `name` of the folder with what write(fd) writes (false with errno when it
// fails): a temporary file in the same folder,
// flushed, renamed over it, and the folder flushed. The old file stays as it was unless the
// rename happened. A file-size limit fails the write (EFBIG) in place of ending the process.
// A failure says in `why` what became of the store, which step failed and why.
template <class Write>
q_Int32 replaceFile(int folder, const std::string& name, Write write, std::string* why) {
    const std::string prefix = besideName(folder, ".", name, ".new-", 6);
    removeStaleCopies(folder, prefix);
    std::string temporary;
    const int fd = createTemporaryIn(folder, prefix, 0600, &temporary);
    if (fd < 0) {
        const int error = errno;
        *why = error == ENAMETOOLONG
                   ? "not changed: the store's name is too long for its temporary copy"
                   : "not changed: its temporary copy cannot be made: " +
                         std::string(std::strerror(error));
        return writeStatus(error);
    }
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
        ok = write(fd);
        if (!ok && errno == EFBIG) held.takeBack();
    }
    ok = ok && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    const char* step = "not changed: the new store cannot be written";
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        error = errno;
        step = "not changed: the new store cannot take the old one's place";
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        *why = step + std::string(": ") + std::strerror(error);
        return writeStatus(error);
    }
    if (::fsync(folder) != 0 && errno != EINVAL) {  // some cannot
        error = errno;
        *why = "changed, but its folder cannot be flushed to disk: " +
               std::string(std::strerror(error));
        return writeStatus(error);
    }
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

    // Reads the store file open on `fd` (judged) into `store`, with its lines that do not parse
    // when `keep` is set.
    q_Int32 readFrom(const std::string& path, int fd, bool keep, FileStore* store) {
        FileLines lines(fd, kMaxStoreBytes);
        BadLines bad;
        const Parsed parsed = parse(lines, keep, store, &bad);
        if (parsed == Parsed::kUnread) return refuse(path, lines.why());
        if (parsed == Parsed::kNoStore) return refuse(path, "its first line is not \"TQXREG 1\"");
        const std::string name = "TQX: registry store \"" + path + "\" ";
        for (const auto& [number, what] : bad.first)
            problem(name + "line " + std::to_string(number) + " passed over: " + what +
                    "; a later write keeps it as it stands");
        if (bad.count > bad.first.size())
            problem(name + "passed over " + std::to_string(bad.count - bad.first.size()) +
                    " more lines that do not parse; a later write keeps them as they stand");
        return kRegOk;
    }

    // Reads the whole store of a place into `store`. Needs no lock of the registry's: the file
    // is replaced whole, never changed in place.
    q_Int32 readAt(const std::string& path, const Place& at, bool keep, FileStore* store) {
        *store = FileStore();
        q_Int32 status = kRegOk;
        const int fd = openStore(path, at, &status);
        if (fd < 0) return status;
        status = readFrom(path, fd, keep, store);
        ::close(fd);
        return status;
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
        Place at;
        q_Int32 status = place(file, &at);
        const int fd = status == kRegOk ? openStore(file, at, &status) : -1;
        if (fd < 0) {
            forget();
            return status;  // kRegOk: no store there yet
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        Identity id;
        if (known)
            id = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        if (known && !cachedFile.empty() && cachedFile == file && cachedAs == id) {
            ::close(fd);
            *base = &cached;
            return kRegOk;
        }
        forget();  // before the new one is read: one store in memory at a time
        ++reads;
        status = readFrom(file, fd, false, &cached);
        ::close(fd);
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

    // Opens "<store>.lock" in the store's folder (of a name too long for that, the shortened
    // form besideName gives) and takes it within kLockWait. The lock file
    // is the writer's own (mode 0600, owned by root or the user, never reached through a link),
    // so no other user can hold it. The descriptor, or -1 with the status.
    int takeLock(const std::string& path, const Place& at, q_Int32* status) {
        const std::string name = besideName(at.folder, "", at.name, ".lock");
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
        Edit edit;
        status = readAt(path, at, true, &store);
        if (status == kRegOk) {
            StoreChange changing{store, edit};
            status = change(changing);
        }
        // Counted out first, so that a store too big is refused before anything is written.
        if (TextOut counted(-1, kMaxStoreBytes);
            status == kRegOk && !serialise(store, edit, counted))
            status = kRegDiskFull;
        if (status == kRegDiskFull)
            problem("TQX: registry store \"" + path +
                    "\" not changed: the new store would be larger than the read limit of 64 MiB");
        std::string why;
        if (status == kRegOk)
            status = replaceFile(
                at.folder, at.name,
                [&](int to) {
                    TextOut out(to, kMaxStoreBytes);
                    if (serialise(store, edit, out)) return true;
                    errno = out.error() != 0 ? out.error() : EIO;
                    return false;
                },
                &why);
        ::close(lockFd);  // and with it the lock
        if (!why.empty()) problem("TQX: registry store \"" + path + "\" " + why);
        return status;
    }

    // Runs a change on the store; `held` holds the lock. A file store is changed with the lock
    // let go (it is held again on return), so that readers here never wait for another process.
    template <class Change>
    q_Int32 modify(std::unique_lock<std::mutex>& held, Change change) {
        if (!useFile) {
            static const FileStore kNoStore;
            StoreChange changing{kNoStore, memory};
            return change(changing);
        }
        const std::string path = file;
        held.unlock();
        const q_Int32 status = writeFile(path, change);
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

// The system's "~MHz" of a processor key, as a DWORD's bytes.
std::optional<EditedValue> systemValue(const std::wstring& folded, const std::wstring& name) {
    if (!isSystemKey(folded) || folded.size() <= kProcessorKeys.size() || fold(name) != L"~mhz")
        return std::nullopt;
    const auto mhz = processorMHz();
    if (!mhz) return std::nullopt;
    EditedValue value;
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
        const std::optional<EditedValue> system =
            have ? std::nullopt : systemValue(folded, name);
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
                listed.values.push_back(RegListedValue{std::wstring(v.name), v.type,
                                                       std::vector<q_UInt8>(v.data, v.data + v.size)});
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
