/*
 * Exercises a stack of cleanup records kept in a plain array with a count beside it: pushing,
 * popping by id, running it for a status, and a guard that runs it during unwinding. The callbacks
 * append letters to a shared log, so one string shows which records ran and in what order. A run
 * goes from the top record down and leaves the count at -1, which marks the stack as closed. The
 * last test covers the kernel's atomic counters.
 */
#include <gtest/gtest.h>

#include <string>

#include <tqx/kernel/qk_cleanup.h>
#include <tqx/std/cleanup.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/status.h>

#include "tests/std/thrown.h"

namespace {

// Each record's argument names it; the function logs the name and answers the status set for it.
std::string gLog;
// Indexed by a record's argument, so arguments passed to logged must stay below 8.
q_UInt32 gResults[8];

q_UInt32 logged(void* argument) {
    const auto i = reinterpret_cast<std::uintptr_t>(argument);
    gLog += static_cast<char>('A' + i);
    return gResults[i];
}

q_UInt32 loggedAddress(void* argument) {
    // The argument field's own address: the record's argument is at it.
    const q_UInt64 value = *static_cast<q_UInt64*>(argument);
    // Small letters tell this callback from logged: an argument of 3 logs d.
    gLog += static_cast<char>('a' + value);
    return 0;
}

q_UInt32 loggedNoArgument(void* argument) {
    gLog += argument == nullptr ? "n" : "?";
    return 0;
}

class CleanupStack : public ::testing::Test {
  protected:
    // Also called between cases within a test; it leaves count alone, so the caller resets that.
    void SetUp() override {
        gLog.clear();
        for (q_UInt32& r : gResults) r = 0;
    }
    void push(q_UInt32 id, q_UInt32 flags, q_UInt64 argument,
              qk_CleanupFunction function = logged) {
        qk_pushCleanup(records, count, id, flags, argument, function);
    }
    qk_CleanupRecord records[8] = {};
    q_Int32 count = 0;
};

struct RunCase {
    q_UInt32 status;
    const char* ran;
    q_UInt32 statusAfter;
};

// Bit 31 marks a failure. On 0x80000023 the records run C, B, A and the status survives their zero
// results; on 5 just B runs and its 0 replaces the 5.
TEST_F(CleanupStack, SuccessAndFailureSelectTheirRecords) {
    const RunCase cases[] = {
        {0, "B", 0},
        {0x80000023u, "CBA", 0x80000023u},
        {5, "B", 0},  // an informational success runs the success records
    };
    for (const RunCase& c : cases) {
        SetUp();
        count = 0;
        push(1, 0x21, 0);  // A: failure only
        push(2, 0x32, 1);  // B: always
        push(3, 0x21, 2);  // C: failure only
        q_UInt32 status = c.status;
        qk_runCleanups(records, count, status);
        EXPECT_EQ(gLog, c.ran) << std::hex << c.status;
        EXPECT_EQ(status, c.statusAfter) << std::hex << c.status;
        EXPECT_EQ(count, -1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].flags, 0u) << i;
    }
}

// B is on top and runs first; its failure becomes the status and keeps A from running, yet the
// stack still closes.
TEST_F(CleanupStack, AFailingCleanupStopsTheRun) {
    push(1, 0x32, 0);  // A
    push(2, 0x32, 1);  // B fails
    gResults[1] = 0x80000002u;
    q_UInt32 status = 0;
    qk_runCleanups(records, count, status);
    EXPECT_EQ(gLog, "B");
    EXPECT_EQ(status, 0x80000002u);
    EXPECT_EQ(records[0].flags, 0x32u) << "records below the failure keep their flags";
    EXPECT_EQ(count, -1);
}

TEST_F(CleanupStack, SuccessBecomesTheLastResultAndAClosedStackRunsNothing) {
    push(1, 0x32, 0);
    gResults[0] = 7;
    q_UInt32 status = 0;
    qk_runCleanups(records, count, status);
    EXPECT_EQ(status, 7u);
    // A nonzero start shows that a run over a closed stack still writes the status: 9 becomes 0.
    status = 9;
    qk_runCleanups(records, count, status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(gLog, "A");
}

// The low hex digit of the flags is the kind. From the top, records 5, 4 and 3 make no call, 2
// logs n, and 1 reads its argument 3 through the address and logs d.
TEST_F(CleanupStack, KindsDecideTheCall) {
    push(1, 0x34, 3, loggedAddress);     // kind 4: address of the argument
    push(2, 0x38, 0, loggedNoArgument);  // kind 8: nothing
    push(3, 0x30, 1);                    // kind 0: not called
    push(4, 0x3F, 1);                    // kind 15: not called
    push(5, 0x31, 9, nullptr);           // no function: not called, result unchanged
    q_UInt32 status = 0;
    qk_runCleanups(records, count, status);
    EXPECT_EQ(gLog, "nd");
    EXPECT_EQ(status, 0u);
}

// B at index 1 is removed without running; C moves down into its place, and the freed index 2 gets
// the id 0xFFFFFFFF and no flags.
TEST_F(CleanupStack, PopRemovesTheUpperOfTwoRecordsWithOneId) {
    push(7, 0x32, 0);  // A
    push(7, 0x32, 1);  // B
    push(8, 0x32, 2);  // C
    q_UInt32 status = 0;
    qk_popCleanup(records, count, status, 7, false);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[0].argument, 0u);
    EXPECT_EQ(records[1].argument, 2u);
    EXPECT_EQ(records[2].id, 0xFFFFFFFFu);
    EXPECT_EQ(records[2].flags, 0u);
    qk_popCleanup(records, count, status, 99, true);  // unknown id: no change
    EXPECT_EQ(count, 2);
    EXPECT_EQ(gLog, "");
}

TEST_F(CleanupStack, PopWithRunInASuccessSkipsAFailureRecord) {
    push(1, 0x21, 0);
    // Had the record run, this failure would show in the status.
    gResults[0] = 0x80000002u;
    q_UInt32 status = 5;
    qk_popCleanup(records, count, status, 1, true);
    EXPECT_EQ(gLog, "");
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 0);
    push(2, 0x32, 1);
    gResults[1] = 3;
    status = 0;
    qk_popCleanup(records, count, status, 2, true);
    EXPECT_EQ(gLog, "B");
    EXPECT_EQ(status, 3u);
}

// The guard holds the count's address, so it sees records pushed after it was built. The throw
// unwinds through it and counts as a failure, which runs B and then A.
TEST_F(CleanupStack, GuardRunsFailureRecordsWhenAnExceptionLeaves) {
    tqx::test::expectThrows<qcUnknownError>(
        [&] {
            qcCleanupStackGuard guard(records, &count);
            push(1, 0x21, 0);
            push(2, 0x32, 1);
            qf_throwIfError(0x80000022u);
        },
        [](const qcUnknownError&) {});
    EXPECT_EQ(gLog, "BA");
    EXPECT_EQ(count, -1);
}

// The explicit run with status 0 skips A, logs B and closes the stack, so the guard adds nothing.
TEST_F(CleanupStack, GuardOverARunStackRunsNothing) {
    {
        qcCleanupStackGuard guard(records, &count);
        push(1, 0x21, 0);
        push(2, 0x32, 1);
        q_UInt32 status = 0;
        qk_runCleanups(records, count, status);
    }
    EXPECT_EQ(gLog, "B");
    EXPECT_EQ(count, -1);
}

// Decrement and increment hand back the new value, exchange the old one. At the upper limit,
// 0x7FFFFFFF plus one gives 0x80000000, or -2147483648.
TEST(KernelAtomics, CountersAnswerTheirNewAndOldValues) {
    q_Int32 c = 1;
    q_Int32 v = 99;
    EXPECT_EQ(qk_atomicDecrement(c, &v), 0u);
    EXPECT_EQ(v, 0);
    qk_atomicDecrement(c, &v);
    EXPECT_EQ(v, -1);
    qk_atomicIncrement(c, nullptr);
    EXPECT_EQ(c, 0);
    qk_atomicExchange(c, 42, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c, 42);
    c = 0x7FFFFFFF;
    qk_atomicIncrement(c, &v);
    EXPECT_EQ(v, static_cast<q_Int32>(0x80000000u)) << "counters wrap";
}

}  // namespace
