// Replies with status 1: the peer's archived exception is rebuilt and raised; whatever else a
// peer puts there ends in qcRPC::RuntimeError.
#include <gtest/gtest.h>

#include <tqx/std/archive/persist.h>
#include <tqx/std/resource.h>

#include "peer.h"
#include "tests/std/thrown.h"

namespace {

using namespace rpctest;

// A persistent class that is no exception.
class RpcPlainObject : public qcPersistent {
  public:
    // The class has no fields of its own, so its level holds just the base class's part.
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(RpcPlainObject), "RpcPlainObject", 0,
                               [&] { qcPersistent::archive(a); });
    }
};

// Runs during static initialisation, ahead of the test bodies, so that the class is already
// registered when its object is archived and read back.
const struct RegisterPlain {
    RegisterPlain() { qf_registerPersistentClass<RpcPlainObject>(); }
} registerPlain;

const qcRPCSignature& statusOne() {
    static const qcRPCSignature s("qf_RPCStatusOne", 0, "q_Int32", 1, 0, "const qcRPCDestination&");
    return s;
}

std::string statusByte(q_UInt8 s) {
    return std::string(1, static_cast<char>(s));
}

// Gives status 1 followed by the archived object, without a header since it continues the channel
// after the handshake. A null `object` is a valid input and yields a reply that holds no exception
// at all.
std::string pointerReply(qcPersistent* object) {
    return archiveBytes(
        [&](qcArchive& a) {
            q_UInt8 one = 1;
            a.archiveUInt8(one);
            a.archivePersistentPointer(object, nullptr);
        },
        false);
}

std::string int32Bytes(q_Int32 v) {
    return archiveBytes([&](qcArchive& a) { a.archiveInt32(v); }, false);
}

TEST(RPCStatusOne, ThePeersExceptionIsRaisedAndAnythingElseIsRefused) {
    // Declared before the communicator, so it outlives the caller's connections.
    ScriptedPeer peer;
    SocketPairCommunicator communicator{[&](q_UInt16 c, int fd) { peer.accept(c, fd); }};
    const std::string handshake = archiveBytes([&](qcArchive& a) {
        q_UInt8 ok = 0;
        a.archiveUInt8(ok);
        std::vector<qcRPCSignature> d{statusOne()};
        std::vector<q_UInt32> i{0};
        qf_archiveRPCSignatureVector(a, d);
        qf_archiveUInt32Vector(a, i);
    });
    qcRPC::NestedRPC nested;
    // The code 5 differs from the one expected below, which makes it visible whether the code was
    // carried over.
    qcRPC::RuntimeError coded(L"peer text", 5);
    qc_Resource::BrokenLock broken;
    RpcPlainObject plain;
    // Seven replies for seven calls on a single opening of channel 1. Successes with 1 and 2 are
    // placed after refused or raised replies as markers: a reply read too short or too far would
    // shift the stream, and the marker would not come out.
    peer.script(1, handshake + pointerReply(&nested) + statusByte(0) + int32Bytes(1) +
                       pointerReply(&coded) + pointerReply(&broken) + pointerReply(&plain) +
                       pointerReply(nullptr) + statusByte(0) + int32Bytes(2));
    // Each use makes a new call object, while the shared connection and its handshake carry over
    // from one to the next.
    const auto call = [&] {
        qcRPCCall c(&communicator, 1);
        q_UInt32 zero = 0;
        c.sendFunctionIndex(statusOne()).archiveUInt32(zero);
        c.receiveReply();
        q_Int32 r = 0;
        c.input().archiveInt32(r);
        return r;
    };
    // The exception must arrive as its own type, not merely as some library error.
    EXPECT_THROW(call(), qcRPC::NestedRPC);
    EXPECT_EQ(call(), 1);  // the reply was read whole: the connection carries on
    tqx::test::expectThrows<qcRPC::RuntimeError>(
        [&] { call(); },
        [&](const qcRPC::RuntimeError& e) {
            EXPECT_EQ(e.code(), 0x10003401u);  // the peer's code does not travel in the archive
            EXPECT_EQ(e.message(), L"peer text");
        });
    // The three rounds meet the BrokenLock, the plain object and the null pointer, in that order.
    // All of them have to end in the same RuntimeError code with some message text.
    for (int i = 0; i < 3; ++i) {
        // A peer's BrokenLock reaching the caller fails as an exception of another type.
        SCOPED_TRACE(i);
        tqx::test::expectThrows<qcRPC::RuntimeError>([&] { call(); },
                                                     [&](const qcRPC::RuntimeError& e) {
                                                         EXPECT_EQ(e.code(), 0x10003401u) << i;
                                                         EXPECT_FALSE(e.message().empty()) << i;
                                                     });
    }
    // Reading 2 shows that the refused objects, and the null pointer too, were taken off the
    // stream completely.
    EXPECT_EQ(call(), 2);
}

}  // namespace
