#include <algorithm>

#include <tqx/formats/ccf_reader.h>
#include <tqx/platform/module.h>
#include <tqx/platform/registry.h>
#include <tqx/std/modpath.h>
#include <tqx/std/regvalue.h>
#include <tqx/std/wtext.h>

namespace {

enum class LineRead { ok, end, tooLong };

// One physical line, up to its line feed (consumed, not kept), cut at its first carriage return
// or NUL. End of input with nothing read is `end`; more than kMaxLine bytes is `tooLong`.
LineRead readLine(std::streambuf& in, std::wstring& line) {
    std::string bytes;
    bool any = false;
    for (;;) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof()) break;
        any = true;
        if (c == '\n') break;
        if (bytes.size() == qc_ccfReader::kMaxLine) return LineRead::tooLong;
        bytes.push_back(static_cast<char>(c));
    }
    if (!any) return LineRead::end;
    const std::size_t cut = bytes.find_first_of(std::string_view("\r\0", 2));
    if (cut != std::string::npos) bytes.resize(cut);
    qf_widenBytes(line, bytes.data(), bytes.size());
    return LineRead::ok;
}

// Leaves in `line` only its content. A block comment opened on the line is followed through the
// next lines to its "*/"; `consumed` counts those lines. Answers how the last read went (ok
// unless a line inside the comment could not be read).
LineRead splitComment(std::streambuf& in, std::wstring& line, q_UInt32& consumed) {
    consumed = 0;
    const std::size_t lineComment = line.find(L"//");
    if (lineComment != std::wstring::npos) {
        line.resize(lineComment);
        return LineRead::ok;
    }
    const std::size_t open = line.find(L"/*");
    if (open == std::wstring::npos) return LineRead::ok;
    std::wstring rest = line.substr(open + 2);
    line.resize(open);
    while (rest.find(L"*/") == std::wstring::npos) {
        const LineRead r = readLine(in, rest);
        if (r != LineRead::ok) return r;
        ++consumed;
    }
    return LineRead::ok;
}

bool isCSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The hexadecimal number at the front of `text` (white space, an optional 0x or 0X, digits);
// false for no digit or a value beyond 32 bits.
bool readHex(std::wstring_view text, q_UInt32& value) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    if (i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        hexDigit(text[i + 2]) >= 0)
        i += 2;
    q_UInt64 read = 0;
    std::size_t digits = 0;
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i, ++digits) {
        read = read << 4 | static_cast<q_UInt64>(hexDigit(text[i]));
        if (read > 0xFFFFFFFFu) return false;
    }
    if (digits == 0) return false;
    value = static_cast<q_UInt32>(read);
    return true;
}

}  // namespace

// --- qc_ccfFileInfo ------------------------------------------------------------------------------

void qc_ccfFileInfo::addLine(const std::wstring& text, q_UInt32 number) {
    lines_.push_back(text);
    numbers_.push_back(number);
}

bool qc_ccfFileInfo::checksumValid() const {
    if (storedChecksum == qc_ccfReader::passChecksum()) return true;
    qc_ccfChecksum sum;
    for (const std::wstring& line : lines_) sum.add(line);
    return sum.sum == storedChecksum;
}

// --- qc_ccfReader --------------------------------------------------------------------------------

void qc_ccfReader::GeneralError::raise() {
    GeneralError copy(*this);
    delete this;
    throw copy;
}

namespace {

// Bytes handed to the line loop as they are, without a copy.
class ByteSource : public std::streambuf {
  public:
    explicit ByteSource(std::vector<unsigned char>& bytes) {
        char* first = reinterpret_cast<char*>(bytes.data());
        setg(first, first, first + bytes.size());
    }
};

enum class Opened { read, passedOver, failed };

// Reads a file as everything the library loads is read (tqx::platform::readTrustedFile): once,
// by a descriptor that is judged, never waiting on a pipe or a device. A file the library may
// not trust (or a link to nothing) is passed over, and the debugging channel says why, once; one
// it trusts that still cannot be opened or read has failed, `failure` saying why.
Opened readTrusted(const std::wstring& path, std::vector<unsigned char>& bytes,
                   std::wstring& failure) {
    std::string narrow, why;
    if (!qf_wideToUtf8(narrow, path)) {
        failure = L"its name has no UTF-8 form";
        return Opened::failed;
    }
    bool refused = false;
    if (tqx::platform::readTrustedFile(narrow, qc_ccfReader::kMaxFileSize, &bytes, &why, &refused))
        return Opened::read;
    if (!refused) {
        // It passed every check but would not open or read.
        failure = qf_systemTextToWide(why);
        return Opened::failed;
    }
    std::wstring reason;
    if (!qf_utf8ToWide(reason, why)) reason.assign(why.begin(), why.end());
    qf_reportSkipOnce(L"TQX: file \"" + path + L"\" skipped: " + reason);
    return Opened::passedOver;
}

}  // namespace

bool qc_ccfReader::listFiles(const std::wstring& path, std::vector<std::wstring>& files) {
    qf_findFilesAlongPath(L"", L".ccf", path, files);
    return !files.empty();
}

bool qc_ccfReader::readFile(const std::wstring& path, qc_ccfFileInfo& info) {
    if (path.size() > kMaxPath)
        throw GeneralError(kGeneralError, L"File: " + path + L"(path too long)");
    std::vector<unsigned char> bytes;
    std::wstring failure;
    switch (readTrusted(path, bytes, failure)) {
        case Opened::failed:
            // The system's reason after the reader's own text, which stays as it is.
            throw GeneralError(kGeneralError, L"File: " + path + L"(couldn't be opened)" +
                                                  (failure.empty() ? L"" : L": " + failure));
        case Opened::passedOver:
            return false;
        case Opened::read:
            break;
    }
    info.path = path;
    ByteSource source(bytes);
    std::istream in(&source);
    readStream(in, info);
    return true;
}

void qc_ccfReader::readStream(std::istream& in, qc_ccfFileInfo& info) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return;
    static constexpr std::wstring_view kChecksumKey = L"ccf_checksum";
    q_UInt32 number = 0;
    q_UInt32 consumed = 0;  // lines the last block comment took, counted with the next line
    q_Int32 quotes = 0;
    std::wstring content;
    for (;;) {
        LineRead r = readLine(*buffer, content);
        number += 1 + consumed;
        consumed = 0;
        if (r == LineRead::ok && !content.empty()) {
            r = splitComment(*buffer, content, consumed);
            // A line inside the comment that could not be read: this one, then the end.
            if (r == LineRead::tooLong) {
                info.overlongLine_ = number + consumed + 1;
                r = LineRead::end;
            }
            if (!content.empty()) {
                const std::size_t key = content.find(kChecksumKey);
                if (key != std::wstring::npos) {
                    // No number, or one beyond 32 bits, leaves the stored value as it was.
                    readHex(std::wstring_view(content).substr(key + kChecksumKey.size()),
                            info.storedChecksum);
                } else {
                    if (quotes % 2 == 0) {
                        info.addLine(content, number);
                    } else {
                        info.lines_.back() += content;
                    }
                    quotes = (quotes + countQuotes(content)) % 2;
                }
            }
        }
        if (r == LineRead::tooLong) {
            info.overlongLine_ = number;
            return;
        }
        if (r == LineRead::end) return;
    }
}

q_Int32 qc_ccfReader::countQuotes(const std::wstring& text) {
    return static_cast<q_Int32>(std::count(text.begin(), text.end(), L'"'));
}

q_UInt32 qc_ccfReader::passChecksum() {
    acRegistryInt32 value(tqx::platform::kRegLocalMachine, L"SOFTWARE\\Norvane\\TQX\\utconfig",
                          L"ccfPassChecksum", tqx::ccf::kDefaultPassChecksum, false);
    value.refresh();
    return value.value();
}
