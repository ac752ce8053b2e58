// Feeds arbitrary bytes to every camera-configuration entry kind: as the value text of a file
// line (each byte one character) through the equals rule and the entry's parser, and as an
// archive through the entry's load. Only a refused value, a false answer or an archive error may
// come out; anything else escapes and is reported.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <tqx/formats/ccf_parammap.h>
#include <tqx/formats/ccf_values.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/wtext.h>

namespace {

const std::set<qf_CamCfgEntryMaker>& makers() {
    static const auto* const all = [] {
        auto* set = new std::set<qf_CamCfgEntryMaker>;
        for (const qc_CCFParameterRow& row : qc_CCFParameterMap::table()) set->insert(row.maker);
        return set;
    }();
    return *all;
}

void parseText(qf_CamCfgEntryMaker make, std::wstring text) {
    qcPtrHandle<qc_camCfgEntry> entry = make();
    try {
        qc_AcqStringHelper::expectEquals(text);
    } catch (const qc_AcqStringHelper::EqualsNotFound&) {
    }
    // Each parse takes at least one token or fails; a list grows by one record per parse.
    for (int i = 0; i < 64 && !text.empty(); ++i) {
        try {
            if (!entry->textIO(text, false, 0)) break;
        } catch (const qc_AcqStringHelper::BadVal&) {
            break;
        }
    }
    std::wstring out;
    for (q_Int32 i = -1; i <= entry->valueCount(); ++i) entry->textIO(out, true, i);
}

void loadArchive(qf_CamCfgEntryMaker make, const std::uint8_t* data, std::size_t size) {
    qcPtrHandle<qc_camCfgEntry> entry = make();
    try {
        qcMemoryArchive archive(data, static_cast<q_Int32>(size), false, false);
        entry->archiveIO(archive, true);
        entry->archiveIO(archive, true);
    } catch (const qcArchive::Errors&) {
    }
    std::wstring out;
    for (q_Int32 i = 0; i < entry->valueCount() && i < 4; ++i) entry->textIO(out, true, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::wstring text;
    qf_widenBytes(text, reinterpret_cast<const char*>(data), size);
    for (qf_CamCfgEntryMaker make : makers()) {
        parseText(make, text);
        loadArchive(make, data, size);
    }
    return 0;
}
