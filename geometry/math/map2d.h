/// \file
/// 2D maps: persistent, counted maps of the plane that carry a validity flag (every operation on
/// a map that is not valid raises qc2DMap::notValid). A linear map is an affine value; a
/// polynomial map is a polynomial of order 1 to 5 between an optional affine map applied before
/// it (pre) and one applied after it (post). Maps are values: every derivation returns a new map
/// and leaves the one it was called on as it was.
///
/// Also the polynomial functions over the numeric core's coefficient arrays that the polynomial
/// transform shares: entry 0 unused, then the x' and y' coefficients of the monomials 1, x, y,
/// x², y², xy, x³, y³, x²y, xy², x⁴, y⁴, x²y², x³y, xy³, x⁵, y⁵, x³y², x²y³, x⁴y, xy⁴.
#pragma once

#include <array>

#include <tqx/geometry/math/xform.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>

class qc2DMap;
class qc2DLinearMap;
/// The counted handle through which 2D maps are shared; every derivation answers a new map in one.
using qc2DMapHandle = qcPtrHandle<qc2DMap>;

/// The protocol of the 2D maps: map a point, derive a new map by composing with a linear map or by
/// an offset, and say whether it is valid or linear. Abstract: a program makes a qc2DLinearMap or a
/// qc2DPolynomialMap, or loads one from an archive.
class qc2DMap : public qcPersistent, public qcRepBase {
  public:
    /// Base of the map errors; it archives as qcException does.
    class Errors : public qcException {};
    /// Raised by every operation on a map whose validity flag is off (a map loaded or made
    /// invalid).
    class notValid : public Errors {
        qmDeclareException(notValid)
        void describe(std::wostream& out) const override;
    };

    /// out := the image of in.
    virtual void mapPoint(const qc2Vect& in, qc2Vect& out) const = 0;
    /// The map p -> other(this(p)).
    virtual qc2DMapHandle followedBy(const qc2DLinearMap& other) const = 0;
    /// p -> this(p) + d.
    virtual qc2DMapHandle offsetOutput(const qc2Vect& d) const = 0;
    /// p -> this(other(p)).
    virtual qc2DMapHandle precededBy(const qc2DLinearMap& other) const = 0;
    /// p -> this(p + d).
    virtual qc2DMapHandle offsetInput(const qc2Vect& d) const = 0;
    /// False for a map made invalid (a failed fit): every other operation on it then raises
    /// notValid.
    virtual bool isValid() const = 0;
    /// True for an affine map.
    virtual bool isLinear() const = 0;

  protected:
    qc2DMap() = default;
    /// Copies nothing but the base parts: the copy's reference count starts afresh.
    qc2DMap(const qc2DMap&) = default;
    /// Keeps this object's reference count.
    qc2DMap& operator=(const qc2DMap&) = default;
};

/// The qc2DMap part of a map's body, once per archive operation: version byte 0 (another value
/// raises qcArchive::UnknownVersion without a file), then the qcPersistent part.
void qf_archive2DMapBase(qc2DMap& map, qcArchive& a);

/// An affine 2D map p -> M p + t with a validity flag. Made by value from a qc2Affine (or as the
/// identity), or by compose(); a fit that failed leaves one that is not valid.
class qc2DLinearMap : public qc2DMap {
  public:
    class Errors : public qcException {};
    /// The error of a linear fit that failed; registered so that an archived one loads (no
    /// operation of this class raises it).
    class notValidFit : public Errors {
        qmDeclareException(notValidFit)
        void describe(std::wostream& out) const override;
    };

    /// The valid identity.
    qc2DLinearMap() = default;
    /// The map of `value`; `valid` false makes one whose every use raises qc2DMap::notValid.
    explicit qc2DLinearMap(const qc2Affine& value, bool valid = true) noexcept
        : value_(value), valid_(valid ? 1 : 0) {}
    /// The valid map a∘b (b applied first); either invalid raises qc2DMap::notValid.
    static qc2DLinearMap compose(const qc2DLinearMap& a, const qc2DLinearMap& b);

    /// The affine value, valid or not.
    const qc2Affine& affine() const noexcept { return value_; }

    void mapPoint(const qc2Vect& in, qc2Vect& out) const override;
    qc2DMapHandle followedBy(const qc2DLinearMap& other) const override;
    qc2DMapHandle offsetOutput(const qc2Vect& d) const override;
    qc2DMapHandle precededBy(const qc2DLinearMap& other) const override;
    qc2DMapHandle offsetInput(const qc2Vect& d) const override;
    bool isValid() const override { return valid_ != 0; }
    bool isLinear() const override { return true; }
    int archive(qcArchive& a) override;

  private:
    void checkValid() const;

    qc2Affine value_;
    q_Int8 valid_ = 1;
};

/// A polynomial 2D map of order 1 to 5 between an optional affine map applied before it (pre) and
/// one applied after it (post). Made from an order and its coefficient array (layout in the file's
/// comment), or as the identity; derived maps come from followedBy(), precededBy() and the offsets.
class qc2DPolynomialMap : public qc2DMap {
  public:
    /// The highest order of the polynomial.
    static constexpr int kMaxOrder = 5;
    /// Entries of the coefficient array: entry 0 unused, then x' and y' pairs for every monomial up
    /// to order 5.
    static constexpr int kCoefficients = 43;
    /// The coefficient array, laid out as in the file's comment.
    using Coefficients = std::array<double, kCoefficients>;

    /// Order 1, valid, no pre and no post map: x' = x, y' = y.
    qc2DPolynomialMap();
    /// The valid polynomial of `order` (1 to 5, else qcInvariantFailure) over the first
    /// qf_polyCoefficientCount(order) entries of `coefficients` (the rest are 0), without pre
    /// and post maps.
    qc2DPolynomialMap(int order, const Coefficients& coefficients);
    /// Declared beside the private assignment, which would otherwise make the copy deprecated.
    qc2DPolynomialMap(const qc2DPolynomialMap&) = default;

    /// The polynomial's order, 1 to 5.
    int order() const noexcept { return order_; }
    /// Entry 0 unused, then the x' and y' coefficients of each monomial in the file's order; those
    /// past the order are 0.
    const Coefficients& coefficients() const noexcept { return coefficients_; }
    /// True when an affine map is applied before the polynomial.
    bool hasPre() const noexcept { return preFlag_ != 0; }
    /// True when an affine map is applied after the polynomial.
    bool hasPost() const noexcept { return postFlag_ != 0; }
    /// The map applied before the polynomial; meaningful only when hasPre().
    const qc2Affine& pre() const noexcept { return pre_; }
    /// The map applied after the polynomial; meaningful only when hasPost().
    const qc2Affine& post() const noexcept { return post_; }

    void mapPoint(const qc2Vect& in, qc2Vect& out) const override;
    /// The post map becomes other∘post (or other).
    qc2DMapHandle followedBy(const qc2DLinearMap& other) const override;
    /// Shifts the post map's translation, or the constant terms without a post map.
    qc2DMapHandle offsetOutput(const qc2Vect& d) const override;
    /// The pre map becomes pre∘other (or other).
    qc2DMapHandle precededBy(const qc2DLinearMap& other) const override;
    /// The pre map becomes pre∘shift (or the shift).
    qc2DMapHandle offsetInput(const qc2Vect& d) const override;
    bool isValid() const override { return valid_ != 0; }
    bool isLinear() const override { return false; }
    /// Loading refuses an order outside 1 to 5 with qcArchive::BadContent before any coefficient
    /// is read, and changes the map only once the whole record was read.
    int archive(qcArchive& a) override;

  private:
    void checkValid() const {
        if (valid_ == 0) throw notValid();
    }
    void archiveFields(qcArchive& a);
    /// Loading takes the fields of a checked copy.
    qc2DPolynomialMap& operator=(const qc2DPolynomialMap&) = default;

    q_Int32 order_ = 1;
    q_Int32 valid_ = 1;
    q_Int32 preFlag_ = 0;
    q_Int32 postFlag_ = 0;
    Coefficients coefficients_{};
    qc2Affine pre_;
    qc2Affine post_;
};

/// True for NaN and +infinity; -infinity gives false.
bool qf_isNanOrPositiveInfinity(double v) noexcept;

// --- Polynomial functions (failing numeric statuses raise through qf_throwIfError) -------------

/// (x', y') of the polynomial of `order` at p, over the coefficient array laid out as in the file's
/// comment.
qc2Vect qf_polyEvaluate(const qc2Vect& p, const double* coefficients, int order);
/// (order + 2)(order + 1) + 1: the entries an order needs, entry 0 included.
int qf_polyCoefficientCount(int order);
/// The highest n from order down to 2 whose own monomials hold a coefficient that is not 0; 1
/// when there is none.
int qf_polyEffectiveOrder(const double* coefficients, int order);
/// The coefficient arrays (order - 1 layout) of the derivatives of (x', y') by x and by y.
void qf_polyDerivatives(const double* coefficients, int order, double* ddx, double* ddy);
