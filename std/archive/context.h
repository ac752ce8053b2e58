/// \file
/// The archive context: an archive's memory of the objects it has stored or loaded (ids, who
/// refers to whom) and the positions of the structures that frame a seekable archive: section
/// headers chaining typed records into lists sorted by id, object reference records for every
/// archived pointer, and the end marker. Links are offsets relative to the record holding them.
#pragma once

#include <ios>
#include <map>
#include <string>
#include <vector>

#include "std/types.h"

class qcArchive;
class qcPersistent;

/// A stream position in memory; none is -1.
using qt_ArchivePos = q_Int64;
constexpr qt_ArchivePos kArchivePosNone = -1;

struct qs_archiveSectionHeader {
    q_Int32 key = 0;
    qt_ArchivePos next = kArchivePosNone;
    qt_ArchivePos previous = kArchivePosNone;
};

struct qs_archiveTypedRecord {
    qs_archiveSectionHeader header;
    q_UInt64 size = 0;
    qt_ArchivePos nested = kArchivePosNone;
    std::string className;
    bool sizeKnown = false;  ///< set once the size field was read
};

struct qs_archiveObjectRef {
    q_Int32 id = 0;
    q_UInt8 kind = 0;
    qt_ArchivePos next = kArchivePosNone;
    qt_ArchivePos previous = kArchivePosNone;
};

class qc_ArchiveContext {
  public:
    explicit qc_ArchiveContext(qcArchive& archive);
    ~qc_ArchiveContext();
    qc_ArchiveContext(const qc_ArchiveContext&) = delete;
    qc_ArchiveContext& operator=(const qc_ArchiveContext&) = delete;

    /// Writes or reads the structures that start a seekable archive.
    void archiveStart();
    /// Completes the archive after its stream buffer was synchronised (the end marker).
    void finish();
    /// Position of the first object reference record after the object table head, or none.
    std::streampos firstObjectRecord();
    qt_ArchivePos objectRecordAfter(qt_ArchivePos record);

    /// Store: a typed record header for a fresh id; load: reads one. Returns the id.
    q_Int32 archiveTypeRecord(std::string& className);
    q_Int32 idAfter(q_Int32 id);
    qt_ArchivePos findTypedRecord(q_Int32 id);
    q_UInt64 peekRecordSize();
    void skipTypedRecord();

    void forgetObject(qcPersistent* object);
    void noteReference(qcPersistent* referrer, qcPersistent* referenced);
    q_Int32 storeObject(qcPersistent* object);
    qcPersistent* loadObject();

    /// Number of objects in this context's tables.
    std::size_t objectCount() const { return entries_.size(); }
    /// Whether this context's tables hold the object.
    bool holds(const qcPersistent* object) const { return entries_.count(object) != 0; }
    q_Int32 idOf(const qcPersistent* object) const;
    qcPersistent* objectOf(q_Int32 id) const;

    qcArchive& archive() const { return archive_; }

    /// Framing state (written by the record functions).
    qt_ArchivePos sectionPos = kArchivePosNone;
    qt_ArchivePos typedListPos = kArchivePosNone;
    qt_ArchivePos objectTablePos = kArchivePosNone;
    qt_ArchivePos endMarkerPos = kArchivePosNone;
    qt_ArchivePos lastTypedPos = kArchivePosNone;
    qt_ArchivePos lastObjectPos = kArchivePosNone;
    q_UInt8 wideSizes = 0;
    q_UInt32 nextId = 1;
    qcPersistent* currentReferrer = nullptr;

  private:
    struct Entry {
        q_Int32 id = 0;
        qcPersistent* object = nullptr;
        std::vector<qcPersistent*> referrers;
        std::vector<qcPersistent*> references;
    };
    void insertEntry(q_Int32 id, qcPersistent* object);
    void registerObject(qcPersistent* object);

    qcArchive& archive_;
    std::map<q_Int32, qcPersistent*> byId_;
    std::map<const qcPersistent*, Entry> entries_;
};

/// An embedded object: its body in place, framed by an embedded object record.
void qf_archiveEmbeddedObject(qc_ArchiveContext& context, qcPersistent& object);
/// A pointer to a persistent object: stored once, referred to afterwards; loading creates it.
void qf_archivePointerRecord(qc_ArchiveContext& context, qcPersistent* stored,
                             qcPersistent** loaded);
/// Takes the object out of every live archive context's tables.
void qf_removeFromArchiveTables(qcPersistent* object);

/// Records (exposed for the tests and the transfer archive).
void qf_archiveSectionHeader(qs_archiveSectionHeader& header, qcArchive& a,
                             const unsigned char* tag);
void qf_archiveTypedRecordHeader(qs_archiveTypedRecord& record, qc_ArchiveContext& context,
                                 qt_ArchivePos insertion);
void qf_archiveObjectRefRecord(qs_archiveObjectRef& record, qc_ArchiveContext& context,
                               qt_ArchivePos insertion);
void qf_archiveClassDescriptor(qc_ArchiveContext& context, std::string& className);
bool qf_findSection(qcArchive& a, q_Int32 key, qt_ArchivePos start, qt_ArchivePos& found);
/// The 128-entry substitution table of stored class names (its own inverse).
unsigned char qf_classNameSubstitute(unsigned char c);
/// Start-up: creates the archive lock unless it exists and arranges for its creation reference to
/// be released at exit.
void qf_initArchiveContexts();
/// Lock references of the archive lock (for the tests).
q_Int32 qf_archiveLockReferences();
