/// \file
/// Waitable resources: the library's wrappers of one waitable kernel object each (mutex,
/// semaphore, event), locked with a timeout in seconds and unlocked by kind. Every wait also
/// waits for the calling thread's break signal and ends with qc_Resource::BrokenLock when that
/// fires first: this is how stopping a library thread frees it from whatever it waits for.
///
/// Timeouts, throughout the library: seconds in a double; +infinity waits without limit; zero or
/// less tests once without waiting; a positive time waits at least 1 ms; a time beyond the
/// longest finite wait (2147483.647 s) waits without limit.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <tqx/platform/sync.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcThreadID;

/// Base of the waitable resources (mutex, semaphore, event): lock with a timeout in seconds, unlock
/// by kind; a wait also ends on the thread's break signal (BrokenLock).
class qc_Resource {
  public:
    class Errors;
    class Timeout;
    class NamedObjectExists;
    class NameConflict;
    class CreateFailed;
    class NamedObjectsNotSupported;
    class DestroyedWhileLocked;
    class NotOwner;
    class BadLockCount;
    class InternalError;
    class InternalLockErr;
    class InternalDtorErr;
    class InternalBreakErr;
    class InternalUnlockErr;
    class BrokenLock;

    qc_Resource(const qc_Resource&) = delete;
    qc_Resource& operator=(const qc_Resource&) = delete;
    /// Closes the handle.
    virtual ~qc_Resource();

    /// Answers true when the object was acquired (also a mutex whose owner ended without
    /// releasing it), false on timeout or wait failure; throws BrokenLock when the calling
    /// thread's break signal came first.
    virtual bool lock(double timeoutSeconds) = 0;
    virtual bool unlock() = 0;

    tqx::platform::Handle handle() const noexcept { return handle_; }
    /// False when the constructor opened a named object that existed already.
    bool created() const noexcept { return created_; }

  protected:
    qc_Resource() noexcept = default;
    /// Takes over what a create call gave and applies the naming rules.
    void adopt(tqx::platform::Handle handle, tqx::platform::CreateResult result,
               bool allowExisting);
    /// The common wait of every kind.
    bool waitForObject(double timeoutSeconds);

    tqx::platform::Handle handle_ = nullptr;
    bool created_ = true;
};

/// The wait in milliseconds for a timeout in seconds (0xFFFFFFFF: without limit).
q_UInt32 qf_timeoutToMilliseconds(double timeoutSeconds) noexcept;

/// Base of the resource errors: Timeout, BrokenLock and the creation and lock faults.
class qc_Resource::Errors : public qcException {
  public:
    int archive(qcArchive& a) override;
};

#define TQX_RESOURCE_ERROR(Name)                           \
    class qc_Resource::Name : public qc_Resource::Errors { \
        qmDeclareException(Name)                           \
    };
/// A lock that was not granted within its timeout.
TQX_RESOURCE_ERROR(Timeout)
/// A named resource created where one of that name already exists.
TQX_RESOURCE_ERROR(NamedObjectExists)
/// A name that belongs to a resource of another kind.
TQX_RESOURCE_ERROR(NameConflict)
/// A resource that could not be created (a bad count, a refusing system).
TQX_RESOURCE_ERROR(CreateFailed)
/// A named resource where names are not supported.
TQX_RESOURCE_ERROR(NamedObjectsNotSupported)
/// A resource destroyed while a thread held it.
TQX_RESOURCE_ERROR(DestroyedWhileLocked)
/// An unlock by a thread that does not hold the resource.
TQX_RESOURCE_ERROR(NotOwner)
/// An unlock count the resource cannot take.
TQX_RESOURCE_ERROR(BadLockCount)
/// A failure of the system call under a resource.
TQX_RESOURCE_ERROR(InternalError)
/// A lock that failed in the system.
TQX_RESOURCE_ERROR(InternalLockErr)
/// A release of the system object that failed.
TQX_RESOURCE_ERROR(InternalDtorErr)
/// A break signal that could not be waited for.
TQX_RESOURCE_ERROR(InternalBreakErr)
/// An unlock that failed in the system.
TQX_RESOURCE_ERROR(InternalUnlockErr)
/// The calling thread was told to stop while it waited. Code 0: not a family code.
TQX_RESOURCE_ERROR(BrokenLock)
#undef TQX_RESOURCE_ERROR

/// A re-entrant mutex: the owner may lock it again and each lock needs its own unlock.
class qcMutex : public qc_Resource {
  public:
    /// An empty name creates an unnamed mutex. With a name, the mutex of that name is opened when
    /// it exists (created() false), which throws NamedObjectExists unless allowExisting. A name
    /// that belongs to another kind of object throws NameConflict; other failures CreateFailed.
    explicit qcMutex(bool initiallyOwned = false, const std::wstring& name = std::wstring(),
                     bool allowExisting = false);
    bool lock(double timeoutSeconds) override;
    /// Releases one lock; false when the calling thread does not own the mutex.
    bool unlock() override;
};

/// A waitable counting semaphore, locked with a timeout in seconds.
class qcSemaphore : public qc_Resource {
  public:
    /// Same naming rules as qcMutex. A bad count (initial above the maximum, a maximum below 1)
    /// throws CreateFailed.
    qcSemaphore(q_Int32 initialCount, q_Int32 maximumCount,
                const std::wstring& name = std::wstring(), bool allowExisting = false);
    bool lock(double timeoutSeconds) override;
    /// Raises the count by 1; false when it is at its maximum.
    bool unlock() override;

  protected:
    qcSemaphore() noexcept = default;
};

/// A semaphore handed over as a handle (a driver's): the wrapper holds its own duplicate.
class qcSemaphore_fromHandle : public qcSemaphore {
  public:
    /// Throws CreateFailed when the handle is not a valid semaphore handle.
    explicit qcSemaphore_fromHandle(tqx::platform::Handle existingSemaphore);
};

/// A waitable event (manual or automatic reset), locked with a timeout in seconds.
class qcEvent : public qc_Resource {
  public:
    /// Same naming rules as qcMutex.
    qcEvent(bool manualReset, bool initialState, const std::wstring& name = std::wstring(),
            bool allowExisting = false);
    /// Consumes an auto-reset event; a manual-reset event stays signalled.
    bool lock(double timeoutSeconds) override;
    /// Signals the event.
    bool unlock() override;
    bool set();
    bool reset();
};

/// A short, re-entrant, non-waitable lock: never interrupted, never times out.
class qcCriticalSection {
  public:
    qcCriticalSection();
    ~qcCriticalSection();
    qcCriticalSection(const qcCriticalSection&) = delete;
    qcCriticalSection& operator=(const qcCriticalSection&) = delete;

    void enter();
    void leave();

  private:
    std::unique_ptr<std::recursive_mutex> section_;
};
