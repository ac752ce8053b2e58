/// \file
/// What a driver calls for one event with its information object: the information becomes a
/// qcAcquireInfo and goes to the application's callback. Calls and replacements follow the plain
/// callback object's rules (boards/callback.h).
#pragma once

#include <tqx/boards/callback.h>
#include <tqx/fifo/acqinfo.h>

/// What a driver calls for an event with an acquisition report: holds the program's
/// qcCallback1<const qcAcquireInfo&> and calls it with the report.
class qcCallbackInfoWrap : public qc_CallbackSlot<qcCallback1<const qcAcquireInfo&>> {
  public:
    qcCallbackInfoWrap() noexcept = default;

    /// The face a driver is given; its second entry disposes of the object.
    qcICallbackInfoFn* driverFace() noexcept { return &face_.iface; }

    /// Calls the callback, when there is one, with what the object reports (an object without
    /// interface 32 gives an empty record). Escaping exceptions are reported, not passed on.
    void invoke(qcIUnknown* info) noexcept;

  private:
    struct Face {
        qcICallbackInfoFn iface;
        qcCallbackInfoWrap* owner;
    };
    static const qcICallbackInfoFn_Table kTable;

    Face face_{{&kTable}, this};
};
