/*
 * Turns an event into one line of text and sends it as a single datagram to the local log socket,
 * or hands the event to an installed sink instead. The sink is an atomic pointer and the socket
 * path sits behind a mutex, so both can be replaced while other threads report.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <tqx/platform/eventlog.h>
#include <tqx/platform/ownedfd.h>
#include <tqx/platform/utf8.h>

namespace tqx::platform {
namespace {

std::atomic<EventSink> gSink{nullptr};

constexpr const char* kSystemLogSocket = "/dev/log";
std::mutex gSocketPathLock;
std::string gSocketPath;  // empty: kSystemLogSocket

std::string socketPath() {
    // The path is copied under the lock, so the caller's string stays valid when
    // setSystemLogSocket replaces the original.
    std::lock_guard<std::mutex> lock(gSocketPathLock);
    return gSocketPath.empty() ? kSystemLogSocket : gSocketPath;
}

// One record stays one line: control characters become blanks.
void appendLine(std::string& out, const std::wstring& text) {
    std::wstring line(text);
    for (wchar_t& c : line)
        if ((c >= 0 && c < 0x20) || c == 0x7F) c = L' ';
    appendUtf8(out, line);
}

int severity(q_UInt16 type) {
    switch (type) {
        case kEventError:
            return 3;  // err
        case kEventWarning:
            return 4;  // warning
        default:
            // Information and any unknown type end up here.
            return 6;  // info
    }
}

}  // namespace

bool reportEvent(const std::wstring& source, q_UInt16 type, q_UInt16 category, q_UInt32 eventId,
                 const std::wstring& text) {
    // Loaded once, so the test and the call use the same pointer even if setEventSink runs in
    // between. The category and the event number reach only a sink; the log line leaves them out.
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
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "<" + std::string.
    std::string line = "<";
    // An error gives 8 + 3, so the line starts with "<11>".
    line += std::to_string(8 + severity(type));
    line += '>';
    line.append(head, stamp);
    appendLine(line, source);
    line += ": ";
    appendLine(line, text);

    // Each record opens its own socket, closed again when fd goes out of scope.
    const OwnedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE; any failure, such as no
    // listener at the path, comes back as false.
    return ::sendto(fd.get(), line.data(), line.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(line.size());
}

void setEventSink(EventSink sink) {
    gSink.store(sink);
}

void setSystemLogSocket(const std::string& path) {
    std::lock_guard<std::mutex> lock(gSocketPathLock);
    gSocketPath = path;
}

}  // namespace tqx::platform
