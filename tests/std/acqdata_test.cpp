/*
 * Checks the acquisition data behind three sets of accessors: FIFO kind tokens, sync sources
 * looked up by id, and property defaults. No test sets anything up first, so each value must
 * already be in place when the test body starts. Tokens and handles are compared by address as
 * well as by content, because repeated calls have to give the same record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include <tqx/std/startup/acqdata.h>

namespace {

TEST(FifoKinds, TokensAreBuiltOnceWithTheirPairs) {
    struct Case {
        const qs_FifoKind& (*accessor)();
        q_Int32 slot, number;
    } cases[] = {
        {&qf_greyFifoKind, kNoFifoCall, 2}, {&qf_fifoKindForDriverCode2, kNoFifoCall, 4},
        {&qf_fifoKindForDriverCode9, 3, 3}, {&qf_fifoKindForDriverCode8, 7, 0},
        {&qf_fifoKindForDriverCode1, 8, 1}, {&qf_fifoKindOther, kNoFifoCall, 5},
    };
    // Each kind is compared with each row, its own included, and may match on its own row alone.
    // Three rows share kNoFifoCall as slot, so there the number has to tell them apart.
    for (const Case& c : cases) {
        const qs_FifoKind& k = c.accessor();
        EXPECT_EQ(&k, &c.accessor());  // one record
        EXPECT_EQ(k.virtualSlot, c.slot);
        EXPECT_EQ(k.number, c.number);
        for (const Case& d : cases) EXPECT_EQ(qf_sameFifoKind(k, d.accessor()), &c == &d);
    }
    // Equality needs both fields: the first pair differs in number alone, the second in slot
    // alone.
    EXPECT_FALSE(qf_sameFifoKind({3, 3}, {3, 4}));
    EXPECT_FALSE(qf_sameFifoKind({kNoFifoCall, 3}, {3, 3}));
}

TEST(SyncSources, StartUpSetsIdsFrom151To163) {
    std::set<std::wstring> names;
    for (q_Int32 id = kSyncSourceFirst; id <= kSyncSourceLast; ++id) {
        const qcSyncSourceHandle& h = qf_syncSourceById(id);
        ASSERT_NE(h.record, nullptr) << id;
        EXPECT_EQ(h.record->id, id);
        names.insert(h.record->name);
    }
    // The set drops repeated names, so 163 - 151 + 1 = 13 entries mean that no two ids share one.
    EXPECT_EQ(names.size(), 13u);
    const qs_SyncSource* s = qf_syncSourceById(162).record;
    EXPECT_STREQ(s->name, L"Slave External pixel drive VTG1");
    EXPECT_EQ(std::vector<q_UInt8>(s->flags, s->flags + 8),
              (std::vector<q_UInt8>{1, 0, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(s->numbers[0], 2);
    EXPECT_EQ(s->numbers[1], 0);
    EXPECT_EQ(qf_syncSourceById(151).record->numbers[1], 1);
    EXPECT_STREQ(qf_syncSourceById(161).record->name, L"Slave External pixel drive VTGO");
    EXPECT_EQ(&qf_syncSourceById(151), &qf_syncSourceById(151));
    EXPECT_STREQ(qf_syncSourceById(151).record->name, L"Internal composite");
    const qcSyncSourceHandle& d = qf_syncSourceById(kSyncSourceDefault);
    ASSERT_NE(d.record, nullptr);
    EXPECT_STREQ(d.record->name, L"Default");
    EXPECT_EQ(d.record->numbers[0], 0);
    EXPECT_EQ(d.record->numbers[1], 1);  // counted with the internal sources
    // Every id that names no source gives the one "Default" handle.
    for (q_Int32 id : {0, 149, 164, -1}) EXPECT_EQ(&qf_syncSourceById(id), &d) << id;
}

TEST(PropertyDefaults, AreInfiniteAfterStartUp) {
    // isinf accepts both signs; v > 0 rules out minus infinity.
    for (double v : {qf_ctiPropDefault(), qf_horizAdjustPropDefault(), qf_timeoutPropDefault()})
        EXPECT_TRUE(std::isinf(v) && v > 0);
}

}  // namespace
