/// \file
/// A small parser for wide-character command lines. The caller registers options, each bound to a
/// variable of its own (a boolean, a wide string or a 32-bit integer), then parses the argument
/// vector in place: recognised options set their variables and are removed, everything else moves
/// to the front of the vector. The parser prints nothing; it keeps the message of the last failure
/// and a usage text built from the help texts.
#pragma once

#include <string>
#include <vector>

#include <tqx/std/types.h>

/// A parser of wide-character command lines: options registered with their variables, then parsed
/// in place out of the argument vector.
class qcOptionParser {
  public:
    struct Option;

    /// Consumes one option: (record, the whole argument as written, the rest of the current
    /// argument behind the option character, the cursor of unread arguments, the sense, parser).
    /// Returns false on failure with the parser's error message set.
    using Handler = bool (*)(const Option& option, const wchar_t* argument, const wchar_t** rest,
                             wchar_t*** cursor, bool sense, qcOptionParser& parser);

    /// One registered option: its names, its variable and its handler.
    struct Option {
        std::wstring longName;  ///< empty when the option has none
        void* target;           ///< bool, std::wstring or q_Int32, by the handler
        Handler handler;
        wchar_t shortName;  ///< folded to lower case; 0 when the option has none
        bool negatable;     ///< also answers to "no" + long name; "=value" is a boolean word
    };

    qcOptionParser() = default;

    void addBool(bool* target, wchar_t shortName, const wchar_t* longName, const wchar_t* help,
                 bool negatable);
    void addString(std::wstring* target, wchar_t shortName, const wchar_t* longName,
                   const wchar_t* help);
    void addInt(q_Int32* target, wchar_t shortName, const wchar_t* longName, const wchar_t* help);
    void addOption(wchar_t shortName, const wchar_t* longName, void* target, Handler handler,
                   bool negatable, const wchar_t* help);

    /// Parses argv[1] to argv[*argc - 1] in place; argv must have *argc + 1 slots (the standard
    /// vector does), the slot behind the last kept argument becomes null and *argc counts the kept
    /// ones, the program's path included. With passUnrecognised, unknown options stay in the
    /// vector; with keepGoing, ordinary arguments stay and parsing goes on behind them, else the
    /// first ordinary argument ends parsing. With helpRequested given, a help word as the second
    /// argument sets it and returns false at once, leaving everything untouched.
    bool parse(int* argc, wchar_t** argv, bool passUnrecognised, bool keepGoing,
               bool* helpRequested);

    /// True while a parse has unread arguments at `cursor`.
    bool hasUnread(wchar_t** cursor) const { return cursor < end_; }

    std::wstring errorMessage;  ///< replaced by every failing parse
    std::wstring usageText;     ///< grows with every option registered with a help text
    std::vector<Option> options;

  private:
    bool fail(std::wstring message);

    wchar_t** end_ = nullptr;
};

bool qf_optionSetBool(const qcOptionParser::Option& option, const wchar_t* argument,
                      const wchar_t** rest, wchar_t*** cursor, bool sense, qcOptionParser& parser);
bool qf_optionSetString(const qcOptionParser::Option& option, const wchar_t* argument,
                        const wchar_t** rest, wchar_t*** cursor, bool sense,
                        qcOptionParser& parser);
bool qf_optionSetInt(const qcOptionParser::Option& option, const wchar_t* argument,
                     const wchar_t** rest, wchar_t*** cursor, bool sense, qcOptionParser& parser);

/// The program's name as the last parse found it (its path behind the last '/' and then the last
/// '\'); null before any parse.
const wchar_t* qf_programName();
