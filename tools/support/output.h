// What the programs in tools/ and examples/ share about their standard output.
#pragma once

#include <string>
#include <string_view>

namespace tqx::programs {

// Wide text as UTF-8, the form the programs print; a text that is no Unicode says so.
std::string utf8(std::wstring_view text);

// Text as the programs show what they were given or read, so that showing it cannot act on the
// terminal or reorder the line around it: the C0 and C1 controls, DEL, the line and paragraph
// separators and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) are written as the library's messages write bytes that are no printable text
// (qf_escapedBytes): \xHH for each byte of their UTF-8 form, ESC as \x1B, U+202E as
// \xE2\x80\xAE. A surrogate, which has no UTF-8 form, is escaped as the three bytes that would
// encode its value. Every other character, the backslash too, stands as it is, in UTF-8.
std::wstring escapedForTerminal(std::wstring_view text);
// escapedForTerminal's text in UTF-8.
std::string shown(std::wstring_view text);
// The same for bytes that should be UTF-8 (an argument, a file's name): where they are not, every
// byte that is not printable ASCII, and the backslash, as \xHH (qf_escapedBytes).
std::string shown(std::string_view bytes);

// 0 when standard output took all the text written to it through the console's standard output
// channel; else 1, and standard error says so. A program's printed lines are its result: lost,
// the run did not do what it says.
int standardOutputStatus();

}  // namespace tqx::programs
