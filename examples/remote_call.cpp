// Remote calls, tqx_example_remote_call: a peer of one's own, served in this process over socket
// pairs, and the client stubs that call it (docs/remote-calls.md tells the whole story).
//
// - PairCommunicator is the communicator: each channel the library opens is a new socket pair,
//   the library's streams over one end, the peer's thread over the other.
// - The peer sends its header first, answers the handshake with the handler registry (every
//   registered descriptor with its index), opens and closes dedicated channels, and runs the
//   registered handler of each function index.
// - remoteAdd and remoteDivide are client stubs: a qcRPCCall, the function index, the arguments,
//   the reply, the results. Dividing by 0 makes the peer answer a coded error.
//
// It prints what the calls answered; it ends with status 0 when each answered as it should.
#include <fcntl.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tqx/tqx.h>

namespace {

// --- the remote functions: descriptors and handlers --------------------------------------------

// Each descriptor is the function's declaration taken apart: the key that both sides know it by.
const qcRPCSignature& addDescriptor() {
    static const qcRPCSignature d("ex_add", 0, "q_Int32", 3, 0, "const qcRPCDestination&",
                                  "q_Int32", "q_Int32");
    return d;
}

const qcRPCSignature& divideDescriptor() {
    static const qcRPCSignature d("ex_divide", 0, "q_Int32", 3, 0, "const qcRPCDestination&",
                                  "q_Int32", "q_Int32");
    return d;
}

// A handler reads the arguments (the function index has been read), runs the function and
// writes the reply: status 0 and the results, or an error reply.
void serveAdd(qcTransferArchivePair* p) {
    q_UInt32 destination = 0;
    q_Int32 a = 0, b = 0;
    p->input->archiveUInt32(destination).archiveInt32(a).archiveInt32(b);
    q_UInt8 status = qeRPCResults;
    q_Int32 sum = a + b;
    p->output->archiveUInt8(status).archiveInt32(sum);
}

void serveDivide(qcTransferArchivePair* p) {
    q_UInt32 destination = 0;
    q_Int32 a = 0, b = 0;
    p->input->archiveUInt32(destination).archiveInt32(a).archiveInt32(b);
    if (b == 0) {
        q_UInt8 status = qeRPCCodeAndMessage;
        q_Int32 code = 0x2A;
        std::wstring message = L"division by zero";
        p->output->archiveUInt8(status).archiveInt32(code).archiveWString(message);
        return;
    }
    q_UInt8 status = qeRPCResults;
    q_Int32 quotient = a / b;
    p->output->archiveUInt8(status).archiveInt32(quotient);
}

// Registered while the program starts: the registry gives each its index.
const qcRPCHandler registerAdd(serveAdd, addDescriptor());
const qcRPCHandler registerDivide(serveDivide, divideDescriptor());

// --- the peer ----------------------------------------------------------------------------------

// Serves one channel until the caller ends it.
void servePeerChannel(int fd) {
    qcTransferArchivePair pair;
    try {
        // The peer's header goes first: the caller reads it before it sends its own.
        pair.output = new qcTransferArchive(
            new qc_SocketOutStreamBuf(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), qcArchive::store, nullptr);
        pair.output->flush();
        pair.input = new qcTransferArchive(new qc_SocketInStreamBuf(fd), qcArchive::load, nullptr);
    } catch (const qcException&) {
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
                // Every registered function under its index.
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
                // A dedicated channel: this peer gives the one asked for.
                q_UInt16 channel = 0;
                q_Int32 one = 0, priority = 0;
                pair.input->archiveUInt16(channel).archiveInt32(one).archiveInt32(priority);
                pair.output->archiveUInt8(ok).archiveUInt16(channel);
            } else if (request == qeRPCCloseRequest) {
                q_UInt16 channel = 0;
                pair.input->archiveUInt16(channel);
                pair.output->archiveUInt8(ok);
            } else if (request >= 0 &&
                       static_cast<std::size_t>(request) < registry->handlers.size()) {
                registry->handlers[static_cast<std::size_t>(request)](&pair);
            } else {
                q_UInt8 status = qeRPCCode;
                q_Int32 code = 0x10003403;  // no such function
                pair.output->archiveUInt8(status).archiveInt32(code);
            }
            pair.output->flush();
        } catch (const qcException&) {
            break;  // the caller ended the channel
        }
    }
    qf_deleteArchivePair(pair);
}

// --- the communicator --------------------------------------------------------------------------

class PairCommunicator : public qcCommunicator {
  public:
    // Forgets the connections keyed by this communicator's address, then lets the peer's
    // threads end (their channels have ended).
    ~PairCommunicator() override {
        qf_forgetCommunicator(this);
        for (std::thread& t : peerThreads_) t.join();
    }

    bool isLocal() override { return false; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return true; }  // the shared channel is 1
    void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                     double timeout) override {
        openRPCStreams(channel, input, output, timeout);
    }
    // The reading stream first, then the writing one; the transfer archives own them.
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                        double) override {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw qcArchive::BadBuffer("socketpair", 0);
        input = new qc_SocketInStreamBuf(::fcntl(fds[0], F_DUPFD_CLOEXEC, 0));
        output = new qc_SocketOutStreamBuf(fds[0]);
        std::lock_guard<std::mutex> guard(lock_);
        peerThreads_.emplace_back(servePeerChannel, fds[1]);
    }

  private:
    std::mutex lock_;
    std::vector<std::thread> peerThreads_;
};

// --- the client stubs --------------------------------------------------------------------------

// The calling sequence of every stub. Channel 3 gives this thread a dedicated connection;
// channel 1 would share the communicator's connection with other threads.
q_Int32 remoteAdd(const qcRPCDestination& at, q_Int32 a, q_Int32 b) {
    if (!at.communicator) return a + b;  // no peer: run here
    qcRPCCall call(at.communicator, 3);
    q_UInt32 destination = 0;  // a destination is sent as 0
    call.sendFunctionIndex(addDescriptor())
        .archiveUInt32(destination)
        .archiveInt32(a)
        .archiveInt32(b);
    call.setTimeouts(10.0, 10.0);  // a peer that stops answering ends the call: qcTimeout::Expired
    call.receiveReply();           // sends the request; throws what an error reply says
    q_Int32 sum = 0;
    call.input().archiveInt32(sum);
    return sum;
}

q_Int32 remoteDivide(const qcRPCDestination& at, q_Int32 a, q_Int32 b) {
    qcRPCCall call(at.communicator, 3);
    q_UInt32 destination = 0;
    call.sendFunctionIndex(divideDescriptor())
        .archiveUInt32(destination)
        .archiveInt32(a)
        .archiveInt32(b);
    call.receiveReply();
    q_Int32 quotient = 0;
    call.input().archiveInt32(quotient);
    return quotient;
}

}  // namespace

int qf_applicationMain(int, wchar_t*[]) {
    bool right = true;
    std::wstring out;
    {
        PairCommunicator communicator;
        const qcRPCDestination peer{&communicator};
        const q_Int32 sum = remoteAdd(peer, 2, 3);
        out += L"add(2, 3) = " + std::to_wstring(sum) + L" on the peer\n";
        right = right && sum == 5;
        const q_Int32 quotient = remoteDivide(peer, 84, 2);
        out += L"divide(84, 2) = " + std::to_wstring(quotient) + L" on the peer\n";
        right = right && quotient == 42;
        try {
            remoteDivide(peer, 1, 0);
            right = false;
        } catch (const qcRPC::RuntimeError& e) {
            // A coded error: the peer's code and message.
            out += L"divide(1, 0) failed on the peer: code " + std::to_wstring(e.code()) + L", \"" +
                   e.message() + L"\"\n";
            right = right && e.code() == 0x2A;
        }
        const q_Int32 local = remoteAdd(qcRPCDestination{}, 4, 5);  // no communicator: here
        out += L"add(4, 5) = " + std::to_wstring(local) + L" here\n";
        right = right && local == 9;
    }
    qf_conStdOutWrite(out);
    return right ? 0 : 1;
}
