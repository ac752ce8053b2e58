// Test support for the remote-call layer: a communicator whose channels are socket pairs, a real
// peer that serves them with the library's own handler registry, and a scripted peer that
// answers with chosen bytes and keeps what the caller sent.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tqx/std/rpc/call.h>

namespace rpctest {

// Every channel the caller opens is a new socket pair; the caller gets stream buffers over one
// end and `accept` gets the other.
class SocketPairCommunicator : public qcCommunicator {
  public:
    using Acceptor = std::function<void(q_UInt16 channel, int fd)>;
    explicit SocketPairCommunicator(Acceptor accept, bool offsetChannel = true);
    // Drops the caller's connections to it, so that the peer sees its channels end.
    ~SocketPairCommunicator() override;

    bool isLocal() override { return false; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return offsetChannel_; }
    void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                     double timeout) override;
    void openRPCStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                        double timeout) override;

    std::vector<q_UInt16> openedChannels() const;

  private:
    Acceptor accept_;
    bool offsetChannel_;
    mutable std::mutex lock_;
    std::vector<q_UInt16> opened_;
};

// A peer built on the handler registry: it sends its header first, answers the handshake with
// every registered descriptor and its index, opens and closes dedicated channels and runs the
// registered handlers. Each channel is served by its own thread until the caller ends it.
class TestPeer {
  public:
    TestPeer() = default;
    ~TestPeer();  // joins the channel threads: end the caller's side first
    void accept(q_UInt16 channel, int fd);

    // Added to the channel asked for in open replies (the caller finds it by its low 12 bits).
    q_UInt16 openAnswerBits = 0;
    // How this peer's archives name the caller (the handlers see it as the requesting peer).
    qcCommunicator* callerCommunicator = nullptr;
    // "open <channel> <one> <priority>" and "close <channel>", in arrival order.
    std::vector<std::string> controlLog() const;
    void join();

  private:
    void serve(q_UInt16 channel, int fd);

    mutable std::mutex lock_;
    std::vector<std::string> log_;
    std::vector<std::thread> threads_;
};

// A peer that answers from a script. For each opening of a channel the next script of that
// channel is written into the socket at once (header and replies); what the caller sends is
// collected for comparison.
class ScriptedPeer {
  public:
    ~ScriptedPeer();
    // With `endAfter` the peer ends its direction after the script.
    void script(q_UInt16 channel, std::string bytes, bool endAfter = false);
    void accept(q_UInt16 channel, int fd);
    // What the caller has sent on the n-th opening of the channel (it waits for the caller to
    // stop sending, up to a generous limit).
    std::string sent(q_UInt16 channel, std::size_t opening = 0);
    std::size_t openings(q_UInt16 channel) const;

  private:
    mutable std::mutex lock_;
    std::map<q_UInt16, std::deque<std::pair<std::string, bool>>> scripts_;
    std::map<q_UInt16, std::vector<int>> fds_;
    std::map<int, std::string> received_;
};

// Everything that arrives on the socket until it stays silent for `quiet` seconds or ends.
std::string readAvailable(int fd, double quiet);

// Builds peer bytes with the library's own archive: the header 02 01, then what `body` writes.
std::string archiveBytes(const std::function<void(qcArchive&)>& body, bool withHeader = true);
std::string hex(const std::string& bytes);

// A handler that answers (destination, a, b) with a + b: the remote function the call tests
// register under names of their own.
void serveAdd(qcTransferArchivePair* p);

}  // namespace rpctest
