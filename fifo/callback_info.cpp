/*
 * Turns a driver's event call into a callback call with a copied report, finding the owner through
 * the face.
 */
#include <tqx/fifo/callback_info.h>

const qcICallbackInfoFn_Table qcCallbackInfoWrap::kTable = {
    [](qcICallbackInfoFn* self, qcIUnknown* info) {
        // The cast holds because iface is the first member of Face.
        reinterpret_cast<Face*>(self)->owner->invoke(info);
    },
    [](qcICallbackInfoFn* self) { reinterpret_cast<Face*>(self)->owner->dispose(); },
};

void qcCallbackInfoWrap::invoke(qcIUnknown* info) noexcept {
    try {
        callWith([&](qcCallback1<const qcAcquireInfo&>& callback) {
            qcAcquireInfo record;
            qf_acquireInfoFromDriver(record, info);
            callback.call(record);
        });
    } catch (...) {
        qf_reportCallbackException();
    }
}
