#include "numeric/internal/qn_memory.h"

#include <cstdlib>
#include <cstring>

namespace qn_internal {

qn_Status alloc(std::int64_t size, void** p) {
    if (size < 0) return 0x80000022u;
    void* block = nullptr;
    if (size > 0) {
        if (static_cast<std::uint64_t>(size) > SIZE_MAX) return 0x80000023u;
        block = std::malloc(static_cast<std::size_t>(size));
        if (!block) return 0x80000023u;
    }
    std::free(*p);
    *p = block;
    return qn_kOk;
}

qn_Status allocZeroed(std::int64_t size, void** p) {
    if (size < 0) return 0x80000022u;
    void* block = nullptr;
    if (size > 0) {
        if (static_cast<std::uint64_t>(size) > SIZE_MAX) return 0x80000023u;
        block = std::calloc(1, static_cast<std::size_t>(size));
        if (!block) return 0x80000023u;
    }
    std::free(*p);
    *p = block;
    return qn_kOk;
}

void release(void** p) {
    if (*p) {
        std::free(*p);
        *p = nullptr;
    }
}

qn_Status copyBytes(std::int64_t n, const void* source, void* destination) {
    if (n < 0) return 0x80000022u;
    if (n > 0) std::memcpy(destination, source, static_cast<std::size_t>(n));
    return qn_kOk;
}

}  // namespace qn_internal
