/// \file
/// IEEE 1394 DCAM cameras: driver-backed boards with the camera interfaces 44, 77, 85, 88, 94 and
/// 101. The board list orders several of them by their identifiers (101), compared as UTF-16 code
/// units, and cameras of one identifier by the camera's own order value (44).
#pragma once

#include <memory>
#include <string>

#include <tqx/boards/callback.h>
#include <tqx/boards/unknownfg.h>

struct qcDcamBusEventInfo;

/// A board for IEEE 1394 DCAM cameras that a driver module reports (driver interface 44): a driver-
/// backed frame grabber that orders the cameras of one identifier and passes bus events on.
class qc1394DCAM : public qcUnknownFG {
  public:
    /// Takes over the record and one reference of the board interface, and asks that interface
    /// for the camera interfaces.
    qc1394DCAM(qc_BoardRecord* record, qcIUnknown* boardInterface);
    ~qc1394DCAM() override;

    /// The identifier (101's counted text); empty without 101. A failed call raises the driver's
    /// error; a count above 32767 is refused before anything is allocated.
    std::wstring identifier() const;
    /// Negative: `first` sorts before `second`. 0 unless both are DCAM cameras.
    q_Int32 compare(const qcBoard* first, const qcBoard* second) const override;
    /// Disposes of the callback objects, releases 44, 77, 85, 88, 94 and 101, then the rest.
    void releaseDriver() override;

  private:
    q_Int32 orderValue() const;

    /// Storage for callbacks a camera may carry; the library installs none.
    qcPtrHandle<qcCallback> callback_;
    std::unique_ptr<qc_CallbackCalls, qs_DisposeCallbackObject> callbackObject_;
    qcPtrHandle<qcCallback1<const qcDcamBusEventInfo&>> busEventCallback_;
    std::unique_ptr<qc_CallbackCalls, qs_DisposeCallbackObject> busEventObject_;
    qcDriverRef<qcIDcamCamera> camera_;  // 44
    qcDriverRef<qcIUnknown> camera77_, camera85_, camera88_, camera94_;
    qcDriverRef<qcIDcamIdentifier> identifier_;  // 101
};

/// The camera over the record and the board interface when the interface offers 44 (both taken
/// over); else null, and the caller keeps both.
qcUnknownFG* qf_make1394DCAMBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
