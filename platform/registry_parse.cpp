// The registry's file store read back: its lines a block at a time, parsed into the store in
// memory and put in order, the lines that do not parse counted and, for a writer, kept.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <tqx/platform/internal/regstore.h>

namespace tqx::platform {
namespace {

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
        std::stable_sort(
            file->keptAfter.begin(), file->keptAfter.end(),
            [](const FileStore::Kept& a, const FileStore::Kept& b) { return a.key < b.key; });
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
    q_UInt32 current = kNoKey;   // the key a value line belongs to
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
            } else if (value.empty() || !getType(type, &v.type) || !getText(name, &file->text)) {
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
                after.back().length =
                    static_cast<q_UInt32>(file->kept.size() - after.back().offset);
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

}  // namespace

Parsed parseStore(int fd, bool keep, FileStore* file, BadLines* bad, std::string* why) {
    FileLines lines(fd, kMaxStoreBytes);
    const Parsed parsed = parse(lines, keep, file, bad);
    if (parsed == Parsed::kUnread) *why = lines.why();
    return parsed;
}

}  // namespace tqx::platform
