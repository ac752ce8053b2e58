// Pels that a peer in this process keeps: an 8-bit root over a package with a local
// communicator and no pels, as a driver's remote result gives one.
#pragma once

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelpackage.h>
#include <tqx/std/rpc/remote.h>

namespace tqx::test {

struct KeptHere : qcCommunicator {
    bool isLocal() override { return true; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return false; }
    void openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
};

struct KeptPackage : qc_PelPackage {
    KeptPackage(qc_PelPackageOwner* owner, qcCommunicator* c, q_Int32 width = 8)
        : qc_PelPackage(owner), c(c), w(width) {}
    q_Int32 width() override { return w; }
    q_Int32 height() override { return 2; }
    qcCommunicator* communicator() override { return c; }
    q_UInt32 remoteId() override { return 7; }
    qcCommunicator* c;
    q_Int32 w;
};

// A buffer over `width` x 2 pels that the peer keeps; the owner outlives the buffer.
struct KeptPels {
    KeptHere peer;
    qc_PelPackageOwner owner;
    qcPelBuffer<q_UInt8> pels;
    explicit KeptPels(q_Int32 width = 8)
        : pels(new qcPelRoot<q_UInt8>(new KeptPackage(&owner, &peer, width))) {}
};

}  // namespace tqx::test
