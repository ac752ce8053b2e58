/// \file
/// Reference-counted objects and the handles that share them.
///
/// Every shared object derives from qcRepBase and is held only through handles. A handle adds one
/// reference when it starts to hold an object and releases one when it stops; the release that
/// brings the count to zero deletes the object. The four handle templates are arranged over
/// virtual bases so that a handle of any class depth holds exactly one pointer, of the root type
/// of its class tree, and a handle to a derived class is at the same time a handle to each of its
/// bases and a const handle to its own class:
///
///   qcPtrHandleBase_const\<Root>  <-virtual-  qcPtrHandleBase\<Root>
///   qcPtrHandle_const\<T, C>      -virtual->  C (the const handle one class up)
///   qcPtrHandle\<T, M, C>         ->  M (the mutable handle one class up),
///                                -virtual-> qcPtrHandle_const\<T, C>
#pragma once

#include <atomic>
#include <type_traits>

#include <tqx/std/atomic.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/types.h>

class qc_PtrHandleBase_RepAccessor;

/// Base of every reference-counted object: the count that qcPtrHandle and its relatives keep.
/// A program gets such objects from the library already held by a handle (a qcAcqImage from a
/// completion) or gives a new one to a handle at once; the last handle deletes it.
class qcRepBase {
  public:
    qcRepBase() noexcept : count(0) {}
    /// A copy is a new object: it starts unowned.
    qcRepBase(const qcRepBase&) noexcept : count(0) {}
    /// Keeps the count: the handles hold the object, not its value.
    qcRepBase& operator=(const qcRepBase&) noexcept { return *this; }
    virtual ~qcRepBase() = default;

    /// The number of handles that hold the object (a snapshot).
    q_Int32 refCount() const noexcept {
        return std::atomic_ref<q_Int32>(const_cast<q_Int32&>(count)).load();
    }

  private:
    friend class qc_PtrHandleBase_RepAccessor;
    q_Int32 count;
};

/// How handles of a class tree add and release a reference. A pooled root type specialises this
/// for its tree, and then decides itself what happens at zero.
template <class Root>
struct qcHandleTraits;

/// Root of every handle class: the only place that touches a qcRepBase's count.
class qc_PtrHandleBase_RepAccessor {
  public:
    virtual ~qc_PtrHandleBase_RepAccessor() = default;

  protected:
    /// Both answer the new count.
    static q_Int32 addReference(const qcRepBase* object) noexcept {
        return qf_atomicIncrement(&const_cast<qcRepBase*>(object)->count);
    }
    /// Releases one reference; answers the new count.
    static q_Int32 releaseReference(const qcRepBase* object) noexcept {
        return qf_atomicDecrement(&const_cast<qcRepBase*>(object)->count);
    }
    /// The first reference of an object no handle holds yet and no other thread can reach: a
    /// plain store, where the count cannot be raced.
    static void takeFirstReference(const qcRepBase* object) noexcept {
        std::atomic_ref<q_Int32>(const_cast<qcRepBase*>(object)->count)
            .store(1, std::memory_order_relaxed);
    }
    /// Several references at once, in one atomic step that keeps the count within 0 and 2^31 - 1:
    /// the new count, or -1 (nothing changed) for a change that would leave that range.
    static q_Int32 changeReferences(const qcRepBase* object, q_Int32 delta) noexcept {
        q_Int32 result = -1;
        if (!qf_atomicAddWithin(&const_cast<qcRepBase*>(object)->count, delta, 0x7FFFFFFF, &result))
            return -1;
        return result;
    }

    template <class Root>
    friend struct qcHandleTraits;
};

template <class Root>
struct qcHandleTraits : private qc_PtrHandleBase_RepAccessor {
    /// Adds one reference to `object`.
    static void incRef(const Root* object) noexcept { addReference(object); }
    /// Releases one reference to `object`, deleting it at 0 (a pooled tree decides itself).
    static void decRef(const Root* object) noexcept {
        if (releaseReference(object) == 0) delete object;
    }
};

/// The part of every handle that holds one counted reference to a const T: copying adds a
/// reference, destruction releases it and deletes the object at 0.
template <class T>
class qcPtrHandleBase_const : public qc_PtrHandleBase_RepAccessor {
  public:
    /// The class at the root of the handle's tree, whose count the handle keeps.
    using Root = T;

    qcPtrHandleBase_const() noexcept : rep(nullptr) {}
    /// Holds `p` (null: empty), taking one reference.
    qcPtrHandleBase_const(const T* p) noexcept : rep(nullptr) { holdFirst(p); }
    /// Shares the other's object: one more reference.
    qcPtrHandleBase_const(const qcPtrHandleBase_const& other) noexcept : rep(nullptr) {
        assignRoot(other.rep);
    }
    /// A move hands the reference over and leaves the other handle empty: no count changes.
    qcPtrHandleBase_const(qcPtrHandleBase_const&& other) noexcept : rep(other.rep) {
        other.rep = nullptr;
    }
    ~qcPtrHandleBase_const() override {
        if (rep) decRef(rep);
    }
    /// Shares the other's object, releasing the one held before.
    qcPtrHandleBase_const& operator=(const qcPtrHandleBase_const& other) noexcept {
        assignRoot(other.rep);
        return *this;
    }
    /// Takes over the other's reference, releasing the one held before.
    qcPtrHandleBase_const& operator=(qcPtrHandleBase_const&& other) noexcept {
        moveRoot(other);
        return *this;
    }
    /// Holds `p` instead (null: empty), releasing the object held before.
    qcPtrHandleBase_const& operator=(const T* p) noexcept {
        assignRoot(p);
        return *this;
    }

    /// The held object; an empty handle raises qcBadPointer.
    const T* checkedRep() const {
        if (!rep) throw qcBadPointer();
        return rep;
    }
    /// The held object's members; an empty handle raises qcBadPointer.
    const T* operator->() const { return checkedRep(); }
    /// The held object; an empty handle raises qcBadPointer.
    const T& operator*() const { return *checkedRep(); }

    /// Whether the handle is empty.
    bool isNull() const noexcept { return rep == nullptr; }
    /// Whether the handle holds an object.
    explicit operator bool() const noexcept { return rep != nullptr; }
    /// The held object without a check (null for an empty handle).
    const T* get() const noexcept { return rep; }
    /// Identity of the held object.
    friend bool operator==(const qcPtrHandleBase_const& a,
                           const qcPtrHandleBase_const& b) noexcept {
        return a.rep == b.rep;
    }

    /// Adds one reference to `object`.
    static void incRef(const T* object) noexcept { qcHandleTraits<T>::incRef(object); }
    /// Releases one reference to `object`, deleting it at 0 (a pooled tree decides itself).
    static void decRef(const T* object) noexcept { qcHandleTraits<T>::decRef(object); }

  protected:
    /// Replaces the held object. The new reference is taken before the old one is released:
    /// `h = h->next` must not free the object it is about to hold.
    void assignRoot(const T* p) noexcept {
        if (p == rep) return;
        if (p) incRef(p);
        T* old = rep;
        rep = const_cast<T*>(p);
        if (old) decRef(old);
    }
    /// A handle still empty, in its constructor, starts to hold `p`: nothing to release.
    void holdFirst(const T* p) noexcept {
        if (p) incRef(p);
        rep = const_cast<T*>(p);
    }
    /// The held root pointer, for the typed layers.
    T* rootRep() const noexcept { return rep; }
    /// Takes over the other handle's reference (the other is left empty), then releases the one
    /// held before.
    void moveRoot(qcPtrHandleBase_const& other) noexcept {
        if (&other == this) return;
        T* old = rep;
        rep = other.rep;
        other.rep = nullptr;
        if (old) decRef(old);
    }

    /// The held object, or null.
    T* rep;
};

/// Typed access below the root: the one root pointer converted to the layer's class. A layer
/// reached through an assignment to a base view may find an object of another branch; that is
/// refused like an empty handle instead of being misread.
template <class T, class Root>
T* qf_handleCast(Root* p) noexcept {
    if constexpr (std::is_same_v<T, Root>) {
        return p;
    } else {
        return dynamic_cast<T*>(p);
    }
}

/// The part of every handle that holds one counted reference to a mutable T.
template <class T>
class qcPtrHandleBase : public virtual qcPtrHandleBase_const<T> {
  public:
    qcPtrHandleBase() noexcept = default;
    /// Holds `p` (null: empty), taking one reference.
    qcPtrHandleBase(T* p) noexcept { this->holdFirst(p); }
    /// The shared root part takes the reference; the typed layers hold nothing of their own.
    qcPtrHandleBase(const qcPtrHandleBase&) noexcept = default;
    /// Takes over the other's reference; the other is left empty.
    qcPtrHandleBase(qcPtrHandleBase&&) noexcept = default;
    /// Shares the other's object, releasing the one held before.
    qcPtrHandleBase& operator=(const qcPtrHandleBase& other) noexcept {
        this->assignRoot(other.rootRep());
        return *this;
    }
    /// Takes over the other's reference, releasing the one held before.
    qcPtrHandleBase& operator=(qcPtrHandleBase&& other) noexcept {
        this->moveRoot(other);
        return *this;
    }
    /// Holds `p` instead (null: empty), releasing the object held before.
    qcPtrHandleBase& operator=(T* p) noexcept {
        this->assignRoot(p);
        return *this;
    }

    /// The held object; an empty handle raises qcBadPointer.
    T* checkedRep() const {
        if (!this->rep) throw qcBadPointer();
        return this->rep;
    }
    /// The held object's members; an empty handle raises qcBadPointer.
    T* operator->() const { return checkedRep(); }
    /// The held object; an empty handle raises qcBadPointer.
    T& operator*() const { return *checkedRep(); }
    /// The held object without a check (null for an empty handle).
    T* get() const noexcept { return this->rep; }
};

/// A counted handle to a const T, the read-only form of qcPtrHandle.
template <class T, class C = qcPtrHandleBase_const<T>>
class qcPtrHandle_const : public virtual C {
  public:
    /// The class at the root of the handle's tree, whose count the handle keeps.
    using Root = typename C::Root;

    qcPtrHandle_const() noexcept = default;
    /// Holds `p` (null: empty), taking one reference.
    qcPtrHandle_const(const T* p) noexcept { this->holdFirst(p); }
    /// Shares the other's object: one more reference.
    qcPtrHandle_const(const qcPtrHandle_const&) noexcept = default;
    /// Takes over the other's reference; the other is left empty.
    qcPtrHandle_const(qcPtrHandle_const&&) noexcept = default;
    /// Shares the other's object, releasing the one held before.
    qcPtrHandle_const& operator=(const qcPtrHandle_const& other) noexcept {
        this->assignRoot(other.rootRep());
        return *this;
    }
    /// Takes over the other's reference, releasing the one held before.
    qcPtrHandle_const& operator=(qcPtrHandle_const&& other) noexcept {
        this->moveRoot(other);
        return *this;
    }
    /// Holds `p` instead (null: empty), releasing the object held before.
    qcPtrHandle_const& operator=(const T* p) noexcept {
        this->assignRoot(p);
        return *this;
    }

    /// The held object; an empty handle raises qcBadPointer.
    const T* checkedRep() const {
        const T* p = get();
        if (!p) throw qcBadPointer();
        return p;
    }
    /// The held object's members; an empty handle raises qcBadPointer.
    const T* operator->() const { return checkedRep(); }
    /// The held object; an empty handle raises qcBadPointer.
    const T& operator*() const { return *checkedRep(); }
    /// The held object without a check (null for an empty handle).
    const T* get() const noexcept { return qf_handleCast<T>(this->rootRep()); }
};

/// A counted handle to a T: the way the library shares qcRepBase objects (qcPtrHandle<qcAcqImage>
/// from a completion). Copies share the object; the last handle deletes it; isNull() says whether
/// it holds one.
template <class T, class M = qcPtrHandleBase<T>, class C = qcPtrHandleBase_const<T>>
class qcPtrHandle : public M, public virtual qcPtrHandle_const<T, C> {
  public:
    /// The class at the root of the handle's tree, whose count the handle keeps.
    using Root = typename C::Root;

    qcPtrHandle() noexcept = default;
    /// Holds `p` (null: empty), taking one reference.
    qcPtrHandle(T* p) noexcept { this->holdFirst(p); }
    /// Shares the other's object: one more reference.
    qcPtrHandle(const qcPtrHandle&) noexcept = default;
    /// Takes over the other's reference; the other is left empty.
    qcPtrHandle(qcPtrHandle&&) noexcept = default;
    /// Shares the other's object, releasing the one held before.
    qcPtrHandle& operator=(const qcPtrHandle& other) noexcept {
        this->assignRoot(other.rootRep());
        return *this;
    }
    /// Takes over the other's reference, releasing the one held before.
    qcPtrHandle& operator=(qcPtrHandle&& other) noexcept {
        this->moveRoot(other);
        return *this;
    }
    /// Holds `p` instead (null: empty), releasing the object held before.
    qcPtrHandle& operator=(T* p) noexcept {
        this->assignRoot(p);
        return *this;
    }

    /// The held object; an empty handle raises qcBadPointer.
    T* checkedRep() const {
        T* p = get();
        if (!p) throw qcBadPointer();
        return p;
    }
    /// The held object's members; an empty handle raises qcBadPointer.
    T* operator->() const { return checkedRep(); }
    /// The held object; an empty handle raises qcBadPointer.
    T& operator*() const { return *checkedRep(); }
    /// The held object without a check (null for an empty handle).
    T* get() const noexcept { return qf_handleCast<T>(this->rootRep()); }
};
