// Helpers of the job and pool tests: lists owned by a fixture, and a job body driven by a spec
// record that says what the job returns and records where and how it ran.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <tqx/kernel/qk_handlers.h>
#include <tqx/platform/kwait.h>
#include <tqx/qip/qip_job.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tqx::qip::test {

// The SSE rounding-control field (bits 13 and 14).
constexpr std::uint32_t kRoundingMask = 0x6000;
constexpr std::uint32_t kRoundTowardZero = 0x6000;

inline std::uint32_t currentRounding() {
#if defined(__x86_64__)
    return _mm_getcsr() & kRoundingMask;
#else
    return 0;
#endif
}

inline void setRounding(std::uint32_t mode) {
#if defined(__x86_64__)
    _mm_setcsr((_mm_getcsr() & ~kRoundingMask) | mode);
#else
    (void)mode;
#endif
}

// A handle owned by the test.
struct Handle {
    qk_Handle h = nullptr;
    ~Handle() { qk_handleRelease(&h); }
    qk_Handle* get() { return &h; }
};

// What one job does and what it saw.
struct JobSpec {
    int id = 0;
    qk_Status status = qip_kOk;
    std::mutex* lock = nullptr;         // guards `order`
    std::vector<int>* order = nullptr;  // ids in the order the jobs ran
    // Seen by the job.
    std::uint32_t rounding = 0;
    std::uint32_t threadId = 0;
    qk_Status timeouts = 0;  // qk_checkTimeouts inside the job
    // Optional: wait until `arrived` reaches `barrier` (at most 10 s) before returning.
    std::atomic<int>* arrived = nullptr;
    int barrier = 0;
    bool barrierMet = true;
};

// The data is owned by the test: nothing to free.
inline qk_Status keepBlock(void** data) {
    *data = nullptr;
    return qk_kOk;
}

inline qk_Status specJob(qk_Handle* holder, qk_Handle*) {
    void* data = nullptr;
    qip_argumentHolderGet(holder, &data);
    auto* spec = static_cast<JobSpec*>(data);
    spec->rounding = currentRounding();
    spec->threadId = platform::kwait::currentThreadId();
    spec->timeouts = qk_checkTimeouts();
    if (spec->order) {
        std::lock_guard<std::mutex> guard(*spec->lock);
        spec->order->push_back(spec->id);
    }
    if (spec->arrived) {
        spec->arrived->fetch_add(1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (spec->arrived->load() < spec->barrier && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        spec->barrierMet = spec->arrived->load() >= spec->barrier;
    }
    return spec->status;
}

// A job list, a result list and a holder, with the specs the jobs read.
struct JobRun {
    qk_Array jobs{}, results{};
    qk_Handle holder = nullptr;
    std::vector<JobSpec> specs;
    std::mutex lock;
    std::vector<int> order;

    explicit JobRun(std::vector<qk_Status> statuses) : specs(statuses.size()) {
        EXPECT_EQ(qip_jobListInit(&jobs), qk_kOk);
        EXPECT_EQ(qip_resultListInit(&results), qk_kOk);
        EXPECT_EQ(qip_argumentHolderCreate(&holder), qk_kOk);
        for (std::size_t i = 0; i < specs.size(); ++i) {
            specs[i].id = static_cast<int>(i);
            specs[i].status = statuses[i];
            specs[i].lock = &lock;
            specs[i].order = &order;
        }
    }
    ~JobRun() {
        qk_arrayDestroy(&jobs);
        qk_arrayDestroy(&results);
        qk_handleRelease(&holder);
    }
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    void submitAll() {
        for (JobSpec& spec : specs) {
            void* data = &spec;
            ASSERT_EQ(qip_argumentHolderSet(&holder, &data, keepBlock), qk_kOk);
            ASSERT_EQ(qip_submitJob(&jobs, specJob, &holder), qk_kOk);
        }
    }
    qk_Status run(const qk_Handle* pool) { return qip_runJobsAndWait(pool, &jobs, &results); }
    qk_Status resultStatus(std::int64_t i) {
        qk_Status failure = 0;
        qip_jobResultStatus(static_cast<qk_Handle*>(results.data) + i, &failure);
        return failure;
    }
};

}  // namespace tqx::qip::test
