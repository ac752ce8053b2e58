/*
 * A kernel object wraps a clone of a transform, with its payload pointing back at the whole
 * holder. The address of kHeldTable serves as the type tag: the payload is read as a HeldTransform
 * only when the table matches.
 */
#include "std/math/xfnumeric.h"

#include <memory>

#include "std/math/xflinear.h"
#include "std/status.h"

namespace {

struct HeldTransform {
    qk_Object header;
    qc2XformHandle transform;
};

qk_Status destroyHeld(void** payload, std::uint64_t) {
    // The payload field lies inside the object: cleared before the object goes.
    auto* held = static_cast<HeldTransform*>(*payload);
    *payload = nullptr;
    delete held;
    return qk_kOk;
}

const qk_ObjectTable kHeldTable = {destroyHeld, qk_objectAddRefAtomic, qk_objectReleaseAtomic};

}  // namespace

void qf_xformToNumeric(const qc2XformBase& transform, qk_Handle* numeric) {
    auto held = std::make_unique<HeldTransform>();
    held->transform = transform.clone();
    const qk_ObjectDescriptor descriptor{0, nullptr, &kHeldTable};
    // Until both calls succeed the unique_ptr owns the holder, so a throw from either one frees it
    // and the clone.
    qf_throwIfError(qk_objectInit(&held->header, held.get(), &descriptor));
    qf_throwIfError(qk_handleInit(numeric, &held->header));
    held.release();  // the handle's reference owns it now
}

qc2XformHandle qf_xformFromNumeric(const qk_Handle& numeric) {
    if (numeric == nullptr) return qc2XformHandle();
    if (numeric->table == &kHeldTable)
        return static_cast<const HeldTransform*>(numeric->payload)->transform;
    return qc2XformLinear().clone();
}
