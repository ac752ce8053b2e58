/*
 * Checks the conversions between wide, UTF-8, UTF-16 and locale-narrow text, and the helpers for
 * comparing, searching PATH and formatting numbers. Wide text holds one whole code point per unit
 * here, which is why values such as 0x110000 can be stored and must be refused. The failure cases
 * start from an output holding "kept" and expect it unchanged. The C locale, PATH and the working
 * folder belong to the whole process, so a test that changes one puts it back for the tests after
 * it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

#include <tqx/std/conwrite.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/wtext.h>

#include "tempdir.h"

namespace {

TEST(Utf, RoundTripsEveryPlane) {
    // One character for each UTF-8 length from one to four bytes, then the last code point of all.
    const std::wstring text = L"a\u00E9\u20AC\U0001F600\U0010FFFF";
    std::string utf8;
    ASSERT_TRUE(qf_wideToUtf8(utf8, text));
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", utf8);
    std::wstring back;
    ASSERT_TRUE(qf_utf8ToWide(back, utf8));
    EXPECT_EQ(text, back);

    std::u16string utf16;
    ASSERT_TRUE(qf_wideToUtf16(utf16, text));
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00. U+10FFFF leaves 0xFFFFF, hence the highest pair, DBFF DFFF.
    EXPECT_EQ((std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}), utf16);
    ASSERT_TRUE(qf_utf16ToWide(back, utf16));
    EXPECT_EQ(text, back);
}

TEST(Utf, RejectsMalformedUtf8) {
    // badAt is the index where the bad sequence starts, not where the fault shows: in "x\xC3(" the
    // "(" at 2 breaks the sequence, but the answer is 1, its lead byte.
    const struct {
        const char* bytes;
        std::size_t badAt;
    } cases[] = {
        {"ab\x80", 2},            // lone continuation byte
        {"\xC3", 0},              // truncated
        {"x\xC3(", 1},            // missing continuation
        {"\xC0\xAF", 0},          // overlong
        {"\xE0\x80\xAF", 0},      // overlong
        {"\xED\xA0\x80", 0},      // encoded surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"ok\xFF", 2},            // never valid
    };
    for (const auto& c : cases) {
        std::wstring out = L"kept";
        // Larger than any index in the table, so a call that never reports a position fails the
        // check.
        std::size_t badAt = 99;
        EXPECT_FALSE(qf_utf8ToWide(out, c.bytes, &badAt)) << c.bytes;
        EXPECT_EQ(c.badAt, badAt) << c.bytes;
        EXPECT_EQ(L"kept", out);
    }
}

TEST(Utf, RejectsUnpairedSurrogates) {
    // In the last case the second DBFF pairs with DC00, yet the first has no trail after it, so
    // the answer is 0.
    const struct {
        std::u16string units;
        std::size_t badAt;
    } cases[] = {
        {{u'a', 0xD800}, 1},
        {{0xD800, u'b'}, 0},
        {{u'a', 0xDC00, u'b'}, 1},
        {{0xDBFF, 0xDBFF, 0xDC00}, 0},
    };
    for (const auto& c : cases) {
        std::wstring out = L"kept";
        std::size_t badAt = 99;
        EXPECT_FALSE(qf_utf16ToWide(out, c.units, &badAt));
        EXPECT_EQ(c.badAt, badAt);
        EXPECT_EQ(L"kept", out);
    }
    // Wide text holding surrogates or values beyond Unicode has no UTF-16 or UTF-8 form.
    for (wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                        static_cast<wchar_t>(0x110000)}) {
        std::wstring text = L"x";
        text += bad;
        std::u16string utf16 = u"kept";
        std::string utf8 = "kept";
        std::size_t badAt = 99;
        EXPECT_FALSE(qf_wideToUtf16(utf16, text, &badAt));
        // The "x" at index 0 converts; the bad unit follows it.
        EXPECT_EQ(1u, badAt);
        // The position argument can be left out.
        EXPECT_FALSE(qf_wideToUtf8(utf8, text));
        EXPECT_EQ(u"kept", utf16);
        EXPECT_EQ("kept", utf8);
    }
}

TEST(Widening, MapsEachByteToItsValue) {
    std::wstring out;
    // The explicit length of 4 carries the null byte in the middle into the string; without it the
    // text would end after \xE9.
    qf_stringToWide(out, std::string("A\xE9\0z", 4));
    EXPECT_EQ((std::wstring{L'A', 0xE9, 0, L'z'}), out);
    qf_assignNarrowToWide(out, "abc");
    EXPECT_EQ(L"abc", out);
    // A count of 0 empties the output, which still held "abc" from the line above.
    qf_widenBytes(out, "abc", 0);
    EXPECT_EQ(L"", out);
}

// Narrowing follows the C locale; each test sets the one it needs and restores the old one.
class Narrowing : public ::testing::Test {
  protected:
    // Runs after a skipped or failed test as well, so the locale does not leak into later tests.
    void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
    // Answers false where the system has no such locale; the test then skips instead of failing.
    bool useUtf8() { return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr; }
    // A null locale name only asks for the current one. The answer is copied into a string because
    // later setlocale calls may overwrite the text it points to; the copy is made before the test
    // body runs.
    std::string saved_ = std::setlocale(LC_CTYPE, nullptr);
};

TEST_F(Narrowing, MeasuresMultibyteCharactersInsteadOfCuttingThem) {
    if (!useUtf8()) GTEST_SKIP() << "no UTF-8 C locale";
    std::string out;
    qf_wstringToNarrow(out, L"\u20AC\u00E9!");
    EXPECT_EQ("\xE2\x82\xAC\xC3\xA9!", out);  // 6 bytes from 3 code units

    char buffer[8];
    // Answers the size needed with the closing null: 3 + 2 + 1 bytes of text and 1 more make 7,
    // which fits in 8.
    EXPECT_EQ(7u, qf_wideToNarrow(buffer, sizeof buffer, L"\u20AC\u00E9!"));
    EXPECT_STREQ("\xE2\x82\xAC\xC3\xA9!", buffer);
    // Too small: nothing partial is written.
    EXPECT_EQ(7u, qf_wideToNarrow(buffer, 4, L"\u20AC\u00E9!"));
    // The return value is still the full size needed, 7, so a caller can tell the failure by
    // comparing it with the size it gave. The earlier contents are replaced by an empty string.
    EXPECT_STREQ("", buffer);
}

TEST_F(Narrowing, UnconvertibleCharacterThrowsAndLeavesTheString) {
    // The plain C locale has no form for U+20AC, which makes the failure certain on any system
    // with this library.
    std::setlocale(LC_CTYPE, "C");
    std::string out = "kept";
    qf_wideCStrToNarrow(out, L"plain");
    EXPECT_EQ("plain", out);
    out = "kept";
    EXPECT_THROW(qf_wstringToNarrow(out, L"a\u20ACb"), qcBadUnicodeChar);
    EXPECT_EQ("kept", out);
    // Embedded null code units are converted, not taken as the end.
    qf_wideToNarrowN(out, L"a\0b", 3);
    // Built with its length, since a string made from the bare literal would stop at the null and
    // hold only "a".
    EXPECT_EQ(std::string("a\0b", 3), out);
}

TEST(WideHelpers, CompareCopyTrim) {
    // The narrow text is compared as a prefix: wide text that goes on after it does not differ,
    // while wide text that ends before it does.
    EXPECT_FALSE(qf_wideDiffersFromNarrow(L"abc", "ab"));
    EXPECT_TRUE(qf_wideDiffersFromNarrow(L"ab", "ax"));
    EXPECT_TRUE(qf_wideDiffersFromNarrow(L"a", "ab"));
    // The narrow byte counts as signed: 0xE9 compares equal to the unit -23, not to U+00E9.
    EXPECT_TRUE(qf_wideDiffersFromNarrow(std::wstring(1, 0xE9), "\xE9"));
    EXPECT_FALSE(qf_wideDiffersFromNarrow(std::wstring(1, static_cast<wchar_t>(-23)), "\xE9"));

    std::wstring text = L"  \tx ";
    qf_trimLeadingBlanks(text);
    // Only spaces are removed: the tab stops the trimming, and the space at the end stays.
    EXPECT_EQ(L"\tx ", text);
    text = L"   ";
    qf_trimLeadingBlanks(text);
    EXPECT_EQ(L"", text);

    wchar_t buffer[4];
    // The answer counts the closing null, so three characters need 4 units and just fit. Four
    // characters need 5: nothing is cut to size, and the buffer becomes an empty string.
    EXPECT_EQ(4u, qf_wideCopy(buffer, 4, L"abc"));
    EXPECT_STREQ(L"abc", buffer);
    EXPECT_EQ(5u, qf_wideCopy(buffer, 4, L"abcd"));
    EXPECT_STREQ(L"", buffer);

    // A null pointer counts as empty text and clears what the string held.
    qf_assignWide(text, nullptr);
    EXPECT_EQ(L"", text);
}

TEST(Utf16Order, ComparesByCodeUnits) {
    const struct {
        std::wstring a, b;
        int sign;
    } cases[] = {
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"AB", L"ABC", -1},       // a prefix sorts first
        {L"Alpha", L"alpha", -1},  // upper-case ASCII before lower-case
        {L"abc", L"abd", -1},
        {L"xé", L"xé", 0},
        // Beyond the BMP the leading surrogate decides: U+10000 (D800 DC00) sorts below U+E000,
        // though its code point is larger.
        {L"𐀀", L"", -1},
        {L"￿", L"􏿿", 1},
        {L"퟿", L"𐀀", -1},
        {L"𐀀", L"𐀁", -1},  // same lead, the trail decides
        {L"😀a", L"😀", 1},
        // A lone surrogate is one unit: D800 alone is below U+10000's D800 DC00.
        {std::wstring(1, 0xD800), L"𐀀", -1},
    };
    for (const auto& c : cases) {
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
        // check.
        const auto sign = [](int r) { return (r > 0) - (r < 0); };
        EXPECT_EQ(c.sign, sign(qf_compareUtf16(c.a, c.b))) << testing::PrintToString(c.a);
        // With the arguments swapped the sign must flip, so each row tests both directions.
        EXPECT_EQ(-c.sign, sign(qf_compareUtf16(c.b, c.a))) << testing::PrintToString(c.b);
    }
}

TEST(SearchSystemPath, FindsFilesAlongPath) {
    // Leading blanks are dropped, and a name with a slash comes back as a path without a search.
    EXPECT_EQ(L"/bin/sh", qf_searchSystemPath(L"  /bin/sh"));
    const std::wstring sh = qf_searchSystemPath(L"sh");
    EXPECT_FALSE(sh.empty());
    // Where sh lies depends on the system, so only the end of the path is checked.
    EXPECT_EQ(L"/sh", sh.substr(sh.size() - 3));
    EXPECT_EQ(L"", qf_searchSystemPath(L"no-such-file-tqx-\u20AC"));
    EXPECT_EQ(L"", qf_searchSystemPath(L""));
}

// The working folder is never searched: not first, and not through PATH's empty, "." or
// relative entries, which name it.
TEST(SearchSystemPath, NeverLooksInTheWorkingFolder) {
    tqx::test::TempDir dir;
    std::filesystem::create_directory(dir.file("bin"));
    const std::string probe = "tqx-search-probe";
    // The probe is put in the working folder and in its bin, so a search that followed an empty,
    // "." or relative entry would find one of them and fail the test.
    dir.write(probe, "");
    dir.write("bin/" + probe, "");
    const char* oldPath = std::getenv("PATH");
    // Copied because the setenv calls below may invalidate the pointer; oldPath itself is used
    // afterwards only to tell whether PATH was set at all.
    const std::string savedPath = oldPath ? oldPath : "";
    const std::filesystem::path savedFolder = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::wstring wideProbe(probe.begin(), probe.end());
    const std::string absolute = dir.file("bin");
    // The first three rows name the working folder or folders relative to it and find nothing. The
    // last two show that such entries are passed over and the search goes on, and that a slash at
    // the end of an entry is not doubled.
    const struct {
        std::string path;
        std::string found;
    } cases[] = {
        {"", ""},
        {":", ""},
        {".:bin:./bin", ""},
        {"::" + absolute, absolute + "/" + probe},
        {".:" + absolute + "/", absolute + "/" + probe},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(qf_searchSystemPath(wideProbe), std::wstring(c.found.begin(), c.found.end()))
            << "PATH=" << c.path;
    }
    ::setenv("PATH", "", 1);
    // A name with a slash is not looked up along PATH, so it works with an empty one, even though
    // it is relative.
    EXPECT_EQ(qf_searchSystemPath(L"./" + wideProbe), L"./" + wideProbe) << "a path as named";
    ::setenv("PATH", savedPath.c_str(), 1);
    // An unset PATH was saved as an empty one; the two are different states, so it is unset again.
    if (oldPath == nullptr) ::unsetenv("PATH");
    // Left before dir goes out of scope, whose destructor removes the folder.
    std::filesystem::current_path(savedFolder);
}

TEST(IntegerFormatting, DecimalAndHex) {
    // The width is the least number of characters, sign included: -5 at width 3 gets one zero,
    // "-05". A width of zero or less pads nothing, and a longer number is never cut.
    const struct {
        q_Int32 value;
        int width;
        const wchar_t* text;
    } decimals[] = {
        {-5, 3, L"-05"},
        {42, 0, L"42"},
        {0, 0, L"0"},
        {std::numeric_limits<q_Int32>::min(), 0, L"-2147483648"},
        {std::numeric_limits<q_Int32>::max(), 12, L"002147483647"},
        {7, -4, L"7"},
    };
    for (const auto& c : decimals) {
        std::wstring out;
        qf_intToWStringPadded(out, c.value, c.width);
        EXPECT_EQ(c.text, out);
    }
    std::wstring out;
    qf_intToWString(out, -123);
    EXPECT_EQ(L"-123", out);

    // The digit count is a minimum that leaves out the "0x": 0x2A at 4 becomes 0x002A, while
    // sixteen digits stay whole at 4. Zero still prints one digit.
    const struct {
        q_UInt64 value;
        int digits;
        const wchar_t* text;
    } hexes[] = {
        {0x80000022, 8, L"0x80000022"},
        {0x2A, 4, L"0x002A"},
        {0, 0, L"0x0"},
        {0xABCDEF, 0, L"0xABCDEF"},
        {0xFFFFFFFFFFFFFFFFull, 4, L"0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : hexes) {
        qf_hexToWString(out, c.value, c.digits);
        EXPECT_EQ(c.text, out);
    }
}

struct EngineeringCase {
    double value;
    int precision;
    const wchar_t* text;
};

// GoogleTest finds this by its name and argument type and uses it to show a failing case, instead
// of dumping the bytes of the struct.
void PrintTo(const EngineeringCase& c, std::ostream* os) {
    *os << c.value << " precision " << c.precision;
}

class Engineering : public ::testing::TestWithParam<EngineeringCase> {};

TEST_P(Engineering, Formats) {
    std::wstring out;
    // The last argument asks for a "." whatever the locale, so the table holds in any of them.
    qf_formatEngineering(out, GetParam().value, GetParam().precision, true);
    EXPECT_EQ(GetParam().text, out) << GetParam().value;
}

// Precision counts significant digits, the exponent is a multiple of three, and zeros at the end
// are dropped. 123456 is 123.456e3, and two digits make it 120e3. Exact halves go to the even
// digit, so 2.5 gives 2 and 3.5 gives 4, while 2.51 is above the half and gives 3. Rounding can
// carry into the next exponent: 999.96 at four digits becomes 1000, written 1e3.
INSTANTIATE_TEST_SUITE_P(
    Table, Engineering,
    ::testing::Values(EngineeringCase{100, 10, L"100"}, EngineeringCase{-2000, 10, L"-2e3"},
                      EngineeringCase{0.5, 10, L"500e-3"}, EngineeringCase{0, 10, L"0"},
                      EngineeringCase{-0.0, 10, L"0"}, EngineeringCase{2.5, 1, L"2"},
                      EngineeringCase{3.5, 1, L"4"}, EngineeringCase{2.51, 1, L"3"},
                      EngineeringCase{9.5, 1, L"10"}, EngineeringCase{999.96, 4, L"1e3"},
                      EngineeringCase{123456, 2, L"120e3"},
                      EngineeringCase{1234.5678, 10, L"1.2345678e3"},
                      EngineeringCase{0.001, 10, L"1e-3"}, EngineeringCase{12.125, 4, L"12.12"},
                      EngineeringCase{12.375, 4, L"12.38"}, EngineeringCase{12.1251, 4, L"12.13"},
                      EngineeringCase{1.0, 40, L"1"},
                      EngineeringCase{std::numeric_limits<double>::quiet_NaN(), 3, L"NaN"},
                      EngineeringCase{std::numeric_limits<double>::quiet_NaN(), 0, L"NaN"},
                      EngineeringCase{std::numeric_limits<double>::infinity(), 10, L"Inf"},
                      EngineeringCase{-std::numeric_limits<double>::infinity(), 10, L"-Inf"},
                      EngineeringCase{1e300, 10, L"1e300"}, EngineeringCase{1e-300, 10, L"1e-300"},
                      EngineeringCase{std::numeric_limits<double>::max(), 10, L"179.7693135e306"},
                      EngineeringCase{std::numeric_limits<double>::min(), 10, L"22.25073859e-309"},
                      // Subnormal values: 10^|e| overflows a double, yet they format.
                      EngineeringCase{std::numeric_limits<double>::denorm_min(), 10,
                                      L"4.940656458e-324"},
                      EngineeringCase{1e-310, 10, L"100e-312"}));

TEST(EngineeringDecimalPoint, FollowsTheCLocaleWithoutTheDotFlag) {
    std::wstring out;
    // No locale is set here: a program starts in the C locale, and the Narrowing tests restore
    // what they change.
    qf_formatEngineering(out, 1.5, 10, false);
    EXPECT_EQ(L"1.5", out);  // the C locale's point is "."
}

}  // namespace

namespace {

TEST(DisplayText, ValuesWithoutUtf8FormShowAsReplacementCharacters) {
    std::wstring text = L"a\u00E9";
    text += static_cast<wchar_t>(0xD800);
    text += static_cast<wchar_t>(0x110000);
    // Each bad value turns into one U+FFFD, the bytes EF BF BD, so two of them give two.
    // qf_wideToUtf8 refuses the same text outright; this form is for showing it.
    EXPECT_EQ("a\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD", qf_displayUtf8(text));
    EXPECT_EQ("plain", qf_displayUtf8(L"plain"));
}

}  // namespace
