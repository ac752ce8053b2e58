/*
 * Keeps a plane homography in one kernel-allocated perspective object and leaves the arithmetic to
 * the perspective library. Constructors obtain that object through newPerspective, and the
 * destructor gives it back. Mapping, linearisation and inversion pass it to library calls, whose
 * failing statuses are raised as exceptions. Archiving moves the nine elements through a temporary
 * qc3Matrix, on the same path for storing and loading.
 */
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/std/status.h>

namespace {

// A new perspective object, initialised as `init` says; nothing is left behind on failure.
template <class Init>
qip_Perspective* newPerspective(Init init) {
    qip_Perspective* p = nullptr;
    qf_throwIfError(qk_allocT(sizeof(qip_Perspective), &p));
    const qk_Status st = init(p);
    // The status is raised last: the throw leaves this function, and p would leak if it were still
    // allocated.
    if (qk_failed(st)) {
        qip_perspectiveRelease(p);
        qk_freeT(&p);
        qf_throwIfError(st);
    }
    return p;
}

qc3Matrix matrixOf(const double h[9]) {
    qc3Matrix m;
    // Row-major order: i = 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) m.setElement(i / 3, i % 3, h[i]);
    return m;
}

}  // namespace

qc2XformPerspective::qc2XformPerspective()
    : perspective_(
          newPerspective([](qip_Perspective* p) { return qip_perspectiveInitIdentity(p); })) {}

qc2XformPerspective::qc2XformPerspective(const qip_Perspective& perspective)
    : perspective_(newPerspective(
          [&](qip_Perspective* p) { return qip_perspectiveInitCopy(p, &perspective); })) {}

// The delegated constructor has finished before the body runs, so the destructor frees the object
// if an element access throws.
qc2XformPerspective::qc2XformPerspective(const qc3Matrix& h) : qc2XformPerspective() {
    for (int i = 0; i < 9; ++i) perspective_->h[i] = h.element(i / 3, i % 3);
}

qc2XformPerspective::qc2XformPerspective(const qc2XformPerspective& other)
    : qc2XformBase(other), perspective_(newPerspective([&](qip_Perspective* p) {
          return qip_perspectiveInitCopy(p, other.perspective_);
      })) {}

qc2XformPerspective::~qc2XformPerspective() {
    // The contents go before the block, because the release still needs the object's memory.
    qip_perspectiveRelease(perspective_);
    qk_freeT(&perspective_);
}

qc3Matrix qc2XformPerspective::matrix() const {
    return matrixOf(perspective_->h);
}

qc2Vect qc2XformPerspective::mapPoint(const qc2Vect& p) const {
    // The core's map, inline: this runs once per point.
    qn_Vec2 out{0, 0};  // qf_throwIfError returns only for success
    const qk_Status st = qip_perspectiveMapInline(perspective_, p.x, p.y, &out);
    if (qk_failed(st)) qf_throwIfError(st);
    return {out.x, out.y};
}

void qc2XformPerspective::mapPoints(const std::vector<qc2Vect>& in,
                                    std::vector<qc2Vect>& out) const {
    qf_mapPointList<qn_Vec2>(in, out, [this](std::int32_t n, const qn_Vec2* src, qn_Vec2* dst) {
        return qip_perspectiveMapPoints(perspective_, n, src, dst);
    });
}

bool qc2XformPerspective::isLinear() const {
    std::uint32_t affine = 0;
    qf_throwIfError(qip_perspectiveIsAffine(perspective_, &affine));
    return affine == 1;
}

qc2XformLinear qc2XformPerspective::linearApprox(const qc2Vect& p) const {
    const qn_Vec2 at{p.x, p.y};
    qn_Affine2 a;
    qf_throwIfError(qip_perspectiveLinearize(perspective_, &at, &a));
    return qc2XformLinear::fromAffineRecord(a);
}

qc2XformHandle qc2XformPerspective::compose(const qc2XformBase& other) const {
    return qf_composeGeneric(*this, other);
}

qc2XformHandle qc2XformPerspective::inverse() const {
    // The inverse is built in a stack object, so a singular matrix raises before a new transform
    // is allocated, and this one stays unchanged.
    qip_Perspective local;
    qf_throwIfError(qip_perspectiveInitIdentity(&local));
    // The local object owns nothing, so leaving by an exception releases all there is.
    const qk_Status st = qip_perspectiveInvert(perspective_, &local);
    qip_perspectiveRelease(&local);
    qf_throwIfError(st);
    return new qc2XformPerspective(local);
}

qc2XformHandle qc2XformPerspective::clone() const {
    // Goes through the constructor from a perspective object, so the base part starts fresh
    // instead of being copied from this one.
    return new qc2XformPerspective(*perspective_);
}

void qc2XformPerspective::archiveFields(qcArchive& a) {
    // The base part precedes the matrix in the archive; changing this order would break reading of
    // stored data.
    qf_archiveXformBase(*this, a);
    // Filled beforehand because storing writes these values out; loading replaces them.
    qc3Matrix m = matrixOf(perspective_->h);
    qf_archive3Matrix(a, m);
    // Both directions: the elements as moved; a loaded determinant is never used.
    for (int i = 0; i < 9; ++i) perspective_->h[i] = m.element(i / 3, i % 3);
}

int qc2XformPerspective::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc2XformPerspective), "geometry/math/xfpersp", 372,
                           [&] { archiveFields(a); });
}

void qc2XformPerspective::archiveBody(qcArchive& a, q_UInt8 version) {
    // The version is checked before a field is moved, so an unknown one leaves the transform as it
    // was.
    if (version != 0) throw qcArchive::UnknownVersion("geometry/math/xfpersp", 372);
    archiveFields(a);
}
