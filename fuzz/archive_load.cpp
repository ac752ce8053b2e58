// Loads persistent objects from arbitrary bytes through a memory archive, the way a driver's
// archived error report is read, then raises each exception it rebuilt.
#include "load_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qf_fuzzLoadObjects(data, size);
}
