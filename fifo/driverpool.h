/// \file
/// The library's pel pool as a driver sees it, and the pool images it lends.
///
/// A driver FIFO is handed a qcNVTypPelPool; on its own threads it asks it for one root per image,
/// waiting up to a deadline on its own semaphore, and writes the image into the qcNVTypPoolImage it
/// gets back. When the driver releases that image for the last time the root returns to its pool.
/// Nothing of the library's failures reaches a driver's frames: an allocation that cannot be served
/// answers 0 with a null image and says why on the debugging channel.
#pragma once

#include <atomic>
#include <cstddef>

#include <tqx/boards/driverref.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/handle.h>

/// Library failures stop at a driver entry: called in a catch block, says on the debugging channel
/// where the exception in flight stopped and what it was ("TQX: WHERE: TEXT"). Throws nothing.
void qf_reportAtDriverEntry(const wchar_t* where) noexcept;

/// A pool root lent to a driver as the image it fills; it goes back to its pool with the image.
class qcNVTypPoolImage final : public qc_DriverObject {
  public:
    /// Lends `root` (a pool root at count 0), which goes back to its pool with the image.
    explicit qcNVTypPoolImage(qc_PelRoot* root) noexcept;

    q_Int32 addRef() noexcept override;
    q_Int32 release() noexcept override;

    qcIImage_PoolImage_v0* driverFace() noexcept {
        return reinterpret_cast<qcIImage_PoolImage_v0*>(face(qeIIdPoolImage));
    }
    qc_PelRoot* root() const noexcept { return root_; }
    void* firstPel() const noexcept { return firstPel_; }

    /// Images come from a free list of blocks that each thread caches (one per frame: no heap
    /// call in the steady state).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

  private:
    friend struct qcNVTypPoolImageTables;
    friend class qcNVTypPelPool;
    ~qcNVTypPoolImage() override;

    std::atomic<q_UInt32> count_{0};
    qc_PelRoot* root_;
    void* firstPel_;
};

/// The pel-root pool as the driver sees it: the object that hands the driver pool images to fill.
class qcNVTypPelPool : public qc_DriverObject {
  public:
    explicit qcNVTypPelPool(qcPtrHandle<qcPelRootPool> pool) noexcept;

    q_Int32 addRef() noexcept override;
    q_Int32 release() noexcept override;

    qcIPelPool_Core_v0* driverFace() noexcept {
        return reinterpret_cast<qcIPelPool_Core_v0*>(face(qeIIdPelPoolCore));
    }

    /// The allocation as the driver's operation 5 runs it; the image carries one reference, or is
    /// null when the deadline passed, the abort byte was set, nothing fits or the arguments are
    /// bad (an invalid semaphore handle). A root the pool can never hold is refused at once,
    /// whatever the timeout, and the first such refusal names both sizes on the debugging
    /// channel.
    qcNVTypPoolImage* allocate(q_UInt32 width, q_UInt32 height, q_UInt32 pelKind,
                               q_DriverHandle semaphore, double timeout,
                               const volatile q_UInt8* abort) noexcept;

  private:
    friend struct qcNVTypPelPoolTables;
    ~qcNVTypPelPool() override = default;

    std::atomic<q_UInt32> count_{0};
    qcPtrHandle<qcPelRootPool> pool_;
    /// Names the object in the threads' caches of its last bucket; never reused.
    const q_UInt64 serial_;
    /// Set once a refusal of a root too large for the pool has been said.
    std::atomic<bool> saidTooLarge_{false};
};
