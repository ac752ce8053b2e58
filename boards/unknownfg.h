/// \file
/// The driver-backed board: a board of a driver module that serves as a frame grabber.
///
/// qcUnknownFG joins a qcBoard and a qcFrameGrabber over one board of a loaded driver module. Its
/// implementation, qc_UnknownFrameGrabber, forwards to the board's frame-grabber interfaces (23,
/// and the optional 116, 49, 66; 113 is held for named features) and turns every failed driver
/// call into the exception the module reports for it. Board models derive from qcUnknownFG.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tqx/boards/acqmodule.h>
#include <tqx/boards/board.h>
#include <tqx/boards/framegrabber.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>

class qc_ModAcceleratorProxy;
class qcCommunicator;

/// What a driver-backed board knows of its origin: its module, its number there and the type
/// name the module gives it. Owned by the board.
struct qc_BoardRecord {
    qcPtrHandle<qc_AcqModule> module;
    q_UInt32 index = 0;
    std::wstring typeName;
};

/// The implementation of a driver-backed frame grabber: the driver's board interfaces, its formats,
/// and the FIFOs it makes (qc_UnknownAcqFifo). qcUnknownFG::implementation gives it.
class qc_UnknownFrameGrabber : public qc_FrameGrabber {
  public:
    /// Asks the board interface for 23 and 116, and 23 for 113. Without a board interface or
    /// without 23: qcUnknownFG::MissingFunctionality.
    qc_UnknownFrameGrabber(qcPtrHandle<qc_AcqModule> module, qcIUnknown* boardInterface);
    /// Releases 23, 116 and 113, then the module.
    ~qc_UnknownFrameGrabber() override;

    /// Every driver result is checked: a failure raises the module's report of it.
    q_Int32 driverState() override;
    /// Both make the driver-backed FIFO through the acquisition layer's creator; a token names
    /// driver kind 2, 8, 1 or 9, any other token kind 0. NotSupported while no creator is set.
    qc_AcqFifo* createFifoWithCode(const qc_VidFormatDescriptor* descriptor,
                                   q_UInt32 kind) override;
    qc_AcqFifo* createFifo(const qc_VidFormatDescriptor* descriptor,
                           const qs_FifoKind& token) override;
    /// 23's operation 6: whether the driver knows the format's name.
    bool acceptsFormat(const qc_VidFormatDescriptor* descriptor) override;
    /// 49's operation 4 with the code; without 49, 23's operation 4 for codes 0 and 0xFFFFFFFF
    /// and false, with no driver call, for every other code.
    bool acceptsFormatInMode(const qc_VidFormatDescriptor* descriptor, q_UInt32 code) override;
    bool driverFlag() override;
    /// 66's value; 0xFFFFFFFE without 66.
    q_UInt32 driverValue() override;
    /// 116's flag; nothing without 116.
    void setDriverFlag(bool flag) override;
    /// 116's text (fixed form, at most 256 units, never read past them); empty without 116.
    std::wstring driverText() override;

    /// Raises the exception the module reports for the failed call, whose result `status` is:
    /// the rebuilt archived exception, else qcUnknownFG::MissingFunctionality with the status in
    /// its text (qc_AcqModule::raiseLastError). An empty module handle: qcBadPointer.
    [[noreturn]] void raiseDriverError(q_Int32 status) const;

    // --- Named features of the frame grabber (113): an empty list, -1 and an empty text without
    /// 113. Names go as the boards' feature names do (at most 255 bytes, whole characters). Entry
    /// lists end at the first failing index or after 4096 entries; texts are read from 256 zeroed
    /// units, never past them.
    std::vector<std::wstring> featureEntries(const std::wstring& name);
    std::vector<std::wstring> featureEntries2(const std::wstring& name);
    /// A driver type 1 to 7 gives 0 to 6, any other -1. A failed call raises.
    q_Int32 featureType(const std::wstring& name);
    std::wstring featureText(const std::wstring& name, q_UInt32 index);

    qcIFrameGrabber* frameGrabberInterface() const noexcept { return frameGrabber_.get(); }
    qcIFrameGrabber2* secondInterface() const noexcept { return second_.get(); }
    qcIUnknown* featureInterface() const noexcept { return features_.get(); }
    const qcPtrHandle<qc_AcqModule>& module() const noexcept { return module_; }

    // --- Pels the driver keeps: the module accelerator proxy, the communicator of every root
    /// over a result of this frame grabber's driver that stays with the driver. Its transfer
    /// raises driver errors through this frame grabber. Lives as long as the frame grabber.
    qcCommunicator* acceleratorProxy() const noexcept;

  private:
    std::unique_ptr<qc_ModAcceleratorProxy> proxy_;
    qcDriverRef<qcIFrameGrabber> frameGrabber_;
    qcDriverRef<qcIFrameGrabber2> second_;
    qcDriverRef<qcIUnknown> features_;
    qcPtrHandle<qc_AcqModule> module_;
};

/// A new qc_UnknownFrameGrabber (the constructor's errors pass).
qc_UnknownFrameGrabber* qf_makeUnknownFrameGrabber(qcPtrHandle<qc_AcqModule> module,
                                                   qcIUnknown* boardInterface);

/// A board that a driver module reports and that acquires: the qcBoard and qcFrameGrabber a program
/// gets from the board list for every driver-backed board. MissingFunctionality is raised when the
/// driver lacks an interface a call needs.
class qcUnknownFG : public qcBoard, public qcFrameGrabber {
  public:
    class MissingFunctionality;

    /// Takes over the record (its type name becomes the board's) and one reference of the board
    /// driver interface. The frame grabber comes later (setFrameGrabber).
    qcUnknownFG(qc_BoardRecord* record, qcIUnknown* boardInterface);
    /// qcUnknownFG's own releaseDriver, then the bases.
    ~qcUnknownFG() override;

    /// Through the driver query interface (cameras that have one); MissingFunctionality without.
    q_Int32 driverQuery(bool flag) override;

    /// Ends all use of the driver: deletes the frame grabber, releases the board driver interface
    /// and frees the record, each once, so it may run again. The type name is empty afterwards.
    virtual void releaseDriver();

    /// raiseDriverError(status) of the board's frame grabber (qcBadPointer once it is released).
    [[noreturn]] void raiseBoardDriverError(q_Int32 status = 0) const;

    /// Takes over the implementation that the board's qcFrameGrabber part hands out.
    void setFrameGrabber(qc_UnknownFrameGrabber* frameGrabber) noexcept;
    qc_UnknownFrameGrabber* frameGrabber() const noexcept { return frameGrabber_; }
    qcIUnknown* boardInterface() const noexcept { return boardInterface_.get(); }
    const qc_BoardRecord* record() const noexcept { return record_; }

  protected:
    qc_FrameGrabber* createImplementation() override { return frameGrabber_; }

    /// Set only by the camera models that answer driver queries (interface 125).
    qcDriverRef<qcIDriverQuery> driverQuery_;

  private:
    qc_UnknownFrameGrabber* frameGrabber_ = nullptr;
    qc_BoardRecord* record_;
    qcDriverRef<qcIUnknown> boardInterface_;
};

/// Its text is the default one, "no further information provided", followed for a failed driver
/// call that the module reports nothing for by the call's result (" : driver status = 0x...").
/// The result is not archived: the archive body is the exception part's alone.
class qcUnknownFG::MissingFunctionality : public qcException {
    qmDeclareException(MissingFunctionality)
    MissingFunctionality() = default;
    /// A failed driver call's result; 0 gives the default text.
    explicit MissingFunctionality(q_Int32 driverStatus) noexcept : driverStatus_(driverStatus) {}

    q_Int32 driverStatus() const noexcept { return driverStatus_; }
    void describe(std::wostream& out) const override;

  private:
    q_Int32 driverStatus_ = 0;
};

#define qmUnknownFGErrors(X) X(qcUnknownFG::MissingFunctionality, 0x10002C0E, qcException)
