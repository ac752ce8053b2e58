// Reads a peer's replies from arbitrary bytes: the handshake (descriptors and their indices), the
// reply to opening a dedicated connection, call replies of every status (results, an archived
// exception, a code and a message, a code), and the replies of the remote pel-root functions
// (change count, create, fetch of 8- and 16-bit pels). The input is the peer's side of two
// channels: a 16-bit little-endian length, that many bytes for the shared channel 1, the rest
// for the dedicated channel 3.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/rpc/call.h>

#include "memory_channel.h"

namespace {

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
        input = new MemoryChannel(bytes);
        output = new MemoryChannel(std::string());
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

// Each raises a library exception for a bad reply; a proxy-free call leaves nothing behind.
void pelRootCalls(qcCommunicator* communicator) {
    const qcRPCDestination at{communicator};
    const auto guarded = [](auto f) {
        try {
            f();
        } catch (const qcException&) {
        }
    };
    guarded([&] { qf_RPCPelRootChangeRefCount(at, 1, 1); });
    guarded([&] { qf_RPCPelRootCreate<q_UInt8>(at, 2, 2, {1, 2, 3, 4}); });
    guarded([&] {
        q_Int32 inOut = -1;
        qf_RPCPelRootFetch<q_UInt8>(at, 1, 0, qcPelRect(2, 2), 0, inOut);
    });
    guarded([&] {
        q_Int32 inOut = -1;
        qf_RPCPelRootFetch<q_UInt16>(at, 1, 0, qcPelRect(2, 2), 0, inOut);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    MemoryCommunicator communicator(data, size);
    for (int i = 0; i < 3; ++i) call(&communicator, 1);
    call(&communicator, 3);
    pelRootCalls(&communicator);
    qf_forgetCommunicator(&communicator);
    return 0;
}
