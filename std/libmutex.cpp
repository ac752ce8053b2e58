#include <limits>

#include <tqx/std/libmutex.h>
#include <tqx/std/startup/internal/rows.h>

qcMutex* qf_libraryMutex() {
    // Built by the first call, during static initialisation before any library thread exists;
    // its at-exit destruction is registered then, so it outlives every object it guards.
    static qcMutex mutex(false, std::wstring(), false);
    return &mutex;
}

void qf_initLibraryMutex() {
    (void)qf_libraryMutex();
}

qcLockGuard::qcLockGuard(qc_Resource* resource, bool lockNow) : resource_(resource), lockCount_(0) {
    if (lockNow && resource_ && resource_->lock(std::numeric_limits<double>::infinity()))
        lockCount_ = 1;
}

qcLockGuard::~qcLockGuard() {
    while (lockCount_ != 0) {
        resource_->unlock();
        --lockCount_;
    }
}

bool qcLockGuard::unlock() {
    if (lockCount_ == 0) return false;
    const bool result = resource_->unlock();
    --lockCount_;
    return result;
}

qcCriticalSectionGuard::qcCriticalSectionGuard(qcCriticalSection& section)
    : section_(&section), count_(0) {
    section_->enter();
    count_ = 1;
}

qcCriticalSectionGuard::~qcCriticalSectionGuard() {
    while (count_ != 0) {
        section_->leave();
        --count_;
    }
}
