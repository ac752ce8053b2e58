// Turns the worker pool on, runs a job list on it and returns from main with the workers still
// running: the library's last exit step stops the kernel, whose stop list must stop and join
// every worker before the final shutdown, which prints how many work loops are still running.
#include <unistd.h>

#include <cstdio>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/qip/internal/qip_pool.h>
#include <tqx/qip/qip_job.h>
#include <tqx/qip/qip_pool.h>

namespace {

qk_Status nothing(qk_Handle*, qk_Handle*) {
    return qip_kOk;
}

qk_Status report(void*) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "at shutdown: %d work loops\n",
                                static_cast<int>(qip_internal::liveWorkerThreads()));
    if (n > 0) (void)!write(1, line, static_cast<size_t>(n));
    return qk_kOk;
}

}  // namespace

int main() {
    if (qk_failed(qip_enableWorkers(3))) return 2;
    qk_Array jobs, results;
    qk_Handle holder = nullptr, pool = nullptr;
    std::int32_t workers = 0;
    qip_jobListInit(&jobs);
    qip_resultListInit(&results);
    qip_argumentHolderCreate(&holder);
    qip_availableWorkers(&workers, &pool);
    for (int i = 0; i < 8; ++i) qip_submitJob(&jobs, nothing, &holder);
    const qk_Status s = qip_runJobsAndWait(&pool, &jobs, &results);
    std::printf("workers %d, run %#x\n", static_cast<int>(workers), static_cast<unsigned>(s));
    std::fflush(stdout);
    qk_arrayDestroy(&jobs);
    qk_arrayDestroy(&results);
    qk_handleRelease(&holder);
    qk_handleRelease(&pool);
    // Registered after the pool's own callbacks, so it runs before the pool's statics go.
    qk_registerShutdownCallback(report, nullptr);
    return 0;
}
