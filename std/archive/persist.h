/// \file
/// The persistent-type registry and the object archiving protocol.
///
/// Every persistent class is entered at start-up under its normalized class name with a factory,
/// so that a reader can create an object of a class it knows only by name. Every class level
/// moves its own schema byte and its members once per visited set; the top-level step runs one
/// object's body inside a fresh visited set under the archive-operation mutex.
///
/// Giving a class its archive body (the pattern every persistent class follows):
///   - declare `int archive(qcArchive& a) override;` (qmDeclareException does it for exception
///     classes; qmDeclareArchive for the abstract Errors base of a family);
///   - define it with qmDefineArchiveLevel(X, BASE) when the level has no members of its own (the
///     error families), or with qf_archiveLevel directly:
///       int X::archive(qcArchive& a) {
///           return qf_archiveLevel(a, this, sizeof(X), "X", 0, [&] { Base::archive(a); ... });
///       }
///   - register it from the unit's start-up function with qf_registerPersistentClass\<X>().
/// An X-macro list of a family (X(Class, code, archiveBase)) feeds all three: see
/// std/archive/registry.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <tqx/std/archive/archive.h>
#include <tqx/std/types.h>

class qcMutex;

/// Declares the archive body of a class level (for family bases that are not concrete).
#define qmDeclareArchive \
  public:                \
    int archive(qcArchive& a) override;

// --- Registry ----------------------------------------------------------------------------------

using qf_PersistentFactory = qcPersistent* (*)();

/// One entry of the persistent-type registry: a class name and its factory.
struct qs_PersistentTypeEntry {
    std::string name;
    qf_PersistentFactory factory;
};

/// The persistent-type registry: every persistent class under its normalized name with its factory,
/// entered at start-up, by which archives rebuild objects.
class qcPersistentTypeRegistry {
  public:
    const std::vector<qs_PersistentTypeEntry>& entries() const { return entries_; }
    void append(std::string name, qf_PersistentFactory factory) {
        entries_.push_back({std::move(name), factory});
    }

  private:
    std::vector<qs_PersistentTypeEntry> entries_;
};

/// The process-wide registry, created on first use and destroyed at exit.
qcPersistentTypeRegistry& qf_persistentTypeRegistry();
/// Enters a class under its normalized name (keywords stripped). No check for an equal name.
void qf_registerPersistentType(const std::type_info& type, qf_PersistentFactory factory);
/// The factory registered under `name` (keywords stripped first), or null.
qf_PersistentFactory qf_findPersistentFactory(const qcPersistentTypeRegistry& registry,
                                              const char* name);

template <class T>
qcPersistent* qf_persistentFactory() {
    return new T();
}
template <class T>
void qf_registerPersistentClass() {
    qf_registerPersistentType(typeid(T), &qf_persistentFactory<T>);
}

// --- Visited sets and the top-level step -------------------------------------------------------

/// Whether (object, class size) was archived in the current step. Outside a top-level step there
/// is no current set: the answer is false.
bool qf_archiveVisited(const void* object, std::size_t classSize);
/// Adds the pair to the current set; outside a top-level step it does nothing.
void qf_archiveMarkVisited(const void* object, std::size_t classSize);
/// Number of visited sets under way on this thread (0 between steps).
std::size_t qf_archiveVisitedSetCount();

/// The top-level archive step: prepare-load hook (loading with `prepare` set), then the body in a
/// fresh visited set under the archive-operation mutex. Any exception leaves the head set removed
/// and the mutex free.
void qf_archiveObjectBody(qcPersistent& object, qcArchive& a, bool prepare);
/// The archive-operation mutex: one process-wide qcMutex held for the whole of every top-level
/// archive step, so at most one thread archives objects at a time; its owner re-enters it for
/// nested steps. A thread being stopped leaves its wait with qc_Resource::BrokenLock.
qcMutex* qf_archiveOperationMutex();
void qf_archivePersistentPointer(qcArchive& a, qcPersistent* stored, qcPersistent** loaded);

/// A schema byte: written as 0; on loading another value throws UnknownVersion naming `file`
/// and `line`.
inline void qf_archiveVersionByte(qcArchive& a, const char* file, q_UInt32 line) {
    q_UInt8 version = 0;
    a.archiveUInt8(version);
    if (version != 0) throw qcArchive::UnknownVersion(file, line);
}

/// One class level of an archive body: visited check (1: already done), schema byte 0, the rest,
/// mark.
template <class Rest>
int qf_archiveLevel(qcArchive& a, const void* self, std::size_t classSize, const char* file,
                    q_UInt32 line, Rest&& rest) {
    if (qf_archiveVisited(self, classSize)) return 1;
    qf_archiveVersionByte(a, file, line);
    rest();
    qf_archiveMarkVisited(self, classSize);
    return 0;
}

/// The body of a class level that moves nothing but its schema byte and its base part. The level
/// names itself (class name, line 0) when its schema byte is unknown.
#define qmDefineArchiveLevel(X, BASE)                                                 \
    int X::archive(qcArchive& a) {                                                    \
        return qf_archiveLevel(a, this, sizeof(X), #X, 0, [&] { BASE::archive(a); }); \
    }

/// From an X-macro list of exception classes X(Class, code, archiveBase): body and registration.
#define qmDefineErrorArchive(X, CODE, BASE) qmDefineArchiveLevel(X, BASE)
#define qmRegisterPersistentClass(X, ...) qf_registerPersistentClass<X>();
