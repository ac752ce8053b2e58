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

#include <tqx/std/types.h>

class qcArchive;
class qcPersistent;

/// A stream position in memory; none is -1.
using qt_ArchivePos = q_Int64;
/// No position.
constexpr qt_ArchivePos kArchivePosNone = -1;

/// The header of a section of a seekable archive: its key and the position of the next.
struct qs_archiveSectionHeader {
    q_Int32 key = 0;                           ///< The id the list is sorted by.
    qt_ArchivePos next = kArchivePosNone;      ///< The next section of the list, or none.
    qt_ArchivePos previous = kArchivePosNone;  ///< The previous section of the list, or none.
};

/// A typed record of a seekable archive: its section header and size.
struct qs_archiveTypedRecord {
    qs_archiveSectionHeader header;          ///< Its place in the typed list; the key is its id.
    q_UInt64 size = 0;                       ///< Bytes from its start to its end.
    qt_ArchivePos nested = kArchivePosNone;  ///< Its first object reference record, or none.
    std::string className;                   ///< The class of the object stored in it.
    bool sizeKnown = false;                  ///< set once the size field was read
};

/// The record of an object reference in a seekable archive.
struct qs_archiveObjectRef {
    q_Int32 id = 0;    ///< The object's id (0: a null pointer).
    q_UInt8 kind = 0;  ///< 1 when the object's typed record follows, 0 for one stored before.
    qt_ArchivePos next = kArchivePosNone;      ///< The next record of the object table, or none.
    qt_ArchivePos previous = kArchivePosNone;  ///< The previous record, or none.
};

/// An archive's memory of the objects it has stored or loaded, and the positions of the structures
/// that frame a seekable archive.
class qc_ArchiveContext {
  public:
    /// A context of `archive`, live until destroyed (qf_removeFromArchiveTables reaches it).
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
    /// Position of the object reference record after the one at `record`, or none.
    qt_ArchivePos objectRecordAfter(qt_ArchivePos record);

    /// Store: a typed record header for a fresh id; load: reads one. Returns the id.
    q_Int32 archiveTypeRecord(std::string& className);
    /// The id of the typed record after `id`'s in the list, or 0 at its end.
    q_Int32 idAfter(q_Int32 id);
    /// Position of the typed record of `id`, or none.
    qt_ArchivePos findTypedRecord(q_Int32 id);
    /// The size of the typed record at the current position, which is read past.
    q_UInt64 peekRecordSize();
    /// Moves past the typed record at the current position (nothing when its size cannot be read).
    void skipTypedRecord();

    /// Takes the object out of this context's tables, with every object that refers to it.
    void forgetObject(qcPersistent* object);
    /// Records that `referrer` refers to `referenced` (both must be in the tables; null: nothing).
    void noteReference(qcPersistent* referrer, qcPersistent* referenced);
    /// Stores the object in a typed record under a fresh id, once: an object stored before answers
    /// its id.
    q_Int32 storeObject(qcPersistent* object);
    /// Creates an object from the typed record at the current position through the registered
    /// factory of its class, and loads its body.
    qcPersistent* loadObject();

    /// Number of objects in this context's tables.
    std::size_t objectCount() const { return entries_.size(); }
    /// Whether this context's tables hold the object.
    bool holds(const qcPersistent* object) const { return entries_.count(object) != 0; }
    /// The object's id, or 0 when the tables do not hold it.
    q_Int32 idOf(const qcPersistent* object) const;
    /// The object of `id`, or null.
    qcPersistent* objectOf(q_Int32 id) const;

    /// The archive of this context.
    qcArchive& archive() const { return archive_; }

    /// Framing state (written by the record functions).
    qt_ArchivePos sectionPos = kArchivePosNone;
    qt_ArchivePos typedListPos = kArchivePosNone;    ///< The head of the typed-record list.
    qt_ArchivePos objectTablePos = kArchivePosNone;  ///< The head of the object table.
    qt_ArchivePos endMarkerPos = kArchivePosNone;    ///< The end marker.
    qt_ArchivePos lastTypedPos = kArchivePosNone;    ///< The last typed record stored.
    qt_ArchivePos lastObjectPos = kArchivePosNone;   ///< The last object reference record.
    q_UInt8 wideSizes = 0;  ///< 1 once a size or link needed 64 bits: later records use them.
    q_UInt32 nextId = 1;    ///< The id of the next object stored.
    qcPersistent* currentReferrer = nullptr;  ///< The object whose body is being archived.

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
/// The header of a typed record; a stored one is linked into the typed list in id order, the
/// search starting at `insertion` (none: the list's head).
void qf_archiveTypedRecordHeader(qs_archiveTypedRecord& record, qc_ArchiveContext& context,
                                 qt_ArchivePos insertion);
/// An object reference record; a stored one goes into the object table after `insertion` (none:
/// the table's head).
void qf_archiveObjectRefRecord(qs_archiveObjectRef& record, qc_ArchiveContext& context,
                               qt_ArchivePos insertion);
/// The class name of a typed record, stored through the substitution table.
void qf_archiveClassDescriptor(qc_ArchiveContext& context, std::string& className);
/// Follows the sorted list from `start` to the section of `key`: true with `found` at it, else
/// false with `found` at the section it would follow (none: the list's head).
bool qf_findSection(qcArchive& a, q_Int32 key, qt_ArchivePos start, qt_ArchivePos& found);
/// The 128-entry substitution table of stored class names (its own inverse).
unsigned char qf_classNameSubstitute(unsigned char c);
/// Lock references of the archive lock (for the tests).
q_Int32 qf_archiveLockReferences();
