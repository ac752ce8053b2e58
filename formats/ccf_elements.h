/// \file
/// The concrete camera-configuration entries and their makers.
///
/// Text forms (read from the front of a text, written to its end): an enumeration is its keyword,
/// an integer "%d", a double engineering notation with 10 significant digits and '.', a bool the
/// digit 1 or 0, a string between double quotes, a timing spec its flag digit, one blank and its
/// value. Archive forms, in the archive's byte order, with no version byte of the entry's own: an
/// enumeration or integer 4 bytes, a double 8, a bool 1, a string as a wide string, a list its
/// record count (4 bytes) and then per record the flag (1 byte) and the value (4 or 8 bytes).
#pragma once

#include <string>
#include <vector>

#include <tqx/formats/ccf_entry.h>

/// An enumeration entry: its keyword table turns text into the value and back.
template <class E>
class qc_camCfgEnumElement : public qc_camCfgElement<E> {
  public:
    /// Reads or writes the value as its keyword (qs_ccfKeywords<E>); false for an unknown keyword
    /// or a value outside the table.
    bool textIO(std::wstring& text, bool toText, q_Int32 index) override;
    /// Moves the value through the archive as a 32-bit integer.
    void archiveIO(qcArchive& a, bool loading) override;
    /// Same enumeration and equal value.
    bool equals(const qc_camCfgEntry& other) const override;
};

/// One entry class an enumeration kind, whose value is read and written as its keyword.
#define qmCcfEnumClass(Kind, Type, Suffix, Initial)                                      \
    extern template class qc_camCfgEnumElement<Type>;                                    \
    /** A camera-configuration entry of the kind Kind: one Type, read and written as its \
        keyword. A camera-configuration store makes and holds it. */                     \
    class qc_CamConfig##Suffix final : public qc_camCfgEnumElement<Type> {};
qmCcfEnumKinds(qmCcfEnumClass);
#undef qmCcfEnumClass

/// The scalar entries.
#define qmCcfScalarClass(Name, Type)                                          \
    class Name final : public qc_camCfgElement<Type> {                        \
      public:                                                                 \
        bool textIO(std::wstring& text, bool toText, q_Int32 index) override; \
        void archiveIO(qcArchive& a, bool loading) override;                  \
        bool equals(const qc_camCfgEntry& other) const override;              \
    };
/// A camera-configuration entry holding one 32-bit integer.
qmCcfScalarClass(qc_CamConfigInt32, q_Int32);
/// A camera-configuration entry holding one double.
qmCcfScalarClass(qc_CamConfigDouble, double);
/// A camera-configuration entry holding one bool.
qmCcfScalarClass(qc_CamConfigBool, bool);
/// A camera-configuration entry holding one wide string.
qmCcfScalarClass(qc_CamConfigString, std::wstring);
#undef qmCcfScalarClass

/// A list of timing records in insertion order. Vertical values compare equal within
/// 1e-9, horizontal ones exactly.
template <class S>
class qc_camCfgList final : public qc_camCfgEntry {
  public:
    /// Reads one record from the front of `text`, or writes record `index`.
    bool textIO(std::wstring& text, bool toText, q_Int32 index) override;
    /// Moves the records through the archive: their count, then each record.
    void archiveIO(qcArchive& a, bool loading) override;
    /// The number of records.
    q_Int32 valueCount() const override { return static_cast<q_Int32>(specs.size()); }
    /// A list of the same record kind with equal records, in order.
    bool equals(const qc_camCfgEntry& other) const override;
    /// Removes record `index`; false for an index outside the list.
    bool removeTimingSpec(q_Int32 index) override;

    /// The records, in insertion order.
    std::vector<S> specs;

  protected:
    /// The base's timing-spec operations of the other record kind, which refuse.
    using qc_camCfgEntry::appendSpec;
    /// The base's timing-spec operations of the other record kind, which refuse.
    using qc_camCfgEntry::getSpec;
    /// The base's timing-spec operations of the other record kind, which refuse.
    using qc_camCfgEntry::setSpec;
    /// Record `index` into `spec`; false for an index outside the list.
    bool getSpec(q_Int32 index, S& spec) const override;
    /// Appends a record.
    void appendSpec(const S& spec) override { specs.push_back(spec); }
    /// Replaces record `index`, or appends at index count; false for any other index.
    bool setSpec(q_Int32 index, const S& spec) override;

  private:
    bool inRange(q_Int32 index) const {
        return index >= 0 && static_cast<std::size_t>(index) < specs.size();
    }
};
extern template class qc_camCfgList<qs_h_timingSpec>;
extern template class qc_camCfgList<qs_v_timingSpec>;

/// The makers: each returns the only handle to a new entry of its class holding its initial
/// value (enumerations: see qmCcfEnumKinds; integer -1, double -1.0, bool true, string empty,
/// lists no records).
using qf_CamCfgEntryMaker = qcPtrHandle<qc_camCfgEntry> (*)();

#define qmCcfEnumMaker(Kind, Type, Suffix, Initial) \
    qcPtrHandle<qc_camCfgEntry> qf_makeCamConfig##Suffix();
/// The makers, one per kind (qf_CamCfgEntryMaker): the only handle to a new entry of the kind
/// holding its initial value.
///@{
qmCcfEnumKinds(qmCcfEnumMaker);
#undef qmCcfEnumMaker
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigInt32();
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigDouble();
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigBool();
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigString();
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigHTimingList();
qcPtrHandle<qc_camCfgEntry> qf_makeCamConfigVTimingList();
///@}
