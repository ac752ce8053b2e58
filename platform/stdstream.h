/// \file
/// The process's standard output and standard error streams, written as bytes. Text reaches them
/// as UTF-8 through these two calls only, so no stream ever changes its orientation or depends on
/// the global locale.
#pragma once

#include <string_view>

namespace tqx::platform {

/// Each writes all bytes and flushes; returns false when the stream failed. A stream whose reader
/// has gone fails: SIGPIPE is held back for the writing thread meanwhile, and one the write raised
/// is taken back, so the process's own handling of the signal is never changed or met. Once a
/// stop was asked for (stopsignal.h), a write that would wait for its reader fails, so that a
/// program whose reader does not read still gets back to its stop check. A descriptor that is not
/// open for writing fails at once (EBADF). Standard error never keeps a program from ending: a
/// piece it does not take within kStandardErrorPatience seconds fails the write (EAGAIN), and
/// from then on a write to it takes only what it takes without waiting.
bool writeStandardOutput(std::string_view bytes);
/// The same for standard error.
bool writeStandardError(std::string_view bytes);

/// Seconds a write to standard error waits for its descriptor to take a piece.
inline constexpr int kStandardErrorPatience = 5;

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as shells and daemons do
/// before anything else opens a descriptor: otherwise the next descriptor opened (a pipe, a file)
/// would take the closed one's number, and text meant for standard error would go into it, or a
/// write to it would wait for ever. Each is opened the other way (standard input for writing, the
/// outputs for reading), so that a read or write fails as on the closed descriptor (EBADF). The
/// library's start-up calls it first.
void openStandardDescriptors();

}  // namespace tqx::platform
