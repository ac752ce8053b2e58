/*
 * Builds, maps, inverts, composes and clones 3D transforms that are held through counted handles.
 * An empty handle acts as the identity, an object with a null ops table maps by its own affine
 * record, and any other object is driven through its table. The composed kind implemented here
 * keeps an array of step handles in which item 0 applies first, so adding a transform that must
 * act earlier means inserting at the front. Mapping feeds each step's output to the next one, and
 * the step may itself be composed, in which case the walk recurses. New objects are filled first
 * and reach the caller's handle afterwards.
 */
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_xform3d.h>

using namespace qn_internal;

namespace {

// The composed kind needs its own destroy routine because it owns a step array besides its memory
// block; plain affine objects own nothing extra and pass a null descriptor.
const qk_ObjectTable kComposed3dTable = {qn_composedXform3dDestroy, qk_objectAddRefAtomic,
                                         qk_objectReleaseAtomic};
const qk_ObjectDescriptor kComposed3dDescriptor = {0, nullptr, &kComposed3dTable};

// The cast holds only for an object of the composed kind, whose base part must sit at offset zero.
// Nothing here checks the kind, so callers must be sure of it.
qn_ComposedXform3d* composedOf(qn_Xform3d* object) {
    return reinterpret_cast<qn_ComposedXform3d*>(object);
}

// The steps of a composed object as a counted range.
struct Steps {
    // Borrowed from the object's array: no reference is taken, so the range is valid only while
    // that array is neither changed nor destroyed.
    qk_Handle* first = nullptr;
    std::int32_t count = 0;
};

qk_Status stepsOf(const qn_ComposedXform3d* object, Steps* steps) {
    void* first = nullptr;
    const qk_Status st = qn_arrayItems(&object->steps, &first, &steps->count);
    steps->first = static_cast<qk_Handle*>(first);
    return st;
}

// A new plain affine object with the map a, assigned to *out (or initialising it).
qk_Status newAffine(const qn_Affine3& a, qk_Handle* out, bool outIsNew) {
    return makeObject<qn_Xform3d>(out, outIsNew, nullptr, [&](qn_Xform3d* o, qk_Object** header) {
        *header = &o->header;
        // The initialisation resets the affine to the identity, so the real map has to be written
        // after it, not before.
        const qk_Status st = qn_xform3dInit(o, nullptr, nullptr);
        o->affine = a;
        return st;
    });
}

// Empty composed object: table, identity affine, header with the composed descriptor.
qk_Status initEmptyComposed(qn_ComposedXform3d* object) {
    const qk_Status st = qn_xformHandleArrayInit(&object->steps, 0);
    if (qk_failed(st)) return st;
    return qn_xform3dInit(&object->base, &qn_kComposedXform3dOps, &kComposed3dDescriptor);
}

// A new composed object that build fills, assigned to *out only once it is whole.
template <typename Build>
qk_Status newComposed3d(qk_Handle* out, Build build) {
    return makeObject<qn_ComposedXform3d>(out, false, qn_composedXform3dRelease,
                                          [&](qn_ComposedXform3d* c, qk_Object** header) {
                                              *header = &c->base.header;
                                              return build(c);
                                          });
}

// Mapping through a handle, internal so that the composed kind's walk calls it directly.
inline qk_Status mapThrough(const qk_Handle* handle, const qn_Vec3* in, qn_Vec3* out) {
    qn_Xform3d* object = qn_xform3dObject(handle);
    if (object == nullptr) {
        *out = *in;
        return qn_kOk;
    }
    // A null table marks a plain affine object, so this test must come before any call through
    // ops.
    if (object->ops == nullptr) return qn_affine3MapPoint(&object->affine, in, out);
    return object->ops->mapPoint(object, in, out);
}

// n >= 0 has been checked.
inline qk_Status mapManyThrough(const qk_Handle* handle, std::int32_t n, const qn_Vec3* in,
                                qn_Vec3* out) {
    qn_Xform3d* object = qn_xform3dObject(handle);
    if (object == nullptr) {
        // Mapping in place by the identity needs no work. Otherwise the byte count is computed in
        // 64 bits, since a large n times the size of a point would not fit in 32.
        return in == out ? qn_kOk : copyBytes(n * std::int64_t{sizeof(qn_Vec3)}, in, out);
    }
    if (object->ops == nullptr) return qn_affine3MapPoints(&object->affine, n, in, out);
    return object->ops->mapPoints(object, n, in, out);
}

}  // namespace

// The object is registered as its own header's payload, which is how a handle leads back to it.
// The affine starts as the identity for every kind.
qk_Status qn_xform3dInit(qn_Xform3d* object, const qn_Xform3dOps* ops,
                         const qk_ObjectDescriptor* descriptor) {
    object->ops = ops;
    qn_affine3SetIdentity(&object->affine);
    return qk_objectInit(&object->header, object, descriptor);
}

qk_Status qn_xform3dMapPoint(const qk_Handle* handle, const qn_Vec3* in, qn_Vec3* out) {
    return mapThrough(handle, in, out);
}

qk_Status qn_xform3dMapPoints(const qk_Handle* handle, std::int32_t n, const qn_Vec3* in,
                              qn_Vec3* out) {
    if (n < 0) return qn_kNegativeCount;
    if (n == 0) return qn_kOk;
    return mapManyThrough(handle, n, in, out);
}

qk_Status qn_xform3dIsLinear(const qk_Handle* handle, std::uint32_t* out) {
    qn_Xform3d* object = qn_xform3dObject(handle);
    if (object == nullptr || object->ops == nullptr) {
        *out = 1;
        return qn_kOk;
    }
    return object->ops->isLinear(object, out);
}

// A null point is passed on unchanged, so whether it is acceptable is decided by the object's own
// kind; the empty and plain affine cases never read it.
qk_Status qn_xform3dLinearApprox(const qk_Handle* handle, const qn_Vec3* point, qn_Affine3* out) {
    qn_Xform3d* object = qn_xform3dObject(handle);
    if (object == nullptr) return qn_affine3SetIdentity(out);
    if (object->ops == nullptr) {
        *out = object->affine;
        return qn_kOk;
    }
    return object->ops->linearApprox(object, point, out);
}

qk_Status qn_xform3dInvertHandle(const qk_Handle* handle, qk_Handle* out) {
    qn_Xform3d* object = qn_xform3dObject(handle);
    if (object == nullptr) return qk_handleAssign(out, nullptr);
    if (object->ops != nullptr) return object->ops->invert(object, out);
    qn_Affine3 inverse;
    // The inverse is computed into a local, so a failure returns before out is touched.
    const qk_Status st = qn_affine3Invert(&object->affine, &inverse);
    if (qk_failed(st)) return st;
    return newAffine(inverse, out, false);
}

// Whatever out held before is treated as uninitialised and is not released; use the Set variant
// for a handle that already refers to something.
qk_Status qn_xform3dCreateAffine(qk_Handle* out, const qn_Affine3* affine) {
    if (out == nullptr || affine == nullptr) return qk_kBadArgument;
    *out = nullptr;
    return newAffine(*affine, out, true);
}

qk_Status qn_xform3dSetAffine(qk_Handle* out, const qn_Affine3* affine) {
    if (out == nullptr || affine == nullptr) return qk_kBadArgument;
    return newAffine(*affine, out, false);
}

// Both objects must be non-null, and second applies first. With first scaling by 2 and second
// shifting x by 3, x = 1 goes to 4 and then to 8. Two plain affines fold into one affine object,
// so chains of them do not grow a step list.
qk_Status qn_xform3dComposeObjects(qn_Xform3d* first, qn_Xform3d* second, qk_Handle* out) {
    if (first->ops == nullptr && second->ops == nullptr) {
        qn_Affine3 a;
        qn_affine3Compose(&a, &first->affine, &second->affine);
        return newAffine(a, out, false);
    }
    return newComposed3d(
        out, [&](qn_ComposedXform3d* c) { return qn_composedXform3dInit(c, first, second); });
}

qk_Status qn_xform3dCloneObject(qn_Xform3d* object, qk_Handle* out) {
    if (object->ops == nullptr) return newAffine(object->affine, out, false);
    // A kind of another layer may write its output before it fails: it gets a handle of its own.
    qk_Handle clone = nullptr;
    qk_Status st = object->ops->clone(object, &clone);
    if (qk_succeeded(st)) st = qk_handleAssign(out, clone);
    // The temporary reference is dropped on success and failure alike; an earlier error takes
    // precedence over one from this release.
    const qk_Status released = qk_handleRelease(&clone);
    return qk_failed(st) ? st : released;
}

qk_Status qn_xform3dCloneToHandle(qk_Handle* out, qn_Xform3d* object) {
    return qn_xform3dCloneObject(object, out);
}

qk_Status qn_xform3dDuplicateToHandle(qk_Handle* out, qn_Xform3d* object) {
    return qn_xform3dCloneObject(object, out);
}

// Hands out straight to the kind's clone operation, without the temporary handle of
// qn_xform3dCloneObject, so what out holds after a failure depends on that kind.
qk_Status qn_xform3dCloneDirect(qk_Handle* out, qn_Xform3d* object) {
    if (object->ops == nullptr) return qn_xform3dSetAffine(out, &object->affine);
    return object->ops->clone(object, out);
}

qk_Status qn_xform3dInitClone(qk_Handle* out, qn_Xform3d* object) {
    *out = nullptr;
    // The handle had to be emptied first, because the clone is stored by assignment, which would
    // otherwise release an uninitialised value.
    const qk_Status st = qn_xform3dCloneObject(object, out);
    if (qk_failed(st)) qk_handleRelease(out);
    return st;
}

const qn_Xform3dOps qn_kComposedXform3dOps = {
    qn_composedXform3dMapPoint,     qn_composedXform3dMapPoints, qn_composedXform3dIsLinear,
    qn_composedXform3dLinearApprox, qn_composedXform3dCompose,   qn_composedXform3dInvert,
    qn_composedXform3dClone};

qk_Status qn_composedXform3dInit(qn_ComposedXform3d* object, qn_Xform3d* first,
                                 qn_Xform3d* second) {
    qk_Status st = initEmptyComposed(object);
    if (qk_failed(st)) return st;
    // Each push goes to the front, so pushing first and then second leaves [second, first], and
    // second applies before first.
    if (qk_failed(st = qn_composedXform3dPush(object, first)) ||
        qk_failed(st = qn_composedXform3dPush(object, second)))
        qn_composedXform3dRelease(object);
    return st;
}

// The step stored is a clone, so the list does not hold the caller's object itself. other must not
// be null. Inserting at the start of the array makes the new step apply before those already
// there.
qk_Status qn_composedXform3dPush(qn_ComposedXform3d* object, qn_Xform3d* other) {
    qk_Handle clone = nullptr;
    qk_Status st = qn_xform3dCloneObject(other, &clone);
    if (qk_succeeded(st))
        st = qn_xformHandleArrayInsert(&object->steps, object->steps.data, &clone);
    const qk_Status released = qk_handleRelease(&clone);
    return qk_failed(st) ? st : released;
}

qk_Status qn_composedXform3dInitCopy(qn_ComposedXform3d* object, const qn_ComposedXform3d* source) {
    const qk_Status st = qk_arrayInitCopy(&object->steps, &source->steps);
    if (qk_failed(st)) return st;
    return qn_xform3dInit(&object->base, &qn_kComposedXform3dOps, &kComposed3dDescriptor);
}

qk_Status qn_composedXform3dRelease(qn_ComposedXform3d* object) {
    return qk_arrayDestroy(&object->steps);
}

qk_Status qn_composedXform3dDestroy(void** payloadField, std::uint64_t) {
    // The step array is a member of the block being freed, so the steps must go first. The block
    // is freed even if dropping them reports an error, and that error is returned.
    const qk_Status st = qn_composedXform3dRelease(static_cast<qn_ComposedXform3d*>(*payloadField));
    release(payloadField);
    return st;
}

qk_Status qn_composedXform3dMapPoint(qn_Xform3d* object, const qn_Vec3* in, qn_Vec3* out) {
    Steps steps;
    qk_Status st = stepsOf(composedOf(object), &steps);
    if (qk_failed(st)) return st;
    // Working on a local copy lets in and out be the same record and leaves out untouched when a
    // step fails.
    qn_Vec3 p = *in;
    for (std::int32_t i = 0; i < steps.count; ++i) {
        if (qk_failed(st = mapThrough(&steps.first[i], &p, &p))) return st;
    }
    *out = p;
    return qn_kOk;
}

qk_Status qn_composedXform3dMapPoints(qn_Xform3d* object, std::int32_t n, const qn_Vec3* in,
                                      qn_Vec3* out) {
    // Checked again here because the table slot can be reached without passing through
    // qn_xform3dMapPoints.
    if (n < 0) return qn_kNegativeCount;
    if (n == 0) return qn_kOk;
    Steps steps;
    qk_Status st = stepsOf(composedOf(object), &steps);
    if (qk_failed(st)) return st;
    // Each step maps the copied points in place, a block at a time so that the block stays in
    // cache while every step passes over it.
    constexpr std::int32_t kBlock = 2048;
    for (std::int32_t first = 0; first < n; first += kBlock) {
        // The last block may be short: n = 5000 gives blocks of 2048, 2048 and 904 points.
        const std::int32_t m = n - first < kBlock ? n - first : kBlock;
        qn_Vec3* block = out + first;
        // Once copied, the points are only rewritten in out. A failing step therefore leaves
        // earlier blocks fully mapped and the current one possibly part way through its steps.
        if (in != out &&
            qk_failed(st = copyBytes(m * std::int64_t{sizeof(qn_Vec3)}, in + first, block)))
            return st;
        for (std::int32_t i = 0; i < steps.count; ++i) {
            if (qk_failed(st = mapManyThrough(&steps.first[i], m, block, block))) return st;
        }
    }
    return qn_kOk;
}

qk_Status qn_composedXform3dIsLinear(qn_Xform3d* object, std::uint32_t* out) {
    Steps steps;
    qk_Status st = stepsOf(composedOf(object), &steps);
    if (qk_failed(st)) return st;
    std::uint32_t linear = 1;
    // Stops at the first step that is not affine; an empty list counts as affine. A composition is
    // reported as non-affine even if its non-affine steps would cancel out.
    for (std::int32_t i = 0; i < steps.count && linear != 0; ++i) {
        if (qk_failed(st = qn_xform3dIsLinear(&steps.first[i], &linear))) return st;
    }
    *out = linear;
    return qn_kOk;
}

qk_Status qn_composedXform3dLinearApprox(qn_Xform3d* object, const qn_Vec3* point,
                                         qn_Affine3* out) {
    Steps steps;
    qk_Status st = stepsOf(composedOf(object), &steps);
    if (qk_failed(st)) return st;
    qn_Affine3 a;
    qn_affine3SetIdentity(&a);
    qn_Vec3 q = point != nullptr ? *point : qn_Vec3{0.0, 0.0, 0.0};
    // Chain rule: for steps [s1, s2] at p, the result is the approximation of s2 at s1(p) composed
    // after that of s1 at p. With a null point each step receives null, and the walk goes on only
    // if the step accepts it.
    for (std::int32_t i = 0; i < steps.count; ++i) {
        qn_Affine3 step;
        if (qk_failed(st = qn_xform3dLinearApprox(&steps.first[i], point ? &q : nullptr, &step)))
            return st;
        qn_affine3Compose(&a, &step, &a);
        // q moves on only after the step has been approximated, since the approximation belongs to
        // the step's input point, not its output.
        if (point != nullptr && qk_failed(st = mapThrough(&steps.first[i], &q, &q))) return st;
    }
    *out = a;
    return qn_kOk;
}

qk_Status qn_composedXform3dCompose(qn_Xform3d* object, qn_Xform3d* other, qk_Handle* out) {
    // Built whole before it reaches out, so a failing push leaves out as it was.
    return newComposed3d(out, [&](qn_ComposedXform3d* c) {
        // The copied list [s1, s2] becomes [other, s1, s2] after the push, which maps p to
        // object(other(p)).
        qk_Status st = qn_composedXform3dInitCopy(c, composedOf(object));
        if (qk_succeeded(st)) st = qn_composedXform3dPush(c, other);
        return st;
    });
}

qk_Status qn_composedXform3dInvert(qn_Xform3d* object, qk_Handle* out) {
    Steps steps;
    const qk_Status st = stepsOf(composedOf(object), &steps);
    if (qk_failed(st)) return st;
    return newComposed3d(out, [&](qn_ComposedXform3d* c) {
        // The array is created at its final size, so the loop can assign each inverse directly to
        // its slot.
        qk_Status s = qn_xformHandleArrayInit(&c->steps, steps.count);
        if (qk_failed(s)) return s;
        if (qk_failed(
                s = qn_xform3dInit(&c->base, &qn_kComposedXform3dOps, &kComposed3dDescriptor)))
            return s;
        qk_Handle* inverse = static_cast<qk_Handle*>(c->steps.data);
        for (std::int32_t i = 0; i < steps.count; ++i) {
            // The inverse undoes the last step first, so positions are mirrored: with three steps,
            // the inverse of step 0 goes to slot 2 and that of step 2 to slot 0. One step that
            // cannot be inverted makes the whole inversion fail.
            s = qn_xform3dInvertHandle(&steps.first[i], &inverse[steps.count - 1 - i]);
            if (qk_failed(s)) return s;
        }
        return qn_kOk;
    });
}

qk_Status qn_composedXform3dClone(qn_Xform3d* object, qk_Handle* out) {
    return newComposed3d(out, [&](qn_ComposedXform3d* c) {
        return qn_composedXform3dInitCopy(c, composedOf(object));
    });
}
