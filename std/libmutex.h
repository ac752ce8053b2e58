/// \file
/// The library mutex and the lock guards.
///
/// The library mutex is one process-wide qcMutex that guards the creation of process-wide
/// objects; library code takes it only through qcLockGuard with the timeout +infinity, and creates
/// such objects by checking their pointer, locking, and checking again.
#pragma once

#include <tqx/std/atomic.h>
#include <tqx/std/resource.h>
#include <tqx/std/types.h>

/// The library mutex, created on first use and destroyed at exit.
qcMutex* qf_libraryMutex();

/// A scoped lock on any resource. The mutex is re-entrant, so the guard counts what it holds.
class qcLockGuard {
  public:
    /// With lockNow, locks without a time limit; an exception from the lock (BrokenLock when the
    /// thread is being stopped) leaves the constructor and nothing is released.
    qcLockGuard(qc_Resource* resource, bool lockNow = true);
    qcLockGuard(qc_Resource& resource, bool lockNow = true) : qcLockGuard(&resource, lockNow) {}
    ~qcLockGuard();
    qcLockGuard(const qcLockGuard&) = delete;
    qcLockGuard& operator=(const qcLockGuard&) = delete;

    /// Releases one lock and answers the resource's result. With nothing held it does nothing and
    /// answers false: the count must not wrap into billions of releases.
    bool unlock();
    q_UInt32 lockCount() const noexcept { return lockCount_; }

  private:
    qc_Resource* resource_;
    q_UInt32 lockCount_;
};

/// Enters a critical section on construction and leaves it as often as it holds it.
class qcCriticalSectionGuard {
  public:
    explicit qcCriticalSectionGuard(qcCriticalSection& section);
    ~qcCriticalSectionGuard();
    qcCriticalSectionGuard(const qcCriticalSectionGuard&) = delete;
    qcCriticalSectionGuard& operator=(const qcCriticalSectionGuard&) = delete;

  private:
    qcCriticalSection* section_;
    q_UInt32 count_;
};
