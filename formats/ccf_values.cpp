/*
 * Converts between the text of a configuration line and typed values. Each parser has nextToken
 * cut one token off the front of the rest, judges that token as a whole, and assigns the caller's
 * variable only after it has passed. A throw therefore leaves the variable unchanged, although the
 * refused token is already gone from the rest. The append functions only add to the end of their
 * text.
 */
#include <ostream>

#include <tqx/formats/ccf_values.h>
#include <tqx/kernel/qk_cpu.h>
#include <tqx/std/wtext.h>

namespace {

bool isDelimiter(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L';';
}

// Leaves out the semicolon that isDelimiter accepts, so expectEquals throws on ";=5" instead of
// skipping to the equals sign.
bool isBlankOrTab(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// A token as an error shows it. A file's bytes are widened one by one, so a token of such units
// that is UTF-8 shows the characters it encodes ("é", not "Ã©"); any other stands as it is.
std::wstring shownToken(const std::wstring& token) {
    std::string bytes;
    for (const wchar_t c : token) {
        if (static_cast<q_UInt32>(c) > 0xFF) return token;
        bytes += static_cast<char>(c);
    }
    std::wstring decoded;
    return qf_utf8ToWide(decoded, bytes) ? decoded : token;
}

[[noreturn]] void throwBadVal(q_UInt32 code, const wchar_t* type, const std::wstring& read) {
    throw qc_AcqStringHelper::BadVal(code, std::wstring(L"Invalid value. Expected ") + type +
                                               L"; read: \"" + shownToken(read) + L"\"");
}

// The whole token as a decimal integer within 32 bits: an optional sign, then digits only.
// "%d" would take "640junk" as 640, "0x280" as 0 and "1e3" as 1, and a value out of range is
// undefined behaviour for it.
bool readDecimal(const std::wstring& token, q_Int32& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == L'+' || token[i] == L'-')) negative = token[i++] == L'-';
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const q_Int64 limit = negative ? q_Int64{1} << 31 : (q_Int64{1} << 31) - 1;
    q_Int64 magnitude = 0;
    std::size_t digits = 0;
    for (; i < token.size() && token[i] >= L'0' && token[i] <= L'9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (token[i] - L'0');
        // Testing after each digit keeps the 64-bit magnitude from overflowing however long the
        // token is, since it never exceeds 2^31 before the next multiplication.
        if (magnitude > limit) return false;
    }
    // No digits means an empty token or a lone sign; for "640junk" the loop stops at index 3 of 7,
    // so the token is refused.
    if (digits == 0 || i != token.size()) return false;
    value = static_cast<q_Int32>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

void qc_AcqStringHelper::BadVal::raise() {
    // The object must have been created with new, because it deletes itself here; the local copy
    // is what outlives it and gets thrown.
    BadVal copy(*this);
    delete this;
    throw copy;
}

void qc_AcqStringHelper::EqualsNotFound::describe(std::wostream& out) const {
    out << L"Equals not found";
}

void qc_AcqStringHelper::nextToken(std::wstring& rest, std::wstring& token) {
    token.clear();
    std::size_t start = 0;
    while (start < rest.size() && isDelimiter(rest[start])) ++start;
    // The parsers then see an empty token, which the number and quoted-string checks refuse.
    if (start == rest.size()) return;
    std::size_t end;
    if (rest[start] == L'"') {
        const std::size_t close = rest.find(L'"', start + 1);
        // A closing quote ends the token even with no delimiter after it: "a"b yields "a" with its
        // quotes, then b.
        end = close == std::wstring::npos ? rest.size() : close + 1;
    } else {
        end = start;
        while (end < rest.size() && !isDelimiter(rest[end])) ++end;
    }
    token.assign(rest, start, end - start);
    rest.erase(0, end);
}

void qc_AcqStringHelper::expectEquals(std::wstring& rest) {
    std::size_t first = 0;
    while (first < rest.size() && isBlankOrTab(rest[first])) ++first;
    if (first == rest.size() || rest[first] != L'=') throw EqualsNotFound();
    std::size_t value = first + 1;
    while (value < rest.size() && isBlankOrTab(rest[value])) ++value;
    if (value < rest.size()) rest.erase(0, value);
}

void qc_AcqStringHelper::parseInt32(std::wstring& rest, q_Int32& value) {
    std::wstring token;
    nextToken(rest, token);
    q_Int32 read = 0;
    if (!readDecimal(token, read)) throwBadVal(kBadInt32, L"integer", token);
    value = read;
}

void qc_AcqStringHelper::parsePositiveInt32(std::wstring& rest, q_Int32& value) {
    std::wstring token;
    nextToken(rest, token);
    q_Int32 read = 0;
    if (!readDecimal(token, read)) throwBadVal(kBadInt32, L"integer", token);
    if (read <= 0) throwBadVal(kBadInt32, L"positive integer", token);
    value = read;
}

void qc_AcqStringHelper::parseDouble(std::wstring& rest, double& value) {
    std::wstring token;
    nextToken(rest, token);
    std::int32_t consumed = 0;
    const double read = token.empty() ? 0.0 : qk_parseDouble(token.c_str(), &consumed);
    // A number followed by other text, such as "1.5mm", is refused because fewer characters are
    // consumed than the token holds.
    if (token.empty() || static_cast<std::size_t>(consumed) != token.size())
        throwBadVal(kBadDouble, L"double", token);
    value = read;
}

void qc_AcqStringHelper::parseBool(std::wstring& rest, bool& value) {
    q_Int32 read = 0;
    parseInt32(rest, read);
    // The cast turns -1 into 4294967295, so one comparison refuses negatives as well as values
    // above 1. A token that is no integer has already thrown from parseInt32, with kBadInt32.
    if (static_cast<q_UInt32>(read) > 1) throwBadVal(kBadBool, L"boolean", L"non 0/1 value");
    value = read == 1;
}

void qc_AcqStringHelper::parseQuotedString(std::wstring& rest, std::wstring& value) {
    std::wstring token;
    nextToken(rest, token);
    // The size test comes first: front and back need a non-empty token, and a lone quote would
    // match both and make size() - 2 wrap.
    if (token.size() < 2 || token.front() != L'"' || token.back() != L'"')
        throwBadVal(kBadQuotedString, L"quoted string", token);
    value.assign(token, 1, token.size() - 2);
}

q_Int32 qc_AcqStringHelper::findKeyword(const std::wstring& token, const wchar_t* const* keywords) {
    if (keywords == nullptr) return -1;
    // The array must end with a null pointer, the only thing that stops the search when nothing
    // matches.
    for (q_Int32 i = 0; keywords[i] != nullptr; ++i) {
        if (token == keywords[i]) return i;
    }
    return -1;
}

void qc_AcqStringHelper::appendInt32(std::wstring& text, q_Int32 value) {
    std::wstring digits;
    qf_intToWString(digits, value);
    text += digits;
}

void qc_AcqStringHelper::appendDouble(std::wstring& text, double value) {
    std::wstring number;
    qf_formatEngineering(number, value, 10, true);
    text += number;
}

void qc_AcqStringHelper::appendBool(std::wstring& text, bool value) {
    text += value ? L'1' : L'0';
}

// The quotes are what parseQuotedString strips again; since there is no escape, a value reads back
// unchanged only if it holds no double quote.
void qc_AcqStringHelper::appendQuotedString(std::wstring& text, const std::wstring& value) {
    text += L'"';
    text += value;
    text += L'"';
}

void qc_AcqStringHelper::appendText(std::wstring& text, const std::wstring& value) {
    text += value;
}
