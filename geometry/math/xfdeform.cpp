/*
 * Wraps one numeric thin-plate spline, held in a kernel block, as a 2D transform. Calls convert
 * points to numeric vectors, run a qn_tps function and turn a failing status into an exception.
 * Reads go through withSpline, which locks while the spline is unsolved, since such a read may
 * solve it in place. Code that changes the contents of an existing spline calls noteState
 * afterwards, so that solved_ tells later reads whether they need the lock. Loading fits a new
 * spline to the stored points, then applies the stored use flags through update.
 */
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

namespace {

// A kernel block for one spline, freed unless released: a constructor that fails leaves
// nothing behind.
class SplineBlock {
  public:
    SplineBlock() {
        void* block = nullptr;
        // A throw here leaves the constructor unfinished, so the destructor does not run and no
        // block is held yet.
        qf_throwIfError(qk_alloc(sizeof(qn_ThinPlateSpline), &block));
        spline_ = static_cast<qn_ThinPlateSpline*>(block);
    }
    ~SplineBlock() {
        // Reached with a block only when init did not succeed; after release() the pointer is null
        // and nothing is freed.
        if (spline_) qk_freeT(&spline_);
    }
    SplineBlock(const SplineBlock&) = delete;
    SplineBlock& operator=(const SplineBlock&) = delete;
    qn_ThinPlateSpline* get() const noexcept { return spline_; }
    qn_ThinPlateSpline* release() noexcept {
        qn_ThinPlateSpline* s = spline_;
        spline_ = nullptr;
        return s;
    }

  private:
    qn_ThinPlateSpline* spline_ = nullptr;
};

// Initialises a new block's spline through `init` and hands the block over.
template <class Init>
qn_ThinPlateSpline* newSpline(Init init) {
    // The block is raw memory until init has filled it, so it is released to the caller only after
    // init's status was checked.
    SplineBlock block;
    qf_throwIfError(init(block.get()));
    return block.release();
}

std::vector<qn_Vec2> toNumeric(const std::vector<qc2Vect>& points) {
    std::vector<qn_Vec2> out;
    out.reserve(points.size());
    for (const qc2Vect& p : points) out.push_back({p.x, p.y});
    return out;
}

std::vector<qc2Vect> fromNumeric(const qn_Vec2* points, std::int32_t n) {
    std::vector<qc2Vect> out;
    // A negative n would become a huge size_t, so it reserves nothing; the loop then makes no turn
    // and points is not read.
    out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::int32_t i = 0; i < n; ++i) out.emplace_back(points[i].x, points[i].y);
    return out;
}

// A point count as the numeric core's 32-bit count; more pairs than it holds are bad params.
std::int32_t pointCount(std::size_t n) {
    // Compared at full width before the narrowing cast: 2147483644 points pass, 2147483645 throw.
    if (n > static_cast<std::size_t>(INT32_MAX - 3))
        throw qc2XformDeformDefs::BadParams(L"Too many points");
    return static_cast<std::int32_t>(n);
}

}  // namespace

// solved_ keeps its initial true, so reads of the empty spline take no lock.
qc2XformDeform::qc2XformDeform() : spline_(newSpline(qn_tpsInit)) {}

qc2XformDeform::qc2XformDeform(const qc2XformDeform& other) : qc2XformBase(other) {
    // The copy is made inside withSpline so that a stale source cannot be solved by another thread
    // halfway through. The mutex and solved_ are not copied; noteState sets the new object's flag
    // from the copied spline.
    spline_ = other.withSpline([](const qn_ThinPlateSpline& s) {
        return newSpline([&](qn_ThinPlateSpline* d) { return qn_tpsInitCopy(d, &s); });
    });
    noteState();
}

// The given spline is read without a lock, so the caller must keep it unchanged during the copy.
qc2XformDeform::qc2XformDeform(const qn_ThinPlateSpline& spline)
    : spline_(newSpline([&](qn_ThinPlateSpline* d) { return qn_tpsInitCopy(d, &spline); })) {
    noteState();
}

qc2XformDeform::qc2XformDeform(const std::vector<qc2Vect>& toPoints,
                               const std::vector<qc2Vect>& fromPoints, double smoothness) {
    if (toPoints.size() != fromPoints.size())
        throw qc2XformDeformDefs::BadParams(
            L"The size of vectors toPoints and fromPoints must be the same");
    const std::int32_t n = pointCount(fromPoints.size());
    const std::vector<qn_Vec2> targets = toNumeric(toPoints), sources = toNumeric(fromPoints);
    // Only the lengths and the count are checked above; the numeric init judges the smoothness and
    // the minimum number of pairs, and its status is thrown by newSpline.
    spline_ = newSpline([&](qn_ThinPlateSpline* s) {
        return qn_tpsInitFromPoints(s, targets.data(), sources.data(), n, smoothness);
    });
    noteState();
}

qc2XformDeform::~qc2XformDeform() {
    // The spline's own storage goes first, because releasing it needs the block that the next line
    // frees.
    qn_tpsRelease(spline_);
    qk_freeT(&spline_);
}

bool qc2XformDeform::hasPrecomputedSolution() const {
    return withSpline([](const qn_ThinPlateSpline& s) { return s.inverse.rows != nullptr; });
}

void qc2XformDeform::update(const std::vector<qc2Vect>& toPoints, const std::vector<int>& corr) {
    // A stale spline has no solution yet, and this never computes one.
    if (spline_->inverse.rows == nullptr)
        throw qc2XformDeformDefs::BadParams(L"precompute must be called before update is called");
    const std::size_t n = static_cast<std::size_t>(spline_->n);
    if (toPoints.size() != n)
        throw qc2XformDeformDefs::BadParams(
            L"toPoints must have the same length as the point sets used to construct this xform.");
    if (corr.size() != n)
        throw qc2XformDeformDefs::BadParams(
            L"corr must have the same length as the point sets used to construct this xform.");
    const std::vector<qn_Vec2> targets = toNumeric(toPoints);
    // The numeric call reads 32-bit flags through a pointer, so the ints are copied into a vector
    // of exactly that type.
    const std::vector<std::int32_t> flags(corr.begin(), corr.end());
    const qk_Status st = qn_tpsUpdateTargets(spline_, targets.data(), flags.data());
    // Before the throw: a failed update may still have changed the spline's valid field, and
    // solved_ must match it, or a later read could skip the lock it needs.
    noteState();
    qf_throwIfError(st);
}

qc2Vect qc2XformDeform::mapPoint(const qc2Vect& p) const {
    const qn_Vec2 in{p.x, p.y};
    qn_Vec2 out;
    // The lambda takes the spline as non-const because the first map of a stale one solves it. out
    // has no value until the call succeeds, so the status is checked before it is read.
    qf_throwIfError(
        withSpline([&](qn_ThinPlateSpline& s) { return qn_tpsMapPoint(&s, &in, &out); }));
    return {out.x, out.y};
}

void qc2XformDeform::mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const {
    qf_mapPointList<qn_Vec2>(in, out, [this](std::int32_t n, const qn_Vec2* src, qn_Vec2* dst) {
        // One withSpline spans the whole run of n points, so a stale spline costs one lock for the
        // run, not one for each point.
        return withSpline([&](qn_ThinPlateSpline& s) { return qn_tpsMapPoints(&s, n, src, dst); });
    });
}

bool qc2XformDeform::isLinear() const {
    std::uint32_t affine = 0;
    qf_throwIfError(withSpline([&](qn_ThinPlateSpline& s) { return qn_tpsIsAffine(&s, &affine); }));
    // The function's return value is its status; the answer itself arrives in affine.
    return affine == 1;
}

qc2XformLinear qc2XformDeform::linearApprox(const qc2Vect& p) const {
    const qn_Vec2 at{p.x, p.y};
    qn_Affine2 r;
    qf_throwIfError(
        withSpline([&](qn_ThinPlateSpline& s) { return qn_tpsLinearApprox(&s, &at, &r); }));
    return qc2XformLinear::fromAffineRecord(r);
}

qc2XformHandle qc2XformDeform::compose(const qc2XformBase& other) const {
    return qf_composeGeneric(*this, other);
}

qc2XformHandle qc2XformDeform::inverse() const {
    auto* result = new qc2XformDeform();
    // The handle owns the new transform from here, so a failed inversion deletes it on the way
    // out.
    qc2XformHandle held(result);
    qf_throwIfError(
        withSpline([&](const qn_ThinPlateSpline& s) { return qn_tpsInvert(&s, result->spline_); }));
    // The default constructor left solved_ true, but the spline just written is stale. Without
    // this, threads sharing the inverse would solve it at the same time with no lock.
    result->noteState();
    return held;
}

qc2XformHandle qc2XformDeform::clone() const {
    return new qc2XformDeform(*this);
}

double qc2XformDeform::smoothness() const {
    return withSpline([](const qn_ThinPlateSpline& s) { return s.smoothness; });
}

std::vector<qc2Vect> qc2XformDeform::toPoints() const {
    return withSpline([](const qn_ThinPlateSpline& s) { return fromNumeric(s.targets, s.n); });
}

std::vector<qc2Vect> qc2XformDeform::fromPoints() const {
    return withSpline([](const qn_ThinPlateSpline& s) { return fromNumeric(s.sources, s.n); });
}

std::vector<int> qc2XformDeform::corr() const {
    return withSpline([](const qn_ThinPlateSpline& s) {
        // With no points the flags pointer is not touched.
        return s.n > 0 ? std::vector<int>(s.flags, s.flags + s.n) : std::vector<int>();
    });
}

// --- Archive -----------------------------------------------------------------------------------

void qc2XformDeform::archiveFields(qcArchive& a) {
    qf_archiveXformBase(*this, a);
    if (a.isStoring()) {
        double smoothness = 0;
        std::vector<qc2Vect> to, from;
        std::vector<int> flags;
        // One withSpline call takes all four values, so they belong to the same state, and the
        // lock is no longer held when the archive is written.
        withSpline([&](const qn_ThinPlateSpline& s) {
            smoothness = s.smoothness;
            to = fromNumeric(s.targets, s.n);
            from = fromNumeric(s.sources, s.n);
            if (s.n > 0) flags.assign(s.flags, s.flags + s.n);
        });
        // The order smoothness, targets, sources, flags is the stored format; the loading branch
        // below must read the same sequence.
        a.archiveDouble(smoothness);
        qf_archive2VectVector(a, to);
        qf_archive2VectVector(a, from);
        qf_archiveIntVector(a, flags);
        return;
    }
    double smoothness = 0;
    std::vector<qc2Vect> to, from;
    std::vector<int> flags;
    // Read into locals, so an archive that fails partway leaves the spline as it was.
    a.archiveDouble(smoothness);
    qf_archive2VectVector(a, to);
    qf_archive2VectVector(a, from);
    qf_archiveIntVector(a, flags);
    // All three must be empty: 0 targets with 4 sources goes on to the fit, which refuses the
    // unequal lengths. The negated comparison below also catches a NaN smoothness.
    if (to.empty() && from.empty() && flags.empty()) {
        // What a default transform (and every clone, inverse or composition holding one)
        // stores: the empty spline with the stored smoothness, which must still be valid.
        if (!(smoothness >= 0)) qf_throwIfError(qn_kTpsBadSmoothness);
        qf_throwIfError(qn_tpsClear(spline_));
        // Set after the clear, so the stored value is the one that remains.
        spline_->smoothness = smoothness;
        noteState();
        return;
    }
    // Fitted aside with every pair, so points that cannot be fitted throw before this object's
    // spline changes.
    const qc2XformDeform fitted(to, from, smoothness);
    qf_throwIfError(qn_tpsAssign(spline_, fitted.spline_));
    // update has its own noteState, but its length checks can throw before reaching it.
    noteState();
    // Needs the solution that the fit has just computed. Flags {1, 0, 1, 1} leave the second pair
    // out, and a flag count other than the number of pairs raises BadParams.
    update(to, flags);
}

int qc2XformDeform::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformDeform), "geometry/math/xfdeform", 242,
                           [&] { archiveFields(a); });
}

void qc2XformDeform::archiveBody(qcArchive& a, q_UInt8 version) {
    // An unknown version is refused before any field is read.
    if (version != 0) throw qcArchive::UnknownVersion("geometry/math/xfdeform", 242);
    archiveFields(a);
}
