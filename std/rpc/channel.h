/// \file
/// The byte-stream buffer of one direction of a communicator channel.
///
/// A communicator hands out one of these for each direction of a channel it opens; the transfer
/// archive owns it, bounds its waits for the peer with a timeout and asks it to send what is
/// buffered (pubsync). The accelerator later asks whether the stream is still open before it
/// reuses a channel.
#pragma once

#include <limits>
#include <streambuf>

/// The byte-stream buffer of one direction of a communicator channel, under a transfer archive.
class qcChannelStreamBuf : public std::streambuf {
  public:
    ~qcChannelStreamBuf() override = default;

    /// Seconds that one wait for the peer may last; +infinity waits without limit, 0 or less
    /// tests once without waiting.
    virtual void setTimeout(double seconds) { timeout_ = seconds; }
    double timeout() const { return timeout_; }

    /// False once this direction of the channel has ended (peer gone, transport error, closed).
    virtual bool isOpen() const = 0;

    /// Ends this direction from another thread: a wait for the peer in progress returns at once,
    /// later ones fail at once, and the stream reports itself closed. Forgetting a communicator
    /// calls it while a call may be blocked in the stream, so it must be safe beside the
    /// stream's own operations. The default does nothing: forgetting then waits until the
    /// blocked call ends of itself (its timeout or its peer).
    virtual void interrupt() {}

  protected:
    qcChannelStreamBuf() = default;

  private:
    double timeout_ = std::numeric_limits<double>::infinity();
};
