// The composed 3D transform: order of the elements, compose, clone and inverse (also when an
// element cannot be inverted), and loading lists from outside bytes (empty lists, foreign
// records, huge counts, self-reference). Also the composed transform shared between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform3d_support.h"

using namespace xform3d_test;

namespace {

const qc3DXformComposed& asComposed(const qc3DXformHandle& h) {
    return dynamic_cast<const qc3DXformComposed&>(*h);
}

std::vector<const qc3DXformBase*> elementsOf(const qc3DXformHandle& h) {
    std::vector<const qc3DXformBase*> out;
    for (const auto& e : asComposed(h).parts()) out.push_back(e.get());
    return out;
}

// [A, B] with A a scaled shift and B a quarter turn with a shift.
struct Pair : testing::Test {
    qc3DXformHandle a = newLinear(diag(2, 3, 4), 1, 0, 0);
    qc3DXformHandle b = newRigid(kQuarterZ, 0, 1, 0);
    qc3DXformHandle ab = a->compose(*b);
};

TEST_F(Pair, AppliesTheLastElementFirst) {
    const qc3Vect p(5, 0, 0);
    EXPECT_EQ(ab->mapPoint(p), a->mapPoint(b->mapPoint(p)));
    EXPECT_EQ(ab->mapPoint(p), qc3Vect(1, 18, 0));
    const std::vector<qc3Vect> in = {p, {1, 2, 3}, {-1, 0, 2}};
    std::vector<qc3Vect> out(1), inPlace = in;
    ab->mapPoints(in, out);
    ab->mapPoints(inPlace, inPlace);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], ab->mapPoint(in[i]));
    EXPECT_EQ(inPlace, out);
}

TEST_F(Pair, InverseReversesAndInvertsEachElement) {
    const qc3DXformHandle inv = ab->inverse();
    const auto& parts = asComposed(inv).parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NE(dynamic_cast<const qc3DXformRigid*>(parts[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const qc3DXformLinear*>(parts[1].get()), nullptr);
    for (const qc3Vect p : {qc3Vect(5, 0, 0), qc3Vect(1, -2, 3)})
        EXPECT_TRUE(near(inv->mapPoint(ab->mapPoint(p)), p));
}

TEST_F(Pair, ComposeAddsOneElementToACopyAndCloneShares) {
    const std::vector<const qc3DXformBase*> before = elementsOf(ab);
    const qc3DXformHandle more = ab->compose(*a);
    std::vector<const qc3DXformBase*> grown = elementsOf(more);
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_NE(grown[2], a.get());  // a clone
    grown.pop_back();
    EXPECT_EQ(grown, before);
    EXPECT_EQ(elementsOf(ab), before);

    for (const auto& e : asComposed(ab).parts()) EXPECT_EQ(e->refCount(), 2);
    const qc3DXformHandle copy = ab->clone();
    EXPECT_EQ(elementsOf(copy), before);
    for (const auto& e : asComposed(ab).parts()) EXPECT_EQ(e->refCount(), 3);
}

TEST_F(Pair, ASingularElementLeavesTheListAsItWas) {
    auto* c = new qc3DXformComposed(*b);
    const qc3DXformHandle held(c);
    c->append(*newLinear({1, 1, 0, 1, 1, 0, 0, 0, 1}, 0, 0, 0));
    c->append(*a);
    const std::vector<const qc3DXformBase*> before = elementsOf(held);
    const qc3Vect image = held->mapPoint({1, 2, 3});

    qc3DXformHandle inv;
    EXPECT_THROW(inv = held->inverse(), qcMathError::Singular);
    EXPECT_TRUE(inv.isNull());
    EXPECT_THROW(c->invertInPlace(), qcMathError::Singular);
    EXPECT_EQ(elementsOf(held), before);
    EXPECT_EQ(held->mapPoint({1, 2, 3}), image);
    for (const auto& e : c->parts()) EXPECT_EQ(e->refCount(), 1);
}

TEST_F(Pair, InvertInPlace) {
    auto* c = new qc3DXformComposed(*a);
    const qc3DXformHandle held(c);
    c->append(*b);
    const qc3Vect p(1, -2, 3), image = held->mapPoint(p);
    c->invertInPlace();
    EXPECT_TRUE(near(held->mapPoint(image), p));
}

// --- Archives ----------------------------------------------------------------------------------

// The version bytes of a composed body (class, base, qcPersistent part, list) and a count.
Bytes listHead(q_UInt32 count) {
    StoreArchive s;
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) s.archive.archiveUInt8(zero);
    s.archive.archiveUInt32(count);
    return s.body();
}

TEST(Composed3DArchive, BodyBytesAndRoundTrip) {
    const qc3DXformHandle a = newLinear(diag(2, 3, 4), 1, 0, 0);
    const qc3DXformHandle c = a->compose(*newRotation(kQuarterZ));
    const Bytes body = objectBody(const_cast<qc3DXformBase&>(*c));
    ASSERT_GT(body.size(), 8u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), listHead(2));

    const qc3DXformHandle back = loadPointer(storedPointer(const_cast<qc3DXformBase&>(*c)));
    ASSERT_EQ(asComposed(back).parts().size(), 2u);
    EXPECT_EQ(back->mapPoint({1, 2, 3}), c->mapPoint({1, 2, 3}));
}

TEST(Composed3DArchive, EmptyListsAndForeignRecords) {
    qc3DXformComposed c;
    loadBody(c, listHead(0));
    EXPECT_TRUE(c.parts().empty());
    EXPECT_EQ(c.mapPoint({1, 2, 3}), qc3Vect(1, 2, 3));
    std::vector<qc3Vect> out;
    c.mapPoints({{4, 5, 6}}, out);
    EXPECT_EQ(out, std::vector<qc3Vect>{qc3Vect(4, 5, 6)});

    // A record of another class leaves an empty element; the object it made is not leaked.
    StoreArchive s;
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) s.archive.archiveUInt8(zero);
    q_UInt32 one = 1;
    s.archive.archiveUInt32(one);
    qcBadPointer foreign;
    s.archive.archivePersistentPointer(&foreign, nullptr);
    const qc3DXformHandle x = new qc3DXformComposed();
    LoadArchive l(s.bytes());
    qf_archiveObjectBody(const_cast<qc3DXformBase&>(*x), l.archive, false);
    ASSERT_EQ(asComposed(x).parts().size(), 1u);
    EXPECT_TRUE(asComposed(x).parts()[0].isNull());
    EXPECT_THROW(x->mapPoint({0, 0, 0}), qcBadPointer);
    EXPECT_THROW(x->mapPoints({{0, 0, 0}}, out), qcBadPointer);
    EXPECT_THROW(x->inverse(), qcBadPointer);
}

TEST(Composed3DArchive, HugeCountsAndCyclesAreRefused) {
    const qc3DXformHandle part = newLinear(diag(2, 3, 4), 1, 2, 3);
    // A count of 0xFFFFFFFF followed by two records: the data ends, nothing large is allocated.
    StoreArchive s;
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) s.archive.archiveUInt8(zero);
    q_UInt32 huge = 0xFFFFFFFF;
    s.archive.archiveUInt32(huge);
    s.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(part.get()), nullptr);
    s.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(part.get()), nullptr);
    qc3DXformComposed c;
    const std::vector<const qc3DXformBase*> before = {c.parts()[0].get()};
    {
        LoadArchive l(s.bytes());
        EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(c, l.archive, false); }), code::Eof);
    }
    ASSERT_EQ(c.parts().size(), 1u);
    EXPECT_EQ(c.parts()[0].get(), before[0]);

    // [part, part] sharing one object, as only a load makes it: the last record refers back to
    // the part (id 2); id 1 is the list's owner.
    const qc3DXformHandle held = new qc3DXformComposed();
    {
        StoreArchive two;
        for (int i = 0; i < 4; ++i) two.archive.archiveUInt8(zero);
        q_UInt32 count = 2;
        two.archive.archiveUInt32(count);
        two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(part.get()), nullptr);
        two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(part.get()), nullptr);
        LoadArchive l(two.bytes());
        qf_archiveObjectBody(const_cast<qc3DXformBase&>(*held), l.archive, false);
    }
    ASSERT_EQ(asComposed(held).parts().size(), 2u);
    ASSERT_EQ(asComposed(held).parts()[0].get(), asComposed(held).parts()[1].get());
    // [[part, part]]: the inner list's last record can name the outer one.
    const qc3DXformHandle outer = new qc3DXformComposed(*held);
    constexpr std::size_t kRefRecord = 18;
    const auto withLastReference = [](Bytes b, q_Int32 id) {
        std::memcpy(&b[b.size() - kRefRecord + 5], &id, 4);
        return b;
    };
    const Bytes self = withLastReference(storedPointer(const_cast<qc3DXformBase&>(*held)), 1);
    const Bytes cycle = withLastReference(storedPointer(const_cast<qc3DXformBase&>(*outer)), 1);
    EXPECT_EQ(thrownCode([&] { loadPointer(self); }), code::BadContent);
    EXPECT_EQ(thrownCode([&] { loadPointer(cycle); }), code::BadContent);
}

TEST(Composed3DArchive, ListsTooLongToWalkAreRefused) {
    // Each level is [x, x] over the level below, stored in a few bytes more than it: walking
    // it passes 2^(k+1) - 1 transforms at level k.
    qc3DXformHandle x = newLinear(diag(2, 2, 2), 0, 0, 0);
    int levels = 0;
    q_UInt32 refused = 0;
    for (; levels < 40 && refused == 0; ++levels) {
        StoreArchive two;
        q_UInt8 zero = 0;
        for (int i = 0; i < 4; ++i) two.archive.archiveUInt8(zero);
        q_UInt32 count = 2;
        two.archive.archiveUInt32(count);
        two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(x.get()), nullptr);
        two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(x.get()), nullptr);
        const qc3DXformHandle next = new qc3DXformComposed();
        LoadArchive l(two.bytes());
        refused = thrownCode(
            [&] { qf_archiveObjectBody(const_cast<qc3DXformBase&>(*next), l.archive, false); });
        if (refused == 0) x = next;
    }
    EXPECT_EQ(refused, code::BadContent);
    // The list of level 24 would pass 2^25 - 2 transforms, more than 2^24.
    EXPECT_EQ(levels, 24);
    EXPECT_EQ(asComposed(x).parts().size(), 2u);
}

// --- Lists that share composed elements
// -----------------------------------------------------------

// The deepest [x, x] over one transform that the loader admits (see the test above).
constexpr int kLargestDepth3D = 23;

// The list [x, x], loaded: both places hold one loaded copy of x.
qc3DXformHandle loadedPair(const qc3DXformHandle& x) {
    StoreArchive two;
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) two.archive.archiveUInt8(zero);
    q_UInt32 count = 2;
    two.archive.archiveUInt32(count);
    two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(x.get()), nullptr);
    two.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(x.get()), nullptr);
    const qc3DXformHandle pair = new qc3DXformComposed();
    LoadArchive l(two.bytes());
    qf_archiveObjectBody(const_cast<qc3DXformBase&>(*pair), l.archive, false);
    return pair;
}

// Level 0 is x itself; level k is the loaded [level k-1, level k-1].
qc3DXformHandle doubled(const qc3DXformHandle& x, int levels) {
    qc3DXformHandle level = x;
    for (int i = 0; i < levels; ++i) level = loadedPair(level);
    return level;
}

// The same walk with nothing shared: every place holds objects of its own.
qc3DXformHandle unsharedDoubled(const qc3DXformHandle& x, int levels) {
    if (levels == 0) return x->clone();
    auto* c = new qc3DXformComposed(*unsharedDoubled(x, levels - 1));
    const qc3DXformHandle held(c);
    c->append(*unsharedDoubled(x, levels - 1));
    return held;
}

// The distinct transforms reached from x through composed elements, x included.
std::size_t distinctTransforms(const qc3DXformBase& x) {
    std::unordered_set<const qc3DXformBase*> seen;
    std::vector<const qc3DXformBase*> pending{&x};
    while (!pending.empty()) {
        const qc3DXformBase* t = pending.back();
        pending.pop_back();
        if (!seen.insert(t).second) continue;
        if (const auto* c = dynamic_cast<const qc3DXformComposed*>(t))
            for (const auto& part : c->parts()) pending.push_back(part.get());
    }
    return seen.size();
}

TEST(Composed3DShared, TheDeepestLoadedListIsWorkedOncePerDistinctTransform) {
    // Each step adds (1, 0.5, 0.25), so 2^23 steps add 2^23 times that, exactly.
    const qc3DXformHandle step = newLinear(diag(1, 1, 1), 1, 0.5, 0.25);
    const qc3DXformHandle loaded = doubled(step, kLargestDepth3D);
    const std::size_t distinct = kLargestDepth3D + 1;
    ASSERT_EQ(distinctTransforms(*loaded), distinct);
    EXPECT_LT(storedPointer(const_cast<qc3DXformBase&>(*loaded)).size(), 4096u);

    // The inverse shares as the source does, and stores as the list over the step's inverse.
    const qc3DXformHandle inverse = loaded->inverse();
    EXPECT_EQ(distinctTransforms(*inverse), distinct);
    EXPECT_EQ(elementsOf(inverse)[0], elementsOf(inverse)[1]);
    const qc3DXformHandle expected = doubled(step->inverse(), kLargestDepth3D);
    EXPECT_EQ(storedPointer(const_cast<qc3DXformBase&>(*inverse)),
              storedPointer(const_cast<qc3DXformBase&>(*expected)));

    EXPECT_EQ(distinctTransforms(*loaded->clone()), distinct);
    const qc3DXformHandle composed = loaded->compose(*step);
    EXPECT_EQ(distinctTransforms(*composed), distinct + 1);

    dynamic_cast<qc3DXformComposed&>(const_cast<qc3DXformBase&>(*loaded)).invertInPlace();
    EXPECT_EQ(storedPointer(const_cast<qc3DXformBase&>(*loaded)),
              storedPointer(const_cast<qc3DXformBase&>(*inverse)));
    // A point mapped through the whole walk and back.
    EXPECT_EQ(loaded->mapPoint(composed->mapPoint({3, 4, 5})), qc3Vect(4, 4.5, 5.25));
}

TEST(Composed3DShared, ResultsEqualThoseOfTheUnsharedForm) {
    const qc3DXformHandle leaves[] = {
        newLinear({2, 1, 0, 0, 3, 1, 1, 0, 4}, 1, -2, 0.5),
        newRigid(kQuarterZ, 1, 2, 3),
        newRotation(rotationAbout(0.6, 0, 0.8, 0.5)),
    };
    constexpr int kLevels = 6;
    const std::vector<qc3Vect> points = {{0, 0, 0}, {2.5, -1, 3}};
    for (const qc3DXformHandle& x : leaves) {
        const qc3DXformHandle shared = doubled(x, kLevels);
        const qc3DXformHandle unshared = unsharedDoubled(x, kLevels);
        ASSERT_EQ(distinctTransforms(*unshared), (std::size_t{2} << kLevels) - 1);
        const qc3DXformHandle inverse = shared->inverse();
        const qc3DXformHandle unsharedInverse = unshared->inverse();
        EXPECT_EQ(distinctTransforms(*inverse), std::size_t{kLevels + 1});
        // Nothing unshared becomes shared: the inverse is the tree over the element's inverses.
        EXPECT_EQ(
            storedPointer(const_cast<qc3DXformBase&>(*unsharedInverse)),
            storedPointer(const_cast<qc3DXformBase&>(*unsharedDoubled(x->inverse(), kLevels))));
        std::vector<qc3Vect> a, b;
        shared->mapPoints(points, a);
        unshared->mapPoints(points, b);
        EXPECT_EQ(a, b);
        inverse->mapPoints(points, a);
        unsharedInverse->mapPoints(points, b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(inverse->mapPoint(points[1]), unsharedInverse->mapPoint(points[1]));
    }
}

TEST(Composed3DShared, AFailedInversionInPlaceLeavesTheList) {
    const qc3DXformHandle pair = doubled(newLinear(diag(2, 2, 2), 0, 0, 1), 1);
    auto* c = new qc3DXformComposed(*pair);
    const qc3DXformHandle held(c);
    c->append(*newLinear({1, 2, 3, 2, 4, 6, 0, 0, 1}, 0, 0, 0));
    c->append(*pair);
    const std::vector<const qc3DXformBase*> before = elementsOf(held);
    EXPECT_THROW(c->invertInPlace(), qcMathError::Singular);
    EXPECT_EQ(elementsOf(held), before);
}

// --- Threads -----------------------------------------------------------------------------------

TEST(Composed3DThreads, OneTransformMappedClonedAndReleasedAtOnce) {
    qc3DXformHandle shared =
        newRigid(kQuarterZ, 1, 2, 3)->compose(*newLinear(diag(2, 2, 2), 0, 0, 1));
    const qc3Vect expected = shared->mapPoint({1, 1, 1});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([held = shared, &wrong, expected]() mutable {
            std::vector<qc3Vect> out;
            for (int i = 0; i < 200; ++i) {
                const qc3DXformHandle copy = held->clone();
                copy->mapPoints({{1, 1, 1}, {1, 1, 1}}, out);
                if (out[1] != expected || copy->mapPoint({1, 1, 1}) != expected) ++wrong;
                const qc3DXformHandle inv = held->inverse();
                if (!near(inv->mapPoint(expected), qc3Vect(1, 1, 1))) ++wrong;
            }
            held = nullptr;
        });
    }
    shared = nullptr;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// One stored transform of each 3D class and a composed transform of all four: seeds of the
// archive-loading fuzz target.
TQX_FUZZ_SEEDS(ThreeDTransformArchives, "archive_load", "xform3d") {
    const qc3DXformHandle linear = newLinear({2, 1, 0, 0, 3, 1, 1, 0, 4}, 1, -2, 0.5);
    const qc3DXformHandle rigid = newRigid(kQuarterZ, 1, 0, 0);
    const qc3DXformHandle rotation = newRotation(rotationAbout(0.6, 0, 0.8, 0.5));
    auto* all = new qc3DXformComposed(*linear);
    const qc3DXformHandle composed(all);
    all->append(*rigid);
    all->append(*rotation);
    all->append(*rigid->compose(*linear));
    for (const qc3DXformHandle& x : {linear, rigid, rotation, composed}) {
        StoreArchive s(qcArchive::littleEndian, x.get() == composed.get());
        s.archive.archivePersistentPointer(const_cast<qc3DXformBase*>(x.get()), nullptr);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
    }
}

}  // namespace
