/// \file
/// The library's own command-line flags and the report of a library exception that escapes the
/// application. The console entry point uses both; an application reads the flags.
#pragma once

#include <tqx/std/except/except.h>

/// The library's own command-line flags, which the console entry point parses.
struct qs_LibraryFlags {
    bool dontboot = false;  ///< accepted and stored; nothing consults it
    bool batch = false;     ///< no message box for an escaping exception
    bool bench = false;     ///< accepted and stored; nothing consults it
};

/// The process-wide flags; only qf_processLibraryFlags sets them.
qs_LibraryFlags& qf_libraryFlags();

/// Takes "--dontboot", "--batch" and "--bench" (also "--no..." and "=yes|true|no|false") from the
/// front of the arguments in place. Unknown options pass on; parsing stops at the first ordinary
/// argument. A malformed flag, or a last remaining "--dontboot" or "--gdb", is reported on standard
/// error and ends the process with status 1.
void qf_processLibraryFlags(int* argc, wchar_t** argv);

/// Writes the full text of an exception and a newline to the standard output channel and, unless
/// `batch` is set, shows it in a message box titled "Unhandled TQX Exception".
void qf_reportUnhandledException(const qcException& e);

/// The same for the exception in flight that is no library exception: "std::bad_alloc: not
/// enough memory" for any allocation failure, the type's name and what() for another standard
/// exception, the type's name and "no further information provided" for anything else. Meant
/// for a catch block; when even the text cannot be built, a fixed line stands for it.
void qf_reportUnhandledForeignException() noexcept;
