/*
 * Keeps one registry per kind of attribute record and fills the records from a
 * camera-configuration store. Construction enters a record under its name and destruction takes it
 * out, while reading expands the header's field lists twice, first to reset fields and then to
 * read them.
 */
#include <algorithm>

#include <tqx/formats/ccf_store.h>
#include <tqx/formats/vidfmt_attrs.h>

template <class R>
std::vector<qc_VidFmtNamedRecord<R>*>& qc_VidFmtNamedRecord<R>::registry() {
    // Left allocated so that records destroyed during exit can still reach it.
    static auto* const records = new std::vector<qc_VidFmtNamedRecord*>;
    return *records;
}

template <class R>
qc_VidFmtNamedRecord<R>::qc_VidFmtNamedRecord(std::wstring recordName)
    : name(std::move(recordName)) {
    auto& records = registry();
    // Reserve first: the displaced record must not be lost when growing fails.
    records.reserve(records.size() + 1);
    const auto same = std::find_if(records.begin(), records.end(),
                                   [&](const qc_VidFmtNamedRecord* r) { return r->name == name; });
    // The older record is unlisted, not deleted; its owner still holds it.
    if (same != records.end()) records.erase(same);
    records.push_back(this);
}

template <class R>
qc_VidFmtNamedRecord<R>::~qc_VidFmtNamedRecord() {
    auto& records = registry();
    const auto self = std::find(records.begin(), records.end(), this);
    // A displaced record is no longer listed and has nothing to remove.
    if (self != records.end()) records.erase(self);
}

template <class R>
R* qc_VidFmtNamedRecord<R>::findByName(const std::wstring& name) {
    for (qc_VidFmtNamedRecord* r : registry()) {
        if (r->name == name) return static_cast<R*>(r);
    }
    return nullptr;
}

template class qc_VidFmtNamedRecord<qc_VidFmtFormatAttributes>;
template class qc_VidFmtNamedRecord<qc_VidFmtSignalAttributes>;
template class qc_VidFmtNamedRecord<qc_VidFmtCamlinkAttributes>;

#define qmVidFmtReset(Name, Key, Type, Default, ...) Name = static_cast<Type>(Default);
#define qmVidFmtResetMarked(Name, Key, Type, Default, Reset) \
    if (Reset) Name = static_cast<Type>(Default);
#define qmVidFmtRead(Name, Key, ...) store.read(Key, Name);

void qc_VidFmtFormatAttributes::readStore(const qc_camCfgStore& store) {
    qmVidFmtFormatFields(qmVidFmtReset);
    qmVidFmtFormatFields(qmVidFmtRead);
}

void qc_VidFmtSignalAttributes::readStore(const qc_camCfgStore& store) {
    // If a second store lacks keys 4 and 56, input_width returns to -1 but rapid_reset keeps its
    // earlier value.
    qmVidFmtSignalFields(qmVidFmtResetMarked);
    qmVidFmtSignalFields(qmVidFmtRead);
}

void qc_VidFmtCamlinkAttributes::readStore(const qc_camCfgStore& store) {
    vfalias.clear();
    store.getString(88, vfalias);
}
