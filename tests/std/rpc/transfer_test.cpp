#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tqx/platform/socket.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/resource.h>

#include "peer.h"
#include "tests/std/thrown.h"

namespace {

namespace sock = tqx::platform;
using namespace rpctest;

class FixedCommunicator : public qcCommunicator {
  public:
    bool isLocal() override { return true; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return true; }
    void openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {
        ++opened;
    }
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {
        ++opened;
    }
    int opened = 0;
};

TEST(TransferArchive, ALocalCommunicatorOpensNothing) {
    FixedCommunicator local;
    qcTransferArchivePair pair;
    qf_openRPCTransferArchives(pair, &local, 1, 30.0);
    EXPECT_EQ(pair.input, nullptr);
    EXPECT_EQ(pair.output, nullptr);
    EXPECT_THROW(qf_openTransferArchives(pair, &local, 2, 1.0), qc_Resource::BrokenLock);
    EXPECT_EQ(local.opened, 0);
}

struct ScriptedChannel : ::testing::Test {
    ScriptedPeer peer;
    SocketPairCommunicator communicator{[this](q_UInt16 c, int fd) { peer.accept(c, fd); }};
    qcTransferArchivePair pair;
    ~ScriptedChannel() override { qf_deleteArchivePair(pair); }
};

TEST_F(ScriptedChannel, FlushRightAfterOpeningSendsTheHeader) {
    peer.script(2, "\x02\x01");
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    ASSERT_NE(pair.input, nullptr);
    ASSERT_NE(pair.output, nullptr);
    EXPECT_TRUE(pair.input->isLoading());
    EXPECT_TRUE(pair.output->isStoring());
    EXPECT_EQ(pair.input->communicator, &communicator);
    EXPECT_EQ(hex(peer.sent(2)), "");
    pair.output->flush();
    EXPECT_EQ(hex(peer.sent(2)), "02 01");
    // Streams wait without limit until told otherwise.
    EXPECT_TRUE(std::isinf(pair.input->stream->timeout()));
    pair.input->setTimeout(0.25);
    EXPECT_EQ(pair.input->stream->timeout(), 0.25);
}

TEST_F(ScriptedChannel, ABigEndianPeerIsReadSwappedWhileThisSideStaysLittleEndian) {
    peer.script(2, std::string("\x02\x00\x00\x00\x01\x02", 6));
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    q_Int32 v = 0;
    pair.input->archiveInt32(v);
    EXPECT_EQ(v, 0x0102);
    q_Int32 w = 0x0102;
    pair.output->archiveInt32(w);
    pair.output->flush();
    EXPECT_EQ(hex(peer.sent(2)), "02 01 02 01 00 00");
}

TEST_F(ScriptedChannel, ReopeningReplacesAndEndsTheEarlierArchives) {
    peer.script(2, "\x02\x01");
    peer.script(2, "\x02\x01");
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    qcTransferArchive* first = pair.input;
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    EXPECT_NE(pair.input, first);
    // The first channel's writer sent its header on destruction and ended its direction.
    EXPECT_EQ(hex(peer.sent(2, 0)), "02 01");
}

TEST_F(ScriptedChannel, ABadPeerHeaderLeavesThePairAsItWas) {
    struct Case {
        std::string header;
        q_UInt32 code;
    };
    const Case cases[] = {
        {"\x03\x01", 0x10000102},                  // seekable bit: BadType
        {"\x04\x01", 0x1000010A},                  // version 2: UnknownArchiveVersion
        {std::string("\x02\x07", 2), 0x10000101},  // byte order 7: BadBuffer
        {"\x02", 0x10000100},                      // cut short: Eof
    };
    peer.script(2, "\x02\x01");
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    qcTransferArchive* in = pair.input;
    qcTransferArchive* out = pair.output;
    std::size_t opening = 1;
    for (const Case& c : cases) {
        peer.script(2, c.header, true);
        {
            SCOPED_TRACE(hex(c.header));
            tqx::test::expectThrows<qcArchive::Errors>(
                [&] { qf_openTransferArchives(pair, &communicator, 2, 5.0); },
                [&](const qcArchive::Errors& e) { EXPECT_EQ(e.code(), c.code) << hex(c.header); });
        }
        EXPECT_EQ(pair.input, in);
        EXPECT_EQ(pair.output, out);
        // Both streams of the failed opening are gone: the peer reads the end of the channel.
        EXPECT_EQ(peer.sent(2, opening++), "");
    }
}

// The mend of qf_openTransferArchives: the timeout bounds the opening and the peer's header
// together, and a peer that sends no header ends the opening with qcArchive::Eof.
TEST_F(ScriptedChannel, APeerThatSendsNoHeaderEndsTheOpeningWithinTheTimeout) {
    peer.script(2, "");  // accepts, keeps the channel open, writes nothing
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(qf_openTransferArchives(pair, &communicator, 2, 0.1), qcArchive::Eof);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(pair.input, nullptr);
    EXPECT_EQ(pair.output, nullptr);
    // Both streams of the failed opening are gone: the peer reads the end of the channel.
    EXPECT_EQ(peer.sent(2, 0), "");
    // A peer that sends its header: the streams then wait without limit, as before.
    peer.script(2, "\x02\x01");
    qf_openTransferArchives(pair, &communicator, 2, 0.1);
    ASSERT_NE(pair.input, nullptr);
    EXPECT_TRUE(std::isinf(pair.input->stream->timeout()));
    EXPECT_TRUE(std::isinf(pair.output->stream->timeout()));
}

// A peer whose channel end the test writes to when it chooses.
struct LatePeer {
    ~LatePeer() {
        if (writer.joinable()) writer.join();
        for (int fd : fds) sock::socketClose(fd);
    }
    // Writes `first` at once and `then` after `delay` seconds, from a thread of its own.
    void accept(int fd) {
        fds.push_back(fd);
        sock::socketWrite(fd, first.data(), first.size());
        if (then.empty()) return;
        writer = std::thread([this, fd] {
            std::this_thread::sleep_for(delay);
            sock::socketWrite(fd, then.data(), then.size());
        });
    }
    std::string first, then;
    std::chrono::milliseconds delay{0};
    std::vector<int> fds;
    std::thread writer;
};

struct LateChannel : ::testing::Test {
    LatePeer peer;
    SocketPairCommunicator communicator{[this](q_UInt16, int fd) { peer.accept(fd); }};
    qcTransferArchivePair pair;
    ~LateChannel() override { qf_deleteArchivePair(pair); }
};

// The two header bytes share the time: one byte and then silence ends within the timeout, not
// within twice it.
TEST_F(LateChannel, HeaderBytesThatComeApartShareTheTimeout) {
    peer.first = "\x02";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(qf_openTransferArchives(pair, &communicator, 2, 0.5), qcArchive::Eof);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(pair.input, nullptr);
}

TEST_F(LateChannel, AHeaderThatArrivesWithinTheTimeoutOpensThePair) {
    peer.first = "\x02";
    peer.then = std::string("\x01\x07\x00\x00\x00", 5);
    peer.delay = std::chrono::milliseconds(100);
    qf_openTransferArchives(pair, &communicator, 2, 5.0);
    ASSERT_NE(pair.input, nullptr);
    EXPECT_TRUE(std::isinf(pair.input->stream->timeout()));
    q_Int32 v = 0;
    pair.input->archiveInt32(v);
    EXPECT_EQ(v, 7);
}

// The remote-call connections keep the Part's behaviour: their timeout bounds only the opening,
// and the header read waits for a peer that is slower than that.
TEST_F(LateChannel, TheRemoteCallOpeningWaitsForTheHeaderWithoutLimit) {
    peer.then = "\x02\x01";
    peer.delay = std::chrono::milliseconds(300);
    qf_openRPCTransferArchives(pair, &communicator, 1, 0.05);
    ASSERT_NE(pair.input, nullptr);
    EXPECT_TRUE(std::isinf(pair.input->stream->timeout()));
}

TEST(TransferArchive, ByteListsRoundTripAndBoundWhatAPeerAnnounces) {
    const std::string empty = archiveBytes(
        [](qcArchive& a) {
            std::vector<q_UInt8> none;
            qf_archiveByteVector(a, none);
        },
        false);
    EXPECT_EQ(hex(empty), "00 00 00 00 00");

    std::vector<q_UInt8> pels{1, 2, 250};
    std::string bytes = archiveBytes([&](qcArchive& a) { qf_archiveByteVector(a, pels); });
    EXPECT_EQ(hex(bytes), "02 01 00 03 00 00 00 01 02 FA");
    {
        qcMemoryArchive in(bytes.data(), static_cast<q_Int32>(bytes.size()), false, false);
        std::vector<q_UInt8> back{9, 9, 9, 9, 9};
        qf_archiveByteVector(in, back);
        EXPECT_EQ(back, pels);
    }
    // A count of four billion with three bytes behind it: end of data, no giant allocation.
    const std::string hostile("\x02\x01\x00\xFF\xFF\xFF\xFF\x01\x02\x03", 10);
    {
        qcMemoryArchive in(hostile.data(), static_cast<q_Int32>(hostile.size()), false, false);
        std::vector<q_UInt8> back;
        EXPECT_THROW(qf_archiveByteVector(in, back), qcArchive::Errors);
        EXPECT_LE(back.capacity(), 1u << 20);
    }
    const std::string version1("\x02\x01\x01\x00\x00\x00\x00", 7);
    {
        qcMemoryArchive in(version1.data(), static_cast<q_Int32>(version1.size()), false, false);
        std::vector<q_UInt8> back;
        EXPECT_THROW(qf_archiveByteVector(in, back), qcArchive::UnknownVersion);
    }
}

TEST(TransferArchive, LocalStateIsOneRecordOfOnes) {
    qcTransferLocalState& s = qf_transferLocalState();
    EXPECT_EQ(&s, &qf_transferLocalState());
    for (q_UInt8 b : s.flags) EXPECT_EQ(b, 1);
    EXPECT_EQ(s.word, 0u);
    EXPECT_NE(s.mutex, nullptr);
}

}  // namespace
