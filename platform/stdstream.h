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
/// program whose reader does not read still gets back to its stop check.
bool writeStandardOutput(std::string_view bytes);
bool writeStandardError(std::string_view bytes);

}  // namespace tqx::platform
