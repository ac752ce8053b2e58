/*
 * Ties a format's record to the attributes and camera information registered under the same name.
 * A descriptor resolves these links by name while it is constructed, so whatever it should find
 * must be registered earlier. Camera information enters a shared extension list when built and
 * leaves it when destroyed; its fields come from splitting the format's name, from a configuration
 * store, or from both.
 */
#include <algorithm>

#include <tqx/formats/ccf_store.h>
#include <tqx/formats/vidfmt_attrs.h>
#include <tqx/formats/vidfmt_descriptor.h>

qc_VidFormatDescriptor::qc_VidFormatDescriptor(const qc_VidFormatRecord* record, q_Int32 mode)
    : record(record),
      formatAttributes(nullptr),
      signalAttributes(nullptr),
      cameraInfo(nullptr),
      camlinkAttributes(nullptr),
      mode(mode) {
    // Without a name there is nothing to look up, and the links stay null.
    if (record == nullptr || record->name == nullptr) return;
    const std::wstring name = record->name;
    formatAttributes = qc_VidFmtFormatAttributes::findByName(name);
    signalAttributes = qc_VidFmtSignalAttributes::findByName(name);
    cameraInfo = qc_VidFmtCameraInfo::findByName(name);
    camlinkAttributes = qc_VidFmtCamlinkAttributes::findByName(name);
}

void qc_VidFormatDescriptor::deleteRecord(const qc_VidFormatRecord* record) {
    if (record == nullptr) return;
    // The name must be an array from new[], as qf_newVidFormatRecord makes it.
    delete[] record->name;
    delete record;
}

void qc_VidFormatDescriptor::deleteRecord() {
    deleteRecord(record);
    // Cleared so that a second call does nothing.
    record = nullptr;
}

std::wstring qf_videoFormatNameToWString(const qc_VidFormatDescriptor& descriptor) {
    const qc_VidFormatRecord* record = descriptor.record;
    return record != nullptr && record->name != nullptr ? std::wstring(record->name)
                                                        : std::wstring();
}

qc_VidFormatRecord* qf_newVidFormatRecord(std::wstring_view name) {
    auto* buffer = new wchar_t[name.size() + 1];
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = L'\0';
    // The name buffer has no owner until the record exists, so it is freed here if that allocation
    // fails.
    try {
        return new qc_VidFormatRecord{buffer, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1, 0};
    } catch (...) {
        delete[] buffer;
        throw;
    }
}

// --- Extensions and camera information -----------------------------------------------------------

std::vector<qc_VidFormatExtension*>& qf_vidFormatExtensions() {
    static auto* const list = new std::vector<qc_VidFormatExtension*>;
    return *list;
}

qc_VidFormatExtension* qf_findVidFormatExtension(const std::wstring& name,
                                                 const std::vector<qc_VidFormatExtension*>& list) {
    for (qc_VidFormatExtension* e : list) {
        // The first match wins: unlike the attribute registries, this list can hold several
        // entries of one name, and the oldest is found.
        if (e->name == name) return e;
    }
    return nullptr;
}

qc_VidFmtCameraInfo::qc_VidFmtCameraInfo(std::wstring name, bool split)
    : qc_VidFormatExtension(std::move(name)) {
    if (split) splitName();
    // Last, so that a failing step leaves nothing in the list.
    qf_vidFormatExtensions().push_back(this);
}

qc_VidFmtCameraInfo::~qc_VidFmtCameraInfo() {
    auto& list = qf_vidFormatExtensions();
    const auto self = std::find(list.begin(), list.end(), this);
    if (self != list.end()) list.erase(self);
}

// Also null when the first extension of that name is of another class.
qc_VidFmtCameraInfo* qc_VidFmtCameraInfo::findByName(const std::wstring& name) {
    return dynamic_cast<qc_VidFmtCameraInfo*>(
        qf_findVidFormatExtension(name, qf_vidFormatExtensions()));
}

// "Acme C1 640x480 (fast)" gives manufacturer "Acme", options "fast", model "C1" and resolution
// "640x480"; the next word would start at the '(', so the drive type stays untouched. A name
// without a delimiter sets nothing.
void qc_VidFmtCameraInfo::splitName() {
    static constexpr wchar_t kDelimiters[] = L" \t;";
    const std::size_t npos = std::wstring::npos;
    const std::size_t p = name.find_first_of(kDelimiters);
    if (p == npos) return;
    camera_manufacturer = name.substr(0, p);

    std::size_t open = name.find(L'(');
    if (open != npos) {
        const std::size_t close = name.find(L')');
        if (close != npos && open < close) format_options = name.substr(open + 1, close - open - 1);
    } else {
        // Without a '(' the words may run to the end of the name.
        open = name.size();
    }

    // Model, resolution and drive type: the next words, each starting before the '('.
    std::wstring* const words[] = {&camera_model, &format_resolution, &format_drive_type};
    std::size_t end = p;
    for (std::wstring* word : words) {
        const std::size_t start = name.find_first_not_of(kDelimiters, end);
        if (start == npos || start >= open) return;
        // The last word has no delimiter after it; min turns npos into the name's length.
        end = std::min(name.find_first_of(kDelimiters, start), name.size());
        *word = name.substr(start, end - start);
    }
}

void qc_VidFmtCameraInfo::readStore(const qc_camCfgStore& store) {
    struct Field {
        q_Int32 key;
        std::wstring qc_VidFmtCameraInfo::*field;
    };
    static constexpr Field kFields[] = {
        {76, &qc_VidFmtCameraInfo::format_alias},
        {71, &qc_VidFmtCameraInfo::camera_manufacturer},
        {72, &qc_VidFmtCameraInfo::camera_model},
        {73, &qc_VidFmtCameraInfo::format_resolution},
        {74, &qc_VidFmtCameraInfo::format_drive_type},
        {75, &qc_VidFmtCameraInfo::format_options},
    };
    // No field is cleared beforehand, unlike in the attribute records.
    for (const Field& f : kFields) store.getString(f.key, this->*f.field);
}
