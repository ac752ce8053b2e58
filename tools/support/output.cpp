/*
 * Turns text into UTF-8 that is fit to print, and tells whether standard output took what was
 * printed. Wide text goes through the escaping loop first and is converted after it, so surrogates
 * are already plain escapes when the conversion sees them. Byte text is widened to join that path,
 * or escaped directly when it cannot be. The status check reads the console channel's state at the
 * moment of the call, so it belongs after a program's last write.
 */
#include <string>

#include <tqx/std/console/constream.h>
#include <tqx/std/conwrite.h>
#include <tqx/std/options.h>
#include <tqx/std/types.h>
#include <tqx/std/wtext.h>
#include <tqx/tools/support/output.h>

namespace tqx::programs {

std::string utf8(std::wstring_view text) {
    std::string out;
    // A failed conversion replaces the whole text, so no partial result is returned.
    if (!qf_wideToUtf8(out, text)) out = "(text that is no Unicode)";
    return out;
}

namespace {

bool actsOnTerminal(q_UInt32 c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

// The UTF-8 form of one code point, surrogates encoded as any other value of three bytes.
std::string utf8Bytes(q_UInt32 c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes are enough because the highest value actsOnTerminal picks is 0xDFFF; 0xD800
        // gives ED A0 80.
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

std::wstring escapedForTerminal(std::wstring_view text) {
    std::wstring out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<q_UInt32>(text[i]);
        if (!actsOnTerminal(c)) continue;
        // Copies the untouched run before c; for two controls in a row it is empty.
        out.append(text.substr(from, i - from));
        out += qf_escapedBytes(utf8Bytes(c));
        from = i + 1;
    }
    out.append(text.substr(from));
    return out;
}

std::string shown(std::wstring_view text) {
    return utf8(escapedForTerminal(text));
}

std::string shown(std::string_view bytes) {
    std::wstring wide;
    return qf_utf8ToWide(wide, bytes) ? shown(std::wstring_view(wide))
                                      : utf8(qf_escapedBytes(bytes));
}

// The standard output channel moves to a window of its own when the stream fails: text that
// went there never reached standard output.
int standardOutputStatus() {
    const auto* channel = dynamic_cast<const qcConStream*>(&qf_conStdOut());
    // A channel of another type counts as success, since it has no such flag to test.
    if (!channel || !(channel->flags() & qcConStream::kToWindow)) return 0;
    qf_stdErrWrite(std::wstring(qf_programName()) +
                   L": standard output did not take all the text written to it\n");
    return 1;
}

}  // namespace tqx::programs
