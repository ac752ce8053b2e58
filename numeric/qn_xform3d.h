/// \file
/// Reference-counted 3D transform objects, the mirror of numeric/qn_xform2d.h. Every 3D mapping
/// of the library is an object that starts with qn_Xform3d and is held through transform handles
/// (numeric/qn_handles.h). A plain affine object has no table and maps by its `affine` record;
/// every other kind (rotation and rigid motion in numeric/qn_rigid3d.h, the composed kind here,
/// and kinds of the layers above) supplies the seven operations of qn_Xform3dOps.
///
/// Generic operations treat an empty handle as the identity. A result stored in an output handle
/// releases what the handle referred to before; on failure the output handle keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_handles.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

struct qn_Xform3d;

/// The kind's operations; each receives the object itself (its header's payload) first.
struct qn_Xform3dOps {
    /// out = T(in); in and out may be the same record.
    qk_Status (*mapPoint)(qn_Xform3d* object, const qn_Vec3* in, qn_Vec3* out);
    /// out[i] = T(in[i]) for n points; in and out may be the same array.
    qk_Status (*mapPoints)(qn_Xform3d* object, std::int32_t n, const qn_Vec3* in, qn_Vec3* out);
    /// 1 when T is affine.
    qk_Status (*isLinear)(qn_Xform3d* object, std::uint32_t* out);
    /// The affine approximation of T at the point (null: the kind's own choice of point).
    qk_Status (*linearApprox)(qn_Xform3d* object, const qn_Vec3* point, qn_Affine3* out);
    /// *out = a new object for object(other(p)).
    qk_Status (*compose)(qn_Xform3d* object, qn_Xform3d* other, qk_Handle* out);
    /// *out = a new object for the inverse.
    qk_Status (*invert)(qn_Xform3d* object, qk_Handle* out);
    /// *out = a new object that maps as this one.
    qk_Status (*clone)(qn_Xform3d* object, qk_Handle* out);
};

/// The start of every 3D transform object (see the file's comment): a plain affine object is this
/// alone (qn_xform3dCreateAffine); other kinds embed it first and are set up by their own Init
/// routines.
struct qn_Xform3d {
    const qn_Xform3dOps* ops;  ///< null: a plain affine object
    qn_Affine3 affine;         ///< the map of a plain affine object; the identity for other kinds
    qk_Object header;          ///< its payload is the object itself
};

static_assert(offsetof(qn_Xform3d, ops) == 0 && offsetof(qn_Xform3d, affine) == 8 &&
                  offsetof(qn_Xform3d, header) == 104 && sizeof(qn_Xform3d) == 144,
              "kinds of every layer start with this layout");

/// Steps apply in array order, step 0 first. Step objects are shared with whoever else holds
/// them, never changed.
struct qn_ComposedXform3d {
    /// The generic 3D transform part; table qn_kComposedXform3dOps.
    qn_Xform3d base;
    qk_Array steps;  ///< of transform handles
};

static_assert(offsetof(qn_ComposedXform3d, steps) == sizeof(qn_Xform3d));

/// Initialises the start of a kind's object: its table, the identity affine and the header with
/// the object as payload and the descriptor (null: the kernel's default, which frees the block).
qk_Status qn_xform3dInit(qn_Xform3d* object, const qn_Xform3dOps* ops,
                         const qk_ObjectDescriptor* descriptor);

/// The object a handle refers to, null for an empty handle.
inline qn_Xform3d* qn_xform3dObject(const qk_Handle* handle) {
    return handle != nullptr && *handle != nullptr ? static_cast<qn_Xform3d*>((*handle)->payload)
                                                   : nullptr;
}

/// Operations through a handle.
qk_Status qn_xform3dMapPoint(const qk_Handle* handle, const qn_Vec3* in, qn_Vec3* out);
/// qn_kNegativeCount for n < 0; n = 0 touches nothing.
qk_Status qn_xform3dMapPoints(const qk_Handle* handle, std::int32_t n, const qn_Vec3* in,
                              qn_Vec3* out);
/// *out is 1 when the transform is affine; an empty handle is.
qk_Status qn_xform3dIsLinear(const qk_Handle* handle, std::uint32_t* out);
/// The affine approximation at `point`; an empty handle gives the identity, a plain one its affine.
qk_Status qn_xform3dLinearApprox(const qk_Handle* handle, const qn_Vec3* point, qn_Affine3* out);
/// An empty source empties out; a plain one gives a plain inverse (qn_kSingular when singular).
qk_Status qn_xform3dInvertHandle(const qk_Handle* handle, qk_Handle* out);

/// Operations on objects.
/// out is not yet initialised: it is initialised with a new plain affine object.
qk_Status qn_xform3dCreateAffine(qk_Handle* out, const qn_Affine3* affine);
/// out is initialised: it refers to a new plain affine object afterwards.
qk_Status qn_xform3dSetAffine(qk_Handle* out, const qn_Affine3* affine);
/// result(p) = first(second(p)): two plain affines give a plain affine, anything else a composed
/// object holding clones of both (second applied first). The compose slot of every kind but the
/// composed one.
qk_Status qn_xform3dComposeObjects(qn_Xform3d* first, qn_Xform3d* second, qk_Handle* out);
/// *out = a new object that maps as this one.
qk_Status qn_xform3dCloneObject(qn_Xform3d* object, qk_Handle* out);
/// As qn_xform3dCloneObject, the arguments the other way round.
qk_Status qn_xform3dCloneToHandle(qk_Handle* out, qn_Xform3d* object);
/// As qn_xform3dCloneObject, the arguments the other way round.
qk_Status qn_xform3dDuplicateToHandle(qk_Handle* out, qn_Xform3d* object);
/// The kind's clone slot writes the output handle itself.
qk_Status qn_xform3dCloneDirect(qk_Handle* out, qn_Xform3d* object);
/// out is not yet initialised; on failure it is left empty.
qk_Status qn_xform3dInitClone(qk_Handle* out, qn_Xform3d* object);

/// The composed kind.
extern const qn_Xform3dOps qn_kComposedXform3dOps;
/// steps = [clone of second, clone of first]: second applies first.
qk_Status qn_composedXform3dInit(qn_ComposedXform3d* object, qn_Xform3d* first, qn_Xform3d* second);
/// A clone of other becomes step 0: it applies before every step already there.
qk_Status qn_composedXform3dPush(qn_ComposedXform3d* object, qn_Xform3d* other);
/// The source's steps, sharing their objects.
qk_Status qn_composedXform3dInitCopy(qn_ComposedXform3d* object, const qn_ComposedXform3d* source);
/// Drops the steps; the object stays.
qk_Status qn_composedXform3dRelease(qn_ComposedXform3d* object);
/// The destroy operation of the composed kind's descriptor.
qk_Status qn_composedXform3dDestroy(void** payloadField, std::uint64_t argument);
/// The table's slots.
qk_Status qn_composedXform3dMapPoint(qn_Xform3d* object, const qn_Vec3* in, qn_Vec3* out);
/// out[i] = the image of in[i] through every step in order.
qk_Status qn_composedXform3dMapPoints(qn_Xform3d* object, std::int32_t n, const qn_Vec3* in,
                                      qn_Vec3* out);
/// *out is 1 when every step is affine.
qk_Status qn_composedXform3dIsLinear(qn_Xform3d* object, std::uint32_t* out);
/// The chain rule over the steps at `point`.
qk_Status qn_composedXform3dLinearApprox(qn_Xform3d* object, const qn_Vec3* point, qn_Affine3* out);
/// *out = a new composed object with other applied before the steps.
qk_Status qn_composedXform3dCompose(qn_Xform3d* object, qn_Xform3d* other, qk_Handle* out);
/// *out = a new composed object of the steps' inverses in the reverse order.
qk_Status qn_composedXform3dInvert(qn_Xform3d* object, qk_Handle* out);
/// *out = a new composed object sharing the steps.
qk_Status qn_composedXform3dClone(qn_Xform3d* object, qk_Handle* out);
