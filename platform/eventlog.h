/// \file
/// The event log: one record per call, sent to the system log (syslog) under the event source's
/// name as its identity. The application's own openlog settings are left as they are: the record
/// goes to the log socket directly, never through openlog/syslog.
#pragma once

#include <string>

#include <tqx/platform/types.h>

namespace tqx::platform {

/// An error record.
inline constexpr q_UInt16 kEventError = 0x0001;
/// A warning record.
inline constexpr q_UInt16 kEventWarning = 0x0002;
/// An information record.
inline constexpr q_UInt16 kEventInformation = 0x0004;

/// One event as a sink receives it: reportEvent's arguments.
struct EventRecord {
    /// The event source's name: the log identity.
    std::wstring source;
    /// kEventError, kEventWarning or kEventInformation.
    q_UInt16 type;
    /// The caller's category number.
    q_UInt16 category;
    /// The caller's event number.
    q_UInt32 eventId;
    /// The message.
    std::wstring text;
};

/// Reports one event. False when the source cannot be reached (no system log): nothing is
/// reported then.
bool reportEvent(const std::wstring& source, q_UInt16 type, q_UInt16 category, q_UInt32 eventId,
                 const std::wstring& text);

/// Tests and diagnostics: with a sink installed, every record goes to it instead of the system
/// log (null restores the system log). The sink may be called from any thread.
using EventSink = void (*)(const EventRecord& record);
/// Installs the sink; null sends records to the system log again.
void setEventSink(EventSink sink);

/// Tests: the system log's datagram socket, by path (empty: the system's own, /dev/log).
void setSystemLogSocket(const std::string& path);

}  // namespace tqx::platform
