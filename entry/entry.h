/// \file
/// The console entry point. An application links TQX::console, which supplies the process main:
/// it decodes the arguments (UTF-8) to wide text and runs wmain, which takes the library's flags
/// out of the arguments, calls qf_applicationMain with the rest and reports any exception that
/// escapes it, a library exception, std::bad_alloc or another (a line, exit status 99).
#pragma once

/// Supplied by the application; its result becomes the exit status.
int qf_applicationMain(int argc, wchar_t* argv[]);

/// The wide-character entry point; argv ends with a null pointer.
int wmain(int argc, wchar_t* argv[]);
