// The persistent-type registry, visited sets and the top-level archive step.
#include <tqx/std/archive/persist.h>

#include "archive_support.h"

namespace {

TEST(PersistentTypeRegistry, LooksNamesUpWithKeywordsStripped) {
    const auto& r = qf_persistentTypeRegistry();
    qf_PersistentFactory eof = qf_findPersistentFactory(r, "qcArchive::Eof");
    ASSERT_NE(eof, nullptr);
    EXPECT_EQ(qf_findPersistentFactory(r, "struct qcArchive::Eof"), eof);
    EXPECT_EQ(qf_findPersistentFactory(r, "qcArchive::NoSuchError"), nullptr);
    EXPECT_EQ(qf_findPersistentFactory(r, ""), nullptr);
    EXPECT_EQ(qf_findPersistentFactory(r, nullptr), nullptr);
    std::unique_ptr<qcPersistent> made(eof());
    EXPECT_NE(dynamic_cast<qcArchive::Eof*>(made.get()), nullptr);
}

// Two bases sharing one virtual qcPersistent part.
struct Left : virtual qcPersistent {
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Left), "Left", 0, [&] { qcPersistent::archive(a); });
    }
};
struct Right : virtual qcPersistent {
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Right), "Right", 0,
                               [&] { qcPersistent::archive(a); });
    }
};
struct Both : Left, Right {
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Both), "Both", 0, [&] {
            Left::archive(a);
            Right::archive(a);
        });
    }
};

TEST(ArchiveProtocol, SharedVirtualBaseIsMovedOnce) {
    Both b;
    StoreArchive s;
    qf_archiveObjectBody(b, s.archive, false);
    EXPECT_EQ(s.body(), (Bytes{0x00, 0x00, 0x00, 0x00}));  // Both, Left, qcPersistent, Right
}

// Counts its bodies and calls of the prepare-load hook; moves one 32-bit member.
struct Counted : qcPersistent {
    int bodies = 0, prepares = 0;
    q_UInt32 value = 0x11223344;
    int archive(qcArchive& a) override {
        ++bodies;
        return qf_archiveLevel(a, this, sizeof(Counted), "Counted", 0, [&] {
            qcPersistent::archive(a);
            a.archiveUInt32(value);
        });
    }
    void prepareLoad(qcArchive&, bool) override { ++prepares; }
};

const bool kCountedRegistered = (qf_registerPersistentClass<Counted>(), true);

// Runs its member's body twice within its own.
struct Twice : qcPersistent {
    Counted member;
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Twice), "Twice", 0, [&] {
            member.archive(a);
            member.archive(a);
        });
    }
};

TEST(ArchiveProtocol, APartMovesOncePerStep) {
    Twice t;
    StoreArchive s;
    qf_archiveObjectBody(t, s.archive, false);
    EXPECT_EQ(s.body(), (Bytes{0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}));
    Counted c;
    StoreArchive two;
    qf_archiveObjectBody(c, two.archive, false);
    qf_archiveObjectBody(c, two.archive, false);
    EXPECT_EQ(two.body().size(), 12u);  // moved once in each step
}

// Moves its qcPersistent part, then an embedded member (a nested step), then the part again.
struct Nesting : qcPersistent {
    Counted member;
    int archive(qcArchive& a) override {
        qcPersistent::archive(a);
        a.archiveObject(member);
        EXPECT_EQ(qf_archiveVisitedSetCount(), 1u);
        return qcPersistent::archive(a);
    }
};

TEST(ArchiveProtocol, NestedStepRemovesTheOuterSet) {
    // The nested step marks into the outer set and removes it on its way out, so the outer
    // body continues with a fresh set and moves its qcPersistent part again.
    Nesting n;
    StoreArchive s;
    qf_archiveObjectBody(n, s.archive, false);
    EXPECT_EQ(s.body(),
              (Bytes{0x00, 0xF1, 0x66, 0x4B, 0xDF, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00}));
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
}

TEST(ArchiveProtocol, PrepareLoadRunsOnceBeforeEmbeddedLoadsOnly) {
    ASSERT_TRUE(kCountedRegistered);
    Counted stored;
    StoreArchive s;
    s.archive.archiveObject(stored);
    EXPECT_EQ(stored.prepares, 0);
    EXPECT_EQ(s.body(), (Bytes{0xF1, 0x66, 0x4B, 0xDF, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}));
    Counted loaded;
    loaded.value = 0;
    LoadArchive l(s.bytes());
    l.archive.archiveObject(loaded);
    EXPECT_EQ(loaded.prepares, 1);
    EXPECT_EQ(loaded.value, 0x11223344u);
    StoreArchive plain;
    qf_archiveObjectBody(stored, plain.archive, false);
    LoadArchive l2(plain.bytes());
    qf_archiveObjectBody(loaded, l2.archive, false);
    EXPECT_EQ(loaded.prepares, 1);
}

TEST(ArchiveProtocol, VisitedCallsOutsideAStepAreNoOps) {
    int object = 0;
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
    qf_archiveMarkVisited(&object, sizeof object);
    EXPECT_FALSE(qf_archiveVisited(&object, sizeof object));
    // A body called directly moves its bytes every time, without a set.
    Counted c;
    StoreArchive s;
    c.archive(s.archive);
    c.archive(s.archive);
    EXPECT_EQ(s.body().size(), 12u);
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
}

TEST(ArchiveProtocol, UnknownSchemaVersionLeavesNoSetBehind) {
    Counted c;
    LoadArchive l({0x02, 0x01, 0x01, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(c, l.archive, false); }), code::UnknownVersion);
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
}

}  // namespace
