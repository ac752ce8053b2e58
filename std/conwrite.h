/// \file
/// Where library text leaves the process. The standard output channel is written through
/// qf_conStdOutWrite only, so the console output channel can take it over in one place.
#pragma once

#include <string>
#include <string_view>

/// Writes text to the standard output channel and flushes it. Text is UTF-8 on the stream; a
/// value that has no UTF-8 form is written as U+FFFD.
void qf_conStdOutWrite(std::wstring_view text);

/// Writes text to the process's standard error stream and flushes it, the same way.
void qf_stdErrWrite(std::wstring_view text);

/// The UTF-8 form of text for display: a value that has none becomes U+FFFD.
std::string qf_displayUtf8(std::wstring_view text);
