/// \file
/// The affine 3D transform: a qn_Affine3 value, translation t and 3x3 matrix M, mapping p to
/// M p + t.
#pragma once

#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/xform3d/xform3d.h>

/// The affine 3D transform p -> M p + t. Made from a matrix and a translation, or from a numeric
/// qn_Affine3 value; a range image's pel-to-space transform is one.
class qc3DXformLinear : public qc3DXformBase {
  public:
    /// The identity.
    qc3DXformLinear();
    /// From the nine elements of `matrix` (its stored determinant is not used) and `translation`.
    qc3DXformLinear(const qc3Matrix& matrix, const qc3Vect& translation);
    /// From a numeric affine value.
    explicit qc3DXformLinear(const qn_Affine3& affine) noexcept : value_(affine) {}
    /// A copy of the affine value; the copy has its own reference count.
    qc3DXformLinear(const qc3DXformLinear& other) noexcept
        : qc3DXformBase(other), value_(other.value_) {}
    qc3DXformLinear& operator=(const qc3DXformLinear&) = delete;

    /// The held value.
    const qn_Affine3& affine() const noexcept { return value_; }

    qc3Vect mapPoint(const qc3Vect& in) const override;
    /// The identity assigns in to out, without arithmetic.
    void mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const override;
    qc3DXformHandle compose(const qc3DXformBase& other) const override;
    /// A singular matrix raises qcMathError::Singular.
    qc3DXformHandle inverse() const override;
    qc3DXformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    void archiveFields(qcArchive& a);

    qn_Affine3 value_;
};
