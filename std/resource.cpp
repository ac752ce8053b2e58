/*
 * Wraps the platform's mutexes, semaphores and events as lockable objects that own a handle. Each
 * constructor creates or opens its object and passes the outcome to adopt(), which keeps the
 * handle or throws; the base destructor closes it. Each lock() goes through waitForObject(), which
 * turns seconds into milliseconds and waits on the object together with the calling thread's break
 * semaphore, so that a blocked thread can be woken with BrokenLock. The critical section stands
 * apart: it is a plain recursive mutex with neither timeout nor break.
 */
#include <cmath>
#include <limits>

#include <tqx/std/archive/persist.h>
#include <tqx/std/resource.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/thread.h>

namespace plat = tqx::platform;

// In registration order (the persistent-type registry's list).
#define qmResourceErrors(X)                                                   \
    X(qc_Resource::Timeout, 0x10002100, qc_Resource::Errors)                  \
    X(qc_Resource::BrokenLock, 0, qc_Resource::Errors)                        \
    X(qc_Resource::NamedObjectExists, 0x10002102, qc_Resource::Errors)        \
    X(qc_Resource::NamedObjectsNotSupported, 0x10002106, qc_Resource::Errors) \
    X(qc_Resource::NameConflict, 0x10002104, qc_Resource::Errors)             \
    X(qc_Resource::CreateFailed, 0x10002105, qc_Resource::Errors)             \
    X(qc_Resource::DestroyedWhileLocked, 0x10002107, qc_Resource::Errors)     \
    X(qc_Resource::NotOwner, 0x10002108, qc_Resource::Errors)                 \
    X(qc_Resource::BadLockCount, 0x10002109, qc_Resource::Errors)             \
    X(qc_Resource::InternalError, 0x1000210A, qc_Resource::Errors)            \
    X(qc_Resource::InternalLockErr, 0x1000210B, qc_Resource::Errors)          \
    X(qc_Resource::InternalDtorErr, 0x1000210C, qc_Resource::Errors)          \
    X(qc_Resource::InternalBreakErr, 0x1000210D, qc_Resource::Errors)         \
    X(qc_Resource::InternalUnlockErr, 0x1000210E, qc_Resource::Errors)

// The error list is expanded three times, for definitions, archive bodies and registration, so a
// new error needs just one new row. This pass ignores the third column.
#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmResourceErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    // Archive bodies and registration (the family base is its own level).
    qmDefineArchiveLevel(qc_Resource::Errors, qcException)
        qmResourceErrors(qmDefineErrorArchive) void qf_registerResourceTypes(){
            qmResourceErrors(qmRegisterPersistentClass)}

// Converts seconds to the platform's wait count, dropping fractions of a millisecond: 1.5 gives
// 1500 and 0.0019 gives 1.
q_UInt32 qf_timeoutToMilliseconds(double timeoutSeconds) noexcept {
    if (timeoutSeconds == std::numeric_limits<double>::infinity()) return plat::kInfinite;
    // Zero, negative and not-a-number times test once; a negative count must not turn into a
    // wait of nearly fifty days.
    if (!(timeoutSeconds > 0.0)) return 0;
    const double ms = timeoutSeconds * 1000.0;
    // Beyond the longest finite wait: waiting for ever is what the caller's "very long" means;
    // converting such a value to 32 bits would be undefined.
    if (ms >= 2147483648.0) return plat::kInfinite;
    // Here ms is above 0 and below 2^31, so the signed conversion is defined. A result of 0 is
    // raised to 1, so that 0.0004 seconds still waits instead of only testing.
    const auto whole = static_cast<q_UInt32>(static_cast<q_Int32>(ms));
    return whole == 0 ? 1 : whole;
}

// Also runs when a derived constructor throws out of adopt(), since the base is complete by then;
// the null test covers a creation that yielded no handle.
qc_Resource::~qc_Resource() {
    if (handle_) plat::closeHandle(handle_);
}

// The last step of every constructor that creates, opens or duplicates an object. A null handle
// becomes NameConflict when the name belongs to another kind of object, and CreateFailed
// otherwise.
void qc_Resource::adopt(plat::Handle handle, plat::CreateResult result, bool allowExisting) {
    if (!handle) {
        if (result == plat::CreateResult::KindConflict) throw NameConflict();
        throw CreateFailed();
    }
    // Stored before the check for an existing object, because the destructor can close only what
    // handle_ holds.
    handle_ = handle;
    if (result == plat::CreateResult::Opened) {
        created_ = false;
        // The handle is closed as the object unwinds.
        if (!allowExisting) throw NamedObjectExists();
    }
}

// True when the object was obtained, false on a timeout or a failed wait. An abandoned mutex
// counts as obtained, and the caller is not told that its last owner ended without releasing it.
bool qc_Resource::waitForObject(double timeoutSeconds) {
    const q_UInt32 ms = qf_timeoutToMilliseconds(timeoutSeconds);
    plat::Handle breakSemaphore = qf_currentBreakSemaphore();
    if (!breakSemaphore) {
        // Only at the very end of the process: no thread record, so nothing can break the wait.
        q_UInt32 r = plat::waitForObject(handle_, ms);
        return r == plat::kWaitObject0 || r == plat::kWaitAbandoned0;
    }
    // The order fixes the meaning of the result: index 0 is the break and index 1 the object,
    // hence the + 1 in the tests below.
    const plat::Handle handles[2] = {breakSemaphore, handle_};
    const q_UInt32 r = plat::waitForAny(handles, 2, ms);
    if (r == plat::kWaitObject0) throw BrokenLock();
    return r == plat::kWaitObject0 + 1 || r == plat::kWaitAbandoned0 + 1;
}

qcMutex::qcMutex(bool initiallyOwned, const std::wstring& name, bool allowExisting) {
    plat::CreateResult result;
    plat::Handle h = plat::createMutex(initiallyOwned, name, &result);
    adopt(h, result, allowExisting);
}

bool qcMutex::lock(double timeoutSeconds) {
    return waitForObject(timeoutSeconds);
}
// Failure is reported as false, not thrown, so a caller that needs the release to have happened
// must look at the result.
bool qcMutex::unlock() {
    return plat::releaseMutex(handle_);
}

qcSemaphore::qcSemaphore(q_Int32 initialCount, q_Int32 maximumCount, const std::wstring& name,
                         bool allowExisting) {
    plat::CreateResult result;
    plat::Handle h = plat::createSemaphore(initialCount, maximumCount, name, &result);
    adopt(h, result, allowExisting);
}

bool qcSemaphore::lock(double timeoutSeconds) {
    return waitForObject(timeoutSeconds);
}
// Gives back one count, matching the one a successful lock() takes.
bool qcSemaphore::unlock() {
    return plat::releaseSemaphore(handle_, 1, nullptr);
}

// Works on a duplicate, so the destructor closes its own handle and the caller's stays open. The
// kind is checked first, and a failed duplication reaches adopt() as a null handle and throws
// CreateFailed.
qcSemaphore_fromHandle::qcSemaphore_fromHandle(plat::Handle existingSemaphore) {
    plat::ObjectKind kind;
    if (!plat::objectKind(existingSemaphore, &kind) || kind != plat::ObjectKind::Semaphore)
        throw CreateFailed();
    plat::Handle h = plat::duplicateHandle(existingSemaphore);
    adopt(h, h ? plat::CreateResult::Created : plat::CreateResult::Failed, true);
}

qcEvent::qcEvent(bool manualReset, bool initialState, const std::wstring& name,
                 bool allowExisting) {
    plat::CreateResult result;
    plat::Handle h = plat::createEvent(manualReset, initialState, name, &result);
    adopt(h, result, allowExisting);
}

// Succeeds once the event is set. With automatic reset this uses up the signal; with manual reset
// the event stays set until reset().
bool qcEvent::lock(double timeoutSeconds) {
    return waitForObject(timeoutSeconds);
}
// The same call as set(): unlocking an event means signalling it.
bool qcEvent::unlock() {
    return plat::setEvent(handle_);
}
bool qcEvent::set() {
    return plat::setEvent(handle_);
}
bool qcEvent::reset() {
    return plat::resetEvent(handle_);
}

qcCriticalSection::qcCriticalSection() : section_(std::make_unique<std::recursive_mutex>()) {}
qcCriticalSection::~qcCriticalSection() = default;
// Blocks without limit. The owning thread may enter again, but must then call leave() once for
// each enter() before another thread gets in.
void qcCriticalSection::enter() {
    section_->lock();
}
// Only the thread that entered may call this; unlocking a recursive mutex one does not own is
// undefined.
void qcCriticalSection::leave() {
    section_->unlock();
}
