// Seekable framing, typed records, object pointers and archive contexts.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/errors.h>

#include "archive_support.h"
#include "tests/fuzz_seeds.h"

namespace {

// The name typeid yields depends on the compiler, so it is normalised at run time rather than
// spelled out. The hand-built typed records below need it to make the loader pick Node.
const std::string kNodeName = qf_normalizedClassName(typeid(Node));

// Bytes are taken by shifting, lowest first, so the expected data comes out the same whatever the
// host's byte order.
void le32(Bytes& b, q_UInt32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The section header of the layout: tag, version, key, next/previous halves, reserved.
void section(Bytes& b, const Bytes& tag, q_Int32 key, q_Int64 next, q_Int64 prev) {
    // The pieces add up to 26 bytes: 4 tag, 1 version, 4 key, four link halves of 4, 1 reserved.
    // Later offsets such as typed + 26 rest on that sum, and the tests that patch links use next
    // at 9 (low) and 17 (high) and previous at 13 (low).
    b.insert(b.end(), tag.begin(), tag.end());
    b.push_back(0);
    le32(b, static_cast<q_UInt32>(key));
    // Both low halves come before both high halves, so a 64-bit link is not contiguous. A negative
    // link such as -85 is stored as 0xFFFFFFAB here and 0xFFFFFFFF two fields later.
    le32(b, static_cast<q_UInt32>(next));
    le32(b, static_cast<q_UInt32>(prev));
    le32(b, static_cast<q_UInt32>(static_cast<q_UInt64>(next) >> 32));
    le32(b, static_cast<q_UInt32>(static_cast<q_UInt64>(prev) >> 32));
    b.push_back(0);
}
// Adds 7 bytes plus the name: two zeros, a length byte, the quoted name and two zeros. The length
// has a single byte, so a name must stay below 256 characters.
void descriptor(Bytes& b, const std::string& name) {
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<unsigned char>(name.size()));
    b.push_back(0x22);
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = qf_classNameSubstitute(static_cast<unsigned char>(name[i]));
        // The high bit on the first character marks the name as substituted. A reader takes a name
        // without that mark as it stands, so the bit and the substitution must go together.
        b.push_back(i == 0 ? static_cast<unsigned char>(c | 0x80) : c);
    }
    b.push_back(0x22);
    b.push_back(0);
    b.push_back(0);
}
const Bytes kTyped = {0x6F, 0x8B, 0x68, 0x44};
const Bytes kObject = {0x4F, 0xE5, 0x70, 0x54};

// Builds the 95-byte frame that a seekable archive starts with. The header takes 2 bytes and the
// first section 26, giving 28; the typed-record head takes 26 + 9 + 10, giving 73; the object
// table head takes 18, giving 91; the marker takes 4. The two link arguments are distances from
// their own record, not stream positions, and zero means the list has no further entry.
Bytes emptySeekable(q_UInt32 tableNext, q_UInt32 headNext, q_UInt32 marker) {
    Bytes b = {0x03, 0x01};
    section(b, {0x61, 0x13, 0x4D, 0x6B}, 0, 0, 0);
    section(b, kTyped, 0, headNext, 0);  // typed-record list head at 28
    b.push_back(0);
    // The record size is written as a low and a high 32-bit half after the form byte. The list
    // head has size 0.
    le32(b, 0);
    le32(b, 0);
    descriptor(b, "$nt");
    b.insert(b.end(), kObject.begin(), kObject.end());  // object table head at 73
    b.push_back(0);
    le32(b, 0);
    b.push_back(0);
    le32(b, tableNext);
    le32(b, 0);
    le32(b, marker);  // end marker at 91
    return b;
}

TEST(SeekableArchive, EmptyArchiveBytesFollowTheLayout) {
    StoreArchive s(qcArchive::littleEndian, true);
    EXPECT_EQ(s.bytes(), emptySeekable(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(s.bytes().size(), 95u);
    s.archive.finishQuietly();  // no pointer records: the marker stays
    EXPECT_EQ(s.bytes(), emptySeekable(0, 0, 0xFFFFFFFF));
    // The 95 bytes are framing alone, so the first read of content must already report the end of
    // the stream.
    LoadArchive l(s.bytes(), true);
    q_UInt8 b;
    EXPECT_EQ(thrownCode([&] { l.archive.archiveUInt8(b); }), code::Eof);
}

TEST(SeekableArchive, SinglePointerBytesFollowTheLayout) {
    // Declared outside the block so that it outlives the archive, and its registered flag can
    // still be read once the archive's table is gone.
    qcTimeout::Cancel cancel;
    {
        StoreArchive s(qcArchive::littleEndian, true);
        s.archive.archivePersistentPointer(&cancel, nullptr);
        s.archive.finishQuietly();
        const std::string name = "qcTimeout::Cancel";
        // With one pointer stored, the object table head links forward 95 - 73 = 22 bytes, the
        // typed-record head 113 - 28 = 85 bytes, and the end marker has changed from 0xFFFFFFFF to
        // 0.
        Bytes expected = emptySeekable(95 - 73, 113 - 28, 0);
        expected.insert(expected.end(), kObject.begin(), kObject.end());  // pointer record at 95
        expected.push_back(0);
        // A pointer record is 18 bytes: 4 tag, 1 form, 4 id, 1 kind, 4 next, 4 previous. That puts
        // the kind at offset 9 and the typed record at 95 + 18 = 113. The id 1 comes back as the
        // key of the typed record's section.
        le32(expected, 1);
        expected.push_back(1);
        le32(expected, 0);
        // Links back to the table head: 73 - 95 = -22, the opposite of the head's forward link,
        // wrapped to 32 bits.
        le32(expected, static_cast<q_UInt32>(73 - 95));
        section(expected, kTyped, 1, 0, 28 - 113);  // typed record at 113
        expected.push_back(0);
        // The size counts the whole record, its own section header included: 26 header, 1 form, 8
        // size, 2 zeros, 3 for the length byte and two quotes, the name, 2 zeros, 3 body bytes.
        // The 17-character name gives 62, so the stream ends at 113 + 62 = 175.
        const q_UInt32 size = 26 + 1 + 8 + 2 + 3 + static_cast<q_UInt32>(name.size()) + 2 + 3;
        le32(expected, size);
        le32(expected, 0);
        descriptor(expected, name);
        expected.insert(expected.end(), {0x00, 0x00, 0x00});
        const Bytes got = s.bytes();
        EXPECT_EQ(got.size(), expected.size());
        // The size check above does not stop the test, so the loop is bounded by the shorter
        // buffer. Comparing byte by byte names the offset that differs, and the casts to int make
        // values print as numbers.
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
            EXPECT_EQ(int(got[i]), int(expected[i])) << "at " << i;
        EXPECT_TRUE(cancel.registered);
    }
    EXPECT_FALSE(cancel.registered);  // the archive is gone, and its table with it
}

// Stores a two-node cycle twice plus a null, then checks that loading rebuilds one pair of nodes.
// The repeated pointer must give the same address, and following other twice must lead back to the
// start. Both framings are run because they share the pointer logic but not the layout around it.
TEST(ObjectPointers, SharedObjectIsStoredOnceAndLoadedAsOne) {
    ASSERT_TRUE(kNodeRegistered);
    for (bool seekable : {false, true}) {
        SCOPED_TRACE(seekable);
        Node a, b;
        a.value = 1;
        b.value = 2;
        a.other = &b;
        b.other = &a;  // a cycle through pointers
        Bytes bytes;
        {
            StoreArchive s(qcArchive::littleEndian, seekable);
            s.archive.archivePersistentPointer(&a, nullptr).archivePersistentPointer(&a, nullptr);
            s.archive.archivePersistentPointer(nullptr, nullptr);
            EXPECT_TRUE(s.archive.context().holds(&a));
            EXPECT_TRUE(s.archive.context().holds(&b));
            s.archive.finishQuietly();
            bytes = s.bytes();
        }
        LoadArchive l(bytes, seekable);
        // p3 starts out non-null on purpose: the load of the stored null has to overwrite it, not
        // merely leave it alone.
        qcPersistent *p1 = nullptr, *p2 = nullptr, *p3 = &a;
        l.archive.archivePersistentPointer(nullptr, &p1).archivePersistentPointer(nullptr, &p2);
        l.archive.archivePersistentPointer(nullptr, &p3);
        EXPECT_EQ(p3, nullptr);
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ(p1, p2);
        Node* la = dynamic_cast<Node*>(p1);
        ASSERT_NE(la, nullptr);
        ASSERT_NE(la->other, nullptr);
        EXPECT_EQ(la->value, 1u);
        EXPECT_EQ(la->other->value, 2u);
        EXPECT_EQ(la->other->other, la);
        // Loaded objects belong to the caller, and a Node does not delete its other. The second
        // node goes first because it is reached through la.
        delete la->other;
        delete la;
    }
}

TEST(ObjectPointers, EmbeddedStoreIntoAnOldArchiveWritesNothing) {
    // A seekable archive of version 0, turned to storing.
    Bytes old = emptySeekable(0, 0, 0xFFFFFFFF);
    // Changing the first header byte from 0x03 to 0x01 keeps the seekable layout but makes the
    // archive report version 0, which is checked below.
    old[0] = 0x01;
    qcStrstreambuf buf;
    buf.sputn(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    qcArchive a(&buf, qcArchive::load, qcArchive::littleEndian, true);
    a.archiveHeader();
    EXPECT_EQ(a.archiveVersion(), 0);
    // The header has to be read while loading, since that is how the archive learns its version.
    // The switch to storing then makes the next step meet the old version.
    a.setMode(qcArchive::store);
    qcTimeout::Cancel c;
    EXPECT_EQ(thrownText([&] { a.archiveObject(c); }),
              L"qcArchive::CannotWriteToOldArchive: thrown from file: archutil, line: 1741");
    EXPECT_EQ(buf.text(), std::string(old.begin(), old.end()));
}

TEST(ArchiveContexts, DestroyedObjectLeavesEveryTable) {
    StoreArchive one, two;
    // Taken after both archives exist, so their own lock references are already counted and any
    // later change comes from the object.
    const q_Int32 before = qf_archiveLockReferences();
    auto* n = new Node;
    one.archive.archivePersistentPointer(n, nullptr);
    two.archive.archivePersistentPointer(n, nullptr);
    EXPECT_TRUE(one.archive.context().holds(n));
    EXPECT_TRUE(two.archive.context().holds(n));
    // Two tables hold the node, yet the count rises by one: the reference goes with the object's
    // registered flag, not with the number of archives that know it.
    EXPECT_EQ(qf_archiveLockReferences(), before + 1);  // the registered flag's reference
    const Node* gone = n;
    delete n;
    EXPECT_FALSE(one.archive.context().holds(gone));
    EXPECT_FALSE(two.archive.context().holds(gone));
    EXPECT_EQ(qf_archiveLockReferences(), before);
    // A later object at the same place is stored again in full.
    Node fresh;
    StoreArchive three;
    three.archive.archivePersistentPointer(&fresh, nullptr);
    // Offset 9 of the pointer record is its kind, after 4 tag bytes, 1 form byte and 4 id bytes.
    EXPECT_EQ(three.body()[9], 1);  // kind 1: its typed record follows
}

TEST(ArchiveContexts, FailedStoreInOneArchiveKeepsTheObjectRegisteredForAnother) {
    StoreArchive holder, failing(qcArchive::littleEndian, true);
    auto* n = new Node;
    holder.archive.archivePersistentPointer(n, nullptr);
    // Set after the holder has stored the node, so that the first store succeeds and the second
    // one throws from inside the object's body.
    n->fail = true;
    EXPECT_EQ(thrownCode([&] { failing.archive.archivePersistentPointer(n, nullptr); }),
              code::BadContent);
    // The failed store has to take back its own table entry but must not clear the registered
    // flag, which the holder still depends on. With the flag cleared, deleting the node would
    // leave a dangling entry in the holder's table.
    EXPECT_FALSE(failing.archive.context().holds(n));
    EXPECT_TRUE(n->registered);  // the holder still knows it
    const Node* gone = n;
    delete n;  // so its destruction still reaches the holder's table
    EXPECT_FALSE(holder.archive.context().holds(gone));
}

TEST(ArchiveContexts, ForgettingAnObjectForgetsItsReferrers) {
    Node a, b, c, d;
    a.other = &d;  // a -> d, b -> a (a chain of two), c -> d
    b.other = &a;
    c.other = &d;
    StoreArchive s;
    // Two stores register four nodes: storing b brings in a and then d through their pointers, and
    // c then refers to the d already known.
    for (Node* n : {&b, &c}) s.archive.archivePersistentPointer(n, nullptr);
    for (Node* n : {&a, &b, &c, &d}) EXPECT_TRUE(s.archive.context().holds(n));
    // Forgetting spreads against the direction of the pointers. Dropping d drops a and c, which
    // point to it, and dropping a then drops b. No other archive holds these nodes, so their
    // registered flags must clear as well.
    s.archive.context().forgetObject(&d);
    for (Node* n : {&a, &b, &c, &d}) {
        EXPECT_FALSE(s.archive.context().holds(n));
        EXPECT_FALSE(n->registered);
    }
}

// Bytes of a seekable archive holding one pointer to a qcTimeout::Cancel, then a change.
Bytes cancelArchive() {
    qcTimeout::Cancel c;
    StoreArchive s(qcArchive::littleEndian, true);
    s.archive.archivePersistentPointer(&c, nullptr);
    s.archive.finishQuietly();
    return s.bytes();
}

// Changes one byte at a time in a well-formed archive and checks which error the loader raises.
// The offsets follow the layout spelled out in the single-pointer test and must move with it.
TEST(SeekableArchive, LoadFailuresNameTheirClassAndLine) {
    struct Case {
        const char* what;
        std::size_t at;
        unsigned char value;
        std::wstring text;
    };
    // The typed record starts at 113. Its descriptor follows the 26-byte section header, the form
    // byte and the 8-byte size, so desc is 148.
    const std::size_t typed = 113, desc = typed + 26 + 1 + 8;
    const Case cases[] = {
        {"section tag byte 1", 2, 0x00,
         L"qcArchive::BadContent: thrown from file: archutil, line: 363"},
        {"section tag byte 4", 5, 0x00,
         L"qcArchive::BadContent: thrown from file: archutil, line: 369"},
        {"section version", 6, 0x01,
         L"qcArchive::UnknownVersion: thrown from file: archutil, line: 373"},
        {"typed record form", typed + 26, 0x02,
         L"qcArchive::UnknownVersion: thrown from file: archutil, line: 663"},
        {"descriptor byte 1", desc, 0x01,
         L"qcArchive::UnknownVersion: thrown from file: archutil, line: 2096"},
        {"descriptor byte 2", desc + 1, 0x01,
         L"qcArchive::UnknownVersion: thrown from file: archutil, line: 2101"},
        {"descriptor tail", desc + 2 + 1 + 1 + 17 + 1, 0x01,
         L"qcArchive::BadFile: thrown from file: archutil, line: 2105"},
        {"unregistered name", desc + 2 + 1 + 1 + 10, 0x00, L""},  // checked by prefix below
        {"object record tag", 95, 0x00,
         L"qcArchive::BadContent: thrown from file: archutil, line: 923"},
        {"object record form", 99, 0x02,
         L"qcArchive::UnknownVersion: thrown from file: archutil, line: 935"},
        {"object table tag", 76, 0x99,
         L"qcArchive::BadContent: thrown from file: archutil, line: 932"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = cancelArchive();
        ASSERT_LT(c.at, b.size());
        b[c.at] = c.value;
        // The archive is opened inside the lambda too, so an error raised while reading the
        // framing is caught just like one from the pointer load.
        const std::wstring text = thrownText([&] {
            LoadArchive l(b, true);
            qcPersistent* p = nullptr;
            l.archive.archivePersistentPointer(nullptr, &p);
            delete p;
        });
        if (c.text.empty()) {
            // rfind with position 0 can match at the start alone, which makes this a prefix test.
            // The text between prefix and ending is left unchecked.
            EXPECT_EQ(text.rfind(L"qcArchive::UnknownType: ", 0), 0u);
            EXPECT_NE(text.find(L"line: 2134"), std::wstring::npos);
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(SeekableArchive, DuplicateSectionKeyIsRefused) {
    StoreArchive s(qcArchive::littleEndian, true);
    qs_archiveTypedRecord r;
    r.header.key = 7;
    r.className = "qcTimeout::Cancel";
    qf_archiveTypedRecordHeader(r, s.archive.context(), kArchivePosNone);
    // The copy keeps key 7, and a key may appear once in an archive's sections, so writing its
    // header must be refused.
    qs_archiveTypedRecord again = r;
    EXPECT_EQ(thrownText([&] {
                  qf_archiveTypedRecordHeader(again, s.archive.context(), kArchivePosNone);
              }),
              L"qcArchive::Duplicate: thrown from file: archutil, line: 481");
}

// A seekable archive of two pointers to one node, and where the second pointer record starts.
struct TwoPointers {
    Bytes bytes;
    std::streampos second;
};
// Stores the same node twice. The first pointer record is followed by the full typed record; the
// second refers back to it. The position is read between the two stores, which makes it the start
// of the second record.
TwoPointers twoPointersToOneNode(q_UInt32 value) {
    Node n;
    n.value = value;
    StoreArchive s(qcArchive::littleEndian, true);
    s.archive.archivePersistentPointer(&n, nullptr);
    std::streampos second;
    s.archive.tell(second);
    s.archive.archivePersistentPointer(&n, nullptr);
    s.archive.finishQuietly();
    return {s.bytes(), second};
}

TEST(SeekableArchive, ReferenceMetBeforeItsRecordIsFoundInTheList) {
    // A reader that skips the first pointer record finds the object for the second by searching
    // the typed-record list.
    const TwoPointers t = twoPointersToOneNode(9);
    LoadArchive l(t.bytes, true);
    // Jumping past the first record leaves the context without object 1, so the reference cannot
    // be answered from its table.
    l.archive.seek(t.second);
    qcPersistent* p = nullptr;
    l.archive.archivePersistentPointer(nullptr, &p);
    Node* loaded = dynamic_cast<Node*>(p);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->value, 9u);
    EXPECT_EQ(loaded->other, nullptr);
    delete loaded;
    // A plain archive with a lone reference (kind 0) to id 5. It has no typed-record list to
    // search, so the object cannot be found.
    LoadArchive plain(
        cat({0x02, 0x01}, {0x4F, 0xE5, 0x70, 0x54, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(thrownText([&] { plain.archive.archivePersistentPointer(nullptr, &p); }),
              L"qcArchive::NotFound: thrown from file: archutil, line: 1979");
}

TEST(SeekableArchive, ObjectLoadedForAFailedSkipIsNotLost) {
    // A kind 2 record whose object is found in the list, but whose own typed record to skip is
    // missing: the object loaded for it must not stay behind, registered and owned by nobody.
    TwoPointers t = twoPointersToOneNode(0);
    // Offset 9 is the kind byte. Kind 2 announces a typed record after the reference, but the
    // stream ends there, so skipping it runs into the end after the object has been loaded from
    // the list.
    t.bytes[static_cast<std::size_t>(std::streamoff(t.second)) + 9] = 2;
    LoadArchive l(t.bytes, true);
    // Read once the archive is open, so its own reference is included. An object left registered
    // would show up as one more.
    const q_Int32 before = qf_archiveLockReferences();
    l.archive.seek(t.second);
    qcPersistent* p = nullptr;
    EXPECT_EQ(thrownCode([&] { l.archive.archivePersistentPointer(nullptr, &p); }), code::Eof);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qf_archiveLockReferences(), before);  // no registered object left
}

TEST(SeekableArchive, SkippedRecordSizeBeyondTheSignedRangeIsBadContent) {
    // A kind 2 record for a known object, followed by a 64-bit typed record whose size would
    // turn into a backward seek.
    Node n;
    StoreArchive s(qcArchive::littleEndian, true);
    s.archive.archivePersistentPointer(&n, nullptr);
    std::streampos second;
    s.archive.tell(second);
    qs_archiveObjectRef ref;
    ref.id = 1;
    ref.kind = 2;
    // Written by hand for id 1, which the first store has already used, and linked to the last
    // pointer record so that the object table chain stays whole.
    qf_archiveObjectRefRecord(ref, s.archive.context(), s.archive.context().lastObjectPos);
    // Has to be set before the header is written, so that the size goes out in 64 bits.
    s.archive.context().wideSizes = 1;
    qs_archiveTypedRecord skipped;
    skipped.header.key = 9;
    // As a signed 64-bit number this is -16, so an unchecked skip would move back instead of
    // forward.
    skipped.size = 0xFFFFFFFFFFFFFFF0u;
    skipped.className = kNodeName;
    qf_archiveTypedRecordHeader(skipped, s.archive.context(), kArchivePosNone);
    s.archive.finishQuietly();
    LoadArchive l(s.bytes(), true);
    qcPersistent *first = nullptr, *again = nullptr;
    // Loading the first pointer makes object 1 known. The second record then has nothing to load
    // and goes straight to the skip.
    l.archive.archivePersistentPointer(nullptr, &first);
    std::unique_ptr<qcPersistent> owned(first);
    ASSERT_NE(first, nullptr);
    l.archive.seek(second);
    EXPECT_EQ(thrownText([&] { l.archive.archivePersistentPointer(nullptr, &again); }),
              L"qcArchive::BadContent: thrown from file: archutil, line: 668");
    EXPECT_EQ(again, nullptr);
}

TEST(SeekableArchive, LinkCyclesAndEscapingLinksAreBadContent) {
    const TwoPointers t = twoPointersToOneNode(0);
    const Bytes& good = t.bytes;
    const std::streampos second = t.second;
    // The typed record's previous link turned onto itself, and far outside the stream.
    for (q_UInt32 prev : {0u, 0x80000000u}) {
        Bytes b = good;
        // The previous link's low half lies 13 bytes into the section: 4 tag, 1 version, 4 key, 4
        // for the low half of next.
        const std::size_t at = 113 + 13;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(prev >> (8 * i));
        // The list head's next leads to the record; make the record lead back to the head.
        for (int i = 0; i < 4; ++i)
            b[113 + 9 + i] = static_cast<unsigned char>((28u - 113u) >> (8 * i));
        // Offset 17 holds the upper half of next. Filling it with 0xFF extends the sign, so the
        // 64-bit link is also 28 - 113 = -85 and the list runs from 28 to 113 and back.
        for (int i = 0; i < 4; ++i) b[113 + 17 + i] = 0xFF;
        LoadArchive l(b, true);
        l.archive.seek(second);
        qcPersistent* p = nullptr;
        const q_UInt32 c = thrownCode([&] { l.archive.archivePersistentPointer(nullptr, &p); });
        // Which check stops the walk may differ between the two links, so three errors are
        // accepted. What matters is that the load ends with one of them.
        EXPECT_TRUE(c == code::BadContent || c == code::NotFound || c == code::BadBuffer)
            << std::hex << c;
        delete p;
    }
}

TEST(ObjectPointers, NestingDepthIsBounded) {
    // A crafted chain of 300 nested objects, each introduced inside the previous one's body.
    StoreArchive s;
    for (int i = 1; i <= 300; ++i) {
        qs_archiveObjectRef r;
        r.id = i;
        r.kind = 1;
        qf_archiveObjectRefRecord(r, s.archive.context(), kArchivePosNone);
        qs_archiveTypedRecord t;
        t.header.key = i;
        t.className = kNodeName;
        qf_archiveTypedRecordHeader(t, s.archive.context(), kArchivePosNone);
        q_UInt8 zero = 0;
        q_UInt32 value = static_cast<q_UInt32>(i);
        // These are the two leading bytes and the value of a Node body. The next field is its
        // other pointer, and the following round's pointer record supplies it, which nests the
        // objects one inside the other.
        s.archive.archiveUInt8(zero).archiveUInt8(zero).archiveUInt32(value);
    }
    LoadArchive l(s.bytes());
    qcPersistent* p = nullptr;
    EXPECT_EQ(thrownText([&] { l.archive.archivePersistentPointer(nullptr, &p); }),
              L"qcArchive::BadContent: thrown from file: archutil, line: 1700");
    EXPECT_EQ(p, nullptr);
    // The failure unwinds through many open levels, and the visited-set count must be back at zero
    // afterwards.
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
}

TEST(ArchiveClassNames, SubstitutionIsItsOwnInverse) {
    // The range stops at 127 because the high bit is reserved for the mark on a stored name's
    // first character.
    for (unsigned c = 0; c < 128; ++c) {
        EXPECT_EQ(qf_classNameSubstitute(qf_classNameSubstitute(static_cast<unsigned char>(c))), c);
    }
    // An unmarked stored name is taken as it stands; the old 8-bit spelling is mapped.
    StoreArchive s;
    std::string name = "qcTimeout::Cancel";
    q_UInt8 z = 0;
    q_UInt16 t = 0;
    // Writes the same fields as descriptor() but leaves the first character unmarked, so the name
    // must come back without substitution.
    s.archive.archiveUInt8(z).archiveUInt8(z).archiveNarrowString(name).archiveUInt16(t);
    LoadArchive l(s.bytes());
    std::string back;
    qf_archiveClassDescriptor(l.archive.context(), back);
    EXPECT_EQ(back, "qcTimeout::Cancel");
}

}  // namespace

namespace {

// The archives of these tests: seeds of the archive-loading fuzz target.
TQX_FUZZ_SEEDS(ArchivesOfTheseTests, "archive_load", "seed") {
    // Covers both framings with a mix of full records, a repeated pointer, a null and an embedded
    // object. The objects are declared before the archives and so outlive them.
    for (bool seekable : {false, true}) {
        qcTimeout::Cancel cancel;
        qcArchive::UnknownType unknown("qcPelRoot<float>", "archutil", 12);
        qcStringLiteral::BadParams text(std::wstring(L"bad \U0001F600"));
        qcUnknownError code(0x80000022);
        StoreArchive s(qcArchive::littleEndian, seekable);
        s.archive.archivePersistentPointer(&cancel, nullptr)
            .archivePersistentPointer(&unknown, nullptr);
        s.archive.archivePersistentPointer(&text, nullptr)
            .archivePersistentPointer(&cancel, nullptr);
        s.archive.archivePersistentPointer(nullptr, nullptr)
            .archivePersistentPointer(&code, nullptr);
        s.archive.archiveObject(cancel);
        s.archive.finishQuietly();
        seeds.push_back(s.bytes());
        // A separate archive has its own table, so unknown is written in full again here, this
        // time in big-endian order.
        StoreArchive big(qcArchive::bigEndian, seekable);
        big.archive.archivePersistentPointer(&unknown, nullptr);
        big.archive.finishQuietly();
        seeds.push_back(big.bytes());
    }
    seeds.push_back(emptySeekable(0, 0, 0xFFFFFFFF));
    seeds.push_back(cancelArchive());
}

}  // namespace
