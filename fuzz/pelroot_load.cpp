// The archive loader over pel-root archives: typed roots of every pel type, both byte orders,
// three-plane roots sharing their planes. Sizes come from the bytes: nothing may be allocated
// beyond what the archive holds, and a plane that does not fit its root is refused.
#include "load_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qf_fuzzLoadObjects(data, size);
}
