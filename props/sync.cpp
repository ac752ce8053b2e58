#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/sync.h>

namespace {

// The static handle a source stands for: its own id's, or "Default" when it names none. The
// record of a handle is never read when it has none.
const qcSyncSourceHandle& staticSource(const qcSyncSourceHandle& source) {
    const q_Int32 id = source.record ? source.record->id : kSyncSourceDefault;
    const qcSyncSourceHandle& known = qf_syncSourceById(id);
    return known.record ? known : qf_syncSourceById(kSyncSourceDefault);
}

// Stored codes: 1 for "Default", 2 to 14 for ids 151 to 163.
constexpr q_Int32 kFirstCode = kSyncSourceFirst - 149;
constexpr q_Int32 kLastCode = kSyncSourceLast - 149;

}  // namespace

qcSyncProp::qcSyncProp() : source_(&qf_syncSourceById(kSyncSourceDefault)) {}

void qcSyncProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
}

void qcSyncProp::setSyncSource(const qcSyncSourceHandle& source) {
    const qcSyncSourceHandle* s = &staticSource(source);
    if (fifo_) {
        if (s->record->id == kSyncSourceDefault) s = &staticSource(fifo_->defaultSyncSource());
        fifo_->setSyncSource(*s);
    }
    source_ = s;
}

int qcSyncProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(
        a, *this, this, sizeof(qcSyncProp), 1, "props/sync", 96, [&](q_UInt8 version) {
            const q_Int32 id = source_->record->id;
            q_Int32 code = id >= kSyncSourceFirst && id <= kSyncSourceLast ? id - 149 : 1;
            a.archiveInt32(code);
            if (a.isStoring()) return;
            if (version == 0) code = 1;  // the oldest archives kept no source
            const q_Int32 loaded =
                code >= kFirstCode && code <= kLastCode ? code + 149 : kSyncSourceDefault;
            setSyncSource(qf_syncSourceById(loaded));
        });
}
