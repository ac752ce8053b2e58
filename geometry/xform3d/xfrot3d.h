/// \file
/// The rotation about the origin: a numeric rotation object (matrix R with its transpose, an
/// identity flag and, when known, the quaternion), mapping p to R p.
#pragma once

#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/numeric/qn_rigid3d.h>

/// A rotation about the origin, p -> R p. Made as the identity, from a numeric qn_Rotation3d (its
/// matrix set with qn_rotation3dSetMatrix), or from a rigid transform's rotationPart().
class qc3DRotation : public qc3DXformBase {
  public:
    /// The identity rotation, with its quaternion (1, 0, 0, 0).
    qc3DRotation();
    /// A copy of the numeric rotation.
    explicit qc3DRotation(const qn_Rotation3d& rotation);
    /// A deep copy of the numeric rotation, quaternion included.
    qc3DRotation(const qc3DRotation& other);
    qc3DRotation& operator=(const qc3DRotation&) = delete;
    /// The numeric rotation owns nothing: nothing to release.
    ~qc3DRotation() override = default;

    /// The held numeric rotation. Its object head belongs to this transform: copy it out with
    /// qn_rotation3dCopy, never by assignment.
    const qn_Rotation3d& core() const noexcept { return core_; }
    /// R as a matrix value, its determinant computed from the elements.
    qc3Matrix matrix() const;

    qc3Vect mapPoint(const qc3Vect& in) const override;
    /// The identity assigns in to out, without arithmetic.
    void mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const override;
    qc3DXformHandle compose(const qc3DXformBase& other) const override;
    qc3DXformHandle inverse() const override;
    qc3DXformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    void archiveFields(qcArchive& a);

    qn_Rotation3d core_;
};
