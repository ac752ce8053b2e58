/*
 * Runs qcOptionParser over wide argument vectors and checks the variables it fills, the arguments
 * it leaves, its message and its usage text. Args owns a writable vector that parse() shortens in
 * place, and AppOptions binds a parser to variables with known starting values. The table builds a
 * fresh pair for each row, because both the vector and the parser's message carry state from one
 * call to the next. The later tests cover passing unknown options through, the help words, the
 * usage text and the program name.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <tqx/std/options.h>

namespace {

// An argument vector the parser can change in place, with the standard null slot at its end.
class Args {
  public:
    Args(std::initializer_list<const wchar_t*> args) : Args(std::vector<const wchar_t*>(args)) {}
    // Copies the literals, because parse() takes pointers to writable characters.
    explicit Args(const std::vector<const wchar_t*>& args) {
        for (const wchar_t* a : args) text_.emplace_back(a);
        // Pointers are taken only after text_ is full: growing the vector could move the strings,
        // and a short string may keep its characters inside the object.
        for (std::wstring& t : text_) slots_.push_back(t.data());
        slots_.push_back(nullptr);
        // The null slot is not counted, as with argc.
        count = static_cast<int>(text_.size());
    }
    wchar_t** argv() { return slots_.data(); }
    // Reads as many slots as parse() left in count, so it shows the arguments that were not
    // consumed, in order, with the program name first.
    std::vector<std::wstring> kept() const {
        std::vector<std::wstring> out;
        for (int i = 0; i < count; ++i) out.emplace_back(slots_[static_cast<std::size_t>(i)]);
        return out;
    }
    // Looks at the slot after the shortened list: parse() has to move the null along when it
    // removes arguments.
    bool terminated() const { return slots_[static_cast<std::size_t>(count)] == nullptr; }
    int count;

  private:
    std::vector<std::wstring> text_;
    // Points into text_, so text_ must not change after construction, and a copied Args would
    // still point at the strings of the original.
    std::vector<wchar_t*> slots_;
};

// The options of an application: an integer, a string and a negatable switch.
struct AppOptions {
    // The parser is given the addresses of these members and writes through them in parse(), so
    // the object must stay where it is while its parser is in use.
    AppOptions() {
        parser.addInt(&count, L'c', L"count", L"how many");
        parser.addString(&name, L'o', L"name", nullptr);
        parser.addBool(&verbose, L'V', L"verbose", L"talk\nmore", true);
        parser.addBool(&plain, L'p', L"plain", nullptr, false);
    }
    qcOptionParser parser;
    // The starting values of count and name are ones an option is unlikely to give, so a row can
    // show that an option was not touched.
    q_Int32 count = -99;
    std::wstring name = L"unset";
    bool verbose = false;
    bool plain = false;
};

struct ParseCase {
    std::vector<const wchar_t*> args;
    bool ok;
    // In each failing row only the program name is left: after `--count=5x' the argument `later'
    // is gone too.
    std::vector<std::wstring> kept;
    q_Int32 count;
    const wchar_t* name;
    bool verbose;
    const wchar_t* error;  // on failure
};

class OptionParse : public ::testing::TestWithParam<ParseCase> {};

// With both flags false, parsing stops at the first argument that is no option and keeps the rest,
// so in `x -v' the switch is not read. An unknown option makes the call fail.
TEST_P(OptionParse, Table) {
    const ParseCase& c = GetParam();
    AppOptions o;
    Args args(c.args);
    EXPECT_EQ(c.ok, o.parser.parse(&args.count, args.argv(), false, false, nullptr));
    EXPECT_EQ(c.kept, args.kept());
    EXPECT_TRUE(args.terminated());
    EXPECT_EQ(c.count, o.count);
    EXPECT_EQ(c.name, o.name);
    EXPECT_EQ(c.verbose, o.verbose);
    EXPECT_EQ(c.error, o.parser.errorMessage);
}

// GoogleTest finds this by the argument's type to print a row's command line, so it must stay in
// the namespace of ParseCase. The narrowing cast suits the ASCII arguments of the table.
void PrintTo(const ParseCase& c, std::ostream* os) {
    for (const wchar_t* a : c.args) {
        for (const wchar_t* p = a; *p; ++p) *os << static_cast<char>(*p);
        *os << ' ';
    }
}

// Letters can share one argument: `-c5v' reads 5, then takes v as the next switch, while a string
// option takes all that is left, as in `-Vovalue'. Options before an error keep their effect, so
// `-vq' fails with verbose already true. A value may look like an option: `--name --count' sets
// the name to `--count'. Negation and value combine, so `--noverbose=no' gives true. Of the
// arguments that end the options, `--' is removed, but `-' and an empty one are kept.
INSTANTIATE_TEST_SUITE_P(
    Edges, OptionParse,
    ::testing::Values(
        ParseCase{{L"app", L"--count", L"5"}, true, {L"app"}, 5, L"unset", false, L""},
        ParseCase{{L"app", L"--count=5"}, true, {L"app"}, 5, L"unset", false, L""},
        ParseCase{{L"app", L"-c5"}, true, {L"app"}, 5, L"unset", false, L""},
        ParseCase{{L"app", L"-c", L"5"}, true, {L"app"}, 5, L"unset", false, L""},
        ParseCase{{L"app", L"--count=0x10"}, true, {L"app"}, 16, L"unset", false, L""},
        ParseCase{{L"app", L"--count=010"}, true, {L"app"}, 8, L"unset", false, L""},
        ParseCase{{L"app", L"--count=-3"}, true, {L"app"}, -3, L"unset", false, L""},
        ParseCase{{L"app", L"--count=5x", L"later"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  false,
                  L"Expected an integer at `--count=5x'"},
        ParseCase{{L"app", L"-c5v"}, true, {L"app"}, 5, L"unset", true, L""},
        ParseCase{{L"app", L"-cx"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  false,
                  L"Expected an integer at `-cx'"},
        ParseCase{
            {L"app", L"-c"}, false, {L"app"}, -99, L"unset", false, L"Expected an integer at `-c'"},
        // Saturated at the 32-bit limits, though the standard conversion is wider here.
        ParseCase{{L"app", L"-c", L"4294967296"}, true, {L"app"}, INT_MAX, L"unset", false, L""},
        ParseCase{{L"app", L"--count=-99999999999"}, true, {L"app"}, INT_MIN, L"unset", false, L""},
        ParseCase{
            {L"app", L"-c99999999999999999999999"}, true, {L"app"}, INT_MAX, L"unset", false, L""},
        ParseCase{{L"app", L"--name=value"}, true, {L"app"}, -99, L"value", false, L""},
        ParseCase{{L"app", L"--name", L"value"}, true, {L"app"}, -99, L"value", false, L""},
        ParseCase{{L"app", L"--name", L"--count"}, true, {L"app"}, -99, L"--count", false, L""},
        ParseCase{{L"app", L"-ovalue", L"x"}, true, {L"app", L"x"}, -99, L"value", false, L""},
        ParseCase{{L"app", L"-Vovalue"}, true, {L"app"}, -99, L"value", true, L""},
        ParseCase{{L"app", L"--name"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  false,
                  L"Expected an argument after `--name'"},
        ParseCase{
            {L"app", L"--verbose", L"--noverbose"}, true, {L"app"}, -99, L"unset", false, L""},
        ParseCase{{L"app", L"--VERBOSE=False"}, true, {L"app"}, -99, L"unset", false, L""},
        ParseCase{{L"app", L"--noverbose=no"}, true, {L"app"}, -99, L"unset", true, L""},
        ParseCase{{L"app", L"--verbose=YES"}, true, {L"app"}, -99, L"unset", true, L""},
        ParseCase{{L"app", L"--verbose=maybe"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  false,
                  L"Malformed option: `--verbose=maybe'"},
        ParseCase{{L"app", L"--no"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  false,
                  L"Unrecognized option: `--no'"},
        // A switch that is not negatable reads "=yes" as the next argument.
        ParseCase{{L"app", L"--plain=yes", L"x"},
                  true,
                  {L"app", L"yes", L"x"},
                  -99,
                  L"unset",
                  false,
                  L""},
        ParseCase{{L"app", L"-v"}, true, {L"app"}, -99, L"unset", true, L""},
        ParseCase{{L"app", L"-V"}, true, {L"app"}, -99, L"unset", true, L""},
        ParseCase{{L"app", L"-vq", L"x"},
                  false,
                  {L"app"},
                  -99,
                  L"unset",
                  true,
                  L"Unrecognized option: `q' in `-vq'"},
        ParseCase{{L"app", L"x", L"-v"}, true, {L"app", L"x", L"-v"}, -99, L"unset", false, L""},
        ParseCase{{L"app", L"-", L"-v"}, true, {L"app", L"-", L"-v"}, -99, L"unset", false, L""},
        ParseCase{{L"app", L"--", L"-v"}, true, {L"app", L"-v"}, -99, L"unset", false, L""},
        ParseCase{{L"app", L"", L"-v"}, true, {L"app", L"", L"-v"}, -99, L"unset", false, L""},
        ParseCase{{L"app"}, true, {L"app"}, -99, L"unset", false, L""}));

TEST(OptionParser, PassesUnrecognisedAndKeepsGoing) {
    AppOptions o;
    Args args{L"app", L"--other", L"-vz", L"file", L"-c", L"7", L"--", L"-c9"};
    // With both flags true, unknown options stay in the vector and parsing goes on past `file'. Of
    // the eight arguments only `-c', `7' and `--' are removed.
    EXPECT_TRUE(o.parser.parse(&args.count, args.argv(), true, true, nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"app", L"--other", L"-vz", L"file", L"-c9"}),
              args.kept());
    EXPECT_TRUE(args.terminated());
    EXPECT_TRUE(o.verbose);  // v ran before the unknown z kept the whole argument
    // Stays 7 and not 9, because `-c9' comes after `--' and is kept as plain text.
    EXPECT_EQ(7, o.count);
}

TEST(OptionParser, HelpWordOnlyAsSecondArgument) {
    for (const wchar_t* word : {L"--help", L"-HELP", L"-?", L"/help", L"/?"}) {
        AppOptions o;
        Args args{L"app", word, L"-v"};
        bool help = false;
        // A help request also returns false, so the flag, not the result, tells it from an error.
        // The vector stays whole and there is no message, whereas a failed parse in the table cuts
        // the count to 1.
        EXPECT_FALSE(o.parser.parse(&args.count, args.argv(), false, false, &help));
        EXPECT_TRUE(help);
        EXPECT_EQ(3, args.count);
        EXPECT_EQ(L"", o.parser.errorMessage);
    }
    AppOptions o;
    Args args{L"app", L"x", L"/?"};
    // Starts as true to show that parse() clears the flag when no help word is found.
    bool help = true;
    EXPECT_TRUE(o.parser.parse(&args.count, args.argv(), false, false, &help));
    EXPECT_FALSE(help);
}

TEST(OptionParser, UsageText) {
    AppOptions o;
    // Options are listed in the order they were added, and a negatable switch also shows its --no
    // form. The name and plain options are absent because their help is null.
    EXPECT_EQ(L"-c, --count\n  how many\n-V, --verbose, --noverbose\n  talk\n  more\n",
              o.parser.usageText);
    // Lines end at a newline or at the end of the text: a final newline adds an empty line.
    const struct {
        const wchar_t* help;
        const wchar_t* lines;
    } cases[] = {{L"one\n\nthree", L"  one\n\n  three\n"},
                 {L"one\n\nthree\n", L"  one\n\n  three\n\n"},
                 {L"one\n", L"  one\n\n"},
                 {L"\n", L"\n\n"},
                 {L"", L"\n"}};
    for (const auto& c : cases) {
        qcOptionParser p;
        bool b = false;
        p.addBool(&b, L'Q', nullptr, c.help, false);
        // Null help leaves the option out of the text, unlike the empty help in the table, which
        // still gives the heading and one empty line.
        p.addBool(&b, L'R', nullptr, nullptr, false);
        EXPECT_EQ(L"-Q\n" + std::wstring(c.lines), p.usageText) << c.help;
    }
}

TEST(OptionParser, ProgramNameAndFailureKeepsTheMessage) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {{L"C:\\tools\\app.exe", L"app.exe"},
                 {L"/usr/bin/app", L"app"},
                 {L"a/b\\c", L"c"},
                 {L"plain", L"plain"}};
    for (const auto& c : cases) {
        qcOptionParser p;
        Args args{c.path};
        EXPECT_TRUE(p.parse(&args.count, args.argv(), false, false, nullptr));
        // The name is what follows the last slash or backslash of the first argument. It is held
        // outside the parser, and each parse() here replaces it.
        EXPECT_EQ(std::wstring(c.name), qf_programName());
    }
    AppOptions o;
    Args bad{L"app", L"--bad"};
    EXPECT_FALSE(o.parser.parse(&bad.count, bad.argv(), false, false, nullptr));
    Args good{L"app", L"-v"};
    EXPECT_TRUE(o.parser.parse(&good.count, good.argv(), false, false, nullptr));
    // A successful parse does not clear an earlier message, so callers must go by the result and
    // not by whether errorMessage is empty.
    EXPECT_EQ(L"Unrecognized option: `--bad'", o.parser.errorMessage);
}

}  // namespace
