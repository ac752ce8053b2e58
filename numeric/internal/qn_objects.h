// Creation of transform objects of every kind and dimension: a new object is allocated
// zero-filled in the size of its kind, initialised, and only then handed to the caller's handle.
// Until it is handed out the guard owns it, so every failing path releases what the kind's
// initialisation had built and frees the block; the handle keeps what it referred to.
#pragma once

#include <tqx/kernel/internal/qk_object.h>
#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/qn_status.h>

namespace qn_internal {

template <typename T>
class NewObject {
  public:
    // discard releases the contents of a half-built object (null: nothing to release). A
    // zero-filled object must be safe to discard.
    using Discard = qk_Status (*)(T*);
    explicit NewObject(Discard discard = nullptr) : discard_(discard) {}
    ~NewObject() {
        if (p_ == nullptr) return;
        if (discard_ != nullptr) discard_(p_);
        releaseArray(&p_);
    }
    NewObject(const NewObject&) = delete;
    NewObject& operator=(const NewObject&) = delete;

    // Zero-filled, unless the kind's build sets every field itself.
    qk_Status allocate(bool zeroed = true) {
        if (zeroed) return allocZeroedArray(1, &p_);
        return alloc(sizeof(T), reinterpret_cast<void**>(&p_));
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }

    // Assigns the object (its header) to *out, releasing what *out referred to. Once the handle
    // holds the reference the handle owns the object, whatever releasing the old one returned.
    // The new object's first reference is taken before the old one goes.
    qk_Status handOut(qk_Handle* out, qk_Object* header) {
        if (out == nullptr) return qk_kBadArgument;
        qk_Handle old = *out;
        const qk_Status st = handOutNew(out, header);
        if (qk_failed(st)) {
            *out = old;
            return st;
        }
        return qk_handleRelease(&old);
    }
    // The same for a handle that is not yet initialised: the object's first reference.
    qk_Status handOutNew(qk_Handle* out, qk_Object* header) {
        const qk_Status st = qk_handleInitNew(out, header);
        if (*out == header) p_ = nullptr;
        return st;
    }

  private:
    T* p_ = nullptr;
    Discard discard_;
};

// A new object of kind T: build initialises and fills it and names its header; only a whole
// object reaches *out (assigned, or initialised when outIsNew). A build that sets every field
// may take the block unzeroed (`zeroed` false; it has no discard then).
template <typename T, typename Build>
qk_Status makeObject(qk_Handle* out, bool outIsNew, typename NewObject<T>::Discard discard,
                     Build build, bool zeroed = true) {
    NewObject<T> object(discard);
    qk_Status st = object.allocate(zeroed);
    if (qk_failed(st)) return st;
    qk_Object* header = nullptr;
    if (qk_failed(st = build(object.get(), &header))) return st;
    return outIsNew ? object.handOutNew(out, header) : object.handOut(out, header);
}

}  // namespace qn_internal
