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

#include "std/archive/persist.h"
#include "std/except/except.h"
#include "std/handle.h"
#include "std/math/xform.h"

class qc2DMap;
class qc2DLinearMap;
using qc2DMapHandle = qcPtrHandle<qc2DMap>;

class qc2DMap : public qcPersistent, public qcRepBase {
  public:
    /// Base of the map errors; it archives as qcException does.
    class Errors : public qcException {};
    class notValid : public Errors {
        qmDeclareException(notValid) void describe(std::wostream& out) const override;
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
    virtual bool isValid() const = 0;
    virtual bool isLinear() const = 0;

  protected:
    qc2DMap() = default;
    qc2DMap(const qc2DMap&) = default;
    qc2DMap& operator=(const qc2DMap&) = default;
};

/// The qc2DMap part of a map's body, once per archive operation: version byte 0 (another value
/// raises qcArchive::UnknownVersion without a file), then the qcPersistent part.
void qf_archive2DMapBase(qc2DMap& map, qcArchive& a);

class qc2DLinearMap : public qc2DMap {
  public:
    class Errors : public qcException {};
    class notValidFit : public Errors {
        qmDeclareException(notValidFit) void describe(std::wostream& out) const override;
    };

    /// The valid identity.
    qc2DLinearMap() = default;
    explicit qc2DLinearMap(const qc2Affine& value, bool valid = true) noexcept
        : value_(value), valid_(valid ? 1 : 0) {}
    /// The valid map a∘b (b applied first); either invalid raises qc2DMap::notValid.
    static qc2DLinearMap compose(const qc2DLinearMap& a, const qc2DLinearMap& b);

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

class qc2DPolynomialMap : public qc2DMap {
  public:
    static constexpr int kMaxOrder = 5;
    static constexpr int kCoefficients = 43;
    using Coefficients = std::array<double, kCoefficients>;

    /// Order 1, valid, no pre and no post map: x' = x, y' = y.
    qc2DPolynomialMap();
    /// The valid polynomial of `order` (1 to 5, else qcInvariantFailure) over the first
    /// qf_polyCoefficientCount(order) entries of `coefficients` (the rest are 0), without pre
    /// and post maps.
    qc2DPolynomialMap(int order, const Coefficients& coefficients);
    /// Declared beside the private assignment, which would otherwise make the copy deprecated.
    qc2DPolynomialMap(const qc2DPolynomialMap&) = default;

    int order() const noexcept { return order_; }
    const Coefficients& coefficients() const noexcept { return coefficients_; }
    bool hasPre() const noexcept { return preFlag_ != 0; }
    bool hasPost() const noexcept { return postFlag_ != 0; }
    const qc2Affine& pre() const noexcept { return pre_; }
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

qc2Vect qf_polyEvaluate(const qc2Vect& p, const double* coefficients, int order);
/// (order + 2)(order + 1) + 1: the entries an order needs, entry 0 included.
int qf_polyCoefficientCount(int order);
/// The highest n from order down to 2 whose own monomials hold a coefficient that is not 0; 1
/// when there is none.
int qf_polyEffectiveOrder(const double* coefficients, int order);
/// The coefficient arrays (order - 1 layout) of the derivatives of (x', y') by x and by y.
void qf_polyDerivatives(const double* coefficients, int order, double* ddx, double* ddy);
