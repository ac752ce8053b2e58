/*
 * Carries the kernel's wait and synchronisation calls over to the platform layer: handles are cast
 * on the way in and out, objects are created without a name, and results come back unchanged.
 * Critical sections take another path, each a std::recursive_mutex living in the caller's own
 * CriticalSection, so initialising must come before entering and deleting after the last leave.
 */
#include <mutex>
#include <new>

#include <tqx/platform/kwait.h>
#include <tqx/platform/sync.h>
#include <tqx/platform/thread.h>

// The kernel's waitable objects are the platform's kernel objects (one emulation serves the
// kernel and the object layer); a kernel handle is a platform handle under the kernel's type.
namespace tqx::platform::kwait {

namespace {

platform::Handle os(Handle h) {
    return reinterpret_cast<platform::Handle>(h);
}
Handle kernel(platform::Handle h) {
    return reinterpret_cast<Handle>(h);
}

}  // namespace

Handle createMutex(bool initiallyOwned) {
    return kernel(platform::createMutex(initiallyOwned, std::wstring(), nullptr));
}

Handle createEvent(bool manualReset, bool initialState) {
    return kernel(platform::createEvent(manualReset, initialState, std::wstring(), nullptr));
}

Handle createSemaphore(std::int32_t initialCount, std::int32_t maximumCount) {
    return kernel(platform::createSemaphore(initialCount, maximumCount, std::wstring(), nullptr));
}

Handle currentThreadHandle() {
    return kernel(platform::openCurrentThread());
}

Handle duplicate(Handle h) {
    // A null handle ends here as null and is never passed down; the calls below answer false for
    // one in the same way.
    return h ? kernel(platform::duplicateHandle(os(h))) : nullptr;
}

bool close(Handle h) {
    return h && platform::closeHandle(os(h));
}

bool releaseMutex(Handle h) {
    return h && platform::releaseMutex(os(h));
}

bool setEvent(Handle h) {
    return h && platform::setEvent(os(h));
}

bool resetEvent(Handle h) {
    return h && platform::resetEvent(os(h));
}

bool releaseSemaphore(Handle h, std::int32_t count, std::int32_t* previous) {
    return h && platform::releaseSemaphore(os(h), count, previous);
}

std::uint32_t waitForAny(const Handle* handles, int n, std::uint32_t milliseconds) {
    // The bound matches the fixed array below: n of 0 or 9 fails here before anything is copied or
    // waited on, and a negative n never reaches the unsigned cast.
    if (!handles || n < 1 || n > 8) return kWaitFailed;
    platform::Handle hs[8];
    for (int i = 0; i < n; ++i) hs[i] = os(handles[i]);
    return platform::waitForAny(hs, static_cast<std::uint32_t>(n), milliseconds);
}

std::uint32_t waitForOne(Handle h, std::uint32_t milliseconds) {
    return waitForAny(&h, 1, milliseconds);
}

std::uint32_t currentThreadId() {
    return platform::currentThreadId();
}

// The build stops on a library whose mutex would not fit the storage.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CriticalSection::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CriticalSection));

void initCriticalSection(CriticalSection* cs) {
    // Builds the mutex in place, so the structure must not be copied or moved while in use.
    new (cs->storage) std::recursive_mutex;
}

void deleteCriticalSection(CriticalSection* cs) {
    // Ends the mutex only, as the memory stays the caller's; no thread may still hold it.
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->~recursive_mutex();
}

void enterCriticalSection(CriticalSection* cs) {
    // A thread already inside may enter again, and must then leave as many times as it entered.
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->lock();
}

void leaveCriticalSection(CriticalSection* cs) {
    std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage))->unlock();
}

}  // namespace tqx::platform::kwait
