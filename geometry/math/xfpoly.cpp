/*
 * Maps 2D points through an optional linear part, a polynomial and a second optional linear part,
 * and keeps that chain in its shortest form as parts are added, swapped or loaded. The order, the
 * offsets and the derivative blocks are worked out in setPolynomials(); the constructor, inverse()
 * and the loading of version 0 go through it, and each sets storedOrder_ or copies it first. With
 * order 1, mapping, approximation and composition use pre_ alone and look at neither flag.
 * compose(), inverse() and clone() build new objects and leave this one as it was.
 */
#include <algorithm>

#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/vector.h>
#include <tqx/geometry/math/xfpoly.h>
#include <tqx/numeric/qn_polymap.h>
#include <tqx/std/status.h>

qmDefineException(qc2XformPoly::BadParams, 0x10000F38)
    qmDefineArchiveLevel(qc2XformPoly::BadParams, qc2XformDefs::Errors)
        qmDefineException(qc2XformPoly::IllDefined, 0x10000F39)
            qmDefineArchiveLevel(qc2XformPoly::IllDefined, qc2XformDefs::Errors)

                namespace {
    int slots(int order) {
        return qf_polyCoefficientCount(order);
    }

    // Must hold before an order goes to slots(), because block sizes and offsets are computed from
    // the result.
    bool orderInRange(q_Int64 order) {
        return order >= 1 && order <= qc2DPolynomialMap::kMaxOrder;
    }

}  // namespace

qc2XformPoly::qc2XformPoly() = default;

qc2XformPoly::qc2XformPoly(int storedOrder, const std::vector<double>& forward,
                           const std::vector<double>& inverse) {
    if (!orderInRange(storedOrder)) throw IllDefined();
    // Set before the call: setPolynomials() takes from storedOrder_ how many values each array
    // must have.
    storedOrder_ = storedOrder;
    setPolynomials(forward, inverse);
}

void qc2XformPoly::setPolynomials(const std::vector<double>& forward,
                                  const std::vector<double>& inverse) {
    if (!orderInRange(storedOrder_)) throw IllDefined();
    const std::size_t stored = static_cast<std::size_t>(slots(storedOrder_));
    if (forward.size() < stored || inverse.size() < stored) throw IllDefined();
    // One order serves both polynomials, so the larger one wins and the other keeps zeros in its
    // upper slots. A forward polynomial of order 2 with an inverse of order 3 gives n = 3.
    const int n = std::max(qf_polyEffectiveOrder(forward.data(), storedOrder_),
                           qf_polyEffectiveOrder(inverse.data(), storedOrder_));
    if (n > 1) {
        const int c = slots(n), d = slots(n - 1);
        // Built aside and swapped in once the derivatives are done, so a failed allocation leaves
        // the old coefficients and offsets in step. For n = 3, c is 21 and d is 13: the vector has
        // 68 values, with the inverse at 21, the x derivatives at 42 and the y derivatives at 55.
        std::vector<double> v(static_cast<std::size_t>(2 * (c + d)), 0.0);
        std::copy(forward.begin(), forward.begin() + c, v.begin());
        std::copy(inverse.begin(), inverse.begin() + c, v.begin() + c);
        qf_polyDerivatives(v.data(), n, v.data() + 2 * c, v.data() + 2 * c + d);
        coefficients_.swap(v);
        order_ = n;
        inverseOffset_ = c;
        dxOffset_ = 2 * c;
        dyOffset_ = 2 * c + d;
        return;
    }
    // An order 1 polynomial is affine and equals its linear approximation at any point, so the
    // origin will do. Only the forward array counts here: inverse() of an order 1 object inverts
    // pre_ instead of using a second polynomial.
    const qc2XformLinear j =
        qc2XformLinear::fromPolynomialAt(forward.data(), 1, qc2Vect(0, 0), nullptr, nullptr);
    // In product(a, b) the right factor is applied first, so the result is post after polynomial
    // after pre.
    qc2XformLinear p = hasPre_ ? qc2XformLinear::product(j, pre_) : j;
    if (hasPost_) p = qc2XformLinear::product(post_, p);
    pre_ = p;
    // Both parts are now inside pre_; a flag left set would describe a part that has already been
    // folded in.
    hasPre_ = false;
    hasPost_ = false;
    post_ = qc2XformLinear();
    coefficients_.clear();
    order_ = 1;
    inverseOffset_ = dxOffset_ = dyOffset_ = -1;
}

// For order 1 the whole transform is pre_, so L multiplies it from the left; for higher orders L
// can only join the part behind the polynomial.
void qc2XformPoly::applyLinearAfter(const qc2XformLinear& L) {
    if (order_ == 1) {
        pre_ = qc2XformLinear::product(L, pre_);
    } else if (!hasPost_) {
        // Assigned, not multiplied: while hasPost_ is false, post_ may still hold a leftover
        // value, as it can after inverse().
        post_ = L;
        hasPost_ = true;
    } else {
        post_ = qc2XformLinear::product(L, post_);
    }
}

void qc2XformPoly::applyLinearBefore(const qc2XformLinear& L) {
    // A higher order without a pre part takes L as it is, since pre_ may hold a leftover that must
    // not enter the product. For order 1 pre_ is valid although hasPre_ is false, hence the test
    // of both.
    if (order_ != 1 && !hasPre_) {
        pre_ = L;
        hasPre_ = true;
    } else {
        pre_ = qc2XformLinear::product(pre_, L);
    }
}

qc2Vect qc2XformPoly::mapPoint(const qc2Vect& p) const {
    if (order_ == 1) return pre_.mapPoint(p);
    const qc2Vect q = hasPre_ ? pre_.mapPoint(p) : p;
    // One record serves as input and output of the evaluation.
    qn_Vec2 r{q.x, q.y};
    // Straight to the core: evaluation fails only for orders this object never holds.
    const qk_Status st =
        qn_polyMapEval(coefficients_.data(), static_cast<std::uint32_t>(order_), &r, &r);
    if (qk_failed(st)) qf_throwIfError(st);
    return hasPost_ ? post_.mapPoint(qc2Vect(r.x, r.y)) : qc2Vect(r.x, r.y);
}

qc2XformLinear qc2XformPoly::linearApprox(const qc2Vect& p) const {
    if (order_ == 1) return pre_;
    // The polynomial sees the point after pre, so its derivatives must be taken at q, not at p.
    const qc2Vect q = hasPre_ ? pre_.mapPoint(p) : p;
    const double* c = coefficients_.data();
    qc2XformLinear j = qc2XformLinear::fromPolynomialAt(c, order_, q, c + dxOffset_, c + dyOffset_);
    // Chain rule: the approximation at q is multiplied by pre on the right and post on the left,
    // the same order in which mapPoint() applies them.
    if (hasPre_) j = qc2XformLinear::product(j, pre_);
    if (hasPost_) j = qc2XformLinear::product(post_, j);
    return j;
}

qc2XformHandle qc2XformPoly::compose(const qc2XformBase& other) const {
    if (order_ == 1) return pre_.compose(other);
    // A non-linear other cannot be folded into a linear part, so the generic composition takes
    // over.
    if (!other.isLinear()) return qf_composeGeneric(*this, other);
    // A linear transform is its own approximation everywhere, so the point passed does not matter.
    const qc2XformLinear l = other.linearApprox(qc2Vect(0, 0));
    auto* result = new qc2XformPoly(*this);
    // The handle takes the copy before the next call, so an exception there does not leak it.
    qc2XformHandle held(result);
    result->applyLinearBefore(l);
    return held;
}

std::vector<double> qc2XformPoly::block(int which) const {
    // The blocks hold C(order) values; the rest of a C(storedOrder) array is 0, which is exact
    // because the order is the larger effective order of the two polynomials.
    const int c = slots(order_);
    // Padded because setPolynomials() refuses arrays shorter than C(storedOrder). With order 2 and
    // stored order 4, 13 values are copied and the other 18 stay 0.
    std::vector<double> out(static_cast<std::size_t>(std::max(slots(storedOrder_), c)), 0.0);
    const auto from = coefficients_.begin() + (which == 0 ? 0 : inverseOffset_);
    std::copy(from, from + c, out.begin());
    return out;
}

qc2XformHandle qc2XformPoly::inverse() const {
    if (order_ == 1) return new qc2XformLinear(qc2XformLinear::constructInverse(pre_));
    auto* result = new qc2XformPoly(*this);
    qc2XformHandle held(result);
    // The inverse of post after P after pre is inverse pre after inverse P after inverse post, so
    // each linear part changes sides as it is inverted. The sources are this object's fields,
    // which the copy does not overwrite.
    result->hasPre_ = hasPost_;
    if (hasPost_) result->pre_ = qc2XformLinear::constructInverse(post_);
    result->hasPost_ = hasPre_;
    if (hasPre_) result->post_ = qc2XformLinear::constructInverse(pre_);
    // The old inverse becomes the forward polynomial, and the derivative blocks are computed anew
    // for it.
    result->setPolynomials(block(1), block(0));
    return held;
}

qc2XformHandle qc2XformPoly::clone() const {
    return new qc2XformPoly(*this);
}

// --- Archive -----------------------------------------------------------------------------------

int qc2XformPoly::archive(qcArchive& a) {
    if (qf_archiveVisited(this, sizeof(qc2XformPoly))) return 1;
    q_UInt8 version = 1;
    a.archiveUInt8(version);
    archiveBody(a, version);
    qf_archiveMarkVisited(this, sizeof(qc2XformPoly));
    return 0;
}

void qc2XformPoly::archiveBody(qcArchive& a, q_UInt8 version) {
    // Storing always writes the current layout.
    if (version > 1 || (a.isStoring() && version != 1))
        throw qcArchive::UnknownVersion("geometry/math/xfpoly", 166);
    qf_archiveXformBase(*this, a);
    // A flag travels as one byte; on loading, any value other than 0 reads as true.
    const auto flag = [&](bool& f) {
        q_UInt8 b = f ? 1 : 0;
        a.archiveUInt8(b);
        f = b != 0;
    };
    const auto word = [&](q_Int32& v) {
        q_UInt32 u = static_cast<q_UInt32>(v);
        a.archiveUInt32(u);
        v = static_cast<q_Int32>(u);
    };
    // The order of these calls is the version 1 layout and must match the loading branch below
    // call for call.
    if (a.isStoring()) {
        word(order_);
        word(storedOrder_);
        qf_archiveDoubleVector(a, coefficients_);
        word(inverseOffset_);
        word(dxOffset_);
        word(dyOffset_);
        flag(hasPre_);
        a.archiveObject(pre_);
        flag(hasPost_);
        a.archiveObject(post_);
        return;
    }
    // Loading fills a fresh object, checked whole before this one takes its fields.
    qc2XformPoly v;
    std::vector<double> forward, inverse;
    word(v.order_);
    if (version == 1) {
        word(v.storedOrder_);
        qf_archiveDoubleVector(a, v.coefficients_);
        word(v.inverseOffset_);
        word(v.dxOffset_);
        word(v.dyOffset_);
    } else {
        // Version 0 holds two separate arrays and no stored order or offsets, so the arrays are
        // read with the order itself.
        qf_archiveDoubleVector(a, forward);
        qf_archiveDoubleVector(a, inverse);
        v.storedOrder_ = v.order_;
    }
    flag(v.hasPre_);
    a.archiveObject(v.pre_);
    flag(v.hasPost_);
    a.archiveObject(v.post_);

    // Every read that mapping and the approximation make must lie inside the vector.
    if (!orderInRange(v.order_) || !orderInRange(v.storedOrder_) || v.order_ > v.storedOrder_)
        throw IllDefined();
    if (version == 0) {
        // Runs after both linear parts are loaded, because an order 1 result folds them into pre_.
        v.setPolynomials(forward, inverse);
    } else if (v.order_ > 1) {
        // The order is already known to be in range, so the sizes can be computed from it. Order 1
        // skips this check since mapping then reads no coefficients.
        const int c = slots(v.order_), d = slots(v.order_ - 1);
        if (v.coefficients_.size() != static_cast<std::size_t>(2 * (c + d)) ||
            v.inverseOffset_ != c || v.dxOffset_ != 2 * c || v.dyOffset_ != 2 * c + d)
            throw IllDefined();
    }
    *this = v;
}
