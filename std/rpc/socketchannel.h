/// \file
/// Channel streams over a connected stream socket: one buffer reads what the peer sends, the other
/// writes to it. Each owns its socket descriptor; a communicator that carries a channel over one
/// socket gives each direction its own duplicate.
#pragma once

#include <array>
#include <atomic>

#include <tqx/platform/ownedfd.h>
#include <tqx/std/rpc/channel.h>

/// The reading side of a channel over a connected stream socket, owning its descriptor.
class qc_SocketInStreamBuf : public qcChannelStreamBuf {
  public:
    explicit qc_SocketInStreamBuf(int fd);
    ~qc_SocketInStreamBuf() override;
    qc_SocketInStreamBuf(const qc_SocketInStreamBuf&) = delete;
    qc_SocketInStreamBuf& operator=(const qc_SocketInStreamBuf&) = delete;

    bool isOpen() const override { return open_ && !interrupted_; }
    /// Shuts the socket down in both directions, which ends a wait of the owning thread at once.
    void interrupt() override;

  protected:
    /// Waits for the peer at most the stream's timeout; a timeout answers end of data and leaves
    /// the stream open, the peer's end of data or an error closes it.
    int_type underflow() override;
    std::streamsize showmanyc() override;

  private:
    tqx::platform::OwnedFd fd_;
    bool open_;
    std::atomic<bool> interrupted_{false};
    std::array<char, 4096> buffer_{};
};

/// The writing side of a channel over a connected stream socket, owning its descriptor.
class qc_SocketOutStreamBuf : public qcChannelStreamBuf {
  public:
    explicit qc_SocketOutStreamBuf(int fd);
    /// Sends what is buffered, then ends the writing direction so that the peer reads end of data.
    ~qc_SocketOutStreamBuf() override;
    qc_SocketOutStreamBuf(const qc_SocketOutStreamBuf&) = delete;
    qc_SocketOutStreamBuf& operator=(const qc_SocketOutStreamBuf&) = delete;

    bool isOpen() const override { return open_ && !interrupted_; }
    /// Shuts the socket down in both directions, which ends a wait of the owning thread at once.
    void interrupt() override;

  protected:
    int_type overflow(int_type c) override;
    /// Sends the buffered bytes, each wait for the socket bounded by the timeout; -1 when they
    /// could not all be sent (what was not sent stays buffered).
    int sync() override;

  private:
    bool sendBuffered();

    tqx::platform::OwnedFd fd_;
    bool open_;
    std::atomic<bool> interrupted_{false};
    std::array<char, 4096> buffer_{};
};
