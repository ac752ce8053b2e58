/*
 * Reads a command line into variables the caller owns. The functions flag, text, whole and decimal
 * each build an Option whose set function checks a value and stores it through a target pointer,
 * so the targets must outlive the reader. Both read forms end in readArguments, which finds the
 * option and reaches set directly or through take and takeNext. An empty result means go on; a
 * number is the program's exit code: 0 after help, 1 when help could not be written, 2 after a
 * refusal. Values stored before a refusal stay stored.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <tqx/platform/stdstream.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/options.h>
#include <tqx/tools/support/output.h>

namespace tqx::programs {
namespace {

// Compares directly, so the answer does not depend on the locale and a negative char is no special
// case.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The format must take exactly two doubles. Text beyond 63 characters is cut to fit the buffer.
std::string printed(const char* format, double least, double most) {
    char text[64];
    std::snprintf(text, sizeof text, format, least, most);
    return text;
}

// An argument that reads as an option: "-" and more, but not a negative number ("-5", "-.5").
bool looksLikeOption(std::string_view text) {
    return text.size() >= 2 && text[0] == '-' && !isDigit(text[1]) && text[1] != '.';
}

bool isHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h" || argument == "-?";
}

// Accepts digits with an optional point and exponent, such as "5", ".5", "5." or "1e-3". It is
// stricter than strtod, which would also take a sign, leading blanks, hexadecimal, "inf" and
// "nan", or stop quietly at the first odd character.
bool isDecimal(std::string_view text) {
    std::size_t at = 0;
    // Moves past a run of digits and answers its length, so a count of 0 means a digit is missing.
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        return at - from;
    };
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // The digits before and after the point count together, so "." alone is refused.
    if (mantissa == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == text.size();
}

}  // namespace

Option flag(char letter, const char* name, const char* help, bool* target) {
    // The null in third place marks an option without a value; readArguments then calls set with
    // empty text, which is ignored here.
    return {letter, name, nullptr, help, "", [target](std::string_view) {
                *target = true;
                return true;
            }};
}

Option text(char letter, const char* name, const char* value, const char* help, const char* takes,
            std::wstring* target) {
    return {letter, name,
            value,  help,
            takes,  [target](std::string_view text) {
                // Text that is not valid UTF-8 makes this false, which the reader reports as a
                // refused value.
                return qf_utf8ToWide(*target, text); }};
}

Option whole(char letter, const char* name, const char* value, const char* help, q_Int32 least,
             q_Int32 most, const char* unit, q_Int32* target) {
    Option option{letter,
                  name,
                  value,
                  help,
                  std::to_string(least) + " to " + std::to_string(most) + " " + unit,
                  [=](std::string_view text) {
                      long long n = 0;
                      for (const char c : text) {
                          // Digits only: a sign, a blank or a point refuses the value.
                          if (!isDigit(c)) return false;
                          // Held at one above the maximum so that no length of input overflows.
                          // With most at 100, "99999" goes 9, 99, then 999 cut to 101, and stays
                          // at 101, which is refused below. The 1LL makes the sum 64 bits wide, so
                          // it holds for the largest q_Int32 too.
                          n = std::min<long long>(n * 10 + (c - '0'), most + 1LL);
                      }
                      // Empty text leaves n at 0, which would pass wherever 0 is in range, so it
                      // is tested by itself.
                      if (text.empty() || n < least || n > most) return false;
                      *target = static_cast<q_Int32>(n);
                      return true;
                  }};
    // Lets other short options follow the digits in one cluster, as in "-n5v".
    option.digitsJoined = true;
    return option;
}

Option decimal(char letter, const char* name, const char* value, const char* help, double least,
               double most, const char* unit, std::optional<double>* target) {
    return {letter,
            name,
            value,
            help,
            printed("%g to %g ", least, most) + unit,
            [=](std::string_view text) {
                if (!isDecimal(text)) return false;
                // Copied into a string because strtod needs a closing null, which a view does not
                // promise.
                const double number = std::strtod(std::string(text).c_str(), nullptr);
                // A number too large for a double, such as 1e999, arrives as infinity and fails
                // against a finite maximum.
                if (!(number >= least && number <= most)) return false;
                *target = number;
                return true;
            }};
}

OptionReader::OptionReader(Usage usage, std::vector<Option> options)
    : usage_(std::move(usage)), options_(std::move(options)) {}

std::optional<int> OptionReader::read(int argc, char** argv) {
    if (argc > 0 && argv[0]) {
        program_ = argv[0];
        // Keeps the part after the last slash: "/usr/bin/tool" becomes "tool". Without a slash,
        // rfind answers npos, npos + 1 wraps to 0 and nothing is erased.
        program_.erase(0, program_.rfind('/') + 1);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return readArguments(std::move(arguments));
}

std::optional<int> OptionReader::read(int argc, wchar_t** argv) {
    // The console's entry point made the wide vector of UTF-8 text, so each goes back whole.
    std::vector<std::string> narrow(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    std::vector<char*> slots;
    for (int i = 0; i < argc; ++i) {
        std::string& text = narrow[static_cast<std::size_t>(i)];
        // An argument that cannot be converted is replaced by a note that begins with "(", so it
        // is never read as an option.
        if (!qf_wideToUtf8(text, argv[i] ? argv[i] : L"")) text = "(text that is no Unicode)";
        // These pointers lead into the strings of narrow, which has its full size from the start:
        // growing it would move short strings and leave the pointers dangling.
        slots.push_back(text.data());
    }
    slots.push_back(nullptr);
    return read(argc, slots.data());
}

// The whole name must match, with no shortened forms; of two options with one name the first wins.
const Option* OptionReader::byName(std::string_view name) const {
    for (const Option& o : options_)
        if (name == o.name) return &o;
    return nullptr;
}

// A letter of 0 marks an option that has only a long name.
const Option* OptionReader::byLetter(char letter) const {
    for (const Option& o : options_)
        if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
}

std::optional<int> OptionReader::take(const Option& option, std::string_view value) {
    if (option.set(value)) return std::nullopt;
    return refuse("--" + std::string(option.name) + " takes " + option.takes + ", not \"" +
                  std::string(value) + "\"");
}

// Takes the argument at *next as the value and moves *next past it, so the main loop does not read
// it again.
std::optional<int> OptionReader::takeNext(const Option& option, std::size_t* next) {
    const std::string takes = "--" + std::string(option.name) + " takes " + option.takes;
    if (*next >= arguments_.size()) return refuse(takes + ", but none was given");
    const std::string& value = arguments_[(*next)++];
    // Keeps "--out --quiet" from swallowing an option as a value. Negative numbers pass, and a
    // value joined on with "=" does not come through here.
    if (looksLikeOption(value)) return refuse(takes + ", not the option \"" + value + "\"");
    return take(option, value);
}

std::optional<int> OptionReader::readArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    // Emptied so that a second read does not add to the operands of the first.
    operands_.clear();
    // Help wherever it stands before "--", even where a value or a bad option stands before it.
    const auto end = std::find(arguments_.begin(), arguments_.end(), "--");
    // The bare word "help" counts only as the first argument and only for programs that ask for
    // it.
    const bool helpCommand =
        usage_.helpCommand && !arguments_.empty() && arguments_.front() == "help";
    if (helpCommand || std::any_of(arguments_.begin(), end, isHelp)) {
        if (platform::writeStandardOutput(help())) return 0;
        platform::writeStandardError(program_ +
                                     ": standard output did not take all the text written to it\n");
        return 1;
    }
    std::size_t next = 0;
    while (next < arguments_.size()) {
        const std::string argument = arguments_[next++];
        // What follows goes to the operands unread, even where it begins with "-".
        if (argument == "--") {
            operands_.insert(operands_.end(), arguments_.begin() + static_cast<long>(next),
                             arguments_.end());
            break;
        }
        // A lone "-" and an empty argument are operands. Operands may stand between options;
        // reading goes on after them.
        if (argument.size() < 2 || argument[0] != '-') {
            operands_.push_back(argument);
            continue;
        }
        if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            // For "--size=5", equals is 6, and 4 characters from index 2 give "size". Without "=",
            // npos - 2 is still longer than any argument, so the name runs to the end.
            const Option* option = byName(std::string_view(argument).substr(2, equals - 2));
            if (!option) return refuse("unrecognized option '" + argument + "'");
            std::optional<int> ended;
            if (!option->value && equals != std::string::npos)
                ended = refuse("--" + std::string(option->name) + " takes no value (given \"" +
                               argument + "\")");
            else if (!option->value)
                option->set("");
            else if (equals != std::string::npos)
                ended = take(*option, std::string_view(argument).substr(equals + 1));
            else
                ended = takeNext(*option, &next);
            if (ended) return ended;
            continue;
        }
        // A cluster of short options; the first that takes a value takes the rest, or the
        // next argument.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const Option* option = byLetter(argument[at]);
            if (!option) return refuse("invalid option -- '" + argument.substr(at, 1) + "'");
            if (!option->value) {
                option->set("");
                continue;
            }
            std::string_view rest = std::string_view(argument).substr(at + 1);
            std::optional<int> ended;
            if (rest.empty()) {
                ended = takeNext(*option, &next);
            } else {
                // By default the value is all that remains of the cluster; only an option with
                // digitsJoined that is followed by a digit takes less.
                std::size_t length = rest.size();
                if (option->digitsJoined && isDigit(rest[0])) {
                    length = 0;
                    while (length < rest.size() && isDigit(rest[length])) ++length;
                    // In "-n0x10" the digits end after "0", but the whole "0x10" is taken so that
                    // it is refused as one value, not read as 0 and an option "x".
                    if (length < rest.size() && (rest[length] == 'x' || rest[length] == 'X'))
                        length = rest.size();
                }
                ended = take(*option, rest.substr(0, length));
                // Leaves at on the last character of the value, and the loop's own step moves past
                // it: in "-n5v" it goes from 1 to 2, then to "v" at 3.
                at += length;
            }
            if (ended) return ended;
            // The cluster goes on only behind joined digits. An empty rest means the value came
            // from the next argument, so nothing is left here.
            if (!option->digitsJoined || rest.empty()) break;
        }
    }
    return std::nullopt;
}

int OptionReader::refuse(std::string_view what) const {
    // What the line names was given on the command line: shown so that it cannot act on the
    // terminal.
    platform::writeStandardError(shown(program_ + ": " + std::string(what)) + "; --help lists " +
                                 usage_.lists + "\n");
    return 2;
}

std::string OptionReader::help() const {
    static constexpr std::size_t kColumn = 26;
    const auto line = [](std::string names, const char* help) {
        // Pads the names to 26 characters so that the help texts line up; longer names get two
        // blanks instead, and their text starts further right.
        names.resize(std::max(kColumn, names.size() + 2), ' ');
        return "  " + names + help + "\n";
    };
    std::string out = program_ + " " + usage_.does + "\n";
    const std::vector<std::string> synopsis =
        usage_.synopsis.empty() ? std::vector<std::string>{"[OPTION]..."} : usage_.synopsis;
    for (std::size_t i = 0; i < synopsis.size(); ++i)
        out += (i == 0 ? "usage: " : "       ") + program_ + " " + synopsis[i] + "\n";
    if (!options_.empty()) {
        out += "options:\n";
        for (const Option& o : options_) {
            std::string names = o.letter ? std::string("-") + o.letter + ", " : std::string();
            names += "--" + std::string(o.name);
            if (o.value) names += std::string(" ") + o.value;
            out += line(names, o.help);
        }
        out += line("-h, --help", "print these lines, then end (-? too)");
    }
    return out + usage_.notes;
}

}  // namespace tqx::programs
