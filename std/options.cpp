/*
 * Registers command-line options and parses an argument vector in place. Each record pairs an
 * untyped pointer to the caller's variable with a handler that casts it back, so the two must
 * agree. Parsing walks the vector with a read and a write cursor: it looks an option up by name
 * and calls its handler, which may take more text through `rest` or the read cursor, while kept
 * arguments move down to the write cursor. Options are registered first, and their variables must
 * outlive the parse.
 */
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string_view>

#include <tqx/std/options.h>

namespace {

// Points into the caller's argv[0] text, not to a copy, so that text must live as long as the name
// is used.
const wchar_t* gProgramName = nullptr;

wchar_t foldAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

// Option names and words compare with ASCII letters folded only.
bool equalsFolded(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

std::wstring quoted(const wchar_t* prefix, std::wstring_view what) {
    std::wstring text = prefix;
    text += L'`';
    text += what;
    text += L'\'';
    return text;
}

// The standard conversion in base 0 (0x hexadecimal, leading 0 octal, else decimal), saturated at
// the 32-bit limits: the standard conversion is wider here.
q_Int32 toInt32(const wchar_t* text, const wchar_t** end) {
    wchar_t* stop = nullptr;
    errno = 0;
    const long long value = std::wcstoll(text, &stop, 0);
    *end = stop;
    // The wide conversion saturates at its own limits, so even a longer number ends at the right
    // 32-bit limit: 99999999999 becomes 2147483647.
    if (value > std::numeric_limits<q_Int32>::max()) return std::numeric_limits<q_Int32>::max();
    if (value < std::numeric_limits<q_Int32>::min()) return std::numeric_limits<q_Int32>::min();
    return static_cast<q_Int32>(value);
}

using Option = qcOptionParser::Option;

// The program's name: its path after the last "/" or backslash.
const wchar_t* baseName(const wchar_t* path) {
    // The backslash search runs on what this step leaves: `C:/bin\tool.exe` becomes
    // `bin\tool.exe`, then `tool.exe`. A path ending in a separator gives an empty name.
    if (const wchar_t* slash = std::wcsrchr(path, L'/')) path = slash + 1;
    if (const wchar_t* backslash = std::wcsrchr(path, L'\\')) path = backslash + 1;
    return path;
}

bool isHelpWord(const wchar_t* argument) {
    for (const wchar_t* word : {L"--help", L"-help", L"-?", L"/help", L"/?"}) {
        if (equalsFolded(argument, word)) return true;
    }
    return false;
}

// The option "--NAME" names: the one of that long name, else the negatable one whose name
// follows "no" in it (`*sense` then false); null when none does.
const Option* longOption(const std::vector<Option>& options, std::wstring_view name, bool* sense) {
    *sense = true;
    // Exact names get a pass of their own first, so an option called `notify` wins over the
    // negation of one called `tify`, whatever the registration order.
    for (const Option& o : options) {
        if (!o.longName.empty() && equalsFolded(o.longName, name)) return &o;
    }
    if (name.size() <= 2) return nullptr;
    for (const Option& o : options) {
        if (o.negatable && !o.longName.empty() && equalsFolded(L"no" + o.longName, name)) {
            *sense = false;
            return &o;
        }
    }
    return nullptr;
}

// The option of short name `c` (lower case), or null.
const Option* shortOption(const std::vector<Option>& options, wchar_t c) {
    for (const Option& o : options) {
        if (o.shortName != 0 && o.shortName == c) return &o;
    }
    return nullptr;
}

// A negatable option's "=VALUE": yes or true keep its sense, no or false turn it; false for any
// other value.
bool senseOfValue(const wchar_t* value, bool* sense) {
    // `sense` comes in as the name set it, so two negations cancel: `--nocolor=no` starts false
    // and ends true, while `--nocolor=yes` stays false.
    if (equalsFolded(value, L"yes") || equalsFolded(value, L"true")) return true;
    if (!equalsFolded(value, L"no") && !equalsFolded(value, L"false")) return false;
    *sense = !*sense;
    return true;
}

}  // namespace

const wchar_t* qf_programName() {
    return gProgramName;
}

void qcOptionParser::addBool(bool* target, wchar_t shortName, const wchar_t* longName,
                             const wchar_t* help, bool negatable) {
    addOption(shortName, longName, target, &qf_optionSetBool, negatable, help);
}

void qcOptionParser::addString(std::wstring* target, wchar_t shortName, const wchar_t* longName,
                               const wchar_t* help) {
    addOption(shortName, longName, target, &qf_optionSetString, false, help);
}

void qcOptionParser::addInt(q_Int32* target, wchar_t shortName, const wchar_t* longName,
                            const wchar_t* help) {
    addOption(shortName, longName, target, &qf_optionSetInt, false, help);
}

void qcOptionParser::addOption(wchar_t shortName, const wchar_t* longName, void* target,
                               Handler handler, bool negatable, const wchar_t* help) {
    const std::wstring name = longName ? longName : L"";
    // The short name is folded because parse() folds the typed letter before comparing: an option
    // registered as `V` answers to -v and -V.
    options.push_back(Option{name, target, handler,
                             static_cast<wchar_t>(std::towlower(static_cast<wint_t>(shortName))),
                             negatable});
    if (!help) return;
    if (shortName != 0) {
        usageText += L'-';
        usageText += shortName;
        if (longName) usageText += L", ";
    }
    if (longName) {
        usageText += L"--" + name;
        if (negatable) usageText += L", --no" + name;
    }
    usageText += L'\n';
    // Lines end at a newline or at the end of the text, so a text that ends with a newline has
    // one more, empty, line (and an empty text is one empty line).
    std::wstring_view text = help;
    for (;;) {
        const std::size_t newline = text.find(L'\n');
        const std::wstring_view line = text.substr(0, newline);
        if (!line.empty()) {
            usageText += L"  ";
            usageText += line;
        }
        usageText += L'\n';
        if (newline == std::wstring_view::npos) break;
        text.remove_prefix(newline + 1);
    }
}

bool qcOptionParser::fail(std::wstring message) {
    errorMessage = std::move(message);
    return false;
}

bool qcOptionParser::parse(int* argc, wchar_t** argv, bool passUnrecognised, bool keepGoing,
                           bool* helpRequested) {
    if (*argc < 1 || argv[0] == nullptr) return true;
    gProgramName = baseName(argv[0]);
    if (helpRequested) {
        *helpRequested = *argc > 1 && argv[1] != nullptr && isHelpWord(argv[1]);
        if (*helpRequested) return false;
    }

    end_ = argv + *argc;
    wchar_t** read = argv + 1;
    // `write` never overtakes `read`, since an argument is kept only after it was read; that lets
    // one vector serve as input and output.
    wchar_t** write = argv + 1;
    auto copyRest = [&] {
        while (read < end_) *write++ = *read++;
    };
    bool ok = true;
    // A failure leaves the loop without copyRest(), so argv then holds only the program's path and
    // the arguments kept before the failing one.
    while (ok && read < end_) {
        wchar_t* const argument = *read++;
        const std::wstring_view a = argument ? argument : L"";
        // A lone dash and an empty or null argument count as ordinary. Past this test the argument
        // has at least two characters, which makes a[1] valid.
        if (a.empty() || a[0] != L'-' || a == L"-") {
            *write++ = argument;
            if (!keepGoing) {
                copyRest();
                break;
            }
            continue;
        }
        // `read` already stands behind the `--`, so the marker itself is removed and everything
        // after it is kept unparsed.
        if (a == L"--") {
            copyRest();
            break;
        }
        if (a[1] == L'-') {
            // For `--size=3` the search finds index 6, and the name is the 4 characters from index
            // 2. `--=3` gives an empty name, which matches no option.
            const std::size_t equals = a.find(L'=', 2);
            const std::wstring_view name = a.substr(2, equals == a.npos ? a.npos : equals - 2);
            bool sense = true;
            const Option* found = longOption(options, name, &sense);
            if (!found) {
                if (passUnrecognised) {
                    *write++ = argument;
                    continue;
                }
                ok = fail(quoted(L"Unrecognized option: ", a));
                break;
            }
            if (equals != a.npos) {
                // `value` points into the argument's own text. Stepping `read` back reuses the
                // slot just read, so no unread argument is overwritten, and `argument` still has
                // the full text for messages.
                wchar_t* value = argument + equals + 1;
                if (!found->negatable) {
                    // The handler reads the value as the next argument.
                    *--read = value;
                } else if (!senseOfValue(value, &sense)) {
                    ok = fail(quoted(L"Malformed option: ", a));
                    break;
                }
            }
            const wchar_t* rest = L"";
            ok = found->handler(*found, argument, &rest, &read, sense, *this);
            continue;
        }
        // A cluster of short options.
        const wchar_t* rest = argument + 1;
        // Handlers advance `rest`, so options can share one argument: in `-vn12x`, with v a
        // boolean and n an integer, v leaves `n12x`, n takes 12 and leaves `x`, which is looked up
        // next.
        while (ok && *rest != L'\0') {
            const wchar_t c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*rest)));
            const Option* found = shortOption(options, c);
            if (!found) {
                // The argument is kept whole, although the letters before the unknown one have
                // already been handled.
                if (passUnrecognised) {
                    *write++ = argument;
                    break;
                }
                ok = fail(quoted(L"Unrecognized option: ", std::wstring_view(rest, 1)) + L" in " +
                          quoted(L"", a));
                break;
            }
            ++rest;
            ok = found->handler(*found, argument, &rest, &read, true, *this);
        }
    }
    *write = nullptr;
    *argc = static_cast<int>(write - argv);
    // The bound that hasUnread() compares with has a meaning only while a parse runs.
    end_ = nullptr;
    return ok;
}

bool qf_optionSetBool(const qcOptionParser::Option& option, const wchar_t*, const wchar_t**,
                      wchar_t***, bool sense, qcOptionParser&) {
    *static_cast<bool*>(option.target) = sense;
    return true;
}

bool qf_optionSetString(const qcOptionParser::Option& option, const wchar_t* argument,
                        const wchar_t** rest, wchar_t*** cursor, bool, qcOptionParser& parser) {
    auto* target = static_cast<std::wstring*>(option.target);
    // Text behind the letter is the value, as in `-ofile`; moving `rest` to its end stops the
    // cluster loop from reading it as options.
    if (**rest != L'\0') {
        *target = *rest;
        *rest += std::wcslen(*rest);
        return true;
    }
    // The next argument is taken even when it starts with a dash, and advancing the cursor keeps
    // parse() from handling it again.
    if (parser.hasUnread(*cursor)) {
        const wchar_t* value = *(*cursor)++;
        *target = value ? value : L"";
        return true;
    }
    parser.errorMessage = quoted(L"Expected an argument after ", argument);
    return false;
}

bool qf_optionSetInt(const qcOptionParser::Option& option, const wchar_t* argument,
                     const wchar_t** rest, wchar_t*** cursor, bool, qcOptionParser& parser) {
    auto* target = static_cast<q_Int32*>(option.target);
    // An attached number must start with a digit, so `-n-5` fails while `-n -5` works.
    if (**rest != L'\0') {
        if (std::iswdigit(static_cast<wint_t>(**rest))) {
            // The characters behind the number go on as further short options.
            *target = toInt32(*rest, rest);
            return true;
        }
    } else if (parser.hasUnread(*cursor)) {
        const wchar_t* value = *(*cursor)++;
        if (value && (std::iswdigit(static_cast<wint_t>(value[0])) || value[0] == L'-')) {
            const wchar_t* end = nullptr;
            const q_Int32 number = toInt32(value, &end);
            // A separate value must be a number to its last character: `12x` and a lone `-` fail,
            // and the variable keeps its old value.
            if (end != value && *end == L'\0') {
                *target = number;
                return true;
            }
        }
    }
    parser.errorMessage = quoted(L"Expected an integer at ", argument);
    return false;
}
