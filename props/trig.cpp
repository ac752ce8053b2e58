/*
 * Holds the trigger settings and, when attached, sends a new one to the FIFO before storing it, so
 * a throwing FIFO call leaves the stored value as it was. Loading goes through the same setters,
 * so an attached FIFO receives what was read. The archive carries the two flags but neither the
 * model nor the master.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/trig.h>

void qcTriggerProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
}

void qcTriggerProp::setTriggerModel(const qcTriggerModel& model) {
    if (fifo_) fifo_->setTriggerModel(model.record);
    // Only the address is kept, so the caller must keep the model alive while it is set here.
    model_ = &model;
    modelHandle_ = nullptr;
}

void qcTriggerProp::setTriggerModel(const qcPtrHandle<qcTriggerModel>& model) {
    const qcTriggerModel& m = *model;  // an empty handle throws here, before anything changes
    if (fifo_) fifo_->setTriggerModel(m.record);
    // model_ points at the object modelHandle_ keeps alive, so the two must change together.
    model_ = &m;
    modelHandle_ = model;
}

void qcTriggerProp::setTriggerEnable(bool enable) {
    if (fifo_) fifo_->setTriggerEnable(enable);
    enable_ = enable;
}

void qcTriggerProp::setTriggerFlag1008(bool flag) {
    if (fifo_) fifo_->setTrigger1008(flag);
    flag1008_ = flag;
}

int qcTriggerProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcTriggerProp), 1, "props/trig", 156,
                                   [&](q_UInt8 version) {
                                       // The driver may change the enable itself (a trigger that
                                       // ended an acquisition).
                                       if (a.isStoring() && fifo_) enable_ = fifo_->triggerEnable();
                                       // Copies are archived so that loading leaves the members
                                       // alone until the setters run.
                                       bool enable = enable_;
                                       bool flag = flag1008_;
                                       a.archiveBool(enable).archiveBool(flag);
                                       if (a.isStoring()) return;
                                       // The oldest archives carried a model code that no longer
                                       // selects anything.
                                       q_UInt32 dropped = 0;
                                       // The code is still read, to move the archive past it, and
                                       // before any setter, so a failed read changes nothing.
                                       if (version == 0) a.archiveUInt32(dropped);
                                       setTriggerEnable(enable);
                                       setTriggerFlag1008(flag);
                                       // A version 0 load resets the model to Manual; a version 1
                                       // load keeps the current one.
                                       if (version == 0) setTriggerModel(qcTriggerModel::manual());
                                   });
}
