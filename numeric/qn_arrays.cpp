/*
 * Tells the kernel's growable array how to construct, copy, assign and destroy the numeric
 * library's records. An element type holds function pointers working on untyped storage; the small
 * adapters cast that storage to the real record and pass the status back. Array-valued elements
 * nest: the construct operation of an outer type makes an empty array that carries the inner type,
 * so lists of arrays are built level by level. The remaining functions are thin entry points that
 * fix the element size and type or forward to the kernel's array calls.
 */
#include <tqx/numeric/qn_arrays.h>

namespace {

// Treats the element's own storage as a qk_Array and starts it with count 0. elementSize and type
// must describe the same record, since later growth of this inner array has only these two to go
// by. The types passed in are namespace-scope constants, so a pointer to one stays valid however
// long the array lives.
qk_Status emptyArrayOf(void* element, std::int64_t elementSize, const qk_ArrayElementType* type) {
    return qk_arrayInit(static_cast<qk_Array*>(element), 0, elementSize, type);
}

// The adapters exist because a construct slot takes an untyped element and an allocator. Calling a
// typed initialiser through a cast function pointer would be undefined behaviour, so the cast is
// made on the argument instead. The allocator is not used.
qk_Status rangeUnbounded(void* element, const qk_ArrayAllocator*) {
    return qn_initRangeUnbounded(static_cast<qn_Range*>(element));
}

qk_Status rangeAngle(void* element, const qk_ArrayAllocator*) {
    return qn_initRangeAngle(static_cast<qn_Range*>(element));
}

qk_Status affine3Identity(void* element, const qk_ArrayAllocator*) {
    return qn_affine3SetIdentity(static_cast<qn_Affine3*>(element));
}

qk_Status matrixConstruct(void* element, const qk_ArrayAllocator*) {
    return qn_matrixInit(static_cast<qn_Matrix*>(element));
}

// Fills the copy-construct slot: the destination is storage that holds no matrix yet, whereas
// matrixAssign gets one that is already initialised.
qk_Status matrixCopy(void* destination, const void* source) {
    return qn_matrixInitCopy(static_cast<qn_Matrix*>(destination),
                             static_cast<const qn_Matrix*>(source));
}

qk_Status matrixAssign(void* destination, const void* source) {
    return qn_matrixAssign(static_cast<qn_Matrix*>(destination),
                           static_cast<const qn_Matrix*>(source));
}

qk_Status matrixDestroy(void* element) {
    return qn_matrixDestroy(static_cast<qn_Matrix*>(element));
}

}  // namespace

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const without one would be local to this source. The slots run construct, copy-construct,
// assign, destroy. Plain point records leave all four null.
const qk_ArrayElementType qn_kVec2Element = {nullptr, nullptr, nullptr, nullptr, 0};
const qk_ArrayElementType qn_kVec3Element = {nullptr, nullptr, nullptr, nullptr, 0};
const qk_ArrayElementType qn_kAffine2Element = {qn_affine2ElementInit, nullptr, nullptr, nullptr,
                                                -1};
const qk_ArrayElementType qn_kAffine3Element = {affine3Identity, nullptr, nullptr, nullptr, -1};
const qk_ArrayElementType qn_kRangeUnboundedElement = {rangeUnbounded, nullptr, nullptr, nullptr,
                                                       -1};
const qk_ArrayElementType qn_kRangeAngleElement = {rangeAngle, nullptr, nullptr, nullptr, -1};
// An array-valued element differs from the others only in its construct function. Copy, assign and
// destroy are shared, because the qk_Array they receive was given its element size and type when
// it was constructed.
const qk_ArrayElementType qn_kVec2ArrayElement = {qn_vec2ArrayInitEmpty, qn_arrayInitFrom,
                                                  qn_arrayCopyFrom, qn_arrayDispose, -1};
// Three levels deep: an element of this type is an array whose elements are arrays of qn_Vec2.
// Constructing one makes only the outer array, empty, with qn_kVec2ArrayElement as its type.
const qk_ArrayElementType qn_kVec2ArrayListElement = {qn_vec2ArrayListInitEmpty, qn_arrayInitFrom,
                                                      qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kAffine2ArrayElement = {qn_affine2ArrayInitEmpty, qn_arrayInitFrom,
                                                     qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kPairArrayElement = {qn_pairArrayInitEmpty, qn_arrayInitFrom,
                                                  qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kByteArrayElement = {qn_byteArrayInitEmpty, qn_arrayInitFrom,
                                                  qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kShortArrayElement = {qn_shortArrayInitEmpty, qn_arrayInitFrom,
                                                   qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kVec3ArrayElement = {qn_vec3ArrayInitEmpty, qn_arrayInitFrom,
                                                  qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kIntArrayElement = {qn_intArrayInitEmpty, qn_arrayInitFrom,
                                                 qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kDoubleArrayElement = {qn_doubleArrayInitEmpty, qn_arrayInitFrom,
                                                    qn_arrayCopyFrom, qn_arrayDispose, -1};
const qk_ArrayElementType qn_kIntArrayListElement = {qn_intArrayListInitEmpty, qn_arrayInitFrom,
                                                     qn_arrayCopyFrom, qn_arrayDispose, -1};
// Matrices own row storage, so all four slots are filled.
const qk_ArrayElementType qn_kMatrixElement = {matrixConstruct, matrixCopy, matrixAssign,
                                               matrixDestroy, -1};

qk_Status qn_vec2ArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, sizeof(qn_Vec2), &qn_kVec2Element);
}

// The elements are themselves arrays, so the size is that of qk_Array (56 bytes, asserted in the
// header) and not that of a point.
qk_Status qn_vec2ArrayListInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, sizeof(qk_Array), &qn_kVec2ArrayElement);
}

qk_Status qn_affine2ArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, sizeof(qn_Affine2), &qn_kAffine2Element);
}

// Same 16 bytes as a qn_Vec2, but with a null type, so the elements have no operations of their
// own.
qk_Status qn_pairArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, 16, nullptr);
}

qk_Status qn_byteArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, 1, nullptr);
}

qk_Status qn_shortArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, 2, nullptr);
}

qk_Status qn_vec3ArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, sizeof(qn_Vec3), &qn_kVec3Element);
}

qk_Status qn_intArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, 4, nullptr);
}

qk_Status qn_doubleArrayInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, 8, nullptr);
}

qk_Status qn_intArrayListInitEmpty(void* element, const qk_ArrayAllocator*) {
    return emptyArrayOf(element, sizeof(qk_Array), &qn_kIntArrayElement);
}

qk_Status qn_affine2ElementInit(void* element, const qk_ArrayAllocator*) {
    return qn_affine2SetIdentity(static_cast<qn_Affine2*>(element));
}

// The destination is raw storage here; qn_arrayCopyFrom is the counterpart for a destination that
// already is an array.
qk_Status qn_arrayInitFrom(void* destination, const void* source) {
    return qk_arrayInitCopy(static_cast<qk_Array*>(destination),
                            static_cast<const qk_Array*>(source));
}

qk_Status qn_arrayCopyFrom(void* destination, const void* source) {
    return qk_arrayAssign(static_cast<qk_Array*>(destination),
                          static_cast<const qk_Array*>(source));
}

// Takes no element type: whatever the elements need on destruction must come from the array
// itself, so it must have been initialised first.
qk_Status qn_arrayDispose(void* array) {
    return qk_arrayDestroy(static_cast<qk_Array*>(array));
}

qk_Status qn_byteArrayInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, 1, nullptr);
}

qk_Status qn_doubleArrayInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, 8, nullptr);
}

// Unlike the byte and double versions this passes an element type, so the new elements are
// constructed as empty matrices and can be assigned or destroyed at once.
qk_Status qn_matrixArrayInit(qk_Array* array, std::int64_t count) {
    return qk_arrayInit(array, count, sizeof(qn_Matrix), &qn_kMatrixElement);
}

qk_Status qn_arrayRange(const qk_Array* array, void** begin, void** end) {
    return qk_arrayBounds(array, begin, end);
}

// Passes null for the end, which this caller does not ask for.
qk_Status qn_arrayData(const qk_Array* array, void** first) {
    return qk_arrayBounds(array, first, nullptr);
}

qk_Status qn_arrayItems(const qk_Array* array, void** first, std::int32_t* count) {
    return qk_arrayDataAndCount(array, first, count);
}
