/*
 * Implements planar point maps of two kinds, one affine and one polynomial with optional affine
 * stages before and after it. Composing or offsetting a map leaves it as it was and returns a new
 * map through a handle. Validity is tested first, so an invalid operand raises notValid before a
 * result is made. Polynomial evaluation and analysis go to the numeric library, whose status codes
 * are turned into exceptions. Archiving nests the base record inside each map's own level.
 */
#include <cmath>
#include <limits>
#include <ostream>

#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/numeric/qn_polymap.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/status.h>

// clang-format off
qmDefineException(qc2DMap::notValid, 0x10005810)
qmDefineArchiveLevel(qc2DMap::notValid, qcException)
qmDefineException(qc2DLinearMap::notValidFit, 0x10005820)
qmDefineArchiveLevel(qc2DLinearMap::notValidFit, qcException)
    // clang-format on

    void qc2DMap::notValid::describe(std::wostream& out) const {
    out << L"Operation attempted using invalid map";
}

void qc2DLinearMap::notValidFit::describe(std::wostream& out) const {
    out << L"A fit could not be computed with the given data.";
}

bool qf_isNanOrPositiveInfinity(double v) noexcept {
    return std::isnan(v) || v == std::numeric_limits<double>::infinity();
}

namespace {

// A NaN or positive infinity in either component is refused, since it would spread into each point
// the shifted map produces.
void checkOffset(const qc2Vect& d) {
    if (qf_isNanOrPositiveInfinity(d.x) || qf_isNanOrPositiveInfinity(d.y))
        throw qc2DMap::notValid();
}

qc2Affine shiftBy(const qc2Vect& d) {
    return qc2Affine(d, qc2Matrix());
}

}  // namespace

void qf_archive2DMapBase(qc2DMap& map, qcArchive& a) {
    // The call is qualified so that the base's own version runs; a virtual call could come back to
    // the derived archive() that called this function.
    qf_archiveLevel(a, static_cast<qcPersistent*>(&map), sizeof(qc2DMap), nullptr, 0,
                    [&] { map.qcPersistent::archive(a); });
}

// --- Linear maps -------------------------------------------------------------------------------

void qc2DLinearMap::checkValid() const {
    if (valid_ == 0) throw qc2DMap::notValid();
}

qc2DLinearMap qc2DLinearMap::compose(const qc2DLinearMap& a, const qc2DLinearMap& b) {
    a.checkValid();
    b.checkValid();
    // The right factor acts first: b maps the point, then a maps the result.
    return qc2DLinearMap(a.value_ * b.value_);
}

void qc2DLinearMap::mapPoint(const qc2Vect& in, qc2Vect& out) const {
    checkValid();
    out = value_.mapPoint(in);
}

qc2DMapHandle qc2DLinearMap::followedBy(const qc2DLinearMap& other) const {
    // This map acts first, so it is the right factor; precededBy swaps the two.
    return new qc2DLinearMap(compose(other, *this));
}

qc2DMapHandle qc2DLinearMap::precededBy(const qc2DLinearMap& other) const {
    return new qc2DLinearMap(compose(*this, other));
}

qc2DMapHandle qc2DLinearMap::offsetOutput(const qc2Vect& d) const {
    checkValid();
    checkOffset(d);
    qc2Affine v = value_;
    v.translation = qc2Vect(v.translation.x + d.x, v.translation.y + d.y);
    return new qc2DLinearMap(v);
}

qc2DMapHandle qc2DLinearMap::offsetInput(const qc2Vect& d) const {
    checkValid();
    checkOffset(d);
    qc2Affine v = value_;
    // Shifting the input by d gives M(p + d) + t = Mp + (Md + t), so the new translation is the
    // image of d. With scale 2, t = (1, 0) and d = (3, 0) it becomes (7, 0), and (1, 0) maps to
    // (9, 0) either way.
    v.translation = value_.mapPoint(d);
    return new qc2DLinearMap(v);
}

int qc2DLinearMap::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2DLinearMap), nullptr, 0, [&] {
        qf_archive2DMapBase(*this, a);
        // Reading goes through locals, so a read that throws leaves both members as they were.
        q_Int8 valid = valid_;
        qc2Affine value = value_;
        a.archiveInt8(valid);
        qf_archiveAffine(a, value);
        valid_ = valid;
        value_ = value;
    });
}

// --- Polynomial maps ---------------------------------------------------------------------------

qc2DPolynomialMap::qc2DPolynomialMap() {
    qf_throwIfError(qn_polyMapInitIdentity(coefficients_.data(), kCoefficients));
}

qc2DPolynomialMap::qc2DPolynomialMap(int order, const Coefficients& coefficients) : order_(order) {
    if (order < 1 || order > kMaxOrder) throw qcInvariantFailure();
    const int used = qf_polyCoefficientCount(order);
    // Index 0 holds no coefficient, so copying starts at 1; entries past the order's count are not
    // taken from the argument.
    for (int i = 1; i < used; ++i) coefficients_[i] = coefficients[i];
}

void qc2DPolynomialMap::mapPoint(const qc2Vect& in, qc2Vect& out) const {
    checkValid();
    // The stages run in a fixed order: pre_, the polynomial, then post_. A stage whose flag is 0
    // is skipped, and out is written only after evaluation succeeded.
    const qc2Vect p = preFlag_ != 0 ? pre_.mapPoint(in) : in;
    qn_Vec2 q{p.x, p.y};
    // Straight to the core: evaluation fails only for arguments this map never holds.
    const qk_Status st =
        qn_polyMapEval(coefficients_.data(), static_cast<std::uint32_t>(order_), &q, &q);
    if (qk_failed(st)) qf_throwIfError(st);
    out = postFlag_ != 0 ? post_.mapPoint(qc2Vect(q.x, q.y)) : qc2Vect(q.x, q.y);
}

qc2DMapHandle qc2DPolynomialMap::followedBy(const qc2DLinearMap& other) const {
    checkValid();
    if (!other.isValid()) throw qc2DMap::notValid();
    auto* result = new qc2DPolynomialMap(*this);
    // An existing post stage stays the right factor, so it still runs before other.
    result->post_ = postFlag_ != 0 ? other.affine() * post_ : other.affine();
    result->postFlag_ = 1;
    return result;
}

qc2DMapHandle qc2DPolynomialMap::precededBy(const qc2DLinearMap& other) const {
    checkValid();
    if (!other.isValid()) throw qc2DMap::notValid();
    auto* result = new qc2DPolynomialMap(*this);
    // Here other is the right factor, because it must see the point before the existing pre stage
    // does.
    result->pre_ = preFlag_ != 0 ? pre_ * other.affine() : other.affine();
    result->preFlag_ = 1;
    return result;
}

qc2DMapHandle qc2DPolynomialMap::offsetOutput(const qc2Vect& d) const {
    checkValid();
    checkOffset(d);
    auto* result = new qc2DPolynomialMap(*this);
    if (postFlag_ != 0) {
        qc2Vect& t = result->post_.translation;
        t = qc2Vect(t.x + d.x, t.y + d.y);
    } else {
        // Without a post stage the shift goes into the constant terms, entry 1 for x and entry 2
        // for y, which spares an extra affine step. With one, it must be added after that stage,
        // hence to its translation.
        result->coefficients_[1] += d.x;
        result->coefficients_[2] += d.y;
    }
    return result;
}

qc2DMapHandle qc2DPolynomialMap::offsetInput(const qc2Vect& d) const {
    checkValid();
    checkOffset(d);
    auto* result = new qc2DPolynomialMap(*this);
    // The shift acts on the raw input, so it stands to the right of any existing pre stage; the
    // coefficients need no change.
    result->pre_ = preFlag_ != 0 ? pre_ * shiftBy(d) : shiftBy(d);
    result->preFlag_ = 1;
    return result;
}

void qc2DPolynomialMap::archiveFields(qcArchive& a) {
    qf_archive2DMapBase(*this, a);
    // Loading fills a copy: the map changes only once the whole record was read.
    qc2DPolynomialMap v(*this);
    a.archiveInt32(v.valid_);
    a.archiveInt32(v.order_);
    // More coefficients than the array holds, or none at all, is no map.
    if (v.order_ < 1 || v.order_ > kMaxOrder)
        throw qcArchive::BadContent("geometry/math/map2d", __LINE__);
    a.archiveInt32(v.preFlag_);
    qf_archiveAffine(a, v.pre_);
    a.archiveInt32(v.postFlag_);
    qf_archiveAffine(a, v.post_);
    // The order sets how many coefficients the record holds, so it must be read and range-checked
    // before this loop indexes the array.
    const int used = qf_polyCoefficientCount(v.order_);
    for (int i = 1; i < used; ++i) a.archiveDouble(v.coefficients_[i]);
    if (a.isLoading()) *this = v;
}

int qc2DPolynomialMap::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2DPolynomialMap), nullptr, 0,
                           [&] { archiveFields(a); });
}

// --- Polynomial functions ----------------------------------------------------------------------

qc2Vect qf_polyEvaluate(const qc2Vect& p, const double* coefficients, int order) {
    const qn_Vec2 in{p.x, p.y};
    qn_Vec2 out;
    qf_throwIfError(qn_polyMapEval(coefficients, static_cast<std::uint32_t>(order), &in, &out));
    return {out.x, out.y};
}

int qf_polyCoefficientCount(int order) {
    // Each of the two outputs has (order + 1)(order + 2) / 2 terms, and one more entry covers the
    // unused index 0. Order 3 gives 5 * 4 + 1 = 21, so entries 1 to 20 are used.
    return (order + 2) * (order + 1) + 1;
}

int qf_polyEffectiveOrder(const double* coefficients, int order) {
    std::uint32_t out = 1;
    qf_throwIfError(
        qn_polyMapEffectiveOrder(coefficients, static_cast<std::uint32_t>(order), &out));
    return static_cast<int>(out);
}

// The caller provides ddx and ddy, which the numeric library fills; a failed status is thrown.
void qf_polyDerivatives(const double* coefficients, int order, double* ddx, double* ddy) {
    qf_throwIfError(
        qn_polyMapDerivatives(coefficients, static_cast<std::uint32_t>(order), ddx, ddy));
}

qc2XformLinear qc2XformLinear::fromPolynomialAt(const double* coefficients, int order,
                                                const qc2Vect& p, const double* ddx,
                                                const double* ddy) {
    // The affine approximation is taken at p, with the derivative arrays passed in by the caller
    // rather than computed here.
    const qn_Vec2 at{p.x, p.y};
    qn_Affine2 r;
    qf_throwIfError(
        qn_polyMapLinearApprox(coefficients, static_cast<std::uint32_t>(order), &at, ddx, ddy, &r));
    return fromAffineRecord(r);
}
