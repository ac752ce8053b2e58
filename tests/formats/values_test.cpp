// The text forms of camera-configuration values: tokens, the equals rule, the parsers and the
// writers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <tqx/formats/ccf_values.h>

#include "formats_test_support.h"
#include "tests/std/comma_locale.h"
#include "tests/std/thrown.h"

namespace {

using Str = qc_AcqStringHelper;

// nextToken skips leading blanks, tabs and semicolons, moves one token out of the rest and leaves
// what follows it. In the first case the blank goes, the token runs to its closing quote, and ";5"
// stays, which is the input of the second case.
TEST(CcfTokens, TakeTokensOffTheFrontOfTheRest) {
    struct Case {
        std::wstring rest, token, after;
    };
    const Case cases[] = {
        {L" \"a b\";5", L"\"a b\"", L";5"},   // a quoted token keeps blanks and its quotes
        {L";5", L"5", L""},                   // the last token empties the rest
        {L"  width = 5", L"width", L" = 5"},  // the delimiter stays in the rest
        {L"\t;\"x\"y z", L"\"x\"", L"y z"},   // what follows a closing quote stays
        {L"  \"abc def", L"\"abc def", L""},  // an unclosed quote takes the rest
        {L" ; \t;", L"", L" ; \t;"},          // delimiters only: nothing taken
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        // The token starts with old text, so the cases without a token show that it is emptied and
        // not merely left alone.
        std::wstring rest = c.rest, token = L"stale";
        Str::nextToken(rest, token);
        EXPECT_EQ(token, c.token) << testing::PrintToString(c.rest);
        EXPECT_EQ(rest, c.after) << testing::PrintToString(c.rest);
    }
}

// expectEquals skips blanks, takes the equals sign and then the blanks after it, so " =  640"
// leaves "640". If only blanks or nothing follow the sign, the rest is left whole, sign included.
TEST(CcfTokens, EqualsRule) {
    struct Case {
        std::wstring rest, after;  // after: the rest left, or "throws"
    };
    const Case cases[] = {
        {L" =  640", L"640"},
        {L"\t=\t\"a\" ", L"\"a\" "},  // trailing blanks stay
        {L"=", L"="},                 // nothing after it: left as it was
        {L" =  \t", L" =  \t"},
        {L"=;5", L";5"},  // a semicolon is no blank
        {L"width = 5", L"throws"},
        {L"", L"throws"},
        {L"  ", L"throws"},
        {L"; = 5", L"throws"},
    };
    for (const Case& c : cases) {
        std::wstring rest = c.rest;
        // The word is a marker of this table; no case leaves it as a real remainder.
        if (c.after == L"throws") {
            // The callable works on this very string by reference, so the check below sees any
            // change made before the throw.
            EXPECT_EQ(thrownCode([&] { Str::expectEquals(rest); }), 0x10005A0Au)
                << testing::PrintToString(c.rest);
            // A failure here takes nothing, unlike the value parsers, which use up the token they
            // refuse.
            EXPECT_EQ(rest, c.rest);
        } else {
            Str::expectEquals(rest);
            EXPECT_EQ(rest, c.after) << testing::PrintToString(c.rest);
        }
    }
}

TEST(CcfTokens, EqualsNotFoundDescribesItself) {
    EXPECT_EQ(thrownText([] {
                  std::wstring rest = L"x";
                  Str::expectEquals(rest);
              }),
              L"qc_AcqStringHelper::EqualsNotFound: Equals not found");
}

// One value parsed from a text: the value's text form when it parses, or the code and message
// of the BadVal it raises; and the rest it leaves.
struct ParseCase {
    // Selects the branch of parseWith; anything but "int", "double" and "bool" goes to the quoted
    // string parser.
    const char* parser;
    std::wstring text;
    std::wstring value;  // parsed value written back with the matching writer
    q_UInt32 code;       // 0: parses
    std::wstring message;
    // Compared after a failure too.
    std::wstring rest;
};

// Shortens the caller's string in place, so the caller can check what is left even when the parser
// throws and no text is returned.
std::wstring parseWith(const std::string& parser, std::wstring& rest) {
    std::wstring out;
    if (parser == "int") {
        q_Int32 v = 0;
        Str::parseInt32(rest, v);
        Str::appendInt32(out, v);
    } else if (parser == "double") {
        double v = 0;
        Str::parseDouble(rest, v);
        // The writer uses exponents in steps of three, so the text can differ from what was read:
        // 0.5 comes back as 500e-3, while 2.5e-3 and -1 stay as they are.
        Str::appendDouble(out, v);
    } else if (parser == "bool") {
        bool v = false;
        // There are two ways to fail: "yes" is no integer and gets the integer's code and message,
        // while 2 and -1 are integers outside 0 and 1 and get the boolean's.
        Str::parseBool(rest, v);
        Str::appendBool(out, v);
    } else {
        // Starts with old text so that parsing an empty pair of quotes has to clear it.
        std::wstring v = L"stale";
        // The parser drops the quotes and the writer puts them back, which is why the expected
        // values carry them.
        Str::parseQuotedString(rest, v);
        Str::appendQuotedString(out, v);
    }
    return out;
}

// Has to stand before the table: objects of one file are initialised in the order of their
// definitions, and the table's messages are built from this one.
const std::wstring kExpected = L"Invalid value. Expected ";

// The integer cases sit on both sides of the 32-bit limits: 2147483647 and -2147483648 parse, one
// step further is refused. A number must fill its whole token, so "12abc" fails instead of giving
// 12.
const ParseCase kParseCases[] = {
    {"int", L" 640", L"640", 0, L"", L""},
    {"int", L"-5;x", L"-5", 0, L"", L";x"},
    {"int", L"+7", L"7", 0, L"", L""},
    {"int", L"12abc", L"", 0x10005A04, kExpected + L"integer; read: \"12abc\"", L""},
    {"int", L"0x10", L"", 0x10005A04, kExpected + L"integer; read: \"0x10\"", L""},
    {"int", L"1e3", L"", 0x10005A04, kExpected + L"integer; read: \"1e3\"", L""},
    {"int", L"6.4e2", L"", 0x10005A04, kExpected + L"integer; read: \"6.4e2\"", L""},
    {"int", L"\v5", L"", 0x10005A04, kExpected + L"integer; read: \"\v5\"", L""},
    {"int", L"+-5", L"", 0x10005A04, kExpected + L"integer; read: \"+-5\"", L""},
    {"int", L"2147483647", L"2147483647", 0, L"", L""},
    {"int", L"-2147483648", L"-2147483648", 0, L"", L""},
    {"int", L"abc", L"", 0x10005A04, kExpected + L"integer; read: \"abc\"", L""},
    {"int", L"2147483648", L"", 0x10005A04, kExpected + L"integer; read: \"2147483648\"", L""},
    {"int", L"-2147483649", L"", 0x10005A04, kExpected + L"integer; read: \"-2147483649\"", L""},
    {"int", L"99999999999999999999", L"", 0x10005A04,
     kExpected + L"integer; read: \"99999999999999999999\"", L""},
    {"int", L"-", L"", 0x10005A04, kExpected + L"integer; read: \"-\"", L""},
    {"int", L"=", L"", 0x10005A04, kExpected + L"integer; read: \"=\"", L""},
    {"int", L"  ", L"", 0x10005A04, kExpected + L"integer; read: \"\"", L"  "},
    {"double", L"0.5", L"500e-3", 0, L"", L""},
    {"double", L"2.5e-3 x", L"2.5e-3", 0, L"", L" x"},
    {"double", L"-1", L"-1", 0, L"", L""},
    {"double", L"2.5x", L"", 0x10005A09, kExpected + L"double; read: \"2.5x\"", L""},
    {"double", L"0,5", L"", 0x10005A09, kExpected + L"double; read: \"0,5\"", L""},
    {"double", L"", L"", 0x10005A09, kExpected + L"double; read: \"\"", L""},
    {"bool", L"0", L"0", 0, L"", L""},
    {"bool", L"1 2", L"1", 0, L"", L" 2"},
    {"bool", L"2", L"", 0x10005A07, kExpected + L"boolean; read: \"non 0/1 value\"", L""},
    {"bool", L"-1", L"", 0x10005A07, kExpected + L"boolean; read: \"non 0/1 value\"", L""},
    {"bool", L"yes", L"", 0x10005A04, kExpected + L"integer; read: \"yes\"", L""},
    {"string", L" \"a b\";5", L"\"a b\"", 0, L"", L";5"},
    {"string", L"\"\"", L"\"\"", 0, L"", L""},
    {"string", L"\"x;y\"z", L"\"x;y\"", 0, L"", L"z"},
    {"string", L"\"", L"", 0x10005A06, kExpected + L"quoted string; read: \"\"\"", L""},
    {"string", L"word", L"", 0x10005A06, kExpected + L"quoted string; read: \"word\"", L""},
    {"string", L"\"open end", L"", 0x10005A06, kExpected + L"quoted string; read: \"\"open end\"",
     L""},
    // A file's bytes are widened one by one: a token of them that is UTF-8 is shown as the
    // characters it encodes, any other as it stands.
    {"int", L"6\u00C3\u00A940", L"", 0x10005A04, kExpected + L"integer; read: \"6\u00E940\"", L""},
    {"int", L"6\u00E940", L"", 0x10005A04, kExpected + L"integer; read: \"6\u00E940\"", L""},
    {"double", L"1\u00E2\u0080\u00AF5", L"", 0x10005A09, kExpected + L"double; read: \"1\u202F5\"",
     L""},
    {"string", L"caf\u00C3\u00A9", L"", 0x10005A06,
     kExpected + L"quoted string; read: \"caf\u00E9\"", L""},
    {"int", L"\u20AC5", L"", 0x10005A04, kExpected + L"integer; read: \"\u20AC5\"", L""},
};

TEST(CcfValues, ParseTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string(c.parser) + " " + testing::PrintToString(c.text));
        // A fresh copy, because parsing shortens it and the case is const.
        std::wstring rest = c.text;
        if (c.code == 0) {
            EXPECT_EQ(parseWith(c.parser, rest), c.value);
        } else {
            // The type named here must be BadVal; the cast inside then shows that a handler for
            // the more general parsing error would get it as well.
            tqx::test::expectThrows<qc_AcqStringHelper::BadVal>(
                [&] { parseWith(c.parser, rest); },
                [&](const qc_AcqStringHelper::BadVal& e) {
                    EXPECT_EQ(e.code(), c.code);
                    EXPECT_EQ(e.message(), c.message);
                    // Caught as a parsing error too.
                    EXPECT_NE(dynamic_cast<const qc_ccfException*>(&e), nullptr);
                });
        }
        // Holds on both paths. A refused token is gone from the rest, as with "12abc", but blanks
        // alone hold no token and stay.
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(CcfValues, DoublesUseThePointUnderACommaLocale) {
    // Stays in scope to the end of the test, so that both the parse and the write run under it.
    const tqx::test::CommaLocale comma;
    // Without such a locale the checks would pass and show nothing, so the test is reported as
    // skipped.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    std::wstring rest = L"0.5";
    double v = 0;
    Str::parseDouble(rest, v);
    // 0.5 and 1.25 are exact in binary, so plain equality will do. A parser that followed the
    // locale would stop at the point.
    EXPECT_EQ(v, 0.5);
    std::wstring text;
    Str::appendDouble(text, 1.25);
    EXPECT_EQ(text, L"1.25");
}

TEST(CcfValues, WritersAppend) {
    // Starts with text so that a writer which overwrites its target would be noticed.
    std::wstring text = L"v=";
    // The lowest 32-bit value has no positive counterpart, so a writer that negated it first would
    // overflow.
    Str::appendInt32(text, -2147483647 - 1);
    Str::appendText(text, L" ");
    Str::appendBool(text, true);
    Str::appendBool(text, false);
    Str::appendQuotedString(text, L"");
    Str::appendQuotedString(text, L"a\"b");  // nothing escaped
    Str::appendDouble(text, 1234567.891);
    // After the number and the blank come "10" for true and false, two quotes for the empty
    // string, the string with its inner quote untouched, and the double with its exponent.
    EXPECT_EQ(text, L"v=-2147483648 10\"\"\"a\"b\"1.234567891e6");
}

TEST(CcfValues, KeywordLookupIsExact) {
    // The null pointer marks the end, as no length is passed. "RGB" stands twice so that the
    // result tells which of two equal words is found.
    static const wchar_t* const kTable[] = {L"mono", L"RGB", L"RGB", nullptr};
    // Only the end mark: the lookup must test for it before it compares.
    static const wchar_t* const kEmpty[] = {nullptr};
    EXPECT_EQ(Str::findKeyword(L"RGB", kTable), 1);  // the first equal one
    EXPECT_EQ(Str::findKeyword(L"mono", kTable), 0);
    EXPECT_EQ(Str::findKeyword(L"Mono", kTable), -1);
    EXPECT_EQ(Str::findKeyword(L"mon", kTable), -1);
    // The explicit length keeps the null character and the x after it. A comparison that stopped
    // at the null would take this for "mono" and return 0.
    EXPECT_EQ(Str::findKeyword(std::wstring(L"mono\0x", 6), kTable), -1);
    // An empty word must not match the end mark.
    EXPECT_EQ(Str::findKeyword(L"", kTable), -1);
    EXPECT_EQ(Str::findKeyword(L"mono", kEmpty), -1);
}

}  // namespace
