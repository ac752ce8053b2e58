// Calls across a real byte stream: the caller and a peer built on the same handler registry,
// connected by socket pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <tqx/std/thread.h>

#include "peer.h"
#include "tests/std/thrown.h"

namespace {

using namespace rpctest;

// --- remote functions of this test: stubs and handlers -------------------------------------------

const qcRPCSignature& addSignature() {
    // Built on first use, which is the registration below during static initialisation; the
    // handler and the caller then share this one description.
    static const qcRPCSignature s("qf_RPCTestAdd", 0, "q_Int32", 3, 0, "const qcRPCDestination&",
                                  "q_Int32", "q_Int32");
    return s;
}

const qcRPCSignature& failSignature() {
    static const qcRPCSignature s("qf_RPCTestFail", 0, "void", 3, 0, "const qcRPCDestination&",
                                  "q_Int32", "const std::wstring&");
    return s;
}

// Reads the arguments in the order remoteFail() writes them, destination first. The reply starts
// with a status byte; this status is followed by a code and a message, which receiveReply() raises
// as a RuntimeError on the calling side.
void serveFail(qcTransferArchivePair* p) {
    q_UInt32 destination = 0;
    q_Int32 code = 0;
    std::wstring message;
    p->input->archiveUInt32(destination).archiveInt32(code).archiveWString(message);
    q_UInt8 status = qeRPCCodeAndMessage;
    p->output->archiveUInt8(status).archiveInt32(code).archiveWString(message);
}

// Objects at namespace scope, so both handlers are in place before any test runs.
const qcRPCHandler registerAdd(serveAdd, addSignature());
const qcRPCHandler registerFail(serveFail, failSignature());

q_Int32 remoteAdd(const qcRPCDestination& d, q_Int32 a, q_Int32 b, q_UInt16 channel = 3) {
    if (!d.communicator) return a + b;
    qcRPCCall call(d.communicator, channel);
    // The same archive calls serve reading and writing and so take variables by reference; that is
    // why even a constant zero needs a name.
    q_UInt32 destination = 0;
    call.sendFunctionIndex(addSignature())
        .archiveUInt32(destination)
        .archiveInt32(a)
        .archiveInt32(b);
    // Must come before the result is read: it waits for the answer and throws if the peer reported
    // a failure.
    call.receiveReply();
    q_Int32 sum = 0;
    call.input().archiveInt32(sum);
    return sum;
}

// The message is taken by value because archiveWString() needs a string it may modify.
void remoteFail(const qcRPCDestination& d, q_Int32 code, std::wstring message,
                q_UInt16 channel = 3) {
    qcRPCCall call(d.communicator, channel);
    q_UInt32 destination = 0;
    call.sendFunctionIndex(failSignature())
        .archiveUInt32(destination)
        .archiveInt32(code)
        .archiveWString(message);
    call.receiveReply();
}

struct RealPeer : ::testing::Test {
    // Declared before the communicator, whose callback uses it: members are destroyed in reverse
    // order, so the peer outlives the communicator.
    TestPeer peer;
    SocketPairCommunicator communicator{[this](q_UInt16 c, int fd) { peer.accept(c, fd); }};
    qcRPCDestination destination{&communicator};

    // Counts connections opened, not calls made, so a result of 1 after several calls shows that
    // the connection was reused.
    std::size_t opened(q_UInt16 channel) const {
        const auto v = communicator.openedChannels();
        return static_cast<std::size_t>(std::count(v.begin(), v.end(), channel));
    }
};

TEST_F(RealPeer, CallsOnDedicatedAndSharedChannels) {
    EXPECT_EQ(remoteAdd(qcRPCDestination{}, 2, 3), 5);  // no communicator: runs here
    EXPECT_EQ(remoteAdd(destination, 2, 3), 5);
    EXPECT_EQ(remoteAdd(destination, -7, 3), -4);
    EXPECT_EQ(remoteAdd(destination, 40, 2, 1), 42);
    // One shared connection, one dedicated connection for channel 3, opened at the level of the
    // calling thread.
    EXPECT_EQ(opened(1), 1u);
    EXPECT_EQ(opened(3), 1u);
    const auto log = peer.controlLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "open 3 1 " + std::to_string(qcThreadID::currentPriorityLevel()));
}

TEST_F(RealPeer, APeersCodedFailureIsRaisedAndTheConnectionCarriesOn) {
    for (q_UInt16 channel : {q_UInt16(3), q_UInt16(1)}) {
        tqx::test::expectThrows<qcRPC::RuntimeError>(
            [&] { remoteFail(destination, 7, L"m", channel); },
            [&](const qcRPC::RuntimeError& e) {
                EXPECT_EQ(e.code(), 7u);
                EXPECT_EQ(e.message(), L"m");
            });
        // Works only if the failed reply was read to its end; leftover bytes would be taken for
        // the start of this answer.
        EXPECT_EQ(remoteAdd(destination, 1, 1, channel), 2);
    }
}

TEST_F(RealPeer, AnUnannouncedFunctionNamesItsDeclaration) {
    // The counts 1 and 1 announce one parameter type and one template parameter, the latter given
    // as a name and a type. In the message, unsigned short is shown as wchar_t.
    const qcRPCSignature unknown("qf_RPCTestMissing", 0, "q_Int32", 1, 1, "const qcRPCDestination&",
                                 "P", "unsigned short");
    qcRPCCall call(&communicator, 3);
    tqx::test::expectThrows<qcRPC::UnsupportedFunction>(
        [&] { call.sendFunctionIndex(unknown); },
        [&](const qcRPC::UnsupportedFunction& e) {
            EXPECT_EQ(e.message(),
                      L"template<P=wchar_t> q_Int32 qf_RPCTestMissing(const qcRPCDestination&)");
            EXPECT_EQ(e.code(), 0x10003403u);
        });
}

TEST_F(RealPeer, ANestedCallOnOneThreadIsRefusedAnotherThreadGetsItsOwnConnection) {
    // Occupies this thread's dedicated connection for channel 3 until its reply is read, which is
    // left until the end on purpose.
    qcRPCCall outer(&communicator, 3);
    q_UInt32 zero = 0;
    q_Int32 a = 20, b = 22;
    outer.sendFunctionIndex(addSignature()).archiveUInt32(zero).archiveInt32(a).archiveInt32(b);
    EXPECT_THROW(remoteAdd(destination, 1, 2), qcRPC::NestedRPC);
    // The shared channel is not a dedicated connection: it still serves this thread.
    EXPECT_EQ(remoteAdd(destination, 1, 2, 1), 3);
    q_Int32 fromOther = 0;
    std::thread other([&] { fromOther = remoteAdd(destination, 5, 6); });
    other.join();
    EXPECT_EQ(fromOther, 11);
    EXPECT_EQ(opened(3), 2u);
    // The refused call and those on other connections must not have disturbed the pending reply,
    // 20 + 22 = 42.
    outer.receiveReply();
    q_Int32 sum = 0;
    outer.input().archiveInt32(sum);
    EXPECT_EQ(sum, 42);
}

TEST_F(RealPeer, AnOpenAnswerWithOtherHighBitsIsFoundAgain) {
    // A request for channel 3 is now answered with 0x1003, and the connection is opened under that
    // number. The second call asks for 3 again and must find it rather than open another.
    peer.openAnswerBits = 0x1000;
    EXPECT_EQ(remoteAdd(destination, 1, 2), 3);
    EXPECT_EQ(remoteAdd(destination, 3, 4), 7);
    EXPECT_EQ(opened(0x1003), 1u);
    EXPECT_EQ(opened(3), 0u);
}

TEST_F(RealPeer, ManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Every third call takes the shared channel; the others use 3 on even threads and
                // 4 on odd ones. Each thread thus needs one dedicated connection, eight in all.
                const q_UInt16 channel = (i % 3 == 0) ? 1 : static_cast<q_UInt16>(3 + t % 2);
                try {
                    // The sums differ between threads and calls, for example 3007 for thread 3 and
                    // call 7, so a reply handed to the wrong caller is noticed.
                    if (remoteAdd(destination, t * 1000, i, channel) != t * 1000 + i) ++wrong;
                } catch (const qcException&) {
                    // An exception leaving a std::thread would end the whole process, so it is
                    // counted instead.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(opened(1), 1u);
    EXPECT_EQ(opened(3) + opened(4), static_cast<std::size_t>(kThreads));
}

struct ThreadCalls {
    qcRPCDestination destination;
    std::atomic<int> sum{0};
};

// The third call returns to channel 3 and must reuse the first connection, hence two opens for
// three calls.
void callTwoChannels(void* argument) {
    auto* c = static_cast<ThreadCalls*>(argument);
    c->sum += remoteAdd(c->destination, 1, 2, 3);
    c->sum += remoteAdd(c->destination, 3, 4, 4);
    c->sum += remoteAdd(c->destination, 5, 6, 3);
}

TEST_F(RealPeer, AThreadsEndClosesEachOfItsDedicatedConnectionsOnce) {
    ThreadCalls calls{destination};
    const qcThreadID thread = qcThreadID::create(callTwoChannels, &calls);
    // The close requests are sent as the thread ends, so the log is complete only after this wait;
    // it also keeps calls alive while the thread uses it.
    thread.waitForEnd();
    EXPECT_EQ(calls.sum.load(), 3 + 7 + 11);
    auto log = peer.controlLog();
    // Sorting makes the check independent of the order of closing and puts the "close" entries
    // before the "open" ones.
    std::sort(log.begin(), log.end());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "close 3");
    EXPECT_EQ(log[1], "close 4");
    EXPECT_EQ(log[2].substr(0, 7), "open 3 ");
    EXPECT_EQ(log[3].substr(0, 7), "open 4 ");
}

TEST(RPCChannels, TheSharedChannelFollowsTheOffsetChoice) {
    TestPeer peer;
    {
        // With false the shared channel is 0 instead of 1, so channel 1 becomes an ordinary
        // dedicated channel that has to be requested.
        SocketPairCommunicator plain([&](q_UInt16 c, int fd) { peer.accept(c, fd); }, false);
        qcRPCDestination d{&plain};
        EXPECT_EQ(remoteAdd(d, 1, 1, 0), 2);
        EXPECT_EQ(remoteAdd(d, 1, 2, 1), 3);
        const auto opened = plain.openedChannels();
        EXPECT_EQ(opened, (std::vector<q_UInt16>{0, 1}));
        EXPECT_EQ(peer.controlLog().size(), 1u);  // only channel 1 needed an open request
    }
}

}  // namespace
