// Reads a peer's replies from arbitrary bytes: the handshake (descriptors and their indices), the
// reply to opening a dedicated connection, and call replies of every status (results, an
// archived exception, a code and a message, a code). The input is the peer's side of two
// channels: a 16-bit little-endian length, that many bytes for the shared channel 1, the rest
// for the dedicated channel 3.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "std/rpc/call.h"
#include "std/rpc/channel.h"

namespace {

// One direction of a channel over fixed bytes; what is written is dropped.
class MemoryChannel : public qcChannelStreamBuf {
  public:
    MemoryChannel(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
        char* p = bytes_.data();
        setg(p, p, p + bytes_.size());
    }
    bool isOpen() const override { return true; }

  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }

  private:
    std::string bytes_;
};

class MemoryCommunicator : public qcCommunicator {
  public:
    MemoryCommunicator(const std::uint8_t* data, std::size_t size) {
        const std::size_t first =
            size < 2 ? 0 : std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
        shared_ = std::string(reinterpret_cast<const char*>(data) + (size < 2 ? size : 2), first);
        dedicated_ = size < 2 ? std::string()
                              : std::string(reinterpret_cast<const char*>(data) + 2 + first,
                                            size - 2 - first);
    }
    bool isLocal() override { return false; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return true; }
    void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                     double timeout) override {
        openRPCStreams(channel, input, output, timeout);
    }
    void openRPCStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                        double) override {
        const std::string& bytes = channel == 1 ? shared_ : dedicated_;
        input =
            new MemoryChannel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        output = new MemoryChannel(nullptr, 0);
    }

  private:
    std::string shared_, dedicated_;
};

const qcRPCSignature& fuzzed() {
    static const qcRPCSignature s("qf_RPCScripted", 0, "q_Int32", 2, 0, "const qcRPCDestination&",
                                  "q_Int32");
    return s;
}

void call(qcCommunicator* communicator, q_UInt16 channel) {
    try {
        qcRPCCall c(communicator, channel);
        q_UInt32 zero = 0;
        q_Int32 argument = 1;
        c.sendFunctionIndex(fuzzed()).archiveUInt32(zero).archiveInt32(argument);
        c.receiveReply();
        q_Int32 result = 0;
        c.input().archiveInt32(result);
    } catch (const qcException&) {
        // Bad replies must end here, as library exceptions.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    MemoryCommunicator communicator(data, size);
    for (int i = 0; i < 3; ++i) call(&communicator, 1);
    call(&communicator, 3);
    qf_forgetCommunicator(&communicator);
    return 0;
}
