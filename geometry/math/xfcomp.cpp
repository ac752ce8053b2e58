/*
 * Maps points through a list of shared parts, taken from the back of the list to the front, each
 * part receiving the point that the one before it produced. Approximation makes the same walk and
 * multiplies the parts' local affine maps together. Inversion, the linearity test and the archive
 * form come from the qf_xformList templates, instantiated here for the 2D family. prepend,
 * invertInPlace and loading change parts_ itself, while compose, inverse and clone answer a new
 * object.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xflist.h>

qc2XformComposed::qc2XformComposed() {
    parts_.emplace_back(new qc2XformLinear());
}

qc2XformComposed::qc2XformComposed(const qc2XformBase& x, bool clone) {
    parts_.push_back(qf_xformHandle(x, clone));
}

qc2XformComposed::qc2XformComposed(const qc2XformBase& a, const qc2XformBase& b, bool cloneA,
                                   bool cloneB) {
    parts_.reserve(2);
    parts_.push_back(qf_xformHandle(a, cloneA));
    parts_.push_back(qf_xformHandle(b, cloneB));
}

void qc2XformComposed::prepend(const qc2XformBase& x, bool clone) {
    // With parts [A, B], prepending X gives [X, A, B], so p maps to X(A(B(p))).
    parts_.insert(parts_.begin(), qf_xformHandle(x, clone));
}

namespace {

using Inverter = qf_xformList::Inverter<qc2XformBase, qc2XformComposed>;
using Linearity = qf_xformList::Linearity<qc2XformBase, qc2XformComposed>;

// The chain rule over a list whose parts may share composed transforms. A linear composed part
// maps every point through one approximation, so it is worked out once; one that is not is
// worked out at each point it meets, as mapping a point through it is.
class Approximation {
  public:
    qc2XformLinear ofList(const qc2XformComposed& c, const qc2Vect& p) {
        qc2XformLinear r;
        qc2Vect q = p;
        for (auto it = c.parts().rbegin(); it != c.parts().rend(); ++it) {
            const qc2XformLinear li = of(*it, q);
            // The approximation stands in for the part itself here, which relies on the two
            // agreeing at q.
            q = li.mapPoint(q);
            // For [A, B] the first turn leaves r = B' taken at p, the second r = A'·B' with A'
            // taken at B(p).
            r = qc2XformLinear::product(li, r);
        }
        return r;
    }

  private:
    qc2XformLinear of(const qc2XformComposed::Part& part, const qc2Vect& q) {
        const qc2XformBase& x = *part;  // qcBadPointer when empty
        const auto* c = dynamic_cast<const qc2XformComposed*>(&x);
        if (!c) return x.linearApprox(q);
        // One held at one place only is met once.
        if (c->refCount() == 1) return ofList(*c, q);
        // Raw addresses serve as keys because the list being approximated holds its parts alive
        // for as long as this object is used.
        if (auto it = fixed_.find(c); it != fixed_.end()) return it->second;
        const qc2XformLinear r = ofList(*c, q);
        // A part that is not linear gives another result at another q, so keeping its r would be
        // wrong at the next place that holds it.
        if (linearity_.of(part)) fixed_.emplace(c, r);
        return r;
    }

    Linearity linearity_;
    std::unordered_map<const qc2XformComposed*, qc2XformLinear> fixed_;
};

}  // namespace

qc2XformHandle qc2XformComposed::withParts(std::vector<Part>&& parts) {
    return new qc2XformComposed(Share{}, std::move(parts));
}

void qc2XformComposed::invertInPlace() {
    // Built aside: a part that cannot be inverted must not leave the list half inverted.
    std::vector<Part> inverted = Inverter(&withParts).invertedList(*this);
    parts_.swap(inverted);
}

qc2Vect qc2XformComposed::mapPoint(const qc2Vect& p) const {
    qc2Vect q = p;
    // An empty list returns p unchanged; an empty part raises qcBadPointer when dereferenced.
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) q = (*it)->mapPoint(q);
    return q;
}

bool qc2XformComposed::isLinear() const {
    // A new Linearity for each call: its answers are keyed by address and must not outlive the
    // parts.
    return Linearity().ofList(*this);
}

qc2XformLinear qc2XformComposed::linearApprox(const qc2Vect& p) const {
    return Approximation().ofList(*this, p);
}

qc2XformHandle qc2XformComposed::compose(const qc2XformBase& other) const {
    // Cloned before the copy is allocated, so a clone that throws leaves nothing to free.
    Part appended = other.clone();
    auto* result = new qc2XformComposed(*this);
    // Owns the copy before push_back, which can throw while growing the vector.
    qc2XformHandle held(result);
    result->parts_.push_back(appended);
    return held;
}

qc2XformHandle qc2XformComposed::inverse() const {
    // The inverse of [A, B] is [B⁻¹, A⁻¹]: A, applied last, is undone first.
    return withParts(Inverter(&withParts).invertedList(*this));
}

qc2XformHandle qc2XformComposed::clone() const {
    return new qc2XformComposed(*this);
}

// --- Archive -----------------------------------------------------------------------------------

void qf_archiveXformList(qcArchive& a, std::vector<qc2XformHandle_const>& list) {
    qf_xformList::archive<qc2XformBase, qc2XformComposed>(a, list, nullptr, "geometry/math/xfcomp");
}

void qc2XformComposed::archiveFields(qcArchive& a) {
    qf_archiveXformBase(*this, a);
    // Passing this as owner lets loading refuse a record that leads back to this transform.
    qf_xformList::archive<qc2XformBase, qc2XformComposed>(a, parts_, this, "geometry/math/xfcomp");
}

int qc2XformComposed::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformComposed), "geometry/math/xfcomp", 81,
                           [&] { archiveFields(a); });
}

void qc2XformComposed::archiveBody(qcArchive& a, q_UInt8 version) {
    // Checked before the first field is read, so an unknown version leaves the parts as they were.
    if (version != 0) throw qcArchive::UnknownVersion("geometry/math/xfcomp", 81);
    archiveFields(a);
}
