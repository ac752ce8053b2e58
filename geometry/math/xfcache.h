/// \file
/// The client-coordinate transform record that pel buffers and acquired images hold by value: the
/// transform, an optional inverse, and whether the transform is linear with its linear form at
/// (0, 0). The cached values are refreshed only when a new transform is set, and a set that fails
/// leaves the whole record as it was. No lock: the owner serialises changes.
#pragma once

#include <tqx/geometry/math/xflinear.h>

/// The client-coordinate transform of a pel buffer or an acquired image, with its inverse and
/// linear form kept ready (see the file's comment). A program reads it as the buffer's clientXform
/// member; it is made with the identity and set with setTransform() or setInverseOf().
class qc2XformCache : public qcRepBase {
  public:
    /// The shared identity as transform and inverse.
    qc2XformCache();
    /// Share the transforms and copy the cached values; nothing is recomputed.
    qc2XformCache(const qc2XformCache& other) = default;
    /// Shares the other's transforms and copies its cached values.
    qc2XformCache& operator=(const qc2XformCache& other) = default;
    /// Takes the other's transforms without a count change; the other is left with empty handles,
    /// fit only to be assigned to or destroyed.
    qc2XformCache(qc2XformCache&& other) noexcept = default;
    /// Takes the other's transforms, which it leaves fit only for assignment or destruction.
    qc2XformCache& operator=(qc2XformCache&& other) noexcept = default;

    /// The transform becomes a new clone of x (the caller keeps x); no inverse.
    void setTransform(const qc2XformBase& x);
    /// For a transform known the other way round: the transform becomes h's inverse and the
    /// inverse h itself (shared) or a new clone of it. An empty h raises qcBadPointer.
    void setInverseOf(const qc2XformHandle_const& h, bool cloneH);

    /// Never empty.
    const qc2XformHandle_const& xform() const noexcept { return xform_; }
    /// May be empty.
    const qc2XformHandle_const& inverse() const noexcept { return inverse_; }
    /// True when the transform is affine: mapPoint() then uses linearForm().
    bool linear() const noexcept { return linear_; }
    /// The linear approximation at (0, 0) of the last linear transform set; meaningless while the
    /// transform is not linear.
    const qc2XformLinear& linearForm() const noexcept { return linearForm_; }

    /// The image of p: through the linear form when the transform is linear.
    qc2Vect mapPoint(const qc2Vect& p) const {
        return linear_ ? linearForm_.mapPoint(p) : xform_->mapPoint(p);
    }

  private:
    /// Computes the cached values of `x`, then commits both handles and them.
    void install(qc2XformHandle_const x, qc2XformHandle_const inverse);

    qc2XformHandle_const xform_;
    qc2XformHandle_const inverse_;
    bool linear_ = true;
    qc2XformLinear linearForm_;
};
