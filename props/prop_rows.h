/// \file
/// Property classes declared as rows: each value of a class is one row of an X-macro list, and the
/// getters, setters, stored members, archive body and plain attach are written once, here, over
/// those rows.
///
/// A row is X(TYPE, name, Name, DEFAULT, RULE, OPERATION, SINCE):
///   TYPE       the stored type, also the setter's argument and the archived width (bool, q_UInt8,
///              q_Int8, q_Int32, double);
///   name       the getter (name()) and member (name_); the setter is setName;
///   DEFAULT    the value of a new object;
///   RULE       qf_anyValue, a predicate of the value, or a member function of the class taking
///              the value (for rules that ask the attached FIFO); a refused value throws the
///              class's BadParams before anything changes;
///   OPERATION  the qc_AcqFifo operation that receives the value (&qc_AcqFifo::setCti), or
///              qmNoForward; in a group class the column is ignored: the class's apply operation
///              sends every value at once;
///   SINCE      the first archive version that holds the value, or qmNotArchived.
///
/// A class declares its rows with qmPropertyRows inside its body, and its unit defines them with
/// one of the qmDefine... macros below, next to whatever the rows cannot say.
#pragma once

#include <iterator>
#include <type_traits>

#include <tqx/props/prop_frame.h>

/// The rule of a value that takes everything.
struct qs_AnyValue {};
/// The rule that takes every value.
inline constexpr qs_AnyValue qf_anyValue{};

/// A rule: the value is 0 or more.
inline bool qf_atLeastZero(double v) {
    return v >= 0.0;  // false for NaN
}
/// A rule: the value lies in [0, 1].
inline bool qf_inUnitRange(double v) {
    return v >= 0.0 && v <= 1.0;  // false for NaN
}

/// The OPERATION of a value that no qc_AcqFifo operation receives.
#define qmNoForward nullptr
/// The SINCE of a value that is not archived.
#define qmNotArchived 255

/// Whether a value first archived in `since` is held by an archive of `version`.
constexpr bool qf_heldInVersion(int since, int version) {
    return since <= version;
}

/// The archive width of each stored type.
///@{
inline void qf_archivePropertyValue(qcArchive& a, bool& v) {
    a.archiveBool(v);
}
inline void qf_archivePropertyValue(qcArchive& a, q_UInt8& v) {
    a.archiveUInt8(v);
}
inline void qf_archivePropertyValue(qcArchive& a, q_Int8& v) {
    a.archiveInt8(v);
}
inline void qf_archivePropertyValue(qcArchive& a, q_Int32& v) {
    a.archiveInt32(v);
}
inline void qf_archivePropertyValue(qcArchive& a, double& v) {
    a.archiveDouble(v);
}
///@}

/// Step 1 of the setter path: the value against its rule.
template <class C, class Rule, class T>
void qf_checkPropertyValue(const C& self, Rule rule, T value) {
    if constexpr (!std::is_same_v<Rule, qs_AnyValue>) {
        bool accepted;
        if constexpr (std::is_member_function_pointer_v<Rule>) {
            accepted = (self.*rule)(value);
        } else {
            accepted = rule(value);
        }
        if (!accepted) throw typename C::BadParams();
    }
}

/// Step 2: the value to the attached FIFO, when the row names an operation.
template <class Fifo, class Op, class T>
void qf_forwardPropertyValue(Fifo* fifo, Op op, T value) {
    if constexpr (!std::is_null_pointer_v<Op>) {
        if (fifo) (fifo->*op)(value);
    }
}

// --- Inside the class body -----------------------------------------------------------------------

/// Declares one value's getter, setter and member in the class body.
#define qmPropertyRowMember(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
  public:                                                                  \
    TYPE name() const {                                                    \
        return name##_;                                                    \
    }                                                                      \
    void set##Name(TYPE value);                                            \
                                                                           \
  private:                                                                 \
    TYPE name##_ = DEFAULT;

/// The rows' accessors and members, the attached FIFO, attach and archive; the access is public
/// after it.
#define qmPropertyRows(C, ROWS)         \
    ROWS(qmPropertyRowMember, C)        \
  public:                               \
    void attach(qc_AcqFifo* fifo);      \
    int archive(qcArchive& a) override; \
                                        \
  private:                              \
    qc_AcqFifo* fifo_ = nullptr;        \
    void applyGroup();                  \
                                        \
  public:

// --- In the class's unit -------------------------------------------------------------------------

/// A value of its own: check, forward when attached, store.
#define qmDefineValueSetter(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    void C::set##Name(TYPE value) {                                        \
        qf_checkPropertyValue(*this, RULE, value);                         \
        qf_forwardPropertyValue(fifo_, OP, value);                         \
        name##_ = value;                                                   \
    }
/// A value of a group: check, store, then the whole group when attached.
#define qmDefineGroupSetter(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    void C::set##Name(TYPE value) {                                        \
        qf_checkPropertyValue(*this, RULE, value);                         \
        name##_ = value;                                                   \
        applyGroup();                                                      \
    }

/// Attach that only binds the FIFO.
#define qmDefinePlainAttach(C)          \
    void C::attach(qc_AcqFifo* fifo) {  \
        fifo_ = &qf_propertyFifo(fifo); \
    }

/// A value stored when the version holds it.
#define qmStoreRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    if (qf_heldInVersion(SINCE, version)) {                       \
        TYPE stored = name##_;                                    \
        qf_archivePropertyValue(a, stored);                       \
    }
/// A value the stored version lacks loads as its default.
#define qmReadRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    TYPE name##Loaded = DEFAULT;                                 \
    if (qf_heldInVersion(SINCE, version)) qf_archivePropertyValue(a, name##Loaded);
/// A loaded value given to its setter (values that are not archived keep theirs).
#define qmApplyRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    if (SINCE != qmNotArchived) set##Name(name##Loaded);
/// A value read and then given to its setter.
#define qmReadApplyRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    {                                                                 \
        qmReadRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE)      \
            qmApplyRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    }
/// A loaded value stored straight into its member (values that are not archived keep theirs).
#define qmAssignRow(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) \
    if (SINCE != qmNotArchived) name##_ = name##Loaded;

/// The archive level over the rows: storing writes the values of the current version in row
/// order; loading runs LOAD, which sees `a` and the stored `version`.
#define qmDefineRowArchive(C, ROWS, VERSION, UNIT, LINE, LOAD)                         \
    int C::archive(qcArchive& a) {                                                     \
        return qf_archivePropertyLevel(a, *this, this, sizeof(C), VERSION, UNIT, LINE, \
                                       [&](q_UInt8 version) {                          \
                                           if (a.isStoring()) {                        \
                                               ROWS(qmStoreRow, C)                     \
                                               return;                                 \
                                           }                                           \
                                           LOAD                                        \
                                       });                                             \
    }

/// Loading orders of a class of values of their own: every stored value read and then each
/// applied through its setter in row order, or each applied right after it is read.
///@{
#define qmLoadReadThenApply(C, ROWS) ROWS(qmReadRow, C) ROWS(qmApplyRow, C)
#define qmLoadEachAsRead(C, ROWS) ROWS(qmReadApplyRow, C)
///@}

/// Setters of a class whose values each have their own operation. The archive and attach are
/// defined apart (qmDefineRowArchive, qmDefinePlainAttach, or by hand).
#define qmDefineValueSetters(C, ROWS) \
    ROWS(qmDefineValueSetter, C)      \
    void C::applyGroup() {}

/// A class whose values each have their own operation, with a plain attach and a row archive.
#define qmDefineValueProperty(C, ROWS, VERSION, UNIT, LINE, LOAD) \
    qmDefineValueSetters(C, ROWS) qmDefinePlainAttach(C)          \
        qmDefineRowArchive(C, ROWS, VERSION, UNIT, LINE, LOAD(C, ROWS))

/// A class whose values reach the FIFO together through APPLY: setters store and then apply;
/// loading reads the stored values straight into the members and then applies once. Attach is
/// defined apart.
#define qmDefineGroupSetters(C, ROWS, APPLY) \
    ROWS(qmDefineGroupSetter, C)             \
    void C::applyGroup() {                   \
        if (fifo_) fifo_->APPLY(*this);      \
    }
/// The row archive of a group class: the stored values read into the members, then one apply.
#define qmDefineGroupArchive(C, ROWS, VERSION, UNIT, LINE) \
    qmDefineRowArchive(C, ROWS, VERSION, UNIT, LINE,       \
                       ROWS(qmReadRow, C) ROWS(qmAssignRow, C) applyGroup();)
/// A group class with its setters, a plain attach and its row archive.
#define qmDefineGroupProperty(C, ROWS, APPLY, VERSION, UNIT, LINE) \
    qmDefineGroupSetters(C, ROWS, APPLY) qmDefinePlainAttach(C)    \
        qmDefineGroupArchive(C, ROWS, VERSION, UNIT, LINE)

/// The driver-backed FIFO's body of a group: the values in row order, converted to doubles, as the
/// group's driver properties (one line beside each group class).
#define qmGroupValue(C, TYPE, name, Name, DEFAULT, RULE, OP, SINCE) static_cast<double>(p.name()),
/// Defines the driver-backed FIFO's APPLY operation of group class C over the driver properties
/// GROUP.
#define qmDefineGroupApply(APPLY, C, ROWS, GROUP)                                     \
    void qc_UnknownAcqFifo::APPLY(C& p) {                                             \
        const double values[] = {ROWS(qmGroupValue, C)};                              \
        static_assert(std::size(values) == std::size(qf_driverPropertyGroups::GROUP), \
                      "one value per driver property of the group");                  \
        writeDriverProperties(qf_driverPropertyGroups::GROUP, values);                \
    }

struct qcDriverPropertyRange;

/// The default of a driver's range as a signed 32-bit integer, truncated toward zero. A default
/// that no 32-bit integer holds after truncation (NaN, an infinity, a value past 32 bits) counts
/// as no range: false, with a line on the debugging channel naming the range.
bool qf_propertyRangeDefaultInt32(const qcDriverPropertyRange& range, q_Int32& value);
