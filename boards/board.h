/// \file
/// Boards, the process-wide board list, board modules, and the board error family.
///
/// Every piece of acquisition hardware is a qcBoard in one process-wide list. Board modules create
/// boards and register them, normally during start-up; the application counts the boards and
/// fetches them by position. The first count is when the list takes its final order: it lets the
/// enumerator hook finish the boards of modules that had to wait, sorts the list once (by the
/// boards' ordering hooks, then by type name in UTF-16 code units, then by registration index)
/// and fixes it. Boards registered later are appended unsorted.
#pragma once

#include <string>
#include <vector>

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qc_BoardEnumerator;
class qc_BoardList;

/// A piece of acquisition hardware, as one entry of the process-wide board list. A program never
/// creates one: the driver modules register their boards during start-up, and the program asks
/// count() and get(); a board that acquires images is also a qcFrameGrabber, which a dynamic_cast
/// of the board gives. The list owns nothing: a board lives as long as the module that made it.
class qcBoard {
  public:
    /// The type name is not owned: it must outlive the board's registration.
    explicit qcBoard(const wchar_t* typeName);
    qcBoard(const qcBoard&) = delete;
    qcBoard& operator=(const qcBoard&) = delete;

    /// The driver-backed boards answer a driver query; the base answers 0.
    virtual q_Int32 driverQuery(bool flag);
    /// Empty in the base.
    virtual std::wstring infoText();
    /// The ordering hook of the first sort, called on the first of the two boards: negative puts
    /// `first` before `second`, positive after, 0 leaves it to the type names. The base answers 0.
    virtual q_Int32 compare(const qcBoard* first, const qcBoard* second) const;
    /// A board destroyed while it is registered leaves its slot empty rather than dangling.
    virtual ~qcBoard();

    /// The board's type name, as its driver module gives it; the first sort orders by it.
    const wchar_t* typeName() const noexcept { return typeName_; }
    /// The slot the board was registered in; kept when the list is sorted.
    q_UInt32 registrationIndex() const noexcept { return index_; }

    // --- The process-wide list ------------------------------------------------------------------
    /// The number of slots, empty ones included; the first call enumerates and sorts.
    static q_UInt32 count();
    /// The board in a slot (null for an emptied slot); a position outside 0 to count() - 1 throws
    /// BadParams. Counts first, so it too triggers the first enumeration.
    static qcBoard* get(q_Int32 position);
    /// Appends the board to the list (after the first count, unsorted) and gives it the next
    /// registration index. Board modules call it, through qc_BoardModule::addBoard.
    static void registerBoard(qcBoard* board);
    /// Empties the board's slot; the last unregistration frees the list, and a later registration
    /// starts again at index 0. A board that is not registered is ignored.
    static void unregisterBoard(qcBoard* board);
    /// A copy of the slots, empty ones included.
    static std::vector<qcBoard*> boardList();
    /// Sets the hook that the first count calls (the driver-module loader); null for none.
    static void setEnumerator(qc_BoardEnumerator* hook);
    /// Whether the first count has happened; from then on the list's order is fixed.
    static bool enumerated();
    /// The order of the first sort.
    static bool lessThan(const qcBoard* a, const qcBoard* b);

    /// The error family (codes 0x10002Cxx): see qcBoard::Errors.
    class Errors;
    class BadParams;
    class StaticInitDisorder;
    class NotSupported;
    class HardwareNotResponding;
    class HardwareNotInitialized;
    class HardwareInUse;
    class Timeout;
    class FpgaLoadFailure;
    class BadEERAMContents;
    class MultiProcessAccessFailed;

  protected:
    /// For a board whose name goes away before the board does (it must not dangle).
    void setTypeName(const wchar_t* typeName) noexcept { typeName_ = typeName; }

  private:
    friend class qc_BoardList;
    const wchar_t* typeName_;
    q_UInt32 index_ = 0;
    qc_BoardList* list_ = nullptr;  ///< the list that holds the board, while it does
};

/// The hook that the first count calls: the driver-module loader.
class qc_BoardEnumerator {
  public:
    virtual ~qc_BoardEnumerator() = default;
    /// Finishes the boards of modules that had to wait, for at most `timeout` seconds each; false
    /// when some module is not ready.
    virtual bool enumerate(double timeout) = 0;
    virtual void discover(double timeout) = 0;
    /// Asks every discovering module to look for new boards; answers the number of active modules.
    virtual q_UInt32 discoveryCall() = 0;
};

/// Base of the objects that create boards and own them.
class qc_BoardModule {
  public:
    /// Modules must exist before the first count: afterwards this throws StaticInitDisorder.
    qc_BoardModule();
    /// The same over a given list (tests keep their own).
    explicit qc_BoardModule(qc_BoardList& list);
    qc_BoardModule(const qc_BoardModule&) = delete;
    qc_BoardModule& operator=(const qc_BoardModule&) = delete;
    /// Unregisters and deletes the boards added here, in the order of addition.
    virtual ~qc_BoardModule();
    /// Does nothing here.
    virtual void hook();

    /// Registers the board and takes it over.
    void addBoard(qcBoard* board);
    q_UInt32 boardCount() const noexcept { return static_cast<q_UInt32>(boards_.size()); }

  private:
    qc_BoardList* list_;
    std::vector<qcBoard*> boards_;
};

// --- Errors -------------------------------------------------------------------------------------

/// The fields and behaviour that the board and accelerator families share: a detail text and the
/// driver's last error code. describe writes the detail, then " : LastError = " and the code when
/// it is not 0, or the default text when both are empty.
class qc_DriverErrorFields {
  public:
    qc_DriverErrorFields() = default;
    /// A null detail gives an empty one.
    qc_DriverErrorFields(const wchar_t* detail, q_UInt32 lastError)
        : detail_(detail ? detail : L""), lastError_(lastError) {}

    const std::wstring& detail() const noexcept { return detail_; }
    q_UInt32 lastError() const noexcept { return lastError_; }

  protected:
    void describeFields(std::wostream& out) const;
    /// The family base's archive level: its schema byte, the qcException part, the schema check
    /// (which names `mismatch` and the version read), the detail and the last error.
    int archiveFields(qcArchive& a, qcException& self, std::size_t classSize, const char* mismatch);

    std::wstring detail_;
    q_UInt32 lastError_ = 0;
};

/// Base of the board errors (codes 0x10002Cxx); catch it to catch any of them. The library itself
/// throws two: BadParams (get with a position outside the list) and StaticInitDisorder (a board
/// module made after the first count). The others come from driver modules and are named for the
/// fault: NotSupported, HardwareNotResponding, HardwareNotInitialized, HardwareInUse, Timeout,
/// FpgaLoadFailure, BadEERAMContents, MultiProcessAccessFailed. Each carries the driver's detail
/// text and last error code (qc_DriverErrorFields).
class qcBoard::Errors : public qcException, public qc_DriverErrorFields {
  public:
    Errors() = default;
    /// The detail text (null: empty) and the driver's last error code (0: none).
    Errors(const wchar_t* detail, q_UInt32 lastError) : qc_DriverErrorFields(detail, lastError) {}
    int archive(qcArchive& a) override;
    void describe(std::wostream& out) const override { describeFields(out); }
};

/// Declares one concrete error X of a family F built from (detail, last error).
#define qmDriverError(F, X)                                                         \
    class F::X : public F::Errors {                                                 \
        qmDeclareException(X)                                                       \
        X() = default;                                                              \
        X(const wchar_t* detail, q_UInt32 lastError) : Errors(detail, lastError) {} \
    }

qmDriverError(qcBoard, BadParams);
qmDriverError(qcBoard, StaticInitDisorder);
qmDriverError(qcBoard, NotSupported);
qmDriverError(qcBoard, HardwareNotResponding);
qmDriverError(qcBoard, HardwareNotInitialized);
qmDriverError(qcBoard, HardwareInUse);
qmDriverError(qcBoard, Timeout);
qmDriverError(qcBoard, FpgaLoadFailure);
qmDriverError(qcBoard, BadEERAMContents);
qmDriverError(qcBoard, MultiProcessAccessFailed);

/// Every concrete board error with its code, in registration order.
#define qmBoardErrors(X)                                            \
    X(qcBoard::BadParams, 0x10002C00, qcBoard::Errors)              \
    X(qcBoard::StaticInitDisorder, 0x10002C01, qcBoard::Errors)     \
    X(qcBoard::NotSupported, 0x10002C02, qcBoard::Errors)           \
    X(qcBoard::HardwareNotResponding, 0x10002C03, qcBoard::Errors)  \
    X(qcBoard::HardwareNotInitialized, 0x10002C09, qcBoard::Errors) \
    X(qcBoard::HardwareInUse, 0x10002C08, qcBoard::Errors)          \
    X(qcBoard::Timeout, 0x10002C04, qcBoard::Errors)                \
    X(qcBoard::FpgaLoadFailure, 0x10002C0B, qcBoard::Errors)        \
    X(qcBoard::BadEERAMContents, 0x10002C0C, qcBoard::Errors)       \
    X(qcBoard::MultiProcessAccessFailed, 0x10002C0D, qcBoard::Errors)
