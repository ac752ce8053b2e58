// The operating-system calls a driver makes for the library's pel pool, over the platform layer:
// a Windows driver would make its semaphore with its system's own calls.
#include <tqx/boards/driver_interface.h>
#include <tqx/platform/sync.h>

namespace plat = tqx::platform;

extern "C" {

q_DriverHandle qf_driverCreateSemaphore(int32_t initialCount, int32_t maximumCount) {
    return plat::createSemaphore(initialCount, maximumCount, std::wstring(), nullptr);
}

int32_t qf_driverReleaseSemaphore(q_DriverHandle semaphore, int32_t count, int32_t* previousCount) {
    q_Int32 previous = 0;
    const bool done = plat::releaseSemaphore(semaphore, count, &previous);
    if (done && previousCount) *previousCount = previous;
    return done ? 1 : 0;
}

int32_t qf_driverCloseHandle(q_DriverHandle handle) {
    return plat::closeHandle(handle) ? 1 : 0;
}

}  // extern "C"
