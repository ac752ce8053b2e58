/// \file
/// Wide text and UTF-8: the library's one encoder and one decoder. The platform layer hands
/// UTF-8 to the system (file names, log lines); the library's text layer (std/wtext.h) converts
/// through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tqx::platform {

/// Appends the UTF-8 form of the text; a value that is no Unicode scalar value becomes U+FFFD.
void appendUtf8(std::string& out, std::wstring_view text);
/// The UTF-8 form of the text, as appendUtf8 gives it.
inline std::string toUtf8(std::wstring_view text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

/// Strict forms: false for text that is not well formed (wide text: a surrogate code point or a
/// value above U+10FFFF; UTF-8: a truncated, overlong or out-of-range sequence or an encoded
/// surrogate). On failure `out` is left as it was and `badAt`, when given, receives the index of
/// the first offending unit of the input.
[[nodiscard]] bool wideToUtf8(std::string& out, std::wstring_view in, std::size_t* badAt);
/// The decoder of the strict forms: out becomes the wide form of the UTF-8 text.
[[nodiscard]] bool utf8ToWide(std::wstring& out, std::string_view in, std::size_t* badAt);

}  // namespace tqx::platform
