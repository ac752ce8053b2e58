/// \file
/// The 2D transform protocol. Every 2D coordinate transform is persistent and reference counted,
/// shared through counted handles; compose, inverse and clone never change the transforms they
/// are called on and always answer new objects in new handles. Composing this with other gives
/// p -> this(other(p)).
#pragma once

#include <vector>

#include <tqx/geometry/math/vector.h>
#include <tqx/geometry/math/xfpoints.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/handle.h>

class qc2XformLinear;
class qc2XformBase;

/// Handles of 2D transforms. The first handle of a new transform sets its count to 1, and the
/// release of the only reference deletes the transform, without a locked instruction: no other
/// handle exists that could change the count meanwhile (views pay a handle per frame). Every other
/// change of the count is the atomic one.
template <>
struct qcHandleTraits<qc2XformBase> : private qc_PtrHandleBase_RepAccessor {
    /// One more reference: the atomic increment.
    static void incRef(const qc2XformBase* object) noexcept;
    /// One reference less; the last one deletes the transform.
    static void decRef(const qc2XformBase* object) noexcept;
};

/// The counted handle through which 2D transforms are shared; compose(), inverse() and clone()
/// answer one.
using qc2XformHandle = qcPtrHandle<qc2XformBase>;
/// A counted handle that reads a 2D transform without changing it, as pel buffers and composed
/// transforms hold theirs.
using qc2XformHandle_const = qcPtrHandle_const<qc2XformBase>;

/// The protocol of every 2D coordinate transform: map points, tell and approximate linearity,
/// compose, invert, clone, archive. Abstract: a program makes a concrete one (qc2XformLinear,
/// qc2XformPoly, qc2XformPerspective, qc2XformDeform, qc2XformCalib2, qc2XformComposed), gets one
/// in a handle from another's operations or a pel buffer's client transform, or loads one from an
/// archive.
class qc2XformBase : public qcPersistent, public qcRepBase {
  public:
    /// The image of p.
    virtual qc2Vect mapPoint(const qc2Vect& p) const = 0;
    /// True when the transform is affine.
    virtual bool isLinear() const = 0;
    /// The affine approximation at p.
    virtual qc2XformLinear linearApprox(const qc2Vect& p) const = 0;
    /// A new transform equal to this after other.
    virtual qc2XformHandle compose(const qc2XformBase& other) const = 0;
    /// A new transform that undoes this one; one that cannot be inverted raises.
    virtual qc2XformHandle inverse() const = 0;
    /// A new copy of the same class.
    virtual qc2XformHandle clone() const = 0;
    /// The class data after an already moved version byte: qf_archiveXformBase, then the class
    /// fields. A version the class does not know raises qcArchive::UnknownVersion.
    virtual void archiveBody(qcArchive& a, q_UInt8 version) = 0;
    /// out[i] = mapPoint(in[i]) for every point of in: out takes in's size and may be in itself.
    /// A point that cannot be mapped raises as mapPoint does, the points before it mapped. This
    /// one maps point after point; classes with a many-points core run it over the whole list.
    virtual void mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const;

  protected:
    qc2XformBase() = default;
    /// Copies nothing but the base parts: the copy's reference count starts afresh.
    qc2XformBase(const qc2XformBase&) = default;
    /// Keeps this object's reference count.
    qc2XformBase& operator=(const qc2XformBase&) = default;
};

inline void qcHandleTraits<qc2XformBase>::incRef(const qc2XformBase* object) noexcept {
    // A count of 0 is a transform just made: a counted transform is reached only through handles.
    if (object->refCount() == 0)
        takeFirstReference(object);
    else
        addReference(object);
}

inline void qcHandleTraits<qc2XformBase>::decRef(const qc2XformBase* object) noexcept {
    // The load acquires what the holders before this one wrote, as their decrements released it.
    if (object->refCount() == 1 || releaseReference(object) == 0) delete object;
}

/// The qc2XformBase part of every body, once per archive operation: its version byte (0), then the
/// qcPersistent part.
void qf_archiveXformBase(qc2XformBase& x, qcArchive& a);

/// A handle holding x itself (x must be counted, on the heap) or, with `clone`, a new clone of it.
qc2XformHandle_const qf_xformHandle(const qc2XformBase& x, bool clone);

/// A new composed transform of [clone of a, clone of b]: b applied first.
qc2XformHandle qf_composeGeneric(const qc2XformBase& a, const qc2XformBase& b);

/// The shared identity, a linear transform from the block pool: created in start-up and released
/// at exit; a call after that makes it again, so late callers still get an identity.
qc2XformHandle_const qf_identityXform();
