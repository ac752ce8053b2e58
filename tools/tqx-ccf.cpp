// tqx-ccf: camera-configuration files as the library reads them.
//
//   tqx-ccf check FILE...   reads each file as the library does and prints the format it defines
//                           (name, size, bits a pel), or its problems, one a line
//   tqx-ccf sum FILE        writes the sum of the file's other lines into its checksum line, or
//                           adds one at the end when it has none
//
// Both use the library's own reader, parser and checksum (formats), so that what the tool
// says is what getByName makes of the file. "sum" writes the file whole or not at all, once the
// library's reader finds in the new text the same lines and the sum that passes: through the
// library's whole-file writer (platform/outfolder.h), which gives the new file the old one's
// mode, group and (where the process may) owner before it takes the name, flushes it first and
// the folder after, and turns a file-size limit into a failure. It replaces only the file it
// read: an edit saved meanwhile is left as it is, and said; a file of other names (hard links)
// gets the new text under this name only, which is said. Arguments and output are UTF-8 (a name
// that is not is refused, and shown with its bytes escaped); formats go to standard output,
// problems to standard error. Exit status: 0 every file defines a format (check) or holds its sum
// (sum), 1 a file has a problem or cannot be written or standard output did not take everything, 2
// a usage error (said in one line); "help", -h and --help print the usage.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tqx/formats/ccf_checksum.h>
#include <tqx/formats/ccf_file.h>
#include <tqx/formats/ccf_reader.h>
#include <tqx/platform/module.h>
#include <tqx/platform/outfolder.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/options.h>
#include <tqx/tools/support/output.h>

namespace {

// A file's name, or a text of it, as the library's messages give it: its bytes escaped where it
// is no UTF-8, and what would act on the terminal escaped too.
using tqx::programs::shown;
using tqx::programs::utf8;

// One line about FILE on standard error.
void problem(const char* file, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", shown(file).c_str(), shown(what).c_str());
}

std::string exceptionText(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    return utf8(text);
}

std::string hex(q_UInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

q_UInt32 sumOfLines(const qc_ccfFileInfo& info) {
    qc_ccfChecksum sum;
    for (q_Int32 i = 0; i < info.lineCount(); ++i) sum.add(info.line(i));
    return sum.sum;
}

// What the library's reader makes of the bytes of a file.
qc_ccfFileInfo readBytes(std::vector<unsigned char> bytes) {
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    qc_ccfFileInfo info;
    qc_ccfReader::readStream(in, info);
    return info;
}

// Why the library would pass over the file without reading it (another user's, one that others
// may write, a pipe), as it tells its debugging channel; empty when it would read it or fail to
// open it. Asked first, so that the tool says it once, in its own line.
std::string skipReason(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::string why;
    bool refused = false;
    if (tqx::platform::readTrustedFile(path, qc_ccfReader::kMaxFileSize, &bytes, &why, &refused) ||
        !refused)
        return "";
    return why;
}

// The parameters' ids of a format's size.
constexpr q_UInt32 kWidth = 1, kHeight = 2, kBitsPerPel = 6;

// check: one file. True when it defines a format and the reader met no problem.
bool check(const char* file) {
    std::wstring path;
    if (!qf_utf8ToWide(path, file)) {
        problem(file, "the name is not valid UTF-8");
        return false;
    }
    if (const std::string why = skipReason(file); !why.empty()) {
        problem(file, "skipped: " + why);
        return false;
    }
    qc_ccfFileInfo info;
    try {
        if (!qc_ccfReader::readFile(path, info)) {
            problem(file, "skipped: the library may not trust it");
            return false;
        }
    } catch (const qcException& e) {
        problem(file, exceptionText(e));
        return false;
    }
    // Line by line, as qc_ccfFile parses them, so that a malformed value is named with its line;
    // the first one ends the file, as it ends the library's look-up.
    qc_ccfFile parsed{qc_ccfFileInfo()};
    for (q_Int32 i = 0; i < info.lineCount(); ++i) {
        try {
            parsed.parseLine(info.line(i), info.lineNumber(i));
        } catch (const qcException& e) {
            problem(file, "line " + std::to_string(info.lineNumber(i)) + ": " + exceptionText(e));
            return false;
        }
    }
    bool clean = true;
    // Lines the library skips (an unknown parameter or keyword), and text after a value, which
    // it does not read.
    for (const auto& [section, found] : parsed.store().problems()) {
        for (const auto& [name, message] : found) {
            const bool skipped = message.starts_with(L": Parse error");
            problem(file, utf8(section + L" " + name + message) +
                              (skipped ? " (the library skips the line)"
                                       : " (the library takes the value before it)"));
            clean = false;
        }
    }
    // What makes makeFormat refuse the file, in its order, with the texts it gives the debugging
    // channel; asked here so that each is said once, with what the tool adds.
    if (info.overlongLine() != 0) {
        problem(file, "no format: line " + std::to_string(info.overlongLine()) +
                          " is longer than 255 characters");
        return false;
    }
    if (!info.checksumValid()) {
        problem(file, "no format: its checksum differs from its lines (it holds " +
                          hex(info.storedChecksum) + ", they sum to " + hex(sumOfLines(info)) +
                          "; tqx-ccf sum writes their sum)");
        return false;
    }
    bool made = false;
    try {
        made = parsed.makeFormat(info);
    } catch (const qcException& e) {
        problem(file, exceptionText(e));
        return false;
    }
    if (!made) {
        problem(file, "no format: it has no \"format name\" line");
        return false;
    }
    std::wstring name;
    parsed.store().getString(0, name);
    const qc_vfStorage* storage = qc_vfStorage::find(name);
    const qc_VidFormatRecord& record = *storage->record();
    const qc_VidFormatDescriptor* descriptor = storage->format()->descriptor(false);
    std::string line = shown(file) + ": format \"" + shown(std::wstring_view(name)) + "\", ";
    if (descriptor->cameraInfo && !descriptor->cameraInfo->format_alias.empty()) {
        line += "an alias of \"" + shown(std::wstring_view(descriptor->cameraInfo->format_alias)) +
                "\"";
    } else {
        // A size the file does not set is unset (all bits set in the record), never a number.
        const bool width = parsed.store().hasEntry(kWidth),
                   height = parsed.store().hasEntry(kHeight),
                   bits = parsed.store().hasEntry(kBitsPerPel);
        if (width && height)
            line += std::to_string(record.width) + "x" + std::to_string(record.height);
        else
            line += "width " + (width ? std::to_string(record.width) : "unset") + ", height " +
                    (height ? std::to_string(record.height) : "unset");
        line +=
            bits ? ", " + std::to_string(record.bitsPerPel) + " bits a pel" : ", bits a pel unset";
        if (record.interlaced) line += ", interlaced";
        const struct {
            bool set;
            const char* key;
            const char* what;
        } sizes[] = {{width, "width", "width is"},
                     {height, "height", "height is"},
                     {bits, "bits_per_pel", "bits a pel are"}};
        for (const auto& size : sizes) {
            if (size.set) continue;
            problem(file, std::string("no \"format ") + size.key + "\" line: the format's " +
                              size.what + " unset (the library makes the format so)");
            clean = false;
        }
    }
    std::printf("%s\n", line.c_str());
    return clean;
}

bool sameLines(const qc_ccfFileInfo& a, const qc_ccfFileInfo& b) {
    if (a.lineCount() != b.lineCount()) return false;
    for (q_Int32 i = 0; i < a.lineCount(); ++i)
        if (a.line(i) != b.line(i) || a.lineNumber(i) != b.lineNumber(i)) return false;
    return true;
}

bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `bytes` with the number after the keyword at `key` replaced by `value` (or the value put after
// the keyword when it has none).
std::vector<unsigned char> withNumber(const std::vector<unsigned char>& bytes, std::size_t key,
                                      q_UInt32 value) {
    static constexpr std::string_view kKey = "ccf_checksum";
    std::size_t from = key + kKey.size(), to = from;
    while (to < bytes.size() && (bytes[to] == ' ' || bytes[to] == '\t')) ++to;
    if (to + 2 < bytes.size() && bytes[to] == '0' &&
        (bytes[to + 1] == 'x' || bytes[to + 1] == 'X') && isHex(bytes[to + 2]))
        to += 2;
    while (to < bytes.size() && isHex(bytes[to])) ++to;
    // Appended, not " " + std::string: g++ 12 at -O3 warns falsely (-Wrestrict).
    std::string number = " ";
    number += hex(value);
    std::vector<unsigned char> out(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(from));
    out.insert(out.end(), number.begin(), number.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(to), bytes.end());
    return out;
}

// The bytes with their checksum line holding `value`: the last physical line whose number the
// reader takes gets the value, else a line is added at the end. Empty when the reader finds in
// no such text the same lines and that checksum.
std::vector<unsigned char> withChecksum(const std::vector<unsigned char>& bytes,
                                        const qc_ccfFileInfo& info, q_UInt32 value) {
    const auto passes = [&](const std::vector<unsigned char>& text) {
        const qc_ccfFileInfo again = readBytes(text);
        return again.overlongLine() == 0 && again.storedChecksum == value && sameLines(again, info);
    };
    // Each line holding the keyword, from the last: the first whose number the reader then takes
    // is the checksum line (a keyword inside a comment is not).
    static constexpr std::string_view kKey = "ccf_checksum";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::size_t> keys;
    for (std::size_t at = text.find(kKey); at != std::string_view::npos;
         at = text.find(kKey, at + 1)) {
        // The first on its physical line: the reader's content is a line's start.
        const std::size_t lineStart =
            text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
        if (text.substr(lineStart, at - lineStart).find(kKey) == std::string_view::npos)
            keys.push_back(at);
    }
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        std::vector<unsigned char> changed = withNumber(bytes, *k, value);
        if (passes(changed)) return changed;
    }
    std::vector<unsigned char> added = bytes;
    if (!added.empty() && added.back() != '\n') added.push_back('\n');
    const std::string line = "ccf_checksum " + hex(value) + "\n";
    added.insert(added.end(), line.begin(), line.end());
    if (passes(added)) return added;
    return {};
}

// Replaces the file `read` describes with `text`: of the old file's mode, group and (where the
// process may) owner, under its name only whole and flushed, and only when the name still holds
// the file that was read; the folder is flushed after. A file of other names (hard links) is
// replaced under this one only, which is said. False with the problem said.
bool replaceWhole(const char* file, const struct stat& read,
                  const std::vector<unsigned char>& text) {
    const std::string path = file;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    tqx::platform::OutputFolder folder;
    tqx::platform::WholeFile whole;
    std::string why;
    bool changed = false;
    if (!folder.open(folderPath, &why)) {
        problem(file, "cannot be written: its folder cannot be written in: " + why +
                          "; the file is as it was");
        return false;
    }
    folder.removeAbandoned(name);
    if (!whole.create(folder, name, &why) ||
        !whole.write(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                     &why) ||
        !whole.commitOver(read, &why, &changed)) {
        problem(file, changed ? "was changed while tqx-ccf sum ran: nothing written (run it "
                                "again to sum the file as it is now)"
                              : "cannot be written: " + why + "; the file is as it was");
        return false;
    }
    if (read.st_nlink > 1)
        problem(file, "had " + std::to_string(read.st_nlink - 1) +
                          " other links (hard links): they keep the old text; only this name "
                          "holds the new one");
    if (!folder.flush(&why)) {
        problem(file, "it was written, but " + why);
        return false;
    }
    return true;
}

int sum(const char* file) {
    // A name the library would not read gets no sum either.
    if (std::wstring path; !qf_utf8ToWide(path, file)) {
        problem(file, "the name is not valid UTF-8");
        return 1;
    }
    struct stat st;
    if (::lstat(file, &st) != 0) {
        problem(file, std::strerror(errno));
        return 1;
    }
    if (S_ISLNK(st.st_mode)) {
        problem(file, "is a link: name the file it leads to, which tqx-ccf sum replaces");
        return 1;
    }
    // Read as the library reads it: a file it would pass over gets no sum either. What was read
    // is noted, so that the new text replaces that file only.
    std::vector<unsigned char> bytes;
    std::string why;
    struct stat read;
    {
        const tqx::platform::OwnedFd fd = tqx::platform::openTrustedFile(file, &why);
        if (!fd || ::fstat(fd.get(), &read) != 0 ||
            !tqx::platform::readWholeFile(fd.get(), qc_ccfReader::kMaxFileSize, &bytes, &why)) {
            problem(file, "cannot be read as the library reads it: " + why);
            return 1;
        }
    }
    const qc_ccfFileInfo info = readBytes(bytes);
    if (info.overlongLine() != 0) {
        problem(file,
                "line " + std::to_string(info.overlongLine()) +
                    " is longer than 255 characters: the reader stops there; nothing written");
        return 1;
    }
    const q_UInt32 value = sumOfLines(info);
    const std::vector<unsigned char> text = withChecksum(bytes, info, value);
    if (text.empty()) {
        problem(file,
                "no checksum line that the reader takes can be written (does the file end "
                "inside a /* comment?); nothing written");
        return 1;
    }
    if (text != bytes && !replaceWhole(file, read, text)) return 1;
    std::printf("%s: ccf_checksum %s\n", shown(file).c_str(), hex(value).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tqx::programs::OptionReader reader(
        {.does = "checks camera-configuration files as the library reads them and writes their "
                 "checksum",
         .synopsis = {"check FILE...   print the format each file defines, or its problems",
                      "sum FILE        write the sum of the file's lines into its checksum line",
                      "help            (also --help, -h: this text)"},
         .notes = "A FILE whose name starts with \"-\" goes after \"--\".\n",
         .lists = "the commands",
         .helpCommand = true},
        {});
    if (const std::optional<int> ended = reader.read(argc, argv)) return *ended;
    const std::vector<std::string>& operands = reader.operands();
    if (operands.empty()) return reader.refuse("a command is needed");
    const std::string& command = operands[0];
    int status = 0;
    if (command == "check") {
        if (operands.size() < 2) return reader.refuse("check needs a file");
        for (std::size_t i = 1; i < operands.size(); ++i)
            if (!check(operands[i].c_str())) status = 1;
    } else if (command == "sum") {
        if (operands.size() != 2) return reader.refuse("sum takes one file");
        status = sum(operands[1].c_str());
    } else {
        return reader.refuse("unknown command \"" + command + "\"");
    }
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "tqx-ccf: standard output did not take everything\n");
    return 1;
}
