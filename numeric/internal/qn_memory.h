// The numeric library's one door to memory: every allocation, copy and release of the library
// goes through these calls, which forward to the kernel's memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/internal/qk_object.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_status.h>

namespace qn_internal {

// The door is inline: a call of its own in front of the kernel's would be a second jump through
// the library's call table for every small object.

// Allocates size zero-filled bytes into *p (freeing the block *p held before); size 0 leaves
// *p null. On failure *p keeps its old block and the kernel's status is returned.
inline qk_Status allocZeroed(std::int64_t size, void** p) {
    return qk_allocZeroed(size, p);
}
// Allocates size bytes (contents undefined) into *p, with the same contract.
inline qk_Status alloc(std::int64_t size, void** p) {
    return qk_alloc(size, p);
}
// A new object's block of size bytes (more than 0), contents undefined, or null when the heap
// refuses; release frees it.
inline void* allocObjectBlock(std::size_t size) {
    return qk_objectBlock(size);
}
// Frees *p when it is not null and stores null.
inline void release(void** p) {
    qk_free(p);
}
// Copies n bytes.
qk_Status copyBytes(std::int64_t n, const void* source, void* destination);

template <typename T>
qk_Status allocZeroedArray(std::int64_t count, T** p) {
    // Counts come from 32-bit dimensions, so count x sizeof(T) cannot overflow 64 bits.
    return allocZeroed(count * static_cast<std::int64_t>(sizeof(T)), reinterpret_cast<void**>(p));
}

template <typename T>
void releaseArray(T** p) {
    release(reinterpret_cast<void**>(p));
}

}  // namespace qn_internal
