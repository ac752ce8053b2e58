/*
 * Keeps a value in memory in step with one stored registry value. The base class opens the key,
 * first for reading and later reopened for writing, and moves raw bytes through query() and set();
 * the two derived classes turn those bytes into a number or a wide string. Their constructors read
 * when the binding persists, and their destructors write back a value still marked modified. All
 * share one key handle, the modified mark and the last status, and none of it takes a lock.
 * Failures come back as false and leave the variable as it was.
 */
#include <cstring>

#include <tqx/std/console/constream.h>
#include <tqx/std/regvalue.h>
#include <tqx/std/wtext.h>

namespace tp = tqx::platform;

namespace {

// A stored value larger than this is not read: the store is outside input.
constexpr q_UInt32 kMaxValueBytes = 1u << 20;

}  // namespace

namespace {

// Installed as the registry store's problem sink by the first binding constructed; the static in
// the constructor makes that happen once per process.
void reportStoreProblem(const std::string& text) {
    qf_conDebugWrite(qf_systemTextToWide(text) + L"\n");
}

}  // namespace

acRegistryValue::acRegistryValue(tp::RegKey root, const std::wstring& subkey,
                                 const std::wstring& valueName)
    : root_(root), subkey_(subkey), valueName_(valueName) {
    // The bindings are the library's way to the registry: its store's problems go to the
    // debugging channel from their first use on.
    static const bool reporting = (tp::registrySetProblemSink(&reportStoreProblem), true);
    (void)reporting;
}

// Runs after the derived destructor, so the key is still open while writeBack() stores the value.
acRegistryValue::~acRegistryValue() {
    if (keyOpen_) tp::regCloseKey(key_);
}

// A key already open is accepted whatever its access, since one opened for writing was asked for
// with full access and serves reads too.
bool acRegistryValue::openForReading() {
    if (keyOpen_) return true;
    status_ = tp::regOpenKey(root_, subkey_, tp::kKeyRead, &key_);
    if (status_ != tp::kRegOk) return false;
    keyOpen_ = true;
    keyWritable_ = false;
    return true;
}

// Upgrades a key open for reading, or with create set starts from nothing. With create clear and
// no key open it returns false without a registry call, so status_ keeps its earlier answer.
bool acRegistryValue::openForWriting(bool create) {
    if (keyOpen_ && keyWritable_) return true;
    if (!keyOpen_ && !create) return false;
    tp::RegKey key = 0;
    status_ = create ? tp::regCreateKey(root_, subkey_, tp::kKeyAllAccess, &key)
                     : tp::regOpenKey(root_, subkey_, tp::kKeyAllAccess, &key);
    if (status_ != tp::kRegOk) return false;  // a key open for reading stays open
    // The read-only handle is closed only now that its replacement exists, so a refused upgrade
    // still leaves a key that can be read.
    if (keyOpen_) tp::regCloseKey(key_);
    key_ = key;
    keyOpen_ = true;
    keyWritable_ = true;
    return true;
}

// Has to be called from the derived destructors: write() is pure virtual here, and by the time the
// base destructor runs the derived value is gone. The result is dropped, because a destructor has
// no caller to tell.
void acRegistryValue::writeBack(bool persist) {
    if (!persist || !modified_) return;
    if (openForWriting(true)) write();
}

bool acRegistryValue::refresh() {
    if (!openForReading()) return false;
    if (!read()) return false;
    // read() leaves the mark alone, so its callers clear it once the variable matches the store.
    modified_ = false;
    return true;
}

// Asks twice, first without a buffer for type and size, then for the data. It never opens the key
// itself, so read() fails until refresh(), a persisting constructor or a write has opened one.
// bytes is assigned only on success.
bool acRegistryValue::query(q_UInt32 type, std::string& bytes) {
    if (!keyOpen_) return false;
    q_UInt32 stored = 0, size = 0;
    status_ = tp::regQueryValue(key_, valueName_, &stored, nullptr, &size);
    if (status_ != tp::kRegOk || stored != type || size > kMaxValueBytes) return false;
    std::string data(size, '\0');
    // The value may change between the two queries: only a second answer of the same type counts.
    status_ = tp::regQueryValue(key_, valueName_, &stored, reinterpret_cast<q_UInt8*>(data.data()),
                                &size);
    if (status_ != tp::kRegOk || stored != type) return false;
    // The second answer's size counts: if the value shrank from 10 bytes to 6 between the calls,
    // the 4 spare zero bytes are cut off here.
    data.resize(size);
    bytes = std::move(data);
    return true;
}

bool acRegistryValue::set(q_UInt32 type, const void* bytes, std::size_t size) {
    // The same limit as in query(), so whatever is written can be read back; it also keeps the
    // size within 32 bits for the cast below.
    if (!openForWriting(false) || size > kMaxValueBytes) return false;
    status_ = tp::regSetValue(key_, valueName_, type, static_cast<const q_UInt8*>(bytes),
                              static_cast<q_UInt32>(size));
    if (status_ != tp::kRegOk) return false;
    modified_ = false;
    return true;
}

// ---- acRegistryInt32 --------------------------------------------------------------------------

acRegistryInt32::acRegistryInt32(tp::RegKey root, const std::wstring& subkey,
                                 const std::wstring& valueName, q_UInt32 defaultValue, bool persist)
    : acRegistryValue(root, subkey, valueName), value_(defaultValue), persist_(persist) {
    // When the read fails the mark stays set, so a persisting binding stores its default at
    // destruction even if nobody changed it.
    if (persist_ && openForReading() && read()) modified_ = false;
}

acRegistryInt32::~acRegistryInt32() {
    writeBack(persist_);
}

bool acRegistryInt32::read() {
    std::string bytes;
    if (!query(tp::kRegDword, bytes) || bytes.size() != 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Put together byte by byte, lowest first, so the host's byte order does not matter: 78 56 34
    // 12 gives 0x12345678. The unsigned char pointer keeps bytes from 0x80 up from being
    // sign-extended.
    value_ = static_cast<q_UInt32>(b[0]) | static_cast<q_UInt32>(b[1]) << 8 |
             static_cast<q_UInt32>(b[2]) << 16 | static_cast<q_UInt32>(b[3]) << 24;
    return true;
}

bool acRegistryInt32::write() {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value_), static_cast<unsigned char>(value_ >> 8),
        static_cast<unsigned char>(value_ >> 16), static_cast<unsigned char>(value_ >> 24)};
    return set(tp::kRegDword, bytes, sizeof bytes);
}

// ---- acRegistryString -------------------------------------------------------------------------

acRegistryString::acRegistryString(tp::RegKey root, const std::wstring& subkey,
                                   const std::wstring& valueName, const std::wstring& defaultValue,
                                   bool persist)
    : acRegistryValue(root, subkey, valueName), value_(defaultValue), persist_(persist) {
    if (persist_ && openForReading() && read()) modified_ = false;
}

acRegistryString::~acRegistryString() {
    writeBack(persist_);
}

bool acRegistryString::read() {
    std::string bytes;
    if (!query(tp::kRegSz, bytes)) return false;
    // Little-endian UTF-16 up to the first NUL, or the whole data when it holds none; an odd
    // trailing byte is no whole unit.
    std::u16string units;
    // For 41 00 42 00 00 00 this collects "AB" and stops at the third unit. Testing i + 1 also
    // covers empty data, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    std::wstring text;
    if (!qf_utf16ToWide(text, units)) return false;  // an unpaired surrogate: keep the value
    value_ = std::move(text);
    return true;
}

// Text that cannot be converted fails before the store is touched. "AB" becomes three units with
// its NUL, so six bytes are stored; a NUL inside the text would end it at the next read().
bool acRegistryString::write() {
    std::u16string units;
    if (!qf_wideToUtf16(units, value_)) return false;
    units.push_back(u'\0');
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return set(tp::kRegSz, bytes.data(), bytes.size());
}
