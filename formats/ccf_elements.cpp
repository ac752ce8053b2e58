/*
 * Gives camera-configuration entries their text form, archive form, equality and creation.
 * Enumerations go through a keyword table; scalars share two templates that pick a parse, write or
 * moveValue overload by value type, and timing lists use the same overloads for the value of each
 * record. Reading fills a local first and stores it only after the read has succeeded, so an
 * exception leaves a scalar unchanged and adds no half-read record to a list. The makers at the
 * end return new entries behind a handle to the base class.
 */
#include <cmath>
#include <type_traits>

#include <tqx/formats/ccf_elements.h>
#include <tqx/formats/ccf_values.h>
#include <tqx/std/archive/archive.h>

using Str = qc_AcqStringHelper;

// --- Enumerations --------------------------------------------------------------------------------

template <class E>
bool qc_camCfgEnumElement<E>::textIO(std::wstring& text, bool toText, q_Int32) {
    using Table = qs_ccfKeywords<E>;
    if (toText) {
        // As a signed number the value can be checked at both ends before it indexes the table:
        // with 4 keywords, 0 to 3 are written, while -1 or 4 gives false and leaves the text
        // alone.
        const q_Int32 v = static_cast<q_Int32>(this->value);
        // A value outside the table (a fresh entry's "not given") has no text.
        if (v < 0 || v >= Table::count) return false;
        Str::appendText(text, Table::keywords[v]);
        return true;
    }
    std::wstring token;
    Str::nextToken(text, token);
    const q_Int32 found = Str::findKeyword(token, Table::keywords);
    // Returning before the assignment keeps the old value when no keyword matches.
    if (found < 0) return false;
    this->value = static_cast<E>(found);
    return true;
}

template <class E>
void qc_camCfgEnumElement<E>::archiveIO(qcArchive& a, bool loading) {
    q_Int32 v = static_cast<q_Int32>(this->value);
    a.archiveInt32(v);
    // A number outside the keyword table is stored as it is, so a "not given" value survives the
    // archive; textIO then has no text for it.
    if (loading) this->value = static_cast<E>(v);
}

template <class E>
bool qc_camCfgEnumElement<E>::equals(const qc_camCfgEntry& other) const {
    const auto* o = this->sameKind(other);
    return o && o->value == this->value;
}

#define qmCcfEnumInstance(Kind, Type, Suffix, Initial) template class qc_camCfgEnumElement<Type>;
// The member bodies exist only in this source and the header declares these instantiations extern,
// so each kind must be instantiated here for its users to link.
qmCcfEnumKinds(qmCcfEnumInstance);
#undef qmCcfEnumInstance

// --- Scalars -------------------------------------------------------------------------------------
namespace {

// The text and archive forms of each scalar type.
void parse(std::wstring& text, q_Int32& v) {
    Str::parseInt32(text, v);
}
void parse(std::wstring& text, double& v) {
    Str::parseDouble(text, v);
}
void parse(std::wstring& text, bool& v) {
    Str::parseBool(text, v);
}
void parse(std::wstring& text, std::wstring& v) {
    Str::parseQuotedString(text, v);
}
void write(std::wstring& text, q_Int32 v) {
    Str::appendInt32(text, v);
}
void write(std::wstring& text, double v) {
    Str::appendDouble(text, v);
}
void write(std::wstring& text, bool v) {
    Str::appendBool(text, v);
}
void write(std::wstring& text, const std::wstring& v) {
    Str::appendQuotedString(text, v);
}
void moveValue(qcArchive& a, q_Int32& v) {
    a.archiveInt32(v);
}
void moveValue(qcArchive& a, double& v) {
    a.archiveDouble(v);
}
void moveValue(qcArchive& a, bool& v) {
    a.archiveBool(v);
}
void moveValue(qcArchive& a, std::wstring& v) {
    a.archiveWString(v);
}

template <class T>
bool scalarTextIO(T& value, std::wstring& text, bool toText) {
    if (toText) {
        write(text, value);
    } else {
        // Parsing may throw on unreadable text, so it works on a copy and the entry changes only
        // once the parse has returned.
        T read = value;
        parse(text, read);
        value = std::move(read);
    }
    return true;
}

template <class T>
void scalarArchiveIO(T& value, qcArchive& a, bool loading) {
    // The archive call takes a reference in both directions: the copy must start as the current
    // value for storing, and is written back only when loading.
    T moved = value;
    moveValue(a, moved);
    if (loading) value = std::move(moved);
}

}  // namespace

// The type of value selects the helper overloads. Equality is exact, for doubles too, and sameKind
// needs the same element type: an integer entry holding 3 does not equal an enumeration entry
// holding 3.
#define qmCcfScalarBodies(Name)                                   \
    bool Name::textIO(std::wstring& text, bool toText, q_Int32) { \
        return scalarTextIO(value, text, toText);                 \
    }                                                             \
    void Name::archiveIO(qcArchive& a, bool loading) {            \
        scalarArchiveIO(value, a, loading);                       \
    }                                                             \
    bool Name::equals(const qc_camCfgEntry& other) const {        \
        const auto* o = sameKind(other);                          \
        return o && o->value == value;                            \
    }
qmCcfScalarBodies(qc_CamConfigInt32);
qmCcfScalarBodies(qc_CamConfigDouble);
qmCcfScalarBodies(qc_CamConfigBool);
qmCcfScalarBodies(qc_CamConfigString);
#undef qmCcfScalarBodies

// --- Timing lists --------------------------------------------------------------------------------
namespace {
bool sameSpecValue(q_Int32 a, q_Int32 b) {
    return a == b;
}
bool sameSpecValue(double a, double b) {
    // The tolerance is absolute: 2.0 and 2.0000000005 match, 2.0 and 2.00000001 do not. A NaN
    // matches nothing, not even itself.
    return std::fabs(a - b) <= 1e-9;
}
}  // namespace

template <class S>
bool qc_camCfgList<S>::textIO(std::wstring& text, bool toText, q_Int32 index) {
    if (toText) {
        if (!inRange(index)) return false;
        const S& spec = specs[static_cast<std::size_t>(index)];
        // A horizontal record with its flag set and the value 12 becomes "1 12".
        Str::appendBool(text, spec.flag);
        Str::appendText(text, L" ");
        write(text, spec.value);
        return true;
    }
    // Reading ignores index and adds the record at the end, so one call per line builds the list
    // in file order.
    S spec;
    Str::parseBool(text, spec.flag);
    parse(text, spec.value);
    appendSpec(spec);
    return true;
}

template <class S>
void qc_camCfgList<S>::archiveIO(qcArchive& a, bool loading) {
    if (a.isStoring()) {
        q_Int32 count = valueCount();
        a.archiveInt32(count);
        // Each record is copied because the archive calls need a modifiable reference, even when
        // storing.
        for (S spec : specs) {
            a.archiveBool(spec.flag);
            moveValue(a, spec.value);
        }
        return;
    }
    // The count is outside input: records are appended as they arrive, never reserved.
    q_Int32 count = 0;
    a.archiveInt32(count);
    // A zero or negative count reads no records.
    for (q_Int32 i = 0; i < count; ++i) {
        S spec;
        a.archiveBool(spec.flag);
        moveValue(a, spec.value);
        // Without loading, the records are still read from the archive but dropped.
        if (loading) appendSpec(spec);
    }
}

template <class S>
bool qc_camCfgList<S>::equals(const qc_camCfgEntry& other) const {
    const auto* o = dynamic_cast<const qc_camCfgList*>(&other);
    // Equal sizes are settled first, so the loop can index both lists with the same i.
    if (!o || o->specs.size() != specs.size()) return false;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].flag != o->specs[i].flag) return false;
        if (!sameSpecValue(specs[i].value, o->specs[i].value)) return false;
    }
    return true;
}

template <class S>
bool qc_camCfgList<S>::removeTimingSpec(q_Int32 index) {
    if (!inRange(index)) return false;
    // Later records move down by one: after removing index 1 of three, the old record 2 is found
    // at index 1.
    specs.erase(specs.begin() + index);
    return true;
}

template <class S>
bool qc_camCfgList<S>::getSpec(q_Int32 index, S& spec) const {
    if (!inRange(index)) return false;
    spec = specs[static_cast<std::size_t>(index)];
    return true;
}

template <class S>
bool qc_camCfgList<S>::setSpec(q_Int32 index, const S& spec) {
    if (inRange(index)) {
        specs[static_cast<std::size_t>(index)] = spec;
        return true;
    }
    // With three records, indexes 0 to 2 were replaced above, 3 appends, and 4 or -1 is refused,
    // so the list never gets a gap.
    if (index < 0 || static_cast<std::size_t>(index) != specs.size()) return false;
    appendSpec(spec);
    return true;
}

template class qc_camCfgList<qs_h_timingSpec>;
template class qc_camCfgList<qs_v_timingSpec>;

// --- Makers --------------------------------------------------------------------------------------

namespace {
template <class Entry, class Value>
qcPtrHandle<qc_camCfgEntry> makeElement(Value initial) {
    auto* entry = new Entry;
    // The value is written directly because the typed setters of an element are protected.
    entry->value = initial;
    return qcPtrHandle<qc_camCfgEntry>(entry);
}
}  // namespace

#define qmCcfEnumMaker(Kind, Type, Suffix, Initial)                           \
    qcPtrHandle<qc_camCfgEntry> qf_makeCamConfig##Suffix() {                  \
        return makeElement<qc_CamConfig##Suffix>(static_cast<Type>(Initial)); \
    }
qmCcfEnumKinds(qmCcfEnumMaker);
#undef qmCcfEnumMaker

qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigInt32() {
    return makeElement<qc_CamConfigInt32>(q_Int32{-1});
}
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigDouble() {
    return makeElement<qc_CamConfigDouble>(-1.0);
}
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigBool() {
    return makeElement<qc_CamConfigBool>(true);
}
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigString() {
    return makeElement<qc_CamConfigString>(std::wstring());
}
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigHTimingList() {
    // A new list is already empty, so it needs no initial value and bypasses makeElement.
    return qcPtrHandle<qc_camCfgEntry>(new qc_camCfgList<qs_h_timingSpec>);
}
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigVTimingList() {
    return qcPtrHandle<qc_camCfgEntry>(new qc_camCfgList<qs_v_timingSpec>);
}
