/// \file
/// Transform handles: the kernel handles (kernel/qk_object.h) through which the numeric
/// library's 2D and 3D transform objects are held, and their element types for growable arrays.
///
/// A transform handle is a qk_Handle: null (empty, the identity transform) or the header of an
/// object whose payload is the object itself. Every kind of both dimensions is created the same
/// way: allocated in the size of its kind, initialised, then assigned to the caller's handle; the
/// guard for that is qn_internal::NewObject (numeric/internal/qn_objects.h).
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_status.h>

/// Makes a handle empty without releasing what it held (the handle is not yet initialised).
qk_Status qn_xformHandleInit(qk_Handle* handle);
/// Initialises a handle (not yet initialised) as a second reference to the source's object.
qk_Status qn_xformHandleInitCopy(qk_Handle* handle, const qk_Handle* source);
/// The destination refers to the source's object; what it held before is released.
qk_Status qn_xformHandleCopy(qk_Handle* destination, const qk_Handle* source);
/// Drops the handle's reference (the last one destroys the object) and leaves it empty.
qk_Status qn_xformHandleRelease(qk_Handle* handle);
/// Releases what the handle holds and leaves it empty.
qk_Status qn_xformHandleReset(qk_Handle* handle);
/// The object a handle refers to (its header's payload); null for an empty handle.
qk_Status qn_xformHandleGetObject(const qk_Handle* handle, void** object);

/// Element operations of arrays of transform handles (element size 8): construct empty,
/// copy-construct, assign and destroy. `element` is a qk_Handle.
qk_Status qn_handleInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// Copy-constructs a handle element: a new reference to the source's object.
qk_Status qn_handleElementInitCopy(void* destination, const void* source);
/// Assigns a handle element: it refers to the source's object instead.
qk_Status qn_handleElementAssign(void* destination, const void* source);
/// Releases a handle element.
qk_Status qn_handleElementRelease(void* element);

/// Two element types of equal content, one over each of the kernel's handle entry-point
/// families (qk_handle* and qk_ref*), which behave the same.
extern const qk_ArrayElementType qn_kXformHandleElement;
/// The same content over the qk_ref* entry points.
extern const qk_ArrayElementType qn_kXformRefElement;

/// A growable array of count empty transform handles.
qk_Status qn_xformHandleArrayInit(qk_Array* array, std::int64_t count);
/// Inserts a new reference to the handle's object before position (an element of the array or
/// its end).
qk_Status qn_xformHandleArrayInsert(qk_Array* array, void* position, const qk_Handle* handle);
