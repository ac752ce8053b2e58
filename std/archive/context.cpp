/*
 * Writes and reads the records in which an archive keeps persistent objects: typed records with
 * class, size and id, and object reference records for pointers. A pointer goes through
 * qf_archivePointerRecord to storeObject or loadObject, which handle one typed record and run the
 * object's body; pointers inside that body come back the same way. In a seekable archive both
 * record kinds form linked lists of relative offsets, which archiveStart must begin before the
 * first object, and a record's size is patched in after its body. The contexts share one live list
 * and one counted lock.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/context.h>
#include <tqx/std/archive/internal/oplock.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/classname.h>
#include <tqx/std/resource.h>
#include <tqx/std/startup/internal/rows.h>

// Errors of the record code name this unit and fixed lines that stored archives report.
#define qmArchutil(X, LINE) qcArchive::X("archutil", LINE)

namespace {

constexpr unsigned char kSectionTag[4] = {0x61, 0x13, 0x4D, 0x6B};
constexpr unsigned char kTypedTag[4] = {0x6F, 0x8B, 0x68, 0x44};
// Marks a typed record that was written with 32-bit fields and grew afterwards: its form byte
// still says 0, but its size is 64 bits wide and its nested offset sits in its last 8 bytes.
constexpr unsigned char kTypedTagWide[4] = {0x6F, 0x8B, 0x68, 0x45};
constexpr unsigned char kObjectTag[4] = {0x4F, 0xE5, 0x70, 0x54};
// Used on two neighbours: with form 0 on a record whose next link was widened over its previous
// link, and with form 1 on the record after it, which keeps the lost link.
constexpr unsigned char kObjectTagWide[4] = {0x4F, 0xE5, 0x70, 0x55};
constexpr unsigned char kEmbeddedTag[4] = {0xF1, 0x66, 0x4B, 0xDF};
// Written in place of an empty class name, so that there is a first character to carry the 0x80
// mark; loading turns it back into an empty name.
constexpr const char* kEmptyName = "$nt";

// --- The archive lock ---------------------------------------------------------------------
// A re-entrant critical section created on first use (or by the start-up step) and deleted when
// its last reference goes; its creation is a reference of its own, which the at-exit step
// releases. Counting, creation, publication and deletion happen under one guard that is never
// destroyed, so no thread can see a half-made section or one being deleted.
std::mutex& lockGuard() {
    static std::mutex* guard = new std::mutex;
    return *guard;
}
// Null while gReferences is 0; both change only under lockGuard().
qcCriticalSection* gSection = nullptr;
q_Int32 gReferences = 0;
// The living contexts. The first constructor creates the list and the last destructor deletes it;
// it is read and changed only under an ArchiveLock.
std::vector<qc_ArchiveContext*>* gLive = nullptr;

// Takes one reference.
qcCriticalSection* acquireLock() {
    std::lock_guard<std::mutex> g(lockGuard());
    // The call that creates the section leaves the count at 2, one for the caller and one for the
    // section itself; a second caller makes it 3.
    ++gReferences;
    if (!gSection) {
        try {
            gSection = new qcCriticalSection;
        } catch (...) {
            // Takes the count back, so that a failed creation leaves it at 0 and the next call
            // tries again.
            --gReferences;
            throw;
        }
        ++gReferences;  // the section's own reference
    }
    return gSection;
}
// Releases one reference; answers whether that deleted the section.
bool releaseLock() {
    std::lock_guard<std::mutex> g(lockGuard());
    // As long as the creation reference is there, a matched acquire and release cannot bring the
    // count to 0, so the section survives between uses.
    if (--gReferences != 0) return false;
    delete gSection;
    gSection = nullptr;
    return true;
}

// At exit: the creation reference goes. With no context and no registered object left, the
// section goes with it.
void releaseCreationReference() {
    if (releaseLock()) tqx::startup::trace("archive lock deleted");
}

// Holds the section for a scope. The counted reference keeps the section from being deleted while
// a thread is inside it or waits for it, and because the section is re-entrant, methods that take
// the lock can call each other.
class ArchiveLock {
  public:
    ArchiveLock() : section_(acquireLock()) { section_->enter(); }
    ~ArchiveLock() {
        // Leaves before releasing: the release may delete the section.
        section_->leave();
        releaseLock();
    }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

  private:
    qcCriticalSection* section_;
};

// --- Positions ----------------------------------------------------------------------------

qt_ArchivePos here(qcArchive& a) {
    // Works on archives that cannot seek as well, since tell is the one positioning operation that
    // does not throw there.
    std::streampos p;
    a.tell(p);
    return std::streamoff(p);
}
void seekTo(qcArchive& a, qt_ArchivePos p) {
    a.seek(std::streampos(std::streamoff(p)));
}

// Links are stored relative to the record that holds them, with 0 for none, which is free because
// no record links to itself. From a record at 420, the target 500 is stored as 80; the way back is
// -80.
q_Int64 relative(qt_ArchivePos target, qt_ArchivePos base) {
    return target == kArchivePosNone ? 0 : target - base;
}
// A link read from the stream: 0 is none; anything that leaves the stream's range is bad content.
qt_ArchivePos resolve(qt_ArchivePos base, q_Int64 offset, int line) {
    if (offset == 0) return kArchivePosNone;
    qt_ArchivePos r = 0;
    // The inverse of relative(): base 420 and offset -80 give 340, while base 50 and offset -80
    // would give -30 and throw. `line` is only the number the error reports.
    if (__builtin_add_overflow(base, offset, &r) || r < 0) throw qmArchutil(BadContent, line);
    return r;
}

// Moves to the end of the record at `start` that is `size` bytes long (0: no move). A size from
// the stream that does not fit a forward seek is bad content.
void seekPastRecord(qcArchive& a, qt_ArchivePos start, q_UInt64 size) {
    if (size == 0) return;
    // The size is unsigned but offsets are signed; without this test a size above the signed
    // maximum would turn negative in the cast and point backwards.
    if (size > static_cast<q_UInt64>(std::numeric_limits<q_Int64>::max()))
        throw qmArchutil(BadContent, 668);
    seekTo(a, resolve(start, static_cast<q_Int64>(size), 668));
}

// Switches the archive's direction for a look-up and restores direction and position after it,
// also when an error passes through.
class ModeScope {
  public:
    // The position is taken before the switch, because tell answers for the read or the write side
    // depending on the direction. Some users read on at once without a seek, so they rely on
    // setMode keeping the position.
    ModeScope(qcArchive& a, q_UInt32 mode) : a_(a), mode_(a.mode()), pos_(here(a)) {
        if (mode_ != mode) a_.setMode(mode);
    }
    ~ModeScope() {
        try {
            // Direction first, then position: a seek moves the side that belongs to the current
            // direction, so the other order would leave the restored side where the look-up put
            // it.
            if (a_.mode() != mode_) a_.setMode(mode_);
            seekTo(a_, pos_);
        } catch (const qcException&) {
            // The look-up's own error is the one that matters.
        }
    }

  private:
    qcArchive& a_;
    q_UInt32 mode_;
    qt_ArchivePos pos_;
};

// Copies each byte first, since the archive operations take a reference they could also load into.
void writeTag(qcArchive& a, const unsigned char* tag) {
    for (int i = 0; i < 4; ++i) {
        q_UInt8 b = tag[i];
        a.archiveUInt8(b);
    }
}
// This and the helpers below take the value by copy so that constants and expressions can be
// passed. They are for storing only; when loading, the value read would be lost.
void writeU32(qcArchive& a, q_UInt32 v) {
    a.archiveUInt32(v);
}
void writeI64(qcArchive& a, q_Int64 v) {
    a.archiveInt64(v);
}
void writeHalves(qcArchive& a, q_Int64 v, bool high) {
    // The unsigned cast keeps the shift free of sign bits. For -80 the low half is 0xFFFFFFB0 and
    // the high half 0xFFFFFFFF.
    writeU32(a, static_cast<q_UInt32>(static_cast<q_UInt64>(v) >> (high ? 32 : 0)));
}
q_UInt8 readU8(qcArchive& a) {
    q_UInt8 v = 0;
    a.archiveUInt8(v);
    return v;
}

}  // namespace

// On a fresh start the count goes 0, 2, 1, so the section then outlives times without a context or
// a registered object, until the at-exit step gives up the last reference.
void qf_initArchiveContexts() {
    // Whoever creates the section takes its creation reference, so this step's own reference
    // goes again at once.
    acquireLock();
    releaseLock();
    tqx::startup::registerAtExit(&releaseCreationReference);
}

// A snapshot: another thread may change the count as soon as the guard is released.
q_Int32 qf_archiveLockReferences() {
    std::lock_guard<std::mutex> g(lockGuard());
    return gReferences;
}

// Mirrors the printable characters and leaves control characters and 0x7F as they are, after
// dropping the top bit. It is its own inverse, so storing and loading share it: 'A' (0x41) becomes
// 0x5D, and 0x5D becomes 0x41 again.
unsigned char qf_classNameSubstitute(unsigned char c) {
    c &= 0x7F;
    return c >= 0x20 && c <= 0x7E ? static_cast<unsigned char>(0x9E - c) : c;
}

// --- Section headers ------------------------------------------------------------------------

void qf_archiveSectionHeader(qs_archiveSectionHeader& h, qcArchive& a, const unsigned char* tag) {
    // A header takes 26 bytes: tag at 0, version at 4, key at 5, the low halves of next and
    // previous at 9 and 13, their high halves at 17 and 21, and a reserved byte at 25. Other code
    // here counts on these offsets, so a change of layout must change it too.
    const qt_ArchivePos start = here(a);
    if (a.isStoring()) {
        // With a null tag the four bytes already in the stream stay, which is how links are
        // rewritten without knowing the tag's form. The skip is a seek, so this needs a seekable
        // archive.
        if (tag)
            writeTag(a, tag);
        else
            a.skipUInt32();
        q_UInt8 version = 0;
        q_Int32 key = h.key;
        a.archiveUInt8(version).archiveInt32(key);
        const q_Int64 n = relative(h.next, start), p = relative(h.previous, start);
        writeHalves(a, n, false);
        writeHalves(a, p, false);
        writeHalves(a, n, true);
        writeHalves(a, p, true);
        q_UInt8 reserved = 0;
        a.archiveUInt8(reserved);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const q_UInt8 b = readU8(a);
        // A null tag accepts whatever is there. The reported line tells which byte differed: 363
        // for the first, 369 for the fourth.
        if (tag && b != tag[i]) throw qmArchutil(BadContent, 363 + 2 * i);
    }
    if (readU8(a) != 0) throw qmArchutil(UnknownVersion, 373);
    q_UInt32 nl = 0, pl = 0, nh = 0, ph = 0;
    a.archiveInt32(h.key).archiveUInt32(nl).archiveUInt32(pl).archiveUInt32(nh).archiveUInt32(ph);
    readU8(a);
    // Joins the halves as unsigned and then reads the result as signed: 0xFFFFFFFF and 0xFFFFFFB0
    // give -80. A link that would lead before the start of the stream throws.
    h.next = resolve(start, static_cast<q_Int64>(static_cast<q_UInt64>(nh) << 32 | nl), 373);
    h.previous = resolve(start, static_cast<q_Int64>(static_cast<q_UInt64>(ph) << 32 | pl), 373);
}

namespace {
// The archive must be loading: in the storing direction the same call would write a default header
// over the one at `p`. The position ends up behind the header, so callers wrap this in a
// ModeScope.
qs_archiveSectionHeader readHeaderAt(qcArchive& a, qt_ArchivePos p) {
    seekTo(a, p);
    qs_archiveSectionHeader h;
    qf_archiveSectionHeader(h, a, nullptr);
    return h;
}
}  // namespace

// Walks follow links only inside the stream, treat none as the end and stop on a cycle.
bool qf_findSection(qcArchive& a, q_Int32 key, qt_ArchivePos start, qt_ArchivePos& found) {
    // Walks a list sorted by key from `start` towards `key`. When the key is missing, `found` is
    // the section it would follow: with keys 1, 2 and 5 behind the head, looking for 3 from the
    // head or from 5 answers false and the position of 2. Position and direction are as before on
    // return.
    ModeScope scope(a, qcArchive::load);
    found = kArchivePosNone;
    qs_archiveSectionHeader cur = readHeaderAt(a, start);
    if (cur.key == key) {
        found = start;
        return true;
    }
    std::set<qt_ArchivePos> seen{start};
    qt_ArchivePos candidate = start;
    // The direction is chosen once, from the starting section; the order of the keys makes turning
    // round unnecessary.
    const bool forward = key > cur.key;
    for (;;) {
        const qt_ArchivePos p = forward ? cur.next : cur.previous;
        if (p == kArchivePosNone) break;
        if (!seen.insert(p).second) throw qmArchutil(BadContent, 475);
        const qs_archiveSectionHeader n = readHeaderAt(a, p);
        if (n.key == key) {
            found = p;
            return true;
        }
        // The key has been passed. Going forward, the section before this one is the place and
        // already the candidate; going backward, this one is the first with a smaller key.
        if (forward ? n.key > key : n.key < key) {
            if (!forward) candidate = p;
            break;
        }
        candidate = p;
        cur = n;
    }
    // A candidate without a previous link is the head of the list, which is reported as none;
    // linkSection then puts its own `head` in.
    if (readHeaderAt(a, candidate).previous != kArchivePosNone) found = candidate;
    return false;
}

namespace {

// Overwrites one link of the header at `at`: `skip` is 9 for next and 13 for previous. The halves
// are not adjacent, so the other link's low half is stepped over between them. The position is
// left inside the header; the caller has to move on.
void writeNextOrPrevious(qcArchive& a, qt_ArchivePos at, q_Int64 value, int skip) {
    seekTo(a, at);
    a.seekRelative(skip, std::ios_base::cur);
    writeHalves(a, value, false);
    a.skipUInt32();
    writeHalves(a, value, true);
}

// Puts the section at the current position, already written with its key, into the sorted list.
// With key 1 at 100 and key 3 at 300, a new key 2 at 500 gets next -200 and previous -400, the one
// at 100 gets next 400 and the one at 300 gets previous 200. The look-ups load, the rewriting
// stores.
void linkSection(qcArchive& a, qt_ArchivePos listStart, qt_ArchivePos head) {
    const qt_ArchivePos p = here(a);
    qs_archiveSectionHeader h;
    qt_ArchivePos predecessor = kArchivePosNone, successor = kArchivePosNone;
    {
        ModeScope scope(a, qcArchive::load);
        h = readHeaderAt(a, p);
        // A section with key 0 is not linked; ModeScope still puts the position back.
        if (h.key == 0) return;
        qt_ArchivePos at = kArchivePosNone;
        // Keys are unique in a list; on a miss `at` holds the predecessor or none.
        if (qf_findSection(a, h.key, listStart, at)) throw qmArchutil(Duplicate, 481);
        predecessor = at == kArchivePosNone ? head : at;
        if (predecessor != kArchivePosNone) successor = readHeaderAt(a, predecessor).next;
    }
    seekTo(a, p);
    h.next = successor;
    h.previous = predecessor;
    // The null tag keeps the tag that the caller wrote.
    qf_archiveSectionHeader(h, a, nullptr);
    if (predecessor != kArchivePosNone) writeNextOrPrevious(a, predecessor, p - predecessor, 9);
    if (successor != kArchivePosNone) writeNextOrPrevious(a, successor, p - successor, 13);
}

// Joins the neighbours of the section at the current position, which must have been written
// already; its own links stay as they were. Zeros in place of the tag make a later attempt to read
// it as a typed record fail with BadContent.
void unlinkSection(qcArchive& a, bool blankTag) {
    const qt_ArchivePos p = here(a);
    qs_archiveSectionHeader h;
    {
        ModeScope scope(a, qcArchive::load);
        h = readHeaderAt(a, p);
    }
    if (blankTag) {
        seekTo(a, p);
        const unsigned char zeros[4] = {0, 0, 0, 0};
        writeTag(a, zeros);
    }
    if (h.previous != kArchivePosNone)
        writeNextOrPrevious(a, h.previous, relative(h.next, h.previous), 9);
    if (h.next != kArchivePosNone) writeNextOrPrevious(a, h.next, relative(h.previous, h.next), 13);
}

}  // namespace

// --- Class descriptor and typed records -----------------------------------------------------

void qf_archiveClassDescriptor(qc_ArchiveContext& context, std::string& className) {
    qcArchive& a = context.archive();
    if (a.isStoring()) {
        // The descriptor is two zero bytes, the name as a narrow string and a 16-bit zero.
        std::string name = className.empty() ? kEmptyName : className;
        for (char& c : name)
            c = static_cast<char>(qf_classNameSubstitute(static_cast<unsigned char>(c)));
        // The top bit of the first character tells the loader that the name was substituted. '$'
        // (0x24) becomes 0x7A and is stored as 0xFA; loading drops the bit and gets 0x24 back.
        // Names without the mark are taken as they stand.
        name[0] = static_cast<char>(name[0] | 0x80);
        q_UInt8 zero = 0;
        q_UInt16 tail = 0;
        a.archiveUInt8(zero).archiveUInt8(zero).archiveNarrowString(name).archiveUInt16(tail);
        return;
    }
    q_UInt8 b0 = 0, b1 = 0;
    q_UInt16 tail = 0;
    std::string name;
    a.archiveUInt8(b0).archiveUInt8(b1).archiveNarrowString(name).archiveUInt16(tail);
    if (b0 != 0) throw qmArchutil(UnknownVersion, 2096);
    if (b1 != 0) throw qmArchutil(UnknownVersion, 2101);
    if (tail != 0) throw qmArchutil(BadFile, 2105);
    if (!name.empty() && (static_cast<unsigned char>(name[0]) & 0x80)) {
        for (char& c : name)
            c = static_cast<char>(qf_classNameSubstitute(static_cast<unsigned char>(c)));
    }
    // A nameless record has no class to look up, so it leaves before the registry check, which the
    // other names must pass.
    if (name == kEmptyName) {
        className.clear();
        return;
    }
    // Older archives spell the 8-bit template argument with the library's basic-type name.
    const std::size_t old = name.find("<q_UInt8>");
    if (name.size() > 8 && old != std::string::npos) name = name.substr(0, old) + "<unsigned char>";
    className = name;
    // The name is handed out before this check, so it is filled in even when the check throws.
    if (!qf_findPersistentFactory(qf_persistentTypeRegistry(), name.c_str()))
        throw qcArchive::UnknownType(name.c_str(), "archutil", 2134);
}

// A typed record starts with a 26-byte section header whose key is the object's id, then a form
// byte, the size, the offset of the first nested reference record and the class descriptor. Size
// and offset take 4 bytes each in form 0 and 8 in form 1. When storing, they are provisional until
// finishTypedRecord patches them. `insertion` is where the search for the record's place in the
// list starts.
void qf_archiveTypedRecordHeader(qs_archiveTypedRecord& r, qc_ArchiveContext& context,
                                 qt_ArchivePos insertion) {
    qcArchive& a = context.archive();
    const qt_ArchivePos start = here(a);
    if (a.isStoring()) {
        qf_archiveSectionHeader(r.header, a, kTypedTag);
        // Once one record has outgrown 32 bits, wideSizes is set and later records are written in
        // the wide form from the start.
        q_UInt8 form = context.wideSizes;
        a.archiveUInt8(form);
        if (form) {
            q_UInt64 size = r.size;
            a.archiveUInt64(size);
            writeI64(a, relative(r.nested, start));
        } else {
            writeU32(a, static_cast<q_UInt32>(r.size));
            writeU32(a, static_cast<q_UInt32>(relative(r.nested, start)));
        }
        qf_archiveClassDescriptor(context, r.className);
        // Linking goes back to the neighbours, so it is done only where seeking works. The
        // position returns to the end of the header because the body is written next.
        if (a.seekable()) {
            const qt_ArchivePos end = here(a);
            if (insertion == kArchivePosNone) insertion = context.typedListPos;
            seekTo(a, start);
            linkSection(a, insertion, context.typedListPos);
            seekTo(a, end);
        }
        return;
    }
    bool rewritten = false;
    try {
        qf_archiveSectionHeader(r.header, a, kTypedTag);
    } catch (const qcArchive::BadContent&) {
        // The second attempt must read the tag from its start again, which needs a seek; without
        // one the first error stands.
        if (!a.seekable()) throw;
        seekTo(a, start);
        qf_archiveSectionHeader(r.header, a, kTypedTagWide);
        rewritten = true;
    }
    const q_UInt8 form = readU8(a);
    if (form > 1) throw qmArchutil(UnknownVersion, 663);
    q_Int64 nested = 0;
    // In a grown record the 64-bit size covers the 8 bytes that held the 32-bit size and offset,
    // so the class descriptor begins at the same place.
    if (form == 1 || rewritten) {
        a.archiveUInt64(r.size);
        // Set as soon as the size is read: peekRecordSize and skipTypedRecord use the size even if
        // the class name fails further on.
        r.sizeKnown = true;
        if (form == 1) {
            a.archiveInt64(nested);
        } else {
            // The offset moved to the record's last 8 bytes when it grew.
            if (r.size < 8) throw qmArchutil(BadContent, 668);
            const qt_ArchivePos back = here(a);
            // The nested offset is the last thing in a grown record: start 1000 and size
            // 5000000008 put it at 5000001000.
            seekTo(a, resolve(start, static_cast<q_Int64>(r.size - 8), 668));
            a.archiveInt64(nested);
            seekTo(a, back);
        }
    } else {
        q_UInt32 size = 0;
        q_Int32 off = 0;
        a.archiveUInt32(size);
        r.size = size;
        r.sizeKnown = true;
        a.archiveInt32(off);
        nested = off;
    }
    r.nested = resolve(start, nested, 668);
    qf_archiveClassDescriptor(context, r.className);
}

namespace {

// Rewrites the size fields of the typed record at the current position; returns the size it
// has afterwards (8 more when it had to grow into the 64-bit form).
q_UInt64 patchTypedRecordSize(qc_ArchiveContext& context, q_UInt64 size, q_Int64 nested) {
    qcArchive& a = context.archive();
    const qt_ArchivePos start = here(a);
    q_UInt8 form = 0;
    qt_ArchivePos fields = 0;
    {
        ModeScope scope(a, qcArchive::load);
        qs_archiveSectionHeader h;
        qf_archiveSectionHeader(h, a, nullptr);
        form = readU8(a);
        // The size field begins here, right behind the form byte; the header is read with a null
        // tag, so a grown or a plain record is accepted.
        fields = here(a);
    }
    seekTo(a, fields);
    // A wide record has room for whatever comes, so its fields are simply overwritten.
    if (form == 1) {
        a.archiveUInt64(size);
        writeI64(a, nested);
        return size;
    }
    // The size is stored unsigned and the offset signed, so they have different limits. If one of
    // them does not fit, the record grows.
    if (size < (q_UInt64(1) << 32) && nested > -(q_Int64(1) << 31) && nested < (q_Int64(1) << 31)) {
        writeU32(a, static_cast<q_UInt32>(size));
        writeU32(a, static_cast<q_UInt32>(nested));
        return size;
    }
    // The body cannot move, so the record grows at its end. A body ending at 5000001000 in a
    // record from 1000 makes the size 5000000000; 5000000008 is stored and the offset goes to
    // 5000001000. The form byte stays 0, and together with the changed tag it tells the loader
    // about this layout.
    context.wideSizes = 1;
    seekTo(a, start);
    writeTag(a, kTypedTagWide);
    size += 8;
    seekTo(a, fields);
    a.archiveUInt64(size);
    seekTo(a, start + static_cast<q_Int64>(size) - 8);
    writeI64(a, nested);
    return size;
}

// Sets the next offset of the object reference record at the current position to `target`.
// Returns true when the record had to be rewritten in the 64-bit form; `formerPrevious` then
// holds the record's previous link.
bool linkObjectRefRecord(qcArchive& a, qt_ArchivePos target, qt_ArchivePos& formerPrevious) {
    // A reference record has its tag at 0, form at 4, id at 5, kind at 9 and next at 10; previous
    // follows at 14 in the 32-bit form and at 18 in the 64-bit form. The look-up below steps
    // through these fields.
    const qt_ArchivePos t = here(a);
    q_UInt8 form = 0;
    q_Int32 previous32 = 0;
    {
        ModeScope scope(a, qcArchive::load);
        a.skipUInt32();
        form = readU8(a);
        a.skipUInt32();
        a.skipByte();
        // Only a 32-bit record can lose its previous link below, so only then is it read.
        if (form == 0) {
            a.skipUInt32();
            a.archiveInt32(previous32);
        }
    }
    const q_Int64 off = target - t;
    seekTo(a, t + 10);
    if (form == 1) {
        writeI64(a, off);
        return false;
    }
    if (off > -(q_Int64(1) << 31) && off < (q_Int64(1) << 31)) {
        writeU32(a, static_cast<q_UInt32>(off));
        return false;
    }
    // The 64-bit next link written at 10 also covers the 32-bit previous link at 14, so that link
    // is saved first and the caller stores it in the following record.
    formerPrevious = resolve(t, previous32, 935);
    seekTo(a, t);
    writeTag(a, kObjectTagWide);
    seekTo(a, t + 10);
    writeI64(a, off);
    return true;
}

}  // namespace

// Storing appends the record to the list: it becomes the next of the record at `insertion` and
// notes its own position in lastObjectPos. Loading gives absolute positions for both links,
// whichever of the three layouts the record has. Archives that cannot seek store no links.
void qf_archiveObjectRefRecord(qs_archiveObjectRef& r, qc_ArchiveContext& context,
                               qt_ArchivePos insertion) {
    qcArchive& a = context.archive();
    const qt_ArchivePos start = here(a);
    if (a.isStoring()) {
        // Without a predecessor the record follows the table head. The head itself, recognised by
        // its position, stays without one.
        if (insertion == kArchivePosNone && start != context.objectTablePos)
            insertion = context.objectTablePos;
        r.next = kArchivePosNone;
        r.previous = insertion;
        bool rewritten = false;
        if (insertion != kArchivePosNone && a.seekable()) {
            seekTo(a, insertion);
            qt_ArchivePos formerPrevious = kArchivePosNone;
            rewritten = linkObjectRefRecord(a, start, formerPrevious);
            seekTo(a, start);
            // The table head does not get here, so lastObjectPos stays none until a real reference
            // record is written; finish() depends on that.
            context.lastObjectPos = start;
            if (rewritten) {
                context.wideSizes = 1;
                // Instead of its true predecessor the record carries the link that the predecessor
                // just lost; loading works both out again.
                r.previous = formerPrevious;
            }
        } else if (!a.seekable()) {
            r.previous = kArchivePosNone;
        }
        writeTag(a, rewritten ? kObjectTagWide : kObjectTag);
        // Read after the link step, which may have set wideSizes: the record behind a rewritten
        // one is therefore in form 1, and there is room for the link it carries.
        q_UInt8 form = context.wideSizes;
        a.archiveUInt8(form).archiveInt32(r.id).archiveUInt8(r.kind);
        if (form) {
            writeI64(a, relative(r.next, start));
            writeI64(a, relative(r.previous, start));
        } else {
            writeU32(a, static_cast<q_UInt32>(relative(r.next, start)));
            writeU32(a, static_cast<q_UInt32>(relative(r.previous, start)));
        }
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (readU8(a) != kObjectTag[i]) throw qmArchutil(BadContent, 923 + 2 * i);
    }
    const q_UInt8 last = readU8(a);
    // The last tag byte may have either value; with the form byte it decides how the links are
    // read.
    if (last != 0x54 && last != 0x55) throw qmArchutil(BadContent, 932);
    const q_UInt8 form = readU8(a);
    if (form > 1) throw qmArchutil(UnknownVersion, 935);
    a.archiveInt32(r.id).archiveUInt8(r.kind);
    q_Int64 next = 0, previous = 0;
    if (form == 1) {
        a.archiveInt64(next).archiveInt64(previous);
    } else if (last == 0x54) {
        q_Int32 n = 0, p = 0;
        a.archiveInt32(n).archiveInt32(p);
        next = n;
        previous = p;
    } else {
        // A wide tag with form 0 is a rewritten record: its 8 link bytes hold next alone, and
        // previous is fetched below.
        a.archiveInt64(next);
    }
    r.next = resolve(start, next, 935);
    r.previous = resolve(start, previous, 935);
    if (!a.seekable() || last != 0x55) return;
    const qt_ArchivePos back = here(a);
    if (form == 0 && r.next != kArchivePosNone) {
        // A rewritten record keeps its previous link in the record that follows it.
        seekTo(a, r.next + 18);
        // The following record is in the 64-bit form, so its second link lies 18 bytes in. The
        // offset counts from that record, not from this one.
        a.archiveInt64(previous);
        r.previous = resolve(r.next, previous, 935);
    } else if (form == 1) {
        // The record after a rewrite: its previous is the rewritten record, the next link of the
        // record it designates (the table head when none).
        const qt_ArchivePos before =
            r.previous == kArchivePosNone ? context.objectTablePos : r.previous;
        // The rewritten record had no previous link, so it was the table head, and the head is
        // this record's predecessor.
        if (r.previous == kArchivePosNone) {
            r.previous = before;
        } else {
            // `before` is the record ahead of the rewritten one. Its next link leads to the
            // rewritten record, which is the predecessor wanted here; the form byte at 4 gives the
            // width of the link at 10.
            seekTo(a, before + 4);
            const q_UInt8 f = readU8(a);
            seekTo(a, before + 10);
            q_Int64 n = 0;
            if (f == 1) {
                a.archiveInt64(n);
            } else {
                q_Int32 n32 = 0;
                a.archiveInt32(n32);
                n = n32;
            }
            r.previous = resolve(before, n, 935);
        }
    }
    seekTo(a, back);
}

namespace {

// After a typed record's body: patch its size and nested-reference offset, move to its end.
void finishTypedRecord(qc_ArchiveContext& context, qt_ArchivePos start, qt_ArchivePos lastBefore) {
    qcArchive& a = context.archive();
    const qt_ArchivePos end = here(a);
    q_Int64 nested = 0;
    // A changed lastObjectPos means that the body wrote reference records. The first of them
    // follows the last one from before the body, or the table head if there was none; its offset
    // goes into the typed record.
    if (context.lastObjectPos != lastBefore) {
        const qt_ArchivePos first =
            lastBefore == kArchivePosNone
                ? static_cast<qt_ArchivePos>(std::streamoff(context.firstObjectRecord()))
                : context.objectRecordAfter(lastBefore);
        nested = relative(first, start);
    }
    seekTo(a, start);
    const q_UInt64 size = patchTypedRecordSize(context, static_cast<q_UInt64>(end - start), nested);
    // The patched size includes the 8 bytes of a grown record, so the next write starts behind
    // them.
    seekTo(a, start + static_cast<q_Int64>(size));
}

}  // namespace

// --- The context ----------------------------------------------------------------------------

qc_ArchiveContext::qc_ArchiveContext(qcArchive& archive) : archive_(archive) {
    acquireLock();  // kept for the context's lifetime
    ArchiveLock lock;
    if (!gLive) gLive = new std::vector<qc_ArchiveContext*>;
    gLive->push_back(this);
}

// Drops the objects still held, from the other live contexts too, but deletes none of them. Each
// round starts again at the first entry, because forgetting an object also removes those that
// refer to it. The direct forgetObject is for an entry that is still there after the general
// removal, so that the loop moves on.
qc_ArchiveContext::~qc_ArchiveContext() {
    {
        ArchiveLock lock;
        while (!entries_.empty()) {
            qcPersistent* first = entries_.begin()->second.object;
            qf_removeFromArchiveTables(first);
            if (!entries_.empty() && entries_.begin()->second.object == first) forgetObject(first);
        }
        gLive->erase(std::remove(gLive->begin(), gLive->end(), this), gLive->end());
        if (gLive->empty()) {
            delete gLive;
            gLive = nullptr;
        }
    }
    // Gives back the reference that the constructor took for the context's lifetime.
    releaseLock();
}

// Answers 0 for an object that is not held; pointer records read an id of 0 as null.
q_Int32 qc_ArchiveContext::idOf(const qcPersistent* object) const {
    auto it = entries_.find(object);
    return it == entries_.end() ? 0 : it->second.id;
}

qcPersistent* qc_ArchiveContext::objectOf(q_Int32 id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

// Runs in both directions and fixes the order: section header, head of the typed-record list, head
// of the object table, end marker. Each position is noted before its record is handled, because
// writing a head already uses it: typedListPos is the place to link from, and objectTablePos tells
// the table head from an ordinary record.
void qc_ArchiveContext::archiveStart() {
    qcArchive& a = archive_;
    sectionPos = here(a);
    qs_archiveSectionHeader section;
    qf_archiveSectionHeader(section, a, kSectionTag);
    typedListPos = here(a);
    qs_archiveTypedRecord head;
    qf_archiveTypedRecordHeader(head, *this, kArchivePosNone);
    objectTablePos = here(a);
    qs_archiveObjectRef table;
    qf_archiveObjectRefRecord(table, *this, kArchivePosNone);
    endMarkerPos = here(a);
    q_UInt32 marker = 0xFFFFFFFF;
    // Storing leaves the marker set until finish() clears it; when loading, the value is read but
    // not examined.
    a.archiveUInt32(marker);
}

// Clears the end marker once at least one reference record has been linked; without one, or
// without the structures of archiveStart, nothing is written. ModeScope lets this work while the
// archive is loading as well.
void qc_ArchiveContext::finish() {
    if (lastObjectPos == kArchivePosNone || endMarkerPos == kArchivePosNone) return;
    ModeScope scope(archive_, qcArchive::store);
    seekTo(archive_, endMarkerPos);
    writeU32(archive_, 0);
}

// Skips the table head, which stands for no pointer. Answers -1 when archiveStart has not run.
std::streampos qc_ArchiveContext::firstObjectRecord() {
    if (objectTablePos == kArchivePosNone) return std::streampos(std::streamoff(-1));
    return std::streampos(std::streamoff(objectRecordAfter(objectTablePos)));
}

// Reads the whole record, since where and how wide the next link is depends on its tag and form.
// Direction and position are restored.
qt_ArchivePos qc_ArchiveContext::objectRecordAfter(qt_ArchivePos record) {
    ModeScope scope(archive_, qcArchive::load);
    seekTo(archive_, record);
    qs_archiveObjectRef r;
    qf_archiveObjectRefRecord(r, *this, kArchivePosNone);
    return r.next;
}

// Storing takes the next id and writes the header with it; loading answers the id and class name
// found in the stream. A caller that needs the id earlier can read nextId, as
// qf_archivePointerRecord does.
q_Int32 qc_ArchiveContext::archiveTypeRecord(std::string& className) {
    qs_archiveTypedRecord r;
    if (archive_.isStoring()) {
        const q_Int32 id = static_cast<q_Int32>(nextId++);
        r.header.key = id;
        r.className = className;
        const qt_ArchivePos start = here(archive_);
        qf_archiveTypedRecordHeader(r, *this, lastTypedPos);
        // lastTypedPos moves on only when no record with a higher id follows, so it stays at the
        // end of the sorted list and the next search starts close to its goal.
        if (archive_.seekable() && idAfter(id) == 0) lastTypedPos = start;
        return id;
    }
    qf_archiveTypedRecordHeader(r, *this, kArchivePosNone);
    className = r.className;
    return r.header.key;
}

// The id need not exist: with records 1, 2 and 5, asking for 3 finds the place after 2 and answers
// 5. Asking for 5 answers 0, for none.
q_Int32 qc_ArchiveContext::idAfter(q_Int32 id) {
    ModeScope scope(archive_, qcArchive::load);
    qt_ArchivePos at = kArchivePosNone;
    qf_findSection(archive_, id, lastTypedPos != kArchivePosNone ? lastTypedPos : typedListPos, at);
    if (at == kArchivePosNone) at = typedListPos;
    const qs_archiveSectionHeader h = readHeaderAt(archive_, at);
    if (h.next == kArchivePosNone) return 0;
    return readHeaderAt(archive_, h.next).key;
}

qt_ArchivePos qc_ArchiveContext::findTypedRecord(q_Int32 id) {
    qt_ArchivePos at = kArchivePosNone;
    // On a miss `at` holds a neighbour's position, so the answer of qf_findSection decides, not
    // `at`.
    return qf_findSection(archive_, id, typedListPos, at) ? at : kArchivePosNone;
}

q_UInt64 qc_ArchiveContext::peekRecordSize() {
    ModeScope scope(archive_, qcArchive::load);
    qs_archiveTypedRecord r;
    try {
        qf_archiveTypedRecordHeader(r, *this, kArchivePosNone);
    } catch (const qcException&) {
        // The size comes before the class name, so a record of an unknown class can still be
        // measured; an error before the size is passed on.
        if (!r.sizeKnown) throw;
    }
    return r.size;
}

void qc_ArchiveContext::skipTypedRecord() {
    const qt_ArchivePos start = here(archive_);
    qs_archiveTypedRecord r;
    try {
        qf_archiveTypedRecordHeader(r, *this, kArchivePosNone);
    } catch (const qcException&) {
        // The size was read before the class name; without it there is nothing to skip by.
    }
    // Counts from the record's start, not from where the reading stopped. With an unknown size or
    // a size of 0 there is no seek.
    if (r.sizeKnown) seekPastRecord(archive_, start, r.size);
}

void qc_ArchiveContext::insertEntry(q_Int32 id, qcPersistent* object) {
    // The two maps mirror each other: one id for an object and one object for an id. Both are
    // checked before either is changed.
    if (byId_.count(id) || entries_.count(object)) throw qmArchutil(BadContent, 1990);
    Entry& e = entries_[object];
    e.id = id;
    e.object = object;
    byId_[id] = object;
}

// The flag stands for one lock reference, however many contexts hold the object. forgetObject or
// qf_removeFromArchiveTables clears the flag and gives the reference back.
void qc_ArchiveContext::registerObject(qcPersistent* object) {
    if (!object->registered) {
        acquireLock();
        object->registered = 1;
    }
}

// Records the edge on both sides, once per pair, and only between objects that this context holds.
// At the top level there is no referrer, so nothing is noted. forgetObject follows these edges.
void qc_ArchiveContext::noteReference(qcPersistent* referrer, qcPersistent* referenced) {
    if (!referrer || !referenced) return;
    auto a = entries_.find(referrer), b = entries_.find(referenced);
    if (a == entries_.end() || b == entries_.end()) return;
    auto add = [](std::vector<qcPersistent*>& v, qcPersistent* p) {
        if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
    };
    add(a->second.references, referenced);
    add(b->second.referrers, referrer);
}

// An object leaves this context, with every object that refers to it. Its registered flag (and
// the lock reference it stands for) goes only when no other live context still holds it, so no
// archive keeps an id for an object whose destruction would not reach it.
void qc_ArchiveContext::forgetObject(qcPersistent* object) {
    ArchiveLock lock;
    auto it = entries_.find(object);
    if (it != entries_.end()) {
        // The object first leaves the referrer lists of what it points to. This ends cycles: if A
        // and B refer to each other, forgetting A takes A off B's list, forgetting B then takes B
        // off A's list, and both entries go.
        for (qcPersistent* ref : it->second.references) {
            auto r = entries_.find(ref);
            if (r == entries_.end()) continue;
            auto& v = r->second.referrers;
            v.erase(std::remove(v.begin(), v.end(), object), v.end());
        }
        while (true) {
            // Looked up afresh each round, because the recursive call erases entries and may have
            // erased this one.
            it = entries_.find(object);
            if (it == entries_.end() || it->second.referrers.empty()) break;
            qcPersistent* referrer = it->second.referrers.front();
            forgetObject(referrer);
            it = entries_.find(object);
            // A referrer that has no entry of its own cannot take itself off the list; removing it
            // here keeps the loop from running for ever.
            if (it != entries_.end() && !it->second.referrers.empty() &&
                it->second.referrers.front() == referrer)
                it->second.referrers.erase(it->second.referrers.begin());
        }
        it = entries_.find(object);
        if (it != entries_.end()) {
            byId_.erase(it->second.id);
            entries_.erase(it);
        }
    }
    if (!object || !object->registered) return;
    if (gLive) {
        for (qc_ArchiveContext* c : *gLive) {
            if (c->holds(object)) return;
        }
    }
    object->registered = 0;
    // The ArchiveLock above still has a reference, so the section cannot be deleted while this
    // thread is inside it.
    releaseLock();
}

// Takes the object out of every live context, along with the objects that refer to it in each one.
void qf_removeFromArchiveTables(qcPersistent* object) {
    ArchiveLock lock;
    if (gLive) {
        const std::vector<qc_ArchiveContext*> live = *gLive;
        for (qc_ArchiveContext* c : live) c->forgetObject(object);
    }
    // With no live context, nobody has cleared the flag yet and its lock reference goes here.
    // Otherwise the last forgetObject has done both, and the cleared flag prevents a second
    // release.
    if (object && object->registered) {
        object->registered = 0;
        releaseLock();
    }
}

void qcPersistent::unregisterFromArchives() noexcept {
    try {
        qf_removeFromArchiveTables(this);
    } catch (...) {
        // Out of memory while walking the tables: the flag still goes.
    }
    registered = 0;
}

// Writes an object once: a typed record, then the body. An object already held writes nothing and
// gives its known id.
q_Int32 qc_ArchiveContext::storeObject(qcPersistent* object) {
    ArchiveLock lock;
    if (holds(object)) return idOf(object);
    const qt_ArchivePos start = here(archive_);
    const qt_ArchivePos lastBefore = lastObjectPos;
    std::string name = qf_normalizedClassName(typeid(*object));
    const q_Int32 id = archiveTypeRecord(name);
    // Entered before the body runs, so that a pointer back to this object from inside the body
    // finds it held and writes a mere reference instead of recursing without end.
    insertEntry(id, object);
    qcPersistent* previous = currentReferrer;
    // Pointers met in the body are noted as references from this object. The old value is put back
    // on both ways out, since storing nests.
    currentReferrer = object;
    try {
        qf_archiveObjectBody(*object, archive_, false);
    } catch (const qcException&) {
        currentReferrer = previous;
        // The record is taken out of the list, so that no look-up by id reaches a half-written
        // object.
        if (archive_.seekable()) {
            try {
                seekTo(archive_, start);
                unlinkSection(archive_, true);
            } catch (const qcException&) {
                // The body's error is the one to report.
            }
        }
        forgetObject(object);
        throw;
    }
    currentReferrer = previous;
    registerObject(object);
    // Only now are the record's end and its nested references known.
    if (archive_.seekable()) finishTypedRecord(*this, start, lastBefore);
    return id;
}

qcPersistent* qc_ArchiveContext::loadObject() {
    ArchiveLock lock;
    const qt_ArchivePos start = here(archive_);
    qs_archiveTypedRecord r;
    qf_archiveTypedRecordHeader(r, *this, kArchivePosNone);
    qf_PersistentFactory factory =
        qf_findPersistentFactory(qf_persistentTypeRegistry(), r.className.c_str());
    // A nameless record passes the class descriptor without a registry check, so the factory is
    // tested here.
    if (!factory) throw qmArchutil(BadType, 2222);
    // Checked before the factory runs, so that nothing has been created yet when this fails.
    if (byId_.count(r.header.key)) throw qmArchutil(BadContent, 2225);
    qcPersistent* object = factory();
    qcPersistent* previous = currentReferrer;
    try {
        // Known by its id before its body is read, so that pointers back to it inside the body
        // resolve to this object.
        insertEntry(r.header.key, object);
        currentReferrer = object;
        qf_archiveObjectBody(*object, archive_, false);
        if (archive_.seekable() && r.size != 0) {
            const qt_ArchivePos end = resolve(start, static_cast<q_Int64>(r.size), 2230);
            // The body may read less than was stored, but not more. For a record at 1000 of size
            // 200, a body that stops at 1150 is moved on to 1200, and one that stops at 1210 is
            // bad content.
            if (end < here(archive_)) throw qmArchutil(BadContent, 2231);
            seekTo(archive_, end);
        }
        currentReferrer = previous;
    } catch (...) {
        currentReferrer = previous;
        // Forgotten before it is deleted, so that no table keeps a pointer to it; objects that
        // already refer to it leave the context too.
        forgetObject(object);
        delete object;
        throw;
    }
    registerObject(object);
    return object;
}

// --- Embedded objects and pointers ----------------------------------------------------------

void qf_archiveEmbeddedObject(qc_ArchiveContext& context, qcPersistent& object) {
    // An embedded object is a tag, a typed record on seekable archives only, and the body. It uses
    // up an id but gets no entry in the context, since it belongs to the object around it.
    qcArchive& a = context.archive();
    if (a.isStoring()) {
        if (a.archiveVersion() == 0) throw qmArchutil(CannotWriteToOldArchive, 1741);
        writeTag(a, kEmbeddedTag);
        const qt_ArchivePos start = here(a);
        const qt_ArchivePos lastBefore = context.lastObjectPos;
        std::string name = qf_normalizedClassName(typeid(object));
        // Refused when storing, because a seekable archive would refuse the same name in the class
        // descriptor when loading.
        if (!qf_findPersistentFactory(qf_persistentTypeRegistry(), name.c_str()))
            throw qcArchive::UnknownType(name.c_str(), "archutil", 1756);
        if (a.seekable()) context.archiveTypeRecord(name);
        try {
            qf_archiveObjectBody(object, a, true);
        } catch (const qcException&) {
            if (a.seekable()) {
                // `start` lies behind the embedded tag, at the typed record's header, which is
                // what unlinkSection expects.
                try {
                    seekTo(a, start);
                    unlinkSection(a, true);
                } catch (const qcException&) {
                }
            }
            throw;
        }
        if (a.seekable()) finishTypedRecord(context, start, lastBefore);
        return;
    }
    bool tagged = false;
    qt_ArchivePos mark = kArchivePosNone;
    // Archives of version 0 have no tag before embedded objects, so nothing is read ahead for
    // them.
    if (a.archiveVersion() >= 1) {
        mark = here(a);
        tagged = true;
        try {
            for (int i = 0; i < 4 && tagged; ++i) tagged = readU8(a) == kEmbeddedTag[i];
        } catch (const qcException&) {
            // A failed read, for example at the end of the stream, counts as a missing tag.
            tagged = false;
        }
    }
    if (!tagged) {
        if (mark != kArchivePosNone || a.archiveVersion() >= 1) {
            // The bytes read while looking for the tag must be given back, which a stream that
            // cannot seek does not allow.
            if (!a.seekable()) throw qmArchutil(NotSeekable, 1851);
            seekTo(a, mark);
        }
        // The object decides what a missing tag means: if skipLoad answers true, loading ends
        // here; otherwise the body is read from this position.
        if (object.skipLoad(a)) return;
    }
    const qt_ArchivePos start = here(a);
    qs_archiveTypedRecord r;
    // Mirrors the storing side, which writes a typed record only on a seekable archive.
    if (a.seekable()) qf_archiveTypedRecordHeader(r, context, kArchivePosNone);
    qf_archiveObjectBody(object, a, true);
    if (a.seekable() && r.size != 0) {
        const qt_ArchivePos end = resolve(start, static_cast<q_Int64>(r.size), 1860);
        if (end < here(a)) throw qmArchutil(BadContent, 1861);
        seekTo(a, end);
    }
}

namespace {

// Loads the object of a pointer record whose id the context does not know yet: its typed record
// follows (kind 1) or is found in the typed-record list (seekable archives only).
qcPersistent* loadDesignatedObject(qc_ArchiveContext& context, const qs_archiveObjectRef& r) {
    qcArchive& a = context.archive();
    if (r.kind == 1) {
        const qt_ArchivePos start = here(a);
        try {
            return context.loadObject();
        } catch (const qcException&) {
            // Moves past the broken object, so that a caller who handles the error can read on
            // behind it. A failure of the skip itself is dropped in favour of the first error.
            if (a.seekable()) {
                try {
                    seekTo(a, start);
                    context.skipTypedRecord();
                } catch (const qcException&) {
                }
            }
            throw;
        }
    }
    if (!a.seekable()) throw qmArchutil(NotFound, 1979);
    // The record lies elsewhere in the stream; reading resumes here afterwards, whether the load
    // succeeds or fails.
    const qt_ArchivePos back = here(a);
    qcPersistent* object = nullptr;
    try {
        const qt_ArchivePos at = context.findTypedRecord(r.id);
        if (at == kArchivePosNone) throw qmArchutil(NotFound, 1985);
        seekTo(a, at);
        object = context.loadObject();
        seekTo(a, back);
    } catch (const qcException&) {
        // Not null only when the object was loaded and the seek back failed; loadObject deletes
        // its own failures.
        delete object;
        try {
            seekTo(a, back);
        } catch (const qcException&) {
        }
        throw;
    }
    return object;
}

}  // namespace

// Storing writes a reference record and, for an object not yet held, its typed record behind it
// with kind 1. Stored twice, an object with id 7 appears first as id 7 with its record and then as
// id 7 alone. Loading takes id 0 as null, a known id as the object already there, and loads the
// object otherwise.
void qf_archivePointerRecord(qc_ArchiveContext& context, qcPersistent* stored,
                             qcPersistent** loaded) {
    // The operation mutex first: the body of a pointed-to object takes it under the archive
    // lock, and an embedded object's body takes the archive lock under it, so both orders must
    // start with the operation mutex or two threads can deadlock.
    qc_ArchiveOperationGuard step;
    ArchiveLock lock;
    qcArchive& a = context.archive();
    if (a.isStoring()) {
        qs_archiveObjectRef r;
        if (!stored) {
            qf_archiveObjectRefRecord(r, context, context.lastObjectPos);
            return;
        }
        if (context.holds(stored)) {
            r.id = context.idOf(stored);
            qf_archiveObjectRefRecord(r, context, context.lastObjectPos);
        } else {
            const qt_ArchivePos begin = here(a);
            const qt_ArchivePos lastBefore = context.lastObjectPos;
            // The id is written before it is taken: storeObject gets this same value from nextId,
            // so no other typed record may be started in between.
            r.id = static_cast<q_Int32>(context.nextId);
            r.kind = 1;
            qf_archiveObjectRefRecord(r, context, context.lastObjectPos);
            try {
                context.storeObject(stored);
            } catch (const qcException&) {
                if (a.seekable()) {
                    // The next reference record then links to the last good one, and writing
                    // resumes where the failed pointer began.
                    context.lastObjectPos = lastBefore;
                    try {
                        seekTo(a, begin);
                    } catch (const qcException&) {
                    }
                }
                throw;
            }
        }
        // Noted after storing, because noteReference ignores objects without an entry.
        context.noteReference(context.currentReferrer, stored);
        return;
    }
    qcPersistent* result = nullptr;
    qs_archiveObjectRef r;
    qf_archiveObjectRefRecord(r, context, kArchivePosNone);
    if (r.id != 0) {
        // An object this call creates is held until it is handed out, so that a failure after
        // its loading (the skip of a kind 2 record) cannot lose it.
        std::unique_ptr<qcPersistent> created;
        result = context.objectOf(r.id);
        if (result) {
            // The object is here already, but its typed record still stands in the stream and has
            // to be passed.
            if (r.kind == 1) context.skipTypedRecord();
        } else {
            created.reset(loadDesignatedObject(context, r));
            result = created.get();
        }
        // Behind a kind 2 record there is also a typed record, but the object was not taken from
        // it; it is measured without moving and then skipped.
        if (r.kind == 2) {
            const qt_ArchivePos start = here(a);
            seekPastRecord(a, start, context.peekRecordSize());
        }
        // Ownership of a new object passes to the caller with the assignment below; a failure
        // before this point leaves `*loaded` unchanged.
        created.release();
    }
    *loaded = result;
    if (result) context.noteReference(context.currentReferrer, result);
}
