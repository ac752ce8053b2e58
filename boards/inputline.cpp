/*
 * Runs a program's callbacks when the driver signals a change on an input line. A registration
 * attaches to a line, which finds or makes a record for its callback and argument; the first
 * record starts the driver mode and a dispatcher thread, whose semaphore the driver then signals.
 * The line's mutex guards its records, registrations and mode, the dispatcher's mutex guards its
 * own list, and where both are held the line's is taken first. Tear-down goes in a fixed order:
 * the entry leaves the dispatcher, the semaphore is detached, the mode ends, and the thread is
 * joined with the line's mutex free.
 */
#include <limits>
#include <string>
#include <utility>

#include <tqx/boards/inputline.h>
#include <tqx/boards/parallelio.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/libmutex.h>

namespace {

// Tear-down runs in destructors: a driver that refuses a call there is reported, and the
// tear-down goes on.
template <class F>
void quietly(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        qf_reportCallbackException();
    }
}

// The driver may signal many changes before the thread runs; each wakes it once.
constexpr q_Int32 kMaxPendingSignals = 0x3FFFFFFF;

}  // namespace

bool qc_IOLineCallbackRecord::sameAs(const qc_IOLineCallbackRecord& other) const noexcept {
    // Callbacks compare by object identity, so two separate callback objects that do the same work
    // make two records.
    return valueA == other.valueA && valueB == other.valueB &&
           callback.get() == other.callback.get() && argument == other.argument;
}

// --- The dispatcher ------------------------------------------------------------------------------

qc_IOLineCallbackDispatcher::qc_IOLineCallbackDispatcher() : semaphore_(0, kMaxPendingSignals) {
    thread_ = qcThreadID::create(&qc_IOLineCallbackDispatcher::run, this);
}

qc_IOLineCallbackDispatcher::~qc_IOLineCallbackDispatcher() {
    // Set before the semaphore is released, so that the woken thread finds it set instead of
    // waiting again without limit.
    stop_.store(true);
    // Deleted by its own thread when a callback dropped the last registration: that thread ends
    // as this returns, and joining it here would wait for itself.
    const bool ownThread = onDispatchingThread();
    semaphore_.unlock();
    const qcThreadID thread = thread_;
    thread_ = qcThreadID();
    if (!ownThread) thread.waitForEnd();
    while (!list_.empty()) list_.pop_back();
}

void qc_IOLineCallbackDispatcher::run(void* self) {
    auto* dispatcher = static_cast<qc_IOLineCallbackDispatcher*>(self);
    dispatcher->loop();
    // Set only by stopFromInside, which hands ownership to this thread. Nothing may touch the
    // dispatcher after the delete.
    if (dispatcher->deleteWhenDone_.load()) delete dispatcher;
}

void qc_IOLineCallbackDispatcher::loop() {
    std::vector<std::pair<qcPtrHandle<qcIOLineCallback>, q_UInt64>> calls;
    try {
        while (!stop_.load()) {
            if (!semaphore_.lock(std::numeric_limits<double>::infinity())) break;
            if (stop_.load()) break;
            // One signal gives one round over the whole list: three signals during a round bring
            // three more rounds, each from a fresh copy.
            calls.clear();
            {
                qcLockGuard guard(mutex_);
                // The callback and argument are copied, not a pointer to the record, because
                // remove may delete the record while the round runs. An entry removed after this
                // copy can therefore still be called once in the current round.
                for (const auto& r : list_) calls.emplace_back(r->callback, r->argument);
            }
            // Outside the lock: a callback may drop registrations, its own included.
            for (auto& [callback, argument] : calls) {
                try {
                    callback->call(reinterpret_cast<const void*>(argument));
                } catch (...) {
                    // Caught for each call, so one failing callback neither skips the rest of the
                    // round nor ends the thread.
                    qf_reportCallbackException();
                }
            }
        }
    } catch (const qc_Resource::BrokenLock&) {
        // The library is stopping its threads.
    }
    calls.clear();
}

void qc_IOLineCallbackDispatcher::add(const qc_IOLineCallbackRecord& record) {
    // Copied before the lock is taken, so the thread is not held up by the allocation.
    auto copy = std::make_unique<qc_IOLineCallbackRecord>(record);
    qcLockGuard guard(mutex_);
    list_.push_back(std::move(copy));
}

void qc_IOLineCallbackDispatcher::remove(const qc_IOLineCallbackRecord& record) {
    // Declared before the guard, so it is destroyed after the guard: the record and its callback
    // handle go with the mutex already free.
    std::unique_ptr<qc_IOLineCallbackRecord> taken;
    qcLockGuard guard(mutex_);
    for (auto r = list_.begin(); r != list_.end() && !stop_.load(); ++r) {
        if ((*r)->callback.get() == record.callback.get() && (*r)->argument == record.argument) {
            taken = std::move(*r);
            list_.erase(r);
            break;
        }
    }
}

bool qc_IOLineCallbackDispatcher::empty() {
    qcLockGuard guard(mutex_);
    return list_.empty();
}

bool qc_IOLineCallbackDispatcher::onDispatchingThread() const {
    return thread_ && qcThreadID::current().record() == thread_.record();
}

void qc_IOLineCallbackDispatcher::stopFromInside() noexcept {
    // No signal is needed here: the caller is a callback inside the loop, which tests stop_ at the
    // end of the round before it would wait again.
    deleteWhenDone_.store(true);
    stop_.store(true);
}

// --- Registrations -------------------------------------------------------------------------------

qc_IOLineCallbackRegistration::qc_IOLineCallbackRegistration(qcInputLine& line,
                                                             qcPtrHandle<qcIOLineCallback> callback,
                                                             q_UInt64 argument, q_Int32 mode) {
    line.attach(*this, std::move(callback), argument, mode);
}

qc_IOLineCallbackRegistration::~qc_IOLineCallbackRegistration() {
    // attached_ is cleared by the line's destructor, so a registration that outlives its line does
    // not follow line_.
    if (record_ && attached_ && line_) line_->detach(*this);
}

// --- The line ------------------------------------------------------------------------------------

qcInputLine::qcInputLine(qc_IOLine& line) : line_(&line) {}

void qcInputLine::attach(qc_IOLineCallbackRegistration& registration,
                         qcPtrHandle<qcIOLineCallback> callback, q_UInt64 argument, q_Int32 mode) {
    // The upper bound also keeps out 3, which currentMode_ uses to mean that no mode is set.
    if (!callback || mode < 0 || mode > 2) throw qcParallelIO::BadParams();
    qcLockGuard guard(mutex_);
    if (currentMode_ != kNoMode && mode != currentMode_) throw qcParallelIO::BadParams();
    qc_IOLineCallbackRecord probe;
    probe.callback = std::move(callback);
    probe.argument = argument;
    qc_IOLineCallbackRecord* record = nullptr;
    // An equal record is shared: two registrations of the same callback and argument give useCount
    // 2 but one dispatcher entry, so the callback runs once per signal.
    for (const auto& r : records_) {
        if (r->sameAs(probe)) {
            record = r.get();
            break;
        }
    }
    if (!record) {
        auto owned = std::make_unique<qc_IOLineCallbackRecord>(probe);
        const bool madeDispatcher = !dispatcher_;
        if (madeDispatcher) dispatcher_ = std::make_unique<qc_IOLineCallbackDispatcher>();
        bool modeStarted = false;
        try {
            if (currentMode_ == kNoMode) {
                line_->setModeA(mode);
                // Set only after setModeA returns, so a refused mode is not undone below.
                modeStarted = true;
                currentMode_ = mode;
            }
            // The semaphore is handed over once per dispatcher; later records only join its list.
            if (madeDispatcher) line_->setCallbackModeA(dispatcher_->semaphore(), mode);
            dispatcher_->add(*owned);
        } catch (...) {
            // Leave the line as it was: no thread, no mode, nothing attached.
            if (madeDispatcher) dispatcher_.reset();
            if (modeStarted) {
                quietly([&] { line_->setModeB(currentMode_); });
                currentMode_ = kNoMode;
            }
            throw;
        }
        record = owned.get();
        records_.push_back(std::move(owned));
    }
    ++record->useCount;
    registration.record_ = record;
    registration.line_ = this;
    registration.attached_ = true;
    registrations_.push_back(&registration);
}

std::unique_ptr<qc_IOLineCallbackDispatcher> qcInputLine::removeRecord(
    const qc_IOLineCallbackRecord& record) {
    // Both callers hold the line's mutex. The record must still be in records_ here, since the
    // argument refers to it.
    if (!dispatcher_) return nullptr;
    dispatcher_->remove(record);
    if (!dispatcher_->empty()) return nullptr;
    // Needs currentMode_ as it was at attach, so it comes before endModeWhenLast resets it.
    quietly([&] { line_->setCallbackModeB(dispatcher_->semaphore(), currentMode_); });
    if (dispatcher_->onDispatchingThread()) {
        // A callback dropped the last registration: its own thread cannot wait for itself.
        dispatcher_.release()->stopFromInside();
        return nullptr;
    }
    // Leaves dispatcher_ empty, so the next attach makes a new thread and semaphore.
    return std::move(dispatcher_);
}

void qcInputLine::endModeWhenLast() {
    // The mode serves every record of the line: it ends with the last of them, so that the
    // records still there keep their mode and the dispatcher is detached in it.
    if (!records_.empty() || currentMode_ == kNoMode) return;
    quietly([&] { line_->setModeB(currentMode_); });
    currentMode_ = kNoMode;
}

void qcInputLine::detach(qc_IOLineCallbackRegistration& registration) {
    std::unique_ptr<qc_IOLineCallbackDispatcher> doomed;
    quietly([&] {
        qcLockGuard guard(mutex_);
        qc_IOLineCallbackRecord* record = registration.record_;
        // With two registrations sharing a record, the first detach takes useCount from 2 to 1 and
        // the dispatcher keeps calling; the second reaches 0 and removes the record.
        if (record->useCount > 0 && --record->useCount == 0) {
            for (auto r = records_.begin(); r != records_.end(); ++r) {
                if (!(*r)->sameAs(*record)) continue;
                doomed = removeRecord(**r);
                // Deletes the record that registration.record_ points to; neither that pointer nor
                // the iterator may be used from here on.
                records_.erase(r);
                endModeWhenLast();
                break;
            }
        }
        for (auto g = registrations_.begin(); g != registrations_.end(); ++g) {
            if (*g == &registration) {
                registrations_.erase(g);
                break;
            }
        }
        registration.attached_ = false;
    });
    // Joined with the line's mutex free: a callback on that thread may be waiting for it.
    doomed.reset();
}

qcInputLine::~qcInputLine() {
    // Outlives the guard inside the lambda, so the join below happens with the line's mutex free.
    // It receives at most one dispatcher, from the last record.
    std::vector<std::unique_ptr<qc_IOLineCallbackDispatcher>> doomed;
    quietly([&] {
        qcLockGuard guard(mutex_);
        // Records go whatever their useCount, since the registrations that hold them are cut off
        // just below.
        while (!records_.empty()) {
            if (auto d = removeRecord(*records_.front())) doomed.push_back(std::move(d));
            records_.erase(records_.begin());
            endModeWhenLast();
        }
        for (qc_IOLineCallbackRegistration* g : registrations_) g->attached_ = false;
        registrations_.clear();
    });
    doomed.clear();
    callback_ = qcPtrHandle<qcIOLineCallback>();
}
