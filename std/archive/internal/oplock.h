// Holds the archive-operation mutex for a scope, through the library's lock guard: each entry by
// its owner (nested steps) has its own release.
#pragma once

#include <tqx/std/archive/persist.h>
#include <tqx/std/libmutex.h>

class qc_ArchiveOperationGuard {
  public:
    // Waits without limit; qc_Resource::BrokenLock when the thread is being stopped. A wait that
    // fails without taking the mutex throws too, rather than archiving unguarded.
    qc_ArchiveOperationGuard() : guard_(qf_archiveOperationMutex(), true) {
        if (guard_.lockCount() == 0) throw qc_Resource::InternalLockErr();
    }
    qc_ArchiveOperationGuard(const qc_ArchiveOperationGuard&) = delete;
    qc_ArchiveOperationGuard& operator=(const qc_ArchiveOperationGuard&) = delete;

  private:
    qcLockGuard guard_;
};
