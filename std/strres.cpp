/*
 * Finds message texts by number in per-language files. A qcDictionary holds id ranges; a lookup
 * picks the range, loads its file if the range's language differs from the current one, and
 * searches the parsed qc_StringTable. The language, the skip notes and the lock live in one
 * ServiceState, and that lock also guards the ranges of the dictionaries. Several functions take
 * the lock and then call others that take it again, so its owning thread must be able to re-enter
 * it. After the at-exit step closes the service, lookups yield nothing.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>

#include <tqx/platform/eventlog.h>
#include <tqx/platform/locale.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/modpath.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/strres.h>
#include <tqx/std/wtext.h>

namespace tp = tqx::platform;

// ---- The resource file ------------------------------------------------------------------------

namespace {

constexpr std::size_t kHeaderSize = 12;
// An entry is a 16-bit id, a 16-bit length in UTF-16 units and a 32-bit text offset from the start
// of the file, little-endian.
constexpr std::size_t kEntrySize = 8;

q_UInt16 u16At(const q_UInt8* p) {
    return static_cast<q_UInt16>(p[0] | p[1] << 8);
}
q_UInt32 u32At(const q_UInt8* p) {
    return static_cast<q_UInt32>(p[0]) | static_cast<q_UInt32>(p[1]) << 8 |
           static_cast<q_UInt32>(p[2]) << 16 | static_cast<q_UInt32>(p[3]) << 24;
}

}  // namespace

std::unique_ptr<qc_StringTable> qc_StringTable::parse(const q_UInt8* bytes, std::size_t size) {
    if (bytes == nullptr || size < kHeaderSize || size > kMaxFileSize) return nullptr;
    if (std::memcmp(bytes, "TQXS", 4) != 0 || u16At(bytes + 4) != 1 || u16At(bytes + 6) != 0)
        return nullptr;
    // Dividing the remaining size avoids an overflow in count * 8: a 40-byte file has room for (40
    // - 12) / 8 = 3 entries, so a count of 4 is refused.
    const q_UInt32 count = u32At(bytes + 8);
    // Every count and offset is checked against the image before anything is allocated.
    if (count > (size - kHeaderSize) / kEntrySize) return nullptr;
    const std::size_t textStart = kHeaderSize + std::size_t{count} * kEntrySize;
    for (q_UInt32 i = 0; i < count; ++i) {
        const q_UInt8* e = bytes + kHeaderSize + std::size_t{i} * kEntrySize;
        // Ids must rise strictly, because find does a binary search; a duplicate id rejects the
        // file.
        if (i > 0 && u16At(e) <= u16At(e - kEntrySize)) return nullptr;
        const std::size_t length = u16At(e + 2), offset = u32At(e + 4);
        // The offset is compared with the size first, so that size - offset cannot wrap. With 2
        // entries the texts start at 12 + 16 = 28; in a 40-byte file a text there may have at most
        // (40 - 28) / 2 = 6 units.
        if (offset < textStart || offset > size || length > (size - offset) / 2) return nullptr;
    }
    auto table = std::unique_ptr<qc_StringTable>(new qc_StringTable);
    table->entries_.reserve(count);
    std::u16string units;
    for (q_UInt32 i = 0; i < count; ++i) {
        const q_UInt8* e = bytes + kHeaderSize + std::size_t{i} * kEntrySize;
        const std::size_t length = u16At(e + 2);
        const q_UInt8* text = bytes + u32At(e + 4);
        units.resize(length);
        for (std::size_t k = 0; k < length; ++k)
            units[k] = static_cast<char16_t>(u16At(text + 2 * k));
        Entry entry{u16At(e), {}};
        if (!qf_utf16ToWide(entry.text, units)) return nullptr;
        table->entries_.push_back(std::move(entry));
    }
    return table;
}

// A missing file gives null without a note, and so does one that parse refuses; skipped is filled
// when the read itself is refused.
std::unique_ptr<qc_StringTable> qc_StringTable::load(const std::wstring& file,
                                                     std::wstring* skipped) {
    std::string name;
    if (!qf_wideToUtf8(name, file) || !tp::pathExists(name)) return nullptr;
    // One descriptor is judged and read: the size and the bytes come from the same file.
    std::vector<q_UInt8> bytes;
    std::string why;
    if (!tp::readTrustedFile(name, kMaxFileSize, &bytes, &why)) {
        if (skipped) {
            std::wstring text;
            (void)qf_utf8ToWide(text, why);
            *skipped = L"TQX: file \"" + file + L"\" skipped: " + text;
        }
        return nullptr;
    }
    return parse(bytes.data(), bytes.size());
}

const std::wstring* qc_StringTable::find(q_UInt16 id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& e, q_UInt16 v) { return e.id < v; });
    return it != entries_.end() && it->id == id ? &it->text : nullptr;
}

// ---- Process-wide state -----------------------------------------------------------------------

namespace {

// Skips noted while nobody reports them are bounded.
constexpr std::size_t kMaxNotedSkips = 64;

struct ServiceState {
    qcMutex lock;
    std::atomic<bool> closed{false};
    q_UInt16 language = 0;
    wchar_t abbreviation[4] = {};
    bool languageInitialised = false;
    std::vector<std::wstring> skips;  // noted under the lock, written without it
};

// Closes the service at exit. The state itself stays: a window thread or a later exit step may
// still ask for a text, and gets its fallback.
void closeStringResources();

ServiceState& state() {
    static ServiceState* const s = [] {
        auto* created = new ServiceState;
        // Exit steps run last registered first, so steps registered before this state was created
        // run after the service has closed.
        tqx::startup::registerAtExit(&closeStringResources);
        return created;
    }();
    return *s;
}

void closeStringResources() {
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    s.closed.store(true);
    tqx::startup::trace("string resources closed");
}

// Under the lock.
void chooseUserLanguageLocked() {
    ServiceState& s = state();
    if (s.languageInitialised) return;
    // Throws if the platform's language has no abbreviation; the flag then stays false and the
    // next caller tries again.
    qf_setStringLanguage(tp::userDefaultLanguage());
    s.languageInitialised = true;
}

std::wstring joinPath(const std::wstring& directory, const std::wstring& name) {
    if (directory.back() == L'/' || directory.back() == L'\\') return directory + name;
    return directory + L'/' + name;
}

// Loads the library of a range for the current language (the range's language follows it
// whether or not a file was found). Under the lock.
void loadRangeLocked(qcDictionary::Range& range) {
    // With abbreviation DEU and base name msg, the order is msgDEU.dll in the range's directory,
    // msgDEU.dll along the search path, then msgENU.dll in the same two places. The first file
    // that loads ends the search.
    ServiceState& s = state();
    std::wstring abbreviations[2] = {s.abbreviation, L"ENU"};
    const int tries = abbreviations[0] == abbreviations[1] ? 1 : 2;
    std::unique_ptr<qc_StringTable> loaded;
    std::wstring lastAttempt;
    for (int t = 0; t < tries && !loaded; ++t) {
        const std::wstring file = range.baseName + abbreviations[t] + L".dll";
        std::wstring skipped;
        if (!range.directory.empty()) {
            lastAttempt = joinPath(range.directory, file);
            loaded = qc_StringTable::load(lastAttempt, &skipped);
            if (!skipped.empty()) s.skips.push_back(skipped);
        } else {
            lastAttempt = file;
        }
        if (!loaded) {
            const std::wstring found = qf_findFileAlongPath(file, qf_librarySearchPath(), &s.skips);
            skipped.clear();
            if (!found.empty()) loaded = qc_StringTable::load(found, &skipped);
            if (!skipped.empty()) s.skips.push_back(skipped);
        }
    }
    if (s.skips.size() > kMaxNotedSkips) s.skips.resize(kMaxNotedSkips);
    // Recorded whatever the outcome, so a failed search is not repeated, nor its event reported
    // again, at each lookup until the language changes. After a failure the range keeps the
    // library it had, if there was one.
    range.language = s.language;
    if (loaded) {
        range.library = std::move(loaded);
        return;
    }
    tp::reportEvent(L"Norvane", tp::kEventError, 0, 0,
                    L"Can't load string resources: " + lastAttempt);
}

}  // namespace

// Hold this lock while using a pointer from qf_resourceLibraryForId: a later lookup in another
// language can replace that library, and the dictionary's destructor drops it.
qcMutex& qf_stringResourceLock() {
    return state().lock;
}

bool qf_stringResourcesClosed() {
    return state().closed.load();
}

void qf_reportStringResourceSkips() {
    ServiceState& s = state();
    std::vector<std::wstring> skips;
    {
        qcLockGuard guard(s.lock);
        skips.swap(s.skips);
    }
    for (const std::wstring& line : skips) qf_reportSkipOnce(line);
}

void qf_initStringResources() {
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    chooseUserLanguageLocked();
}

// Loads nothing: a range notices the change at its next lookup. An unknown language throws before
// the state is touched, so the old choice stands.
void qf_setStringLanguage(q_UInt16 language) {
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    if (language == s.language) return;
    wchar_t abbreviation[4] = {};
    if (!tp::languageAbbreviation(language, abbreviation)) throw qcDictionary::BadParams();
    std::copy(abbreviation, abbreviation + 4, s.abbreviation);
    s.language = language;
}

q_UInt16 qf_stringLanguage() {
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    return s.language;
}

std::wstring qf_stringLanguageAbbreviation() {
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    return s.abbreviation;
}

// ---- The table --------------------------------------------------------------------------------

qcDictionary::qcDictionary() {
    qcLockGuard guard(state().lock);
    chooseUserLanguageLocked();
}

qcDictionary::~qcDictionary() {
    // Under the lock: another thread may be reading a library of this table.
    std::vector<Range> gone;
    // Declared after gone, the guard is destroyed first, so the ranges are freed once this lock is
    // released.
    qcLockGuard guard(state().lock);
    gone.swap(ranges_);
}

std::vector<qcDictionary::Range> qcDictionary::ranges() const {
    qcLockGuard guard(state().lock);
    return ranges_;
}

void qf_addStringResourceRange(qcDictionary* table, const wchar_t* directory,
                               const wchar_t* baseName, q_UInt32 firstId, q_UInt32 lastId) {
    // The base name is a file-name head: a separator in it would make it a path.
    if (table == nullptr || baseName == nullptr || *baseName == L'\0' ||
        std::wcspbrk(baseName, L"/\\") != nullptr)
        throw qcDictionary::BadParams();
    qcLockGuard guard(state().lock);
    table->ranges_.push_back(
        qcDictionary::Range{directory ? directory : L"", baseName, nullptr, firstId, lastId, 0});
}

void qf_addStringResourceModule(qcDictionary* table, tp::ModuleHandle module,
                                const wchar_t* baseName, q_UInt32 firstId, q_UInt32 lastId) {
    qcLockGuard guard(state().lock);
    std::wstring file;
    if (module != nullptr && !qf_utf8ToWide(file, tp::moduleFileName(module))) file.clear();
    // For /a/msg.so.1 the directory is /a and, when no base name is given, the base is msg. With
    // neither a module nor a base name the base stays empty, and qf_addStringResourceRange throws.
    const std::size_t slash = file.find_last_of(L"/\\");
    const std::wstring directory =
        slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
    std::wstring base;
    if (baseName != nullptr) {
        base = baseName;
    } else {
        const std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
        base = name.substr(0, name.find(L'.'));
    }
    qf_addStringResourceRange(table, directory.c_str(), base.c_str(), firstId, lastId);
}

const qc_StringTable* qf_resourceLibraryForId(qcDictionary* table, q_UInt32 id) {
    if (table == nullptr) return nullptr;
    ServiceState& s = state();
    qcLockGuard guard(s.lock);
    if (s.closed.load()) return nullptr;
    for (qcDictionary::Range& range : table->ranges_) {
        // Both ends belong to the range, and the first match decides: if its library could not be
        // loaded, later overlapping ranges are not asked.
        if (id < range.firstId || id > range.lastId) continue;
        if (range.language != s.language) loadRangeLocked(range);
        return range.library.get();
    }
    return nullptr;
}

// Returns the number of characters copied, without the terminator. When no text is found the
// buffer is left untouched and 0 comes back, which an empty text also gives.
q_Int32 qf_loadString(qcDictionary* table, q_UInt32 id, wchar_t* buffer, q_Int32 capacity,
                      q_UInt16* language) {
    ServiceState& s = state();
    if (s.closed.load()) return 0;  // at exit: no lock, no file, the caller keeps its text
    qcLockGuard guard(s.lock);
    if (language) *language = s.language;
    // The range is chosen by the full id, the entry by its low 16 bits: 0x10005 looks up entry 5.
    const qc_StringTable* library = qf_resourceLibraryForId(table, id);
    const std::wstring* text =
        library ? library->find(static_cast<q_UInt16>(id & 0xFFFF)) : nullptr;
    if (text == nullptr || buffer == nullptr || capacity <= 0) return 0;
    // One place is kept for the terminator: a 7-character text with capacity 5 is cut to 4
    // characters, and 4 is returned.
    const std::size_t n =
        std::min<std::size_t>(text->size(), static_cast<std::size_t>(capacity - 1));
    std::wmemcpy(buffer, text->data(), n);
    buffer[n] = L'\0';
    return static_cast<q_Int32>(n);
}
