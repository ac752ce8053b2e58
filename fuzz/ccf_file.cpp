// Feeds arbitrary bytes, as the contents of a camera-configuration file, to the reader's line
// loop, the line parser and the checksum test. Only a refused value (BadVal), a missing "="
// (EqualsNotFound) or a checksum answer may come out; anything else escapes and is reported.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <tqx/formats/ccf_file.h>
#include <tqx/formats/ccf_values.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qc_ccfFileInfo info;
    qc_ccfReader::readStream(in, info);
    // Stored lines keep the order of the file.
    for (q_Int32 i = 1; i < info.lineCount(); ++i) {
        if (info.lineNumber(i) <= info.lineNumber(i - 1)) __builtin_trap();
    }
    try {
        qc_ccfFile file(info);
    } catch (const qc_AcqStringHelper::BadVal&) {
    } catch (const qc_AcqStringHelper::EqualsNotFound&) {
    }
    (void)info.checksumValid();
    return 0;
}
