/*
 * Provides the far end of the RPC tests inside the test process. The communicator makes a socket
 * pair for every opened channel, keeps one end as the caller's streams and hands the other to an
 * acceptor. That acceptor is either a peer that serves requests with the registered handlers on a
 * thread per connection, or one that writes prepared bytes and records what it was sent. Helpers
 * build archive bytes and print them for comparison.
 */
#include "peer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include <tqx/platform/socket.h>
#include <tqx/std/rpc/socketchannel.h>

namespace sock = tqx::platform;

namespace rpctest {

// --- communicator --------------------------------------------------------------------------------

SocketPairCommunicator::SocketPairCommunicator(Acceptor accept, bool offsetChannel)
    : accept_(std::move(accept)), offsetChannel_(offsetChannel) {}

// Forgetting comes first, while accept_, lock_ and opened_ still exist, because the members are
// destroyed only after this body.
SocketPairCommunicator::~SocketPairCommunicator() {
    qf_forgetCommunicator(this);
}

void SocketPairCommunicator::openStreams(q_UInt16 channel, qcChannelStreamBuf*& input,
                                         qcChannelStreamBuf*& output, double timeout) {
    openRPCStreams(channel, input, output, timeout);
}

void SocketPairCommunicator::openRPCStreams(q_UInt16 channel, qcChannelStreamBuf*& input,
                                            qcChannelStreamBuf*& output, double) {
    int fds[2];
    // Fails before the channel is recorded, so openedChannels lists only channels that got a
    // socket pair.
    if (!sock::socketPair(fds)) throw qcArchive::BadBuffer("socketpair", 0);
    {
        // The lock covers only the list; accept_ below runs without it, so an acceptor may call
        // openedChannels.
        std::lock_guard<std::mutex> g(lock_);
        opened_.push_back(channel);
    }
    // The input stream gets a duplicate, so that each stream has a descriptor of its own. The far
    // end, fds[1], passes to the acceptor.
    input = new qc_SocketInStreamBuf(sock::socketDuplicate(fds[0]));
    output = new qc_SocketOutStreamBuf(fds[0]);
    accept_(channel, fds[1]);
}

std::vector<q_UInt16> SocketPairCommunicator::openedChannels() const {
    std::lock_guard<std::mutex> g(lock_);
    return opened_;
}

// --- real peer -----------------------------------------------------------------------------------

TestPeer::~TestPeer() {
    join();
}

// Takes the threads out under the lock but waits without it: serve needs the same lock to write
// its log, so holding it here could deadlock. Each wait lasts until that connection's serve loop
// ends, so the caller's side must be closed or broken by then. A second call finds an empty list.
void TestPeer::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(lock_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
}

void TestPeer::accept(q_UInt16 channel, int fd) {
    std::lock_guard<std::mutex> g(lock_);
    threads_.emplace_back([this, channel, fd] { serve(channel, fd); });
}

std::vector<std::string> TestPeer::controlLog() const {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
}

// Answers one connection until reading or writing throws. Each round reads a 32-bit request, which
// is either a control request or a handler index, writes the reply and flushes it.
void TestPeer::serve(q_UInt16, int fd) {
    qcTransferArchivePair pair;
    try {
        // The peer's header goes first, without waiting for the caller's.
        pair.output = new qcTransferArchive(new qc_SocketOutStreamBuf(sock::socketDuplicate(fd)),
                                            qcArchive::store, callerCommunicator);
        pair.output->flush();
        pair.input = new qcTransferArchive(new qc_SocketInStreamBuf(fd), qcArchive::load,
                                           callerCommunicator);
    } catch (const qcException&) {
        // The failure is absorbed here, because an exception that leaves a thread's function ends
        // the whole program.
        qf_deleteArchivePair(pair);
        return;
    }
    qcRPCHandlerRegistry* registry = qf_rpcHandlerRegistry();
    for (;;) {
        try {
            q_Int32 request = 0;
            pair.input->archiveInt32(request);
            q_UInt8 ok = qeRPCResults;
            if (request == qeRPCHandshakeRequest) {
                // Turns the map from descriptor to index around, so that slot i describes handler
                // i. This relies on the indices being dense from 0: with 2 handlers they are 0 and
                // 1, and both slots are filled.
                std::vector<qcRPCSignature> descriptors(registry->handlers.size());
                std::vector<q_UInt32> indices(registry->handlers.size());
                for (const auto& [descriptor, index] : registry->indexByDescriptor) {
                    descriptors[index] = descriptor;
                    indices[index] = index;
                }
                pair.output->archiveUInt8(ok);
                qf_archiveRPCSignatureVector(*pair.output, descriptors);
                qf_archiveUInt32Vector(*pair.output, indices);
            } else if (request == qeRPCOpenRequest) {
                q_UInt16 channel = 0;
                q_Int32 one = 0, priority = 0;
                pair.input->archiveUInt16(channel).archiveInt32(one).archiveInt32(priority);
                {
                    std::lock_guard<std::mutex> g(lock_);
                    log_.push_back("open " + std::to_string(channel) + " " + std::to_string(one) +
                                   " " + std::to_string(priority));
                }
                // Setting openAnswerBits lets a test make the answer differ from the channel that
                // was asked for.
                q_UInt16 answer = static_cast<q_UInt16>(channel | openAnswerBits);
                pair.output->archiveUInt8(ok).archiveUInt16(answer);
            } else if (request == qeRPCCloseRequest) {
                q_UInt16 channel = 0;
                pair.input->archiveUInt16(channel);
                {
                    std::lock_guard<std::mutex> g(lock_);
                    log_.push_back("close " + std::to_string(channel));
                }
                pair.output->archiveUInt8(ok);
            } else if (request >= 0 &&
                       static_cast<std::size_t>(request) < registry->handlers.size()) {
                // The handler reads its own arguments and writes status and results. With 2
                // handlers, requests 0 and 1 get here, while 2 gets the error reply below.
                registry->handlers[static_cast<std::size_t>(request)](&pair);
            } else {
                q_UInt8 status = qeRPCCode;
                // The same code that qcRPC::UnsupportedFunction carries.
                q_Int32 code = 0x10003403;
                pair.output->archiveUInt8(status).archiveInt32(code);
            }
            // Sends the reply before the next read; otherwise both sides could wait for each
            // other.
            pair.output->flush();
        } catch (const qcException&) {
            break;  // the caller ended the channel (or broke the protocol)
        }
    }
    qf_deleteArchivePair(pair);
}

// --- scripted peer -------------------------------------------------------------------------------

ScriptedPeer::~ScriptedPeer() {
    // The descriptors stay open until now, so a peer whose script has run out looks silent to the
    // caller, not closed.
    for (auto& [channel, fds] : fds_)
        for (int fd : fds) sock::socketClose(fd);
}

// Scripts queue up per channel: the first opening takes the first script, the second opening the
// next. They must be queued before the channel is opened.
void ScriptedPeer::script(q_UInt16 channel, std::string bytes, bool endAfter) {
    std::lock_guard<std::mutex> g(lock_);
    scripts_[channel].emplace_back(std::move(bytes), endAfter);
}

void ScriptedPeer::accept(q_UInt16 channel, int fd) {
    std::string bytes;
    bool endAfter = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        fds_[channel].push_back(fd);
        auto& queue = scripts_[channel];
        // An opening with no script left is still recorded, but gets no bytes.
        if (!queue.empty()) {
            bytes = std::move(queue.front().first);
            endAfter = queue.front().second;
            queue.pop_front();
        }
    }
    // Scripts are small: the socket's buffer takes them whole.
    std::size_t off = 0;
    // A write may take only part of the bytes, so it goes on from off.
    while (off < bytes.size()) {
        const long n = sock::socketWrite(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    // Ends only the peer's sending direction; what the caller sends can still be read by sent.
    if (endAfter) sock::socketShutdownWrite(fd);
}

std::size_t ScriptedPeer::openings(q_UInt16 channel) const {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = fds_.find(channel);
    return it == fds_.end() ? 0 : it->second.size();
}

// Returns everything received so far on one opening, counted from 0. Reading empties the socket,
// so the bytes are kept in received_ and a later call returns them again with any new ones. The
// descriptor is a usable key because it stays open, and so is not reused, until the destructor.
std::string ScriptedPeer::sent(q_UInt16 channel, std::size_t opening) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = fds_.find(channel);
        if (it == fds_.end() || opening >= it->second.size()) return "<not opened>";
        fd = it->second[opening];
    }
    // Everything the caller sent is already in the socket when the call has returned.
    std::string& got = received_[fd];
    // Waits outside the lock, so that new connections can be accepted meanwhile.
    got += readAvailable(fd, 0.2);
    return got;
}

// Here quiet is the longest gap in seconds between arrivals, not a limit on the whole read. It
// also stops at the end of the stream or on an error, and returns what it has.
std::string readAvailable(int fd, double quiet) {
    std::string got;
    char buf[4096];
    while (sock::socketWaitReadable(fd, quiet) == sock::SocketWait::ready) {
        const long n = sock::socketRead(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string archiveBytes(const std::function<void(qcArchive&)>& body, bool withHeader) {
    std::stringbuf buffer;
    {
        // The inner scope destroys the archive before the buffer is read.
        qcArchive archive(&buffer, qcArchive::store, qcArchive::littleEndian, false);
        archive.archiveHeader();
        body(archive);
        archive.finishQuietly();
    }
    std::string bytes = buffer.str();
    // The header is always written and takes 2 bytes, which are cut off for content that follows
    // an earlier header.
    return withHeader ? bytes : bytes.substr(2);
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    // The unsigned type matters: a negative char would be widened with its sign, and FD would
    // print as FFFFFFFD. The buffer fits two digits, a space and the final null.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Reads in the order the caller writes. The destination is not used but must be consumed, or its
// bytes would be taken for a. For 2 and 3 it writes the status byte and then 5; serve does the
// flush.
void serveAdd(qcTransferArchivePair* p) {
    q_UInt32 destination = 0;
    q_Int32 a = 0, b = 0;
    p->input->archiveUInt32(destination).archiveInt32(a).archiveInt32(b);
    q_UInt8 status = qeRPCResults;
    q_Int32 sum = a + b;
    p->output->archiveUInt8(status).archiveInt32(sum);
}

}  // namespace rpctest
