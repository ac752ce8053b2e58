#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>

#include <tqx/std/libmutex.h>
#include <tqx/std/msgcat.h>
#include <tqx/std/strres.h>

namespace {

// The library file of a module is "<name>8_x64u"; the one of "nrvstd" is this library itself.
tqx::platform::ModuleHandle libraryFileOf(const wchar_t* name) {
    static const int anchor = 0;  // an address inside this library
    if (std::wcscmp(name, L"nrvstd") == 0) return tqx::platform::moduleContaining(&anchor);
    return nullptr;
}

}  // namespace

qcMessageModule::qcMessageModule(const wchar_t* name, bool /*registerModule*/)
    : name_(name ? name : L"") {
    const wchar_t* rest = std::wcsncmp(name_, L"nrv", 3) == 0 ? name_ + 3 : name_;
    std::wcsncpy(shortName_, rest, 5);
    shortName_[5] = L'\0';
}

qcMessageModule::~qcMessageModule() {
    close();
}

qcDictionary* qcMessageModule::resourceTable() {
    // Under the string-resource lock: two windows may ask for their first text at once.
    qcLockGuard guard(qf_stringResourceLock());
    if (closed_) return nullptr;
    if (table_ == nullptr) {
        auto table = std::make_unique<qcDictionary>();
        qf_addStringResourceModule(table.get(), libraryFileOf(name_), name_, 0, 0xFFFFFFFFu);
        table_ = table.release();
    }
    return table_;
}

void qcMessageModule::close() {
    qcLockGuard guard(qf_stringResourceLock());
    closed_ = true;
    delete table_;
    table_ = nullptr;
}

qcStringLiteral::qcStringLiteral(q_UInt16 id, qcMessageModule* module, const wchar_t* fallback,
                                 bool withSuffix)
    : id_(id), module_(module), suffix_(withSuffix ? 1 : 0) {
    const wchar_t* text = fallback ? fallback : L"";
    const std::size_t length = std::min<std::size_t>(std::wcslen(text), kCapacity - 1);
    std::wmemcpy(text_, text, length);
    finish(length);
}

void qcStringLiteral::finish(std::size_t length) {
    std::wstring suffix;
    if (suffix_) {
        const wchar_t* shortName = module_ ? module_->shortName() : L"";
        suffix = L" [" + std::wstring(shortName) + std::to_wstring(id_) + L"]";
        length = std::min(length, kCapacity - 1 - suffix.size());
    }
    std::wmemcpy(text_ + length, suffix.data(), suffix.size());
    text_[length + suffix.size()] = L'\0';
}

const wchar_t* qcStringLiteral::text() {
    // Once the service has closed at exit, nothing is loaded and no lock is taken.
    if (module_ == nullptr || qf_stringResourcesClosed()) return text_;
    {
        qcLockGuard guard(qf_stringResourceLock());  // the table must outlive the load
        qcDictionary* table = module_->resourceTable();
        if (table == nullptr) return text_;
        // The load writes only when it found a string, so the previous text stays otherwise.
        const q_Int32 n = qf_loadString(table, id_, text_, kCapacity, &language_);
        if (n > 0) finish(static_cast<std::size_t>(n));
    }
    qf_reportStringResourceSkips();  // outside the lock: the channel takes locks of its own
    return text_;
}
