/// \file
/// The polynomial 2D transform: a polynomial map of order 2 to 5 between an optional linear part
/// applied before it (pre) and one applied after it (post), with a second polynomial that serves
/// as its inverse; order 1 is the linear part pre alone. Composition with a linear transform
/// folds it into the object; the inverse swaps the polynomials and inverts and swaps the linear
/// parts.
///
/// For order n > 1 the coefficient vector holds, with C(n) = (n + 2)(n + 1) + 1 slots per
/// polynomial: the forward polynomial in [0, C(n)), the inverse in [C(n), 2 C(n)), then the
/// derivative arrays of the forward polynomial by x and by y, C(n - 1) each. Loading refuses
/// (qc2XformPoly::IllDefined) any record whose vector or offsets do not have this layout, so
/// mapping never reads outside the vector.
#pragma once

#include <vector>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/std/xform_errors.h>

/// A polynomial 2D transform of order 1 to 5 with its inverse polynomial (see the file's comment),
/// the form a polynomial fit of point pairs gives. Made from an order and the forward and inverse
/// coefficient vectors, or loaded from an archive; applyLinearBefore() and applyLinearAfter() fold
/// linear parts in.
class qc2XformPoly : public qc2XformBase {
  public:
    /// The polynomial family's error for bad arguments; registered so that an archived one loads.
    class BadParams : public qc2XformDefs::Errors {
        qmDeclareException(BadParams)
    };
    /// Raised for coefficients or offsets that do not have the layout of the file's comment, and an
    /// order outside 1 to 5.
    class IllDefined : public qc2XformDefs::Errors {
        qmDeclareException(IllDefined)
    };

    /// Order 1 and the identity: no coefficients, offsets -1, no pre and no post part.
    qc2XformPoly();
    /// Shares nothing: the coefficients are copied.
    qc2XformPoly(const qc2XformPoly& other) = default;
    /// The polynomials forward and inverse read with `storedOrder` (1 to 5; each array at least
    /// C(storedOrder) long, else IllDefined), without linear parts.
    qc2XformPoly(int storedOrder, const std::vector<double>& forward,
                 const std::vector<double>& inverse);

    /// On an object not yet handed out. The order becomes the larger effective order of the two
    /// arrays, each read with C(storedOrder) values (a shorter array raises IllDefined); order 1
    /// folds the polynomial and both linear parts into pre.
    void setPolynomials(const std::vector<double>& forward, const std::vector<double>& inverse);
    /// The object becomes L after it.
    void applyLinearAfter(const qc2XformLinear& L);
    /// The object becomes it after L.
    void applyLinearBefore(const qc2XformLinear& L);

    /// The effective order, 1 to 5: the larger of the two polynomials' highest orders that hold a
    /// coefficient other than 0.
    int order() const noexcept { return order_; }
    /// The order whose layout the coefficient vector has (C(storedOrder) slots per polynomial).
    int storedOrder() const noexcept { return storedOrder_; }
    /// The whole vector: forward, inverse and derivative blocks (see the file's comment).
    const std::vector<double>& coefficients() const noexcept { return coefficients_; }
    /// Where the inverse polynomial starts in coefficients(); -1 for order 1.
    int inverseOffset() const noexcept { return inverseOffset_; }
    /// Where the derivative block by x starts in coefficients(); -1 for order 1.
    int dxOffset() const noexcept { return dxOffset_; }
    /// Where the derivative block by y starts in coefficients(); -1 for order 1.
    int dyOffset() const noexcept { return dyOffset_; }
    /// True when a linear part is applied before the polynomial.
    bool hasPre() const noexcept { return hasPre_; }
    /// True when a linear part is applied after the polynomial.
    bool hasPost() const noexcept { return hasPost_; }
    /// The part applied before the polynomial (for order 1, the whole transform); meaningful only
    /// when hasPre().
    const qc2XformLinear& pre() const noexcept { return pre_; }
    /// The part applied after the polynomial; meaningful only when hasPost().
    const qc2XformLinear& post() const noexcept { return post_; }

    qc2Vect mapPoint(const qc2Vect& p) const override;
    bool isLinear() const override { return order_ == 1; }
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    /// Order 1: pre's own compose; a linear other is folded in as a new pre part (or into it).
    qc2XformHandle compose(const qc2XformBase& other) const override;
    qc2XformHandle inverse() const override;
    qc2XformHandle clone() const override;
    /// Writes version 1; reads versions 0 and 1.
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    /// One polynomial block of this object's forward (0) or inverse (1) polynomial, padded with
    /// zeros to C(storedOrder) values.
    std::vector<double> block(int which) const;
    /// Loading takes the fields of a checked copy.
    qc2XformPoly& operator=(const qc2XformPoly&) = default;

    q_Int32 order_ = 1;
    q_Int32 storedOrder_ = 1;
    std::vector<double> coefficients_;
    q_Int32 inverseOffset_ = -1;
    q_Int32 dxOffset_ = -1;
    q_Int32 dyOffset_ = -1;
    bool hasPre_ = false;
    qc2XformLinear pre_;
    bool hasPost_ = false;
    qc2XformLinear post_;
};
