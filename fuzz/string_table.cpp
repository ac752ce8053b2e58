// Parses a string-resource file image from arbitrary bytes and reads every id it could hold.
#include <cstddef>
#include <cstdint>

#include <tqx/std/strres.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = qc_StringTable::parse(data, size);
    if (!table) return 0;
    std::size_t found = 0;
    for (q_UInt32 id = 0; id <= 0xFFFF; ++id)
        found += table->find(static_cast<q_UInt16>(id)) != nullptr;
    if (found != table->size()) __builtin_trap();
    return 0;
}
