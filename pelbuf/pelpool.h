/// \file
/// Pel-root pools: roots whose pels lie in one block that the pool owns, cached by size when their
/// last reference goes and handed out again for the next request of that size. A caller that
/// must have a root waits for one with a deadline and an abort flag, first come, first served.
/// The acquisition layer hands a pool to the driver, which draws the roots of acquired images
/// from it: by default the process-wide one of qf_defaultPelRootPool.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <typeinfo>

#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/resource.h>
#include <tqx/std/types.h>

class qc_PelRootPoolState;
class qcPelRootPool;

/// Handles on a pool count apart from the references its roots hold: when the last handle goes,
/// the roots that threads keep cached for the pool go back to it, so that the pool ends as soon as
/// nothing is out.
template <>
struct qcHandleTraits<qcPelRootPool> : private qc_PtrHandleBase_RepAccessor {
    /// One handle more on the pool.
    static void incRef(const qcPelRootPool* pool) noexcept;
    /// One handle less; the last one sends the threads' cached roots back to the pool.
    static void decRef(const qcPelRootPool* pool) noexcept;

  private:
    friend class qcPelRootPool;
    friend class qc_PelRootPoolState;
    /// The references of roots, which are not handles.
    static q_Int32 increment(const qcRepBase* pool) noexcept { return addReference(pool); }
    static q_Int32 decrement(const qcRepBase* pool) noexcept { return releaseReference(pool); }
};

/// A deadline on the performance counter: no wait, for ever, or a number of seconds from start.
class qcDeadline {
  public:
    /// The kinds of deadline.
    enum Mode : q_Int32 { noWait = 0, forever = 1, timed = 2 };

    /// +infinity or NaN: for ever; above 0: that many seconds from now; else: no wait.
    void start(double seconds);
    /// For ever: +infinity; no wait: 0 (and the deadline counts as expired); timed: what is left,
    /// 0 once it has passed.
    double remainingSeconds();
    /// Timed only: true (and remembered) once the time has passed. The others read no clock.
    bool expired() { return mode_ == timed && expiredTimed(); }
    /// Whether an earlier question found the deadline expired.
    bool expiredFlag() const noexcept { return expired_; }
    /// The kind start chose.
    Mode mode() const noexcept { return static_cast<Mode>(mode_); }

  private:
    bool expiredTimed();

    bool expired_ = false;
    q_Int32 mode_ = noWait;
    double start_ = 0;    ///< counter ticks
    double timeout_ = 0;  ///< counter ticks
};

/// A root whose last reference goes is kept by its thread, one per bucket in a few buckets of a
/// few pools, and taken from there by that thread's next request of the bucket without a lock or
/// a shared write; other requests, eviction and releaseCached take such roots back when they
/// need them. A thread's cached roots go back to their pool when the thread ends.
class qcPelRootPool : public qcRepBase {
  public:
    /// A pool operation this pool does not offer.
    class NotSupported : public qcException {
        qmDeclareException(NotSupported)
    };
    /// resize while roots are out.
    class Outstanding : public qcException {
        qmDeclareException(Outstanding)
    };

    /// The record a pool builds each of its roots in; the root is its last member, so that the
    /// record is found from the root.
    struct RootRecord {
        std::atomic<RootRecord*> next{nullptr};  ///< while the root is cached in its bucket
        q_Int32 bucketIndex = -1;                ///< the root's bucket (-1: none yet)
        /// A qcPelRoot\<T> of one of the placeable types, built in place.
        alignas(qcPelRoot<q_UInt8>) unsigned char root[sizeof(qcPelRoot<q_UInt8>)];

        /// The root built in the record.
        qc_PelRoot* pelRoot() noexcept { return std::launder(reinterpret_cast<qc_PelRoot*>(root)); }
        /// The record a pool root was built in.
        static RootRecord* of(qc_PelRoot* root) noexcept {
            // The most derived object is the one built at `root`.
            unsigned char* object = static_cast<unsigned char*>(dynamic_cast<void*>(root));
            return reinterpret_cast<RootRecord*>(object - offsetof(RootRecord, root));
        }
    };

    /// The cached list is a stack that releases push onto without a lock; takers hold the
    /// bucket's `taking` flag for the few instructions of a pop, so a record they look at can be
    /// neither taken nor freed under them. Size and type never change once the bucket is made.
    struct alignas(64) Bucket {
        std::atomic<RootRecord*> cached{nullptr};  ///< the top of the cached list
        std::atomic<bool> taking{false};           ///< held by a taker during a pop
        q_UInt32 width = 0;                        ///< the roots' width
        q_UInt32 height = 0;                       ///< the roots' height
        const std::type_info* type = nullptr;      ///< the roots' pel type
    };

    qcPelRootPool();
    ~qcPelRootPool() override;
    qcPelRootPool(const qcPelRootPool&) = delete;
    qcPelRootPool& operator=(const qcPelRootPool&) = delete;

    /// Frees the pool's memory and takes `bytes` anew (0: none). Outstanding while roots are out.
    virtual void resize(q_UInt64 bytes) = 0;
    /// The bytes the pool holds.
    virtual q_UInt64 size() = 0;
    /// Takes back a root whose last reference went (from qc_PelRoot::dispose).
    virtual void release(qc_PelRoot* root) noexcept;
    /// The pool interface's operations 3 and 4 as a driver sees them; false in every pool.
    ///@{
    virtual bool driverQueryA() { return false; }
    virtual bool driverQueryB() { return false; }
    ///@}
    /// A new root of that size and type in pool memory, or null when it does not fit.
    virtual RootRecord* allocateRoot(q_UInt32 width, q_UInt32 height,
                                     const std::type_info& type) = 0;
    /// Destroys the record's root and gives its memory back.
    virtual void freeRoot(RootRecord* record) noexcept = 0;
    /// Whether a root of that size and type could be had once every root is back: a request
    /// the pool can never serve ends at once instead of waiting for its deadline. A pool that
    /// cannot tell answers true.
    virtual bool canEverHold(q_UInt32 width, q_UInt32 height, const std::type_info& type);

    /// The bucket of that size and type, made on first request.
    q_UInt32 bucketIndex(q_UInt32 width, q_UInt32 height, const std::type_info& type);
    /// A root of the bucket's size, cached or new (freeing cached roots of other buckets, round
    /// robin, until it fits); null when nothing can make room. Never waits.
    qc_PelRoot* allocateFromBucket(q_UInt32 bucket);
    /// The same, waiting in turn behind earlier waiters until the deadline (already started)
    /// passes or `*abort` turns non-zero; `waitObject` is the caller's own, which the pool
    /// unlocks to wake it. A request the pool can never hold (canEverHold) gets null at once.
    qc_PelRoot* allocateWait(q_UInt32 bucket, qc_Resource* waitObject, qcDeadline& deadline,
                             const volatile q_UInt8* abort);
    /// Destroys every cached root.
    void releaseCached();
    /// The handles on the pool and the roots out (a snapshot). A root kept in a thread's cache
    /// keeps its reference underneath, so that its thread takes and gives it back without a shared
    /// write, but counts as back, as a root in the lists does.
    q_Int32 refCount() const noexcept;

    /// Introspection for tests and diagnostics: the buckets made, the callers waiting, and the
    /// roots cached in a bucket.
    ///@{
    q_UInt32 bucketCount();
    q_Int32 waiterCount();
    q_UInt32 cachedCount(q_UInt32 bucket);
    ///@}

  protected:
    qc_PelRootPoolState* state_;  ///< buckets, waiters, thread caches, handles and their lock

  private:
    friend struct qcHandleTraits<qcPelRootPool>;
};

/// A counted handle on a pool.
using qcPelRootPoolHandle = qcPtrHandle<qcPelRootPool>;

/// A pool over one block, carved first fit in units of its alignment and merged on return.
class qcBasicPelRootPool : public qcPelRootPool {
  public:
    /// The alignment (unit size) is at least 16 bytes.
    qcBasicPelRootPool(q_UInt64 bytes, q_UInt64 alignment);
    ~qcBasicPelRootPool() override;

    void resize(q_UInt64 bytes) override;
    q_UInt64 size() override { return size_; }
    RootRecord* allocateRoot(q_UInt32 width, q_UInt32 height, const std::type_info& type) override;
    void freeRoot(RootRecord* record) noexcept override;
    /// A placeable type whose root takes no more units than the block has.
    bool canEverHold(q_UInt32 width, q_UInt32 height, const std::type_info& type) override;

    /// The units of the block.
    q_UInt64 unitCount() const noexcept { return unitCount_; }
    /// The bytes of a unit (the alignment).
    q_UInt64 unitSize() const noexcept { return alignment_; }
    /// Free units, and the number of free chunks (1 when nothing is out and nothing cached).
    ///@{
    q_UInt64 freeUnits();
    q_UInt64 freeChunkCount();
    ///@}

    /// A free run of the pool's block: the next free run and its length in units.
    struct FreeChunk {
        FreeChunk* next;  ///< the next free run, or null
        q_UInt64 units;   ///< its length in units
    };

  protected:
    /// The memory of the pool; raises std::bad_alloc when there is none.
    virtual void* allocateBlock(q_UInt64 bytes);
    /// Gives the memory of the pool back.
    virtual void freeBlock(void* block) noexcept;
    /// Frees the block without asking whether roots are out (destructors).
    void dropMemory() noexcept;

  private:
    q_UInt64 size_ = 0;
    q_UInt64 unitCount_ = 0;
    void* block_ = nullptr;
    q_UInt64 alignment_;
    FreeChunk* freeList_ = nullptr;
    unsigned char* memory_ = nullptr;  ///< the block's first aligned unit
};

/// The process-wide pool: 16 MiB in 4096-byte units, its block held by one process-wide holder.
/// It is the pool every driver-backed FIFO hands its driver, so it must hold the largest frame
/// of the formats a program acquires: a frame it cannot hold is refused at once (the driver says
/// so; the debugging channel gives both sizes). To enlarge it, set TQX_PEL_POOL_MIB to the
/// whole number of MiB it takes (16 to 65536; read once, when the pool is made: see
/// docs/settings.md), or hand a FIFO a pool of its own through
/// `fifo.implementation()->setPelRootPool(pool)` with, for example,
/// `qcPelRootPoolHandle pool(new qcBasicPelRootPool(bytes, 4096))`.
class qcDefaultPelRootPool : public qcBasicPelRootPool {
  public:
    /// Of the size TQX_PEL_POOL_MIB gives, else 16 MiB.
    qcDefaultPelRootPool();
    ~qcDefaultPelRootPool() override;

  protected:
    void* allocateBlock(q_UInt64 bytes) override;
    void freeBlock(void* block) noexcept override;

  private:
    void* heldBlock_ = nullptr;
};

/// The process-wide handle to the default pool, made on first use and released at exit.
qcPtrHandle<qcPelRootPool>& qf_defaultPelRootPool();
