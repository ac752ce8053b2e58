/*
 * A composed transform is a list of parts applied from back to front: with parts {A, B} a point
 * goes through B first, then A. Mapping, linear approximation and inversion all depend on that
 * order. The methods compose, inverse and clone work on a copy of the list and leave this object
 * as it was. During loading, a per-thread stack of unfinished owners is checked before a record's
 * transform joins a list.
 */
#include "std/math/xfcomp.h"

#include <algorithm>
#include <limits>

#include "std/archive/context.h"
#include "std/math/xflinear.h"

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

// The front part is applied last, so x acts on the result of the existing parts; compose appends,
// so its argument acts before them.
void qc2XformComposed::prepend(const qc2XformBase& x, bool clone) {
    parts_.insert(parts_.begin(), qf_xformHandle(x, clone));
}

// Undoing the parts takes the opposite order as well as each inverse. With A adding 10 and B
// doubling, {A, B} maps 3 to 16; the new list subtracts 10, then halves, and gives 3 again.
void qc2XformComposed::invertInPlace() {
    std::reverse(parts_.begin(), parts_.end());
    // Replaces the handle and leaves the part it pointed to unchanged, since other lists may hold
    // that part.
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
        // Chain rule: each part is approximated at the point reached so far, not at p. In one
        // dimension, with parts {square, add 1} and p = 2, q is 3 when the square is met, so its
        // slope is 6, not 4.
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

namespace {

// The composed transforms whose part lists this thread is loading, innermost last. An object
// enters the archive's table before its body loads, so without this check a list could name
// its own owner and hold it for ever (mapping would recurse without end, and the failed load's
// deletion would meet its own reference).
thread_local std::vector<const qc2XformBase*> tLoading;

struct LoadingScope {
    explicit LoadingScope(const qc2XformBase* x) { tLoading.push_back(x); }
    ~LoadingScope() { tLoading.pop_back(); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
};

bool isLoading(const qc2XformBase* x) {
    return std::find(tLoading.begin(), tLoading.end(), x) != tLoading.end();
}

// Whether x or any transform it holds through composed parts is being loaded.
bool reachesLoading(const qc2XformBase* x) {
    std::vector<const qc2XformBase*> seen, pending{x};
    while (!pending.empty()) {
        const qc2XformBase* t = pending.back();
        pending.pop_back();
        // Null comes from an empty place in a list; a part shared by several lists is searched
        // once.
        if (!t || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        if (isLoading(t)) return true;
        seen.push_back(t);
        if (auto* c = dynamic_cast<const qc2XformComposed*>(t))
            for (const auto& part : c->parts()) pending.push_back(part.get());
    }
    return false;
}

}  // namespace

void qf_archiveXformList(qcArchive& a, std::vector<qc2XformHandle_const>& list) {
    qf_archiveVersionByte(a, nullptr, 0);
    if (a.isStoring()) {
        if (list.size() > std::numeric_limits<q_UInt32>::max())
            throw qcArchive::BadContent("std/math/xfcomp", __LINE__);
        q_UInt32 count = static_cast<q_UInt32>(list.size());
        a.archiveUInt32(count);
        for (const auto& part : list)
            a.archivePersistentPointer(const_cast<qc2XformBase*>(part.get()), nullptr);
        return;
    }
    q_UInt32 count = 0;
    a.archiveUInt32(count);
    // The announced count sizes nothing: the list grows with the records that actually arrive.
    std::vector<qc2XformHandle_const> loaded;
    for (q_UInt32 i = 0; i < count; ++i) {
        // Taken before the record is read, so that a newly created object can be told from a
        // reference to an earlier one.
        const std::size_t known = a.context().objectCount();
        qcPersistent* object = nullptr;
        a.archivePersistentPointer(nullptr, &object);
        auto* x = dynamic_cast<qc2XformBase*>(object);
        if (x && reachesLoading(x)) throw qcArchive::BadContent("std/math/xfcomp", __LINE__);
        // An object of another class that this record created belongs to nobody else.
        if (!x && object && a.context().objectCount() > known) delete object;
        loaded.emplace_back(x);
    }
    // Reached only after the last record; a throw above leaves the caller's list unchanged.
    list.swap(loaded);
}

void qc2XformComposed::archiveFields(qcArchive& a) {
    qf_archiveXformBase(*this, a);
    if (a.isLoading()) {
        // Covers the whole list load, nested bodies included, and is popped on a throw too.
        LoadingScope scope(this);
        qf_archiveXformList(a, parts_);
    } else {
        qf_archiveXformList(a, parts_);
    }
}

int qc2XformComposed::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformComposed), "std/math/xfcomp", 81,
                           [&] { archiveFields(a); });
}

// The version arrives already read, so it is checked before any field is touched.
void qc2XformComposed::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version != 0) throw qcArchive::UnknownVersion("std/math/xfcomp", 81);
    archiveFields(a);
}
