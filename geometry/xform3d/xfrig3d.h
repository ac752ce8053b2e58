/// \file
/// The rigid 3D transform: a numeric rigid motion (rotation R, translation t and an identity
/// flag), mapping p to R p + t.
#pragma once

#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/numeric/qn_rigid3d.h>

/// The rigid 3D motion p -> R p + t (rotation, then translation). Made as the identity or from a
/// numeric qn_Rigid3d (set with qn_rigid3dSetRotation and qn_rigid3dSetTranslation);
/// rotationPart() gives its rotation alone.
class qc3DXformRigid : public qc3DXformBase {
  public:
    /// The identity.
    qc3DXformRigid();
    /// A copy of the numeric rigid motion.
    explicit qc3DXformRigid(const qn_Rigid3d& rigid);
    /// A deep copy of the numeric motion; a failing copy raises the numeric library's error as an
    /// exception.
    qc3DXformRigid(const qc3DXformRigid& other);
    qc3DXformRigid& operator=(const qc3DXformRigid&) = delete;
    ~qc3DXformRigid() override;

    /// The held numeric rigid motion. Its object head belongs to this transform: copy it out
    /// with qn_rigid3dCopy, never by assignment.
    const qn_Rigid3d& core() const noexcept { return core_; }
    /// A new rotation value holding a copy of R.
    qc3DRotation rotationPart() const;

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

    qn_Rigid3d core_;
};
