// The callback objects drivers call: empty ones, replacement and its references, exceptions that
// must not reach the driver, and waiting for calls under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tqx/boards/board.h>
#include <tqx/boards/callback.h>

namespace {

struct CountingCallback : qcCallback {
    explicit CountingCallback(std::atomic<int>& deleted) : deleted(deleted) {}
    ~CountingCallback() override { ++deleted; }
    void call() override { ++calls; }
    std::atomic<int> calls{0};
    std::atomic<int>& deleted;
};

void invoke(qcCallbackWrap& wrap) {
    qcICallbackFn* face = wrap.driverFace();
    face->table->invoke(face);
}

TEST(CallbackWrap, HoldsOneReferenceAndReleasesTheReplacedCallback) {
    auto* wrap = new qcCallbackWrap;
    invoke(*wrap);  // empty: returns at once

    std::atomic<int> deleted{0};
    auto* first = new CountingCallback(deleted);
    qcPtrHandle<qcCallback> handle(first);
    wrap->setCallback(handle);
    EXPECT_EQ(2, first->refCount());
    wrap->setCallback(handle);  // the same object again
    EXPECT_EQ(2, first->refCount());
    invoke(*wrap);
    EXPECT_EQ(1, first->calls);

    handle = qcPtrHandle<qcCallback>();
    wrap->setCallback(qcPtrHandle<qcCallback>(new CountingCallback(deleted)));
    EXPECT_EQ(1, deleted);  // the wrap's was the last reference
    wrap->setCallback({});
    EXPECT_EQ(2, deleted);
    invoke(*wrap);

    wrap->setCallback(qcPtrHandle<qcCallback>(new CountingCallback(deleted)));
    qcICallbackFn* face = wrap->driverFace();
    face->table->destroy(face);  // the library's deletion releases the callback
    EXPECT_EQ(3, deleted);
}

TEST(CallbackWrap, ExceptionsAreReportedAndGoNoFurther) {
    const struct {
        const char* name;
        void (*raise)();
        const char* report;
    } cases[] = {
        {"library", [] { throw qcBoard::Timeout(L"late", 7); },
         "a callback raised an exception: qcBoard::Timeout: late : LastError = 7"},
        {"standard", [] { throw std::runtime_error("broken"); },
         "a callback raised an exception: broken"},
        {"other", [] { throw 42; }, "a callback raised an exception: of an unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qcCallbackWrap wrap;
        wrap.setCallback(qf_makeCallback(c.raise));
        testing::internal::CaptureStderr();
        invoke(wrap);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.report)) << err;
    }
}

TEST(CallbackWrap, WaitsForCallsUnderWayButNotForItsOwn) {
    qcCallbackWrap wrap;
    std::atomic<bool> inside{false}, release{false}, done{false};
    wrap.setCallback(qf_makeCallback([&] {
        inside = true;
        while (!release) std::this_thread::yield();
        done = true;
    }));
    std::thread driver([&] { invoke(wrap); });
    while (!inside) std::this_thread::yield();
    wrap.setCallback({});
    std::thread waiter([&] {
        wrap.waitIdle();
        EXPECT_TRUE(done);  // the emptied callback's call had ended
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    waiter.join();
    driver.join();

    // A callback that waits on its own object (as one ending its FIFO does) returns.
    std::atomic<int> calls{0};
    wrap.setCallback(qf_makeCallback([&] {
        wrap.waitIdle();
        ++calls;
    }));
    std::thread self([&] { invoke(wrap); });
    self.join();
    EXPECT_EQ(1, calls);
}

}  // namespace
