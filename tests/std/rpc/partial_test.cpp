// Calls that fail part-way, peers that stop answering, and communicators forgotten under a
// blocked call: no call ever reads what belongs to another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <iterator>
#include <limits>
#include <thread>

#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/resource.h>
#include <tqx/std/thread.h>

#include "peer.h"
#include "thrown.h"

// Named: the test sources are compiled together, and the other files have helpers of these names.
namespace rpcpartial {

using namespace rpctest;

// --- remote functions of this test
// ----------------------------------------------------------------

const qcRPCSignature& addSignature() {
    static const qcRPCSignature s("qf_RPCPartialAdd", 0, "q_Int32", 3, 0, "const qcRPCDestination&",
                                  "q_Int32", "q_Int32");
    return s;
}

const qcRPCSignature& nameSignature() {
    static const qcRPCSignature s("qf_RPCPartialName", 0, "q_Int32", 3, 0,
                                  "const qcRPCDestination&", "const std::string&",
                                  "const std::wstring&");
    return s;
}

void serveName(qcTransferArchivePair* p) {
    q_UInt32 destination = 0;
    std::string narrow;
    std::wstring wide;
    p->input->archiveUInt32(destination).archiveString(narrow).archiveWString(wide);
    q_UInt8 status = qeRPCResults;
    auto length = static_cast<q_Int32>(narrow.size() + wide.size());
    p->output->archiveUInt8(status).archiveInt32(length);
}

const qcRPCHandler registerAdd(serveAdd, addSignature());
const qcRPCHandler registerName(serveName, nameSignature());

q_Int32 remoteAdd(qcCommunicator* c, q_Int32 a, q_Int32 b, q_UInt16 channel) {
    qcRPCCall call(c, channel);
    q_UInt32 destination = 0;
    call.sendFunctionIndex(addSignature())
        .archiveUInt32(destination)
        .archiveInt32(a)
        .archiveInt32(b);
    call.receiveReply();
    q_Int32 sum = 0;
    call.input().archiveInt32(sum);
    return sum;
}

q_Int32 remoteName(qcCommunicator* c, std::string narrow, std::wstring wide, q_UInt16 channel) {
    qcRPCCall call(c, channel);
    q_UInt32 destination = 0;
    call.sendFunctionIndex(nameSignature())
        .archiveUInt32(destination)
        .archiveString(narrow)
        .archiveWString(wide);
    call.receiveReply();
    q_Int32 length = 0;
    call.input().archiveInt32(length);
    return length;
}

// Texts the archive refuses after the call has written its index and destination.
struct Refused {
    const char* what;
    std::string narrow;
    std::wstring wide;
    q_UInt32 code;
};

std::vector<Refused> refusedTexts() {
    return {
        {"wide text of 32768 units", "a", std::wstring(32768, L'w'), 0x10000103},  // BadContent
        {"non-ASCII narrow text in the C locale", "caf\xc3\xa9.ccf", L"w", 0x1000000B},
    };
}

// The C locale, in which every program built on the start-up runs, for the narrow case.
struct CLocale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    CLocale() { std::setlocale(LC_CTYPE, "C"); }
    ~CLocale() { std::setlocale(LC_CTYPE, saved.c_str()); }
};

std::string status(q_UInt8 s) {
    return std::string(1, static_cast<char>(s));
}

std::string int32(q_Int32 v) {
    return archiveBytes([&](qcArchive& a) { a.archiveInt32(v); }, false);
}

std::string handshake(std::vector<qcRPCSignature> descriptors, std::vector<q_UInt32> indices) {
    return archiveBytes([&](qcArchive& a) {
        q_UInt8 ok = 0;
        a.archiveUInt8(ok);
        qf_archiveRPCSignatureVector(a, descriptors);
        qf_archiveUInt32Vector(a, indices);
    });
}

// --- requests refused part-way ------------------------------------------------------------------

TEST(RPCPartialRequest, TheRefusedTextsCodes) {
    CLocale c;
    for (const Refused& r : refusedTexts()) {
        std::stringbuf sink;
        qcArchive a(&sink, qcArchive::store, qcArchive::littleEndian, false);
        a.archiveHeader();
        std::string narrow = r.narrow;
        std::wstring wide = r.wide;
        {
            SCOPED_TRACE(r.what);
            tqx::test::expectThrows<qcException>(
                [&] { a.archiveString(narrow).archiveWString(wide); },
                [&](const qcException& e) { EXPECT_EQ(e.code(), r.code) << r.what; });
        }
    }
}

// The peer sees nothing of a refused request: the connection it was begun on ends, and the next
// call comes whole on a new one, with its own arguments.
TEST(RPCPartialRequest, NothingOfARefusedRequestReachesTheScriptedPeer) {
    CLocale c;
    for (const Refused& r : refusedTexts()) {
        ScriptedPeer peer;
        SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
        peer.script(1, handshake({addSignature(), nameSignature()}, {5, 6}));
        peer.script(1, handshake({addSignature(), nameSignature()}, {5, 6}) + status(0) + int32(5));
        {
            SCOPED_TRACE(r.what);
            tqx::test::expectThrows<qcException>(
                [&] { remoteName(&communicator, r.narrow, r.wide, 1); },
                [&](const qcException& e) { EXPECT_EQ(e.code(), r.code) << r.what; });
        }
        EXPECT_EQ(remoteAdd(&communicator, 2, 3, 1), 5) << r.what;
        EXPECT_EQ(hex(peer.sent(1, 0)), "02 01 FD FF FF FF") << r.what;
        EXPECT_EQ(hex(peer.sent(1, 1)),
                  "02 01 FD FF FF FF 05 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00")
            << r.what;
        EXPECT_EQ(peer.openings(1), 2u) << r.what;
    }
}

TEST(RPCPartialRequest, TheHandlerPeerAnswersEveryLaterCall) {
    CLocale c;
    for (q_UInt16 channel : {q_UInt16(3), q_UInt16(1)}) {
        TestPeer peer;
        SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
        EXPECT_EQ(remoteAdd(&communicator, 1, 1, channel), 2);
        for (const Refused& r : refusedTexts()) {
            EXPECT_EQ(thrownCode([&] { remoteName(&communicator, r.narrow, r.wide, channel); }),
                      r.code)
                << r.what << " on channel " << channel;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(remoteAdd(&communicator, 2, 3, channel), 5)
                    << r.what << " on channel " << channel;
            EXPECT_EQ(remoteName(&communicator, "ab", L"cde", channel), 5);
        }
        if (channel == 3) {
            // Each broken dedicated channel is given back before a new one is asked for.
            const auto log = peer.controlLog();
            ASSERT_EQ(log.size(), 5u);
            EXPECT_EQ(log[1], "close 3");
            EXPECT_EQ(log[2].substr(0, 7), "open 3 ");
        }
    }
}

// A request written but never sent stays out of the next one.
TEST(RPCPartialRequest, ARequestNeverSentIsDropped) {
    TestPeer peer;
    SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
    {
        qcRPCCall call(&communicator, 1);
        q_UInt32 destination = 0;
        q_Int32 a = 7;
        call.sendFunctionIndex(addSignature()).archiveUInt32(destination).archiveInt32(a);
    }
    EXPECT_EQ(remoteAdd(&communicator, 2, 3, 1), 5);
}

TEST(RPCPartialRequest, ASecondCallOnTheSharedConnectionFromInsideOneIsRefused) {
    TestPeer peer;
    SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
    qcRPCCall outer(&communicator, 1);
    EXPECT_THROW(remoteAdd(&communicator, 1, 2, 1), qcRPC::NestedRPC);
    q_UInt32 destination = 0;
    q_Int32 a = 20, b = 22;
    outer.sendFunctionIndex(addSignature())
        .archiveUInt32(destination)
        .archiveInt32(a)
        .archiveInt32(b);
    outer.receiveReply();
    q_Int32 sum = 0;
    outer.input().archiveInt32(sum);
    EXPECT_EQ(sum, 42);
}

// --- replies that fail part-way ------------------------------------------------------------------

// A persistent class that the loading side does not know.
class RpcUnknownObject : public qcException {
  public:
    q_UInt32 code() const override { return 0x10009999; }
    [[noreturn]] void raise() override { throw *this; }
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(RpcUnknownObject), "RpcUnknownObject", 0,
                               [&] { qcException::archive(a); });
    }
};

TEST(RPCPartialReply, AReplyThatFailsPartWayClosesItsConnection) {
    std::wstring m = L"m";
    std::string badMarks =
        archiveBytes([&](qcArchive& a) { a.archiveWString(m); }, false);  // ... FF FE
    badMarks.back() = '\x00';
    RpcUnknownObject unknown;
    const std::string unknownRecord = archiveBytes(
        [&](qcArchive& a) {
            q_UInt8 one = 1;
            a.archiveUInt8(one);
            a.archivePersistentPointer(&unknown, nullptr);
        },
        false);
    struct Case {
        const char* what;
        std::string reply;  // followed, but for the last, by bytes that look like the next reply
    };
    const Case cases[] = {
        {"a status outside the table", status(9) + int32(13) + status(0) + int32(666)},
        {"an object of an unknown class", unknownRecord + status(0) + int32(666)},
        {"a message with broken marks", status(2) + int32(7) + badMarks + status(0) + int32(666)},
        {"results cut short", status(0) + std::string("\x01\x02", 2)},
    };
    ScriptedPeer peer;
    SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
    const std::string hello = handshake({addSignature()}, {0});
    for (const Case& c : cases) peer.script(1, hello + c.reply);
    peer.script(1, hello + status(0) + int32(5));
    std::size_t opening = 0;
    for (const Case& c : cases) {
        if (std::string(c.what) == "results cut short") {
            // The stub reads 8 bytes of results where the peer sent 2 and stopped: bounded.
            qcRPCCall call(&communicator, 1);
            q_UInt32 destination = 0;
            q_Int32 a = 1, b = 1;
            call.sendFunctionIndex(addSignature())
                .archiveUInt32(destination)
                .archiveInt32(a)
                .archiveInt32(b);
            call.setTimeouts(0.2, 5.0);
            EXPECT_NO_THROW(call.receiveReply());
            q_Int64 wide = 0;
            EXPECT_THROW(call.input().archiveInt64(wide), qcTimeout::Expired);
            // The call ends without an exception in flight, but its read ran out of time part-way:
            // the connection closes all the same.
        } else {
            EXPECT_NE(thrownCode([&] { remoteAdd(&communicator, 1, 1, 1); }), 0u) << c.what;
        }
        ++opening;
        EXPECT_EQ(peer.openings(1), opening) << c.what;
    }
    EXPECT_EQ(remoteAdd(&communicator, 2, 3, 1), 5);
    EXPECT_EQ(peer.openings(1), std::size(cases) + 1);
}

// --- bounds --------------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The peer answers the handshake (and the opening of channel 3), then says nothing.
TEST(RPCBounds, ASilentPeerEndsABoundedCallWithExpired) {
    for (q_UInt16 channel : {q_UInt16(1), q_UInt16(3)}) {
        ScriptedPeer peer;
        SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
        const std::string open3 = status(0) + std::string("\x03\x00", 2);
        if (channel == 1) {
            peer.script(1, handshake({addSignature()}, {0}));
            peer.script(1, handshake({addSignature()}, {0}) + status(0) + int32(5));
        } else {
            // The close of the silent channel and the new opening are answered too.
            peer.script(1, handshake({addSignature()}, {0}) + open3 + status(0) + open3);
            peer.script(3, "\x02\x01");
            peer.script(3, "\x02\x01" + status(0) + int32(5));
        }
        const auto start = Clock::now();
        {
            qcRPCCall call(&communicator, channel);
            EXPECT_EQ(call.savedInputTimeout, -1.0);
            q_UInt32 destination = 0;
            q_Int32 a = 2, b = 3;
            call.sendFunctionIndex(addSignature())
                .archiveUInt32(destination)
                .archiveInt32(a)
                .archiveInt32(b);
            call.setTimeouts(0.3, 0.3);
            EXPECT_EQ(call.savedInputTimeout, std::numeric_limits<double>::infinity());
            EXPECT_THROW(call.receiveReply(), qcTimeout::Expired);
        }
        const double spent = secondsSince(start);
        EXPECT_GE(spent, 0.25);
        EXPECT_LT(spent, 20.0);
        // The next call, unbounded, runs on a new connection.
        qcRPCCall call(&communicator, channel);
        EXPECT_EQ(call.input().stream->timeout(), std::numeric_limits<double>::infinity());
        q_UInt32 destination = 0;
        q_Int32 a = 2, b = 3;
        call.sendFunctionIndex(addSignature())
            .archiveUInt32(destination)
            .archiveInt32(a)
            .archiveInt32(b);
        call.receiveReply();
        q_Int32 sum = 0;
        call.input().archiveInt32(sum);
        EXPECT_EQ(sum, 5);
        EXPECT_EQ(peer.openings(channel), 2u);
    }
}

// A bound that is not reached changes nothing, and the streams get their timeouts back.
TEST(RPCBounds, ABoundedCallThatIsAnsweredInTimeKeepsItsConnection) {
    TestPeer peer;
    SocketPairCommunicator communicator{[&](q_UInt16 ch, int fd) { peer.accept(ch, fd); }};
    for (int i = 0; i < 3; ++i) {
        qcRPCCall call(&communicator, 3);
        q_UInt32 destination = 0;
        q_Int32 a = i, b = 3;
        call.sendFunctionIndex(addSignature())
            .archiveUInt32(destination)
            .archiveInt32(a)
            .archiveInt32(b);
        call.setTimeouts(30.0, 30.0);
        call.receiveReply();
        q_Int32 sum = 0;
        call.input().archiveInt32(sum);
        EXPECT_EQ(sum, i + 3);
    }
    qcRPCCall call(&communicator, 3);
    EXPECT_EQ(call.input().stream->timeout(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(call.output().stream->timeout(), std::numeric_limits<double>::infinity());
    const auto opened = communicator.openedChannels();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), q_UInt16(3)), 1);
}

// --- forgetting a communicator under blocked calls -----------------------------------------------

// Calls blocked on a silent peer (on the shared and a dedicated connection) and one waiting for
// the busy shared connection all end with a library exception when the communicator goes; the
// destructor returns, and nothing is used after it freed it (the sanitizer builds check that).
TEST(RPCForget, ForgettingACommunicatorWakesItsBlockedCalls) {
    ScriptedPeer peer;
    auto* communicator =
        new SocketPairCommunicator([&](q_UInt16 ch, int fd) { peer.accept(ch, fd); });
    const std::string open3 = status(0) + std::string("\x03\x00", 2);
    peer.script(1, handshake({addSignature()}, {0}) + open3);
    peer.script(3, "\x02\x01");
    std::atomic<int> ended{0};
    std::atomic<int> withException{0};
    const auto blocked = [&](q_UInt16 channel) {
        return std::thread([&, channel] {
            try {
                remoteAdd(communicator, 1, 2, channel);
            } catch (const qcException&) {
                ++withException;
            }
            ++ended;
        });
    };
    std::thread onDedicated = blocked(3);
    // Channel 3's request has gone: its call waits for the reply.
    for (int i = 0; i < 200 && peer.sent(3).size() < 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread onShared = blocked(1);
    // Its request on the shared connection: index 0, the destination, 1 and 2.
    const std::string request = std::string(8, '\0') + int32(1) + int32(2);
    for (int i = 0; i < 200 && peer.sent(1).find(request) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread waiting = blocked(1);
    // It waits for the shared connection holding the manager's lock: once the lock is taken,
    // forgetting cannot come before it.
    qcMutex* managerLock = qf_rpcConnectionManager()->lock.get();
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        held = !managerLock->lock(0.0);
        if (held) break;
        managerLock->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(ended.load(), 0);
    delete communicator;  // forgets it
    onDedicated.join();
    onShared.join();
    waiting.join();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(withException.load(), 3);
}

}  // namespace rpcpartial
