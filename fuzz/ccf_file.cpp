// Feeds arbitrary bytes, as the contents of a camera-configuration file, to the reader's line
// loop and the checksum test. Nothing may come out but a checksum answer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "acq/formats/ccf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qc_ccfFileInfo info;
    qc_ccfReader::readStream(in, info);
    // Stored lines keep the order of the file.
    for (q_Int32 i = 1; i < info.lineCount(); ++i) {
        if (info.lineNumber(i) <= info.lineNumber(i - 1)) __builtin_trap();
    }
    (void)info.checksumValid();
    return 0;
}
