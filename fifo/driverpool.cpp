#include <atomic>
#include <string>
#include <typeinfo>

#include <tqx/fifo/driverpool.h>
#include <tqx/geometry/math/blockpool.h>
#include <tqx/platform/sync.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/resource.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/thread.h>

// The driver gets its null answer, the debugging channel the reason.
void qf_reportAtDriverEntry(const wchar_t* where) noexcept {
    try {
        const std::wstring text =
            L"TQX: " + std::wstring(where) + L": " + qf_inFlightExceptionText(L"unknown exception");
        qf_conDebugWrite(text + L"\n");
    } catch (...) {
    }
}

namespace {

template <class I>
qcNVTypPelPool& poolOf(I* self) {
    return static_cast<qcNVTypPelPool&>(*qc_DriverObject::ownerOf(self));
}
template <class I>
qcNVTypPoolImage& imageOf(I* self) {
    return static_cast<qcNVTypPoolImage&>(*qc_DriverObject::ownerOf(self));
}

// The two queries of the pool: an empty pool handle is qcBadPointer, which stays here.
template <bool (qcPelRootPool::*query)()>
int32_t poolQuery(uint32_t* flag, const qcPtrHandle<qcPelRootPool>& pool) {
    try {
        const bool answer = ((*pool).*query)();
        if (flag) *flag = answer ? 1 : 0;
    } catch (...) {
        qf_reportAtDriverEntry(L"pel pool query");
    }
    return 0;
}

// What the calling thread asked last: a driver thread asks for the same format with the same
// semaphore frame after frame. In the static block of thread storage, reached without a call.
struct LastRequest {
    q_UInt64 pool;  // the object's serial; 0: none
    q_UInt32 width, height, pelKind, bucket;
    q_DriverHandle semaphore;
    q_UInt64 closes;  // the handles closed when the semaphore was found valid
};
constinit thread_local LastRequest tLast __attribute__((tls_model("initial-exec"))) = {};

// What qcSemaphore_fromHandle accepts, asked without duplicating the handle. The handle found
// last stays valid until a handle of the process is closed (values are never reused): asked
// again meanwhile, it needs no lookup and no lock.
bool isSemaphore(q_DriverHandle handle) {
    const q_UInt64 closes = tqx::platform::handleCloseCount();
    if (handle && handle == tLast.semaphore && closes == tLast.closes) return true;
    tqx::platform::ObjectKind kind;
    if (!tqx::platform::objectKind(handle, &kind) || kind != tqx::platform::ObjectKind::Semaphore)
        return false;
    tLast.semaphore = handle;
    tLast.closes = closes;
    return true;
}

std::atomic<q_UInt64> gNextPoolSerial{1};

// The pool images' blocks. Never destroyed: an image a driver releases after the exit steps still
// gives its block back, and the last one back frees the chunks.
std::atomic<qcBlockPool*> gImageBlocks{nullptr};
qcBlockPool& makeImageBlocks() {
    static qcBlockPool* const blocks = [] {
        auto* b = new qcBlockPool(sizeof(qcNVTypPoolImage), 64, "LEAKqcNVTypPoolImage");
        tqx::startup::registerAtExit([] { gImageBlocks.load()->releaseAtExit(); });
        return b;
    }();
    gImageBlocks.store(blocks, std::memory_order_release);
    return *blocks;
}
qcBlockPool& imageBlocks() {
    qcBlockPool* blocks = gImageBlocks.load(std::memory_order_acquire);
    return blocks ? *blocks : makeImageBlocks();
}

const std::type_info& pelTypeOfKind(q_UInt32 kind) {
    switch (kind) {
        case qeDriverPelKindRGB32:
            return typeid(qcPackedRGB32Pel);
        case qeDriverPelKindRGB16:
            return typeid(qcPackedRGB16Pel);
        default:
            return typeid(q_UInt8);
    }
}

// Why a driver got no image for a root the pool can never hold: both sizes, and how the default
// pool is made larger.
void sayTooLarge(q_UInt32 width, q_UInt32 height, q_UInt32 kind, q_UInt64 poolBytes) {
    const q_UInt64 pelBytes = kind == qeDriverPelKindRGB32   ? 4
                              : kind == qeDriverPelKindRGB16 ? 2
                                                             : 1;
    const wchar_t* pels = kind == qeDriverPelKindRGB32   ? L"packed 32-bit RGB pels"
                          : kind == qeDriverPelKindRGB16 ? L"packed 16-bit RGB pels"
                                                         : L"8-bit pels";
    qf_conDebugWrite(L"TQX: the pel pool cannot hold a root of " + std::to_wstring(width) + L"x" +
                     std::to_wstring(height) + L" " + pels + L" (" +
                     std::to_wstring(q_UInt64{width} * height * pelBytes) + L" bytes): it holds " +
                     std::to_wstring(poolBytes) +
                     L" bytes (TQX_PEL_POOL_MIB sets the default pool's size in MiB)\n");
}

}  // namespace

// --- Pool image --------------------------------------------------------------------------------

struct qcNVTypPoolImageTables {
    static int32_t firstPel(qcIUnknown* self, void** firstPel) {
        if (firstPel) *firstPel = imageOf(self).firstPel();
        return 0;
    }
    static int32_t rowUpdate(qcIImage_PoolImage_v1* self, uint32_t* rowUpdate) {
        if (rowUpdate) *rowUpdate = static_cast<uint32_t>(imageOf(self).root()->rowUpdate());
        return 0;
    }
    static int32_t destroy(qcIImage_PoolImage_v0* self) {
        delete &imageOf(self);
        return 0;
    }
};

namespace {
const qcIImage_PoolImage_v0_Table kPoolImageTable = {
    &qc_DriverObject::slotGetInterface, &qc_DriverObject::slotAddRef, &qc_DriverObject::slotRelease,
    [](qcIImage_PoolImage_v0* self, void** firstPel) {
        return qcNVTypPoolImageTables::firstPel(qf_asUnknown(self), firstPel);
    },
    &qcNVTypPoolImageTables::destroy};
const qcIImage_PoolImage_v1_Table kPoolImageTable1 = {
    &qc_DriverObject::slotGetInterface, &qc_DriverObject::slotAddRef, &qc_DriverObject::slotRelease,
    [](qcIImage_PoolImage_v1* self, void** firstPel) {
        return qcNVTypPoolImageTables::firstPel(qf_asUnknown(self), firstPel);
    },
    &qcNVTypPoolImageTables::rowUpdate};
}  // namespace

qcNVTypPoolImage::qcNVTypPoolImage(qc_PelRoot* root) noexcept
    : qc_DriverObject(&kPoolImageTable, qeIIdPoolImage, 0, &kPoolImageTable1, qeIIdPoolImage1),
      root_(root),
      firstPel_(root->firstPelAddress()) {}

qcNVTypPoolImage::~qcNVTypPoolImage() {
    qc_PelRoot::dispose(root_);
}

void* qcNVTypPoolImage::operator new(std::size_t size) {
    return imageBlocks().allocateObject(size);
}

void qcNVTypPoolImage::operator delete(void* block, std::size_t size) noexcept {
    imageBlocks().freeObject(block, size);
}

q_Int32 qcNVTypPoolImage::addRef() noexcept {
    return static_cast<q_Int32>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

q_Int32 qcNVTypPoolImage::release() noexcept {
    // The only reference (a driver's image in the steady state) cannot gain another: nobody else
    // holds the image to add one. The acquiring load sees every other holder's last writes, and
    // the image goes without a locked instruction.
    if (count_.load(std::memory_order_acquire) == 1) {
        delete this;
        return 0;
    }
    const q_UInt32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<q_Int32>(left);
}

// --- Pool --------------------------------------------------------------------------------------

struct qcNVTypPelPoolTables {
    static int32_t driverQueryA(qcIPelPool_Core_v0* self, uint32_t* flag) {
        return poolQuery<&qcPelRootPool::driverQueryA>(flag, poolOf(self).pool_);
    }
    static int32_t driverQueryB(qcIPelPool_Core_v0* self, uint32_t* flag) {
        return poolQuery<&qcPelRootPool::driverQueryB>(flag, poolOf(self).pool_);
    }
    static int32_t allocate(qcIPelPool_Core_v0* self, qcIImage_PoolImage_v0** image, uint32_t width,
                            uint32_t height, uint32_t pelKind, q_DriverHandle semaphore,
                            double timeout, const volatile uint8_t* abort) {
        // Without a place for the answer nothing is taken: a root lent there would be lost.
        if (!image) return 0;
        *image = nullptr;
        qcNVTypPoolImage* lent =
            poolOf(self).allocate(width, height, pelKind, semaphore, timeout, abort);
        if (lent) *image = lent->driverFace();
        return 0;
    }
    static int32_t destroy(qcIPelPool_Core_v0* self) {
        delete &poolOf(self);
        return 0;
    }
    static int32_t detachThread(qcIPelPool_Core_v1*) {
        try {
            qcThreadID::detachCurrent();
        } catch (...) {
            qf_reportAtDriverEntry(L"pel pool detachThread");
        }
        return 0;
    }
};

namespace {
const qcIPelPool_Core_v0_Table kPoolTable = {
    &qc_DriverObject::slotGetInterface,  &qc_DriverObject::slotAddRef,
    &qc_DriverObject::slotRelease,       &qcNVTypPelPoolTables::driverQueryA,
    &qcNVTypPelPoolTables::driverQueryB, &qcNVTypPelPoolTables::allocate,
    &qcNVTypPelPoolTables::destroy};
const qcIPelPool_Core_v1_Table kPoolTable1 = {
    &qc_DriverObject::slotGetInterface, &qc_DriverObject::slotAddRef, &qc_DriverObject::slotRelease,
    &qcNVTypPelPoolTables::detachThread};
}  // namespace

qcNVTypPelPool::qcNVTypPelPool(qcPtrHandle<qcPelRootPool> pool) noexcept
    : qc_DriverObject(&kPoolTable, qeIIdPelPoolCore, 0, &kPoolTable1, qeIIdPelPoolCore1),
      pool_(std::move(pool)),
      serial_(gNextPoolSerial.fetch_add(1, std::memory_order_relaxed)) {}

q_Int32 qcNVTypPelPool::addRef() noexcept {
    return static_cast<q_Int32>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

q_Int32 qcNVTypPelPool::release() noexcept {
    const q_UInt32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<q_Int32>(left);
}

qcNVTypPoolImage* qcNVTypPelPool::allocate(q_UInt32 width, q_UInt32 height, q_UInt32 pelKind,
                                           q_DriverHandle semaphore, double timeout,
                                           const volatile q_UInt8* abort) noexcept {
    qc_PelRoot* root = nullptr;
    try {
        // A handle that is no semaphore ends here (CreateFailed), and a wait that a stopping
        // thread breaks ends in BrokenLock: both leave the driver with no image.
        if (!isSemaphore(semaphore)) throw qcSemaphore::CreateFailed();
        qcPelRootPool& pool = *pool_;
        // Buckets never change once made: the thread's last one serves the same request again.
        if (tLast.pool != serial_ || tLast.width != width || tLast.height != height ||
            tLast.pelKind != pelKind) {
            const q_UInt32 found = pool.bucketIndex(width, height, pelTypeOfKind(pelKind));
            tLast.pool = serial_;
            tLast.width = width;
            tLast.height = height;
            tLast.pelKind = pelKind;
            tLast.bucket = found;
        }
        const q_UInt32 bucket = tLast.bucket;
        // A root at hand needs no clock and no wait object: the deadline starts, and the
        // driver's semaphore is shared (duplicated, and closed again when the call ends), only
        // for a request that must wait. One that may not wait ends here.
        qcDeadline deadline;
        root = pool.allocateWait(bucket, nullptr, deadline, abort);
        if (!root) {
            // One the pool can never hold would wait the driver's whole timeout for nothing.
            if (!pool.canEverHold(width, height, pelTypeOfKind(pelKind))) {
                if (!saidTooLarge_.exchange(true)) sayTooLarge(width, height, pelKind, pool.size());
                return nullptr;
            }
            deadline.start(timeout);
            if (deadline.mode() == qcDeadline::noWait) return nullptr;
            qcSemaphore_fromHandle waitObject(semaphore);
            root = pool.allocateWait(bucket, &waitObject, deadline, abort);
        }
        if (!root) return nullptr;
        auto* image = new qcNVTypPoolImage(root);
        // The driver's reference, before anyone else can see the image.
        image->count_.store(1, std::memory_order_relaxed);
        return image;
    } catch (...) {
        if (root) qc_PelRoot::dispose(root);
        qf_reportAtDriverEntry(L"pel pool allocate");
        return nullptr;
    }
}
