// Camera-configuration file texts with a valid checksum line, as the tools that write them do.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include <tqx/formats/ccf_checksum.h>

namespace tqx::test {

// The lines, one a line, then "ccf_checksum" and their sum (or `checksum` when it is given).
inline std::string ccfText(std::initializer_list<std::string> lines,
                           const long long checksum = -1) {
    std::string text;
    qc_ccfChecksum sum;
    for (const std::string& line : lines) {
        text += line + "\n";
        sum.add(std::string_view(line));
    }
    char last[40];
    std::snprintf(last, sizeof last, "ccf_checksum 0x%08X\n",
                  checksum < 0 ? sum.sum : static_cast<q_UInt32>(checksum));
    return text + last;
}

}  // namespace tqx::test
