// The composed transform: order of the parts, linearisation, inverse, sharing, and loading
// lists from outside bytes (shared parts, self-reference, cycles, huge counts, foreign records).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/fuzz_seeds.h"
#include "tests/math/xform_support.h"
#include "tests/std/archive/archive_bytes.h"

using namespace xform_test;

namespace {

const qc2XformComposed& asComposed(const qc2XformHandle& h) {
    return dynamic_cast<const qc2XformComposed&>(*h);
}

TEST(Composed, AppliesTheLastPartFirst) {
    const qc2XformHandle translate = newLinear(1, 0, 1, 0, 0, 1);
    const qc2XformHandle scale = newLinear(0, 0, 2, 0, 0, 2);
    const qc2XformComposed c(*translate, *scale, false, false);
    EXPECT_EQ(c.mapPoint({1, 1}), qc2Vect(3, 2));
    EXPECT_EQ(translate->refCount(), 2);

    qc2XformHandle built = new qc2XformComposed(*scale, true);
    dynamic_cast<qc2XformComposed&>(*built).prepend(*translate, false);
    EXPECT_EQ(built->mapPoint({1, 1}), qc2Vect(3, 2));
}

TEST(Composed, DefaultIsOneIdentityPart) {
    const qc2XformHandle c = new qc2XformComposed();
    ASSERT_EQ(asComposed(c).parts().size(), 1u);
    EXPECT_NE(dynamic_cast<const qc2XformLinear*>(asComposed(c).parts()[0].get()), nullptr);
    EXPECT_TRUE(c->isLinear());
    EXPECT_EQ(c->mapPoint({5, 6}), qc2Vect(5, 6));
}

TEST(Composed, InverseReversesAndInvertsEachPart) {
    const qc2XformHandle a = newLinear(1, 2, 2, 0, 0, 4);
    const qc2XformHandle b = newLinear(-3, 0, 0, 1, 1, 0);
    const qc2XformHandle c = new qc2XformComposed(*a, *b, false, false);
    const qc2XformHandle inv = c->inverse();
    const qc2Vect p(1.5, -2);
    EXPECT_EQ(inv->mapPoint(c->mapPoint(p)), p);
    EXPECT_EQ(asComposed(c).parts()[0].get(), a.get());  // this one is unchanged
    EXPECT_EQ(a->refCount(), 2);

    const qc2XformHandle singular =
        new qc2XformComposed(*a, *newLinear(0, 0, 1, 2, 2, 4), false, true);
    EXPECT_THROW(singular->inverse(), qcMathError::Singular);
    EXPECT_EQ(a->refCount(), 3);
}

TEST(Composed, LinearityAndTheChainRule) {
    const qc2XformHandle a = newLinear(1, 0, 2, 0, 0, 2);
    const qc2XformHandle bend = new Bend();
    const qc2XformHandle c = new qc2XformComposed(*a, *bend, false, false);
    EXPECT_FALSE(c->isLinear());
    for (const qc2Vect p : {qc2Vect(0, 0), qc2Vect(1, 2), qc2Vect(-3, 0.5)}) {
        const qc2XformLinear l = c->linearApprox(p);
        EXPECT_EQ(l.mapPoint(p), c->mapPoint(p));
        // d/dy of 2(x + y²) is 4y.
        EXPECT_EQ(l.matrix().b(), 4 * p.y);
    }
}

TEST(Composed, CloneSharesAndComposeAppendsAClone) {
    const qc2XformHandle a = newLinear(1, 0, 1, 0, 0, 1);
    const qc2XformHandle c = new qc2XformComposed(*a, false);
    const qc2XformHandle copy = c->clone();
    EXPECT_EQ(asComposed(copy).parts()[0].get(), a.get());
    EXPECT_EQ(a->refCount(), 3);

    const qc2XformHandle bend = new Bend();
    const qc2XformHandle more = c->compose(*bend);
    ASSERT_EQ(asComposed(more).parts().size(), 2u);
    EXPECT_NE(asComposed(more).parts()[1].get(), bend.get());
    EXPECT_EQ(bend->refCount(), 1);
    EXPECT_EQ(asComposed(c).parts().size(), 1u);
    EXPECT_EQ(more->mapPoint({0, 2}), qc2Vect(5, 2));
}

TEST(Composed, LinearAfterAllLinearPartsIsLinear) {
    const qc2XformHandle c = new qc2XformComposed(*newLinear(1, 0, 1, 0, 0, 1),
                                                  *newLinear(0, 0, 2, 0, 0, 3), true, true);
    const qc2XformHandle r = newLinear(0, 1, 1, 0, 0, 1)->compose(*c);
    const auto* l = dynamic_cast<const qc2XformLinear*>(r.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mapPoint({1, 1}), qc2Vect(3, 4));
}

TEST(Composed, EmptyPartsRaiseBadPointer) {
    // The only way to an empty part: a list record naming an object of another class.
    StoreArchive s;
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) s.archive.archiveUInt8(zero);
    q_UInt32 count = 1;
    s.archive.archiveUInt32(count);
    qcBadPointer foreign;
    s.archive.archivePersistentPointer(&foreign, nullptr);

    LoadArchive l(s.bytes());
    qc2XformHandle c = new qc2XformComposed();
    qf_archiveObjectBody(*c, l.archive, false);
    ASSERT_EQ(asComposed(c).parts().size(), 1u);
    EXPECT_TRUE(asComposed(c).parts()[0].isNull());
    EXPECT_THROW(c->mapPoint({0, 0}), qcBadPointer);
    EXPECT_THROW(c->isLinear(), qcBadPointer);
    EXPECT_THROW(c->linearApprox({0, 0}), qcBadPointer);
    EXPECT_THROW(c->inverse(), qcBadPointer);
}

// --- Archives ----------------------------------------------------------------------------------

// The stored form of a pointer to `x`.
Bytes storedPointer2d(qc2XformBase& x) {
    StoreArchive s;
    s.archive.archivePersistentPointer(&x, nullptr);
    return s.bytes();
}

// Loads one pointer record; the object is held at once.
qc2XformHandle loadPointer2d(const Bytes& bytes) {
    LoadArchive l(bytes);
    qcPersistent* object = nullptr;
    l.archive.archivePersistentPointer(nullptr, &object);
    return dynamic_cast<qc2XformBase*>(object);
}

// A pointer record is 18 bytes here: tag (4), form (1), id (4), kind (1), two links (8).
constexpr std::size_t kRefRecord = 18;

// The stream with the id of its last record (a back-reference) replaced.
Bytes withLastReference(Bytes b, q_Int32 id) {
    std::memcpy(&b[b.size() - kRefRecord + 5], &id, 4);
    return b;
}

TEST(ComposedArchive, BodyBytes) {
    const qc2XformHandle part = newLinear(0, 0, 1, 0, 0, 1);
    qc2XformComposed c(*part, *part, false, false);
    StoreArchive s;
    qf_archiveObjectBody(c, s.archive, false);
    const Bytes body = s.body();
    ASSERT_GT(body.size(), 8u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), (Bytes{0, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(ComposedArchive, ASharedPartIsStoredOnceAndLoadedShared) {
    const qc2XformHandle part = newLinear(1, 2, 3, 4, 5, 6);
    const qc2XformHandle c = new qc2XformComposed(*part, *part, false, false);
    const Bytes once = storedPointer2d(*c);
    const qc2XformHandle single = new qc2XformComposed(*part, false);
    // The second occurrence costs one back-reference record.
    EXPECT_EQ(once.size(), storedPointer2d(*single).size() + kRefRecord);

    const qc2XformHandle loaded = loadPointer2d(once);
    ASSERT_FALSE(loaded.isNull());
    const auto& parts = asComposed(loaded).parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].get(), parts[1].get());
    EXPECT_EQ(parts[0]->refCount(), 2);
    EXPECT_EQ(loaded->mapPoint({1, 1}), c->mapPoint({1, 1}));
}

TEST(ComposedArchive, CyclesAndHugeCountsAreRefused) {
    const qc2XformHandle part = newLinear(1, 2, 3, 4, 5, 6);
    // [part, part]: the last record refers to the part (id 2); id 1 is the list's owner.
    const qc2XformHandle c = new qc2XformComposed(*part, *part, false, false);
    // [[part, part]]: the inner list's last record can name the outer one.
    const qc2XformHandle outer = new qc2XformComposed(*c, false);
    const q_UInt32 pooled = qc2XformLinear::pool().outstanding();

    struct Case {
        const char* what;
        Bytes bytes;
        q_UInt32 code;
    };
    const Bytes whole = storedPointer2d(*c);
    Bytes huge = whole;
    // The count follows the four version bytes of the outer body, after the record header
    // and the class record; find it by its value.
    const Bytes countTwo = {0, 0, 0, 0, 2, 0, 0, 0};
    auto at = std::search(huge.begin(), huge.end(), countTwo.begin(), countTwo.end());
    ASSERT_NE(at, huge.end());
    std::fill(at + 4, at + 8, 0xFF);
    const Case cases[] = {
        {"self-reference", withLastReference(storedPointer2d(*c), 1), code::BadContent},
        {"two-list cycle", withLastReference(storedPointer2d(*outer), 1), code::BadContent},
        {"huge count", huge, code::Eof},
        {"cut short", Bytes(whole.begin(), whole.end() - 3), code::Eof},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(thrownCode([&] { loadPointer2d(k.bytes); }), k.code);
        EXPECT_EQ(qc2XformLinear::pool().outstanding(), pooled);
    }
    EXPECT_EQ(part->refCount(), 3);  // the handle and the two places of c
    EXPECT_EQ(c->refCount(), 2);
}

TEST(ComposedArchive, AHeldListLoadedAgainInPlaceCannotHoldItself) {
    // One stream: x = [q, q] with q = [part], then a body for q whose list names x (id 1).
    const qc2XformHandle q = new qc2XformComposed(*newLinear(1, 2, 3, 4, 5, 6), false);
    const qc2XformHandle x = new qc2XformComposed(*q, *q, false, false);
    StoreArchive s;
    s.archive.archivePersistentPointer(x.get(), nullptr);
    q_UInt8 zero = 0;
    for (int i = 0; i < 4; ++i) s.archive.archiveUInt8(zero);
    q_UInt32 count = 1;
    s.archive.archiveUInt32(count);
    s.archive.archivePersistentPointer(x.get(), nullptr);

    LoadArchive l(s.bytes());
    qcPersistent* object = nullptr;
    l.archive.archivePersistentPointer(nullptr, &object);
    const qc2XformHandle loaded = dynamic_cast<qc2XformBase*>(object);
    ASSERT_FALSE(loaded.isNull());
    qc2XformComposed& inner = const_cast<qc2XformComposed&>(
        dynamic_cast<const qc2XformComposed&>(*asComposed(loaded).parts()[0]));
    const qc2XformBase* before = inner.parts()[0].get();
    EXPECT_EQ(thrownCode([&] { qf_archiveObjectBody(inner, l.archive, false); }), code::BadContent);
    ASSERT_EQ(inner.parts().size(), 1u);
    EXPECT_EQ(inner.parts()[0].get(), before);
}

TEST(ComposedArchive, UnknownVersions) {
    struct Case {
        Bytes prefix;
        const wchar_t* file;
        q_UInt32 line;
    };
    const Case cases[] = {
        {{1}, L"geometry/math/xfcomp", 81},
        {{0, 1}, L"geometry/math/xfbase", 27},
        {{0, 0, 0, 1}, L"", 0},  // the list's own version names nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        qc2XformHandle x = new qc2XformComposed();
        expectUnknownVersion([&](qcArchive& a) { qf_archiveObjectBody(*x, a, false); },
                             cat(c.prefix, Bytes(8, 0)), c.file, c.line);
        // The old list is kept.
        EXPECT_EQ(asComposed(x).parts().size(), 1u);
    }
}

// --- Lists that share composed parts ------------------------------------------------------------

// The deepest [x, x] over one transform that the loader admits: walking the list of level k
// passes 2^(k+1) - 2 transforms, and the bound is 2^24.
constexpr int kLargestDepth2D = 23;

// Level 0 is x itself; level k is [level k-1, level k-1], one object at both places.
qc2XformHandle doubled(const qc2XformHandle& x, int levels) {
    qc2XformHandle level = x;
    for (int i = 0; i < levels; ++i) level = new qc2XformComposed(*level, *level, false, false);
    return level;
}

// The same walk with nothing shared: every place holds objects of its own.
qc2XformHandle unsharedDoubled(const qc2XformHandle& x, int levels) {
    if (levels == 0) return x->clone();
    return new qc2XformComposed(*unsharedDoubled(x, levels - 1), *unsharedDoubled(x, levels - 1),
                                false, false);
}

// The distinct transforms reached from x through composed parts, x included.
std::size_t distinctTransforms(const qc2XformBase& x) {
    std::unordered_set<const qc2XformBase*> seen;
    std::vector<const qc2XformBase*> pending{&x};
    while (!pending.empty()) {
        const qc2XformBase* t = pending.back();
        pending.pop_back();
        if (!seen.insert(t).second) continue;
        if (const auto* c = dynamic_cast<const qc2XformComposed*>(t))
            for (const auto& part : c->parts()) pending.push_back(part.get());
    }
    return seen.size();
}

TEST(ComposedShared, TheDeepestLoadedListIsWorkedOncePerDistinctTransform) {
    // Each step adds (1, 0.5), so 2^23 steps add (2^23, 2^22), exactly.
    const qc2XformHandle step = newLinear(1, 0.5, 1, 0, 0, 1);
    const Bytes stored = storedPointer2d(*doubled(step, kLargestDepth2D));
    EXPECT_LT(stored.size(), 4096u);
    EXPECT_EQ(
        thrownCode([&] { loadPointer2d(storedPointer2d(*doubled(step, kLargestDepth2D + 1))); }),
        code::BadContent);

    const qc2XformHandle loaded = loadPointer2d(stored);
    ASSERT_FALSE(loaded.isNull());
    const std::size_t distinct = kLargestDepth2D + 1;
    ASSERT_EQ(distinctTransforms(*loaded), distinct);
    const double n = 1 << kLargestDepth2D;

    EXPECT_TRUE(loaded->isLinear());
    EXPECT_TRUE(sameValues(loaded->linearApprox({3, 4}), linear(n, n / 2, 1, 0, 0, 1)));

    // The inverse shares as the source does: it stores as the source does, and as the list
    // built over the step's inverse.
    const qc2XformHandle inverse = loaded->inverse();
    EXPECT_EQ(distinctTransforms(*inverse), distinct);
    EXPECT_EQ(asComposed(inverse).parts()[0].get(), asComposed(inverse).parts()[1].get());
    EXPECT_EQ(storedPointer2d(*inverse),
              storedPointer2d(*doubled(step->inverse(), kLargestDepth2D)));
    EXPECT_TRUE(sameValues(inverse->linearApprox({0, 0}), linear(-n, -n / 2, 1, 0, 0, 1)));

    EXPECT_EQ(distinctTransforms(*loaded->clone()), distinct);
    const qc2XformHandle composed = loaded->compose(*step);
    EXPECT_EQ(distinctTransforms(*composed), distinct + 1);
    EXPECT_TRUE(composed->isLinear());
    EXPECT_TRUE(sameValues(composed->linearApprox({0, 0}), linear(n + 1, n / 2 + 0.5, 1, 0, 0, 1)));

    dynamic_cast<qc2XformComposed&>(*loaded).invertInPlace();
    EXPECT_EQ(storedPointer2d(*loaded), storedPointer2d(*inverse));
    // A point mapped through the whole walk and back.
    EXPECT_EQ(loaded->mapPoint(composed->mapPoint({3, 4})), qc2Vect(4, 4.5));
}

TEST(ComposedShared, ResultsEqualThoseOfTheUnsharedForm) {
    struct Case {
        const char* what;
        qc2XformHandle x;
        bool linear;
    };
    const Case cases[] = {
        {"linear", newLinear(1, 0.5, 0.5, 0.25, -0.25, 0.75), true},
        {"perspective", newPerspective({1.2, 0.1, 3, -0.2, 0.9, -1, 0.01, -0.02, 1}), false},
    };
    constexpr int kLevels = 6;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const qc2XformHandle built = doubled(k.x, kLevels);
        const qc2XformHandle loaded = loadPointer2d(storedPointer2d(*built));
        const qc2XformHandle unshared = unsharedDoubled(k.x, kLevels);
        ASSERT_EQ(distinctTransforms(*unshared), (std::size_t{2} << kLevels) - 1);
        const qc2XformHandle unsharedInverse = unshared->inverse();
        // Nothing unshared becomes shared: the inverse is the tree over the part's inverses.
        EXPECT_EQ(storedPointer2d(*unsharedInverse),
                  storedPointer2d(*unsharedDoubled(k.x->inverse(), kLevels)));
        for (const qc2XformHandle& shared : {built, loaded}) {
            EXPECT_EQ(shared->isLinear(), k.linear);
            const qc2XformHandle inverse = shared->inverse();
            EXPECT_EQ(distinctTransforms(*inverse), std::size_t{kLevels + 1});
            for (const qc2Vect p : {qc2Vect(0, 0), qc2Vect(2.5, -1)}) {
                EXPECT_EQ(shared->mapPoint(p), unshared->mapPoint(p));
                EXPECT_TRUE(sameValues(shared->linearApprox(p), unshared->linearApprox(p)));
                EXPECT_EQ(inverse->mapPoint(p), unsharedInverse->mapPoint(p));
                EXPECT_TRUE(sameValues(inverse->linearApprox(p), unsharedInverse->linearApprox(p)));
            }
        }
    }
}

TEST(ComposedShared, APartHeldAtTwoPlacesHasOneInverse) {
    const qc2XformHandle a = newLinear(1, 2, 2, 0, 0, 4);
    const qc2XformComposed pair(*a, *a, false, false);
    const qc2XformHandle inverse = pair.inverse();
    EXPECT_EQ(asComposed(inverse).parts()[0].get(), asComposed(inverse).parts()[1].get());
    EXPECT_EQ(inverse->mapPoint(pair.mapPoint({1.5, -2})), qc2Vect(1.5, -2));
}

TEST(ComposedShared, AFailedInversionInPlaceLeavesTheList) {
    const qc2XformHandle a = newLinear(1, 2, 2, 0, 0, 4);
    const qc2XformHandle pair = new qc2XformComposed(*a, *a, false, false);
    auto* c = new qc2XformComposed(*pair, false);
    const qc2XformHandle held(c);
    c->prepend(*newLinear(0, 0, 1, 2, 2, 4), true);
    c->prepend(*pair, false);
    std::vector<const qc2XformBase*> before;
    for (const auto& part : c->parts()) before.push_back(part.get());
    EXPECT_THROW(c->invertInPlace(), qcMathError::Singular);
    std::vector<const qc2XformBase*> after;
    for (const auto& part : c->parts()) after.push_back(part.get());
    EXPECT_EQ(after, before);
    EXPECT_EQ(a->refCount(), 3);
}

}  // namespace

namespace {

// Composed-transform archives: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(TransformArchives, "archive_load", "xform") {
    const qc2XformHandle part = newLinear(1, 2, 3, 4, 5, 6);
    const qc2XformHandle c = new qc2XformComposed(*part, *part, false, false);
    const qc2XformHandle outer =
        new qc2XformComposed(*c, *newLinear(0, 0, 2, 0, 0, 2), false, true);
    for (bool seekable : {false, true}) {
        StoreArchive s(qcArchive::littleEndian, seekable);
        s.archive.archivePersistentPointer(outer.get(), nullptr)
            .archivePersistentPointer(part.get(), nullptr)
            .archivePersistentPointer(c.get(), nullptr);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
        StoreArchive big(qcArchive::bigEndian, seekable);
        big.archive.archivePersistentPointer(c.get(), nullptr);
        big.archive.finishQuietly();
        seeds.push_back(big.bytes());
    }
    // A two-list cycle: [[part, part]] whose inner list's back-reference names the outer list.
    const qc2XformHandle nested = new qc2XformComposed(*c, false);
    seeds.push_back(withLastReference(storedPointer2d(*nested), 1));
}

}  // namespace
