// Wide text to UTF-8 for what the platform layer hands to the system (file names, log lines).
#pragma once

#include <string>
#include <string_view>

namespace tqx::platform {

// Appends the UTF-8 form of the text; a value that is no Unicode scalar value becomes U+FFFD.
void appendUtf8(std::string& out, std::wstring_view text);
inline std::string toUtf8(std::wstring_view text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

}  // namespace tqx::platform
