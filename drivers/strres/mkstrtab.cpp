// Writes a string-resource file from a text source: one "id<TAB>text" per line (UTF-8; lines
// starting with "#" and empty lines are skipped; \n, \t and \\ are escapes).
//
// The file: "TQXS", u16 version 1, u16 0, u32 entry count N, N entries {u16 id, u16 length in
// UTF-16 units, u32 offset of the text}, then the UTF-16LE texts; everything little-endian,
// ids ascending.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <tqx/platform/utf8.h>

namespace {

// Returns false so that a caller can report an error and give up in one statement.
bool fail(const std::string& what) {
    std::cerr << "mkstrtab: " << what << "\n";
    return false;
}

// UTF-8 to UTF-16 through the library's decoder (platform/utf8.cpp, built into this tool);
// false for malformed input.
bool toUtf16(const std::string& in, std::u16string& out) {
    std::wstring wide;
    if (!tqx::platform::utf8ToWide(wide, in, nullptr)) return false;
    for (const wchar_t w : wide) {
        const std::uint32_t c = static_cast<std::uint32_t>(w);
        // A wide character above U+FFFF needs a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // whose upper bits give 0xD83D and whose low ten bits give 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return true;
}

// Shifts put the low byte first whatever the host's byte order. Bits above the sixteenth are
// dropped, so run checks ids and lengths before they get here.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The whole source is parsed and the file built in memory before any output is opened, so a bad
// line ends the run with nothing written.
bool run(const char* sourceName, const char* outputName) {
    std::ifstream source(sourceName);
    if (!source) return fail(std::string("cannot read ") + sourceName);
    // The map keeps the ids ascending, as the file needs, whatever their order in the source.
    std::map<std::uint32_t, std::u16string> texts;
    int number = 0;
    for (std::string line; std::getline(source, line);) {
        ++number;
        const std::string where = std::string(sourceName) + ":" + std::to_string(number);
        // getline leaves the carriage return of a CRLF line, which would otherwise end up in the
        // text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first tab separates; later ones belong to the text, which may also be empty.
        const std::size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos) return fail(where + ": no id and tab");
        std::uint32_t id = 0;
        for (std::size_t i = 0; i < tab; ++i) {
            if (line[i] < '0' || line[i] > '9') return fail(where + ": bad id");
            id = id * 10 + static_cast<std::uint32_t>(line[i] - '0');
            // Checked after each digit, so id never passes 655359 and cannot wrap, however long
            // the number.
            if (id > 0xFFFF) return fail(where + ": id above 65535");
        }
        std::string text;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] != '\\') {
                text += line[i];
                continue;
            }
            // Steps onto the escaped character; the loop's own increment then passes it.
            if (++i == line.size()) return fail(where + ": lone backslash");
            switch (line[i]) {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case '\\':
                    text += '\\';
                    break;
                default:
                    return fail(where + ": unknown escape");
            }
        }
        std::u16string units;
        if (!toUtf16(text, units)) return fail(where + ": not UTF-8");
        // The length field has 16 bits and counts units, so a surrogate pair takes two.
        if (units.size() > 0xFFFF) return fail(where + ": text too long");
        if (!texts.emplace(id, units).second) return fail(where + ": id given twice");
    }
    std::string file = "TQXS";
    put16(file, 1);
    put16(file, 0);
    put32(file, static_cast<std::uint32_t>(texts.size()));
    // Offsets count from the start of the file: with two entries the texts begin at 12 + 16 = 28,
    // and a first text of 5 units puts the second at 38.
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 8 * texts.size());
    for (const auto& [id, units] : texts) {
        put16(file, id);
        put16(file, static_cast<std::uint32_t>(units.size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(2 * units.size());
    }
    // Must follow the same order as the entry table, since the offsets were summed in it.
    for (const auto& entry : texts)
        for (char16_t u : entry.second) put16(file, u);
    const std::string temporary = std::string(outputName) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(file.data(), static_cast<std::streamsize>(file.size())))
            return fail(std::string("cannot write ") + temporary);
    }
    // The stream's block has ended, so the file is closed before it takes its final name.
    if (std::rename(temporary.c_str(), outputName) != 0)
        return fail(std::string("cannot write ") + outputName);
    return true;
}

}  // namespace

// Status 2 marks a wrong call, 1 a failure that run has already reported.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkstrtab SOURCE.txt OUTPUT.dll\n";
        return 2;
    }
    return run(argv[1], argv[2]) ? 0 : 1;
}
