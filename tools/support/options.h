// The programs' one option reader: a table of options with what each value must be, -h, --help
// and -? anywhere before "--", "--" itself, and a usage error of one line that points to --help.
//
// Options are read as the common tools read them: short ones may be joined ("-gc 3"), a value
// follows its option as the next argument, joined to its letter ("-c3") or after "=" on a long
// one ("--count=3"). A value joined or after "=" is taken as written; one taken from the next
// argument must not look like an option ("--count -o x" lacks its count), so that an option left
// out is never taken for another's value. A flag takes no value. Everything that is no option is
// an operand, kept in order; "--" makes everything after it an operand, and "-" is one.
// Arguments are UTF-8 bytes; operands stay the bytes they were (a file name need not be text).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tqx/std/types.h>

namespace tqx::programs {

struct Option {
    char letter = 0;              // the short name ("-c"); 0 for none
    const char* name = "";        // the long name ("--count")
    const char* value = nullptr;  // what help calls its value ("N"); null for a flag
    const char* help = "";        // its line of help, with its default
    std::string takes{};          // what its value must be, as a refusal says ("1 to 9 frames")
    // Takes the value (a flag: the empty text); false when the value is refused.
    std::function<bool(std::string_view)> set{};
    // A value joined to the letter ends at its last digit, the rest going on as further short
    // options ("-c3g"); one in another base ("-c0x10") is kept whole, to be refused whole.
    bool digitsJoined = false;
};

// A flag: true once given.
Option flag(char letter, const char* name, const char* help, bool* target);
// Any text: "a video format's name", as `takes` says it.
Option text(char letter, const char* name, const char* value, const char* help, const char* takes,
            std::wstring* target);
// A whole number of `least` to `most` UNIT, in decimal digits alone ("010" is ten; a sign, a
// blank or another base is refused).
Option whole(char letter, const char* name, const char* value, const char* help, q_Int32 least,
             q_Int32 most, const char* unit, q_Int32* target);
// A number of `least` to `most` UNIT in decimal notation: digits with at most one point among
// them and perhaps an exponent ("0.5", ".5", "5e-3"); no blank, sign, hexadecimal, infinity or
// NaN.
Option decimal(char letter, const char* name, const char* value, const char* help, double least,
               double most, const char* unit, std::optional<double>* target);

// What help says of the program, and what its usage error points to.
struct Usage {
    std::string does{};                   // help's first line: what the program does
    std::vector<std::string> synopsis{};  // the usage lines after the name; none: "[OPTION]..."
    std::string notes{};                  // help's last lines (each ending in a line break)
    const char* lists = "the options";    // what --help lists, as a usage error says
    bool helpCommand = false;             // the operand "help" first asks for help too
};

class OptionReader {
  public:
    OptionReader(Usage usage, std::vector<Option> options);

    // Reads the command line. Nothing when the program goes on with its operands; else the
    // status it ends with: 0 when help was asked for and printed (1 when standard output did not
    // take it, standard error saying so), 2 on a usage error, said in one line.
    std::optional<int> read(int argc, char** argv);
    std::optional<int> read(int argc, wchar_t** argv);  // the wide vector, as UTF-8

    const std::vector<std::string>& operands() const { return operands_; }
    // The program's name: its path behind the last '/'.
    const std::string& program() const { return program_; }

    // A usage error: "PROGRAM: WHAT; --help lists the options" on standard error; returns 2.
    int refuse(std::string_view what) const;

    // The help text: what the program does, its usage, its options and the notes.
    std::string help() const;

  private:
    std::optional<int> readArguments(std::vector<std::string> arguments);
    const Option* byName(std::string_view name) const;
    const Option* byLetter(char letter) const;
    // The value of `option` from the next argument, at `next`.
    std::optional<int> takeNext(const Option& option, std::size_t* next);
    std::optional<int> take(const Option& option, std::string_view value);

    Usage usage_;
    std::vector<Option> options_;
    std::vector<std::string> arguments_, operands_;
    std::string program_ = "program";
};

}  // namespace tqx::programs
