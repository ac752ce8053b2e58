// Serves a peer's pel-root requests from arbitrary bytes: the server forms of create, fetch and
// change count for every pel type, one after another on one connection, as a serving loop runs
// them. The input is a sequence of requests, each a selector byte (which handler, modulo their
// number) and the request fields; the replies are dropped. What the requests made is freed at
// the end, as when the peer goes away.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/rpc/call.h>

#include "memory_channel.h"

namespace {

// How the serving side names the requesting peer.
class PeerCommunicator : public qcCommunicator {
  public:
    bool isLocal() override { return false; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return true; }
    void openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
};

struct Handler {
    qcRPCHandlerFunction serve;
    // Create requests only: the pel size, so that the harness keeps a root within its memory.
    std::size_t createdPelSize;
};

const Handler kHandlers[] = {{&qf_servePelRootChangeRefCount, 0},
#define qmHandlers(P, name) {&qf_servePelRootCreate<P>, sizeof(P)}, {&qf_servePelRootFetch<P>, 0},
                             qmPelRemoteTypes(qmHandlers)
#undef qmHandlers
};
constexpr std::size_t kHandlerCount = sizeof(kHandlers) / sizeof(kHandlers[0]);

// Roots beyond this many bytes are lawful requests, but too big for the fuzzer's memory limit.
constexpr std::uint64_t kMaxRootBytes = 16u << 20;

std::int32_t readInt32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);  // little-endian, as the archive writes
    return static_cast<std::int32_t>(v);
}

bool tooBig(const MemoryChannel& in, std::size_t pelSize) {
    if (in.left() < 12) return false;
    const std::int64_t w = readInt32(in.next() + 4), h = readInt32(in.next() + 8);
    return w > 0 && h > 0 && static_cast<std::uint64_t>(w * h) * pelSize > kMaxRootBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    static PeerCommunicator peer;
    auto* in =
        new MemoryChannel("\x02\x01" + std::string(reinterpret_cast<const char*>(data), size));
    qcTransferArchivePair pair;
    try {
        pair.input = new qcTransferArchive(in, qcArchive::load, &peer);
        pair.output =
            new qcTransferArchive(new MemoryChannel(std::string()), qcArchive::store, &peer);
    } catch (const qcException&) {
        qf_deleteArchivePair(pair);
        return 0;
    }
    while (in->left() > 0) {
        q_UInt8 selector = 0;
        try {
            pair.input->archiveUInt8(selector);
        } catch (const qcException&) {
            break;
        }
        const Handler& h = kHandlers[selector % kHandlerCount];
        if (h.createdPelSize && tooBig(*in, h.createdPelSize)) break;
        // A handler answers every failure in its reply: nothing may leave it.
        h.serve(&pair);
    }
    qf_deleteArchivePair(pair);
    qf_releasePeerRoots(&peer);
    return 0;
}
