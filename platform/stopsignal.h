/// \file
/// Signals that ask a process to end from outside (TERM, HUP, INT), taken as a request to stop at
/// a point of the program's choosing, so that a program never ends in the middle of a file.
#pragma once

namespace tqx::platform {

/// From now on TERM, HUP and INT note a stop request in place of ending the process; a signal
/// that the process was started with ignored (as under nohup) stays ignored. A system call that
/// blocks in the calling thread when one comes (a write to a pipe nobody reads) is interrupted,
/// whichever thread the system hands the signal to, and the process's standard streams
/// (stdstream.h) give up a write that would wait once a stop is asked for; a wait of the object
/// layer goes on to its end. And a file-size limit makes the write that meets it fail with EFBIG
/// in place of ending the process (SIGXFSZ is ignored).
void noteStopSignals();

/// The signal of the first stop request since noteStopSignals, or 0.
int stopRequest();

/// A descriptor that is readable once a stop was asked for, to poll beside what a program waits
/// on, so that no wait begun just after the signal is missed; -1 before noteStopSignals.
int stopWakeDescriptor();

/// The signal's name without "SIG" ("TERM", "HUP", "INT"), or "signal N" for another.
const char* signalName(int signal);

/// Ends the process as the signal ends it by default, so that its parent sees which ended it
/// (a shell shows 128 + the signal's number). Returns only when the signal did not end it.
void endBySignal(int signal);

}  // namespace tqx::platform
