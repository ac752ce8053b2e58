/*
 * Checks where reported events go: to a callback sink, or as a text line to a datagram socket that
 * plays the system log. The sink and the socket path are settings of the whole process, so each
 * test puts them back before the next one runs. The socket tests run with no sink installed and
 * read back what reportEvent sent, or expect false when nobody listens.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <tqx/platform/eventlog.h>

namespace tp = tqx::platform;

namespace {

std::vector<tp::EventRecord> gRecords;
// Stores a copy, since the reference is to the reporter's own record.
void keep(const tp::EventRecord& r) {
    gRecords.push_back(r);
}

TEST(EventLog, SinkReceivesEachRecordWhole) {
    tp::setEventSink(&keep);
    gRecords.clear();
    EXPECT_TRUE(tp::reportEvent(L"Norvane", tp::kEventError, 0, 0, L"Can't\nload \u00e9"));
    EXPECT_TRUE(tp::reportEvent(L"Other", tp::kEventWarning, 3, 7, L""));
    // The sink is removed before the first ASSERT, which would return from the test on failure and
    // leave keep installed for later tests.
    tp::setEventSink(nullptr);
    ASSERT_EQ(gRecords.size(), 2u);
    EXPECT_EQ(gRecords[0].source, L"Norvane");
    EXPECT_EQ(gRecords[0].type, tp::kEventError);
    // The sink gets the text unchanged, newline included, whereas the system log line has blanks
    // for control characters.
    EXPECT_EQ(gRecords[0].text, L"Can't\nload \u00e9");
    EXPECT_EQ(gRecords[1].category, 3);
    EXPECT_EQ(gRecords[1].eventId, 7u);
}

// A datagram socket standing in for the log daemon, at a path of this process's own.
class EventLogDaemon {
  public:
    EventLogDaemon() : path_("/tmp/tqx-eventlog-" + std::to_string(::getpid()) + ".sock") {
        ::unlink(path_.c_str());
        // The unlink before this clears a leftover socket file, because bind fails on a path that
        // already exists.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the array keeps the zero from the initialisation as
        // terminator.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        // The result is kept for the test to assert, as ASSERT macros cannot be used in a
        // constructor.
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        tp::setSystemLogSocket(path_);
    }
    ~EventLogDaemon() {
        // The log path is replaced before the socket closes, so no later event is sent to this
        // one.
        tp::setSystemLogSocket("");
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    // The next datagram, or empty when none came within a second.
    std::string receive() {
        pollfd p{fd_, POLLIN, 0};
        // Poll returns 0 on timeout and -1 on error; both give the empty string.
        if (::poll(&p, 1, 1000) != 1) return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(EventLog, SystemLogGetsOneLineOfValidUtf8) {
    // Text that is no valid wide text still goes out as one line: control characters become
    // blanks, what is no Unicode scalar value U+FFFD. Severity 6 (information) of facility user.
    EventLogDaemon daemon;
    ASSERT_TRUE(daemon.bound()) << daemon.path();
    const std::wstring odd{L'a',  static_cast<wchar_t>(0xD800),
                           L'\n', static_cast<wchar_t>(0x110000),
                           L'\t', L'\u00e9'};
    EXPECT_TRUE(tp::reportEvent(L"Norvane", tp::kEventInformation, 0, 0, odd));
    const std::string line = daemon.receive();
    const std::string expected = "Norvane: a\xEF\xBF\xBD \xEF\xBF\xBD \xC3\xA9";
    // Must come before the substr calls: on a shorter line the unsigned subtraction would wrap and
    // substr would throw.
    ASSERT_GE(line.size(), 4 + 16 + expected.size()) << line;
    // The priority is facility times 8 plus severity: user is 1, so information gives 8 + 6 = 14,
    // error 8 + 3 = 11 and warning 8 + 4 = 12.
    EXPECT_EQ(line.substr(0, 4), "<14>") << line;
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << line;
    // "Mmm dd hh:mm:ss " between them.
    EXPECT_EQ(line.size(), 4 + 16 + expected.size()) << line;
    EXPECT_EQ(line[4 + 15], ' ') << line;

    EXPECT_TRUE(tp::reportEvent(L"Norvane", tp::kEventError, 0, 0, L"x"));
    EXPECT_EQ(daemon.receive().substr(0, 4), "<11>");
    EXPECT_TRUE(tp::reportEvent(L"Norvane", tp::kEventWarning, 0, 0, L"x"));
    EXPECT_EQ(daemon.receive().substr(0, 4), "<12>");
}

TEST(EventLog, NoListeningLogIsRefusedWithoutHarm) {
    // Nothing is bound to this path, so the send fails and reportEvent must return false.
    tp::setSystemLogSocket("/tmp/tqx-eventlog-nobody-" + std::to_string(::getpid()) + ".sock");
    EXPECT_FALSE(tp::reportEvent(L"Norvane", tp::kEventInformation, 0, 0, L"lost"));
    tp::setSystemLogSocket("");
}

}  // namespace
