/// \file
/// Pel roots: the reference-counted owner of one rectangular block of pels of one pel type.
///
/// A root is local (it allocated its pels), borrowed (caller memory or a driver's pel package),
/// pooled (made by a pel-root pool, which takes it back at count zero), driver-held (the pels stay
/// with a driver in this process: a communicator whose isLocal answers true and a remote id) or a
/// proxy of a peer's root. Pel (x, y) lies at firstPel + y * rowUpdate + x, counted in pels; every
/// row start lies on the alignment. Roots are held through qcPtrHandle\<qc_PelRoot> and pel
/// buffers, which take and drop references through addRef and release and hand a root whose count
/// reached zero to dispose.
#pragma once

#include <atomic>
#include <cstddef>
#include <typeinfo>

#include <tqx/pelbuf/peltypes.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/types.h>

class qc_PelPackage;
class qcPelRect;
class qcPelRootPool;
struct qcPelPair;
struct qcRPCDestination;

/// Pels to add to a row of `width` pels of `pelSize` bytes so that its length in bytes becomes a
/// multiple of `alignment`: the smallest k with (width + k) * pelSize a multiple of alignment.
/// Needs width >= 0, pelSize >= 1 and alignment >= 1.
q_UInt32 qf_pelsToAlignRow(q_Int32 width, q_UInt32 pelSize, q_Int32 alignment);

/// The counted block of pels under every pel buffer: width x height pels, each row
/// rowUpdate() pels from the next (the row pitch, at least the width, rows aligned on
/// alignment() bytes), held in this process, in a driver's memory, or by a peer. A program meets
/// it as `buffer.root()` of a qcPelBuffer and seldom handles it otherwise: buffers and
/// qcPtrHandle<qc_PelRoot> count the references, and the last one returns the root to its pool.
/// The typed roots are qcPelRoot<T>.
class qc_PelRoot : public qcRepBase, public qcRemoteObject, public virtual qcPersistent {
  public:
    /// The empty local root: no pels, every size 0.
    qc_PelRoot() = default;
    /// A root over a package, which it owns from now on (also when this constructor throws).
    explicit qc_PelRoot(qc_PelPackage* package);
    /// A proxy of root `id` of the peer or driver that `communicator` reaches (no pels here). A
    /// peer's root with a non-zero id is entered in the registry of the roots this process holds.
    qc_PelRoot(qcCommunicator* communicator, q_UInt32 id, q_Int32 width, q_Int32 height,
               bool skipFirstAddRef);
    qc_PelRoot(const qc_PelRoot&) = delete;
    qc_PelRoot& operator=(const qc_PelRoot&) = delete;
    /// Deletes the package, if the root still has one.
    ~qc_PelRoot() override;

    /// A root is made and dropped with every delivered frame: its memory is recycled rather than
    /// given back to the heap (std/recycle.h). The placement form serves pools that build roots
    /// in their own records.
    ///@{
    static void* operator new(std::size_t n);
    static void operator delete(void* p, std::size_t n) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    ///@}

    /// Throws qcInvariantFailure when the geometry does not fit the kind of root.
    virtual void invariant() const;
    int archive(qcArchive& a) override;

    /// Add one reference or drop one, answering the count after the change; the caller of release
    /// disposes of the root at 0. A peer's root tells the peer.
    ///@{
    q_Int32 addRef();
    q_Int32 release();
    ///@}
    /// Several references at once, for the peer that holds this root: one atomic step, answering
    /// the new count, or -1 with the count unchanged when it would leave 0 to 2^31 - 1 (a copy
    /// made meanwhile is counted before the range is checked).
    q_Int32 changeCountBy(q_Int32 delta) noexcept;
    /// A root whose count reached 0: back to its pool, or deleted. Null is accepted.
    static void dispose(qc_PelRoot* root) noexcept;
    /// Takes the root out of the object table of every live archive (before its pels change).
    void leaveArchiveTable() noexcept {
        if (registered) unregisterFromArchives();
    }

    /// The root's size in pels.
    ///@{
    q_Int32 width() const noexcept { return width_; }
    q_Int32 height() const noexcept { return height_; }
    ///@}
    /// The row pitch in pels: pel (x, y) lies at firstPelAddress() + (y * rowUpdate() + x) pels.
    /// At least the width; more when rows are padded to the alignment or the driver's layout.
    q_Int32 rowUpdate() const noexcept { return rowUpdate_; }
    /// The byte boundary every row starts on (1: none).
    q_Int32 alignment() const noexcept { return alignment_; }
    /// Pel (0, 0) in this process; null for an empty, driver-held or proxy root, and for a root
    /// whose package was cut loose when its driver went away.
    void* firstPelAddress() const noexcept { return firstPel_.load(std::memory_order_relaxed); }
    /// Whether the root is typed and holds pels of `type`.
    bool hasPelType(const std::type_info& type) const noexcept {
        return pelType_ && *pelType_ == type;
    }
    /// The storage block this root allocated, and its length in bytes (null and 0 when it owns
    /// none).
    ///@{
    const void* storage() const noexcept { return pels_; }
    q_Int64 storageBytes() const noexcept { return storageBytes_; }
    ///@}

    /// The pool the root returns to at count 0 (null: it is deleted), and its setting.
    ///@{
    qcPelRootPool* pool() const noexcept { return pool_; }
    void setPool(qcPelRootPool* pool) noexcept { pool_ = pool; }
    ///@}
    /// The driver's pel package the pels lie in (null when the root owns its storage or holds
    /// none); the root owns it.
    qc_PelPackage* package() const noexcept { return package_.load(std::memory_order_acquire); }

    /// Remote roots only: the next add-reference or release sends nothing to the peer.
    ///@{
    bool skipNextAddRef = false;
    bool skipNextRelease = false;
    ///@}

  protected:
    /// Geometry of a new root from its constructor's arguments: alignment below 1 is a broken
    /// invariant, a negative size the allocator's negative-size status, a row pitch beyond 32 bits
    /// the allocator's out-of-memory status. Sets width, height, alignment and rowUpdate.
    void setGeometry(q_Int32 width, q_Int32 height, q_Int32 alignment, q_UInt32 pelSize);
    /// (Re)allocates height * rowUpdate pels plus alignment - 1 bytes and points firstPel at the
    /// first aligned address; zeroes the pels when asked.
    void allocatePels(q_UInt32 pelSize, bool zero);
    /// Frees owned storage and empties the geometry (before an in-place load, after a failed one).
    void clearStorage() noexcept;
    /// The row pitch of a loaded root (its sizes were checked by the qc_PelRoot part).
    void loadGeometry(q_UInt32 pelSize);
    /// Loads `height` rows of pel data into fresh storage, growing it in bounded steps as rows
    /// arrive so that a short archive cannot claim more memory than it holds. Stores the rows
    /// when storing.
    void archiveRows(qcArchive& a, q_UInt32 pelSize, bool zero);
    /// The peer side of add-reference, release and an in-place load of a root with a
    /// communicator; for a root whose communicator is remote.
    ///@{
    q_Int32 remoteAddRef();
    q_Int32 remoteRelease();
    void giveBackReferences();
    ///@}

    /// The state behind the accessors of the same names: owned storage and its length, the
    /// geometry, the pool, pel (0, 0) and the pel type.
    ///@{
    void* pels_ = nullptr;
    q_Int32 width_ = 0;
    q_Int32 rowUpdate_ = 0;
    q_Int32 height_ = 0;
    q_Int32 alignment_ = 0;
    q_Int64 storageBytes_ = 0;
    qcPelRootPool* pool_ = nullptr;
    std::atomic<void*> firstPel_{nullptr};
    const std::type_info* pelType_ = nullptr;
    ///@}

  private:
    friend class qc_PelPackageOwner;
    /// Handed over atomically: the root's destructor and an owner that cuts the package loose
    /// may run on different threads, and only one of them may delete it.
    std::atomic<qc_PelPackage*> package_{nullptr};
};

/// Handles over roots count through addRef and release, and dispose at zero (a pooled root goes
/// back to its pool instead of being deleted).
template <>
struct qcHandleTraits<qc_PelRoot> : private qc_PtrHandleBase_RepAccessor {
    static void incRef(const qc_PelRoot* root) noexcept { const_cast<qc_PelRoot*>(root)->addRef(); }
    static void decRef(const qc_PelRoot* root) noexcept {
        qc_PelRoot* r = const_cast<qc_PelRoot*>(root);
        if (r->release() == 0) qc_PelRoot::dispose(r);
    }

  private:
    friend class qc_PelRoot;
    static q_Int32 increment(const qcRepBase* object) noexcept { return addReference(object); }
    static q_Int32 decrement(const qcRepBase* object) noexcept { return releaseReference(object); }
    static q_Int32 change(const qcRepBase* object, q_Int32 delta) noexcept {
        return changeReferences(object, delta);
    }
};

/// Inline: every pel-buffer copy runs one; a local root counts in one atomic step.
inline q_Int32 qc_PelRoot::addRef() {
    if (communicator && isRemote()) return remoteAddRef();
    return qcHandleTraits<qc_PelRoot>::increment(this);
}

inline q_Int32 qc_PelRoot::release() {
    if (communicator && isRemote()) return remoteRelease();
    return qcHandleTraits<qc_PelRoot>::decrement(this);
}

using qcPelRootHandle = qcPtrHandle<qc_PelRoot>;

/// A pel root of pels of type T: the storage a qcPelBuffer<T> shows. A program rarely makes one
/// (the buffer's size constructor does); one over the program's own memory lets library
/// functions read pels in place, the memory staying the program's.
template <class T>
class qcPelRoot : public qc_PelRoot {
  public:
    /// The pel type.
    using Pel = T;

    /// The empty local root.
    qcPelRoot();
    /// A local root with new storage (packed colour pels are set to 0, others left as they are).
    qcPelRoot(q_Int32 width, q_Int32 height, q_Int32 alignment);
    /// A root over caller memory with the standard row pitch; the caller keeps the memory.
    qcPelRoot(q_Int32 width, q_Int32 height, T* firstPel, q_Int32 alignment);
    /// The same with the row pitch (in pels, at least the width) given.
    qcPelRoot(q_Int32 width, q_Int32 height, q_Int32 rowUpdate, T* firstPel, q_Int32 alignment);
    /// A root that borrows a package's pels and owns the package (deleted also when this
    /// constructor throws: a package whose geometry breaks the invariant).
    explicit qcPelRoot(qc_PelPackage* package);
    /// A proxy, as for qc_PelRoot.
    qcPelRoot(qcCommunicator* peer, q_UInt32 id, q_Int32 width, q_Int32 height,
              bool skipFirstAddRef)
        : qc_PelRoot(peer, id, width, height, skipFirstAddRef) {
        pelType_ = &typeid(T);
    }
    ~qcPelRoot() override;

    void invariant() const override;
    int archive(qcArchive& a) override;
    void prepareLoad(qcArchive& a, bool flag) override;

    T* firstPel() const noexcept { return static_cast<T*>(firstPelAddress()); }
    /// New storage for the current geometry (the old block is freed once the new one is held).
    void allocateStorage();

    /// 8-bit roots only (pelbuf/pelcopy.cpp).
    /// A copy of `window` (root coordinates) of `root` for the process `destination` names: a
    /// proxy of a peer's new root when the pels are here, null when they are with the destination
    /// already, else a new local root (a root held elsewhere is always copied into this process).
    /// Count 0; null for an empty window, with nothing sent.
    static qc_PelRoot* copyToDestination(qc_PelRoot* root, const qcPelRect& window,
                                         qcCommunicator* destination, bool flag);
    /// Copies `window` of `source`, a root held elsewhere, into `destination`, a root of this
    /// process, with the window's top-left pel at `point` (destination root coordinates). Does
    /// nothing unless the source is held elsewhere and the destination is not, or for an empty
    /// window.
    static void fetchWindowInto(qc_PelRoot* source, const qcPelRect& window,
                                qcPelRoot<q_UInt8>* destination, const qcPelPair& point, bool flag);
};

/// \cond
template <>
qc_PelRoot* qcPelRoot<q_UInt8>::copyToDestination(qc_PelRoot* root, const qcPelRect& window,
                                                  qcCommunicator* destination, bool flag);
template <>
void qcPelRoot<q_UInt8>::fetchWindowInto(qc_PelRoot* source, const qcPelRect& window,
                                         qcPelRoot<q_UInt8>* destination, const qcPelPair& point,
                                         bool flag);
/// \endcond

// Three-plane roots hold three 8-bit plane roots instead of pels (pelbuf/threeplane.h).
/// \cond
template <>
class qcPelRoot<qc3PlanePel>;
/// \endcond

/// Handles to typed roots nest on the handle to qc_PelRoot.
template <class T>
using qcTypedPelRootHandle =
    qcPtrHandle<qcPelRoot<T>, qcPtrHandle<qc_PelRoot>, qcPtrHandle_const<qc_PelRoot>>;

/// Archives a root handle as a persistent pointer. Loading releases the held root first, then
/// holds the loaded object when it is a qc_PelRoot (another class leaves the handle empty).
void qf_archivePelRootHandle(qcArchive& a, qcPtrHandle<qc_PelRoot>& handle);

extern template class qcPelRoot<q_UInt8>;
extern template class qcPelRoot<q_UInt16>;
extern template class qcPelRoot<q_UInt32>;
extern template class qcPelRoot<q_Int8>;
extern template class qcPelRoot<q_Int16>;
extern template class qcPelRoot<q_Int32>;
extern template class qcPelRoot<double>;
extern template class qcPelRoot<qcPackedRGB16Pel>;
extern template class qcPelRoot<qcPackedRGB32Pel>;
