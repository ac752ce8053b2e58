/// \file
/// The sync source of an acquisition.
#pragma once

#include <tqx/props/prop_frame.h>
#include <tqx/std/startup/acqdata.h>

/// The sync source of the acquisition, as a property of the acquisition property set.
class qcSyncProp : public virtual qcPersistent {
  public:
    qmPropertyError(NoFrameGrabber)

    qcSyncProp();

    /// Binds the property to the FIFO; nothing is read or sent.
    void attach(qc_AcqFifo* fifo);

    /// One of the static handles of qf_syncSourceById; "Default" (150) by default.
    const qcSyncSourceHandle& syncSource() const { return *source_; }
    /// Stores the static handle of the source's id. A handle without a record, or with an id that
    /// names no sync source, stands for "Default". Attached, "Default" becomes the FIFO's default
    /// source, which is then sent and stored.
    void setSyncSource(const qcSyncSourceHandle& source);

    int archive(qcArchive& a) override;

  private:
    const qcSyncSourceHandle* source_;
    qc_AcqFifo* fifo_ = nullptr;
};
