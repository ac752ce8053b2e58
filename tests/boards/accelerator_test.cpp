// Accelerators: the channel-2 read of an accelerator board over a socket-pair peer (opened once,
// reopened once a stream closed, the low byte decides), what the destructor deletes, and the
// module proxy that every driver-backed frame grabber holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <tqx/boards/accelerator.h>
#include <tqx/boards/accelerator_proxy.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/std/archive/archive.h>
#include <tqx/std/resource.h>

#include "peer.h"

namespace {

using namespace rpctest;

// A transfer that counts its deletions.
struct CountedTransfer : qc_FastImageTransfer {
    explicit CountedTransfer(int& deleted) : deleted(deleted) {}
    ~CountedTransfer() override { ++deleted; }
    void hook() override {}
    void fetchPackedRGB32(qcPelBuffer<qcPackedRGB32Pel>&, const qcPelRect&, q_UInt32, q_Int32,
                          bool) override {}
    void fetchPackedRGB16(qcPelBuffer<qcPackedRGB16Pel>&, const qcPelRect&, q_UInt32, q_Int32,
                          bool) override {}
    void fetchGrey8(qcPelBuffer<q_UInt8>&, const qcPelRect&, q_UInt32, q_Int32, bool) override {}
    int& deleted;
};

// An accelerator board whose channels are socket pairs served by a scripted peer.
struct ScriptedBoard : qcAccelerator {
    ScriptedBoard(ScriptedPeer& peer, int& deleted)
        : qcAccelerator(new CountedTransfer(deleted)),
          sockets([&peer](q_UInt16 c, int fd) { peer.accept(c, fd); }) {}
    void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                     double timeout) override {
        sockets.openStreams(channel, input, output, timeout);
    }
    void openRPCStreams(q_UInt16 channel, qcChannelStreamBuf*& input, qcChannelStreamBuf*& output,
                        double timeout) override {
        sockets.openRPCStreams(channel, input, output, timeout);
    }
    void hookA() override {}
    void hookC() override {}
    bool timedWait(q_UInt64, double) override { return false; }
    SocketPairCommunicator sockets;
};

// What a board sends on channel 2: its header, then the integers.
std::string answers(std::initializer_list<q_Int32> values) {
    return archiveBytes([&](qcArchive& a) {
        for (q_Int32 v : values) a.archiveInt32(v);
    });
}

TEST(Accelerator, TheFirstReadOpensChannelTwoAndLaterReadsReuseIt) {
    ScriptedPeer peer;
    int deleted = 0;
    {
        ScriptedBoard board(peer, deleted);
        EXPECT_FALSE(board.isLocal());
        EXPECT_TRUE(board.usesOffsetChannel());
        EXPECT_FALSE(board.supportsDepthPair(8, 8));
        EXPECT_EQ(nullptr, board.archives().input);
        peer.script(2, answers({1, 256, 0x7F00, 0x1FF}));
        EXPECT_TRUE(board.timedChannelRead(5));
        EXPECT_FALSE(board.timedChannelRead(5));  // 256: the low byte is 0
        EXPECT_FALSE(board.timedChannelRead(5));
        EXPECT_TRUE(board.timedChannelRead(5));
        EXPECT_EQ(1u, peer.openings(2));
        EXPECT_EQ(std::vector<q_UInt16>{2}, board.sockets.openedChannels());
        // The timeout of the last read stays on the input stream.
        EXPECT_EQ(5.0, board.archives().input->stream->timeout());
        // A board that stays silent past the timeout: the archive's end of data, channel kept.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(board.timedChannelRead(0.05), qcArchive::Eof);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
        EXPECT_TRUE(board.archives().input->stream->isOpen());
        EXPECT_EQ(1u, peer.openings(2));
        EXPECT_EQ(0, deleted);
    }
    EXPECT_EQ(1, deleted);
}

TEST(Accelerator, AStreamThatReportsItselfClosedMakesTheNextReadOpenAgain) {
    ScriptedPeer peer;
    int deleted = 0;
    ScriptedBoard board(peer, deleted);
    peer.script(2, answers({1}), true);  // the peer ends its direction after the answer
    peer.script(2, answers({0, 2}));
    EXPECT_TRUE(board.timedChannelRead(5));
    // The peer's end shows once the stream reads past the answer.
    EXPECT_THROW(board.timedChannelRead(5), qcArchive::Eof);
    EXPECT_FALSE(board.archives().input->stream->isOpen());
    EXPECT_FALSE(board.timedChannelRead(5));
    EXPECT_TRUE(board.timedChannelRead(5));
    EXPECT_EQ(2u, peer.openings(2));
}

// The mend of qf_openTransferArchives: a board that opens the channel and never sends its header
// ends the read within its timeout, with the error of a timed-out read; the pair stays unopened,
// so the next call opens the channel again and reads once the board has sent its header.
TEST(Accelerator, ABoardThatOpensTheChannelButSendsNoHeaderEndsWithinTheTimeout) {
    ScriptedPeer peer;
    int deleted = 0;
    ScriptedBoard board(peer, deleted);
    peer.script(2, "");  // accepts the channel, writes nothing and keeps it open
    peer.script(2, answers({1}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(board.timedChannelRead(0.1), qcArchive::Eof);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_GE(took, std::chrono::milliseconds(80));
    EXPECT_EQ(nullptr, board.archives().input);
    EXPECT_EQ(nullptr, board.archives().output);
    EXPECT_EQ(1u, peer.openings(2));
    // The second opening's board sends its header at once, then the answer.
    EXPECT_TRUE(board.timedChannelRead(0.1));
    EXPECT_EQ(2u, peer.openings(2));
    EXPECT_EQ(0.1, board.archives().input->stream->timeout());
}

TEST(Accelerator, AnAcceleratorNeverOpenedDeletesOnlyItsTransfer) {
    ScriptedPeer peer;
    int deleted = 0;
    auto* board = new ScriptedBoard(peer, deleted);
    EXPECT_EQ(nullptr, board->archives().input);
    EXPECT_EQ(nullptr, board->archives().output);
    delete board;
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(0u, peer.openings(2));
}

TEST(AcceleratorProxy, DepthPairsInOneTable) {
    qc_ModAcceleratorProxy proxy(new qc_ModFastImageTransfer);
    const struct {
        q_Int32 first, second;
        bool supported;
    } cases[] = {{8, 8, true},    {8, 16, true},  {8, 32, true},   {16, 32, true},
                 {16, 16, false}, {16, 8, false}, {32, 32, false}, {8, 24, false},
                 {0, 0, false},   {32, 8, false}, {-8, 8, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.supported, proxy.supportsDepthPair(c.first, c.second))
            << c.first << ", " << c.second;
}

TEST(AcceleratorProxy, ALocalCommunicatorThatOpensNothing) {
    auto* transfer = new qc_ModFastImageTransfer;
    qc_ModAcceleratorProxy proxy(transfer);
    EXPECT_TRUE(proxy.isLocal());
    EXPECT_TRUE(proxy.usesOffsetChannel());
    EXPECT_EQ(static_cast<void*>(static_cast<qc_FastImageTransfer*>(transfer)),
              proxy.boundObject());
    EXPECT_EQ(transfer, qf_fastImageTransfer(&proxy));
    EXPECT_TRUE(transfer->trueQuery());
    EXPECT_EQ(nullptr, transfer->frameGrabber);
    EXPECT_FALSE(proxy.timedChannelRead(1));
    EXPECT_EQ(nullptr, proxy.archives().input);
    EXPECT_EQ(nullptr, proxy.archives().output);
    qcChannelStreamBuf* in = nullptr;
    qcChannelStreamBuf* out = nullptr;
    EXPECT_THROW(proxy.openStreams(2, in, out, 1), qc_Resource::BrokenLock);
    proxy.openRPCStreams(1, in, out, 1);
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(nullptr, out);
    // The transfer-archive layer refuses it before it asks for streams.
    qcTransferArchivePair pair;
    EXPECT_THROW(qf_openTransferArchives(pair, &proxy, 2, 1), qc_Resource::BrokenLock);
    proxy.hookA();
    proxy.hookB();
    proxy.hookC();
    // A kept id of nothing copies nothing: id 0.
    qcPelBuffer<q_UInt8> into;
    transfer->fetchGrey8(into, qcPelRect(0, 0, 4, 4), 4, 0, false);
    EXPECT_FALSE(into.isBound());
}

TEST(AcceleratorProxy, TimedWaitBlocksForItsTimeoutThenAnswersFalse) {
    qc_ModAcceleratorProxy proxy(new qc_ModFastImageTransfer);
    using Clock = std::chrono::steady_clock;
    for (double seconds : {0.0, -1.0, std::nan("")}) {
        const auto start = Clock::now();
        EXPECT_FALSE(proxy.timedWait(7, seconds));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(20)) << seconds;
    }
    const auto start = Clock::now();
    EXPECT_FALSE(proxy.timedWait(0, 0.05));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
}

}  // namespace
