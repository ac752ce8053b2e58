// The archive's two process-wide locks: the archive lock over every context's tables, counted by
// its users, and the archive-operation mutex that serialises archive steps across threads.
#include <atomic>
#include <thread>

#include <tqx/std/archive/context.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/thread.h>

#include "archive_support.h"

namespace {

TEST(ArchiveLocks, ReferencesFallBackToTheCreationReference) {
    ASSERT_TRUE(kNodeRegistered);
    EXPECT_EQ(qf_archiveLockReferences(), 1);  // taken at start-up, released at exit
    {
        Node n;
        StoreArchive s;
        EXPECT_EQ(qf_archiveLockReferences(), 2);  // the context's own
        s.archive.archivePersistentPointer(&n, nullptr);
        EXPECT_EQ(qf_archiveLockReferences(), 3);  // the registered object's
    }
    EXPECT_EQ(qf_archiveLockReferences(), 1);
}

// A library thread that stores a node and records how the step ended.
struct StoringThread {
    Node node;
    StoreArchive store;
    std::atomic<int> outcome{0};  // 1 stored, 2 broken lock, 3 other error
    static void run(void* self) {
        auto* t = static_cast<StoringThread*>(self);
        try {
            t->store.archive.archivePersistentPointer(&t->node, nullptr);
            t->outcome = 1;
        } catch (const qc_Resource::BrokenLock&) {
            t->outcome = 2;
        } catch (const qcException&) {
            t->outcome = 3;
        }
    }
};

TEST(ArchiveLocks, StoppingAThreadEndsItsWaitForTheOperationMutex) {
    StoringThread t;
    const std::size_t headerOnly = t.store.bytes().size();
    {
        qcLockGuard held(qf_archiveOperationMutex());  // another step is under way
        qcThreadID thread = qcThreadID::create(&StoringThread::run, &t);
        thread.breakWait();
        thread.waitForEnd();
    }
    EXPECT_EQ(t.outcome.load(), 2);
    // Nothing was written and nothing registered.
    EXPECT_EQ(t.store.bytes().size(), headerOnly);
    EXPECT_FALSE(t.store.archive.context().holds(&t.node));
    EXPECT_FALSE(t.node.registered);
}

TEST(ArchiveLocks, PointerAndEmbeddedStepsOnTwoThreadsDoNotDeadlock) {
    // A pointer step takes the archive lock around its body; an embedded step's body takes it
    // for the pointer inside. Run against each other, the two orders must not deadlock.
    constexpr int kRounds = 300;
    auto pointers = [] {
        for (int i = 0; i < kRounds; ++i) {
            Node a, b;
            a.other = &b;
            StoreArchive s(qcArchive::littleEndian, true);
            s.archive.archivePersistentPointer(&a, nullptr);
        }
    };
    auto embedded = [] {
        for (int i = 0; i < kRounds; ++i) {
            Node a, b;
            a.other = &b;
            StoreArchive s(qcArchive::littleEndian, true);
            s.archive.archiveObject(a);
        }
    };
    std::thread one(pointers), two(embedded);
    one.join();
    two.join();
    EXPECT_EQ(qf_archiveLockReferences(), 1);
}

}  // namespace
