/// \file
/// Camera-configuration entries: one typed value of a camera configuration each.
///
/// An entry is reference counted and held through qcPtrHandle\<qc_camCfgEntry>. Its kind is its
/// class: an element (qc_camCfgElement\<T>) holds one value of an enumeration, a 32-bit integer, a
/// double, a bool or a wide string; a timing list (qc_camCfgList\<S>) holds horizontal or vertical
/// timing records. Every entry offers every typed setter and getter: a getter of another
/// kind leaves the caller's variable as it was, and a setter of another kind stores the value only
/// where it is the same 32-bit integer (the 17 enumeration kinds and the integer kind share one
/// representation). Any other setter, and a timing-spec append, of another kind raises BadType and
/// leaves the entry unchanged: a value is never read as a type it is not.
#pragma once

#include <string>
#include <type_traits>

#include <tqx/formats/ccf_enums.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/types.h>

class qcArchive;

/// A horizontal timing record: a flag and a whole number.
struct qs_h_timingSpec {
    bool flag = false;  ///< the record's flag, as the file gives it
    q_Int32 value = 0;  ///< the record's number
};
/// A vertical timing record: a flag and a number.
struct qs_v_timingSpec {
    bool flag = false;   ///< the record's flag, as the file gives it
    double value = 0.0;  ///< the record's number
};

/// The typed operations of each enumeration kind.
#define qmCcfSetter(Kind, Type, Suffix, Initial) \
    void set##Kind(const Type& v) {              \
        setValue(v);                             \
    }
#define qmCcfGetter(Kind, Type, Suffix, Initial) \
    bool get##Kind(Type& v) const {              \
        return getValue(v);                      \
    }
#define qmCcfSetValue(Kind, Type, Suffix, Initial) virtual void setValue(const Type& v);
#define qmCcfGetValue(Kind, Type, Suffix, Initial) \
    virtual bool getValue(Type&) const {           \
        return false;                              \
    }

/// One typed value of a camera configuration (a .ccf file's value or a format's setting), counted;
/// the file reader and the configuration store make them. Every entry offers every typed setter and
/// getter; see the file's description for what a getter of another kind does.
class qc_camCfgEntry : public virtual qcRepBase {
  public:
    /// A typed setter or timing-spec append of a kind the entry cannot hold.
    class BadType : public qcException {
        qmDeclareException(BadType)
    };

    /// With `toText` false, parses the value from the front of `text` (which keeps the rest) and
    /// answers false only for an unknown enumeration keyword; an unreadable value raises
    /// qc_AcqStringHelper::BadVal. With `toText` true, appends the value's text form (a list: its
    /// record `index`) and answers true; false, appending nothing, when there is no such text (a
    /// value outside its keyword table, a list index out of range). The value is unchanged
    /// whenever false or an exception is the answer.
    virtual bool textIO(std::wstring& text, bool toText, q_Int32 index) = 0;
    /// Moves the value through the archive in the archive's direction; with `loading` set the
    /// moved value is stored. Archive errors pass through and leave the value as it was (a list
    /// keeps the records read before the failing one).
    virtual void archiveIO(qcArchive& a, bool loading) = 0;
    /// 1 for an element, the number of records for a list.
    virtual q_Int32 valueCount() const = 0;
    /// Same kind and equal value; the comment is not compared.
    virtual bool equals(const qc_camCfgEntry& other) const = 0;

    /// Typed setters: store `v` in an entry of its kind (the enumeration kinds and the integer kind
    /// take each other's 32-bit values); on an entry of any other kind they raise BadType and leave
    /// the entry unchanged.
    ///@{
    void setUInt16(const q_UInt16& v) { setValue(v); }
    void setUInt8(const q_UInt8& v) { setValue(v); }
    void setFloat(const float& v) { setValue(v); }
    qmCcfEnumKinds(qmCcfSetter);
    void setString(const std::wstring& v) { setValue(v); }
    void setBool(const bool& v) { setValue(v); }
    void setLong(const q_Int32& v) { setValue(v); }
    void setDouble(const double& v) { setValue(v); }
    ///@}

    /// Typed getters: true, with the value in `v`, on an entry of the kind; else false and `v` is
    /// untouched. The narrowing getters read an integer entry (UInt16, UInt8: its low bits) or a
    /// double entry (Float: rounded to nearest).
    ///@{
    bool getUInt16(q_UInt16& v) const;
    bool getUInt8(q_UInt8& v) const;
    bool getFloat(float& v) const;
    qmCcfEnumKinds(qmCcfGetter);
    bool getString(std::wstring& v) const { return getValue(v); }
    bool getBool(bool& v) const { return getValue(v); }
    bool getLong(q_Int32& v) const { return getValue(v); }
    bool getDouble(double& v) const { return getValue(v); }
    ///@}

    /// Timing-spec operations; each answers false (append: raises BadType) on an entry that is not
    /// a list of the record's kind, and false for an index outside 0..count-1 (set: 0..count,
    /// count appending).
    ///@{
    bool getHTimingSpec(q_Int32 index, qs_h_timingSpec& spec) const { return getSpec(index, spec); }
    bool getVTimingSpec(q_Int32 index, qs_v_timingSpec& spec) const { return getSpec(index, spec); }
    void appendHTimingSpec(const qs_h_timingSpec& spec) { appendSpec(spec); }
    void appendVTimingSpec(const qs_v_timingSpec& spec) { appendSpec(spec); }
    bool setHTimingSpec(q_Int32 index, const qs_h_timingSpec& spec) { return setSpec(index, spec); }
    bool setVTimingSpec(q_Int32 index, const qs_v_timingSpec& spec) { return setSpec(index, spec); }
    virtual bool removeTimingSpec(q_Int32 index);
    ///@}

    /// Appended to by the file parser after each line it parsed into this entry.
    std::wstring comment;

  protected:
    /// One overload per kind; an element overrides the pair of its own kind. The defaults refuse:
    /// a setter raises BadType (the 32-bit kinds first offer the value to storeInt32), a getter
    /// answers false.
    ///@{
    virtual void setValue(const q_UInt16& v);
    virtual void setValue(const q_UInt8& v);
    virtual void setValue(const float& v);
    qmCcfEnumKinds(qmCcfSetValue) virtual void setValue(const std::wstring& v);
    virtual void setValue(const bool& v);
    virtual void setValue(const q_Int32& v);
    virtual void setValue(const double& v);

    qmCcfEnumKinds(qmCcfGetValue);
    virtual bool getValue(std::wstring&) const { return false; }
    virtual bool getValue(bool&) const { return false; }
    virtual bool getValue(q_Int32&) const { return false; }
    virtual bool getValue(double&) const { return false; }
    ///@}

    /// Stores a 32-bit integer in an entry of one of the 18 integer kinds; false for any other.
    virtual bool storeInt32(q_Int32) { return false; }

    /// The timing-spec operations' own kind: only a list of the record's kind overrides them; the
    /// defaults answer false, and append raises BadType.
    ///@{
    virtual bool getSpec(q_Int32, qs_h_timingSpec&) const { return false; }
    virtual bool getSpec(q_Int32, qs_v_timingSpec&) const { return false; }
    virtual void appendSpec(const qs_h_timingSpec&);
    virtual void appendSpec(const qs_v_timingSpec&);
    virtual bool setSpec(q_Int32, const qs_h_timingSpec&) { return false; }
    virtual bool setSpec(q_Int32, const qs_v_timingSpec&) { return false; }
    ///@}
};
#undef qmCcfSetter
#undef qmCcfGetter
#undef qmCcfSetValue
#undef qmCcfGetValue

/// An entry holding one value. The enumeration kinds and the integer kind accept each other's
/// 32-bit values.
template <class T>
class qc_camCfgElement : public qc_camCfgEntry {
  public:
    /// 1: an element holds one value.
    q_Int32 valueCount() const override { return 1; }

    /// The value (a value-initialised T in a new element).
    T value{};

  protected:
    /// The base's getters of the other kinds, which answer false.
    using qc_camCfgEntry::getValue;
    /// The base's setters of the other kinds, which raise BadType.
    using qc_camCfgEntry::setValue;
    /// Stores `v` as the value.
    void setValue(const T& v) override { value = v; }
    /// Gives the value in `v` and answers true.
    bool getValue(T& v) const override {
        v = value;
        return true;
    }
    /// Stores the integer for the enumeration kinds and the integer kind; false for the others.
    bool storeInt32(q_Int32 v) override {
        if constexpr (std::is_enum_v<T> || std::is_same_v<T, q_Int32>) {
            value = static_cast<T>(v);
            return true;
        } else {
            return false;
        }
    }
    /// True when `other` holds a value of this element's type (a named class of it included).
    const qc_camCfgElement* sameKind(const qc_camCfgEntry& other) const {
        return dynamic_cast<const qc_camCfgElement*>(&other);
    }
};
