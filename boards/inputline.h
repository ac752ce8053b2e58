/// \file
/// Input lines with callbacks on line changes.
///
/// qcParallelIO::inputLine hands out a qcInputLine over one of the board's input lines. A
/// registration ties a callback and its argument to the line: the first makes a dispatcher, whose
/// library thread waits on a semaphore that the driver line signals on every change and then calls
/// each registered callback with its argument. Registrations belong to the caller; removing the
/// last one detaches the semaphore from the driver line and ends the thread. A qcInputLine must not
/// outlive its board's driver.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <tqx/boards/callback.h>
#include <tqx/std/handle.h>
#include <tqx/std/resource.h>
#include <tqx/std/thread.h>

class qc_IOLine;
class qcInputLine;

using qcIOLineCallback = qcCallback1<const void*>;

/// One callback registered on an IO line: the callback, its argument and the registrations that
/// share the record.
struct qc_IOLineCallbackRecord {
    qcPtrHandle<qcIOLineCallback> callback;
    q_UInt64 argument = 0;
    q_UInt32 valueA = 0, valueB = 0;  ///< the library sets neither
    /// The registrations that hold the record.
    q_UInt32 useCount = 0;

    /// Both values, the callback object and the argument.
    bool sameAs(const qc_IOLineCallbackRecord& other) const noexcept;
};

/// The thread that calls the records of one line, and the semaphore the driver signals.
class qc_IOLineCallbackDispatcher {
  public:
    qc_IOLineCallbackDispatcher();
    /// Stops the thread and waits for its end; never called on the dispatching thread.
    ~qc_IOLineCallbackDispatcher();
    qc_IOLineCallbackDispatcher(const qc_IOLineCallbackDispatcher&) = delete;
    qc_IOLineCallbackDispatcher& operator=(const qc_IOLineCallbackDispatcher&) = delete;

    void add(const qc_IOLineCallbackRecord& record);
    /// Takes out and deletes the first entry with the record's callback object and argument.
    void remove(const qc_IOLineCallbackRecord& record);
    bool empty();
    qcSemaphore& semaphore() noexcept { return semaphore_; }
    bool onDispatchingThread() const;
    /// On the dispatching thread: the loop ends after the calls under way and deletes the
    /// dispatcher itself, so a callback may drop the last registration of its own line.
    void stopFromInside() noexcept;

  private:
    static void run(void* self);
    void loop();

    qcThreadID thread_;
    std::vector<std::unique_ptr<qc_IOLineCallbackRecord>> list_;
    qcMutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> deleteWhenDone_{false};
    qcSemaphore semaphore_;
};

/// A program's registration of a callback on an input line, undone when the registration goes (or
/// by detach); a program makes one with the line and the callback.
class qc_IOLineCallbackRegistration {
  public:
    /// Empty and not attached.
    qc_IOLineCallbackRegistration() noexcept = default;
    /// Registers the callback with its argument on the line in a mode (0 to 2). Another mode than
    /// the one the line's records use raises qcParallelIO::BadParams, as does an empty callback.
    qc_IOLineCallbackRegistration(qcInputLine& line, qcPtrHandle<qcIOLineCallback> callback,
                                  q_UInt64 argument, q_Int32 mode);
    ~qc_IOLineCallbackRegistration();
    qc_IOLineCallbackRegistration(const qc_IOLineCallbackRegistration&) = delete;
    qc_IOLineCallbackRegistration& operator=(const qc_IOLineCallbackRegistration&) = delete;

    bool attached() const noexcept { return attached_; }

  private:
    friend class qcInputLine;
    qc_IOLineCallbackRecord* record_ = nullptr;
    qcInputLine* line_ = nullptr;
    bool attached_ = false;
};

/// An input line of a parallel-IO board, whose changes reach the program's callbacks through a
/// dispatching library thread; qcParallelIO::inputLine hands one out.
class qcInputLine {
  public:
    /// Sends nothing to the driver.
    explicit qcInputLine(qc_IOLine& line);
    /// Removes every record (detaching the driver line), detaches every registration.
    ~qcInputLine();
    /// It owns its records and its dispatcher: handed out only as the value it is made as.
    qcInputLine(const qcInputLine&) = delete;
    qcInputLine& operator=(const qcInputLine&) = delete;

    qc_IOLine& line() const noexcept { return *line_; }
    /// 3 while no record is registered, else the mode in use.
    q_Int32 currentMode() const noexcept { return currentMode_; }

  private:
    friend class qc_IOLineCallbackRegistration;
    static constexpr q_Int32 kNoMode = 3;

    void attach(qc_IOLineCallbackRegistration& registration, qcPtrHandle<qcIOLineCallback> callback,
                q_UInt64 argument, q_Int32 mode);
    void detach(qc_IOLineCallbackRegistration& registration);
    /// Takes the record out of the dispatcher; answers the dispatcher to delete once the line's
    /// mutex is free (null when it stays or ends on its own thread).
    std::unique_ptr<qc_IOLineCallbackDispatcher> removeRecord(
        const qc_IOLineCallbackRecord& record);
    /// Once the last record is gone: the driver line leaves the mode, and the line has none.
    void endModeWhenLast();

    std::vector<qc_IOLineCallbackRegistration*> registrations_;
    qc_IOLine* line_;
    std::vector<std::unique_ptr<qc_IOLineCallbackRecord>> records_;
    qcPtrHandle<qcIOLineCallback> callback_;
    qc_IOLineCallbackRegistration embedded_;
    q_Int32 currentMode_ = kNoMode;
    qcMutex mutex_;
    std::unique_ptr<qc_IOLineCallbackDispatcher> dispatcher_;
};
