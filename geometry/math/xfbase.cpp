#include <mutex>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/xfbase.h>
#include <tqx/geometry/math/xfcache.h>
#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/geometry/math/xfpoly.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/xform_errors.h>

void qf_archiveXformBase(qc2XformBase& x, qcArchive& a) {
    qf_archiveLevel(a, &x, sizeof(qc2XformBase), "geometry/math/xfbase", 27,
                    [&] { x.qcPersistent::archive(a); });
}

void qc2XformBase::mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const {
    if (&in != &out && out.size() != in.size()) out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = mapPoint(in[i]);
}

qc2XformHandle_const qf_xformHandle(const qc2XformBase& x, bool clone) {
    if (clone) return x.clone();
    return qc2XformHandle_const(&x);
}

qc2XformHandle qf_composeGeneric(const qc2XformBase& a, const qc2XformBase& b) {
    return new qc2XformComposed(a, b, true, true);
}

namespace {

// Never destroyed: exit steps and static objects destroyed after them may still ask for it.
qc2XformHandle_const& identitySlot() {
    static auto* slot = new qc2XformHandle_const();
    return *slot;
}
// The slot is read by every new transform cache, on any thread, and emptied by an exit step
// while the application's other threads may still make pel buffers.
std::mutex& identityLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

void releaseIdentity() {
    qc2XformHandle_const released;
    {
        std::lock_guard<std::mutex> guard(identityLock());
        released = identitySlot();
        identitySlot() = nullptr;
    }
}

}  // namespace

qc2XformHandle_const qf_identityXform() {
    std::lock_guard<std::mutex> guard(identityLock());
    qc2XformHandle_const& slot = identitySlot();
    if (slot.isNull()) {
        slot = new qc2XformLinear();
        static const bool registered = (tqx::startup::registerAtExit(&releaseIdentity), true);
        (void)registered;
    }
    return slot;
}

// --- Start-up rows of the transform classes ------------------------------------------------------
// Each row registers one run of the registry's list; the start-up table puts them in place among
// the rows of the other subsystems.

// The math and 2D-transform errors.
void qf_registerTransformErrorTypes() {
    qf_registerPersistentClass<qcMathError::Singular>();
    qf_registerPersistentClass<qcMathError::NullVector>();
    qf_registerPersistentClass<qcMathError::DivisionByZero>();
    qf_registerPersistentClass<qc2XformDefs::NotImplemented>();
}

// The deformation and the calibration transforms with their errors.
void qf_registerDeformAndCalibTypes() {
    qf_registerPersistentClass<qc2XformDeformDefs::BadParams>();
    qf_registerPersistentClass<qc2XformDeform>();
    qf_registerPersistentClass<qc2XformCalib2Defs::BadParams>();
    qf_registerPersistentClass<qc2XformCalib2Defs::MapsToInfinity>();
    qf_registerPersistentClass<qc2XformCalib2Defs::NumericalError>();
    qf_registerPersistentClass<qc2XformCalib2Defs::InsufficientPoints>();
    qf_registerPersistentClass<qc2XformCalib2Defs::NotImplemented>();
    qf_registerPersistentClass<qc2XformCalib2>();
}

// The linear transform, then its block pool, then the shared identity (so at exit the identity is
// released first and the pool marked for release after).
void qf_initLinearTransformClass() {
    qf_registerPersistentClass<qc2XformLinear>();
    qc2XformLinear::pool();
    qf_identityXform();
}

// The composed and the polynomial transforms, and the 2D maps with their errors.
void qf_registerComposedPolyAndMapTypes() {
    qf_registerPersistentClass<qc2XformComposed>();
    qf_registerPersistentClass<qc2XformPoly::BadParams>();
    qf_registerPersistentClass<qc2XformPoly::IllDefined>();
    qf_registerPersistentClass<qc2XformPoly>();
    qf_registerPersistentClass<qc2DPolynomialMap>();
    qf_registerPersistentClass<qc2DMap::notValid>();
    qf_registerPersistentClass<qc2DLinearMap::notValidFit>();
    qf_registerPersistentClass<qc2DLinearMap>();
}

// The perspective family and class: the last registrations of all.
void qf_registerPerspectiveTypes() {
    qf_registerPersistentClass<qc2XformPerspectiveDefs::BadParams>();
    qf_registerPersistentClass<qc2XformPerspectiveDefs::NumericalError>();
    qf_registerPersistentClass<qc2XformPerspective>();
}

// --- The transform cache -----------------------------------------------------------------------

qc2XformCache::qc2XformCache() : xform_(qf_identityXform()), inverse_(xform_) {}

void qc2XformCache::install(qc2XformHandle_const x, qc2XformHandle_const inverse) {
    const bool linear = x->isLinear();
    if (linear) linearForm_ = x->linearApprox(qc2Vect(0, 0));
    xform_ = x;
    inverse_ = inverse;
    linear_ = linear;
}

void qc2XformCache::setTransform(const qc2XformBase& x) {
    install(x.clone(), nullptr);
}

void qc2XformCache::setInverseOf(const qc2XformHandle_const& h, bool cloneH) {
    const qc2XformBase& known = *h;  // qcBadPointer when empty
    install(known.inverse(), qf_xformHandle(known, cloneH));
}
