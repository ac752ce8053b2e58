/*
 * Forwards the library's out-of-line byte copy to the kernel's copy routine, status included.
 */
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_memory.h>

namespace qn_internal {

qk_Status copyBytes(std::int64_t n, const void* source, void* destination) {
    return qk_copyBytes(n, source, destination);
}

}  // namespace qn_internal
