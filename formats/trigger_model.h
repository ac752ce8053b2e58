/// \file
/// Trigger models: how a FIFO starts its acquisitions.
///
/// The library offers exactly five models, process-wide objects over constant records. A model is
/// picked by reference and set on a FIFO's trigger property; the FIFO reads the record's id (and,
/// for the free-running model, hands the flags to the driver). The flags mean what the driver says
/// they mean: the library reads only the id and the name.
#pragma once

#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/types.h>

/// The record of a trigger model: its name and the flags that the driver reads.
struct qcTriggerModelRecord {
    q_UInt32 id;
    const wchar_t* name;
    q_UInt8 flags[13];  ///< each 0 or 1
};

/// A trigger model, how a FIFO starts its acquisitions: one of the five the library offers
/// (manual(), automatic(), semiAutomatic(), slave(), freeRun()), picked by reference and set on the
/// FIFO's trigger property (qcTriggerProp).
class qcTriggerModel : public qcRepBase {
  public:
    /// Never thrown by this class; archived and raised by those that use it.
    class BadParams : public qcException {
        qmDeclareException(BadParams)
    };

    /// The five models, each built on first use and kept until exit. Used by reference, not
    /// through counted handles: their count stays 0.
    static qcTriggerModel& manual();         // 0x80
    static qcTriggerModel& automatic();      ///< 0x81
    static qcTriggerModel& semiAutomatic();  ///< 0x82
    static qcTriggerModel& slave();          ///< 0x83
    static qcTriggerModel& freeRun();        ///< 0x84

    /// A model over a record of its own, which it takes: it frees the record when it dies.
    explicit qcTriggerModel(const qcTriggerModelRecord* owned) : record(owned) {}
    ~qcTriggerModel() override;
    qcTriggerModel(const qcTriggerModel&) = delete;
    qcTriggerModel& operator=(const qcTriggerModel&) = delete;

    const qcTriggerModelRecord* const record;

  private:
    struct Static {};
    qcTriggerModel(const qcTriggerModelRecord* shared, Static) : record(shared), static_(true) {}

    const bool static_ = false;
};
