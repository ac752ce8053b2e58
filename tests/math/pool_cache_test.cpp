// The block pool on an instance of its own, the counted handles of 2D transforms, and the
// transform cache of pel buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <tqx/geometry/math/xfcache.h>

#include "tests/math/xform_support.h"

using namespace xform_test;

namespace {

TEST(BlockPool, BlockSizeIsRoundedAndChunksDouble) {
    EXPECT_EQ(qcBlockPool(1, 4).blockSize(), 16u);
    EXPECT_EQ(qcBlockPool(17, 4).blockSize(), 24u);
    EXPECT_EQ(qcBlockPool(88, 4).blockSize(), 88u);

    qcBlockPool pool(88, 256);
    EXPECT_EQ(pool.chunkBlockCounts(), std::vector<q_UInt32>{256});
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.chunkBlockCounts(), std::vector<q_UInt32>{256});
    blocks.push_back(pool.allocate());  // the 257th carves a chunk of 512
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<q_UInt32>{512, 256}));
    EXPECT_EQ(pool.outstanding(), 257u);
    for (void* b : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
        std::memset(b, 0xAB, pool.blockSize());  // whole blocks are usable (ASan checks)
    }
    for (void* b : blocks) pool.free(b);
    EXPECT_EQ(pool.outstanding(), 0u);
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<q_UInt32>{512, 256}));
}

TEST(BlockPool, FreedBlocksAreReusedMostRecentFirst) {
    qcBlockPool pool(32, 4);
    void* a = pool.allocate();
    void* b = pool.allocate();
    pool.free(a);
    pool.free(b);
    pool.free(nullptr);
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.outstanding(), 2u);
}

TEST(BlockPool, ChunksCapAtAboutOneMebibyte) {
    qcBlockPool pool(1 << 17, 1);  // 8 blocks fill 1 MiB
    std::vector<void*> blocks;
    for (int i = 0; i < 1 + 2 + 4 + 8 + 8; ++i) blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<q_UInt32>{8, 8, 4, 2, 1}));
    for (void* b : blocks) pool.free(b);
}

TEST(BlockPool, ReleaseAtExitFreesWithTheLastBlockAndStaysUsable) {
    qcBlockPool pool(64, 4);
    void* a = pool.allocate();
    void* b = pool.allocate();
    pool.releaseAtExit();
    EXPECT_TRUE(pool.markedForRelease());
    EXPECT_EQ(pool.chunkBlockCounts().size(), 1u);  // blocks still out
    pool.free(a);
    EXPECT_EQ(pool.chunkBlockCounts().size(), 1u);
    pool.free(b);
    EXPECT_TRUE(pool.chunkBlockCounts().empty());
    // A late block carves a new chunk; its return frees it again.
    void* late = pool.allocate();
    EXPECT_EQ(pool.chunkBlockCounts().size(), 1u);
    pool.free(late);
    EXPECT_TRUE(pool.chunkBlockCounts().empty());

    qcBlockPool idle(64, 4);
    idle.destroyIfUnused();  // not marked: keeps its chunk
    EXPECT_EQ(idle.chunkBlockCounts().size(), 1u);
    idle.releaseAtExit();
    EXPECT_TRUE(idle.chunkBlockCounts().empty());
}

// Blocks a thread caches go back to the pool when the thread ends: the pool can then free its
// chunks, and a thread that only frees keeps a bounded cache.
TEST(BlockPoolThreads, CachesGoBackWhenTheirThreadEnds) {
    qcBlockPool pool(64, 4);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(pool.allocate());
    std::latch freed(1), checked(1);
    std::thread t([&] {
        for (void* b : blocks) pool.free(b);
        freed.count_down();
        checked.wait();
    });
    freed.wait();
    const q_UInt32 cached = pool.outstanding();  // only the other thread's cache
    EXPECT_GE(cached, 1u);
    EXPECT_LE(cached, 64u);
    checked.count_down();
    t.join();
    EXPECT_EQ(pool.outstanding(), 0u);
    pool.releaseAtExit();
    EXPECT_TRUE(pool.chunkBlockCounts().empty());
}

TEST(BlockPoolThreads, AMarkedPoolIsFreedByTheLastThreadToEnd) {
    qcBlockPool pool(64, 4);
    std::latch cached(1), marked(1);
    std::thread t([&] {
        pool.free(pool.allocate());  // one block out in this thread's cache
        cached.count_down();
        marked.wait();
        pool.free(pool.allocate());  // the pool is marked: nothing stays cached
    });
    cached.wait();
    pool.releaseAtExit();
    EXPECT_EQ(pool.chunkBlockCounts().size(), 1u);
    marked.count_down();
    t.join();
    EXPECT_TRUE(pool.chunkBlockCounts().empty());
}

// A thread-local object destroyed after the thread's caches went back (built before the thread
// first used a pool) still returns its block to the pool, not to a cache that is gone.
TEST(BlockPoolThreads, ABlockFreedAtTheVeryEndOfItsThreadGoesBack) {
    qcBlockPool pool(64, 4);
    struct Holder {
        qcBlockPool* pool = nullptr;
        void* block = nullptr;
        ~Holder() {
            if (pool) pool->free(block);
        }
    };
    std::thread([&] {
        thread_local Holder holder;
        holder.pool = &pool;
        holder.block = pool.allocate();
    }).join();
    EXPECT_EQ(pool.outstanding(), 0u);
    pool.releaseAtExit();
    EXPECT_TRUE(pool.chunkBlockCounts().empty());
}

// A thread's cache of a destroyed pool is never read again, not even by a pool built in the same
// place, and the thread's end does not touch it (ASan checks).
TEST(BlockPoolThreads, ACacheOutlivesItsPool) {
    std::optional<qcBlockPool> pool(std::in_place, 64, 4);
    const qcBlockPool* const place = &*pool;
    std::latch step(1), destroyed(1), done(1);
    std::vector<q_UInt32> after;
    std::thread t([&] {
        pool->free(pool->allocate());
        step.count_down();
        destroyed.wait();
        void* b = pool->allocate();  // the new pool at the same address
        std::memset(b, 0xCD, pool->blockSize());
        after = pool->chunkBlockCounts();
        pool->free(b);
        done.count_down();
    });
    step.wait();
    pool.reset();
    pool.emplace(64, 4);
    ASSERT_EQ(&*pool, place);
    destroyed.count_down();
    done.wait();
    t.join();
    EXPECT_EQ(after, std::vector<q_UInt32>{4});
    EXPECT_EQ(pool->outstanding(), 0u);
}

// With more pools in use than a thread caches, the cache it claimed longest ago goes back to its
// pool.
TEST(BlockPoolThreads, AThreadCachingManyPoolsGivesTheFirstBack) {
    std::vector<std::unique_ptr<qcBlockPool>> pools;
    for (int i = 0; i < 6; ++i) pools.push_back(std::make_unique<qcBlockPool>(32, 4));
    for (auto& p : pools) p->free(p->allocate());
    // Marked from another thread, whose cache holds none of its blocks: the pool is freed only
    // if this thread's cache went back.
    std::thread([&] { pools[0]->releaseAtExit(); }).join();
    EXPECT_TRUE(pools[0]->chunkBlockCounts().empty());
    std::thread([&] { pools[5]->releaseAtExit(); }).join();
    EXPECT_FALSE(pools[5]->chunkBlockCounts().empty());
    pools[5]->releaseAtExit();
    EXPECT_TRUE(pools[5]->chunkBlockCounts().empty());
}

// Threads allocate and free, and the main thread frees what they kept: every block is out once at a
// time, and all come back (TSan checks the caches).
TEST(BlockPoolThreads, ManyThreadsShareThePool) {
    qcBlockPool pool(48, 16);
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<std::vector<void*>> handed(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::vector<void*> mine;
            for (int r = 0; r < kRounds; ++r) {
                void* b = pool.allocate();
                *static_cast<int*>(b) = t;
                mine.push_back(b);
                if (mine.size() > 100) {
                    for (int i = 0; i < 50; ++i) {
                        EXPECT_EQ(*static_cast<int*>(mine.back()), t);
                        pool.free(mine.back());
                        mine.pop_back();
                    }
                }
            }
            handed[t] = std::move(mine);
        });
    for (auto& th : threads) th.join();
    std::set<void*> unique;
    std::size_t total = 0;
    for (const auto& h : handed) {
        unique.insert(h.begin(), h.end());
        total += h.size();
    }
    EXPECT_EQ(unique.size(), total);
    EXPECT_EQ(pool.outstanding(), total);
    for (const auto& h : handed)
        for (void* b : h) pool.free(b);
    EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(BlockPool, TheLinearTransformsPool) {
    qcBlockPool& pool = qc2XformLinear::pool();
    EXPECT_GE(pool.blockSize(), sizeof(qc2XformLinear));
    EXPECT_EQ(pool.name(), "LEAKqc2XformLinear");
    EXPECT_GE(pool.outstanding(), 1u);  // the shared identity
    const q_UInt32 before = pool.outstanding();
    {
        qc2XformHandle x = new qc2XformLinear();
        EXPECT_EQ(pool.outstanding(), before + 1);
    }
    EXPECT_EQ(pool.outstanding(), before);
}

// A transform that counts its deletions.
class Counted : public Bend {
  public:
    explicit Counted(std::atomic<int>& deleted) : deleted_(deleted) {}
    ~Counted() override { deleted_.fetch_add(1); }

  private:
    std::atomic<int>& deleted_;
};

TEST(XformHandles, OnlyTheLastReleaseDeletes) {
    std::atomic<int> deleted{0};
    qc2XformHandle a = new Counted(deleted);
    EXPECT_EQ(a->refCount(), 1);
    qc2XformHandle_const b = a;
    EXPECT_EQ(a->refCount(), 2);
    a = nullptr;
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(b->refCount(), 1);
    b = nullptr;
    EXPECT_EQ(deleted.load(), 1);
}

TEST(XformHandles, CopiesReleasedOnManyThreadsDeleteOnce) {
    constexpr int kRounds = 200, kThreads = 4;
    std::atomic<int> deleted{0};
    for (int round = 0; round < kRounds; ++round) {
        qc2XformHandle held = new Counted(deleted);
        std::latch start(kThreads + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([copy = held, &start]() mutable {
                start.arrive_and_wait();
                qc2XformHandle more = copy;  // a count going up beside the releases
                copy = nullptr;
            });
        held = nullptr;
        start.arrive_and_wait();
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(deleted.load(), round + 1);
    }
}

TEST(Identity, IsOneSharedLinearIdentity) {
    const qc2XformHandle_const a = qf_identityXform(), b = qf_identityXform();
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.get(), b.get());
    const auto* l = dynamic_cast<const qc2XformLinear*>(a.get());
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(sameValues(*l, qc2XformLinear()));
    EXPECT_EQ(l->matrix().determinant(), 1);
}

TEST(XformCache, DefaultIsTheIdentity) {
    const qc2XformCache cache;
    EXPECT_EQ(cache.xform().get(), qf_identityXform().get());
    EXPECT_EQ(cache.inverse().get(), qf_identityXform().get());
    EXPECT_TRUE(cache.linear());
    EXPECT_TRUE(sameValues(cache.linearForm(), qc2XformLinear()));
    EXPECT_EQ(cache.mapPoint({4, -5}), qc2Vect(4, -5));
    EXPECT_EQ(cache.refCount(), 0);
}

TEST(XformCache, SetTransformClonesAndRefreshes) {
    qc2XformCache cache;
    const qc2XformHandle x = newLinear(1, 2, 2, 0, 0, 3);
    cache.setTransform(*x);
    EXPECT_NE(cache.xform().get(), x.get());
    EXPECT_EQ(x->refCount(), 1);
    EXPECT_TRUE(cache.inverse().isNull());
    EXPECT_TRUE(cache.linear());
    EXPECT_EQ(cache.mapPoint({1, 1}), qc2Vect(3, 5));

    // A non-linear transform keeps the previous linear form untouched.
    const qc2XformHandle bend = new Bend();
    cache.setTransform(*bend);
    EXPECT_FALSE(cache.linear());
    EXPECT_TRUE(sameValues(cache.linearForm(), linear(1, 2, 2, 0, 0, 3)));
    EXPECT_EQ(cache.mapPoint({1, 2}), qc2Vect(5, 2));

    cache.setTransform(*newLinear(0, 0, 4, 0, 0, 4));
    EXPECT_TRUE(cache.linear());
    EXPECT_TRUE(sameValues(cache.linearForm(), linear(0, 0, 4, 0, 0, 4)));
}

TEST(XformCache, SetInverseOfSharesOrClones) {
    qc2XformCache cache;
    const qc2XformHandle_const h = newLinear(1, 2, 2, 0, 0, 4);
    cache.setInverseOf(h, false);
    EXPECT_EQ(cache.inverse().get(), h.get());
    EXPECT_EQ(h->refCount(), 2);
    EXPECT_EQ(cache.mapPoint(h->mapPoint({3, -1})), qc2Vect(3, -1));
    EXPECT_TRUE(cache.linear());

    cache.setInverseOf(h, true);
    EXPECT_NE(cache.inverse().get(), h.get());
    EXPECT_EQ(h->refCount(), 1);
}

TEST(XformCache, AFailingSetLeavesTheWholeRecord) {
    qc2XformCache cache;
    cache.setTransform(*newLinear(1, 0, 1, 0, 0, 1));
    const qc2XformBase* before = cache.xform().get();

    EXPECT_THROW(cache.setInverseOf(qc2XformHandle_const(), false), qcBadPointer);
    EXPECT_THROW(cache.setInverseOf(newLinear(0, 0, 1, 2, 2, 4), false), qcMathError::Singular);
    const qc2XformHandle bend = new Bend();
    EXPECT_THROW(cache.setInverseOf(bend, false), qc2XformDefs::NotImplemented);
    EXPECT_EQ(bend->refCount(), 1);

    EXPECT_EQ(cache.xform().get(), before);
    EXPECT_TRUE(cache.inverse().isNull());
    EXPECT_TRUE(cache.linear());
    EXPECT_TRUE(sameValues(cache.linearForm(), linear(1, 0, 1, 0, 0, 1)));
}

TEST(XformCache, CopiesShareAndCarryTheCachedValues) {
    qc2XformCache cache;
    cache.setTransform(*qc2XformHandle(new Bend()));
    const qc2XformCache copy(cache);
    EXPECT_EQ(copy.xform().get(), cache.xform().get());
    EXPECT_EQ(cache.xform()->refCount(), 2);
    EXPECT_FALSE(copy.linear());
    EXPECT_EQ(copy.refCount(), 0);

    qc2XformCache other;
    other = cache;
    EXPECT_EQ(other.xform().get(), cache.xform().get());
    EXPECT_EQ(cache.xform()->refCount(), 3);

    qc2XformCache& self = other;
    other = self;
    EXPECT_EQ(other.xform().get(), cache.xform().get());
    EXPECT_EQ(cache.xform()->refCount(), 3);
    EXPECT_FALSE(other.linear());
}

}  // namespace
