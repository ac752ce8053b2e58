/*
 * Converts text between wide, UTF-8, UTF-16, raw byte and C locale forms, compares and copies it,
 * and formats numbers as wide text. The conversions written out here that can fail part way build
 * their result in a local string and swap it into the output last, so a failure leaves the
 * caller's text alone. The UTF-8 pair and the path search are handed to the platform layer. Byte
 * widening ends in qf_widenBytes and narrowing in qf_wideToNarrowN, so a change to either reaches
 * its whole group. Narrowing, and the decimal point when asked for, follow the C locale in force
 * at the time of the call.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>

#include <tqx/platform/searchpath.h>
#include <tqx/platform/utf8.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/wtext.h>

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

void fail(std::size_t* badAt, std::size_t at) {
    if (badAt) *badAt = at;
}

}  // namespace

bool qf_utf8ToWide(std::wstring& out, std::string_view in, std::size_t* badAt) {
    return tqx::platform::utf8ToWide(out, in, badAt);
}

bool qf_wideToUtf8(std::string& out, std::wstring_view in, std::size_t* badAt) {
    return tqx::platform::wideToUtf8(out, in, badAt);
}

bool qf_utf16ToWide(std::wstring& out, std::u16string_view in, std::size_t* badAt) {
    std::wstring result;
    result.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The end test comes first, so in[i + 1] is read only when it exists. A failure
            // reports the leading surrogate, not the unit after it.
            if (i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                fail(badAt, i);
                return false;
            }
            const char32_t low = in[++i];
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The ++i above has consumed the trailing unit, so the loop goes on with the
            // next character.
            result += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            fail(badAt, i);
            return false;
        } else {
            result += static_cast<wchar_t>(u);
        }
    }
    out.swap(result);
    return true;
}

bool qf_wideToUtf16(std::u16string& out, std::wstring_view in, std::size_t* badAt) {
    std::u16string result;
    result.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t c = static_cast<char32_t>(in[i]);
        // The cast to char32_t turns a negative wchar_t into a huge value, so the upper bound
        // rejects it too.
        if (c > kMaxCodePoint || isSurrogate(c)) {
            fail(badAt, i);
            return false;
        }
        if (c < 0x10000) {
            result += static_cast<char16_t>(c);
        } else {
            // Taking off 0x10000 leaves 20 bits, split ten and ten: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    out.swap(result);
    return true;
}

namespace {

// Walks wide text as the UTF-16 units it encodes to, without building them.
class Utf16Units {
  public:
    explicit Utf16Units(std::wstring_view text) : text_(text) {}
    // Between the two halves of a pair at_ still points at the character, so the walk is not done
    // until the trailing unit has been handed out. Callers test this before next(), which does not
    // check the end itself.
    bool done() const { return at_ == text_.size(); }
    // The next unit as a key: a UTF-16 unit, or the value itself for one beyond Unicode.
    char32_t next() {
        const char32_t c = static_cast<char32_t>(text_[at_]);
        if (c < 0x10000 || c > kMaxCodePoint) {
            ++at_;
            return c;
        }
        if (!trail_) {
            trail_ = true;
            return 0xD800 + ((c - 0x10000) >> 10);
        }
        trail_ = false;
        ++at_;
        return 0xDC00 + ((c - 0x10000) & 0x3FF);
    }

  private:
    std::wstring_view text_;
    std::size_t at_ = 0;
    bool trail_ = false;
};

}  // namespace

// Comparing whole characters would give another order: U+1F600 is above U+FFFD as a code point,
// but its first unit D83D is below FFFD, so it sorts first here.
int qf_compareUtf16(std::wstring_view a, std::wstring_view b) {
    // Equal characters give equal units: skip the common prefix before walking units.
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    Utf16Units ua(a.substr(i)), ub(b.substr(i));
    while (!ua.done() && !ub.done()) {
        const char32_t x = ua.next(), y = ub.next();
        if (x != y) return x < y ? -1 : 1;
    }
    // One side has run out with all units equal so far. A lone D83D against U+1F600 ends here: the
    // first units match, then only the second text has a unit left, so the result is -1.
    return ua.done() ? (ub.done() ? 0 : -1) : 1;
}

std::wstring qf_systemTextToWide(std::string_view text) {
    std::wstring wide;
    if (!qf_utf8ToWide(wide, text)) qf_widenBytes(wide, text.data(), text.size());
    return wide;
}

std::wstring qf_escapedBytes(std::string_view bytes) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a \x in the result can only come from an
        // escape. A line feed becomes \x0A.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<wchar_t>(b);
        } else {
            out += L"\\x";
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

void qf_widenBytes(std::wstring& out, const char* bytes, std::size_t n) {
    out.resize(n);
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed: 0xE9
    // becomes 233, not -23.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

void qf_assignNarrowToWide(std::wstring& out, const char* text) {
    qf_widenBytes(out, text, text ? std::strlen(text) : 0);
}

void qf_stringToWide(std::wstring& out, const std::string& text) {
    qf_widenBytes(out, text.data(), text.size());
}

void qf_wideToNarrowN(std::string& out, const wchar_t* units, std::size_t n) {
    // Measured as it goes, one character at a time: a multibyte character is never cut.
    std::string result;
    result.reserve(n);
    // One state serves the whole loop, because in a stateful encoding the bytes of a character
    // depend on the shifts written before it.
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t written = std::wcrtomb(bytes, units[i], &state);
        if (written == static_cast<std::size_t>(-1)) throw qcBadUnicodeChar();
        result.append(bytes, written);
    }
    out.swap(result);
}

void qf_wideCStrToNarrow(std::string& out, const wchar_t* text) {
    qf_wideToNarrowN(out, text, text ? std::wcslen(text) : 0);
}

void qf_wstringToNarrow(std::string& out, const std::wstring& text) {
    qf_wideToNarrowN(out, text.data(), text.size());
}

// Converting first means that a character the locale cannot hold throws before the buffer is
// touched. With size 0 the buffer is never accessed, so such a call only measures.
std::size_t qf_wideToNarrow(char* buffer, std::size_t size, const wchar_t* text) {
    std::string narrow;
    qf_wideCStrToNarrow(narrow, text);
    const std::size_t needed = narrow.size() + 1;
    if (needed <= size) {
        std::memcpy(buffer, narrow.c_str(), needed);
    } else if (size > 0) {
        buffer[0] = '\0';
    }
    return needed;
}

void qf_assignWide(std::wstring& out, const wchar_t* text) {
    out = text ? text : L"";
}

std::size_t qf_wideCopy(wchar_t* dest, std::size_t size, const wchar_t* text) {
    // A null text counts as an empty one and needs one unit, for the terminator.
    const std::size_t needed = (text ? std::wcslen(text) : 0) + 1;
    if (needed <= size) {
        if (text) {
            std::wmemcpy(dest, text, needed);
        } else {
            dest[0] = L'\0';
        }
    } else if (size > 0) {
        dest[0] = L'\0';
    }
    return needed;
}

bool qf_wideDiffersFromNarrow(std::wstring wide, std::string narrow) {
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        // Past its end the wide text reads as null units, so a shorter wide text differs at the
        // first narrow byte that is not zero.
        const wchar_t unit = i < wide.size() ? wide[i] : L'\0';
        if (unit != static_cast<wchar_t>(static_cast<signed char>(narrow[i]))) return true;
    }
    return false;
}

void qf_trimLeadingBlanks(std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L' ');
    text.erase(0, first == std::wstring::npos ? text.size() : first);
}

std::wstring qf_searchSystemPath(std::wstring name) {
    qf_trimLeadingBlanks(name);
    std::string narrow;
    std::wstring found;
    // A name that is blank throughout or has no UTF-8 form yields an empty result without a
    // search.
    if (name.empty() || !qf_wideToUtf8(narrow, name)) return found;
    std::string path = tqx::platform::searchSystemPath(narrow);
    // The path is handed back in a buffer of 261 code units; a longer one is not found.
    if (!qf_utf8ToWide(found, path) || found.size() > 260) found.clear();
    return found;
}

// The width counts the sign, and the zeros go after it: -42 with a width of 5 gives -0042. A value
// wider than minWidth is never cut.
void qf_intToWStringPadded(std::wstring& out, q_Int32 value, int minWidth) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    // Unsigned negation, so the most negative value prints correctly.
    q_UInt32 magnitude =
        value < 0 ? 0u - static_cast<q_UInt32>(value) : static_cast<q_UInt32>(value);
    std::wstring digits;
    // The body runs once even for zero, which therefore gives one digit.
    do {
        digits.insert(digits.begin(), kDigits[magnitude % 10]);
        magnitude /= 10;
    } while (magnitude != 0);
    out.clear();
    if (value < 0) out += L'-';
    const int used = static_cast<int>(out.size() + digits.size());
    if (used < minWidth) out.append(static_cast<std::size_t>(minWidth - used), L'0');
    out += digits;
}

void qf_intToWString(std::wstring& out, q_Int32 value) {
    qf_intToWStringPadded(out, value, 0);
}

// The prefix does not count towards minDigits: 0x1F with 4 gives 0x001F.
void qf_hexToWString(std::wstring& out, q_UInt64 value, int minDigits) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    out = L"0x";
    if (static_cast<int>(digits.size()) < minDigits)
        out.append(static_cast<std::size_t>(minDigits) - digits.size(), L'0');
    out += digits;
}

namespace {

// 10^n by repeated squaring (n >= 0).
double powerOfTen(int n) {
    double result = 1.0;
    double base = 10.0;
    while (n > 0) {
        if (n & 1) result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

}  // namespace

// Scales the value to one digit before the point, takes 15 decimal digits from it, rounds them to
// the precision and then places the point so that the exponent is a multiple of 3. For example,
// 12345 with precision 3 has e = 4 and digits 123, and gives 12.3e3.
void qf_formatEngineering(std::wstring& out, double value, int precision, bool dot) {
    if (std::isnan(value)) {
        out = L"NaN";
        return;
    }
    if (std::isinf(value)) {
        out = value > 0 ? L"Inf" : L"-Inf";
        return;
    }
    constexpr int kDigitCount = 15;
    const int p = precision > kDigitCount ? kDigitCount : (precision < 0 ? 0 : precision);
    const bool negative = value < 0;
    int e = 0;
    std::wstring digits;
    if (value == 0) {
        digits.assign(kDigitCount, L'0');
    } else {
        double m = std::fabs(value);
        e = static_cast<int>(std::floor(std::log10(m)));
        if (e >= 0) {
            m = m / powerOfTen(e);
        } else {
            const double scale = powerOfTen(-e);
            const double inverse = 1.0 / scale;
            // At e = -308 the scale is still finite, but its inverse is below the normal range and
            // has lost bits, so that case also takes the two-step way.
            if (std::isfinite(scale) && std::isnormal(inverse)) {
                m = m / inverse;
            } else {
                // Subnormal values: 10^|e| overflows, so scale up in two steps.
                const int half = -e / 2;
                m = m * powerOfTen(half) * powerOfTen(-e - half);
            }
        }
        // log10 can land one off near powers of ten; keep the leading digit in 1 to 9.
        if (m >= 10.0) {
            m /= 10.0;
            ++e;
        } else if (m < 1.0) {
            m *= 10.0;
            --e;
        }
        for (int i = 0; i < kDigitCount; ++i) {
            double whole;
            const double fraction = std::modf(m, &whole);
            int digit = static_cast<int>(whole);
            digit = digit < 0 ? 0 : (digit > 9 ? 9 : digit);
            digits += static_cast<wchar_t>(L'0' + digit);
            m = fraction * 10.0;
        }
        if (p < kDigitCount) {
            const wchar_t at = digits[static_cast<std::size_t>(p)];
            bool up = at > L'5';
            if (at == L'5') {
                // A tie goes to the even digit, judged on the 15 digits taken: with precision 1,
                // 2.5 stays 2 and 1.5 becomes 2. Any later digit that is not zero means more than
                // a half and rounds up.
                up = p == 0 || ((digits[static_cast<std::size_t>(p) - 1] - L'0') & 1) != 0 ||
                     digits.find_first_not_of(L'0', static_cast<std::size_t>(p) + 1) !=
                         std::wstring::npos;
            }
            if (up) {
                int i = p - 1;
                while (i >= 0 && digits[static_cast<std::size_t>(i)] == L'9') {
                    digits[static_cast<std::size_t>(i)] = L'0';
                    --i;
                }
                if (i >= 0) {
                    ++digits[static_cast<std::size_t>(i)];
                } else {
                    // Only nines were kept, so the carry needs a new leading digit and a higher
                    // exponent: 999.9 with precision 3 becomes 1e3.
                    digits.insert(digits.begin(), L'1');
                    ++e;
                }
            }
        }
    }
    // The remainder of a negative e is negative in C++, hence the added 3. For 0.00025, e = -4
    // gives k = 2 and exponent -6, so the text is 250e-6.
    const int k = ((e % 3) + 3) % 3;
    const int exponent = e - k;
    const wchar_t point =
        dot ? L'.'
            : static_cast<wchar_t>(static_cast<unsigned char>(std::localeconv()->decimal_point[0]));
    std::wstring text;
    if (negative) text += L'-';
    const std::size_t start = text.size();
    bool pointWritten = false;
    for (int i = 0; i < p; ++i) {
        if (i == k + 1) {
            text += point;
            pointWritten = true;
        }
        text += digits[static_cast<std::size_t>(i)];
    }
    if (!pointWritten) {
        while (static_cast<int>(text.size() - start) < k + 1) text += L'0';
        // The point shields the zeros of the whole part from the trimming below: 150 with
        // precision 1 is 200. at this stage and keeps both zeros when the point goes.
        text += point;
    }
    while (!text.empty() && text.back() == L'0') text.pop_back();
    if (!text.empty() && text.back() == point) text.pop_back();
    if (exponent != 0) {
        std::wstring number;
        qf_intToWString(number, exponent < 0 ? -exponent : exponent);
        text += L'e';
        if (exponent < 0) text += L'-';
        text += number;
    }
    out.swap(text);
}
