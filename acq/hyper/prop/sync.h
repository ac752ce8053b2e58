// The sync source of an acquisition.
#pragma once

#include "acq/hyper/prop/prop_frame.h"
#include "std/startup/acqdata.h"

class qcSyncProp : public virtual qcPersistent {
  public:
    qmPropertyError(NoFrameGrabber)

        qcSyncProp();

    // One of the static handles of qf_syncSourceById; "Default" (150) by default.
    const qcSyncSourceHandle& syncSource() const { return *source_; }
    // Stores the static handle of the source's id. A handle without a record, or with an id that
    // names no sync source, stands for "Default".
    void setSyncSource(const qcSyncSourceHandle& source);

    int archive(qcArchive& a) override;

  private:
    const qcSyncSourceHandle* source_;
};
