/*
 * Exercises the socket stream buffers against a raw socket end on which the test itself plays the
 * peer. Written bytes stay in the output buffer until a sync or its destruction, and destruction
 * also ends that direction. On the input side a timeout and a finished channel both read as eof,
 * and isOpen() tells them apart. The fixture deletes both buffers and closes the peer's end, so a
 * test that disposes of one of them early must reset the member.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <tqx/platform/socket.h>
#include <tqx/std/rpc/socketchannel.h>

#include "peer.h"

namespace {

namespace sock = tqx::platform;

// One channel: the caller's two stream buffers over one end of a socket pair, the other end raw.
struct Channel {
    // Each buffer gets a descriptor of its own, `in` a duplicate and `out` the original, so one
    // can be deleted while the other is still in use.
    Channel() {
        int fds[2];
        EXPECT_TRUE(sock::socketPair(fds));
        in = new qc_SocketInStreamBuf(sock::socketDuplicate(fds[0]));
        out = new qc_SocketOutStreamBuf(fds[0]);
        peer = fds[1];
    }
    ~Channel() {
        delete in;
        delete out;
        sock::socketClose(peer);
    }
    std::string peerReadAvailable() { return rpctest::readAvailable(peer, 0.0); }
    qc_SocketInStreamBuf* in;
    qc_SocketOutStreamBuf* out;
    int peer;
};

TEST(SocketChannel, WrittenBytesLeaveOnlyWithSync) {
    Channel c;
    c.out->sputn("\x02\x01\xFD\xFF\xFF\xFF", 6);
    // Nothing may arrive yet; this check shows that sputn alone does not send.
    EXPECT_EQ(c.peerReadAvailable(), "");
    EXPECT_EQ(c.out->pubsync(), 0);
    EXPECT_EQ(c.peerReadAvailable(), std::string("\x02\x01\xFD\xFF\xFF\xFF", 6));
    EXPECT_TRUE(c.out->isOpen());
}

TEST(SocketChannel, ReadsInOrderAndSeesTheEndOfTheChannel) {
    Channel c;
    ASSERT_EQ(sock::socketWrite(c.peer, "abc", 3), 3);
    char buf[3];
    EXPECT_EQ(c.in->sgetn(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    sock::socketShutdownWrite(c.peer);
    EXPECT_EQ(c.in->sgetc(), std::char_traits<char>::eof());
    EXPECT_FALSE(c.in->isOpen());
}

TEST(SocketChannel, ATimeoutEndsTheWaitButKeepsTheStreamOpen) {
    Channel c;
    c.in->setTimeout(0.05);
    EXPECT_DOUBLE_EQ(c.in->timeout(), 0.05);
    // The return value is the same eof as at the end of a channel, so the open state checked next
    // is what marks it as a timeout.
    EXPECT_EQ(c.in->sgetc(), std::char_traits<char>::eof());
    EXPECT_TRUE(c.in->isOpen());
    ASSERT_EQ(sock::socketWrite(c.peer, "z", 1), 1);
    c.in->setTimeout(10.0);
    // The earlier eof must not stick: the buffer has to go back to the socket for the new byte.
    EXPECT_EQ(c.in->sbumpc(), 'z');
}

TEST(SocketChannel, DestroyingTheWriterSendsTheRestAndEndsTheDirection) {
    Channel c;
    c.out->sputn("tail", 4);
    // The duplicate descriptor in `in` stays open, so closing this one would not be enough for the
    // peer to see an end; the direction itself has to be shut down.
    delete c.out;
    // Deleting null does nothing, so the fixture's destructor does not free the writer twice.
    c.out = nullptr;
    std::string got;
    char buf[16];
    for (;;) {
        ASSERT_NE(sock::socketWaitReadable(c.peer, 10.0), sock::SocketWait::timeout);
        const long n = sock::socketRead(c.peer, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "tail");
}

TEST(SocketChannel, WritingToAGonePeerFailsWithoutASignal) {
    Channel c;
    sock::socketClose(c.peer);
    // Keeps the destructor from closing the old number again, which could belong to another
    // descriptor by then.
    c.peer = -1;
    int result = 0;
    // The first send may still be taken by the kernel; a later one fails.
    for (int i = 0; i < 4 && result == 0; ++i) {
        c.out->sputn("x", 1);
        result = c.out->pubsync();
    }
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(c.out->isOpen());
}

TEST(SocketChannel, LargeBlocksCrossInBothDirections) {
    Channel c;
    std::vector<char> data(300000);
    // i * 7 alone repeats after 256 bytes; the shifted term adds 1 for each further 512, so byte 0
    // is 0 and byte 512 is 1. A block that lands 512 bytes off therefore shows up in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    std::string echoed;
    // Echoing, writing and reading run at the same time because the data may exceed what the
    // sockets hold: a single thread that wrote everything before reading could block for good.
    std::thread peer([&] {
        // Echo what arrives until the caller ends its direction.
        char buf[8192];
        for (;;) {
            if (sock::socketWaitReadable(c.peer, 30.0) == sock::SocketWait::timeout) break;
            const long n = sock::socketRead(c.peer, buf, sizeof buf);
            if (n <= 0) break;
            long off = 0;
            // A socket write may take fewer bytes than offered, so the rest is sent again from
            // where it stopped.
            while (off < n) {
                const long w =
                    sock::socketWrite(c.peer, buf + off, static_cast<std::size_t>(n - off));
                if (w <= 0) return;
                off += w;
            }
        }
        sock::socketShutdownWrite(c.peer);
    });
    std::thread writer([&] {
        EXPECT_EQ(c.out->sputn(data.data(), static_cast<std::streamsize>(data.size())),
                  static_cast<std::streamsize>(data.size()));
        // Flushes the remainder and ends the direction, which is what lets the echo loop finish.
        delete c.out;
        c.out = nullptr;
    });
    std::vector<char> back(data.size());
    EXPECT_EQ(c.in->sgetn(back.data(), static_cast<std::streamsize>(back.size())),
              static_cast<std::streamsize>(back.size()));
    // Both threads use members of `c`, so they must be done before it is destroyed.
    writer.join();
    peer.join();
    EXPECT_EQ(back, data);
}

}  // namespace
