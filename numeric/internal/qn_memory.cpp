#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_memory.h>

namespace qn_internal {

qk_Status alloc(std::int64_t size, void** p) {
    return qk_alloc(size, p);
}

qk_Status allocZeroed(std::int64_t size, void** p) {
    return qk_allocZeroed(size, p);
}

void release(void** p) {
    qk_free(p);
}

qk_Status copyBytes(std::int64_t n, const void* source, void* destination) {
    return qk_copyBytes(n, source, destination);
}

}  // namespace qn_internal
