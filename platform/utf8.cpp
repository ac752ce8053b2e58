/*
 * Converts between wide text, one code point to a wchar_t, and UTF-8. The strict converters build
 * their result aside and swap it into the output at the very end, which is what leaves the output
 * untouched on failure; appendUtf8 writes straight to its output, as it cannot fail.
 */
#include <cstdint>

#include <tqx/platform/utf8.h>

namespace tqx::platform {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// The range 0xD800 to 0xDFFF is set aside for UTF-16 surrogates, which stand for no character of
// their own.
bool isScalarValue(std::uint32_t c) {
    return c <= kMaxCodePoint && (c < 0xD800 || c > 0xDFFF);
}

void fail(std::size_t* badAt, std::size_t at) {
    if (badAt) *badAt = at;
}

// Expects a scalar value; the callers check or replace first. U+20AC takes the three-byte branch
// and gives E2 82 AC.
void appendScalar(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void appendUtf8(std::string& out, std::wstring_view text) {
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        appendScalar(out, isScalarValue(c) ? c : 0xFFFD);
    }
}

bool wideToUtf8(std::string& out, std::wstring_view in, std::size_t* badAt) {
    std::string result;
    result.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(in[i]);
        if (!isScalarValue(c)) {
            fail(badAt, i);
            return false;
        }
        appendScalar(result, c);
    }
    out.swap(result);
    return true;
}

bool utf8ToWide(std::wstring& out, std::string_view in, std::size_t* badAt) {
    std::wstring result;
    result.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            result += static_cast<wchar_t>(b0);
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t c;
        // The smallest value that needs this length; anything below it is an overlong form.
        std::uint32_t min;
        if ((b0 & 0xE0) == 0xC0) {
            length = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            fail(badAt, i);
            return false;
        }
        if (in.size() - i < length) {
            fail(badAt, i);
            return false;
        }
        // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. An error is reported
        // at the lead byte, not at the bad one.
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) {
                fail(badAt, i);
                return false;
            }
            c = (c << 6) | (b & 0x3F);
        }
        // C0 80 decodes to 0, below the 0x80 of its length, and is refused.
        if (c < min || !isScalarValue(c)) {
            fail(badAt, i);
            return false;
        }
        result += static_cast<wchar_t>(c);
        i += length;
    }
    out.swap(result);
    return true;
}

}  // namespace tqx::platform
