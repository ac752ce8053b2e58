// Library 2D transforms as counted kernel objects that the procedural layers carry with their
// images, and back. This form holds a clone of the library transform in the kernel object and
// gives it back unchanged; objects it did not make come back as the identity.
#pragma once

#include "kernel/qk_object.h"
#include "std/math/xfbase.h"

// Initialises `numeric` as a new handle (whatever it held is not released: pass an empty one).
void qf_xformToNumeric(const qc2XformBase& transform, qk_Handle* numeric);
// An empty handle gives an empty result.
qc2XformHandle qf_xformFromNumeric(const qk_Handle& numeric);
