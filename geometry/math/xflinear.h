/// \file
/// The affine 2D transform: a translation and a 2x2 matrix (a qc2Affine), mapping (x, y) to
/// (a·x + b·y + tx, c·x + d·y + ty). Objects made with new take one block of the class's pool.
#pragma once

#include <atomic>
#include <cstddef>

#include <tqx/geometry/math/blockpool.h>
#include <tqx/geometry/math/xfbase.h>
#include <tqx/geometry/math/xform.h>

/// The affine 2D transform (see the file's comment): the client-coordinate transform that
/// acquisitions give their pel buffers, every linear approximation, and the shared identity
/// (qf_identityXform()). Made by value from a qc2Affine, a translation and a matrix, or the numeric
/// record; product() and constructInverse() derive others.
class qc2XformLinear : public qc2XformBase {
  public:
    /// The identity.
    qc2XformLinear() noexcept = default;
    /// The transform of an affine value.
    explicit qc2XformLinear(const qc2Affine& value) noexcept : value_(value) {}
    /// p -> matrix p + translation.
    qc2XformLinear(const qc2Vect& translation, const qc2Matrix& matrix) noexcept
        : value_(translation, matrix) {}
    /// A copy of the value; the copy's reference count starts afresh.
    qc2XformLinear(const qc2XformLinear& other) noexcept
        : qc2XformBase(other), value_(other.value_) {}
    /// Takes the values; a target sitting in an archive's object table leaves it first.
    qc2XformLinear& operator=(const qc2XformLinear& other) noexcept;

    /// A after B (B applied first); the determinant computed from the new elements.
    static qc2XformLinear product(const qc2XformLinear& A, const qc2XformLinear& B) noexcept {
        return qc2XformLinear(A.value_ * B.value_);
    }
    /// The transform that undoes L; a singular matrix raises qcMathError::Singular.
    static qc2XformLinear constructInverse(const qc2XformLinear& L) {
        return qc2XformLinear(L.value_.inverse());
    }
    /// From the numeric library's {tx, ty, a, b, c, d}; the determinant computed.
    static qc2XformLinear fromAffineRecord(const qn_Affine2& r) noexcept {
        return qc2XformLinear(qc2Affine::fromRecord(r));
    }

    /// The approximation of a polynomial map of `order` at p: its Jacobian there (read from the
    /// derivative arrays of qf_polyDerivatives, unused for order 1), with the translation that
    /// meets the polynomial's value at p; for order 1 the polynomial itself.
    static qc2XformLinear fromPolynomialAt(const double* coefficients, int order, const qc2Vect& p,
                                           const double* ddx, const double* ddy);

    /// The affine value.
    const qc2Affine& affine() const noexcept { return value_; }
    /// The translation (tx, ty), added after the matrix.
    const qc2Vect& translation() const noexcept { return value_.translation; }
    /// The 2x2 matrix, with its determinant.
    const qc2Matrix& matrix() const noexcept { return value_.matrix; }

    qc2Vect mapPoint(const qc2Vect& p) const override { return value_.mapPoint(p); }
    /// mapPoint's formula over the whole list, without a call per point.
    void mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const override;
    bool isLinear() const override { return true; }
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    qc2XformHandle compose(const qc2XformBase& other) const override;
    qc2XformHandle inverse() const override;
    qc2XformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

    /// The pool of the class, built in start-up; its record is never destroyed.
    static qcBlockPool& pool() {
        qcBlockPool* p = pool_.load(std::memory_order_acquire);
        return p ? *p : makePool();
    }
    /// One pool block; a larger derived class falls back to the heap, which the sized delete
    /// tells apart.
    static void* operator new(std::size_t size) { return pool().allocateObject(size); }
    /// Gives a block back to the pool, or a larger object's memory to the heap.
    static void operator delete(void* block, std::size_t size) noexcept {
        pool().freeObject(block, size);
    }

  private:
    void archiveFields(qcArchive& a);
    static qcBlockPool& makePool();

    static std::atomic<qcBlockPool*> pool_;

    qc2Affine value_;
};
