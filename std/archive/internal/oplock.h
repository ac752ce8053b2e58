// The archive-operation mutex: held for the whole of every top-level archive step, re-entered by
// its owner for nested steps (each entry with its own release).
#pragma once

#include <mutex>

// A re-entrant lock behind a small seam, so that the library's own mutex type can take its place
// without touching the callers.
class qc_ArchiveOperationLock {
  public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

// The process-wide lock, created on first use.
qc_ArchiveOperationLock& qf_archiveOperationLock();
