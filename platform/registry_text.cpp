// The registry's file store as text: each key and value spelled out line by line, and counted
// against the size a store may have before any of it is written.
#include <cerrno>
#include <string>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/regstore.h>

namespace tqx::platform {
namespace {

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

}  // namespace

bool storeFits(const FileStore& file, const Edit& edit) {
    TextOut counted(-1, kMaxStoreBytes);
    return serialise(file, edit, counted);
}

bool writeStore(int fd, const FileStore& file, const Edit& edit) {
    TextOut out(fd, kMaxStoreBytes);
    if (serialise(file, edit, out)) return true;
    errno = out.error() != 0 ? out.error() : EIO;
    return false;
}

}  // namespace tqx::platform
