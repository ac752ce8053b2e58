// tqx-registry: sets, shows, lists and deletes values of the library's registry store, the file
// TQX_REGISTRY_FILE names, so that a person can set what an administrator would (a board's
// formats, the camera-configuration checksum) without writing the file's own form. The commands
// are "set KEY NAME VALUE" (VALUE: dword:N, decimal or hex after 0x; sz:TEXT; hex:BYTES),
// "show KEY NAME" (the value as set takes it), "list KEY" (the key and every key below it, with
// their values) and "delete KEY NAME"; "help" (or --help, -h) prints the usage. A NAME that
// starts with "-" goes after "--".
//
// KEY is a full path, root first: HKEY_LOCAL_MACHINE\SOFTWARE\... (or HKLM\...; HKEY_CURRENT_USER,
// HKCU, HKEY_CLASSES_ROOT, HKCR, HKEY_USERS, HKU). Arguments and output are UTF-8; show and list
// print control characters, the line and paragraph separators and the bidirectional controls as
// the library's messages escape bytes, \xHH for each byte of their UTF-8 form, so that each line
// of a listing is one key or one value and nothing printed acts on the terminal. Exit status: 0
// done, 1 the store refused (its answer and its error code said on standard error) or standard
// output did not take everything, 2 a usage error (said in one line, with a pointer to
// --help) or no store named.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tqx/platform/registry.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/options.h>
#include <tqx/tools/support/output.h>

namespace tp = tqx::platform;

namespace {

using tqx::programs::shown;

bool wide(const char* text, std::wstring* out) {
    return qf_utf8ToWide(*out, text);
}

const char* statusText(q_Int32 status) {
    switch (status) {
        case tp::kRegNotFound:
            return "no such key or value";
        case tp::kRegAccessDenied:
            return "the store or key may not be written";
        case tp::kRegInvalidParameter:
            return "an invalid parameter";
        case tp::kRegDiskFull:
            return "no room: the disk is full, or the store would pass its size limit";
        case tp::kRegBadStore:
            return "the store cannot be used (the reason is said above)";
        case tp::kRegIoFailed:
            return "the store could not be locked or written";
        default:
            return "the registry's call failed";
    }
}

int refused(const char* what, q_Int32 status) {
    // The store's own error code, which is not the exit status (1).
    std::fprintf(stderr, "tqx-registry: %s: %s (registry error %d)\n", what, statusText(status),
                 static_cast<int>(status));
    return 1;
}

void sayProblem(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Splits "ROOT\sub\key" into its root key and the path below it.
bool splitKey(const std::wstring& path, tp::RegKey* root, std::wstring* subkey) {
    const std::size_t slash = path.find(L'\\');
    std::wstring name = path.substr(0, slash);
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    *subkey = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
    const struct {
        const wchar_t* full;
        const wchar_t* brief;
        tp::RegKey key;
    } roots[] = {{L"HKEY_LOCAL_MACHINE", L"HKLM", tp::kRegLocalMachine},
                 {L"HKEY_CURRENT_USER", L"HKCU", tp::kRegCurrentUser},
                 {L"HKEY_CLASSES_ROOT", L"HKCR", tp::kRegClassesRoot},
                 {L"HKEY_USERS", L"HKU", tp::kRegUsers}};
    for (const auto& r : roots)
        if (name == r.full || name == r.brief) {
            *root = r.key;
            return true;
        }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value as the command line spells it: its type and data.
bool parseValue(std::string_view text, q_UInt32* type, std::vector<q_UInt8>* data) {
    data->clear();
    if (text.substr(0, 6) == "dword:") {
        std::string digits(text.substr(6));
        const bool hex =
            digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
        if (digits.empty() || digits.size() > 10) return false;  // 4294967295, 0xFFFFFFFF
        q_UInt64 n = 0;
        for (std::size_t i = hex ? 2 : 0; i < digits.size(); ++i) {
            const int d = hexDigit(digits[i]);
            if (d < 0 || (!hex && d > 9)) return false;
            n = n * (hex ? 16 : 10) + static_cast<q_UInt64>(d);
        }
        if (n > 0xFFFFFFFFu) return false;
        *type = tp::kRegDword;
        for (int i = 0; i < 4; ++i) data->push_back(static_cast<q_UInt8>(n >> (8 * i)));
        return true;
    }
    if (text.substr(0, 3) == "sz:") {
        // UTF-16 with its terminating NUL, as the library's string bindings write it.
        std::wstring wideText;
        std::u16string units;
        if (!qf_utf8ToWide(wideText, text.substr(3)) || !qf_wideToUtf16(units, wideText))
            return false;
        units.push_back(u'\0');
        for (char16_t u : units) {
            data->push_back(static_cast<q_UInt8>(u & 0xFF));
            data->push_back(static_cast<q_UInt8>(u >> 8));
        }
        *type = tp::kRegSz;
        return true;
    }
    if (text.substr(0, 4) == "hex:") {
        const std::string_view digits = text.substr(4);
        if (digits.size() % 2 != 0) return false;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0) return false;
            data->push_back(static_cast<q_UInt8>(hi << 4 | lo));
        }
        *type = tp::kRegBinary;
        return true;
    }
    return false;
}

// A value as set takes it: dword:N, sz:TEXT (up to its first NUL, shown so that it cannot act
// on the terminal), or hex:BYTES (hex(T):BYTES for a type of no other spelling, and for an SZ
// that is no UTF-16).
std::string spell(q_UInt32 type, const std::vector<q_UInt8>& data) {
    if (type == tp::kRegDword && data.size() == 4)
        return "dword:" + std::to_string(static_cast<q_UInt32>(data[0]) | data[1] << 8 |
                                         data[2] << 16 | static_cast<q_UInt32>(data[3]) << 24);
    if (type == tp::kRegSz && data.size() % 2 == 0) {
        std::u16string units;
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
            if (u == u'\0') break;
            units.push_back(u);
        }
        std::wstring wideText;
        if (qf_utf16ToWide(wideText, units)) return "sz:" + shown(std::wstring_view(wideText));
    }
    std::string out = type == tp::kRegBinary ? "hex:" : "hex(" + std::to_string(type) + "):";
    static const char kDigits[] = "0123456789abcdef";
    for (q_UInt8 b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

int set(tp::RegKey root, const std::wstring& subkey, const std::wstring& name, q_UInt32 type,
        const std::vector<q_UInt8>& data) {
    // The key and its value in one change of the store: a set refused makes no key either.
    const q_Int32 s = tp::regSetKeyValue(root, subkey, name, type, data.data(),
                                         static_cast<q_UInt32>(data.size()));
    return s == tp::kRegOk ? 0 : refused("the value cannot be set", s);
}

int show(tp::RegKey root, const std::wstring& subkey, const std::wstring& name) {
    tp::RegKey key = 0;
    if (const q_Int32 s = tp::regOpenKey(root, subkey, tp::kKeyRead, &key); s != tp::kRegOk)
        return refused("the key cannot be opened", s);
    q_UInt32 type = 0, size = 0;
    q_Int32 s = tp::regQueryValue(key, name, &type, nullptr, &size);
    std::vector<q_UInt8> data(size);
    if (s == tp::kRegOk) s = tp::regQueryValue(key, name, &type, data.data(), &size);
    tp::regCloseKey(key);
    if (s != tp::kRegOk) return refused("the value cannot be read", s);
    data.resize(size);
    std::printf("%s\n", spell(type, data).c_str());
    return 0;
}

int list(tp::RegKey root, const std::wstring& subkey) {
    tp::RegKey key = 0;
    if (const q_Int32 s = tp::regOpenKey(root, subkey, tp::kKeyRead, &key); s != tp::kRegOk)
        return refused("the key cannot be opened", s);
    std::vector<tp::RegListedKey> keys;
    const q_Int32 s = tp::regListKeys(key, &keys);
    tp::regCloseKey(key);
    if (s != tp::kRegOk) return refused("the key cannot be listed", s);
    for (const tp::RegListedKey& k : keys) {
        std::printf("%s\n", shown(std::wstring_view(k.path)).c_str());
        for (const tp::RegListedValue& v : k.values)
            std::printf("  %s = %s\n", shown(std::wstring_view(v.name)).c_str(),
                        spell(v.type, v.data).c_str());
    }
    return 0;
}

int remove(tp::RegKey root, const std::wstring& subkey, const std::wstring& name) {
    tp::RegKey key = 0;
    if (const q_Int32 s = tp::regOpenKey(root, subkey, tp::kKeyAllAccess, &key); s != tp::kRegOk)
        return refused("the key cannot be opened", s);
    const q_Int32 s = tp::regDeleteValue(key, name);
    tp::regCloseKey(key);
    return s == tp::kRegOk ? 0 : refused("the value cannot be deleted", s);
}

// Ends the run: standard output must have taken everything (as close_stdout checks in the
// common tools), or the run fails, since what it printed is not all there.
int finish(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "tqx-registry: standard output cannot be written%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return status != 0 ? status : 1;
}

int run(int argc, char** argv) {
    tqx::programs::OptionReader reader(
        {.does = "sets, shows, lists and deletes values of the library's registry store",
         .synopsis = {"set KEY NAME VALUE    (VALUE: dword:N, sz:TEXT or hex:BYTES)",
                      "show KEY NAME", "list KEY", "delete KEY NAME",
                      "help                  (also --help, -h: this text)"},
         .notes = "KEY is a full key path, root first: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\...'.\n"
                  "A NAME that starts with \"-\" goes after \"--\".\n"
                  "show and list print control characters and the bidirectional controls in\n"
                  "names and texts as \\xHH for each byte of their UTF-8 form (a line break as\n"
                  "\\x0A, U+202E as \\xE2\\x80\\xAE).\n"
                  "The store is the file TQX_REGISTRY_FILE names, for example:\n"
                  "  export TQX_REGISTRY_FILE=\"$HOME/.tqx-registry\"\n",
         .lists = "the commands",
         .helpCommand = true},
        {});
    if (const std::optional<int> ended = reader.read(argc, argv)) return *ended;
    const std::vector<std::string>& operands = reader.operands();
    if (operands.size() < 2) return reader.refuse("a command and a key are needed");
    const std::string& command = operands[0];
    const std::size_t count = command == "set" ? 3 : command == "list" ? 1 : 2;
    if (command != "set" && command != "show" && command != "list" && command != "delete")
        return reader.refuse("no command \"" + command + "\"");
    if (operands.size() != 1 + count)
        return reader.refuse("\"" + command + "\" takes " + std::to_string(count) +
                             (count == 1 ? " operand" : " operands"));
    q_UInt32 type = 0;
    std::vector<q_UInt8> data;
    if (command == "set" && !parseValue(operands[3], &type, &data))
        return reader.refuse("a value is dword:N, sz:TEXT or hex:BYTES, not \"" + operands[3] +
                             "\"");
    const char* file = std::getenv(tp::kRegistryFileSetting);
    if (file == nullptr || *file == '\0') {
        // Not a mistake of the command line: what the user must do first, without the usage.
        std::fputs(
            "tqx-registry: TQX_REGISTRY_FILE names no store file (without one the store lives "
            "in memory and ends with the program); name one first, for example:\n"
            "  export TQX_REGISTRY_FILE=\"$HOME/.tqx-registry\"\n",
            stderr);
        return 2;
    }
    std::wstring path, name;
    if (!wide(operands[1].c_str(), &path) || (count > 1 && !wide(operands[2].c_str(), &name)))
        return reader.refuse("the arguments are not UTF-8");
    tp::RegKey root = 0;
    std::wstring subkey;
    if (!splitKey(path, &root, &subkey))
        return reader.refuse(
            "a key starts with its root: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "
            "HKEY_CLASSES_ROOT or HKEY_USERS");
    tp::registrySetProblemSink(&sayProblem);
    if (command == "set") return set(root, subkey, name, type, data);
    if (command == "show") return show(root, subkey, name);
    if (command == "list") return list(root, subkey);
    return remove(root, subkey, name);
}

}  // namespace

int main(int argc, char** argv) {
    return finish(run(argc, argv));
}
