/*
 * Holds the base-class defaults of the typed operations: narrowing getters built on the wider
 * ones, and setters and appends that raise BadType unless a derived entry overrides them or
 * accepts the number through storeInt32.
 */
#include <tqx/formats/ccf_entry.h>

namespace {
[[noreturn]] void refuse() {
    throw qc_camCfgEntry::BadType();
}
}  // namespace

bool qc_camCfgEntry::getUInt16(q_UInt16& v) const {
    // The local's type selects the q_Int32 getter, which enumeration entries do not override, so
    // they answer false. The cast keeps the low 16 bits: 70000 gives 4464 and -1 gives 65535.
    q_Int32 value = 0;
    if (!getValue(value)) return false;
    v = static_cast<q_UInt16>(value);
    return true;
}

bool qc_camCfgEntry::getUInt8(q_UInt8& v) const {
    q_Int32 value = 0;
    if (!getValue(value)) return false;
    v = static_cast<q_UInt8>(value);
    return true;
}

bool qc_camCfgEntry::getFloat(float& v) const {
    double value = 0;
    if (!getValue(value)) return false;
    v = static_cast<float>(value);
    return true;
}

bool qc_camCfgEntry::removeTimingSpec(q_Int32) {
    return false;
}

void qc_camCfgEntry::setValue(const q_UInt16&) {
    refuse();
}
void qc_camCfgEntry::setValue(const q_UInt8&) {
    refuse();
}
void qc_camCfgEntry::setValue(const float&) {
    refuse();
}
void qc_camCfgEntry::setValue(const std::wstring&) {
    refuse();
}
void qc_camCfgEntry::setValue(const bool&) {
    refuse();
}
void qc_camCfgEntry::setValue(const double&) {
    refuse();
}
void qc_camCfgEntry::setValue(const q_Int32& v) {
    // Reached when the entry is not an integer one: an enumeration entry takes the number through
    // storeInt32, any other throws unchanged.
    if (!storeInt32(v)) refuse();
}
#define qmCcfSetValue(Kind, Type, Suffix, Initial)          \
    void qc_camCfgEntry::setValue(const Type& v) {          \
        if (!storeInt32(static_cast<q_Int32>(v))) refuse(); \
    }
qmCcfEnumKinds(qmCcfSetValue);
#undef qmCcfSetValue

void qc_camCfgEntry::appendSpec(const qs_h_timingSpec&) {
    refuse();
}
void qc_camCfgEntry::appendSpec(const qs_v_timingSpec&) {
    refuse();
}
