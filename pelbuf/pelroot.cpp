#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/pelbuf/pelpackage.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/pelbuf/pelremote.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/recycle.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

static_assert(std::endian::native == std::endian::little,
              "pel rows are moved as raw little-endian blocks");

namespace {

constexpr q_Int64 kMaxPitch = 0x7FFFFFFF;
// Largest alignment a root may have, made or loaded: a page. Row padding is not archived, so a
// loaded root's memory is up to `alignment` times the pel data the archive holds; this keeps it
// proportional, and a made root's rows are never mostly padding (1 x 1 at 2^30 was a 1 GiB row).
constexpr q_Int32 kMaxAlignment = 4096;
// No address space holds more: storage past it is out of memory without asking the heap.
constexpr q_Int64 kMaxStorageBytes = q_Int64{1} << 47;
// A load without evidence that the stream holds its pels starts with at most this much storage.
constexpr q_Int64 kLoadStep = 4 << 20;
// Pel data is moved in pieces of at most this many bytes (archiveBytes counts in 32 bits, and a
// byte-swapped piece goes through a buffer).
constexpr q_Int64 kMovePiece = 1 << 16;

[[noreturn]] void badContent(q_UInt32 line) {
    throw qcArchive::BadContent("pelbuf/pelroot", line);
}

void swapPels(unsigned char* p, q_Int64 bytes, q_UInt32 pelSize) {
    for (q_Int64 i = 0; i < bytes; i += pelSize) std::reverse(p + i, p + i + pelSize);
}

// Moves `bytes` bytes of pels of `pelSize` bytes each, in the archive's byte order.
void movePels(qcArchive& a, unsigned char* p, q_Int64 bytes, q_UInt32 pelSize) {
    const bool swap = pelSize > 1 && a.byteOrder() == qcArchive::bigEndian;
    std::vector<unsigned char> buffer(swap && a.isStoring() ? kMovePiece : 0);
    while (bytes > 0) {
        const q_Int64 n = std::min(bytes, kMovePiece);
        if (!swap) {
            a.archiveBytes(p, static_cast<q_Int32>(n));
        } else if (a.isStoring()) {
            std::memcpy(buffer.data(), p, static_cast<std::size_t>(n));
            swapPels(buffer.data(), n, pelSize);
            a.archiveBytes(buffer.data(), static_cast<q_Int32>(n));
        } else {
            a.archiveBytes(p, static_cast<q_Int32>(n));
            swapPels(p, n, pelSize);
        }
        p += n;
        bytes -= n;
    }
}

unsigned char* alignUp(void* block, q_Int32 alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t a = static_cast<std::uintptr_t>(alignment);
    return static_cast<unsigned char*>(block) + (a - address % a) % a;
}

}  // namespace

q_UInt32 qf_pelsToAlignRow(q_Int32 width, q_UInt32 pelSize, q_Int32 alignment) {
    // (width + k) * pelSize is a multiple of alignment exactly when width + k is a multiple of
    // alignment / gcd(alignment, pelSize): the answer of adding one pel at a time, in one step.
    const q_Int64 m = alignment / std::gcd<q_Int64, q_Int64>(alignment, pelSize);
    return static_cast<q_UInt32>((m - width % m) % m);
}

// --- qc_PelRoot --------------------------------------------------------------------------------

qc_PelRoot::qc_PelRoot(qc_PelPackage* package) {
    if (!package) throw qcBadPointer();
    try {
        communicator = package->communicator();
        remoteId = package->remoteId();
        width_ = package->width();
        rowUpdate_ = package->rowUpdate();
        height_ = package->height();
        alignment_ = package->alignment();
    } catch (...) {
        delete package;
        throw;
    }
    qcCriticalSectionGuard guard(package->owner_->lock_);
    package->root_ = this;
    package_.store(package, std::memory_order_release);
}

qc_PelRoot::~qc_PelRoot() {
    // A proxy that never saw its last release must not stay in the registry.
    if (communicator) qf_forgetRemoteRoot(communicator, remoteId, this);
    if (qc_PelPackage* package = package_.exchange(nullptr, std::memory_order_acq_rel)) {
        delete package;
    }
    qk_free(&pels_);
}

namespace {
// Never destroyed: roots may go in exit steps.
constinit qcBlockRecycler gRootBlocks(sizeof(qcPelRoot<q_UInt8>));
}  // namespace

void* qc_PelRoot::operator new(std::size_t n) {
    return gRootBlocks.take(n);
}

void qc_PelRoot::operator delete(void* p, std::size_t n) noexcept {
    gRootBlocks.give(p, n);
}

void qc_PelRoot::invariant() const {
    bool ok;
    if (communicator) {
        ok = width_ >= 1 && height_ >= 1 && !pels_;
    } else if (width_ == 0) {
        ok = height_ == 0 && rowUpdate_ == 0;
    } else {
        ok = width_ > 0 && height_ >= 1 && rowUpdate_ >= width_ && alignment_ >= 1;
    }
    if (!ok) throw qcInvariantFailure();
}

void qc_PelRoot::dispose(qc_PelRoot* root) noexcept {
    if (!root) return;
    if (!root->communicator && root->pool_) {
        root->pool_->release(root);
    } else {
        delete root;
    }
}

void qc_PelRoot::setGeometry(q_Int32 width, q_Int32 height, q_Int32 alignment, q_UInt32 pelSize) {
    // A caller's size or alignment that no root can have is the caller's error, named.
    auto refuse = [](const wchar_t* what, q_Int32 value, const wchar_t* rule) {
        throw qcPel::BadWindow(std::wstring(L"a pel root's ") + what + L" " +
                               std::to_wstring(value) + rule);
    };
    if (width < 0) refuse(L"width", width, L" is negative");
    if (height < 0) refuse(L"height", height, L" is negative");
    if (alignment < 1 || alignment > kMaxAlignment)
        refuse(L"alignment", alignment, L" is outside 1 to 4096");
    const q_Int64 pitch = q_Int64{width} + qf_pelsToAlignRow(width, pelSize, alignment);
    if (pitch > kMaxPitch) qf_throwIfError(qk_kOutOfMemory);
    width_ = width;
    height_ = height;
    alignment_ = alignment;
    rowUpdate_ = static_cast<q_Int32>(pitch);
}

void qc_PelRoot::allocatePels(q_UInt32 pelSize, bool zero) {
    // height, rowUpdate < 2^31 and pelSize <= 8 may still leave 64 bits.
    q_Int64 pelBytes = 0;
    if (__builtin_mul_overflow(q_Int64{height_} * rowUpdate_, q_Int64{pelSize}, &pelBytes) ||
        pelBytes > kMaxStorageBytes) {
        qf_throwIfError(qk_kOutOfMemory);
    }
    const q_Int64 bytes = pelBytes + alignment_ - 1;
    void* block = pels_;
    qf_throwIfError(qk_allocBlock(bytes, &block));
    pels_ = block;
    storageBytes_ = block ? bytes : 0;
    unsigned char* first = block ? alignUp(block, alignment_) : nullptr;
    if (zero && first) std::memset(first, 0, static_cast<std::size_t>(pelBytes));
    firstPel_.store(first, std::memory_order_relaxed);
}

void qc_PelRoot::clearStorage() noexcept {
    qk_free(&pels_);
    storageBytes_ = 0;
    firstPel_.store(nullptr, std::memory_order_relaxed);
    width_ = rowUpdate_ = height_ = alignment_ = 0;
}

int qc_PelRoot::archive(qcArchive& a) {
    if (qf_archiveVisited(this, sizeof(qc_PelRoot))) return 1;
    q_UInt8 version = 0;
    a.archiveUInt8(version);  // read and not checked
    qcPersistent::archive(a);
    q_Int32 width = width_, height = height_, alignment = alignment_;
    a.archiveInt32(width).archiveInt32(height).archiveInt32(alignment);
    if (a.isLoading()) {
        // An empty root keeps whatever alignment it had (0 for the factory's root); everything
        // else is sized from these values and must make sense first.
        const bool empty = width == 0 && height == 0;
        if (width < 0 || height < 0) badContent(1);
        if (!empty && (alignment < 1 || alignment > kMaxAlignment)) badContent(2);
        width_ = width;
        height_ = height;
        alignment_ = alignment;
    }
    qf_archiveMarkVisited(this, sizeof(qc_PelRoot));
    return 0;
}

void qc_PelRoot::archiveRows(qcArchive& a, q_UInt32 pelSize, bool zero) {
    const q_Int64 rowBytes = q_Int64{width_} * pelSize;
    const q_Int64 pitchBytes = q_Int64{rowUpdate_} * pelSize;
    if (a.isStoring()) {
        unsigned char* first = static_cast<unsigned char*>(firstPelAddress());
        if (rowBytes == 0) return;  // rows without pels: nothing to move, however many
        if (!first && height_ > 0) throw qcPel::UnboundWindow();
        for (q_Int32 y = 0; y < height_; ++y)
            movePels(a, first + y * pitchBytes, rowBytes, pelSize);
        return;
    }
    if (width_ == 0 && height_ == 0) {
        // The empty root: no storage, whatever its alignment.
        qk_free(&pels_);
        storageBytes_ = 0;
        firstPel_.store(nullptr, std::memory_order_relaxed);
        return;
    }
    // The full size is what allocatePels would take; the stream may hold far less.
    // A loaded height and pitch may multiply past 64 bits: no stream holds such a root.
    q_Int64 total = 0;
    if (__builtin_mul_overflow(q_Int64{height_}, pitchBytes, &total) ||
        total > INT64_MAX - alignment_) {
        badContent(4);
    }
    q_Int64 capacity = total;
    if (total > kLoadStep) {
        q_Int64 held = kLoadStep;
        const std::streamsize avail = a.streamBuffer()->in_avail();
        if (avail > 0 && rowBytes > 0) {
            // Only the whole rows the stream shows; a row it cannot hold is not taken on trust.
            const q_Int64 rows = std::min<q_Int64>(height_, static_cast<q_Int64>(avail) / rowBytes);
            held = std::max(held, std::min(total, rows * pitchBytes));
        }
        capacity = std::min(total, held);
    }
    if (capacity == total) {
        allocatePels(pelSize, zero);
    } else {
        void* block = nullptr;
        qf_throwIfError((zero ? qk_allocZeroed : qk_allocBlock)(capacity + alignment_ - 1, &block));
        qk_free(&pels_);
        pels_ = block;
        storageBytes_ = capacity + alignment_ - 1;
        firstPel_.store(alignUp(block, alignment_), std::memory_order_relaxed);
    }
    // Grows the storage to `bytes` of pels, keeping the `used` bytes read so far.
    auto grow = [&](q_Int64 bytes, q_Int64 used) {
        void* block = nullptr;
        const q_Int64 length = bytes + alignment_ - 1;
        qf_throwIfError((zero ? qk_allocZeroed : qk_allocBlock)(length, &block));
        unsigned char* first = alignUp(block, alignment_);
        std::memcpy(first, firstPelAddress(), static_cast<std::size_t>(used));
        void* old = pels_;
        pels_ = block;
        storageBytes_ = length;
        firstPel_.store(first, std::memory_order_relaxed);
        qk_free(&old);
        capacity = bytes;
    };
    // A row is read in pieces of at most the storage already held (or one load step), so the
    // storage never runs more than twice ahead of the pels that really arrived, however wide a
    // row the record claims. Pieces are whole pels, so byte swapping never splits one.
    const q_Int64 pieceLimit = kLoadStep / pelSize * pelSize;
    // A loaded height is not bounded by the stream when the rows hold no pels: do not walk them.
    for (q_Int32 y = 0; rowBytes > 0 && y < height_; ++y) {
        const q_Int64 start = y * pitchBytes;
        for (q_Int64 done = 0; done < rowBytes;) {
            const q_Int64 at = start + done;
            const q_Int64 room = std::max(pieceLimit, (capacity - at) / pelSize * pelSize);
            const q_Int64 piece = std::min(rowBytes - done, room);
            if (at + piece > capacity) {
                q_Int64 next = capacity > total / 2 ? total : std::max(at + piece, 2 * capacity);
                if (total - next < pitchBytes) next = total;
                grow(next, at);
            }
            movePels(a, static_cast<unsigned char*>(firstPelAddress()) + at, piece, pelSize);
            done += piece;
        }
    }
    if (capacity < total) grow(total, total - pitchBytes + rowBytes);
}

void qc_PelRoot::loadGeometry(q_UInt32 pelSize) {
    if (width_ == 0 && height_ == 0) {
        rowUpdate_ = 0;
        return;
    }
    const q_Int64 pitch = q_Int64{width_} + qf_pelsToAlignRow(width_, pelSize, alignment_);
    if (pitch > kMaxPitch) badContent(3);
    rowUpdate_ = static_cast<q_Int32>(pitch);
}

// --- qcPelRoot<T> ------------------------------------------------------------------------------

namespace {
template <class T>
constexpr bool kZeroed = std::is_same_v<T, qcPackedRGB16Pel> || std::is_same_v<T, qcPackedRGB32Pel>;
constexpr q_UInt32 kFlagExtraA = 2;
constexpr q_UInt32 kFlagExtraB = 4;
}  // namespace

template <class T>
qcPelRoot<T>::qcPelRoot() {
    pelType_ = &typeid(T);
}

template <class T>
qcPelRoot<T>::qcPelRoot(q_Int32 width, q_Int32 height, q_Int32 alignment) {
    pelType_ = &typeid(T);
    setGeometry(width, height, alignment, sizeof(T));
    allocateStorage();
}

template <class T>
qcPelRoot<T>::qcPelRoot(q_Int32 width, q_Int32 height, T* firstPel, q_Int32 alignment) {
    pelType_ = &typeid(T);
    setGeometry(width, height, alignment, sizeof(T));
    firstPel_.store(firstPel, std::memory_order_relaxed);
}

template <class T>
qcPelRoot<T>::qcPelRoot(q_Int32 width, q_Int32 height, q_Int32 rowUpdate, T* firstPel,
                        q_Int32 alignment) {
    pelType_ = &typeid(T);
    setGeometry(width, height, alignment, sizeof(T));
    if (rowUpdate < width) {
        throw qcPel::BadWindow(L"a pel root's row update " + std::to_wstring(rowUpdate) +
                               L" is below its width " + std::to_wstring(width));
    }
    rowUpdate_ = rowUpdate;
    firstPel_.store(firstPel, std::memory_order_relaxed);
}

template <class T>
qcPelRoot<T>::qcPelRoot(qc_PelPackage* package) : qc_PelRoot(package) {
    pelType_ = &typeid(T);
    // The package is this root's now: a failure below deletes it with the base part.
    firstPel_.store(package->firstPel(), std::memory_order_relaxed);
    invariant();
}

template <class T>
qcPelRoot<T>::~qcPelRoot() = default;

template <class T>
void qcPelRoot<T>::invariant() const {
    qc_PelRoot::invariant();
    if (!communicator == !firstPelAddress()) throw qcInvariantFailure();
}

template <class T>
void qcPelRoot<T>::allocateStorage() {
    allocatePels(sizeof(T), kZeroed<T>);
}

template <class T>
int qcPelRoot<T>::archive(qcArchive& a) {
    if (qf_archiveVisited(this, sizeof(qcPelRoot<T>))) return 1;
    try {
        q_UInt8 version = 0;
        a.archiveUInt8(version);  // read and not checked
        qc_PelRoot::archive(a);
        if (a.isLoading()) loadGeometry(sizeof(T));
        q_UInt32 flags = 0;
        a.archiveUInt32(flags);
        if (a.isLoading()) {
            // Announced extra values of the pel's width: read and dropped.
            unsigned char extra[sizeof(T)];
            if (flags & kFlagExtraA) a.archiveBytes(extra, sizeof(T));
            if (flags & kFlagExtraB) a.archiveBytes(extra, sizeof(T));
        }
        archiveRows(a, sizeof(T), kZeroed<T>);
    } catch (...) {
        // A load that fails half way must not leave sizes that the storage does not cover.
        if (a.isLoading()) clearStorage();
        throw;
    }
    qf_archiveMarkVisited(this, sizeof(qcPelRoot<T>));
    return 0;
}

template <class T>
void qcPelRoot<T>::prepareLoad(qcArchive&, bool) {
    if (communicator) {
        giveBackReferences();
        clearRemote();
    }
    clearStorage();
}

template class qcPelRoot<q_UInt8>;
template class qcPelRoot<q_UInt16>;
template class qcPelRoot<q_UInt32>;
template class qcPelRoot<q_Int8>;
template class qcPelRoot<q_Int16>;
template class qcPelRoot<q_Int32>;
template class qcPelRoot<double>;
template class qcPelRoot<qcPackedRGB16Pel>;
template class qcPelRoot<qcPackedRGB32Pel>;

void qf_archivePelRootHandle(qcArchive& a, qcPtrHandle<qc_PelRoot>& handle) {
    if (a.isStoring()) {
        qc_PelRoot* root = handle.get();
        a.archivePersistentPointer(root, nullptr);
        return;
    }
    handle = nullptr;
    qcPersistent* loaded = nullptr;
    a.archivePersistentPointer(nullptr, &loaded);
    handle = dynamic_cast<qc_PelRoot*>(loaded);
}

void qf_registerPelRootTypes() {
    qf_registerPersistentClass<qc_PelRoot>();
    qf_registerPersistentClass<qcPel::UnboundWindow>();
    qf_registerPersistentClass<qcPel::BadWindow>();
    qf_registerPersistentClass<qcPel::DisjointWindows>();
    qf_registerPersistentClass<qcPel::BadCoord>();
    qf_registerPersistentClass<qcPel::Unknown>();
    qf_registerPersistentClass<qcPel::NonlinearXform>();
    qf_registerPersistentClass<qcPelRoot<q_UInt8>>();
    qf_registerPersistentClass<qcPelRoot<q_UInt16>>();
    qf_registerPersistentClass<qcPelRoot<q_UInt32>>();
    qf_registerPersistentClass<qcPelRoot<qcPackedRGB16Pel>>();
    qf_registerPersistentClass<qcPelRoot<qcPackedRGB32Pel>>();
    qf_registerPersistentClass<qcPelRoot<q_Int8>>();
    qf_registerPersistentClass<qcPelRoot<q_Int16>>();
    qf_registerPersistentClass<qcPelRoot<q_Int32>>();
    qf_registerPersistentClass<qcPelRoot<double>>();
}
