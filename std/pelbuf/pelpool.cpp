#include "std/pelbuf/pelpool.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/cpu.h"
#include "std/archive/persist.h"
#include "std/clock.h"
#include "std/libmutex.h"
#include "std/startup/startup.h"

// --- Deadline ----------------------------------------------------------------------------------

namespace {
double ticksPerSecond() {
    return static_cast<double>(qf_performanceFrequency());
}
}  // namespace

void qcDeadline::start(double seconds) {
    expired_ = false;
    if (std::isnan(seconds) || seconds == std::numeric_limits<double>::infinity()) {
        mode_ = forever;
    } else if (seconds > 0) {
        mode_ = timed;
        start_ = qf_performanceCount();
        timeout_ = ticksPerSecond() * seconds;
    } else {
        mode_ = noWait;
    }
}

double qcDeadline::remainingSeconds() {
    switch (mode_) {
        case forever:
            return std::numeric_limits<double>::infinity();
        case timed: {
            const double left = timeout_ - (qf_performanceCount() - start_);
            return left > 0 ? left / ticksPerSecond() : 0;
        }
        default:
            expired_ = true;
            return 0;
    }
}

bool qcDeadline::expired() {
    if (mode_ != timed) return false;
    if (qf_performanceCount() - start_ >= timeout_) expired_ = true;
    return expired_;
}

// --- Pool state --------------------------------------------------------------------------------

namespace {
struct Waiter {
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
    qc_Resource* waitObject = nullptr;
};

using Bucket = qcPelRootPool::Bucket;
using RootRecord = qcPelRootPool::RootRecord;

// Buckets in segments that never move, so that allocations and releases reach a bucket without
// the pool lock while another thread appends one. Segment s holds 64 << s buckets; the first is
// made with the table. Appends happen under the pool lock.
class BucketTable {
  public:
    BucketTable() { segments_[0].store(new Bucket[kFirst], std::memory_order_relaxed); }
    ~BucketTable() {
        for (auto& segment : segments_) delete[] segment.load(std::memory_order_relaxed);
    }
    BucketTable(const BucketTable&) = delete;
    BucketTable& operator=(const BucketTable&) = delete;

    q_UInt32 size() const noexcept { return size_.load(std::memory_order_acquire); }
    // Bucket k, or null when there is none.
    Bucket* find(q_UInt32 k) const noexcept {
        if (k >= size()) return nullptr;
        const unsigned s = segmentOf(k);
        return segments_[s].load(std::memory_order_acquire) + (k - firstIndex(s));
    }
    q_UInt32 append(q_UInt32 width, q_UInt32 height, const std::type_info& type) {
        const q_UInt32 k = size_.load(std::memory_order_relaxed);
        if (k == std::numeric_limits<q_UInt32>::max()) throw std::bad_alloc();
        const unsigned s = segmentOf(k);
        Bucket* segment = segments_[s].load(std::memory_order_relaxed);
        if (!segment) {
            segment = new Bucket[std::size_t{kFirst} << s];
            segments_[s].store(segment, std::memory_order_release);
        }
        Bucket& b = segment[k - firstIndex(s)];
        b.width = width;
        b.height = height;
        b.type = &type;
        size_.store(k + 1, std::memory_order_release);
        return k;
    }

  private:
    static constexpr q_UInt32 kFirst = 64;
    static unsigned segmentOf(q_UInt32 k) noexcept {
        return static_cast<unsigned>(std::bit_width(q_UInt64{k} / kFirst + 1) - 1);
    }
    static q_UInt64 firstIndex(unsigned s) noexcept { return kFirst * ((q_UInt64{1} << s) - 1); }

    // 64 * (2^27 - 1) buckets: more than a 32-bit index reaches.
    std::atomic<Bucket*> segments_[27] = {};
    std::atomic<q_UInt32> size_{0};
};

// Pushes and pops of a bucket's cached list. A push is one exchange of the head. A pop holds the
// bucket's taking flag, so no other pop runs: the head it reads stays in the list, and its
// link unchanged, until its own exchange (pushes only put new records in front).
void push(Bucket& bucket, RootRecord* record) noexcept {
    RootRecord* head = bucket.cached.load(std::memory_order_relaxed);
    do {
        record->next.store(head, std::memory_order_relaxed);
    } while (!bucket.cached.compare_exchange_weak(head, record, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed));
}

class TakingGuard {
  public:
    explicit TakingGuard(Bucket& bucket) noexcept : bucket_(bucket) {
        for (unsigned spins = 0; bucket_.taking.exchange(true, std::memory_order_acquire);) {
            // A holder that lost its processor is waited for without burning ours.
            while (bucket_.taking.load(std::memory_order_relaxed)) {
                if (++spins % 64 == 0) tqx::platform::yieldProcessor();
            }
        }
    }
    ~TakingGuard() { bucket_.taking.store(false, std::memory_order_release); }
    TakingGuard(const TakingGuard&) = delete;
    TakingGuard& operator=(const TakingGuard&) = delete;

  private:
    Bucket& bucket_;
};

// The last record released, or null.
RootRecord* pop(Bucket& bucket) noexcept {
    // Sequentially consistent: a waiter that has counted itself in and then finds the list empty
    // is seen by the release that fills it (see qcPelRootPool::release).
    if (!bucket.cached.load(std::memory_order_seq_cst)) return nullptr;
    RootRecord* head;
    {
        TakingGuard taking(bucket);
        head = bucket.cached.load(std::memory_order_acquire);
        while (head && !bucket.cached.compare_exchange_weak(
                           head, head->next.load(std::memory_order_relaxed),
                           std::memory_order_acquire, std::memory_order_acquire)) {
        }
    }
    if (head) head->next.store(nullptr, std::memory_order_relaxed);
    return head;
}

// The root of a record taken for bucket k, out from now on.
qc_PelRoot* handOut(qcPelRootPool* pool, RootRecord* record, q_UInt32 k) noexcept {
    record->bucketIndex = static_cast<q_Int32>(k);
    qc_PelRoot* root = record->pelRoot();
    root->setPool(pool);
    // A root that is out keeps its pool: the pool's last handle may go first.
    qcHandleTraits<qcPelRootPool>::incRef(pool);
    return root;
}
}  // namespace

class qc_PelRootPoolState {
  public:
    void append(Waiter* w) {
        w->previous = tail;
        (tail ? tail->next : head) = w;
        tail = w;
        waiterCount.fetch_add(1);
    }
    void remove(Waiter* w) {
        (w->previous ? w->previous->next : head) = w->next;
        (w->next ? w->next->previous : tail) = w->previous;
        waiterCount.fetch_sub(1);
    }

    BucketTable buckets;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    // Changed under the lock; read without it by releases, which take the lock only to wake.
    std::atomic<q_Int32> waiterCount{0};
    // Roots come back from handle and buffer destructors, which cannot fail: the lock must not
    // be one that a stopping thread's break signal interrupts. Re-entrant. It guards the
    // waiter queue, pool memory and the appending of buckets; cached lists have their own
    // discipline (push, pop).
    qcCriticalSection lock;
};

qc_PelRoot* qcPelRootPool::RootRecord::pelRoot() noexcept {
    return std::launder(reinterpret_cast<qc_PelRoot*>(root));
}

qcPelRootPool::RootRecord* qcPelRootPool::RootRecord::of(qc_PelRoot* root) noexcept {
    // The most derived object is the one built at `root`.
    unsigned char* object = static_cast<unsigned char*>(dynamic_cast<void*>(root));
    return reinterpret_cast<RootRecord*>(object - offsetof(RootRecord, root));
}

// --- qcPelRootPool -----------------------------------------------------------------------------

qcPelRootPool::qcPelRootPool() : state_(new qc_PelRootPoolState) {}

qcPelRootPool::~qcPelRootPool() {
    delete state_;
}

q_UInt32 qcPelRootPool::bucketIndex(q_UInt32 width, q_UInt32 height, const std::type_info& type) {
    BucketTable& buckets = state_->buckets;
    auto search = [&](q_UInt32 from, q_UInt32 to) {
        for (q_UInt32 i = from; i < to; ++i) {
            const Bucket& b = *buckets.find(i);
            if (b.width == width && b.height == height && *b.type == type) return i;
        }
        return to;
    };
    // Buckets only grow and never change: the ones already there are searched without the lock.
    const q_UInt32 seen = buckets.size();
    if (const q_UInt32 i = search(0, seen); i != seen) return i;
    qcCriticalSectionGuard guard(state_->lock);
    const q_UInt32 now = buckets.size();
    if (const q_UInt32 i = search(seen, now); i != now) return i;
    return buckets.append(width, height, type);
}

qc_PelRoot* qcPelRootPool::allocateFromBucket(q_UInt32 k) {
    BucketTable& buckets = state_->buckets;
    Bucket* want = buckets.find(k);
    if (!want) return nullptr;
    // Last released, first reused; a cached root needs neither the lock nor pool memory.
    RootRecord* record = pop(*want);
    if (!record) {
        qcCriticalSectionGuard guard(state_->lock);
        record = allocateRoot(want->width, want->height, *want->type);
        // No room: destroy cached roots of the other buckets one at a time, round robin from
        // the bucket after k, until the root fits or nothing is cached any more.
        const q_UInt32 n = buckets.size();
        for (q_UInt32 s = k, i = k; !record;) {
            i = (i + 1) % n;
            RootRecord* victim = pop(*buckets.find(i));
            if (!victim) {
                if (i == s) break;
                continue;
            }
            victim->pelRoot()->setPool(nullptr);
            freeRoot(victim);
            record = allocateRoot(want->width, want->height, *want->type);
            s = i;
        }
        if (!record) return nullptr;
    }
    return handOut(this, record, k);
}

qc_PelRoot* qcPelRootPool::allocateWait(q_UInt32 k, qc_Resource* waitObject, qcDeadline& deadline,
                                        const volatile q_UInt8* abort) {
    // The abort byte belongs to a driver thread that may set it at any moment: an atomic load.
    auto givenUp = [&] {
        return (abort && __atomic_load_n(abort, __ATOMIC_ACQUIRE) != 0) || deadline.expiredFlag() ||
               deadline.expired();
    };
    if (givenUp()) return nullptr;
    // Nobody waiting: a cached root is taken without the lock.
    if (state_->waiterCount.load() == 0) {
        if (Bucket* b = state_->buckets.find(k)) {
            if (RootRecord* record = pop(*b)) return handOut(this, record, k);
        }
    }
    Waiter waiter;
    waiter.waitObject = waitObject;
    {
        qcCriticalSectionGuard guard(state_->lock);
        // A request that finds others waiting queues behind them.
        if (state_->waiterCount.load() == 0) {
            if (qc_PelRoot* root = allocateFromBucket(k)) return root;
        }
        if (!waitObject) return nullptr;
        state_->append(&waiter);
        // A release that filled the bucket between the try above and the count may not have
        // seen the count: the first in the queue looks once more now that it is counted.
        if (state_->head == &waiter) {
            if (qc_PelRoot* root = allocateFromBucket(k)) {
                state_->remove(&waiter);
                return root;
            }
        }
    }
    for (;;) {
        try {
            // A wake-up and a time-out are treated alike: try again either way.
            waitObject->lock(deadline.remainingSeconds());
        } catch (...) {
            qcCriticalSectionGuard guard(state_->lock);
            state_->remove(&waiter);
            throw;
        }
        qcCriticalSectionGuard guard(state_->lock);
        qc_PelRoot* root = allocateFromBucket(k);
        if (root || givenUp()) {
            state_->remove(&waiter);
            return root;
        }
    }
}

void qcPelRootPool::release(qc_PelRoot* root) noexcept {
    // The root has no reference left: nobody else touches it until it is pushed.
    root->leaveArchiveTable();
    RootRecord* record = RootRecord::of(root);
    push(*state_->buckets.find(static_cast<q_UInt32>(record->bucketIndex)), record);
    // The push comes before the count is read, and a waiter counts itself before it looks at
    // the list (both sequentially consistent): one of the two sees the other.
    if (state_->waiterCount.load() != 0) {
        qcCriticalSectionGuard guard(state_->lock);
        // One waiter per release: the first, which stays queued until it succeeds or gives up.
        if (state_->head) {
            try {
                state_->head->waitObject->unlock();
            } catch (...) {
                // A wait object that cannot be signalled leaves its waiter to its time-out.
            }
        }
    }
    // The reference the root held while it was out; this may end the pool.
    qcHandleTraits<qcPelRootPool>::decRef(this);
}

void qcPelRootPool::releaseCached() {
    qcCriticalSectionGuard guard(state_->lock);
    const q_UInt32 n = state_->buckets.size();
    for (q_UInt32 i = 0; i < n; ++i) {
        Bucket& bucket = *state_->buckets.find(i);
        while (RootRecord* record = pop(bucket)) {
            record->pelRoot()->setPool(nullptr);
            freeRoot(record);
        }
    }
}

q_UInt32 qcPelRootPool::bucketCount() {
    return state_->buckets.size();
}

q_Int32 qcPelRootPool::waiterCount() {
    return state_->waiterCount.load();
}

q_UInt32 qcPelRootPool::cachedCount(q_UInt32 bucket) {
    Bucket* b = state_->buckets.find(bucket);
    if (!b) return 0;
    // No pop runs meanwhile, so every link below the head read stays as it is.
    TakingGuard taking(*b);
    q_UInt32 n = 0;
    for (RootRecord* r = b->cached.load(std::memory_order_acquire); r;
         r = r->next.load(std::memory_order_relaxed)) {
        ++n;
    }
    return n;
}

// --- qcBasicPelRootPool ------------------------------------------------------------------------

namespace {

// The basic pool's record: its chunk in front of the common record.
struct BasicRecord {
    unsigned char* chunk;
    q_UInt64 units;
    qcPelRootPool::RootRecord record;
};

BasicRecord* basicOf(qcPelRootPool::RootRecord* r) {
    return reinterpret_cast<BasicRecord*>(reinterpret_cast<unsigned char*>(r) -
                                          offsetof(BasicRecord, record));
}

// Bytes per pel of the types a basic pool places, 0 for every other.
q_UInt64 placeablePelSize(const std::type_info& type) {
    if (type == typeid(q_UInt8)) return 1;
    if (type == typeid(qcPackedRGB16Pel)) return 2;
    if (type == typeid(qcPackedRGB32Pel)) return 4;
    return 0;
}

template <class T>
void placeRoot(qcPelRootPool::RootRecord& r, q_UInt32 w, q_UInt32 h, unsigned char* chunk) {
    static_assert(sizeof(qcPelRoot<T>) <= sizeof(r.root) && alignof(qcPelRoot<T>) <= 16);
    new (r.root) qcPelRoot<T>(static_cast<q_Int32>(w), static_cast<q_Int32>(h),
                              reinterpret_cast<T*>(chunk), 1);
}

}  // namespace

qcBasicPelRootPool::qcBasicPelRootPool(q_UInt64 bytes, q_UInt64 alignment)
    : alignment_(alignment < 16 ? 16 : alignment) {
    resize(bytes);
}

qcBasicPelRootPool::~qcBasicPelRootPool() {
    releaseCached();
    dropMemory();
}

void qcBasicPelRootPool::dropMemory() noexcept {
    freeList_ = nullptr;
    size_ = 0;
    unitCount_ = 0;
    memory_ = nullptr;
    if (block_) freeBlock(block_);
    block_ = nullptr;
}

void* qcBasicPelRootPool::allocateBlock(q_UInt64 bytes) {
    void* block = std::malloc(bytes);
    if (!block) throw std::bad_alloc();
    return block;
}

void qcBasicPelRootPool::freeBlock(void* block) noexcept {
    std::free(block);
}

void qcBasicPelRootPool::resize(q_UInt64 bytes) {
    releaseCached();
    if (size_ != 0 && (!freeList_ || freeList_->units != unitCount_)) throw Outstanding();
    dropMemory();
    if (bytes == 0) return;
    if (bytes > std::numeric_limits<q_UInt64>::max() - 2 * alignment_) throw std::bad_alloc();
    const q_UInt64 total = (bytes + alignment_ - 1) / alignment_ * alignment_;
    void* block = allocateBlock(total);
    if (reinterpret_cast<std::uintptr_t>(block) % alignment_ != 0) {
        freeBlock(block);
        block = allocateBlock(total + alignment_ - 1);
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    block_ = block;
    memory_ = static_cast<unsigned char*>(block) + (alignment_ - address % alignment_) % alignment_;
    unitCount_ = total / alignment_;
    freeList_ = reinterpret_cast<FreeChunk*>(memory_);
    freeList_->next = nullptr;
    freeList_->units = unitCount_;
    size_ = bytes;
}

qcPelRootPool::RootRecord* qcBasicPelRootPool::allocateRoot(q_UInt32 width, q_UInt32 height,
                                                            const std::type_info& type) {
    const q_UInt64 pelSize = placeablePelSize(type);
    // A 0-unit chunk would write its free header into the next chunk when it comes back; a
    // size beyond the root's 32-bit geometry cannot be built.
    constexpr q_UInt32 kMaxSide = 0x7FFFFFFF;
    if (pelSize == 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return nullptr;
    }
    const q_UInt64 units = (q_UInt64{width} * height * pelSize + alignment_ - 1) / alignment_;
    qcCriticalSectionGuard guard(state_->lock);
    FreeChunk* previous = nullptr;
    FreeChunk* chunk = freeList_;
    while (chunk && chunk->units < units) {
        previous = chunk;
        chunk = chunk->next;
    }
    if (!chunk) return nullptr;
    auto* record = new BasicRecord{reinterpret_cast<unsigned char*>(chunk), units, {}};
    FreeChunk* rest = chunk->next;
    if (chunk->units != units) {
        rest = reinterpret_cast<FreeChunk*>(reinterpret_cast<unsigned char*>(chunk) +
                                            units * alignment_);
        rest->next = chunk->next;
        rest->units = chunk->units - units;
    }
    (previous ? previous->next : freeList_) = rest;
    switch (pelSize) {
        case 1:
            placeRoot<q_UInt8>(record->record, width, height, record->chunk);
            break;
        case 2:
            placeRoot<qcPackedRGB16Pel>(record->record, width, height, record->chunk);
            break;
        default:
            placeRoot<qcPackedRGB32Pel>(record->record, width, height, record->chunk);
            break;
    }
    return &record->record;
}

void qcBasicPelRootPool::freeRoot(RootRecord* r) noexcept {
    BasicRecord* record = basicOf(r);
    r->pelRoot()->~qc_PelRoot();
    qcCriticalSectionGuard guard(state_->lock);
    auto* chunk = reinterpret_cast<FreeChunk*>(record->chunk);
    chunk->units = record->units;
    FreeChunk* previous = nullptr;
    FreeChunk* next = freeList_;
    while (next && next < chunk) {
        previous = next;
        next = next->next;
    }
    auto end = [&](FreeChunk* c) {
        return reinterpret_cast<unsigned char*>(c) + c->units * alignment_;
    };
    if (previous && end(previous) == reinterpret_cast<unsigned char*>(chunk)) {
        previous->units += chunk->units;
        chunk = previous;
    } else {
        (previous ? previous->next : freeList_) = chunk;
    }
    if (next && end(chunk) == reinterpret_cast<unsigned char*>(next)) {
        chunk->units += next->units;
        chunk->next = next->next;
    } else {
        chunk->next = next;
    }
    delete record;
}

q_UInt64 qcBasicPelRootPool::freeUnits() {
    qcCriticalSectionGuard guard(state_->lock);
    q_UInt64 n = 0;
    for (FreeChunk* c = freeList_; c; c = c->next) n += c->units;
    return n;
}

q_UInt64 qcBasicPelRootPool::freeChunkCount() {
    qcCriticalSectionGuard guard(state_->lock);
    q_UInt64 n = 0;
    for (FreeChunk* c = freeList_; c; c = c->next) ++n;
    return n;
}

// --- The default pool --------------------------------------------------------------------------

qcDefaultPelRootPool::qcDefaultPelRootPool() : qcBasicPelRootPool(0, 4096) {
    resize(0x1000000);
}

qcDefaultPelRootPool::~qcDefaultPelRootPool() {
    // The base destructor would call the base freeBlock: the block goes here.
    releaseCached();
    dropMemory();
}

void* qcDefaultPelRootPool::allocateBlock(q_UInt64 bytes) {
    // The pool holds one block at a time: what it still holds goes before the new one comes.
    freeBlock(heldBlock_);
    void* block = std::malloc(bytes);
    if (!block) throw std::bad_alloc();
    heldBlock_ = block;
    return block;
}

void qcDefaultPelRootPool::freeBlock(void*) noexcept {
    std::free(heldBlock_);
    heldBlock_ = nullptr;
}

namespace {
// Never destroyed: a late caller after exit finds it empty.
std::atomic<qcPtrHandle<qcPelRootPool>*> gDefaultPool{nullptr};
}  // namespace

qcPtrHandle<qcPelRootPool>& qf_defaultPelRootPool() {
    if (auto* handle = gDefaultPool.load(std::memory_order_acquire)) return *handle;
    qcLockGuard guard(qf_libraryMutex());
    if (auto* handle = gDefaultPool.load(std::memory_order_acquire)) return *handle;
    auto* handle = new qcPtrHandle<qcPelRootPool>(new qcDefaultPelRootPool());
    tqx::startup::registerAtExit([] { *gDefaultPool.load() = nullptr; });
    gDefaultPool.store(handle, std::memory_order_release);
    return *handle;
}

// --- Errors ------------------------------------------------------------------------------------

#define qmPelRootPoolErrors(X)                              \
    X(qcPelRootPool::NotSupported, 0x1000098C, qcException) \
    X(qcPelRootPool::Outstanding, 0x1000098D, qcException)

#define TQX_DEFINE_ERROR(X, CODE, BASE) \
    qmDefineException(X, CODE) qmDefineErrorArchive(X, CODE, BASE)
qmPelRootPoolErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    void qf_registerPelRootPoolTypes() {
    qmPelRootPoolErrors(qmRegisterPersistentClass)
}
