/// \file
/// The 3D transform protocol and the composed 3D transform.
///
/// Every 3D transform maps points of space, is persistent and reference counted, and is shared
/// through counted handles; compose, inverse and clone never change the transform they are
/// called on and answer new objects in new handles. Composing this with other gives
/// p -> this(other(p)). The arithmetic is the numeric library's, on its own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <tqx/geometry/math/vector.h>
#include <tqx/geometry/math/xfpoints.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/handle.h>
#include <tqx/std/status.h>

class qc3DXformBase;

/// The counted handle through which 3D transforms are shared; compose(), inverse() and clone()
/// answer one.
using qc3DXformHandle = qcPtrHandle<qc3DXformBase>;
/// A counted handle that reads a 3D transform without changing it, as the composed transform's
/// elements are held.
using qc3DXformHandle_const = qcPtrHandle_const<qc3DXformBase>;

/// The protocol of every 3D transform: map one point or a list, compose, invert, clone, archive.
/// Abstract: a program makes a qc3DXformLinear, qc3DXformRigid, qc3DRotation or qc3DXformComposed,
/// or gets one in a handle from an operation of another, or from a range image. Persistent (written
/// through a qcArchive) and reference counted.
class qc3DXformBase : public qcPersistent, public qcRepBase {
  public:
    /// The image of p.
    virtual qc3Vect mapPoint(const qc3Vect& in) const = 0;
    /// out holds the image of every point of in, in order; in and out may be one vector.
    virtual void mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const = 0;
    /// A new transform equal to this after other.
    virtual qc3DXformHandle compose(const qc3DXformBase& other) const = 0;
    /// A new transform that undoes this one; one that cannot be inverted raises.
    virtual qc3DXformHandle inverse() const = 0;
    /// A new copy of the same class.
    virtual qc3DXformHandle clone() const = 0;
    /// The class data after an already moved version byte: qf_archive3DXformBase, then the class
    /// fields. A version the class does not know raises qcArchive::UnknownVersion.
    virtual void archiveBody(qcArchive& a, q_UInt8 version) = 0;

  protected:
    qc3DXformBase() = default;
    /// Copies nothing but the base parts: the count of the copy starts afresh.
    qc3DXformBase(const qc3DXformBase&) = default;
    /// Keeps this object's reference count.
    qc3DXformBase& operator=(const qc3DXformBase&) = default;
};

/// The qc3DXformBase part of every body, once per archive operation: its version byte (0), then
/// the qcPersistent part.
void qf_archive3DXformBase(qcArchive& a, qc3DXformBase& x);

/// A new composed transform of [clone of a, clone of b]: b applied first. The composition of
/// every class but the composed one.
qc3DXformHandle qf_compose3DGeneric(const qc3DXformBase& a, const qc3DXformBase& b);

/// out = map(in). The identity assigns in to out, without arithmetic. Otherwise `routine(n, in,
/// out)`, a numeric routine that reads each point before it writes its image, maps the list
/// (qf_mapPointList).
template <class Routine>
void qf_map3DPointList(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out, bool identity,
                       Routine&& routine) {
    if (identity) {
        out = in;
        return;
    }
    qf_mapPointList<qn_Vec3>(in, out, routine);
}

/// Applies its list of 3D transforms from the last to the first: [A0, A1, ..., An-1] maps p to
/// A0(A1(...An-1(p))); an empty list is the identity. Elements are shared through counted
/// handles and never changed through the list. An element is empty only after a load that met a
/// record of another class; using it raises qcBadPointer.
class qc3DXformComposed : public qc3DXformBase {
  public:
    /// How an element is held: shared and read-only.
    using Element = qc3DXformHandle_const;

    /// One element: a new identity rigid transform.
    qc3DXformComposed();
    /// One element: a new clone of x.
    explicit qc3DXformComposed(const qc3DXformBase& x);
    /// As the constructor above: one element, a clone of other.
    qc3DXformComposed(const qc3DXformComposed& other)
        : qc3DXformComposed(static_cast<const qc3DXformBase&>(other)) {}
    qc3DXformComposed& operator=(const qc3DXformComposed&) = delete;

    /// The elements, the first applied last.
    const std::vector<Element>& parts() const noexcept { return parts_; }

    /// A new clone of x becomes the element applied first.
    void append(const qc3DXformBase& x);
    /// The list reversed and each element replaced by its inverse. Places that hold one
    /// transform get one inverse, made once. When an element cannot be inverted the
    /// exception leaves the list as it was.
    void invertInPlace();

    qc3Vect mapPoint(const qc3Vect& in) const override;
    void mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const override;
    /// A copy (shared elements) with a new clone of other appended.
    qc3DXformHandle compose(const qc3DXformBase& other) const override;
    /// Places that hold one transform get one inverse, made once (see invertInPlace).
    qc3DXformHandle inverse() const override;
    /// A copy sharing the elements.
    qc3DXformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    struct Share {};
    qc3DXformComposed(Share, const std::vector<Element>& parts) : parts_(parts) {}
    qc3DXformComposed(Share, std::vector<Element>&& parts) : parts_(std::move(parts)) {}
    static qc3DXformHandle withParts(std::vector<Element>&& parts);
    void archiveFields(qcArchive& a);

    std::vector<Element> parts_;
};

/// The element list: version byte 0 (another raises qcArchive::UnknownVersion naming no file),
/// u32 count, one persistent pointer per element. Loading grows the list with the records that
/// arrive, refuses a record that names a composed transform being loaded with
/// qcArchive::BadContent, and leaves the place of a record of another class empty.
void qf_archive3DXformList(qcArchive& a, std::vector<qc3DXformHandle_const>& list);
