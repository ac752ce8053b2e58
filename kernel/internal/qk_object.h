// Handing a new kernel object to its first handle.
#pragma once

#include <cstdlib>

#include <tqx/kernel/qk_object.h>

// Makes `handle` refer to `header`, an object just initialised (its count at 0) that no other
// thread can reach yet. Where the object counts with the default atomic add, the first reference
// is a plain store of 1: nothing can race it, and the locked increment is a fifth of the cost of
// a small object's life. Any other table's add operation is called as qk_handleInit calls it.
qk_Status qk_handleInitNew(qk_Handle* handle, qk_Object* header);

// Sets up `header` over `payload` with the default descriptor and makes `handle` (not yet
// initialised) its one reference: qk_objectInit with a null descriptor, then qk_handleInitNew,
// inline. For objects just made that no other thread can reach: a small object's life is a dozen
// calls, and these two were two of them.
inline void qk_objectInitFirstHandle(qk_Object* header, void* payload, qk_Handle* handle) noexcept {
    header->table = &qk_defaultObjectTable;
    header->payload = payload;
    header->argument = 0;
    header->counter = &header->ownCount;
    header->ownCount = 1;
    *handle = header;
}

// A new object's block of `size` bytes (more than 0), as qk_alloc gives it into an empty variable
// (qk_free frees it), or null when the heap refuses: inline, for small objects made per frame.
inline void* qk_objectBlock(std::size_t size) noexcept {
    return std::malloc(size);
}
