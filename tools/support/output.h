// What the programs in tools/ and examples/ share about their standard output.
#pragma once

#include <string>
#include <string_view>

namespace tqx::programs {

// Wide text as UTF-8, the form the programs print; a text that is no Unicode says so.
std::string utf8(std::wstring_view text);

// 0 when standard output took all the text written to it through the console's standard output
// channel; else 1, and standard error says so. A program's printed lines are its result: lost,
// the run did not do what it says.
int standardOutputStatus();

}  // namespace tqx::programs
