#include <new>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfpoly.h>
#include <tqx/std/startup/internal/rows.h>

qc2XformLinear& qc2XformLinear::operator=(const qc2XformLinear& other) noexcept {
    if (registered) unregisterFromArchives();
    value_ = other.value_;
    return *this;
}

void qc2XformLinear::mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const {
    if (&in != &out && out.size() != in.size()) out.resize(in.size());
    const qc2Affine a = value_;
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = a.mapPoint(in[i]);
}

qc2XformLinear qc2XformLinear::linearApprox(const qc2Vect&) const {
    return *this;
}

qc2XformHandle qc2XformLinear::compose(const qc2XformBase& other) const {
    if (other.isLinear()) return new qc2XformLinear(product(*this, other.linearApprox({0, 0})));
    // A polynomial transform absorbs this one as its output part.
    if (auto* poly = dynamic_cast<const qc2XformPoly*>(&other)) {
        auto* result = new qc2XformPoly(*poly);
        qc2XformHandle held(result);
        result->applyLinearAfter(*this);
        return held;
    }
    return qf_composeGeneric(*this, other);
}

qc2XformHandle qc2XformLinear::inverse() const {
    // Computed before a block is taken: a singular matrix allocates nothing.
    return new qc2XformLinear(constructInverse(*this));
}

qc2XformHandle qc2XformLinear::clone() const {
    return new qc2XformLinear(*this);
}

void qc2XformLinear::archiveFields(qcArchive& a) {
    qf_archiveXformBase(*this, a);
    qf_archiveAffineData(a, value_);
}

int qc2XformLinear::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformLinear), "geometry/math/xflinear", 51,
                           [&] { archiveFields(a); });
}

void qc2XformLinear::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version != 0) throw qcArchive::UnknownVersion("geometry/math/xflinear", 51);
    archiveFields(a);
}

// --- The block pool ----------------------------------------------------------------------------

namespace {

void releasePoolAtExit() {
    qc2XformLinear::pool().releaseAtExit();
}

}  // namespace

std::atomic<qcBlockPool*> qc2XformLinear::pool_{nullptr};

qcBlockPool& qc2XformLinear::makePool() {
    // Never destroyed: a transform released after the exit steps still returns its block, and
    // one made after the pool gave its chunks back carves a new chunk.
    static qcBlockPool* const instance = [] {
        auto* p = new qcBlockPool(sizeof(qc2XformLinear), 256, "LEAKqc2XformLinear");
        tqx::startup::registerAtExit(&releasePoolAtExit);
        return p;
    }();
    pool_.store(instance, std::memory_order_release);
    return *instance;
}
