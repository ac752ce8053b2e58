/*
 * Moves channel bytes between a connected socket and two 4096-byte buffers, one for each
 * direction. Reading waits for the socket and then takes whatever one read delivers; writing
 * collects bytes until the buffer is full, a sync asks for them or the stream ends. A socket error
 * or the peer's end clears open_ for good, while a timeout leaves it set so that the caller can
 * try again.
 */
#include <cstring>

#include <tqx/platform/socket.h>
#include <tqx/std/rpc/socketchannel.h>

namespace sock = tqx::platform;

qc_SocketInStreamBuf::qc_SocketInStreamBuf(int fd) : fd_(fd), open_(fd >= 0) {
    // An empty get area sends the very first read to underflow.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

qc_SocketInStreamBuf::~qc_SocketInStreamBuf() = default;

qc_SocketInStreamBuf::int_type qc_SocketInStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!open_ || interrupted_) return traits_type::eof();
    switch (sock::socketWaitReadable(fd_.get(), timeout())) {
        case sock::SocketWait::timeout:
            return traits_type::eof();
        case sock::SocketWait::error:
            open_ = false;
            return traits_type::eof();
        case sock::SocketWait::ready:
        // A hangup is still read, because bytes may be waiting ahead of the end; the read that
        // returns 0 then closes the stream.
        case sock::SocketWait::hangup:
            break;
    }
    const long n = sock::socketRead(fd_.get(), buffer_.data(), buffer_.size());
    if (n <= 0) {
        open_ = false;
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize qc_SocketInStreamBuf::showmanyc() {
    return isOpen() ? 0 : -1;
}

void qc_SocketInStreamBuf::interrupt() {
    // The flag comes first, so the woken thread finds it set. Shutting down instead of closing
    // keeps the descriptor number valid while that thread still uses it.
    interrupted_ = true;
    if (fd_) sock::socketShutdown(fd_.get());
}

void qc_SocketOutStreamBuf::interrupt() {
    interrupted_ = true;
    if (fd_) sock::socketShutdown(fd_.get());
}

qc_SocketOutStreamBuf::qc_SocketOutStreamBuf(int fd) : fd_(fd), open_(fd >= 0) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

qc_SocketOutStreamBuf::~qc_SocketOutStreamBuf() {
    sendBuffered();
    if (fd_) sock::socketShutdownWrite(fd_.get());
}

// Loops because a write may take only part: with 4096 bytes buffered, 1000 written and then a
// timeout, 3096 move to the front and the result is false.
bool qc_SocketOutStreamBuf::sendBuffered() {
    char* from = pbase();
    while (from < pptr()) {
        if (!open_ || interrupted_) break;
        const sock::SocketWait w = sock::socketWaitWritable(fd_.get(), timeout());
        if (w == sock::SocketWait::timeout) break;
        if (w != sock::SocketWait::ready) {
            open_ = false;
            break;
        }
        const long n = sock::socketWrite(fd_.get(), from, static_cast<std::size_t>(pptr() - from));
        if (n <= 0) {
            open_ = false;
            break;
        }
        from += n;
    }
    // Keep what could not be sent at the front of the buffer.
    const std::ptrdiff_t left = pptr() - from;
    if (from != pbase() && left > 0) std::memmove(pbase(), from, static_cast<std::size_t>(left));
    // setp puts the write position back at the start, so pbump must follow to step over the kept
    // bytes.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(left));
    return left == 0;
}

qc_SocketOutStreamBuf::int_type qc_SocketOutStreamBuf::overflow(int_type c) {
    if (pptr() == epptr()) sendBuffered();
    // Even a partial send makes room; this fails only when nothing could be sent.
    if (pptr() == epptr()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int qc_SocketOutStreamBuf::sync() {
    return sendBuffered() ? 0 : -1;
}
