/// \file
/// Connected local stream sockets: the transport under socket-backed channel streams.
#pragma once

#include <cstddef>

namespace tqx::platform {

/// Outcome of waiting for a socket.
enum class SocketWait { ready, timeout, hangup, error };

/// Makes a pair of connected stream sockets (close-on-exec); false when the system refuses.
bool socketPair(int fds[2]);
/// Waits until the socket can be read (data, end of data or error) or written. Seconds as the
/// library's timeouts take them: +infinity without limit, 0 or less tests once.
SocketWait socketWaitReadable(int fd, double seconds);
/// Waits until the socket can be written, as socketWaitReadable waits.
SocketWait socketWaitWritable(int fd, double seconds);
/// One read: bytes read, 0 at end of data, -1 on error (interrupted calls are repeated).
long socketRead(int fd, void* data, std::size_t size);
/// One write that never raises SIGPIPE: bytes written, -1 on error.
long socketWrite(int fd, const void* data, std::size_t size);
/// Ends the writing direction: the peer reads end of data.
void socketShutdownWrite(int fd);
/// Ends both directions: a wait on the socket, in any thread, returns at once.
void socketShutdown(int fd);
/// A new descriptor (close-on-exec) for the same socket, or -1.
int socketDuplicate(int fd);
/// Closes the descriptor; a negative one is ignored.
void socketClose(int fd);

}  // namespace tqx::platform
