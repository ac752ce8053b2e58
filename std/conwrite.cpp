/*
 * Writes wide text to the process's standard streams. Output goes through the channel's stream,
 * while error text is converted here and bypasses it.
 */
#include <string>

#include <tqx/platform/stdstream.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/wtext.h>

std::string qf_displayUtf8(std::wstring_view text) {
    std::string out;
    std::size_t badAt = 0;
    if (qf_wideToUtf8(out, text, &badAt)) return out;
    // Only failed text is copied and repaired, one element at a time: a lone 0xD800 becomes U+FFFD
    // and its neighbours stay.
    std::wstring clean(text);
    for (wchar_t& c : clean) {
        const auto value = static_cast<char32_t>(c);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) c = L'\uFFFD';
    }
    if (!qf_wideToUtf8(out, clean)) out.clear();
    return out;
}

void qf_conStdOutWrite(std::wstring_view text) {
    std::wostream& out = qf_conStdOut();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

void qf_stdErrWrite(std::wstring_view text) {
    tqx::platform::writeStandardError(qf_displayUtf8(text));
}
