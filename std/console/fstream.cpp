/*
 * Converts between wide text and UTF-8 for the wide file streams and turns wide file names into
 * paths that can be opened. The facet goes into one shared locale, which a stream imbues before it
 * opens its file. Output names are first opened here as a descriptor, and the stream then reopens
 * that file through the descriptor's path. The caller must therefore keep the descriptor until the
 * stream is open, then pass it to closeHeld.
 */
#include <unistd.h>

#include <cwchar>
#include <string>

#include <tqx/platform/module.h>
#include <tqx/platform/ownedfd.h>
#include <tqx/std/console/fstream.h>
#include <tqx/std/wtext.h>

namespace tqx::console {
namespace {

// Wide text to and from UTF-8, one code point at a time through the library's own conversions.
class Utf8Codecvt : public std::codecvt<wchar_t, char, std::mbstate_t> {
  public:
    // A reference count of 0 leaves the facet's lifetime to the locales that hold it, so nothing
    // else deletes it.
    Utf8Codecvt() : std::codecvt<wchar_t, char, std::mbstate_t>(std::size_t{0}) {}

  protected:
    result do_out(std::mbstate_t&, const wchar_t* from, const wchar_t* fromEnd,
                  const wchar_t*& fromNext, char* to, char* toEnd, char*& toNext) const override {
        fromNext = from;
        toNext = to;
        std::string bytes;
        while (fromNext != fromEnd) {
            if (!qf_wideToUtf8(bytes, std::wstring_view(fromNext, 1))) return error;
            // A character is written whole or not at all: with 2 bytes of room and a 3-byte form,
            // fromNext stays on that character and the file buffer retries it after emptying its
            // buffer.
            if (static_cast<std::size_t>(toEnd - toNext) < bytes.size()) return partial;
            for (char b : bytes) *toNext++ = b;
            ++fromNext;
        }
        return ok;
    }

    result do_in(std::mbstate_t&, const char* from, const char* fromEnd, const char*& fromNext,
                 wchar_t* to, wchar_t* toEnd, wchar_t*& toNext) const override {
        fromNext = from;
        toNext = to;
        std::wstring text;
        while (fromNext != fromEnd && toNext != toEnd) {
            const auto lead = static_cast<unsigned char>(*fromNext);
            // The lead byte alone gives the length: 0xE2 means 3 bytes. A stray continuation byte
            // such as 0x85 counts as 2, which leaves its rejection to the conversion below.
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // A sequence cut off at the end of the buffer stays unread until more bytes arrive.
            if (static_cast<std::size_t>(fromEnd - fromNext) < length) return partial;
            if (!qf_utf8ToWide(text, std::string_view(fromNext, length)) || text.size() != 1)
                return error;
            *toNext++ = text[0];
            fromNext += length;
        }
        return ok;
    }

    result do_unshift(std::mbstate_t&, char* to, char*, char*& toNext) const override {
        toNext = to;
        return noconv;
    }
    // Zero tells the file buffer that the number of bytes per character varies, so it can't
    // compute offsets by multiplying.
    int do_encoding() const noexcept override { return 0; }
    bool do_always_noconv() const noexcept override { return false; }
    // Measures the bytes of at most max characters by lead byte alone, without validating them,
    // and stops before an incomplete sequence.
    int do_length(std::mbstate_t&, const char* from, const char* fromEnd,
                  std::size_t max) const override {
        const char* at = from;
        for (std::size_t n = 0; n < max && at < fromEnd; ++n) {
            const auto lead = static_cast<unsigned char>(*at);
            const std::ptrdiff_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (fromEnd - at < length) break;
            at += length;
        }
        return static_cast<int>(at - from);
    }
    int do_max_length() const noexcept override { return 4; }
};

}  // namespace

bool openPath(const std::wstring& name, std::string& path) {
    // An embedded null would end the name early for the system: "a\0b" would open "a".
    return !name.empty() && name.find(L'\0') == std::wstring::npos && qf_wideToUtf8(path, name);
}

bool openOutputPath(const std::wstring& name, std::string& path, int* held) {
    *held = -1;
    std::string file;
    if (!openPath(name, file)) return false;
    tqx::platform::OwnedFd fd = tqx::platform::openOwnOutputFile(file, nullptr);
    if (!fd) return false;
    // The descriptor's own name reaches the file judged, even if its name is switched meanwhile.
    path = "/proc/self/fd/" + std::to_string(fd.get());
    *held = fd.release();
    return true;
}

void closeHeld(int held) {
    // Every refusal leaves -1 in held, which makes this call harmless then.
    if (held >= 0) ::close(held);
}

std::locale utf8Locale() {
    static const std::locale locale(std::locale::classic(), new Utf8Codecvt);
    return locale;
}

}  // namespace tqx::console
