#include <cstddef>
#include <typeinfo>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/geometry/math/xfpersp.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_scoped_handle.h>
#include <tqx/numeric/qn_tps.h>
#include <tqx/perspective/qip_perspective.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

namespace {

// A numeric 2D transform object of the wrapper kind: the common start, then the wrapped
// transform, on which the wrapper holds one reference of its own.
struct Wrapper {
    qn_Xform2d base;
    qc2XformBase* transform;
};

static_assert(offsetof(Wrapper, base) == 0 && offsetof(Wrapper, transform) == sizeof(qn_Xform2d) &&
                  sizeof(Wrapper) == sizeof(qn_Xform2d) + sizeof(void*),
              "a wrapper is the common start and one pointer");

using Traits = qcHandleTraits<qc2XformBase>;

// Constants: tables that every wrapper shares are never written while objects use them.
const qn_Xform2dOps kWrapperOps = {qf_numericWrapperMapPoint,     qf_numericWrapperIsLinear,
                                   qf_numericWrapperLinearApprox, qf_numericWrapperCompose,
                                   qf_numericWrapperInvert,       qf_numericWrapperClone};
const qk_ObjectTable kWrapperType = {qf_numericWrapperDestroy, qk_objectAddRefAtomic,
                                     qk_objectReleaseAtomic};
const qk_ObjectDescriptor kWrapperDescriptor = {0, nullptr, &kWrapperType};

const qc2XformBase& wrapped(qn_Xform2d* context) {
    return *reinterpret_cast<Wrapper*>(context)->transform;
}

using HandleInit = qk_Status (*)(qk_Handle*, qk_Object*);

// Wraps `held`, a new transform no one else holds, into a new handle. The block is complete
// before the handle is given it; on failure it is freed and nothing is stored.
void wrapNew(const qc2XformHandle& held, qk_Handle* numeric, HandleInit init) {
    if (held.isNull()) throw qcBadPointer();
    void* block = nullptr;
    qf_throwIfError(qk_alloc(sizeof(Wrapper), &block));
    auto* w = static_cast<Wrapper*>(block);
    qk_Status st = qn_xform2dInit(&w->base, &kWrapperOps, &kWrapperDescriptor);
    if (qk_failed(st)) {
        qk_free(&block);
        qf_throwIfError(st);
    }
    w->transform = held.get();
    Traits::incRef(w->transform);
    st = init(numeric, &w->base.header);
    if (qk_failed(st)) {
        Traits::decRef(w->transform);
        qk_free(&block);
        qf_throwIfError(st);
    }
}

// The result of a wrapper operation: a wrapper of `result` replaces what `out` held.
qk_Status storeWrapped(const qc2XformHandle& result, qk_Handle* out) {
    qk_Handle fresh = nullptr;
    wrapNew(result, &fresh, qk_handleInit);
    const qk_Status st = qk_handleAssign(out, fresh);
    const qk_Status released = qk_handleRelease(&fresh);
    return qk_failed(st) ? st : released;
}

// Runs a wrapper operation: no exception crosses into numeric code.
template <class F>
qk_Status guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return qk_kFailure;
    }
}

qc2XformHandle fromComposed(const qn_ComposedXform2d& composed) {
    const qn_Xform2dNode* node = composed.head;
    if (node == nullptr) return qc2XformHandle();
    const qc2XformHandle first = qf_xformFromNumeric(node->handle);
    if (first.isNull()) throw qcBadPointer();
    auto* c = new qc2XformComposed(*first, true);
    qc2XformHandle result(c);
    // The list applies its head first; the composed transform applies its last part first.
    for (node = node->next; node != nullptr; node = node->next) {
        const qc2XformHandle step = qf_xformFromNumeric(node->handle);
        if (step.isNull()) throw qcBadPointer();
        c->prepend(*step, true);
    }
    return result;
}

}  // namespace

const qn_Xform2dOps* qf_numericWrapperTable() {
    return &kWrapperOps;
}

const qc2XformBase* qf_numericWrapped(const qn_Xform2d* object) {
    if (object == nullptr || object->ops != &kWrapperOps) return nullptr;
    return reinterpret_cast<const Wrapper*>(object)->transform;
}

void qf_wrapXformForNumeric(const qc2XformBase& transform, qk_Handle* numeric) {
    wrapNew(transform.clone(), numeric, qk_refInit);
}

void qf_wrapXformCloneForNumeric(const qc2XformBase& transform, qk_Handle* numeric) {
    wrapNew(transform.clone(), numeric, qk_handleInit);
}

namespace {

// Every class but the exact linear one, apart so that its path keeps a small frame.
[[gnu::noinline]] void otherToNumeric(const qc2XformBase& transform, qk_Handle* numeric) {
    if (auto* l = dynamic_cast<const qc2XformLinear*>(&transform)) {
        qn_Affine2 record;
        l->affine().toRecord(record);
        qf_throwIfError(qn_xform2dCreateAffine(numeric, &record));
        return;
    }
    if (auto* c = dynamic_cast<const qc2XformCalib2*>(&transform)) {
        qf_throwIfError(c->cloneCalibrationTo(numeric));
        return;
    }
    if (auto* d = dynamic_cast<const qc2XformDeform*>(&transform)) {
        // The spline kind's clone is solved before it is handed out.
        qf_throwIfError(d->withSpline(
            [&](qn_ThinPlateSpline& s) { return qn_xform2dCloneToNewHandle(numeric, &s.base); }));
        return;
    }
    if (auto* p = dynamic_cast<const qc2XformPerspective*>(&transform)) {
        // The clone operation only reads the object it is given.
        auto* object = const_cast<qn_Xform2d*>(&p->perspective().base);
        qf_throwIfError(qn_xform2dCloneToNewHandle(numeric, object));
        return;
    }
    qf_wrapXformForNumeric(transform, numeric);
}

}  // namespace

void qf_xformToNumeric(const qc2XformBase& transform, qk_Handle* numeric) {
    // The exact class is tested first: views convert their linear client transform per frame,
    // and the full cast would cost a fifth of that trip.
    if (typeid(transform) != typeid(qc2XformLinear)) return otherToNumeric(transform, numeric);
    qn_Affine2 record;
    static_cast<const qc2XformLinear&>(transform).affine().toRecord(record);
    qf_throwIfError(qn_xform2dCreateAffine(numeric, &record));
}

namespace {

// Every kind but the plain affine one, apart so that the plain one's path keeps a small frame.
[[gnu::noinline]] qc2XformHandle fromOtherKind(const qk_Handle& numeric, const qn_Xform2d* object) {
    std::uint32_t kind = 0;
    qf_throwIfError(qn_xform2dIsLinear(&numeric, &kind));
    if (kind != 0) {
        const qn_Vec2 origin{0, 0};
        qn_Affine2 r;
        qf_throwIfError(qn_xform2dLinearApprox(&numeric, &origin, &r));
        return new qc2XformLinear(qc2XformLinear::fromAffineRecord(r));
    }
    qf_throwIfError(qn_xform2dIsCalibration(&numeric, &kind));
    if (kind != 0) return new qc2XformCalib2(*reinterpret_cast<const qn_CalibXform*>(object));
    qf_throwIfError(qn_xform2dIsThinPlateSpline(&numeric, &kind));
    if (kind != 0) return new qc2XformDeform(*reinterpret_cast<const qn_ThinPlateSpline*>(object));
    qf_throwIfError(qip_isPerspective(&numeric, &kind));
    if (kind != 0)
        return new qc2XformPerspective(*reinterpret_cast<const qip_Perspective*>(object));
    qf_throwIfError(qn_xform2dIsComposed(&numeric, &kind));
    if (kind != 0) return fromComposed(*reinterpret_cast<const qn_ComposedXform2d*>(object));
    if (const qc2XformBase* t = qf_numericWrapped(object)) return const_cast<qc2XformBase*>(t);
    // What reaches here is not linear: the identity would be a wrong answer given as right.
    throw qc2XformDefs::NotImplemented();
}

}  // namespace

qc2XformHandle qf_xformFromNumeric(const qk_Handle& numeric) {
    const qn_Xform2d* object = qn_xform2dObject(&numeric);
    // A plain affine object is linear and its own approximation: read without the calls.
    if (object != nullptr && object->ops == nullptr)
        return new qc2XformLinear(qc2XformLinear::fromAffineRecord(object->affine));
    return fromOtherKind(numeric, object);
}

// --- The wrapper's operations ------------------------------------------------------------------

qk_Status qf_numericWrapperMapPoint(qn_Xform2d* context, const qn_Vec2* in, qn_Vec2* out) {
    return guarded([&] {
        const qc2Vect q = wrapped(context).mapPoint(qc2Vect(in->x, in->y));
        *out = {q.x, q.y};
        return qn_kOk;
    });
}

qk_Status qf_numericWrapperIsLinear(qn_Xform2d* context, std::uint32_t* out) {
    return guarded([&] {
        *out = wrapped(context).isLinear() ? 1 : 0;
        return qn_kOk;
    });
}

qk_Status qf_numericWrapperLinearApprox(qn_Xform2d* context, const qn_Vec2* point,
                                        qn_Affine2* out) {
    return guarded([&] {
        wrapped(context).linearApprox(qc2Vect(point->x, point->y)).affine().toRecord(*out);
        return qn_kOk;
    });
}

qk_Status qf_numericWrapperCompose(qn_Xform2d* context, qn_Xform2d* other, qk_Handle* out) {
    return guarded([&] {
        qk_ScopedHandle ref;
        const qk_Status st = qk_refInit(&ref.handle, &other->header);
        if (qk_failed(st)) return st;
        const qc2XformHandle o = qf_xformFromNumeric(ref.handle);
        if (o.isNull()) throw qcBadPointer();
        return storeWrapped(wrapped(context).compose(*o), out);
    });
}

qk_Status qf_numericWrapperInvert(qn_Xform2d* context, qk_Handle* out) {
    return guarded([&] { return storeWrapped(wrapped(context).inverse(), out); });
}

qk_Status qf_numericWrapperClone(qn_Xform2d* context, qk_Handle* out) {
    return guarded([&] { return storeWrapped(wrapped(context).clone(), out); });
}

qk_Status qf_numericWrapperDestroy(void** payloadField, std::uint64_t argument) {
    auto* w = static_cast<Wrapper*>(*payloadField);
    qc2XformBase* const transform = w->transform;
    // A wrapper always holds one; said so, the compiler sees no null transform below.
    if (transform == nullptr) return qk_freePayload(payloadField, argument);
    // The transform outlives the block: it goes only once the object is freed.
    const qc2XformHandle last(transform);
    Traits::decRef(transform);
    return qk_freePayload(payloadField, argument);
}
