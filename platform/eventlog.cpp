#include "platform/eventlog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tqx::platform {
namespace {

std::atomic<EventSink> gSink{nullptr};

// Wide text as UTF-8 for the log line; control characters become blanks so that one record
// stays one line, and characters that are no scalar values become U+FFFD.
void appendUtf8(std::string& out, const std::wstring& text) {
    for (wchar_t wc : text) {
        std::uint32_t c = static_cast<std::uint32_t>(wc);
        if (c < 0x20 || c == 0x7F) c = ' ';
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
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
}

int severity(q_UInt16 type) {
    switch (type) {
        case kEventError: return 3;    // err
        case kEventWarning: return 4;  // warning
        default: return 6;             // info
    }
}

}  // namespace

bool reportEvent(const std::wstring& source, q_UInt16 type, q_UInt16 category, q_UInt32 eventId,
                 const std::wstring& text) {
    if (EventSink sink = gSink.load()) {
        sink(EventRecord{source, type, category, eventId, text});
        return true;
    }
    // <facility user (1) * 8 + severity>timestamp source: text, as the local log daemon reads it.
    char head[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::size_t stamp = std::strftime(head, sizeof head, "%b %e %H:%M:%S ", &local);
    std::string line = "<" + std::to_string(8 + severity(type)) + ">";
    line.append(head, stamp);
    appendUtf8(line, source);
    line += ": ";
    appendUtf8(line, text);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
    const bool sent = ::sendto(fd, line.data(), line.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                      static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

void setEventSink(EventSink sink) {
    gSink.store(sink);
}

}  // namespace tqx::platform
