// The object layer over the kernel: a computation given a kernel time limit ends with the
// timeout exception, and a library thread leaves the kernel when it ends.
#include <gtest/gtest.h>

#include <atomic>

#include <tqx/kernel/qk_handlers.h>
#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/status.h>
#include <tqx/std/thread.h>

#include "../kernel/fake_clock.h"

namespace {

using tqx::kernel::test::kFakeClock;
std::atomic<double>& gNow = tqx::kernel::test::fakeNow();

// The time limit of one computation on the calling thread, removed however the scope ends.
class TimeLimit {
  public:
    TimeLimit(double seconds, qk_Status status) {
        qk_handlerRegistrationInit(&registration_);
        qf_throwIfError(qk_addTimeoutHandler(&registration_, nullptr, seconds, status));
    }
    ~TimeLimit() { qk_unregisterHandlers(&registration_); }

  private:
    qk_HandlerRegistration registration_;
};

// Iterates until the kernel says stop; each step takes 10 ms of the fake clock.
int compute() {
    int steps = 0;
    for (;;) {
        ++steps;
        gNow.store(gNow.load() + 10.0);
        qf_throwIfError(qk_checkTimeouts());
    }
    return steps;
}

class KernelTimeLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        gNow.store(1000.0);
        qk_setHandlerClock(&kFakeClock);
    }
    void TearDown() override {
        qk_setHandlerClock(nullptr);
        qk_threadDetach();
    }
};

TEST_F(KernelTimeLimit, ExpiredTimeLimitThrowsTimeoutExpired) {
    TimeLimit limit(0.5, 0x80000061u);
    const double start = gNow.load();
    EXPECT_THROW(compute(), qcTimeout::Expired);
    EXPECT_EQ(gNow.load() - start, 500.0);
}

TEST_F(KernelTimeLimit, EachTimeoutStatusGivesItsClass) {
    {
        TimeLimit limit(0.1, 0x80000062u);
        EXPECT_THROW(compute(), qcTimeout::Cancel);
    }
    {
        TimeLimit limit(0.1, 0x80000064u);
        EXPECT_THROW(compute(), qcTimeout::InternalExpired);
    }
    {
        // Every one of them is caught as Expired.
        TimeLimit limit(0.1, 0x80000062u);
        EXPECT_THROW(compute(), qcTimeout::Expired);
    }
}

TEST_F(KernelTimeLimit, LimitRemovedWithItsScope) {
    { TimeLimit limit(0.1, 0x80000061u); }
    gNow.store(gNow.load() + 150.0);
    EXPECT_NO_THROW(qf_throwIfError(qk_checkTimeouts()));
}

}  // namespace

namespace {

struct KernelUse {
    qk_ThreadRef self{};
    std::atomic<int> exitCallbacks{0};
    static qk_Status onExit(void* p) {
        static_cast<KernelUse*>(p)->exitCallbacks++;
        return qk_kOk;
    }
    static void run(void* p) {
        auto* use = static_cast<KernelUse*>(p);
        qk_currentThreadRefInit(&use->self);
        qk_pushThreadExitCallback(&onExit, use);
    }
};

// A library thread that used the kernel leaves it when it ends: its kernel exit callbacks run
// and kernel joiners see it finished.
TEST(KernelLibraryThreads, LibraryThreadLeavesTheKernelAtItsEnd) {
    KernelUse use;
    qcThreadID t = qcThreadID::create(&KernelUse::run, &use);
    t.waitForEnd();
    EXPECT_EQ(use.exitCallbacks.load(), 1);
    ASSERT_NE(use.self.object, nullptr);
    EXPECT_EQ(qk_threadJoin(&use.self), qk_kOk);
    qk_threadRefRelease(&use.self);
}

}  // namespace
