/// \file
/// The 2D projective transform (a plane homography): a 3x3 matrix h, row-major, maps (x, y) to
/// ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w) with w = h20 x + h21 y + h22. The
/// matrix and every computation on it belong to the image-processing library's perspective
/// object, which this class owns; a point where w is too small, and a matrix too close to
/// singular, raise qcMathError::Singular.
#pragma once

#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/math/xfbase.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/perspective/qip_perspective.h>

/// A plane homography as a 2D transform (see the file's comment): the map between a plane seen in
/// perspective and its image. Made from its 3x3 matrix, from the image-processing library's
/// perspective object, or loaded from an archive.
class qc2XformPerspective : public qc2XformBase {
  public:
    /// The identity homography.
    qc2XformPerspective();
    /// A copy of the perspective object's matrix.
    explicit qc2XformPerspective(const qip_Perspective& perspective);
    /// The matrix h (element (r, c) is h[3r + c]); its determinant is not used.
    explicit qc2XformPerspective(const qc3Matrix& h);
    /// A deep copy of the perspective object.
    qc2XformPerspective(const qc2XformPerspective& other);
    qc2XformPerspective& operator=(const qc2XformPerspective&) = delete;
    ~qc2XformPerspective() override;

    /// The perspective object, for the procedural layers; the transform keeps it.
    const qip_Perspective& perspective() const noexcept { return *perspective_; }
    /// The matrix as a value (its determinant computed).
    qc3Matrix matrix() const;

    qc2Vect mapPoint(const qc2Vect& p) const override;
    /// The core's many-points map over the whole list, with the same values as mapPoint.
    void mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const override;
    bool isLinear() const override;
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    /// The generic composition: a composed transform of clones of both, other applied first.
    qc2XformHandle compose(const qc2XformBase& other) const override;
    qc2XformHandle inverse() const override;
    qc2XformHandle clone() const override;
    /// Version byte 0, the qc2XformBase part, then the matrix as a qc3Matrix (its nine elements
    /// and determinant); loading takes the nine elements and ignores the stored determinant.
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    void archiveFields(qcArchive& a);

    qip_Perspective* perspective_ = nullptr;  ///< kernel allocation, owned
};
