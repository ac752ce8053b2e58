/*
 * Keeps a file's entries in a vector indexed by parameter id that grows only as far as the highest
 * id stored, so a lookup past its end and an empty slot give the same answer.
 */
#include <tqx/formats/ccf_parammap.h>
#include <tqx/formats/ccf_store.h>

qc_camCfgStore::~qc_camCfgStore() {
    problems_.clear();
    // The vector's own destruction promises no order, so the handles are emptied one by one,
    // lowest id first.
    for (auto& slot : entries_) slot = nullptr;
}

void qc_camCfgStore::setEntry(q_UInt32 key, qcPtrHandle<qc_camCfgEntry> entry) {
    // Growing to key + 1 slots must neither wrap nor follow an id that no parameter has.
    if (key >= static_cast<q_UInt32>(qc_CCFParameterMap::kParameterCount))
        throw qc_CCFParameterMap::BadIndex();
    if (key >= entries_.size()) entries_.resize(key + std::size_t{1});
    entries_[key] = entry;
}

qcPtrHandle<qc_camCfgEntry> qc_camCfgStore::fetch(q_UInt32 key) const {
    if (key >= entries_.size()) return {};
    return entries_[key];
}

bool qc_camCfgStore::hasEntry(q_UInt32 key) const {
    return !fetch(key).isNull();
}

void qc_camCfgStore::addProblem(const std::wstring& section, const std::wstring& name,
                                const std::wstring& message) {
    problems_[section].emplace_back(name, message);
}
