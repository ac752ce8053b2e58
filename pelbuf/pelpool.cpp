#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <tqx/pelbuf/pelpool.h>
#include <tqx/platform/cpu.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/clock.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/startup/startup.h>
#include <tqx/std/wtext.h>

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

bool qcDeadline::expiredTimed() {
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

// --- Threads' caches ----------------------------------------------------------------------------

constexpr q_UInt32 kNoBucket = std::numeric_limits<q_UInt32>::max();
// Buckets a thread keeps one root of, per pool, and pools it keeps roots of at a time.
constexpr int kCacheSlots = 4;
constexpr int kCachedPools = 4;

struct CacheSlot {
    std::atomic<q_UInt32> bucket{kNoBucket};
    std::atomic<RootRecord*> record{nullptr};
};

// One thread's cache of one pool. Only its thread puts roots in; it takes them out again
// without a locked instruction. Another thread takes roots out only under the pool lock, and
// only after it raised `stealing`, made every thread of the process pass a memory barrier and
// saw the owner out of its slots (`busy`): the owner, which raises `busy` before it looks at
// `stealing`, needs no barrier of its own for it. Without the process barrier both sides order
// themselves. A cached root keeps the pool reference it held while it was out, so that taking it
// and giving it back writes nothing shared; the pool's count leaves such references out (see
// qcPelRootPool::refCount), and the last handle's flush takes every one back, so the pool still
// ends once nothing is out. Made under the pool lock and kept until the pool ends; a thread that
// ends leaves it for the next.
struct alignas(64) ThreadCache {
    CacheSlot slots[kCacheSlots];
    std::atomic<bool> busy{false};
    std::atomic<bool> stealing{false};
    std::atomic<bool> owned{false};
    ThreadCache* next = nullptr;
};

// Decided once, before the first pool is made.
const bool gProcessBarrier = tqx::platform::enableProcessBarrier();

// The owner into its slots; false (and out again) while another thread takes roots out.
[[gnu::always_inline]] inline bool enter(ThreadCache& cache) noexcept {
    if (gProcessBarrier) {
        cache.busy.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        cache.busy.exchange(true, std::memory_order_seq_cst);
    }
    if (!cache.stealing.load(std::memory_order_seq_cst)) return true;
    cache.busy.store(false, std::memory_order_release);
    return false;
}
// The owner out of its slots.
[[gnu::always_inline]] inline void leave(ThreadCache& cache) noexcept {
    cache.busy.store(false, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The owner's root of bucket k, or null.
[[gnu::always_inline]] inline RootRecord* takeOwn(ThreadCache& cache, q_UInt32 k) noexcept {
    if (!enter(cache)) return nullptr;
    RootRecord* record = nullptr;
    for (CacheSlot& s : cache.slots) {
        if (s.bucket.load(std::memory_order_relaxed) != k) continue;
        record = s.record.load(std::memory_order_relaxed);
        if (record) s.record.store(nullptr, std::memory_order_relaxed);
        break;
    }
    leave(cache);
    return record;
}

// Puts the owner's root of bucket k in the slot of k, or in an empty one; false when no slot is
// free, another thread is taking roots out, the pool has no handle or a request waits. The newest
// root takes the slot: one the slot held comes back in `displaced`, for the bucket's list (last
// released, first reused).
//
// The counts are read inside the slots: the last handle's flush and a waiter change theirs before
// they raise `stealing`, so either the owner sees the change, or the flush or the waiter waits
// for it to leave and then finds the root. Nothing of the pool is touched after the leave: the
// root's reference, now the slot's, may be taken and dropped at once.
[[gnu::always_inline]] inline bool putOwn(ThreadCache& cache, q_UInt32 k, RootRecord* record,
                                          RootRecord*& displaced,
                                          const std::atomic<q_Int32>& handles,
                                          const std::atomic<q_Int32>& waiters) noexcept {
    displaced = nullptr;
    if (!enter(cache)) return false;
    if (handles.load() == 0 || waiters.load() != 0) {
        leave(cache);
        return false;
    }
    CacheSlot* target = nullptr;
    for (CacheSlot& s : cache.slots) {
        const bool empty = !s.record.load(std::memory_order_relaxed);
        if (s.bucket.load(std::memory_order_relaxed) == k) {
            target = &s;
            if (!empty) displaced = s.record.load(std::memory_order_relaxed);
            break;
        }
        if (empty && !target) target = &s;
    }
    if (target) {
        target->bucket.store(k, std::memory_order_relaxed);
        target->record.store(record, std::memory_order_relaxed);
    }
    leave(cache);
    return target != nullptr;
}

// Other threads' caches, under the pool lock: raises `stealing` on each, passes the barrier,
// waits for each owner to leave its slots, hands every root of bucket k (kNoBucket: of any
// bucket) to `take` until it answers false, and lowers `stealing` again.
template <class Take>
void stealFrom(ThreadCache* caches, q_UInt32 k, Take&& take) noexcept {
    if (!caches) return;
    for (ThreadCache* c = caches; c; c = c->next)
        c->stealing.store(true, std::memory_order_seq_cst);
    tqx::platform::processBarrier();
    bool more = true;
    for (ThreadCache* c = caches; c && more; c = c->next) {
        for (unsigned spins = 0; c->busy.load(std::memory_order_seq_cst);) {
            if (++spins % 64 == 0) tqx::platform::yieldProcessor();
        }
        for (CacheSlot& s : c->slots) {
            if (k != kNoBucket && s.bucket.load(std::memory_order_relaxed) != k) continue;
            RootRecord* r = s.record.load(std::memory_order_acquire);
            if (!r) continue;
            s.record.store(nullptr, std::memory_order_relaxed);
            if (!(more = take(r))) break;
        }
    }
    for (ThreadCache* c = caches; c; c = c->next)
        c->stealing.store(false, std::memory_order_release);
}

// The ids of the pools alive: a thread that ends gives its cache back only to a pool that still
// exists. Ids are never reused. Never destroyed: threads may end after the static destructors.
struct LivePools {
    std::mutex lock;
    std::vector<std::uint64_t> ids;
};
LivePools& livePools() {
    static LivePools* const pools = new LivePools;
    return *pools;
}
std::atomic<std::uint64_t> gNextPoolId{1};

}  // namespace

class qc_PelRootPoolState {
  public:
    explicit qc_PelRootPoolState(qcPelRootPool* owner) : pool(owner) {}
    ~qc_PelRootPoolState() {
        while (ThreadCache* c = caches) {
            caches = c->next;
            delete c;
        }
    }

    // A cached root of bucket k (kNoBucket: of any) from any thread's cache, or null. Under the
    // lock. It brings the pool reference it kept.
    RootRecord* stealCached(q_UInt32 k) noexcept {
        RootRecord* found = nullptr;
        stealFrom(caches, k, [&](RootRecord* r) {
            found = r;
            return false;
        });
        return found;
    }
    // Back to its bucket's list, waking the first waiter. The caller keeps the pool meanwhile.
    void pushHome(RootRecord* record) noexcept {
        push(*buckets.find(static_cast<q_UInt32>(record->bucketIndex)), record);
        // The push comes before the count is read, and a waiter counts itself before it looks at
        // the list (both sequentially consistent): one of the two sees the other.
        if (waiterCount.load() != 0) wakeFirst();
    }
    // A root that was out back to its list; drops its pool reference, which may end the pool.
    void giveBack(RootRecord* record) noexcept {
        pushHome(record);
        dropReferences(1);
    }
    // One waiter per release: the first, which stays queued until it succeeds or gives up.
    void wakeFirst() noexcept {
        qcCriticalSectionGuard guard(lock);
        if (!head) return;
        try {
            head->waitObject->unlock();
        } catch (...) {
            // A wait object that cannot be signalled leaves its waiter to its time-out.
        }
    }
    // Drops n references of roots; the last ends the pool.
    void dropReferences(q_UInt32 n) noexcept {
        for (; n > 0; --n) {
            if (qcHandleTraits<qcPelRootPool>::decrement(pool) == 0) {
                delete pool;
                return;
            }
        }
    }
    // The root of a record taken for bucket k, out from now on, holding a pool reference (the
    // pool's last handle may go first): one from a thread's cache brings the one it kept, any
    // other takes one.
    qc_PelRoot* handOut(RootRecord* record, q_UInt32 k, bool referenced) noexcept {
        record->bucketIndex = static_cast<q_Int32>(k);
        qc_PelRoot* root = record->pelRoot();
        root->setPool(pool);
        if (!referenced) qcHandleTraits<qcPelRootPool>::increment(pool);
        return root;
    }
    // Keeps a root that came back in the calling thread's cache; false when it has no room.
    bool keep(RootRecord* record) noexcept;
    // Gives every thread's cached roots back to the lists and drops their references (the last
    // handle went; its own reference keeps the pool meanwhile).
    void flushCaches() noexcept {
        q_UInt32 n = 0;
        {
            qcCriticalSectionGuard guard(lock);
            stealFrom(caches, kNoBucket, [&](RootRecord* r) {
                push(*buckets.find(static_cast<q_UInt32>(r->bucketIndex)), r);
                ++n;
                return true;
            });
            if (n != 0) wakeFirst();
        }
        dropReferences(n);
    }
    // Roots kept in threads' caches, whose references the pool's count leaves out.
    q_Int32 cachedReferences() noexcept {
        qcCriticalSectionGuard guard(lock);
        q_Int32 n = 0;
        for (ThreadCache* c = caches; c; c = c->next) {
            for (const CacheSlot& s : c->slots)
                if (s.record.load(std::memory_order_relaxed)) ++n;
        }
        return n;
    }
    // A cache for the calling thread, reusing one that an ended thread left; null when none can
    // be made.
    ThreadCache* claimCache() noexcept {
        qcCriticalSectionGuard guard(lock);
        for (ThreadCache* c = caches; c; c = c->next) {
            bool free = false;
            if (c->owned.compare_exchange_strong(free, true)) return c;
        }
        auto* c = new (std::nothrow) ThreadCache;
        if (!c) return nullptr;
        c->owned.store(true, std::memory_order_relaxed);
        c->next = caches;
        caches = c;
        return c;
    }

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
    // waiter queue, pool memory, the appending of buckets and the list of threads' caches;
    // cached lists have their own discipline (push, pop), threads' caches theirs (ThreadCache).
    qcCriticalSection lock;
    qcPelRootPool* const pool;
    ThreadCache* caches = nullptr;
    // Handles on the pool; while there are none, roots that come back skip the threads' caches.
    std::atomic<q_Int32> handles{0};
    const std::uint64_t id = gNextPoolId.fetch_add(1, std::memory_order_relaxed);
};

namespace {

// The calling thread's caches, the one used last first.
struct ThreadPoolCaches {
    struct Entry {
        std::uint64_t pool;  // 0: free
        qc_PelRootPoolState* state;
        ThreadCache* cache;
    };
    enum State : std::uint8_t { Fresh, Live, Ended };
    Entry entries[kCachedPools];
    State state;

    ThreadCache* find(std::uint64_t id) noexcept {
        if (state != Live) return nullptr;
        for (Entry& e : entries)
            if (e.pool == id) return e.cache;
        return nullptr;
    }
    // Gives an entry's roots back to its pool if the pool still exists, and frees the entry.
    static void giveBack(Entry& entry) noexcept {
        RootRecord* taken[kCacheSlots];
        q_UInt32 n = 0;
        if (entry.pool != 0) {
            LivePools& live = livePools();
            const std::lock_guard<std::mutex> hold(live.lock);
            if (std::find(live.ids.begin(), live.ids.end(), entry.pool) != live.ids.end()) {
                ThreadCache& cache = *entry.cache;
                while (!enter(cache)) tqx::platform::yieldProcessor();
                for (CacheSlot& s : cache.slots) {
                    if (RootRecord* r = s.record.load(std::memory_order_relaxed)) {
                        s.record.store(nullptr, std::memory_order_relaxed);
                        taken[n++] = r;
                    }
                    s.bucket.store(kNoBucket, std::memory_order_relaxed);
                }
                leave(cache);
                cache.owned.store(false, std::memory_order_release);
            }
        }
        // The roots' references keep the pool until the last of them is home.
        for (q_UInt32 i = 0; i < n; ++i) entry.state->pushHome(taken[i]);
        if (n != 0) entry.state->dropReferences(n);
        entry = Entry{0, nullptr, nullptr};
    }
};

// In the static block of thread storage: reached without a call, as the heap reaches its own.
constinit thread_local ThreadPoolCaches tPoolCaches __attribute__((tls_model("initial-exec"))) = {};

// Built on a thread's first use of a cache; gives the caches back when the thread ends.
struct CacheFlush {
    CacheFlush() noexcept { tPoolCaches.state = ThreadPoolCaches::Live; }
    ~CacheFlush() {
        tPoolCaches.state = ThreadPoolCaches::Ended;
        for (ThreadPoolCaches::Entry& e : tPoolCaches.entries) ThreadPoolCaches::giveBack(e);
    }
};

}  // namespace

inline bool qc_PelRootPoolState::keep(RootRecord* record) noexcept {
    ThreadCache* cache = tPoolCaches.find(id);
    if (!cache) {
        if (tPoolCaches.state == ThreadPoolCaches::Ended) return false;
        if (tPoolCaches.state == ThreadPoolCaches::Fresh) {
            static thread_local CacheFlush flush;
            (void)flush;
        }
        // The new entry goes first; with none free, the one used longest ago goes back.
        ThreadPoolCaches::Entry* const entries = tPoolCaches.entries;
        int free = kCachedPools - 1;
        for (int i = 0; i < kCachedPools; ++i)
            if (entries[i].pool == 0) {
                free = i;
                break;
            }
        ThreadPoolCaches::giveBack(entries[free]);
        if (!(cache = claimCache())) return false;
        for (int i = free; i > 0; --i) entries[i] = entries[i - 1];
        entries[0] = ThreadPoolCaches::Entry{id, this, cache};
    }
    RootRecord* displaced = nullptr;
    if (!putOwn(*cache, static_cast<q_UInt32>(record->bucketIndex), record, displaced, handles,
                waiterCount)) {
        return false;
    }
    // The released root's reference went to the slot; the displaced root's keeps the pool
    // until it is home.
    if (displaced) giveBack(displaced);
    return true;
}

void qcHandleTraits<qcPelRootPool>::incRef(const qcPelRootPool* pool) noexcept {
    increment(pool);
    pool->state_->handles.fetch_add(1, std::memory_order_relaxed);
}

void qcHandleTraits<qcPelRootPool>::decRef(const qcPelRootPool* pool) noexcept {
    auto* p = const_cast<qcPelRootPool*>(pool);
    // This handle's reference keeps the pool while the caches empty.
    if (p->state_->handles.fetch_sub(1) == 1) p->state_->flushCaches();
    if (decrement(p) == 0) delete p;
}

// --- qcPelRootPool -----------------------------------------------------------------------------

qcPelRootPool::qcPelRootPool() : state_(new qc_PelRootPoolState(this)) {
    try {
        LivePools& live = livePools();
        const std::lock_guard<std::mutex> hold(live.lock);
        live.ids.push_back(state_->id);
    } catch (...) {
        delete state_;
        throw;
    }
}

qcPelRootPool::~qcPelRootPool() {
    {
        LivePools& live = livePools();
        const std::lock_guard<std::mutex> hold(live.lock);
        std::erase(live.ids, state_->id);
    }
    // Threads' caches were emptied when the last handle went; the caller's entry goes now
    // instead of waiting to be pushed out, other threads' entries name a dead id.
    for (ThreadPoolCaches::Entry& e : tPoolCaches.entries)
        if (e.pool == state_->id) e = ThreadPoolCaches::Entry{0, nullptr, nullptr};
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
    // The calling thread's own root first: no lock, no shared write.
    if (ThreadCache* cache = tPoolCaches.find(state_->id)) {
        if (RootRecord* record = takeOwn(*cache, k)) return state_->handOut(record, k, true);
    }
    BucketTable& buckets = state_->buckets;
    Bucket* want = buckets.find(k);
    if (!want) return nullptr;
    // Last released, first reused; a cached root needs neither the lock nor pool memory.
    RootRecord* record = pop(*want);
    bool referenced = false;  // a root from a thread's cache brings its reference
    q_UInt32 victimRefs = 0;  // references of evicted roots from threads' caches
    if (!record) {
        qcCriticalSectionGuard guard(state_->lock);
        // Another thread's cached root of the size before new pool memory.
        record = state_->stealCached(k);
        referenced = record != nullptr;
        if (!record) record = allocateRoot(want->width, want->height, *want->type);
        // No room: destroy cached roots of the other buckets one at a time, round robin from
        // the bucket after k, until the root fits or nothing is cached any more.
        const q_UInt32 n = buckets.size();
        for (q_UInt32 s = k, i = k; !record;) {
            i = (i + 1) % n;
            RootRecord* victim = pop(*buckets.find(i));
            if (!victim && (victim = state_->stealCached(i))) ++victimRefs;
            if (!victim) {
                if (i == s) break;
                continue;
            }
            victim->pelRoot()->setPool(nullptr);
            freeRoot(victim);
            record = allocateRoot(want->width, want->height, *want->type);
            s = i;
        }
    }
    // The caller's hold keeps the pool; the root handed out holds a reference of its own.
    qc_PelRoot* root = record ? state_->handOut(record, k, referenced) : nullptr;
    state_->dropReferences(victimRefs);
    return root;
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
        if (ThreadCache* cache = tPoolCaches.find(state_->id)) {
            if (RootRecord* record = takeOwn(*cache, k)) return state_->handOut(record, k, true);
        }
        if (Bucket* b = state_->buckets.find(k)) {
            if (RootRecord* record = pop(*b)) return state_->handOut(record, k, false);
        }
    }
    // One it can never hold would wait for nothing until its deadline.
    if (const Bucket* b = state_->buckets.find(k);
        !b || !canEverHold(b->width, b->height, *b->type))
        return nullptr;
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

bool qcPelRootPool::canEverHold(q_UInt32, q_UInt32, const std::type_info&) {
    return true;
}

void qcPelRootPool::release(qc_PelRoot* root) noexcept {
    // The root has no reference left: nobody else touches it until it is cached or pushed.
    root->leaveArchiveTable();
    RootRecord* record = RootRecord::of(root);
    // Kept by this thread while the pool has handles and nobody waits for a root; else back to
    // the list, dropping the reference it held while it was out (which may end the pool).
    if (state_->handles.load(std::memory_order_relaxed) != 0 &&
        state_->waiterCount.load(std::memory_order_relaxed) == 0 && state_->keep(record)) {
        return;
    }
    state_->giveBack(record);
}

void qcPelRootPool::releaseCached() {
    q_UInt32 references = 0;
    {
        qcCriticalSectionGuard guard(state_->lock);
        auto destroy = [&](RootRecord* record) {
            record->pelRoot()->setPool(nullptr);
            freeRoot(record);
        };
        stealFrom(state_->caches, kNoBucket, [&](RootRecord* record) {
            destroy(record);
            ++references;
            return true;
        });
        const q_UInt32 n = state_->buckets.size();
        for (q_UInt32 i = 0; i < n; ++i) {
            Bucket& bucket = *state_->buckets.find(i);
            while (RootRecord* record = pop(bucket)) destroy(record);
        }
    }
    // The caller's hold keeps the pool.
    state_->dropReferences(references);
}

q_Int32 qcPelRootPool::refCount() const noexcept {
    const q_Int32 kept = state_->cachedReferences();
    return qcRepBase::refCount() - kept;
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
    q_UInt32 n = 0;
    {
        TakingGuard taking(*b);
        for (RootRecord* r = b->cached.load(std::memory_order_acquire); r;
             r = r->next.load(std::memory_order_relaxed)) {
            ++n;
        }
    }
    qcCriticalSectionGuard guard(state_->lock);
    for (ThreadCache* c = state_->caches; c; c = c->next) {
        for (const CacheSlot& s : c->slots) {
            if (s.bucket.load(std::memory_order_relaxed) == bucket &&
                s.record.load(std::memory_order_relaxed)) {
                ++n;
            }
        }
    }
    return n;
}

// --- qcBasicPelRootPool ------------------------------------------------------------------------

namespace {

// The basic pool's record: its chunk in front of the common record. Lines of its own: roots that
// different threads hold count their references without sharing a cache line.
struct alignas(64) BasicRecord {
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

bool qcBasicPelRootPool::canEverHold(q_UInt32 width, q_UInt32 height, const std::type_info& type) {
    const q_UInt64 pelSize = placeablePelSize(type);
    constexpr q_UInt32 kMaxSide = 0x7FFFFFFF;
    if (pelSize == 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // The unit count changes only in resize, which no other thread may overlap.
    return (q_UInt64{width} * height * pelSize + alignment_ - 1) / alignment_ <= unitCount_;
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

namespace {

constexpr q_UInt64 kDefaultPoolMiB = 16;
constexpr q_UInt64 kLargestPoolMiB = 65536;

// The MiB TQX_PEL_POOL_MIB asks of the default pool, or the standard 16; text that is no whole
// number from 16 to 65536 is named on the debugging channel and leaves the standard size.
q_UInt64 defaultPoolMiB() {
    // Not taken from the environment of a privileged (set-user-id) process.
    const char* text = ::secure_getenv("TQX_PEL_POOL_MIB");
    if (!text || !*text) return kDefaultPoolMiB;
    q_UInt64 mib = 0;
    bool whole = true;
    for (const char* c = text; *c && whole; ++c) {
        whole = *c >= '0' && *c <= '9' && mib <= kLargestPoolMiB;
        mib = mib * 10 + static_cast<q_UInt64>(*c - '0');
    }
    if (whole && mib >= kDefaultPoolMiB && mib <= kLargestPoolMiB) return mib;
    qf_conDebugWrite(L"TQX: TQX_PEL_POOL_MIB is no whole number of MiB from 16 to 65536 (\"" +
                     qf_escapedBytes(text) + L"\"): the pel pool has the standard 16 MiB\n");
    return kDefaultPoolMiB;
}

}  // namespace

qcDefaultPelRootPool::qcDefaultPelRootPool() : qcBasicPelRootPool(0, 4096) {
    const q_UInt64 mib = defaultPoolMiB();
    if (mib != kDefaultPoolMiB) {
        try {
            resize(mib << 20);
            return;
        } catch (const std::bad_alloc&) {
            qf_conDebugWrite(L"TQX: TQX_PEL_POOL_MIB asks for " + std::to_wstring(mib) +
                             L" MiB, which cannot be had: the pel pool has the standard 16 MiB\n");
        }
    }
    resize(kDefaultPoolMiB << 20);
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
