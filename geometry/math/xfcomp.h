/// \file
/// The composed 2D transform: an ordered list of parts applied from the last to the first, so
/// [P0, P1, ..., Pn-1] maps p to P0(P1(...Pn-1(p))). Parts are shared through counted handles;
/// an empty list is the identity. A part is empty only after a load that met a record of another
/// class; using it raises qcBadPointer.
#pragma once

#include <utility>
#include <vector>

#include <tqx/geometry/math/xfbase.h>

/// A 2D transform that applies a list of transforms, the last first (see the file's comment).
/// compose() of most transforms answers one; a program can also make one from one or two transforms
/// and prepend() more before handing it out.
class qc2XformComposed : public qc2XformBase {
  public:
    /// How a part is held: shared and read-only.
    using Part = qc2XformHandle_const;

    /// One part: a new identity.
    qc2XformComposed();
    /// One part: x itself or, with `clone`, a new clone of it.
    qc2XformComposed(const qc2XformBase& x, bool clone);
    /// Parts [a, b] (b applied first), each itself or a new clone of it.
    qc2XformComposed(const qc2XformBase& a, const qc2XformBase& b, bool cloneA, bool cloneB);
    /// Shares the parts.
    qc2XformComposed(const qc2XformComposed& other) = default;
    qc2XformComposed& operator=(const qc2XformComposed&) = delete;

    /// The parts, the first applied last; a part may be empty after a load (see the file's
    /// comment).
    const std::vector<Part>& parts() const noexcept { return parts_; }

    /// In place, on an object not yet handed out: x (or a new clone) becomes the part applied
    /// last.
    void prepend(const qc2XformBase& x, bool clone);
    /// In place: the list reversed and each part replaced by its inverse. Places that hold one
    /// transform get one inverse, made once. When a part cannot be inverted the
    /// exception leaves the list as it was.
    void invertInPlace();

    qc2Vect mapPoint(const qc2Vect& p) const override;
    /// Asks each composed transform among the parts once, however many places hold it.
    bool isLinear() const override;
    /// The chain rule: each part linearised at the image of p under the parts applied before it.
    /// A linear composed part is approximated once, however many places hold it.
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    /// A copy (shared parts) with a new clone of other appended.
    qc2XformHandle compose(const qc2XformBase& other) const override;
    /// Places that hold one transform get one inverse, made once (see invertInPlace).
    qc2XformHandle inverse() const override;
    /// A copy sharing the parts.
    qc2XformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    struct Share {};
    qc2XformComposed(Share, std::vector<Part>&& parts) : parts_(std::move(parts)) {}
    static qc2XformHandle withParts(std::vector<Part>&& parts);
    void archiveFields(qcArchive& a);

    std::vector<Part> parts_;
};

/// The part list: version byte 0, u32 count, one persistent pointer per part, front to back.
/// Loading grows the list as records arrive and changes `list` only once all of them were read.
/// A record that names a transform whose list is being loaded (directly or through its parts) is
/// refused with qcArchive::BadContent; one of another class leaves its place empty.
void qf_archiveXformList(qcArchive& a, std::vector<qc2XformHandle_const>& list);
