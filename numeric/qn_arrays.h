/// \file
/// Growable arrays of the numeric library's records: the element types with which the kernel's
/// array builds, copies and destroys them, and thin entry points over the array itself.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

static_assert(sizeof(qk_Array) == 56, "an array-valued element is one growable array");

/// Construct operations of the array-valued elements: each makes an empty array (count 0) of the
/// element below it. `element` is a qk_Array.
qk_Status qn_vec2ArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array whose elements are arrays of 2D points.
qk_Status qn_vec2ArrayListInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of qn_Affine2.
qk_Status qn_affine2ArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of untyped 16-byte elements.
qk_Status qn_pairArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of bytes.
qk_Status qn_byteArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of 16-bit values.
qk_Status qn_shortArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of qn_Vec3.
qk_Status qn_vec3ArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of 4-byte values.
qk_Status qn_intArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array of doubles.
qk_Status qn_doubleArrayInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// An empty array whose elements are arrays of 4-byte values.
qk_Status qn_intArrayListInitEmpty(void* element, const qk_ArrayAllocator* allocator);
/// Makes an identity qn_Affine2 in place.
qk_Status qn_affine2ElementInit(void* element, const qk_ArrayAllocator* allocator);

/// Copy-construct, assign and destroy of every array-valued element.
qk_Status qn_arrayInitFrom(void* destination, const void* source);
/// The element array becomes a copy of the source array (qk_arrayAssign).
qk_Status qn_arrayCopyFrom(void* destination, const void* source);
/// Ends the element array (qk_arrayDestroy).
qk_Status qn_arrayDispose(void* array);

// Element types.
extern const qk_ArrayElementType qn_kVec2Element;           ///< 16 bytes, zero-filled
extern const qk_ArrayElementType qn_kVec2ArrayElement;      ///< an array of 2D points
extern const qk_ArrayElementType qn_kVec2ArrayListElement;  ///< an array of arrays of 2D points
extern const qk_ArrayElementType qn_kAffine2Element;        ///< qn_Affine2, identity
extern const qk_ArrayElementType qn_kAffine2ArrayElement;   ///< an array of qn_Affine2
/// An array of untyped 16-byte elements.
extern const qk_ArrayElementType qn_kPairArrayElement;
extern const qk_ArrayElementType qn_kRangeUnboundedElement;  ///< qn_Range from minus infinity
extern const qk_ArrayElementType qn_kRangeAngleElement;      ///< qn_Range from minus pi
extern const qk_ArrayElementType qn_kByteArrayElement;       ///< an array of bytes
extern const qk_ArrayElementType qn_kShortArrayElement;      ///< an array of 16-bit values
extern const qk_ArrayElementType qn_kVec3Element;            ///< 24 bytes, zero-filled
extern const qk_ArrayElementType qn_kVec3ArrayElement;       ///< an array of 3D points
extern const qk_ArrayElementType qn_kAffine3Element;         ///< qn_Affine3, identity
extern const qk_ArrayElementType qn_kMatrixElement;          ///< qn_Matrix, empty
extern const qk_ArrayElementType qn_kIntArrayElement;        ///< an array of 4-byte values
extern const qk_ArrayElementType qn_kDoubleArrayElement;     ///< an array of 8-byte values
extern const qk_ArrayElementType qn_kIntArrayListElement;  ///< an array of arrays of 4-byte values

/// Array entry points.
qk_Status qn_byteArrayInit(qk_Array* array, std::int64_t count);
/// count doubles, not initialised.
qk_Status qn_doubleArrayInit(qk_Array* array, std::int64_t count);
/// count empty qn_Matrix elements.
qk_Status qn_matrixArrayInit(qk_Array* array, std::int64_t count);
/// The first element and the end of the array (qk_arrayBounds).
qk_Status qn_arrayRange(const qk_Array* array, void** begin, void** end);
/// The first element (qk_arrayBounds).
qk_Status qn_arrayData(const qk_Array* array, void** first);
/// The first element and the count, which must fit 32 bits.
qk_Status qn_arrayItems(const qk_Array* array, void** first, std::int32_t* count);
