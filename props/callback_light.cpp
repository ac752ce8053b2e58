/*
 * Defines the three callback properties from one macro and the light property from its row table.
 * A callback travels through the archive as a persistent pointer, and a loaded one goes through
 * the ordinary setter, so an attached FIFO receives it too.
 */
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/callback_light.h>
#include <tqx/std/archive/context.h>

namespace {

// A callback pointer in either direction. Loading gives the loaded callback, or an empty handle
// for the null pointer or an object of another class; such an object that this record created
// belongs to nobody else and is freed.
qcPtrHandle<qcCallback> archiveCallback(qcArchive& a, const qcPtrHandle<qcCallback>& held) {
    if (a.isStoring()) {
        a.archivePersistentPointer(dynamic_cast<qcPersistent*>(held.get()), nullptr);
        return held;
    }
    // The count taken before the read tells a new object from one the archive already knew: 5 then
    // 6 means this record created it, while 5 then 5 means it may be in use elsewhere and must not
    // be deleted.
    const std::size_t known = a.context().objectCount();
    qcPersistent* loaded = nullptr;
    a.archivePersistentPointer(nullptr, &loaded);
    qcPtrHandle<qcCallback> callback(dynamic_cast<qcCallback*>(loaded));
    if (loaded && !callback && a.context().objectCount() > known) delete loaded;
    return callback;
}

}  // namespace

// The setter gives the FIFO a copy of the handle and stores the callback only afterwards, so a
// throw from the FIFO leaves the held callback unchanged. Loading an empty handle also reaches the
// FIFO and replaces what the property held.
#define qmDefineCallbackProperty(C, Name, OPERATION, LINE)                       \
    void C::attach(qc_AcqFifo* fifo) {                                           \
        fifo_ = &qf_propertyFifo(fifo);                                          \
    }                                                                            \
    void C::set##Name(const qcPtrHandle<qcCallback>& callback) {                 \
        qcPtrHandle<qcCallback> handed = callback;                               \
        if (fifo_) fifo_->OPERATION(handed);                                     \
        callback_ = callback;                                                    \
    }                                                                            \
    int C::archive(qcArchive& a) {                                               \
        return qf_archivePropertyLevel(                                          \
            a, *this, this, sizeof(C), 0, "props/callback", LINE, [&](q_UInt8) { \
                qcPtrHandle<qcCallback> c = archiveCallback(a, callback_);       \
                if (a.isLoading()) set##Name(c);                                 \
            });                                                                  \
    }

// Name has to match the setter declared in the header, and the operation a member of the FIFO.
qmDefineCallbackProperty(qcCompleteCallbackProp, CompleteCallback, setCompleteCallback, 126);
qmDefineCallbackProperty(qcOverrunCallbackProp, OverrunCallback, setOverrunCallback, 189);
qmDefineCallbackProperty(qcMovePartCallbackProp, MovePartCallback, setMovePartCallback, 60);
#undef qmDefineCallbackProperty

// The same row list declares the values in the class, so changing a row affects both places.
qmDefineValueProperty(qcLightProp, qmLightPropRows, 0, "props/light", 229, qmLoadReadThenApply);
