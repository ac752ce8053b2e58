/*
 * Keeps the trigger model and two flags of an acquisition, and archives the flags but not the
 * model. model_ is set by both model setters, while modelHandle_ is filled only when the caller
 * passes a handle.
 */
#include "acq/hyper/prop/trig.h"

void qcTriggerProp::setTriggerModel(const qcTriggerModel& model) {
    // Only the address is kept, so the caller's model must outlive its use here.
    model_ = &model;
    modelHandle_ = nullptr;
}

void qcTriggerProp::setTriggerModel(const qcPtrHandle<qcTriggerModel>& model) {
    const qcTriggerModel& m = *model;  // an empty handle throws here, before anything changes
    model_ = &m;
    modelHandle_ = model;
}

void qcTriggerProp::setTriggerEnable(bool enable) {
    enable_ = enable;
}

void qcTriggerProp::setTriggerFlag1008(bool flag) {
    flag1008_ = flag;
}

int qcTriggerProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcTriggerProp), 1, "acq/hyper/prop/trig",
                                   156, [&](q_UInt8 version) {
                                       // The archive works on copies, so that loaded values reach
                                       // the members through the setters.
                                       bool enable = enable_;
                                       bool flag = flag1008_;
                                       a.archiveBool(enable).archiveBool(flag);
                                       if (a.isStoring()) return;
                                       // The oldest archives carried a model code that no longer
                                       // selects anything.
                                       q_UInt32 dropped = 0;
                                       // Version 0 has this word after the two flags; it must be
                                       // read to keep the stream in step.
                                       if (version == 0) a.archiveUInt32(dropped);
                                       setTriggerEnable(enable);
                                       setTriggerFlag1008(flag);
                                       // A version 1 load leaves the current model as it is.
                                       if (version == 0) setTriggerModel(qcTriggerModel::manual());
                                   });
}
