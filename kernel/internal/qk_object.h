// Handing a new kernel object to its first handle.
#pragma once

#include <tqx/kernel/qk_object.h>

// Makes `handle` refer to `header`, an object just initialised (its count at 0) that no other
// thread can reach yet. Where the object counts with the default atomic add, the first reference
// is a plain store of 1: nothing can race it, and the locked increment is a fifth of the cost of
// a small object's life. Any other table's add operation is called as qk_handleInit calls it.
qk_Status qk_handleInitNew(qk_Handle* handle, qk_Object* header);
