/// \file
/// The trigger set-up of an acquisition: the trigger model, the trigger enable and a second
/// trigger flag.
#pragma once

#include <tqx/fifo/acqfifo.h>
#include <tqx/formats/trigger_model.h>
#include <tqx/props/prop_frame.h>
#include <tqx/std/handle.h>

/// The trigger: its model (qcTriggerModel), whether it is enabled, and a master FIFO, as a property
/// of the acquisition property set.
class qcTriggerProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)

    qcTriggerProp() = default;

    /// Binds the property to the FIFO; nothing is read or sent.
    void attach(qc_AcqFifo* fifo);

    /// The static Manual model by default.
    const qcTriggerModel& triggerModel() const { return *model_; }
    /// Sets a model by reference; a counted model held before is let go.
    void setTriggerModel(const qcTriggerModel& model);
    /// Sets a counted model and keeps it alive as long as it is the property's model. An empty
    /// handle throws qcBadPointer.
    void setTriggerModel(const qcPtrHandle<qcTriggerModel>& model);
    /// The counted model when one was set by handle; empty for a model set by reference.
    const qcPtrHandle<qcTriggerModel>& triggerModelHandle() const { return modelHandle_; }

    /// Whether the trigger is enabled (false in a new property); attached, the setter first
    /// sends the value to the FIFO.
    ///@{
    bool triggerEnable() const { return enable_; }
    void setTriggerEnable(bool enable);
    ///@}
    /// Driver trigger property 1008; attached, the setter first sends it to the FIFO.
    ///@{
    bool triggerFlag1008() const { return flag1008_; }
    void setTriggerFlag1008(bool flag);
    ///@}

    /// A master FIFO the property holds (never archived); nothing is sent.
    ///@{
    const qcPtrHandle<qcAcqFifo>& master() const { return master_; }
    void setMaster(const qcPtrHandle<qcAcqFifo>& master) { master_ = master; }
    ///@}

    int archive(qcArchive& a) override;

  private:
    const qcTriggerModel* model_ = &qcTriggerModel::manual();
    qcPtrHandle<qcTriggerModel> modelHandle_;
    bool enable_ = true;
    bool flag1008_ = true;
    qcPtrHandle<qcAcqFifo> master_;
    qc_AcqFifo* fifo_ = nullptr;
};
