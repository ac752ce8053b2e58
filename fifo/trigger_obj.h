/// \file
/// The free-running trigger model reaches the driver as an object it questions during one call:
/// the custom-trigger interface (ids 34 and 91, one table) reports the model's 13 flag bytes.
#pragma once

#include <tqx/boards/driverref.h>
#include <tqx/std/types.h>

struct qcTriggerModelRecord;

/// A trigger model as the driver sees it: the record's flags behind the face the driver reads
/// (qcITrigCustom).
class qcTriggerModel_obj : public qc_DriverObject {
  public:
    explicit qcTriggerModel_obj(const qcTriggerModelRecord& record) noexcept;

    /// The face a driver is given.
    qcITrigCustom* driverFace() noexcept {
        return reinterpret_cast<qcITrigCustom*>(face(qeIIdTrigCustom));
    }
    /// Flag byte k (0 to 12), zero-extended.
    q_UInt32 flag(int k) const noexcept;

    /// The object lives on its caller's stack for one driver call: references change nothing.
    q_Int32 addRef() noexcept override { return 1; }
    q_Int32 release() noexcept override { return 1; }

  private:
    const qcTriggerModelRecord& record_;
};

/// Driver FIFO operation 8 with an object over the record; answers the driver's result.
q_Int32 qf_reportFreeRunTrigger(qcIDriverFifo* fifo, const qcTriggerModelRecord& record);
