#include <algorithm>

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
    parts_.insert(parts_.begin(), qf_xformHandle(x, clone));
}

void qc2XformComposed::invertInPlace() {
    std::reverse(parts_.begin(), parts_.end());
    for (Part& part : parts_) part = part->inverse();
}

qc2Vect qc2XformComposed::mapPoint(const qc2Vect& p) const {
    qc2Vect q = p;
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) q = (*it)->mapPoint(q);
    return q;
}

bool qc2XformComposed::isLinear() const {
    return std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p->isLinear(); });
}

qc2XformLinear qc2XformComposed::linearApprox(const qc2Vect& p) const {
    qc2XformLinear r;
    qc2Vect q = p;
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
        const qc2XformLinear li = (*it)->linearApprox(q);
        q = li.mapPoint(q);
        r = qc2XformLinear::product(li, r);
    }
    return r;
}

qc2XformHandle qc2XformComposed::compose(const qc2XformBase& other) const {
    Part appended = other.clone();
    auto* result = new qc2XformComposed(*this);
    qc2XformHandle held(result);
    result->parts_.push_back(appended);
    return held;
}

qc2XformHandle qc2XformComposed::inverse() const {
    auto* result = new qc2XformComposed(*this);
    qc2XformHandle held(result);
    result->invertInPlace();
    return held;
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
    qf_xformList::archive<qc2XformBase, qc2XformComposed>(a, parts_, this, "geometry/math/xfcomp");
}

int qc2XformComposed::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformComposed), "geometry/math/xfcomp", 81,
                           [&] { archiveFields(a); });
}

void qc2XformComposed::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version != 0) throw qcArchive::UnknownVersion("geometry/math/xfcomp", 81);
    archiveFields(a);
}
