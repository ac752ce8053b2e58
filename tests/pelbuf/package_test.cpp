// Pel packages: roots that borrow them, the owner list, and the owner that goes first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <tqx/std/except/errors.h>

#include "pelbuf_support.h"

using namespace pelbuf_test;

namespace {

TEST(PelPackage, BaseAnswers) {
    qc_PelPackageOwner owner;
    TestPackage p(&owner, 7, 3);
    // TestPackage does not override rowUpdate, so the base class answers with the width, 7,
    // meaning rows without padding.
    EXPECT_EQ(p.rowUpdate(), 7);
    EXPECT_EQ(p.alignment(), 1);
    EXPECT_EQ(p.communicator(), nullptr);
    EXPECT_EQ(p.remoteId(), 0u);
    EXPECT_FALSE(p.falseQuery());
    EXPECT_TRUE(p.trueQuery());
    EXPECT_EQ(p.missingLinesStatus(), 0);
    EXPECT_EQ(p.root(), nullptr);
    EXPECT_EQ(p.owner(), &owner);
}

TEST(PelPackage, DeletingAPackageTakesItOffItsOwner) {
    qc_PelPackageOwner owner;
    // No root borrows these packages: constructing one with an owner is enough to enlist it, and
    // its destructor takes it off the list.
    auto* a = new TestPackage(&owner, 1, 1);
    auto* b = new TestPackage(&owner, 1, 1);
    EXPECT_EQ(owner.count(), 2u);
    delete a;
    EXPECT_EQ(owner.count(), 1u);
    delete b;
    EXPECT_EQ(owner.count(), 0u);
}

TEST(PelPackage, ABorrowedRootDeletesItsPackage) {
    qc_PelPackageOwner owner;
    std::atomic<int> deleted{0};
    auto* package = new TestPackage(&owner, 8, 4, &deleted);
    {
        qcTypedPelRootHandle<q_UInt8> root(new qcPelRoot<q_UInt8>(package));
        // Root and package point at each other while the root lives. When the handle's scope ends,
        // the last reference goes and the root deletes the package, which also leaves its owner's
        // list.
        EXPECT_EQ(package->root(), root.get());
        EXPECT_EQ(root->package(), package);
        EXPECT_EQ(root->firstPelAddress(), package->firstPel());
        EXPECT_EQ(root->storage(), nullptr);  // borrowed, not owned
        EXPECT_EQ(root->rowUpdate(), 8);
        root->invariant();
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(owner.count(), 0u);
}

TEST(PelPackage, ADriverHeldRootHasNoPelsOfItsOwn) {
    qc_PelPackageOwner owner;
    // Giving the package a holder leaves its pel block empty, so firstPel answers null and the
    // root can only name the pels by communicator and id.
    FakeCommunicator driver(true);
    qcPtrHandle<qc_PelRoot> root(
        new qcPelRoot<q_UInt8>(new TestPackage(&owner, 8, 4, nullptr, &driver, 17)));
    EXPECT_EQ(root->communicator, &driver);
    EXPECT_EQ(root->remoteId, 17u);
    EXPECT_EQ(root->firstPelAddress(), nullptr);
    root->invariant();
}

TEST(PelPackage, APackageThatBreaksTheInvariantIsRefusedAndDeleted) {
    qc_PelPackageOwner owner;
    std::atomic<int> deleted{0};
    // Pels here and a driver holding them: no root can be both.
    FakeCommunicator driver(true);
    class Both : public TestPackage {
      public:
        using TestPackage::TestPackage;
        // Any non-null address will do, since it only has to contradict the communicator the
        // package also reports.
        void* firstPel() override { return this; }
    };
    EXPECT_EQ(
        thrownCode([&] { qcPelRoot<q_UInt8> r(new Both(&owner, 2, 2, &deleted, &driver, 1)); }),
        0x10000001u);
    // A constructor that throws leaves no root behind to delete the package later, so the package
    // must already be gone when the exception arrives.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(owner.count(), 0u);
    EXPECT_EQ(thrownCode([&] { qcPelRoot<q_UInt8> r(nullptr); }), 0x10000008u);
}

TEST(PelPackage, AnOwnerThatGoesFirstCutsItsRootsLoose) {
    std::atomic<int> deleted{0};
    auto* owner = new qc_PelPackageOwner;
    qcTypedPelRootHandle<q_UInt8> root(
        new qcPelRoot<q_UInt8>(new TestPackage(owner, 4, 4, &deleted)));
    auto* loose = new TestPackage(owner, 1, 1, &deleted);  // never borrowed
    (void)loose;
    // The owner deletes what is still on its list, borrowed or not, hence two deletions. The root
    // outlives its package and must have its pointers cleared, or its own release would delete the
    // package a second time.
    delete owner;
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(root->package(), nullptr);
    EXPECT_EQ(root->firstPel(), nullptr);  // the driver's pels are gone
    root = nullptr;                        // does not touch the package again
    EXPECT_EQ(deleted, 2);
}

// Roots released on several threads while their owner empties itself: each package is deleted
// exactly once, by whichever side takes it first (TSan, ASan).
TEST(PelPackage, OwnerAndRootsRaceForThePackages) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deleted{0};
        auto* owner = new qc_PelPackageOwner;
        constexpr int kThreads = 4, kPerThread = 16;
        // Each thread clears one inner list and no other, so the vectors themselves are not
        // shared; what the threads and the owner contend for is the packages.
        std::vector<std::vector<qcPtrHandle<qc_PelRoot>>> roots(kThreads);
        for (auto& list : roots)
            for (int i = 0; i < kPerThread; ++i)
                list.emplace_back(new qcPelRoot<q_UInt8>(new TestPackage(owner, 2, 2, &deleted)));
        // The threads spin until the flag is set, so that their releases overlap with the owner's
        // deletion instead of finishing while later threads are still starting.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& list : roots) {
            threads.emplace_back([&go, &list] {
                while (!go) std::this_thread::yield();
                list.clear();
            });
        }
        go = true;
        delete owner;
        // Joining comes before the count is read, because a thread may still be releasing roots
        // after the owner is gone. The total is 4 x 16 = 64: fewer means a leak, more a double
        // deletion.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(deleted, kThreads * kPerThread);
    }
}

}  // namespace
