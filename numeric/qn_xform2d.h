/// \file
/// Reference-counted 2D transform objects. Every 2D mapping of the library is an object that
/// starts with qn_Xform2d and is held through transform handles (numeric/qn_handles.h). A plain
/// affine object has no function table and maps by its `affine` record; every other kind (the
/// composed kind here, the thin-plate spline, the calibration, and kinds of the layers above,
/// which embed qn_Xform2d as their first member) supplies the six operations of qn_Xform2dOps.
///
/// Generic operations treat an empty handle as the identity. A result stored in an output handle
/// releases what the handle referred to before; on failure the output handle keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_handles.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

struct qn_Xform2d;

/// The kind's operations; each receives the object itself (its header's payload) first.
struct qn_Xform2dOps {
    /// out = T(in); in and out may be the same record.
    qk_Status (*mapPoint)(qn_Xform2d* object, const qn_Vec2* in, qn_Vec2* out);
    /// 1 when T is affine.
    qk_Status (*isLinear)(qn_Xform2d* object, std::uint32_t* out);
    /// The affine approximation of T at the point (never null from the generic operations).
    qk_Status (*linearApprox)(qn_Xform2d* object, const qn_Vec2* point, qn_Affine2* out);
    /// *out = a new object for object(other(p)).
    qk_Status (*compose)(qn_Xform2d* object, qn_Xform2d* other, qk_Handle* out);
    /// *out = an object for the inverse.
    qk_Status (*invert)(qn_Xform2d* object, qk_Handle* out);
    /// *out = a new object that maps as this one.
    qk_Status (*clone)(qn_Xform2d* object, qk_Handle* out);
};

/// The start of every 2D transform object (see the file's comment): a plain affine object is this
/// alone (qn_xform2dCreateAffine); other kinds embed it first and are set up by their own Init
/// routines.
struct qn_Xform2d {
    const qn_Xform2dOps* ops;  ///< null: a plain affine object
    qn_Affine2 affine;         ///< the map of a plain affine object; the identity for other kinds
    qk_Object header;          ///< its payload is the object itself
};

static_assert(offsetof(qn_Xform2d, ops) == 0 && offsetof(qn_Xform2d, affine) == 8 &&
                  offsetof(qn_Xform2d, header) == 56,
              "kinds of every layer start with this layout");

/// One step of a composed object: a counted handle to the step object and the next node.
struct qn_Xform2dNode {
    /// The step object.
    qk_Handle handle;
    /// The next step, applied after this one; null at the end.
    qn_Xform2dNode* next;
};

static_assert(sizeof(qn_Xform2dNode) == 16 && offsetof(qn_Xform2dNode, handle) == 0 &&
                  offsetof(qn_Xform2dNode, next) == 8,
              "a composed step is {handle; next}");

/// Steps apply head first: for the list [s1, s2, s3], T(p) = s3(s2(s1(p))). Steps are shared
/// with whoever else holds them, never copied.
struct qn_ComposedXform2d {
    /// The generic 2D transform part; table qn_kComposedXform2dOps.
    qn_Xform2d base;
    /// The step applied first, or null for the identity.
    qn_Xform2dNode* head;
};

static_assert(offsetof(qn_ComposedXform2d, head) == sizeof(qn_Xform2d));

/// Initialises the start of a kind's object: its table, the identity affine and the header with
/// the object as payload and the descriptor (null: the kernel's default, which frees the block).
qk_Status qn_xform2dInit(qn_Xform2d* object, const qn_Xform2dOps* ops,
                         const qk_ObjectDescriptor* descriptor);

/// The object a handle refers to (its header's payload), null for an empty handle. Inline: every
/// mapping through a handle asks it.
inline qn_Xform2d* qn_xform2dObject(const qk_Handle* handle) {
    return handle != nullptr && *handle != nullptr ? static_cast<qn_Xform2d*>((*handle)->payload)
                                                   : nullptr;
}

/// Generic operations.
/// out is not yet initialised: it is initialised with a new plain affine object.
qk_Status qn_xform2dCreateAffine(qk_Handle* out, const qn_Affine2* affine);
/// The image of one point; an empty handle is the identity.
qk_Status qn_xform2dMapPoint(const qk_Handle* handle, const qn_Vec2* in, qn_Vec2* out);
/// out[i] = T(in[i]) for n points, as qn_xform2dMapPoint gives them; in and out may be the same
/// array. A composed object applies its steps over the points a block at a time. qn_kNegativeCount
/// for n < 0; n = 0 touches nothing; after a failing step, out may hold points mapped so far.
qk_Status qn_xform2dMapPoints(const qk_Handle* handle, std::int32_t n, const qn_Vec2* in,
                              qn_Vec2* out);
/// *out is 1 when the transform is affine; an empty handle is.
qk_Status qn_xform2dIsLinear(const qk_Handle* handle, std::uint32_t* out);
/// point null: allowed for a linear transform only (the approximation at (0, 0)), otherwise
/// qn_kNotLinear.
qk_Status qn_xform2dLinearApprox(const qk_Handle* handle, const qn_Vec2* point, qn_Affine2* out);
/// result(p) = first(second(p)): two plain affines give a plain affine, anything else a composed
/// object holding both (second applied first).
qk_Status qn_xform2dComposeObjects(qn_Xform2d* first, qn_Xform2d* second, qk_Handle* out);
/// As qn_xform2dComposeObjects, where either object may be null (the identity): one alone gives its
/// clone, none the empty handle.
qk_Status qn_xform2dCompose(qn_Xform2d* first, qn_Xform2d* second, qk_Handle* out);
/// The composition of two handles' objects, as qn_xform2dCompose.
qk_Status qn_xform2dComposeHandles(qk_Handle* out, const qk_Handle* first, const qk_Handle* second);
/// *out = a new object for the inverse; a singular affine fails with qn_kSingular.
qk_Status qn_xform2dInvertObject(qn_Xform2d* object, qk_Handle* out);
/// *out = the inverse of the handle's object; an empty handle gives an empty one.
qk_Status qn_xform2dInvertHandle(const qk_Handle* handle, qk_Handle* out);
/// *out = a new object that maps as this one.
qk_Status qn_xform2dCloneObject(qn_Xform2d* object, qk_Handle* out);
/// As qn_xform2dCloneObject, the arguments the other way round.
qk_Status qn_xform2dCloneInto(qk_Handle* out, qn_Xform2d* object);
/// out is not yet initialised; on failure it is left empty.
qk_Status qn_xform2dCloneToNewHandle(qk_Handle* out, qn_Xform2d* object);
/// *out = a clone of the handle's object; an empty handle gives an empty one.
qk_Status qn_xform2dCloneHandle(const qk_Handle* handle, qk_Handle* out);
/// *out is 1 when the handle holds a composed object, else 0.
qk_Status qn_xform2dIsComposed(const qk_Handle* handle, std::uint32_t* out);

/// The composed kind.
extern const qn_Xform2dOps qn_kComposedXform2dOps;
/// Empty list, then first pushed and then second, so that second applies first.
qk_Status qn_composedXform2dInit(qn_ComposedXform2d* object, qn_Xform2d* first, qn_Xform2d* second);
/// The source's list, sharing its step objects.
qk_Status qn_composedXform2dInitCopy(qn_ComposedXform2d* object, const qn_ComposedXform2d* source);
/// The step becomes the new head: it applies before every step already there.
qk_Status qn_composedXform2dPush(qn_ComposedXform2d* composed, qn_Xform2d* step);
/// The list becomes a copy of the source's; on failure it keeps its own.
qk_Status qn_composedXform2dAssign(qn_ComposedXform2d* composed, const qn_ComposedXform2d* source);
/// Drops the steps; the object stays.
qk_Status qn_composedXform2dRelease(qn_ComposedXform2d* composed);
/// The destroy operation of the composed kind's descriptor.
qk_Status qn_composedXform2dDestroy(void** payloadField, std::uint64_t argument);
/// target (initialised) becomes the inverse: each step's inverse, in the reverse order.
qk_Status qn_composedXform2dInvertInto(const qn_ComposedXform2d* composed,
                                       qn_ComposedXform2d* target);
/// The table's slots.
qk_Status qn_composedXform2dMapPoint(qn_Xform2d* object, const qn_Vec2* in, qn_Vec2* out);
/// *out is 1 when every step is affine.
qk_Status qn_composedXform2dIsLinear(qn_Xform2d* object, std::uint32_t* out);
/// The chain rule over the steps at `point`.
qk_Status qn_composedXform2dLinearApprox(qn_Xform2d* object, const qn_Vec2* point, qn_Affine2* out);
/// *out = a new composed object with other applied before the steps.
qk_Status qn_composedXform2dCompose(qn_Xform2d* object, qn_Xform2d* other, qk_Handle* out);
/// *out = a new composed object of the steps' inverses in the reverse order.
qk_Status qn_composedXform2dInvert(qn_Xform2d* object, qk_Handle* out);
/// *out = a new composed object sharing the steps.
qk_Status qn_composedXform2dClone(qn_Xform2d* object, qk_Handle* out);
