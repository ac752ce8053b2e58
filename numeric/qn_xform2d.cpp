#include <tqx/numeric/internal/qn_affine2.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_xform2d.h>

using namespace qn_internal;

namespace {

const qk_ObjectTable kComposedTable = {qn_composedXform2dDestroy, qk_objectAddRefAtomic,
                                       qk_objectReleaseAtomic};
const qk_ObjectDescriptor kComposedDescriptor = {0, nullptr, &kComposedTable};

qn_ComposedXform2d* composedOf(qn_Xform2d* object) {
    return reinterpret_cast<qn_ComposedXform2d*>(object);
}

// A new plain affine object with the map a, assigned to *out (or initialising it).
// Every field is set here, so the block needs no zero fill: views make one per frame.
qk_Status newAffine(const qn_Affine2& a, qk_Handle* out, bool outIsNew) {
    if (outIsNew) {
        // Nothing to release and nothing that can fail once the block is there: the object and
        // its first reference are set up in place.
        auto* o = static_cast<qn_Xform2d*>(allocObjectBlock(sizeof(qn_Xform2d)));
        if (o == nullptr) return qk_kOutOfMemory;
        o->ops = nullptr;
        o->affine = a;
        qk_objectInitFirstHandle(&o->header, o, out);
        return qn_kOk;
    }
    return makeObject<qn_Xform2d>(
        out, outIsNew, nullptr,
        [&](qn_Xform2d* o, qk_Object** header) {
            *header = &o->header;
            o->ops = nullptr;
            o->affine = a;
            return qk_objectInit(&o->header, o, nullptr);
        },
        false);
}

void freeNode(qn_Xform2dNode* node) {
    releaseArray(&node);
}

// Pushes a node holding a new reference to header at the head of the list.
qk_Status pushNode(qn_Xform2dNode** head, qk_Object* header) {
    qn_Xform2dNode* node = nullptr;
    qk_Status st = allocZeroedArray(1, &node);
    if (qk_failed(st)) return st;
    if (qk_failed(st = qk_handleInit(&node->handle, header))) {
        freeNode(node);
        return st;
    }
    node->next = *head;
    *head = node;
    return qn_kOk;
}

// Releases every step and frees every node, stopping at the first failing release; the list
// then starts at the nodes not yet released.
qk_Status releaseList(qn_Xform2dNode** head) {
    while (*head != nullptr) {
        qn_Xform2dNode* node = *head;
        *head = node->next;
        const qk_Status st = qk_handleRelease(&node->handle);
        freeNode(node);
        if (qk_failed(st)) return st;
    }
    return qn_kOk;
}

// *copy (empty on entry) becomes a list of new references to the source's steps, in order.
qk_Status copyList(const qn_Xform2dNode* source, qn_Xform2dNode** copy) {
    qn_Xform2dNode** tail = copy;
    for (; source != nullptr; source = source->next) {
        qk_Status st = pushNode(tail, source->handle);
        if (qk_failed(st)) {
            releaseList(copy);
            return st;
        }
        tail = &(*tail)->next;
    }
    return qn_kOk;
}

qk_Status discardComposed(qn_ComposedXform2d* object) {
    return releaseList(&object->head);
}

// Empty composed object: table, identity affine, header with the composed descriptor.
qk_Status initEmptyComposed(qn_ComposedXform2d* object) {
    object->head = nullptr;
    return qn_xform2dInit(&object->base, &qn_kComposedXform2dOps, &kComposedDescriptor);
}

// A new composed object that build fills, assigned to *out.
template <typename Build>
qk_Status newComposed(qk_Handle* out, Build build) {
    return makeObject<qn_ComposedXform2d>(out, false, discardComposed,
                                          [&](qn_ComposedXform2d* c, qk_Object** header) {
                                              *header = &c->base.header;
                                              return build(c);
                                          });
}

// The mapping through a handle, kept internal so that the composed kind's walk over its steps
// calls it directly rather than through the library's exported entry.
inline qk_Status mapThrough(const qk_Handle* handle, const qn_Vec2* in, qn_Vec2* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr) {
        *out = *in;
        return qn_kOk;
    }
    if (object->ops == nullptr) {
        *out = mapAffine(object->affine, *in);
        return qn_kOk;
    }
    return object->ops->mapPoint(object, in, out);
}

// Points mapped a block at a time through a composed object's steps: a block stays in cache
// while every step passes over it.
constexpr std::int32_t kMapBlock = 1024;

// Plain affine steps in a row, applied point by point with their records at hand; each point
// takes the same steps in the same order as through its handles.
template <int count>
void mapAffineRun(const qn_Affine2* steps, std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
    for (std::int32_t i = 0; i < n; ++i) {
        qn_Vec2 p = in[i];
        for (int s = 0; s < count; ++s) p = mapAffine(steps[s], p);
        out[i] = p;
    }
}

void mapAffines(const qn_Affine2* steps, int count, std::int32_t n, const qn_Vec2* in,
                qn_Vec2* out) {
    switch (count) {
        case 1:
            return mapAffineRun<1>(steps, n, in, out);
        case 2:
            return mapAffineRun<2>(steps, n, in, out);
        case 3:
            return mapAffineRun<3>(steps, n, in, out);
        case 4:
            return mapAffineRun<4>(steps, n, in, out);
        default:
            break;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        qn_Vec2 p = in[i];
        for (int s = 0; s < count; ++s) p = mapAffine(steps[s], p);
        out[i] = p;
    }
}

qk_Status mapManyThrough(const qk_Handle* handle, std::int32_t n, const qn_Vec2* in, qn_Vec2* out);

// The plain affine records of a composed object's steps when every step is one (empty steps,
// the identity, are left out); false otherwise or beyond the room given.
bool affineSteps(qn_Xform2d* object, qn_Affine2* steps, int room, int* count) {
    *count = 0;
    for (const qn_Xform2dNode* node = composedOf(object)->head; node; node = node->next) {
        const qn_Xform2d* step = qn_xform2dObject(&node->handle);
        if (step == nullptr) continue;
        if (step->ops != nullptr || *count == room) return false;
        steps[(*count)++] = step->affine;
    }
    return true;
}

qk_Status mapComposedMany(qn_Xform2d* object, std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
    constexpr int kRoom = 16;
    qn_Affine2 steps[kRoom];
    int count = 0;
    if (affineSteps(object, steps, kRoom, &count)) {
        if (count > 0) {
            mapAffines(steps, count, n, in, out);
        } else if (in != out) {
            for (std::int32_t i = 0; i < n; ++i) out[i] = in[i];
        }
        return qn_kOk;
    }
    for (std::int32_t first = 0; first < n; first += kMapBlock) {
        const std::int32_t m = n - first < kMapBlock ? n - first : kMapBlock;
        qn_Vec2* block = out + first;
        if (in != out)
            for (std::int32_t i = 0; i < m; ++i) block[i] = in[first + i];
        for (const qn_Xform2dNode* node = composedOf(object)->head; node; node = node->next) {
            const qk_Status st = mapManyThrough(&node->handle, m, block, block);
            if (qk_failed(st)) return st;
        }
    }
    return qn_kOk;
}

// Many points through a handle: plain affines and composed objects over the whole array, other
// kinds point by point through their own map.
qk_Status mapManyThrough(const qk_Handle* handle, std::int32_t n, const qn_Vec2* in, qn_Vec2* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr) {
        if (in != out)
            for (std::int32_t i = 0; i < n; ++i) out[i] = in[i];
        return qn_kOk;
    }
    if (object->ops == nullptr) {
        mapAffines(&object->affine, 1, n, in, out);
        return qn_kOk;
    }
    if (object->ops == &qn_kComposedXform2dOps) return mapComposedMany(object, n, in, out);
    for (std::int32_t i = 0; i < n; ++i) {
        const qk_Status st = object->ops->mapPoint(object, &in[i], &out[i]);
        if (qk_failed(st)) return st;
    }
    return qn_kOk;
}

}  // namespace

qk_Status qn_xform2dInit(qn_Xform2d* object, const qn_Xform2dOps* ops,
                         const qk_ObjectDescriptor* descriptor) {
    object->ops = ops;
    qn_affine2SetIdentity(&object->affine);
    return qk_objectInit(&object->header, object, descriptor);
}

qk_Status qn_xform2dCreateAffine(qk_Handle* out, const qn_Affine2* affine) {
    if (out == nullptr || affine == nullptr) return qk_kBadArgument;
    *out = nullptr;
    return newAffine(*affine, out, true);
}

qk_Status qn_xform2dMapPoint(const qk_Handle* handle, const qn_Vec2* in, qn_Vec2* out) {
    return mapThrough(handle, in, out);
}

qk_Status qn_xform2dMapPoints(const qk_Handle* handle, std::int32_t n, const qn_Vec2* in,
                              qn_Vec2* out) {
    if (n < 0) return qn_kNegativeCount;
    if (n == 0) return qn_kOk;
    return mapManyThrough(handle, n, in, out);
}

qk_Status qn_xform2dIsLinear(const qk_Handle* handle, std::uint32_t* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr || object->ops == nullptr) {
        *out = 1;
        return qn_kOk;
    }
    return object->ops->isLinear(object, out);
}

qk_Status qn_xform2dLinearApprox(const qk_Handle* handle, const qn_Vec2* point, qn_Affine2* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr) return qn_affine2SetIdentity(out);
    if (object->ops == nullptr) {
        *out = object->affine;
        return qn_kOk;
    }
    const qn_Vec2 origin{0.0, 0.0};
    if (point == nullptr) {
        std::uint32_t linear = 0;
        const qk_Status st = object->ops->isLinear(object, &linear);
        if (qk_failed(st)) return st;
        if (linear == 0) return qn_kNotLinear;
        point = &origin;
    }
    return object->ops->linearApprox(object, point, out);
}

qk_Status qn_xform2dComposeObjects(qn_Xform2d* first, qn_Xform2d* second, qk_Handle* out) {
    if (first->ops == nullptr && second->ops == nullptr) {
        qn_Affine2 a;
        qn_affine2Compose(&a, &first->affine, &second->affine);
        return newAffine(a, out, false);
    }
    return newComposed(
        out, [&](qn_ComposedXform2d* c) { return qn_composedXform2dInit(c, first, second); });
}

qk_Status qn_xform2dCompose(qn_Xform2d* first, qn_Xform2d* second, qk_Handle* out) {
    // The callers' references keep both objects alive for the call. Temporary handles would
    // add nothing, and releasing them would destroy an object that no handle holds yet (a kind
    // embedded in a record of the layers above).
    if (first != nullptr && second != nullptr) return qn_xform2dComposeObjects(first, second, out);
    qn_Xform2d* one = first != nullptr ? first : second;
    if (one == nullptr) return qk_handleAssign(out, nullptr);
    return qn_xform2dCloneObject(one, out);
}

qk_Status qn_xform2dComposeHandles(qk_Handle* out, const qk_Handle* first,
                                   const qk_Handle* second) {
    qn_Xform2d* a = qn_xform2dObject(first);
    qn_Xform2d* b = qn_xform2dObject(second);
    if (a != nullptr && b != nullptr) return qn_xform2dComposeObjects(a, b, out);
    if (a == nullptr && b == nullptr) return qk_handleAssign(out, nullptr);
    return qn_xform2dCloneHandle(a != nullptr ? first : second, out);
}

qk_Status qn_xform2dInvertObject(qn_Xform2d* object, qk_Handle* out) {
    if (object->ops != nullptr) return object->ops->invert(object, out);
    qn_Affine2 inverse;
    const qk_Status st = qn_affine2Invert(&object->affine, &inverse);
    if (qk_failed(st)) return st;
    return newAffine(inverse, out, false);
}

qk_Status qn_xform2dInvertHandle(const qk_Handle* handle, qk_Handle* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr) return qk_handleAssign(out, nullptr);
    return qn_xform2dInvertObject(object, out);
}

qk_Status qn_xform2dCloneObject(qn_Xform2d* object, qk_Handle* out) {
    if (object->ops == nullptr) return newAffine(object->affine, out, false);
    qk_Handle clone = nullptr;
    qk_Status st = object->ops->clone(object, &clone);
    if (qk_succeeded(st)) st = qk_handleAssign(out, clone);
    const qk_Status released = qk_handleRelease(&clone);
    return qk_failed(st) ? st : released;
}

qk_Status qn_xform2dCloneInto(qk_Handle* out, qn_Xform2d* object) {
    return qn_xform2dCloneObject(object, out);
}

qk_Status qn_xform2dCloneToNewHandle(qk_Handle* out, qn_Xform2d* object) {
    *out = nullptr;
    const qk_Status st = qn_xform2dCloneObject(object, out);
    if (qk_failed(st)) qk_handleRelease(out);
    return st;
}

qk_Status qn_xform2dCloneHandle(const qk_Handle* handle, qk_Handle* out) {
    qn_Xform2d* object = qn_xform2dObject(handle);
    if (object == nullptr) return qk_handleAssign(out, nullptr);
    if (object->ops == nullptr) return newAffine(object->affine, out, false);
    return object->ops->clone(object, out);
}

qk_Status qn_xform2dIsComposed(const qk_Handle* handle, std::uint32_t* out) {
    const qn_Xform2d* object = qn_xform2dObject(handle);
    *out = object != nullptr && object->ops == &qn_kComposedXform2dOps ? 1 : 0;
    return qn_kOk;
}

const qn_Xform2dOps qn_kComposedXform2dOps = {
    qn_composedXform2dMapPoint, qn_composedXform2dIsLinear, qn_composedXform2dLinearApprox,
    qn_composedXform2dCompose,  qn_composedXform2dInvert,   qn_composedXform2dClone};

qk_Status qn_composedXform2dInit(qn_ComposedXform2d* object, qn_Xform2d* first,
                                 qn_Xform2d* second) {
    qk_Status st = initEmptyComposed(object);
    if (qk_failed(st)) return st;
    if (qk_failed(st = qn_composedXform2dPush(object, first)) ||
        qk_failed(st = qn_composedXform2dPush(object, second)))
        releaseList(&object->head);
    return st;
}

qk_Status qn_composedXform2dInitCopy(qn_ComposedXform2d* object, const qn_ComposedXform2d* source) {
    const qk_Status st = initEmptyComposed(object);
    if (qk_failed(st)) return st;
    return copyList(source->head, &object->head);
}

qk_Status qn_composedXform2dPush(qn_ComposedXform2d* composed, qn_Xform2d* step) {
    return pushNode(&composed->head, &step->header);
}

qk_Status qn_composedXform2dAssign(qn_ComposedXform2d* composed, const qn_ComposedXform2d* source) {
    if (composed == source) return qn_kOk;
    // The copy is taken before the old steps go: they may be what keeps the source's alive.
    qn_Xform2dNode* copy = nullptr;
    const qk_Status st = copyList(source->head, &copy);
    if (qk_failed(st)) return st;
    qn_Xform2dNode* old = composed->head;
    composed->head = copy;
    return releaseList(&old);
}

qk_Status qn_composedXform2dRelease(qn_ComposedXform2d* composed) {
    return releaseList(&composed->head);
}

qk_Status qn_composedXform2dDestroy(void** payloadField, std::uint64_t) {
    const qk_Status st = qn_composedXform2dRelease(static_cast<qn_ComposedXform2d*>(*payloadField));
    release(payloadField);
    return st;
}

qk_Status qn_composedXform2dInvertInto(const qn_ComposedXform2d* composed,
                                       qn_ComposedXform2d* target) {
    // Pushing each step's inverse at the head reverses the order: the inverse of the last step
    // applies first.
    qn_Xform2dNode* inverse = nullptr;
    qk_Status st = qn_kOk;
    for (const qn_Xform2dNode* node = composed->head; node != nullptr; node = node->next) {
        qk_Handle stepInverse = nullptr;
        st = qn_xform2dInvertHandle(&node->handle, &stepInverse);
        if (qk_succeeded(st)) st = pushNode(&inverse, stepInverse);
        qk_handleRelease(&stepInverse);
        if (qk_failed(st)) break;
    }
    if (qk_succeeded(st)) {
        qn_ComposedXform2d list{};
        list.head = inverse;
        st = qn_composedXform2dAssign(target, &list);
    }
    releaseList(&inverse);
    return st;
}

qk_Status qn_composedXform2dMapPoint(qn_Xform2d* object, const qn_Vec2* in, qn_Vec2* out) {
    qn_Vec2 p = *in;
    for (const qn_Xform2dNode* node = composedOf(object)->head; node; node = node->next) {
        const qk_Status st = mapThrough(&node->handle, &p, &p);
        if (qk_failed(st)) return st;
    }
    *out = p;
    return qn_kOk;
}

qk_Status qn_composedXform2dIsLinear(qn_Xform2d* object, std::uint32_t* out) {
    std::uint32_t linear = 1;
    for (const qn_Xform2dNode* node = composedOf(object)->head; node && linear; node = node->next) {
        const qk_Status st = qn_xform2dIsLinear(&node->handle, &linear);
        if (qk_failed(st)) return st;
    }
    *out = linear;
    return qn_kOk;
}

qk_Status qn_composedXform2dLinearApprox(qn_Xform2d* object, const qn_Vec2* point,
                                         qn_Affine2* out) {
    qn_Affine2 a;
    qn_affine2SetIdentity(&a);
    qn_Vec2 q = *point;
    for (const qn_Xform2dNode* node = composedOf(object)->head; node; node = node->next) {
        qn_Affine2 step;
        qk_Status st = qn_xform2dLinearApprox(&node->handle, &q, &step);
        if (qk_failed(st)) return st;
        qn_affine2Compose(&a, &step, &a);
        if (qk_failed(st = qn_xform2dMapPoint(&node->handle, &q, &q))) return st;
    }
    *out = a;
    return qn_kOk;
}

qk_Status qn_composedXform2dCompose(qn_Xform2d* object, qn_Xform2d* other, qk_Handle* out) {
    return newComposed(out, [&](qn_ComposedXform2d* c) {
        qk_Status st = qn_composedXform2dInitCopy(c, composedOf(object));
        if (qk_succeeded(st)) st = qn_composedXform2dPush(c, other);
        return st;
    });
}

qk_Status qn_composedXform2dInvert(qn_Xform2d* object, qk_Handle* out) {
    return newComposed(out, [&](qn_ComposedXform2d* c) {
        const qk_Status st = initEmptyComposed(c);
        return qk_failed(st) ? st : qn_composedXform2dInvertInto(composedOf(object), c);
    });
}

qk_Status qn_composedXform2dClone(qn_Xform2d* object, qk_Handle* out) {
    return newComposed(out, [&](qn_ComposedXform2d* c) {
        return qn_composedXform2dInitCopy(c, composedOf(object));
    });
}
