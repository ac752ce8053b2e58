/*
 * Presents a trigger model to the driver as a stack object whose table has one reader for each
 * flag, the flag's index being fixed at compile time, so the driver can fetch the flags while its
 * custom-trigger call runs.
 */
#include <utility>

#include <tqx/fifo/trigger_obj.h>
#include <tqx/formats/trigger_model.h>

namespace {

template <int K>
int32_t reportFlag(qcITrigCustom* self, uint32_t* value) {
    if (value)
        *value = static_cast<const qcTriggerModel_obj*>(qc_DriverObject::ownerOf(self))->flag(K);
    return 0;
}

template <int... K>
constexpr qcITrigCustom_Table makeTable(std::integer_sequence<int, K...>) {
    return {&qc_DriverObject::slotGetInterface,
            &qc_DriverObject::slotAddRef,
            &qc_DriverObject::slotRelease,
            {&reportFlag<K>...}};
}

constexpr int kFlags = sizeof(qcTriggerModelRecord::flags) / sizeof(qcTriggerModelRecord::flags[0]);
static_assert(kFlags == 13);
const qcITrigCustom_Table kTable = makeTable(std::make_integer_sequence<int, kFlags>());

}  // namespace

// The record is held by reference and must outlive this object.
qcTriggerModel_obj::qcTriggerModel_obj(const qcTriggerModelRecord& record) noexcept
    : qc_DriverObject(&kTable, qeIIdTrigCustom, qeIIdTrigCustom2), record_(record) {}

q_UInt32 qcTriggerModel_obj::flag(int k) const noexcept {
    // An index outside 0 to 12 gives 0 instead of reading past the flags.
    return k >= 0 && k < kFlags ? record_.flags[k] : 0;
}

q_Int32 qf_reportFreeRunTrigger(qcIDriverFifo* fifo, const qcTriggerModelRecord& record) {
    qcTriggerModel_obj trigger(record);
    return fifo->table->setCustomTrigger(fifo, trigger.driverFace());
}
