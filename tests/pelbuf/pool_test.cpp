// Pel-root pools: units and reuse, eviction, resizing, deadlines, and waiters in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <limits>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/classname.h>

#include "pelbuf_support.h"

using namespace pelbuf_test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The units a root of that size takes in a pool.
q_UInt64 unitsTaken(qcBasicPelRootPool& pool, q_UInt32 w, q_UInt32 h, const std::type_info& t) {
    const q_UInt64 before = pool.freeUnits();
    qcPtrHandle<qc_PelRoot> root(pool.allocateFromBucket(pool.bucketIndex(w, h, t)));
    EXPECT_NE(root.get(), nullptr);
    const q_UInt64 taken = before - pool.freeUnits();
    root = nullptr;
    pool.releaseCached();
    return taken;
}

TEST(PelRootPool, TheDefaultPoolHoldsSixteenMebibytesOfPages) {
    qcPtrHandle<qcPelRootPool>& handle = qf_defaultPelRootPool();
    EXPECT_EQ(&handle, &qf_defaultPelRootPool());
    auto* pool = dynamic_cast<qcDefaultPelRootPool*>(handle.get());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->size(), 16777216u);
    EXPECT_EQ(pool->unitCount(), 4096u);
    EXPECT_EQ(unitsTaken(*pool, 640, 480, typeid(q_UInt8)), 75u);
    EXPECT_EQ(unitsTaken(*pool, 640, 480, typeid(qcPackedRGB32Pel)), 300u);
    EXPECT_EQ(unitsTaken(*pool, 641, 480, typeid(q_UInt8)), 76u);
    EXPECT_EQ(pool->freeUnits(), 4096u);
    EXPECT_EQ(pool->freeChunkCount(), 1u);
}

TEST(PelRootPool, UnitsAreAtLeastSixteenBytes) {
    qcBasicPelRootPool pool(1000, 8);
    EXPECT_EQ(pool.unitSize(), 16u);
    EXPECT_EQ(pool.size(), 1000u);
    EXPECT_EQ(pool.unitCount(), 63u);
}

TEST(PelRootPool, AReleasedRootComesBackForTheSameSize) {
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(1 << 16, 16));
    const q_UInt32 k = pool->bucketIndex(32, 8, typeid(qcPackedRGB16Pel));
    EXPECT_EQ(pool->bucketIndex(32, 8, typeid(qcPackedRGB16Pel)), k);
    EXPECT_NE(pool->bucketIndex(32, 8, typeid(q_UInt8)), k);
    qcTypedPelRootHandle<qcPackedRGB16Pel> root(
        static_cast<qcPelRoot<qcPackedRGB16Pel>*>(pool->allocateFromBucket(k)));
    ASSERT_NE(root.get(), nullptr);
    qcPelRoot<qcPackedRGB16Pel>* first = root.get();
    EXPECT_EQ(first->pool(), pool.get());
    EXPECT_EQ(first->rowUpdate(), 32);
    EXPECT_EQ(first->alignment(), 1);
    EXPECT_EQ(first->storage(), nullptr);  // its pels are pool memory
    first->firstPel()[5] = qcPackedRGB16Pel(0x1234);
    root = nullptr;
    EXPECT_EQ(pool->cachedCount(k), 1u);
    root = static_cast<qcPelRoot<qcPackedRGB16Pel>*>(pool->allocateFromBucket(k));
    EXPECT_EQ(root.get(), first);
    EXPECT_EQ(root->firstPel()[5].value, 0x1234);  // the same object with its old pels
}

TEST(PelRootPool, RefusesWhatItCannotPlace) {
    qcBasicPelRootPool pool(1 << 20, 16);
    const struct Case {
        q_UInt32 w, h;
        const std::type_info* type;
    } cases[] = {
        {4, 4, &typeid(double)},
        {4, 4, &typeid(q_UInt16)},
        {0, 4, &typeid(q_UInt8)},  // a 0-unit chunk
        {4, 0, &typeid(q_UInt8)},
        {65537, 65537, &typeid(q_UInt8)},  // wraps to 131073 pels in 32 bits
        {0x80000000u, 1, &typeid(q_UInt8)},
        {2048, 1024, &typeid(q_UInt8)},  // does not fit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pool.allocateRoot(c.w, c.h, *c.type), nullptr) << c.w << "x" << c.h;
    }
    EXPECT_EQ(pool.freeUnits(), pool.unitCount());
}

TEST(PelRootPool, FullMemoryEvictsCachedRootsRoundRobinFromTheNextBucket) {
    // Four 16-byte units; three buckets of two units each.
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(64, 16));
    const q_UInt32 a = pool->bucketIndex(32, 1, typeid(q_UInt8));
    const q_UInt32 b = pool->bucketIndex(16, 1, typeid(qcPackedRGB16Pel));
    const q_UInt32 c = pool->bucketIndex(8, 1, typeid(qcPackedRGB32Pel));
    {
        qcPtrHandle<qc_PelRoot> ra(pool->allocateFromBucket(a));
        qcPtrHandle<qc_PelRoot> rc(pool->allocateFromBucket(c));
        ASSERT_TRUE(ra.get() && rc.get());
    }
    ASSERT_EQ(pool->cachedCount(a), 1u);
    ASSERT_EQ(pool->cachedCount(c), 1u);
    // b does not fit: the search starts after b, so c's root goes and a's stays.
    qcPtrHandle<qc_PelRoot> rb(pool->allocateFromBucket(b));
    ASSERT_NE(rb.get(), nullptr);
    EXPECT_EQ(pool->cachedCount(a), 1u);
    EXPECT_EQ(pool->cachedCount(c), 0u);
    // A four-unit request frees a's root too, and still does not fit beside b's.
    const q_UInt32 big = pool->bucketIndex(64, 1, typeid(q_UInt8));
    EXPECT_EQ(pool->allocateFromBucket(big), nullptr);
    EXPECT_EQ(pool->cachedCount(a), 0u);
    rb = nullptr;
    qcPtrHandle<qc_PelRoot> whole(pool->allocateFromBucket(big));
    EXPECT_NE(whole.get(), nullptr);
}

TEST(PelRootPool, FreedChunksMergeBackIntoOne) {
    qcPtrHandle<qcPelRootPool> handle(new qcBasicPelRootPool(16 * 10, 16));
    auto& pool = static_cast<qcBasicPelRootPool&>(*handle);
    const q_UInt32 k = pool.bucketIndex(16, 1, typeid(q_UInt8));
    std::vector<qcPtrHandle<qc_PelRoot>> roots;
    for (int i = 0; i < 10; ++i) roots.emplace_back(pool.allocateFromBucket(k));
    EXPECT_EQ(pool.freeUnits(), 0u);
    for (int i : {1, 3, 5, 7, 9, 0, 8, 2, 6, 4}) roots[static_cast<std::size_t>(i)] = nullptr;
    pool.releaseCached();
    EXPECT_EQ(pool.freeUnits(), 10u);
    EXPECT_EQ(pool.freeChunkCount(), 1u);
}

TEST(PelRootPool, ResizeWaitsForEveryRootToComeBack) {
    qcPtrHandle<qcPelRootPool> handle(new qcBasicPelRootPool(4096, 16));
    const q_UInt32 k = handle->bucketIndex(8, 8, typeid(q_UInt8));
    qcPtrHandle<qc_PelRoot> out(handle->allocateFromBucket(k));
    { qcPtrHandle<qc_PelRoot> cached(handle->allocateFromBucket(k)); }
    EXPECT_EQ(thrownCode([&] { handle->resize(8192); }), 0x1000098Du);
    EXPECT_EQ(handle->cachedCount(k), 0u);  // destroyed on the way
    EXPECT_EQ(handle->size(), 4096u);
    out = nullptr;
    handle->resize(8192);
    EXPECT_EQ(handle->size(), 8192u);
    handle->resize(0);
    EXPECT_EQ(handle->size(), 0u);
    EXPECT_EQ(handle->allocateFromBucket(k), nullptr);
}

TEST(PelRootPool, BucketsKeepTheirIndexAsTheTableGrows) {
    // Past the first segment of buckets and across the next boundaries.
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(1 << 16, 16));
    constexpr q_UInt32 kBuckets = 400;
    for (q_UInt32 i = 0; i < kBuckets; ++i)
        ASSERT_EQ(pool->bucketIndex(i + 1, 2, typeid(q_UInt8)), i);
    EXPECT_EQ(pool->bucketCount(), kBuckets);
    for (q_UInt32 i : {0u, 63u, 64u, 191u, 192u, 399u}) {
        EXPECT_EQ(pool->bucketIndex(i + 1, 2, typeid(q_UInt8)), i);
        qcPtrHandle<qc_PelRoot> root(pool->allocateFromBucket(i));
        ASSERT_NE(root.get(), nullptr) << i;
        EXPECT_EQ(root->width(), static_cast<q_Int32>(i + 1));
    }
    EXPECT_EQ(pool->allocateFromBucket(kBuckets), nullptr);
}

TEST(PelRootPool, ThreadsSharingBucketsNeverHoldOneRootTogether) {
    // Room for about six of the roots: threads take cached roots, carve new ones and evict
    // other buckets' roots all at once. Each holder marks its root and finds its mark unchanged.
    constexpr q_UInt32 kSide = 32;
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(6 * kSide * kSide * 4, 64));
    const q_UInt32 buckets[] = {pool->bucketIndex(kSide, kSide, typeid(q_UInt8)),
                                pool->bucketIndex(kSide, kSide, typeid(qcPackedRGB16Pel)),
                                pool->bucketIndex(kSide, kSide, typeid(qcPackedRGB32Pel))};
    std::atomic<int> collisions{0}, served{0};
    std::vector<std::thread> threads;
    for (q_UInt8 t = 1; t <= 8; ++t) {
        threads.emplace_back([&, t] {
            qcEvent wake(false, false);
            for (int i = 0; i < 2000; ++i) {
                const q_UInt32 k = buckets[(t + i) % 3];
                qc_PelRoot* got = nullptr;
                if (i % 2) {
                    got = pool->allocateFromBucket(k);
                } else {
                    qcDeadline d;
                    d.start(0.001);
                    const q_UInt8 abort = 0;
                    got = pool->allocateWait(k, &wake, d, &abort);
                }
                qcPtrHandle<qc_PelRoot> root(got);
                if (!got) continue;
                ++served;
                auto* mark = static_cast<volatile q_UInt8*>(root->firstPelAddress());
                *mark = t;
                std::this_thread::yield();
                if (*mark != t) ++collisions;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(collisions.load(), 0);
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(pool->waiterCount(), 0);
    // Everything came home: once the cache is emptied the memory is one chunk again.
    auto& basic = static_cast<qcBasicPelRootPool&>(*pool);
    basic.releaseCached();
    EXPECT_EQ(basic.freeChunkCount(), 1u);
    EXPECT_EQ(basic.freeUnits(), basic.unitCount());
}

// A pool that reports its end.
class WatchedPool : public qcBasicPelRootPool {
  public:
    WatchedPool(bool* gone) : qcBasicPelRootPool(4096, 16), gone_(gone) {}
    ~WatchedPool() override { *gone_ = true; }

  private:
    bool* gone_;
};

TEST(PelRootPool, ARootThatIsOutKeepsItsPool) {
    bool gone = false;
    qcPtrHandle<qcPelRootPool> handle(new WatchedPool(&gone));
    qcTypedPelRootHandle<q_UInt8> root(static_cast<qcPelRoot<q_UInt8>*>(
        handle->allocateFromBucket(handle->bucketIndex(16, 16, typeid(q_UInt8)))));
    handle = nullptr;
    EXPECT_FALSE(gone);
    root->firstPel()[255] = 1;  // its pels are still there
    root = nullptr;             // the last root home ends the pool
    EXPECT_TRUE(gone);
}

TEST(PelRootPool, ErrorClassesAreRegistered) {
    for (const char* name : {"qcPelRootPool::NotSupported", "qcPelRootPool::Outstanding"}) {
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
        ASSERT_NE(f, nullptr) << name;
        std::unique_ptr<qcPersistent> e(f());
        const qcPersistent& made = *e;
        EXPECT_EQ(qf_normalizedClassName(typeid(made)), name);
        EXPECT_EQ(storedBody(*e), Bytes({0x00, 0x00, 0x00}));
    }
    EXPECT_EQ(qcPelRootPool::NotSupported().code(), 0x1000098Cu);
}

TEST(Deadline, ModesAndRemainingTime) {
    qcDeadline d;
    d.start(0);
    EXPECT_EQ(d.mode(), qcDeadline::noWait);
    EXPECT_FALSE(d.expired());
    EXPECT_FALSE(d.expiredFlag());
    EXPECT_EQ(d.remainingSeconds(), 0);
    EXPECT_TRUE(d.expiredFlag());
    d.start(-1);
    EXPECT_EQ(d.mode(), qcDeadline::noWait);
    EXPECT_FALSE(d.expiredFlag());  // start clears it
    for (double forever : {kInf, std::nan("")}) {
        d.start(forever);
        EXPECT_EQ(d.mode(), qcDeadline::forever);
        EXPECT_EQ(d.remainingSeconds(), kInf);
        EXPECT_FALSE(d.expired());
    }
    d.start(1000);
    EXPECT_EQ(d.mode(), qcDeadline::timed);
    EXPECT_GT(d.remainingSeconds(), 990);
    EXPECT_LE(d.remainingSeconds(), 1000);
    EXPECT_FALSE(d.expired());
    d.start(1e-6);
    while (!d.expired()) {
    }
    EXPECT_TRUE(d.expiredFlag());
    EXPECT_EQ(d.remainingSeconds(), 0);
}

// A pool with room for one 16x16 root, which `out` holds.
struct FullPool {
    qcPtrHandle<qcPelRootPool> pool{new qcBasicPelRootPool(256, 16)};
    q_UInt32 k = pool->bucketIndex(16, 16, typeid(q_UInt8));
    qcPtrHandle<qc_PelRoot> out{pool->allocateFromBucket(k)};
};

TEST(PelRootPoolWait, ANoWaitDeadlineGivesUpAtOnce) {
    FullPool f;
    ASSERT_NE(f.out.get(), nullptr);
    qcEvent wake(false, false);
    qcDeadline d;
    d.start(0);
    const q_UInt8 abort = 0;
    EXPECT_EQ(f.pool->allocateWait(f.k, &wake, d, &abort), nullptr);
    EXPECT_EQ(f.pool->waiterCount(), 0);
    d.start(0.01);
    EXPECT_EQ(f.pool->allocateWait(f.k, &wake, d, &abort), nullptr);  // after its time
    EXPECT_EQ(f.pool->waiterCount(), 0);
    f.out = nullptr;
    d.start(0);
    qcPtrHandle<qc_PelRoot> got(f.pool->allocateWait(f.k, &wake, d, &abort));
    EXPECT_NE(got.get(), nullptr);  // nobody waits: it takes what is there
}

// A wait object that only counts the waits asked of it.
class CountedWait : public qc_Resource {
  public:
    int waits = 0;
    bool lock(double) override {
        ++waits;
        return true;
    }
    bool unlock() override { return true; }
};

// A request no root of the pool can ever serve, every root back or not, gets null at once
// whatever its deadline: it never queues nor waits.
TEST(PelRootPoolWait, ARequestThePoolCanNeverHoldFailsAtOnce) {
    qcBasicPelRootPool& basic = *new qcBasicPelRootPool(256, 16);
    qcPtrHandle<qcPelRootPool> pool(&basic);
    const struct {
        q_UInt32 width, height;
        const std::type_info& type;
        bool holds;
    } cases[] = {
        {16, 16, typeid(q_UInt8), true},         {17, 16, typeid(q_UInt8), false},
        {8, 8, typeid(qcPackedRGB32Pel), true},  {8, 9, typeid(qcPackedRGB32Pel), false},
        {16, 8, typeid(qcPackedRGB16Pel), true}, {16, 16, typeid(double), false},
        {0, 16, typeid(q_UInt8), false},         {0xFFFFFFFF, 1, typeid(q_UInt8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     c.type.name());
        EXPECT_EQ(c.holds, basic.canEverHold(c.width, c.height, c.type));
    }
    // With a root out the pool is full, yet 16x16 may come: it waits; 17x16 never can.
    const q_UInt32 fits = pool->bucketIndex(16, 16, typeid(q_UInt8));
    qcPtrHandle<qc_PelRoot> out(pool->allocateFromBucket(fits));
    ASSERT_NE(out.get(), nullptr);
    const q_UInt32 never = pool->bucketIndex(17, 16, typeid(q_UInt8));
    CountedWait wait;
    qcDeadline forever;
    forever.start(std::numeric_limits<double>::infinity());
    const q_UInt8 abort = 0;
    EXPECT_EQ(pool->allocateWait(never, &wait, forever, &abort), nullptr);
    EXPECT_EQ(0, wait.waits);
    EXPECT_EQ(0, pool->waiterCount());
    // An empty pool holds nothing; a resized one holds what fits its new block.
    out = nullptr;
    pool->resize(0);
    EXPECT_FALSE(basic.canEverHold(1, 1, typeid(q_UInt8)));
    pool->resize(272);
    EXPECT_TRUE(basic.canEverHold(17, 16, typeid(q_UInt8)));
    qcPtrHandle<qc_PelRoot> got(pool->allocateWait(never, &wait, forever, &abort));
    EXPECT_NE(got.get(), nullptr);
}

void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
}

TEST(PelRootPoolWait, WaitersAreServedInTurnAndCanBeAborted) {
    FullPool f;
    qc_PelRoot* const only = f.out.get();
    qcEvent wake1(false, false), wake2(false, false);
    volatile q_UInt8 abort2 = 0;
    qc_PelRoot* got1 = nullptr;
    qc_PelRoot* got2 = only;
    std::thread first([&] {
        qcDeadline d;
        d.start(kInf);
        const q_UInt8 none = 0;
        got1 = f.pool->allocateWait(f.k, &wake1, d, &none);
    });
    waitUntil([&] { return f.pool->waiterCount() == 1; });
    std::thread second([&] {
        qcDeadline d;
        d.start(kInf);
        got2 = f.pool->allocateWait(f.k, &wake2, d, &abort2);
    });
    waitUntil([&] { return f.pool->waiterCount() == 2; });
    f.out = nullptr;  // wakes the first waiter only
    first.join();
    EXPECT_EQ(got1, only);
    EXPECT_EQ(f.pool->waiterCount(), 1);
    abort2 = 1;
    wake2.set();
    second.join();
    EXPECT_EQ(got2, nullptr);
    EXPECT_EQ(f.pool->waiterCount(), 0);
    qcPtrHandle<qc_PelRoot> keep(got1);
}

// A thread that takes a root of a bucket and gives it back (so that it keeps it cached), then
// holds on until `finish`, then ends.
class CachingThread {
  public:
    CachingThread(qcPelRootPool* pool, q_UInt32 k)
        : thread_([this, pool, k] {
              {
                  qcPtrHandle<qc_PelRoot> root(pool->allocateFromBucket(k));
                  taken_ = root.get();
              }
              cached_.release();
              finish_.acquire();
          }) {
        cached_.acquire();
    }
    ~CachingThread() { end(); }
    void end() {
        if (!thread_.joinable()) return;
        finish_.release();
        thread_.join();
    }
    qc_PelRoot* taken() const { return taken_; }

  private:
    qc_PelRoot* taken_ = nullptr;
    std::binary_semaphore cached_{0}, finish_{0};
    std::thread thread_;
};

TEST(PelRootPoolThreadCache, AThreadsCachedRootIsCountedAndComesHomeWhenTheThreadEnds) {
    qcPtrHandle<qcPelRootPool> handle(new qcBasicPelRootPool(4096, 16));
    auto& pool = static_cast<qcBasicPelRootPool&>(*handle);
    const q_UInt32 k = pool.bucketIndex(16, 16, typeid(q_UInt8));
    CachingThread other(&pool, k);
    ASSERT_NE(other.taken(), nullptr);
    EXPECT_EQ(pool.cachedCount(k), 1u);
    EXPECT_EQ(handle->refCount(), 1);  // a cached root is back: only the handle counts
    other.end();
    EXPECT_EQ(pool.cachedCount(k), 1u);
    EXPECT_EQ(handle->refCount(), 1);
    qcPtrHandle<qc_PelRoot> again(pool.allocateFromBucket(k));
    EXPECT_EQ(again.get(), other.taken());
}

TEST(PelRootPoolThreadCache, RequestsAndEvictionReachRootsOtherThreadsKeep) {
    // Room for one 16x16 root: another thread's cached root serves the same size, and is
    // evicted for another size, while that thread still runs.
    qcPtrHandle<qcPelRootPool> handle(new qcBasicPelRootPool(256, 16));
    auto& pool = static_cast<qcBasicPelRootPool&>(*handle);
    const q_UInt32 k = pool.bucketIndex(16, 16, typeid(q_UInt8));
    const q_UInt32 other = pool.bucketIndex(8, 8, typeid(qcPackedRGB32Pel));
    {
        CachingThread keeper(&pool, k);
        qcPtrHandle<qc_PelRoot> same(pool.allocateFromBucket(k));
        EXPECT_EQ(same.get(), keeper.taken());
        EXPECT_EQ(handle->refCount(), 2);  // the handle and the root out
    }
    {
        CachingThread keeper(&pool, k);
        qcPtrHandle<qc_PelRoot> evicting(pool.allocateFromBucket(other));
        ASSERT_NE(evicting.get(), nullptr);
        EXPECT_EQ(pool.cachedCount(k), 0u);
        EXPECT_EQ(handle->refCount(), 2);  // the handle and the root out
    }
    pool.releaseCached();
    EXPECT_EQ(pool.freeUnits(), pool.unitCount());
    EXPECT_EQ(handle->refCount(), 1);
}

TEST(PelRootPoolThreadCache, ThePoolsLastHandleTakesBackWhatThreadsKeep) {
    // With a root out too, the pool waits for it; without, it ends at once. The caching thread
    // ends after the pool and must leave it alone.
    for (const bool rootOut : {false, true}) {
        bool gone = false;
        qcPtrHandle<qcPelRootPool> handle(new WatchedPool(&gone));
        const q_UInt32 k = handle->bucketIndex(16, 16, typeid(q_UInt8));
        CachingThread keeper(handle.get(), k);
        qcPtrHandle<qc_PelRoot> out(rootOut ? handle->allocateFromBucket(k) : nullptr);
        EXPECT_EQ(out.get(), rootOut ? keeper.taken() : nullptr);
        handle = nullptr;
        EXPECT_EQ(gone, !rootOut) << rootOut;
        out = nullptr;
        EXPECT_TRUE(gone) << rootOut;
        keeper.end();
    }
}

TEST(PelRootPoolThreadCache, TheLastReleasedRootOfOneThreadIsReusedFirst) {
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(1 << 14, 16));
    const q_UInt32 k = pool->bucketIndex(16, 4, typeid(q_UInt8));
    qcPtrHandle<qc_PelRoot> r1(pool->allocateFromBucket(k));
    qcPtrHandle<qc_PelRoot> r2(pool->allocateFromBucket(k));
    ASSERT_TRUE(r1 && r2);
    qc_PelRoot* const first = r1.get();
    qc_PelRoot* const second = r2.get();
    static_cast<qcPelRoot<q_UInt8>*>(first)->firstPel()[3] = 11;
    static_cast<qcPelRoot<q_UInt8>*>(second)->firstPel()[3] = 22;
    r1 = nullptr;
    r2 = nullptr;
    qcPtrHandle<qc_PelRoot> a(pool->allocateFromBucket(k));
    qcPtrHandle<qc_PelRoot> b(pool->allocateFromBucket(k));
    EXPECT_EQ(a.get(), second);
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(static_cast<qcPelRoot<q_UInt8>*>(a.get())->firstPel()[3], 22);
    EXPECT_EQ(static_cast<qcPelRoot<q_UInt8>*>(b.get())->firstPel()[3], 11);
}

TEST(PelRootPoolThreadCache, OnceEveryRootIsBackThePoolCountsOnlyItsHandles) {
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(1 << 16, 16));
    const q_UInt32 buckets[] = {pool->bucketIndex(8, 8, typeid(q_UInt8)),
                                pool->bucketIndex(16, 8, typeid(q_UInt8)),
                                pool->bucketIndex(8, 8, typeid(qcPackedRGB32Pel))};
    {
        std::vector<qcPtrHandle<qc_PelRoot>> roots;
        for (int i = 0; i < 10; ++i) {
            roots.emplace_back(pool->allocateFromBucket(buckets[i % 3]));
            ASSERT_NE(roots.back().get(), nullptr);
        }
        EXPECT_EQ(pool->refCount(), 11);
    }
    EXPECT_EQ(pool->refCount(), 1);
    // Reused from this thread's cache and the lists, and back again.
    for (int round = 0; round < 2; ++round) {
        std::vector<qcPtrHandle<qc_PelRoot>> roots;
        for (int i = 0; i < 10; ++i) roots.emplace_back(pool->allocateFromBucket(buckets[i % 3]));
    }
    EXPECT_EQ(pool->refCount(), 1);
}

TEST(PelRootPoolThreadCache, ManyBucketsAndPoolsOnOneThreadAllComeBack) {
    // More buckets and pools than a thread keeps roots of: what does not fit goes to the lists.
    constexpr int kPools = 6;
    constexpr q_UInt32 kBuckets = 6;
    std::vector<qcPtrHandle<qcPelRootPool>> pools;
    for (int p = 0; p < kPools; ++p) pools.emplace_back(new qcBasicPelRootPool(1 << 14, 16));
    for (auto& pool : pools) {
        for (q_UInt32 b = 0; b < kBuckets; ++b) {
            qcPtrHandle<qc_PelRoot> root(
                pool->allocateFromBucket(pool->bucketIndex(b + 1, 16, typeid(q_UInt8))));
            ASSERT_NE(root.get(), nullptr);
        }
    }
    for (auto& pool : pools) {
        for (q_UInt32 b = 0; b < kBuckets; ++b) EXPECT_EQ(pool->cachedCount(b), 1u) << b;
        auto& basic = static_cast<qcBasicPelRootPool&>(*pool);
        basic.releaseCached();
        EXPECT_EQ(basic.freeUnits(), basic.unitCount());
        EXPECT_EQ(pool->refCount(), 1);
    }
}

// A pool that counts its ends.
class CountedPool : public qcBasicPelRootPool {
  public:
    explicit CountedPool(std::atomic<int>* ends) : qcBasicPelRootPool(1 << 16, 16), ends_(ends) {}
    ~CountedPool() override { ++*ends_; }

  private:
    std::atomic<int>* ends_;
};

TEST(PelRootPoolThreadCache, RootsKeptOnManyThreadsCountAsBack) {
    // Each thread holds a handle and keeps roots of three buckets; the count is the handles.
    constexpr int kThreads = 4;
    qcPtrHandle<qcPelRootPool> pool(new qcBasicPelRootPool(1 << 16, 16));
    const q_UInt32 buckets[] = {pool->bucketIndex(8, 8, typeid(q_UInt8)),
                                pool->bucketIndex(16, 8, typeid(q_UInt8)),
                                pool->bucketIndex(8, 8, typeid(qcPackedRGB16Pel))};
    std::barrier<> kept(kThreads + 1), counted(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, mine = pool] {
            for (int i = 0; i < 30; ++i) {
                qcPtrHandle<qc_PelRoot> a(mine->allocateFromBucket(buckets[i % 3]));
                qcPtrHandle<qc_PelRoot> b(mine->allocateFromBucket(buckets[(i + 1) % 3]));
                EXPECT_TRUE(a && b);
            }
            kept.arrive_and_wait();
            counted.arrive_and_wait();
        });
    }
    kept.arrive_and_wait();
    EXPECT_EQ(pool->refCount(), kThreads + 1);
    counted.arrive_and_wait();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(pool->refCount(), 1);
    auto& basic = static_cast<qcBasicPelRootPool&>(*pool);
    basic.releaseCached();
    EXPECT_EQ(basic.freeUnits(), basic.unitCount());
}

TEST(PelRootPoolThreadCache, ThreadsTakingAndGivingBackWhileTheLastHandleGoesEndThePoolOnce) {
    // Every thread drops its handle halfway while others still keep and take roots, holding one
    // root across the drop (its reference keeps the pool for the rest of the loop); the last
    // handle, wherever it goes, takes back what threads keep, and the last root home ends the
    // pool exactly once, whether threads end before or after it.
    constexpr int kThreads = 4;
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> ends{0};
        qcPtrHandle<qcPelRootPool> pool(new CountedPool(&ends));
        const q_UInt32 buckets[] = {pool->bucketIndex(8, 8, typeid(q_UInt8)),
                                    pool->bucketIndex(16, 16, typeid(q_UInt8))};
        std::barrier<> start(kThreads + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t, mine = pool]() mutable {
                qcPelRootPool* const p = mine.get();
                qcPtrHandle<qc_PelRoot> across(p->allocateFromBucket(buckets[t % 2]));
                EXPECT_TRUE(across);
                start.arrive_and_wait();
                for (int i = 0; i < 200; ++i) {
                    if (i == 20 * (t + 1)) mine = nullptr;
                    qcPtrHandle<qc_PelRoot> root(p->allocateFromBucket(buckets[i % 2]));
                    EXPECT_TRUE(root);
                }
                if (t % 2) across = nullptr;  // before the thread's end, or at it
            });
        }
        start.arrive_and_wait();
        if (round % 2) pool = nullptr;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(ends.load(), round % 2 ? 1 : 0) << round;
        if (pool) {
            EXPECT_EQ(pool->refCount(), 1) << round;
        }
        pool = nullptr;
        EXPECT_EQ(ends.load(), 1) << round;
    }
}

}  // namespace
