// The pel pool a driver draws from, seen exactly as a driver sees it: through the C tables of the
// driver header, with a semaphore made by the library's driver calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <typeinfo>
#include <vector>

#include <tqx/boards/driverref.h>
#include <tqx/fifo/driverpool.h>
#include <tqx/pelbuf/pelpool.h>

namespace {

constexpr double kWaitForever = std::numeric_limits<double>::infinity();

// A driver's semaphore, made and closed through the calls a driver makes.
struct DriverSemaphore {
    q_DriverHandle handle = qf_driverCreateSemaphore(0, 1000);
    ~DriverSemaphore() { EXPECT_EQ(1, qf_driverCloseHandle(handle)); }
};

class DriverPool : public ::testing::Test {
  protected:
    // Room for exactly one 64 x 64 8-bit root.
    qcPtrHandle<qcPelRootPool> pool{new qcBasicPelRootPool(4096, 16)};
    qcIPelPool_Core_v0* driverPool = nullptr;
    DriverSemaphore semaphore;

    void SetUp() override {
        auto* object = new qcNVTypPelPool(pool);
        object->addRef();
        driverPool = object->driverFace();
    }
    void TearDown() override {
        if (driverPool) driverPool->table->Release(qf_driverUnknown(driverPool));
    }

    qcIImage_PoolImage_v0* allocate(uint32_t w, uint32_t h, uint32_t kind, double timeout,
                                    const volatile uint8_t* abort = nullptr) {
        auto* image = reinterpret_cast<qcIImage_PoolImage_v0*>(&semaphore);  // overwritten
        EXPECT_EQ(0, driverPool->table->allocate(driverPool, &image, w, h, kind, semaphore.handle,
                                                 timeout, abort));
        return image;
    }
    static qc_PelRoot* rootOf(qcIImage_PoolImage_v0* image) {
        return static_cast<qcNVTypPoolImage*>(qc_DriverObject::ownerOf(image))->root();
    }
};

TEST_F(DriverPool, PelKindsChooseTheRootsPelType) {
    const struct {
        uint32_t kind;
        const std::type_info& type;
        int pelSize;
    } cases[] = {{8, typeid(qcPackedRGB16Pel), 2},
                 {1, typeid(qcPackedRGB32Pel), 4},
                 {0, typeid(q_UInt8), 1},
                 {5, typeid(q_UInt8), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        qcIImage_PoolImage_v0* image = allocate(32, 4, c.kind, 0);
        ASSERT_NE(nullptr, image);
        qc_PelRoot* root = rootOf(image);
        EXPECT_TRUE(root->hasPelType(c.type));
        EXPECT_EQ(32, root->width());
        EXPECT_EQ(4, root->height());
        void* first = nullptr;
        image->table->firstPel(image, &first);
        EXPECT_EQ(root->firstPelAddress(), first);
        // The driver may fill every byte of the image it was lent.
        std::memset(first, 0xA5, std::size_t{32} * 4 * static_cast<std::size_t>(c.pelSize));
        image->table->Release(qf_driverUnknown(image));
    }
}

TEST_F(DriverPool, SecondTableSharesTheObjectAndReleasingItReturnsTheRoot) {
    qcIImage_PoolImage_v0* image = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, image);
    const q_UInt32 bucket = pool->bucketIndex(64, 64, typeid(q_UInt8));
    qcDriverRef<qcIImage_PoolImage_v1> second =
        qf_askInterface<qcIImage_PoolImage_v1>(image, qeIIdPoolImage1);
    ASSERT_TRUE(second);
    EXPECT_NE(static_cast<void*>(image), static_cast<void*>(second.get()));
    void* a = nullptr;
    void* b = nullptr;
    uint32_t rowUpdate = 0;
    image->table->firstPel(image, &a);
    second->table->firstPel(second.get(), &b);
    second->table->rowUpdate(second.get(), &rowUpdate);
    EXPECT_EQ(a, b);
    EXPECT_EQ(64u, rowUpdate);
    // From the second table back to the first.
    qcDriverRef<qcIImage_PoolImage_v0> first =
        qf_askInterface<qcIImage_PoolImage_v0>(second.get(), qeIIdPoolImage);
    EXPECT_EQ(image, first.get());
    first.reset();
    image->table->Release(qf_driverUnknown(image));  // the driver's own reference
    EXPECT_EQ(0u, pool->cachedCount(bucket));
    second.reset();  // the last one: the image goes and its root is back in the pool
    EXPECT_EQ(1u, pool->cachedCount(bucket));
}

TEST_F(DriverPool, ReferencesDroppedOnManyThreadsReturnTheRootOnceAtTheLast) {
    // Driver threads sharing one image each drop a reference at the same moment: every release
    // answers a count of its own, and the root comes back only with the very last one.
    constexpr int kThreads = 8;
    const q_UInt32 bucket = pool->bucketIndex(64, 64, typeid(q_UInt8));
    for (int round = 0; round < 20; ++round) {
        qcIImage_PoolImage_v0* image = allocate(64, 64, 0, 0);
        ASSERT_NE(nullptr, image);
        for (int i = 0; i < kThreads; ++i) image->table->AddRef(qf_driverUnknown(image));
        std::atomic<bool> go{false};
        std::atomic<int> answers[kThreads + 1] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                const q_Int32 left = image->table->Release(qf_driverUnknown(image));
                if (left >= 0 && left <= kThreads) ++answers[left];
            });
        }
        go.store(true);
        for (std::thread& t : threads) t.join();
        for (int left = 1; left <= kThreads; ++left) EXPECT_EQ(1, answers[left].load()) << left;
        EXPECT_EQ(0, answers[0].load());
        EXPECT_EQ(0u, pool->cachedCount(bucket));
        EXPECT_EQ(0, image->table->Release(qf_driverUnknown(image)));  // the last reference
        EXPECT_EQ(1u, pool->cachedCount(bucket));
    }
}

TEST_F(DriverPool, ExhaustedPoolAnswersNullAtOnceWithoutTimeoutOrWhenAborted) {
    qcIImage_PoolImage_v0* held = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(nullptr, allocate(64, 64, 0, 0));
    EXPECT_EQ(nullptr, allocate(64, 64, 0, -1));
    const volatile uint8_t aborted = 1;
    EXPECT_EQ(nullptr, allocate(64, 64, 0, kWaitForever, &aborted));
    EXPECT_EQ(0, pool->waiterCount());
    held->table->Release(qf_driverUnknown(held));
}

// A root larger than the whole pool is refused at once, however long the driver would wait
// (waiting for ever, this test would not end), and the first refusal names both sizes.
TEST_F(DriverPool, ARootLargerThanThePoolIsRefusedAtOnceWithBothSizes) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, allocate(65, 64, 0, kWaitForever));
    EXPECT_EQ(nullptr, allocate(32, 33, 1, kWaitForever));
    EXPECT_EQ(
        "TQX: the pel pool cannot hold a root of 65x64 8-bit pels (4160 bytes): it holds "
        "4096 bytes (TQX_PEL_POOL_MIB sets the default pool's size in MiB)\n",
        testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, pool->waiterCount());
    // What the pool can hold still waits its turn and comes.
    qcIImage_PoolImage_v0* image = allocate(64, 64, 0, kWaitForever);
    ASSERT_NE(nullptr, image);
    image->table->Release(qf_driverUnknown(image));
}

TEST_F(DriverPool, WaitingAllocationGetsTheRootTheDriverGivesBack) {
    qcIImage_PoolImage_v0* held = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, held);
    void* heldPels = nullptr;
    held->table->firstPel(held, &heldPels);
    std::atomic<qcIImage_PoolImage_v0*> got{nullptr};
    std::thread driverThread([&] {
        got = allocate(64, 64, 0, kWaitForever);
        // The driver's own thread leaves the library before it ends.
        qcDriverRef<qcIPelPool_Core_v1> core1 =
            qf_askInterface<qcIPelPool_Core_v1>(driverPool, qeIIdPelPoolCore1);
        ASSERT_TRUE(core1);
        EXPECT_EQ(0, core1->table->detachThread(core1.get()));
    });
    while (pool->waiterCount() == 0) std::this_thread::yield();
    held->table->Release(qf_driverUnknown(held));
    driverThread.join();
    ASSERT_NE(nullptr, got.load());
    void* pels = nullptr;
    got.load()->table->firstPel(got.load(), &pels);
    EXPECT_EQ(heldPels, pels);
    got.load()->table->Release(qf_driverUnknown(got.load()));
}

TEST_F(DriverPool, AbortSetWhileWaitingEndsTheWaitWithNull) {
    qcIImage_PoolImage_v0* held = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, held);
    volatile uint8_t abort = 0;
    std::atomic<bool> done{false};
    qcIImage_PoolImage_v0* got = held;
    std::thread driverThread([&] {
        got = allocate(64, 64, 0, kWaitForever, &abort);
        done = true;
    });
    while (pool->waiterCount() == 0) std::this_thread::yield();
    // The driver sets its byte from another thread, then wakes the waiter with its semaphore.
    __atomic_store_n(&abort, 1, __ATOMIC_RELEASE);
    EXPECT_EQ(1, qf_driverReleaseSemaphore(semaphore.handle, 1, nullptr));
    driverThread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(0, pool->waiterCount());
    held->table->Release(qf_driverUnknown(held));
}

TEST_F(DriverPool, ARequestThatMayNotWaitLeavesTheDriversSemaphoreAlone) {
    // A count the driver's semaphore holds belongs to the driver's waiting threads: a request
    // that gives up at once must not take it.
    qcIImage_PoolImage_v0* held = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(1, qf_driverReleaseSemaphore(semaphore.handle, 1, nullptr));
    const volatile uint8_t aborted = 1;
    const struct {
        double timeout;
        const volatile uint8_t* abort;
    } cases[] = {{0, nullptr}, {-1, nullptr}, {0.5, &aborted}, {kWaitForever, &aborted}};
    for (const auto& c : cases) {
        EXPECT_EQ(nullptr, allocate(64, 64, 0, c.timeout, c.abort)) << c.timeout;
        EXPECT_EQ(0, pool->waiterCount());
    }
    int32_t previous = -1;
    EXPECT_EQ(1, qf_driverReleaseSemaphore(semaphore.handle, 1, &previous));
    EXPECT_EQ(1, previous);
    held->table->Release(qf_driverUnknown(held));
}

TEST_F(DriverPool, ATimedWaitOnAnExhaustedPoolEndsAtItsDeadline) {
    qcIImage_PoolImage_v0* held = allocate(64, 64, 0, 0);
    ASSERT_NE(nullptr, held);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, allocate(64, 64, 0, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(0, pool->waiterCount());
    held->table->Release(qf_driverUnknown(held));
    // With the root back, the same request is served at once.
    qcIImage_PoolImage_v0* again = allocate(64, 64, 0, 0.05);
    ASSERT_NE(nullptr, again);
    again->table->Release(qf_driverUnknown(again));
}

TEST_F(DriverPool, ASemaphoreClosedSinceTheLastRequestIsRefused) {
    const q_DriverHandle other = qf_driverCreateSemaphore(0, 10);
    qcIImage_PoolImage_v0* image = nullptr;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, driverPool->table->allocate(driverPool, &image, 8, 8, 0, other, 0, nullptr));
        ASSERT_NE(nullptr, image) << i;
        image->table->Release(qf_driverUnknown(image));
    }
    ASSERT_EQ(1, qf_driverCloseHandle(other));
    image = reinterpret_cast<qcIImage_PoolImage_v0*>(&semaphore);
    EXPECT_EQ(0, driverPool->table->allocate(driverPool, &image, 8, 8, 0, other, 0, nullptr));
    EXPECT_EQ(nullptr, image);
}

TEST_F(DriverPool, EachPoolObjectAndFormatGetsItsOwnBucket) {
    // One thread alternates between two pool objects and between sizes and kinds: every image
    // has the size and type asked for, from the pool asked.
    qcPtrHandle<qcPelRootPool> otherPool(new qcBasicPelRootPool(1 << 16, 16));
    auto* otherObject = new qcNVTypPelPool(otherPool);
    otherObject->addRef();
    qcIPelPool_Core_v0* faces[] = {driverPool, otherObject->driverFace()};
    qcPelRootPool* pools[] = {pool.get(), otherPool.get()};
    const struct {
        uint32_t w, h, kind;
        const std::type_info& type;
    } formats[] = {{8, 8, 0, typeid(q_UInt8)},
                   {8, 8, 8, typeid(qcPackedRGB16Pel)},
                   {4, 8, 0, typeid(q_UInt8)},
                   {8, 4, 1, typeid(qcPackedRGB32Pel)}};
    for (int i = 0; i < 16; ++i) {
        const auto& f = formats[(i / 2) % 4];
        qcIImage_PoolImage_v0* image = nullptr;
        EXPECT_EQ(0, faces[i % 2]->table->allocate(faces[i % 2], &image, f.w, f.h, f.kind,
                                                   semaphore.handle, 0, nullptr));
        ASSERT_NE(nullptr, image) << i;
        qc_PelRoot* root = rootOf(image);
        EXPECT_EQ(root->pool(), pools[i % 2]) << i;
        EXPECT_EQ(static_cast<q_UInt32>(root->width()), f.w) << i;
        EXPECT_EQ(static_cast<q_UInt32>(root->height()), f.h) << i;
        EXPECT_TRUE(root->hasPelType(f.type)) << i;
        image->table->Release(qf_driverUnknown(image));
    }
    otherObject->release();
}

TEST_F(DriverPool, BadSemaphoreOrMissingOutGivesNoImageAndZero) {
    qcIImage_PoolImage_v0* image = reinterpret_cast<qcIImage_PoolImage_v0*>(&semaphore);
    int notASemaphore = 0;
    EXPECT_EQ(0,
              driverPool->table->allocate(driverPool, &image, 8, 8, 0, &notASemaphore, 0, nullptr));
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(
        0, driverPool->table->allocate(driverPool, nullptr, 8, 8, 0, semaphore.handle, 0, nullptr));
    // Nothing was lent: the whole block is still free.
    EXPECT_EQ(1u, static_cast<qcBasicPelRootPool&>(*pool).freeChunkCount());
    EXPECT_EQ(static_cast<qcBasicPelRootPool&>(*pool).unitCount(),
              static_cast<qcBasicPelRootPool&>(*pool).freeUnits());
}

TEST_F(DriverPool, BothTablesShareOneCountAndThePoolLivesWithTheObject) {
    const q_Int32 poolRefs = pool->refCount();
    qcDriverRef<qcIPelPool_Core_v1> second =
        qf_askInterface<qcIPelPool_Core_v1>(driverPool, qeIIdPelPoolCore1);
    ASSERT_TRUE(second);
    EXPECT_EQ(nullptr, qf_askInterface<qcIUnknown>(driverPool, qeIIdPoolImage).get());
    uint32_t a = 7, b = 7;
    driverPool->table->driverQueryA(driverPool, &a);
    driverPool->table->driverQueryB(driverPool, &b);
    EXPECT_EQ(0u, a);
    EXPECT_EQ(0u, b);
    driverPool->table->Release(
        qf_driverUnknown(driverPool));  // the fixture's reference; the second one stays
    driverPool = nullptr;
    EXPECT_EQ(poolRefs, pool->refCount());
    second.reset();
    EXPECT_EQ(poolRefs - 1, pool->refCount());
}

TEST(DriverSemaphoreCalls, FollowTheSystemsCountingRules) {
    EXPECT_EQ(nullptr, qf_driverCreateSemaphore(2, 1));
    EXPECT_EQ(nullptr, qf_driverCreateSemaphore(0, 0));
    q_DriverHandle s = qf_driverCreateSemaphore(0, 2);
    ASSERT_NE(nullptr, s);
    int32_t previous = -1;
    EXPECT_EQ(1, qf_driverReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(0, previous);
    previous = -1;
    EXPECT_EQ(0, qf_driverReleaseSemaphore(s, 1, &previous));  // past the maximum
    EXPECT_EQ(-1, previous);
    EXPECT_EQ(0, qf_driverReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(1, qf_driverCloseHandle(s));
    EXPECT_EQ(0, qf_driverCloseHandle(s));
    EXPECT_EQ(0, qf_driverReleaseSemaphore(s, 1, nullptr));
}

}  // namespace
