// Input lines with callbacks over copies of the simulated driver, whose lines signal the
// dispatcher's semaphore from a thread of their own: what reaches the driver line as records
// come and go, and tear-down from other threads and from inside a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <tqx/boards/inputline.h>
#include <tqx/boards/parallelio.h>

#include "model_support.h"
#include "tests/std/archive/archive_bytes.h"

namespace {

using namespace std::chrono_literals;
using tqx::test::hasLine;
using tqx::test::SimBoards;
using tqx::test::SimFolder;

// Ends the process when a test hangs, rather than the whole run.
class Watchdog {
  public:
    // thread_ is declared last, so the mutex, the condition variable and the flag exist before the
    // thread touches them; declared earlier, it could lock a mutex not yet constructed.
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(lock_);
              // The predicate is tested before the wait and again at the timeout, so a test that
              // ends before this thread gets going is still noticed.
              if (!done_.wait_for(lock, 60s, [&] { return disarmed_; })) {
                  std::fprintf(stderr, "watchdog: the test hangs\n");
                  std::abort();
              }
          }) {}
    // The flag changes under the lock so that it cannot slip in between the waiter's test and its
    // sleep, and the join keeps the members alive until the thread has left them.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex lock_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Polls on the calling thread, 2000 times 5 ms or at least 10 s before giving up, well inside the
// watchdog's 60 s. What a condition shares with callbacks must be atomic or locked.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

const char* kBoard = "interfaces = 23 116 63 54 80\nlines = 4 4\nlines.signal = 200";

// The callback keeps a reference to the counter, so the counter has to outlive every registration
// that can still call it.
qcPtrHandle<qcIOLineCallback> counting(std::atomic<int>& calls) {
    return qf_makeCallback1<const void*>([&calls](const void*) { ++calls; });
}

TEST(InputLine, AFreshLineSendsNothing) {
    Watchdog watchdog;
    SimFolder sims;
    SimBoards b(sims, "dadozin_x64r.dll", {kBoard});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    b.fresh();
    { qcInputLine line = io.inputLine(2); }
    EXPECT_EQ(std::string::npos, b.fresh().find("line in"));
}

TEST(InputLine, ARecordHeldTwiceStaysUntilItsSecondRegistrationGoes) {
    Watchdog watchdog;
    SimFolder sims;
    SimBoards b(sims, "dadozrec_x64r.dll", {kBoard});
    qcParallelIO& io = *b.as<qcParallelIO>(0);
    qcInputLine line = io.inputLine(1);
    std::atomic<int> calls{0};
    const auto callback = counting(calls);
    b.fresh();
    // Mode 1 shows in the driver's log as 2, one higher. Once no registration is left,
    // currentMode() is expected back at 3.
    auto first = std::make_unique<qc_IOLineCallbackRegistration>(line, callback, 7, 1);
    std::string log = b.fresh();
    EXPECT_TRUE(hasLine(log, "line in 1 startMode 2")) << log;
    EXPECT_TRUE(hasLine(log, "line in 1 attach 2")) << log;
    EXPECT_EQ(1, line.currentMode());
    auto second = std::make_unique<qc_IOLineCallbackRegistration>(line, callback, 7, 1);
    EXPECT_EQ(std::string::npos, b.fresh().find("line in"));
    // Another mode while the record is there is refused.
    EXPECT_EQ(0x10003A00u,
              thrownCode([&] { qc_IOLineCallbackRegistration(line, callback, 8, 2); }));
    EXPECT_TRUE(eventually([&] { return calls.load() > 3; }));
    first.reset();
    EXPECT_EQ(std::string::npos, b.fresh().find("line in"));
    second.reset();
    log = b.fresh();
    // The closing newline makes the match exact: without it "detach 2" would also match a longer
    // number such as 20.
    const std::size_t detach = log.find("line in 1 detach 2\n"),
                      end = log.find("line in 1 endMode 2\n");
    EXPECT_NE(std::string::npos, detach) << log;
    EXPECT_NE(std::string::npos, end) << log;
    EXPECT_LT(detach, end);
    EXPECT_EQ(3, line.currentMode());
    // The thread is gone: no call comes after the tear-down.
    const int after = calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, calls.load());
}

TEST(InputLine, DestroyingTheLineDetachesItsRegistrations) {
    Watchdog watchdog;
    SimFolder sims;
    SimBoards b(sims, "dadozgone_x64r.dll", {kBoard});
    std::atomic<int> calls{0};
    // Made in place: a line is neither copied nor moved.
    std::unique_ptr<qcInputLine> line(new qcInputLine(b.as<qcParallelIO>(0)->inputLine(0)));
    // Both registrations outlive the line here, since it is reset first; their destructors then
    // run with no line behind them.
    qc_IOLineCallbackRegistration a(*line, counting(calls), 1, 0), c(*line, counting(calls), 2, 0);
    b.fresh();
    line.reset();
    const std::string log = b.fresh();
    EXPECT_TRUE(hasLine(log, "line in 0 detach 1")) << log;
    EXPECT_FALSE(a.attached());
    EXPECT_FALSE(c.attached());
}

TEST(InputLine, ACallbackMayDropTheLastRegistrationOfItsOwnLine) {
    Watchdog watchdog;
    SimFolder sims;
    SimBoards b(sims, "dadozself_x64r.dll", {kBoard});
    qcInputLine line = b.as<qcParallelIO>(0)->inputLine(3);
    // A signal may call back before the assignment below has stored the pointer; the callback then
    // reads null and does nothing, and a later signal finds it.
    std::atomic<qc_IOLineCallbackRegistration*> own{nullptr};
    std::atomic<bool> dropped{false};
    auto callback = qf_makeCallback1<const void*>([&](const void*) {
        // The exchange hands the pointer to one call alone, so a second call cannot delete the
        // registration again.
        if (auto* r = own.exchange(nullptr)) {
            delete r;
            dropped = true;
        }
    });
    own = new qc_IOLineCallbackRegistration(line, callback, 0, 2);
    ASSERT_TRUE(eventually([&] { return dropped.load(); }));
    // The drop happens inside the callback, so the end of the mode may be logged after dropped is
    // set; hence the polling.
    EXPECT_TRUE(eventually([&] { return hasLine(b.log(), "line in 3 endMode 3"); }));
    EXPECT_EQ(3, line.currentMode());
}

TEST(InputLine, CallbacksGetTheirArgumentsWhileOtherThreadsDropRegistrations) {
    Watchdog watchdog;
    SimFolder sims;
    SimBoards b(sims, "dadozrace_x64r.dll", {kBoard});
    qcInputLine line = b.as<qcParallelIO>(0)->inputLine(2);
    constexpr int kCount = 16;
    std::mutex seenLock;
    std::set<q_UInt64> seen;
    auto callback = qf_makeCallback1<const void*>([&](const void* argument) {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.insert(reinterpret_cast<q_UInt64>(argument));
    });
    std::vector<std::unique_ptr<qc_IOLineCallbackRegistration>> registrations;
    for (int i = 0; i < kCount; ++i)
        registrations.push_back(
            std::make_unique<qc_IOLineCallbackRegistration>(line, callback, 1000 + i, 0));
    // Repeated calls collapse in the set, so 16 entries mean 16 different arguments; with 1000
    // lowest and 1015 highest below, they are exactly the ones registered.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(seenLock);
        return seen.size() == kCount;
    }));
    EXPECT_EQ(1000u, *seen.begin());
    EXPECT_EQ(1000u + kCount - 1, *seen.rbegin());
    std::vector<std::thread> droppers;
    for (int t = 0; t < 4; ++t)
        droppers.emplace_back([&, t] {
            // Thread t takes every fourth index: thread 1 resets 1, 5, 9 and 13. No two threads
            // touch the same element, so the vector needs no lock.
            for (int i = t; i < kCount; i += 4) {
                std::this_thread::sleep_for(1ms);
                registrations[static_cast<std::size_t>(i)].reset();
            }
        });
    for (auto& d : droppers) d.join();
    EXPECT_EQ(3, line.currentMode());
    EXPECT_TRUE(hasLine(b.log(), "line in 2 detach 1"));
}

}  // namespace
