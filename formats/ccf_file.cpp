#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <tqx/formats/ccf_file.h>
#include <tqx/formats/ccf_parammap.h>
#include <tqx/formats/ccf_values.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/std/modpath.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/wtext.h>

namespace {

using Storage = qcPtrHandle<qc_vfStorage>;

// What the loading keeps between passes. Changed only while formats load, under the library mutex;
// destroyed at exit, which deletes the file-defined formats.
struct Loading {
    std::map<std::wstring, Storage> byName;
    // Storages of earlier passes that a later file of their name replaced: their formats may still
    // be held.
    std::vector<Storage> replaced;
    // The files turned into formats (or refused) by a pass; a later pass does not make them again.
    std::set<std::wstring> handled;
    q_UInt32 pass = 0;
};

Loading& loading() {
    static Loading state;
    return state;
}

std::wstring decimal(q_UInt32 number) {
    std::wstring digits;
    qf_intToWString(digits, static_cast<q_Int32>(number));
    return digits;
}

std::wstring lineProblem(q_UInt32 number, const wchar_t* what) {
    return L": Parse error on Line [" + decimal(number) + L"]: " + what;
}

// Names a file on the debugging channel, once for each thing said: a store's problems are
// reported nowhere else.
void sayOnce(const std::wstring& path, const std::wstring& what) {
    qf_reportSkipOnce(L"TQX: camera-configuration file \"" + path + L"\": " + what);
}

// A format's width, height and bits a pel size its buffers: zero or a negative value (which
// would read as four thousand million) is refused with its line.
bool mustBePositive(q_Int32 id) {
    return id == 1 || id == 2 || id == 6;
}

bool isIn(qc_ccfEnums::qe_direction direction) {
    return direction == qc_ccfEnums::qe_direction::in;
}

}  // namespace

// --- qc_ccfFile ----------------------------------------------------------------------------------

qc_ccfFile::qc_ccfFile(const qc_ccfFileInfo& info) {
    for (q_Int32 i = 0; i < info.lineCount(); ++i) parseLine(info.line(i), info.lineNumber(i));
}

void qc_ccfFile::parseLine(const std::wstring& line, q_UInt32 number) {
    using Str = qc_AcqStringHelper;
    std::wstring rest = line, section, name;
    Str::nextToken(rest, section);
    if (section.empty()) return;
    Str::nextToken(rest, name);
    const qc_CCFParameterRow* row = qc_CCFParameterMap::instance().find(section, name);
    if (row == nullptr) {
        store_.addProblem(section, name, lineProblem(number, L"Mapping Error"));
        return;
    }
    const auto key = static_cast<q_UInt32>(row->id);
    qcPtrHandle<qc_camCfgEntry> entry = store_.fetch(key);
    const bool made = entry.isNull();
    if (made) entry = row->maker();
    // Nothing but blanks and tabs after the equals sign: the parsers then meet the token "=",
    // and what they say of it is made plain.
    const std::size_t equals = rest.find(L'=');
    const bool noValue = equals != std::wstring::npos &&
                         rest.find_first_not_of(L" \t", equals + 1) == std::wstring::npos;
    static constexpr const wchar_t* kNoValue = L" (the line has no value after its \"=\")";
    Str::expectEquals(rest);
    bool read = false;
    try {
        if (mustBePositive(row->id)) {
            // Checked on a copy: the entry itself reads the value as every integer is read.
            std::wstring probe = rest;
            q_Int32 size = 0;
            Str::parsePositiveInt32(probe, size);
        }
        read = entry->textIO(rest, false, 0);
    } catch (const Str::BadVal& e) {
        if (!noValue) throw;
        throw Str::BadVal(e.code(), e.message() + kNoValue);
    }
    if (!read) {
        store_.addProblem(section, name,
                          lineProblem(number, L"Bad Enum Value") + (noValue ? kNoValue : L""));
        return;
    }
    // An entry already stored was updated in place.
    if (made) store_.setEntry(key, entry);
    // A value is its token (or tokens) and ends at the next delimiter; what follows it on the
    // line is not read, whatever it is. It is named among the problems, the value kept.
    static constexpr const wchar_t* kDelimiters = L" \t;";
    const std::size_t extra = rest.find_first_not_of(kDelimiters);
    if (extra != std::wstring::npos) {
        const std::size_t end = rest.find_last_not_of(kDelimiters) + 1;
        store_.addProblem(section, name,
                          L": Ignored text on Line [" + decimal(number) + L"]: \"" +
                              rest.substr(extra, end - extra) + L"\" after the value");
    }
}

bool qc_ccfFile::makeFormat(const qc_ccfFileInfo& info) {
    if (info.overlongLine() != 0) {
        const std::wstring digits = decimal(info.overlongLine());
        store_.addProblem(L"ccf_file", L"",
                          info.path + L": Line [" + digits + L"] longer than 255 characters");
        sayOnce(info.path, L"no format: line " + digits + L" is longer than 255 characters");
        return false;
    }
    if (!info.checksumValid()) {
        store_.addProblem(L"ccf_checksum", L"", info.path + L": Invalid Checksum");
        sayOnce(info.path, L"no format: its checksum differs from its lines");
        return false;
    }
    return qc_vfStorage::makeFormat(store_);
}

// --- qc_vfStorage --------------------------------------------------------------------------------

qc_vfStorage::qc_vfStorage(const std::wstring& name)
    : name_(name), record_(qf_newVidFormatRecord(name)), pass_(loading().pass) {}

qc_vfStorage::~qc_vfStorage() {
    // The format leaves the lists before what it points at goes.
    format_.reset();
    descriptor_.reset();
    camlink_.reset();
    cameraInfo_.reset();
    signal_.reset();
    interface_.reset();
    qc_VidFormatDescriptor::deleteRecord(record_);
}

qcPtrHandle<qc_vfStorage> qc_vfStorage::create(const std::wstring& name) {
    Loading& state = loading();
    Storage made(new qc_vfStorage(name));
    Storage& slot = state.byName[name];
    if (!slot.isNull() && slot->pass_ != state.pass) {
        state.replaced.reserve(state.replaced.size() + 1);
        state.replaced.push_back(slot);
    }
    slot = made;
    return made;
}

qc_vfStorage* qc_vfStorage::find(const std::wstring& name) {
    Loading& state = loading();
    const auto at = state.byName.find(name);
    return at == state.byName.end() ? nullptr : at->second.get();
}

bool qc_vfStorage::makeFormat(const qc_camCfgStore& store) {
    std::wstring name;
    if (!store.getString(0, name) || name.empty()) return false;
    const Storage storage = create(name);
    qc_VidFormatRecord& record = *storage->record_;
    q_Int32 number = 0;
    if (store.getInt32(1, number)) record.width = static_cast<q_UInt32>(number);
    if (store.getInt32(2, number)) record.height = static_cast<q_UInt32>(number);
    if (store.getInt32(6, number)) record.bitsPerPel = static_cast<q_UInt32>(number);
    bool interlaced = false;
    if (store.getBool(40, interlaced)) record.interlaced = interlaced ? 1 : 0;

    storage->cameraInfo_ = std::make_unique<qc_VidFmtCameraInfo>(name, true);
    storage->cameraInfo_->readStore(store);
    if (!storage->cameraInfo_->format_alias.empty()) {
        // An alias: the format it names describes the camera.
        storage->makeDescriptorAndFormat();
        return true;
    }

    qc_VidFmtFormatAttributes& interface = storage->interfaceAttributes();
    qc_VidFmtSignalAttributes& signal = storage->signalAttributes();
    interface.readStore(store);
    signal.readStore(store);
    using qc_ccfEnums::qe_pclkSource;
    using qc_ccfEnums::qe_vidInterface;
    switch (interface.video_interface) {
        case qe_vidInterface::analog:
        case qe_vidInterface::digital_422:
        case qe_vidInterface::digital_644: {
            const bool anyIn = isIn(signal.hd_direction) || isIn(signal.vd_direction) ||
                               isIn(signal.ctrl1_direction) || isIn(signal.ctrl2_direction) ||
                               isIn(signal.pclk_direction);
            const bool lockedClock = interface.pclk_source == qe_pclkSource::pll ||
                                     interface.pclk_source == qe_pclkSource::external;
            record.formatFlag = !anyIn && !lockedClock ? 1 : 0;
            break;
        }
        default:
            if (interface.video_interface == qe_vidInterface::cameralink)
                storage->camlinkAttributes().readStore(store);
            record.formatFlag = 1;
            break;
    }
    storage->makeDescriptorAndFormat();
    return true;
}

qc_VidFmtFormatAttributes& qc_vfStorage::interfaceAttributes() {
    if (!interface_) interface_ = std::make_unique<qc_VidFmtFormatAttributes>(name_);
    return *interface_;
}

qc_VidFmtSignalAttributes& qc_vfStorage::signalAttributes() {
    if (!signal_) signal_ = std::make_unique<qc_VidFmtSignalAttributes>(name_);
    return *signal_;
}

qc_VidFmtCamlinkAttributes& qc_vfStorage::camlinkAttributes() {
    if (!camlink_) camlink_ = std::make_unique<qc_VidFmtCamlinkAttributes>(name_);
    return *camlink_;
}

void qc_vfStorage::makeDescriptorAndFormat() {
    format_.reset();
    descriptor_ = std::make_unique<qc_VidFormatDescriptor>(record_, -1);
    // Its own companions, not those of an older format of the name found first by name.
    descriptor_->formatAttributes = interface_.get();
    descriptor_->signalAttributes = signal_.get();
    descriptor_->cameraInfo = cameraInfo_.get();
    descriptor_->camlinkAttributes = camlink_.get();
    format_ = std::make_unique<qcStdVideoFormat>(descriptor_.get());
}

// --- Loading -------------------------------------------------------------------------------------

bool qc_ccfReader::loadFormats() {
    if (std::getenv("NORVANE_DISALLOW_CCF_READING") != nullptr) return false;
    ++loading().pass;
    readAlongPath(qf_librarySearchPath());
    return true;
}

bool qc_ccfReader::readAlongPath(const std::wstring& path) {
    std::vector<std::wstring> files;
    if (!listFiles(path, files)) return false;
    std::set<std::wstring>& handled = loading().handled;
    for (const std::wstring& file : files) {
        if (handled.count(file) != 0) continue;
        processFile(file);
        handled.insert(file);
    }
    return true;
}

bool qc_ccfReader::processFile(const std::wstring& path) {
    qc_ccfFileInfo info;
    if (!readFile(path, info)) return false;
    try {
        processContents(info);
    } catch (const qcException& e) {
        // The exception's own text does not say which file it came from.
        std::wostringstream text;
        e.describe(text);
        sayOnce(path, text.str());
        throw;
    }
    return true;
}

bool qc_ccfReader::processContents(const qc_ccfFileInfo& info) {
    qc_ccfFile file(info);
    return file.makeFormat(info);
}

q_UInt32 qc_ccfReader::passCount() {
    return loading().pass;
}

void qf_installCcfFormatLoader() {
    qf_setCcfFormatLoader(&qc_ccfReader::loadFormats);
}
