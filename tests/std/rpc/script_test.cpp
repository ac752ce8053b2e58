// The caller against a peer that answers with chosen bytes: the exact bytes of a first call, the
// reply table, and hostile replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <tqx/std/except/errors.h>
#include <tqx/std/thread.h>

#include "peer.h"
#include "tests/fuzz_seeds.h"
#include "tests/std/thrown.h"

namespace {

using namespace rpctest;

// One static descriptor serves both sides: the scripted handshake announces it and `call` asks for
// it, so the lookup compares equal contents.
const qcRPCSignature& scripted() {
    static const qcRPCSignature s("qf_RPCScripted", 0, "q_Int32", 2, 0, "const qcRPCDestination&",
                                  "q_Int32");
    return s;
}

// The count-and-character constructor keeps status 0 as a real NUL byte, where a C string literal
// would end up empty.
std::string status(q_UInt8 s) {
    return std::string(1, static_cast<char>(s));
}

// Peer header and a handshake reply announcing `descriptors` under `indices`.
std::string handshake(std::vector<qcRPCSignature> descriptors, std::vector<q_UInt32> indices) {
    // The default `withHeader` puts 02 01 in front, so a handshake can only stand at the start of
    // a channel's script. Replies that follow it are built without a header.
    return archiveBytes([&](qcArchive& a) {
        q_UInt8 ok = 0;
        a.archiveUInt8(ok);
        qf_archiveRPCSignatureVector(a, descriptors);
        qf_archiveUInt32Vector(a, indices);
    });
}

// Continues a stream that is already open, hence no header: 7 becomes 07 00 00 00.
std::string int32(q_Int32 v) {
    return archiveBytes([&](qcArchive& a) { a.archiveInt32(v); }, false);
}

// `peer` is declared before `communicator` because members are destroyed in reverse: the
// communicator drops the caller's connections first, while the peer its acceptor refers to still
// exists.
struct Scripted : ::testing::Test {
    ScriptedPeer peer;
    SocketPairCommunicator communicator{[this](q_UInt16 c, int fd) { peer.accept(c, fd); }};

    q_Int32 call(q_UInt16 channel, q_Int32 argument) {
        qcRPCCall c(&communicator, channel);
        q_UInt32 zero = 0;
        // The destination travels as a plain 0 in front of the argument. The status byte precedes
        // the result in the reply, so receiveReply has to run before the integer is read.
        c.sendFunctionIndex(scripted()).archiveUInt32(zero).archiveInt32(argument);
        c.receiveReply();
        q_Int32 result = 0;
        c.input().archiveInt32(result);
        return result;
    }
};

TEST_F(Scripted, TheFirstCallOnChannel3ByteForByte) {
    // The explicit length 2 keeps the trailing NUL of the channel number, which is 16 bits with
    // the low byte first.
    const std::string openReply = status(0) + std::string("\x03\x00", 2);
    // A script is written as soon as its channel opens, so the answers to the handshake and to the
    // open request are queued together before the caller has asked for either.
    peer.script(1, handshake({scripted()}, {5}) + openReply);
    // A dedicated channel starts with its own header but has no handshake, so the call's status
    // comes right after 02 01.
    peer.script(3, "\x02\x01" + status(0) + int32(99));
    EXPECT_EQ(call(3, 0x01020304), 99);

    // The priority level depends on the thread that runs the test, so the expected bytes are
    // computed here instead of being written out.
    const std::string level = hex(int32(static_cast<q_Int32>(qcThreadID::currentPriorityLevel())));
    // Header and handshake request together, then the open request with the priority level.
    EXPECT_EQ(hex(peer.sent(1)), "02 01 FD FF FF FF FF FF FF FF 03 00 01 00 00 00 " + level);
    // On the channel the peer named: header, function index, the destination as 0, the argument.
    EXPECT_EQ(hex(peer.sent(3)), "02 01 05 00 00 00 00 00 00 00 04 03 02 01");
    // The shared channel comes first, since the request for channel 3 travels over it.
    EXPECT_EQ(communicator.openedChannels(), (std::vector<q_UInt16>{1, 3}));
}

TEST_F(Scripted, TheReplyTable) {
    std::wstring m = L"m";
    // Status 2 carries a code and a message, status 3 a code alone, and status 0 the result.
    const std::string code7 =
        status(2) + int32(7) + archiveBytes([&](qcArchive& a) { a.archiveWString(m); }, false);
    // Five replies lie back to back on one connection, so each call must consume exactly its own.
    // If the first left part of its message unread, the second would take those bytes for its
    // status instead of reading 0 and 11.
    peer.script(1, handshake({scripted()}, {0}) + code7 + status(0) + int32(11) + status(3) +
                       int32(static_cast<q_Int32>(0x80000061)) + status(0) + int32(12) + status(9) +
                       int32(13));
    tqx::test::expectThrows<qcRPC::RuntimeError>([&] { call(1, 1); },
                                                 [&](const qcRPC::RuntimeError& e) {
                                                     EXPECT_EQ(e.code(), 7u);
                                                     EXPECT_EQ(e.message(), L"m");
                                                 });
    EXPECT_EQ(call(1, 2), 11);
    tqx::test::expectThrows<qcRPC::RuntimeError>([&] { call(1, 3); },
                                                 [&](const qcRPC::RuntimeError& e) {
                                                     // The code is sent as a signed integer with the top
                                                     // bit set and must come back as the same 32 bits,
                                                     // unsigned.
                                                     EXPECT_EQ(e.code(), 0x80000061u);
                                                     EXPECT_TRUE(e.message().empty());
                                                 });
    EXPECT_EQ(call(1, 4), 12);
    // A status outside the table is refused instead of reading what follows as results.
    EXPECT_THROW(call(1, 5), qcArchive::BadContent);
}

TEST_F(Scripted, AHandshakeWithoutDescriptorsSupportsNothing) {
    // The call on channel 1 has no use for the open reply; it is queued for the later call on
    // channel 3.
    peer.script(1, handshake({}, {}) + status(0) + std::string("\x03\x00", 2));
    peer.script(3, "\x02\x01");
    tqx::test::expectThrows<qcRPC::UnsupportedFunction>(
        [&] { call(1, 1); },
        [&](const qcRPC::UnsupportedFunction& e) {
            EXPECT_EQ(e.message(), L"q_Int32 qf_RPCScripted(const qcRPCDestination&, q_Int32)");
        });
    EXPECT_THROW(call(3, 1), qcRPC::UnsupportedFunction);  // dedicated connections too
}

// Hostile or broken handshakes fail with a library exception, and the next call starts again
// with a fresh shared connection and a fresh handshake.
TEST_F(Scripted, AFailedHandshakeCanBeRetried) {
    const std::string header("\x02\x01", 2);
    struct Case {
        const char* what;
        std::string reply;
        q_UInt32 code;
    };
    // In the handmade replies the first zero is the status and the second opens the descriptor
    // list, ahead of its count. The index case cuts off the final four bytes, the count 0 of an
    // empty list, and puts 0x7FFFFFFF there with two bytes behind it. Both huge counts must
    // therefore fail with the end-of-data code 0x10000100, not with a failed allocation.
    const Case cases[] = {
        {"huge descriptor count",
         header + status(0) + status(0) + std::string("\xFF\xFF\xFF\xFF", 4), 0x10000100},
        {"huge index count",
         handshake({scripted()}, {}).substr(0, handshake({scripted()}, {}).size() - 4) +
             std::string("\xFF\xFF\xFF\x7F\x01\x00", 6),
         0x10000100},
        {"index list shorter than the descriptors", handshake({scripted(), scripted()}, {0}),
         0x10000103},
        {"descriptor version 1",
         header + status(0) + status(0) + std::string("\x01\x00\x00\x00\x01", 5), 0x10000107},
        {"coded failure", header + status(3) + int32(5), 5},
        {"seekable header", "\x03\x01", 0x10000102},
    };
    // Each opening takes the next script, so the cases are served in table order. Ending the
    // peer's direction turns a reply that is too short into end of data; otherwise the caller
    // would wait for more.
    for (const Case& c : cases) peer.script(1, c.reply, true);
    peer.script(1, handshake({scripted()}, {0}) + status(0) + int32(77));
    for (const Case& c : cases) {
        {
            SCOPED_TRACE(c.what);
            tqx::test::expectThrows<qcException>(
                [&] { call(1, 1); },
                [&](const qcException& e) { EXPECT_EQ(e.code(), c.code) << c.what; });
        }
    }
    EXPECT_EQ(call(1, 1), 77);
    // Six failures and one success make seven openings: no broken connection was used again, and
    // no call retried by itself.
    EXPECT_EQ(peer.openings(1), std::size(cases) + 1);
}

TEST_F(Scripted, ADescriptorVersionErrorNamesItsLine) {
    const std::string header("\x02\x01", 2);
    // The same bytes as the "descriptor version 1" case above, checked here for the position that
    // the exception carries.
    peer.script(1, header + status(0) + status(0) + std::string("\x01\x00\x00\x00\x01", 5), true);
    tqx::test::expectThrows<qcArchive::UnknownVersion>([&] { call(1, 1); },
                                                       [&](const qcArchive::UnknownVersion& e) {
                                                           EXPECT_EQ(e.line(), 1150u);
                                                           EXPECT_EQ(e.file(), L"std/rpc/rpc");
                                                       });
}

TEST_F(Scripted, AnOpenAnswerForAnotherChannelIsRefused) {
    // The caller asks for channel 3 and is told 4. The second status and the 5 belong to the
    // following call on channel 1, which finds them only if the refused answer was read in full,
    // channel number included.
    peer.script(1, handshake({scripted()}, {0}) + status(0) + std::string("\x04\x00", 2) +
                       status(0) + int32(5));
    EXPECT_THROW(call(3, 1), qcArchive::BadContent);
    EXPECT_EQ(peer.openings(4), 0u);  // nothing opened on the wrong channel
    EXPECT_EQ(call(1, 1), 5);         // the shared connection stays aligned
}

// Seeds of the reply fuzzer: the peer's side of channel 1 (its length first, 16 bits little
// endian) and of channel 3, taken from the replies of these tests.
TQX_FUZZ_SEEDS(RepliesOfTheseTests, "rpc_reply", "seed") {
    const std::string hello = handshake({scripted()}, {0});
    // The second character lies outside ASCII, so the seed's message holds more than plain
    // letters.
    std::wstring m = L"m\u00e9";
    const std::string message = archiveBytes([&](qcArchive& a) { a.archiveWString(m); }, false);
    qcTimeout::Cancel cancel;
    // A status 1 reply: the status byte and the archived exception go through one archive, without
    // a header because they follow the handshake.
    const std::string archived = archiveBytes(
        [&](qcArchive& a) {
            q_UInt8 one = 1;
            a.archiveUInt8(one);
            a.archivePersistentPointer(&cancel, nullptr);
        },
        false);
    const std::string open = status(0) + std::string("\x03\x00", 2);
    // First the shared channel's bytes, then those of channel 3; an empty second string means that
    // the seed has no dedicated channel.
    const std::pair<std::string, std::string> replies[] = {
        {hello + status(0) + int32(11) + status(2) + int32(7) + message + status(3) + int32(5), ""},
        {hello + archived + status(9) + int32(1), ""},
        {hello + open, "\x02\x01" + status(0) + int32(99)},
        {handshake({scripted(), scripted()}, {0}), ""},
        {std::string("\x02\x01", 2) + status(0) + status(0) + std::string("\xFF\xFF\xFF\xFF", 4),
         ""},
    };
    for (const auto& [shared, dedicated] : replies) {
        const std::size_t length = shared.size();
        // The length tells where the shared bytes stop and the dedicated ones begin. A length of
        // 300 (0x012C) is stored as 2C 01; two bytes can describe at most 65535.
        const std::string bytes =
            std::string{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)} + shared +
            dedicated;
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
}

}  // namespace
