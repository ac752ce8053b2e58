// The archive header, the fixed-size primitives and the two string forms, byte for byte.
#include <clocale>
#include <cstring>

#include <tqx/std/except/except.h>

#include "archive_support.h"

namespace {

// The first header byte is the version shifted left by one with the seekable flag in bit 0, so
// version 1 gives 0x02, or 0x03 when seekable. The second byte is 1 for little-endian and 0 for
// big-endian.
TEST(ArchiveHeader, StoreWritesVersionSeekableBitAndByteOrder) {
    struct Case {
        q_UInt32 order;
        bool seekable;
        Bytes expected;
    };
    const Case cases[] = {
        {qcArchive::littleEndian, false, {0x02, 0x01}},
        {qcArchive::littleEndian, true, {0x03, 0x01}},
        {qcArchive::bigEndian, false, {0x02, 0x00}},
    };
    for (const Case& c : cases) {
        StoreArchive s(c.order, c.seekable);
        const Bytes b = s.bytes();
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), c.expected);
        EXPECT_EQ(s.archive.archiveVersion(), 1);
    }
}

// The archive is opened as not seekable, so a set bit 0 (0x03) is BadType, while 0x04 carries
// version 2 and is refused. Version 0 still loads. An order byte of 2 is BadBuffer, and fewer than
// two bytes are Eof.
TEST(ArchiveHeader, LoadChecksEveryField) {
    struct Case {
        Bytes bytes;
        q_UInt32 error;  // 0: loads
        int version;     // when it loads
        q_UInt32 order;  // when it loads
    };
    const Case cases[] = {
        {{0x02, 0x01}, 0, 1, qcArchive::littleEndian},
        {{0x02, 0x00}, 0, 1, qcArchive::bigEndian},
        {{0x00, 0x01}, 0, 0, qcArchive::littleEndian},
        {{0x03, 0x01}, code::BadType, 0, 0},
        {{0x04, 0x01}, code::UnknownArchiveVersion, 0, 0},
        {{0x02, 0x02}, code::BadBuffer, 0, 0},
        {{}, code::Eof, 0, 0},
        {{0x02}, code::Eof, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Bytes data = c.bytes;
        if (c.error) {
            EXPECT_EQ(thrownCode([&] {
                          qcMemoryArchive a(data.data(), q_Int32(data.size()), false, false);
                      }),
                      c.error);
        } else {
            qcMemoryArchive a(data.data(), q_Int32(data.size()), false, false);
            EXPECT_EQ(a.archiveVersion(), c.version);
            EXPECT_EQ(a.byteOrder(), c.order);
        }
    }
}

TEST(ArchivePrimitives, IntegersFollowTheByteOrder) {
    for (q_UInt32 order : {qcArchive::littleEndian, qcArchive::bigEndian}) {
        StoreArchive s(order);
        q_UInt32 u32 = 0x01020304;
        q_UInt16 u16 = 0xA1B2;
        q_UInt64 u64 = 0x0102030405060708ULL;
        q_Int32 i32 = -2;
        q_Int8 i8 = -1;
        int i = 7;
        bool t = true;
        s.archive.archiveUInt32(u32)
            .archiveUInt16(u16)
            .archiveUInt64(u64)
            .archiveInt32(i32)
            .archiveInt8(i8)
            .archiveInt(i)
            .archiveBool(t);
        // Nothing separates the values: 4 + 2 + 8 + 4 + 1 + 4 + 1 gives 24 bytes. In
        // little-endian, -2 is 0xFFFFFFFE and comes out as FE FF FF FF, the int 7 takes four bytes
        // and the bool a single 1.
        const Bytes le = {0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 8,    7, 6, 5, 4, 3,
                          2,    1,    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 1};
        const Bytes be = {0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 1,    2, 3, 4, 5, 6,
                          7,    8,    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 0, 7, 1};
        EXPECT_EQ(s.body(), order == qcArchive::littleEndian ? le : be);

        // No byte order is passed in: the load side takes it from the header at the front of
        // bytes(), which body() leaves out.
        LoadArchive l(s.bytes());
        q_UInt32 r32 = 0;
        q_UInt16 r16 = 0;
        q_UInt64 r64 = 0;
        q_Int32 ri32 = 0;
        q_Int8 ri8 = 0;
        int ri = 0;
        bool rt = false;
        l.archive.archiveUInt32(r32)
            .archiveUInt16(r16)
            .archiveUInt64(r64)
            .archiveInt32(ri32)
            .archiveInt8(ri8)
            .archiveInt(ri)
            .archiveBool(rt);
        EXPECT_EQ(r32, u32);
        EXPECT_EQ(r16, u16);
        EXPECT_EQ(r64, u64);
        EXPECT_EQ(ri32, -2);
        EXPECT_EQ(ri8, -1);
        EXPECT_EQ(ri, 7);
        EXPECT_TRUE(rt);
    }
}

// 1.0 is 0x3FF0000000000000, with a high half of 0x3FF00000 and a low half of zero. Little-endian
// puts the zero half first, big-endian the high half. Halves in the wrong order would show,
// because F0 3F would land in the middle of the little-endian bytes.
TEST(ArchivePrimitives, DoubleIsTwoHalvesInTheByteOrder) {
    struct Case {
        q_UInt32 order;
        Bytes expected;
    };
    const Case cases[] = {
        {qcArchive::littleEndian, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {qcArchive::bigEndian, {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        StoreArchive s(c.order);
        double one = 1.0;
        s.archive.archiveDouble(one);
        EXPECT_EQ(s.body(), c.expected);
        LoadArchive l(s.bytes());
        double back = 0;
        l.archive.archiveDouble(back);
        EXPECT_EQ(back, 1.0);
    }
}

TEST(ArchivePrimitives, AnyNonZeroByteReadsAsTrue) {
    LoadArchive l({0x02, 0x01, 0x05});
    bool b = false;
    l.archive.archiveBool(b);
    EXPECT_TRUE(b);
}

TEST(ArchivePrimitives, ShortReadsAreEof) {
    struct Case {
        const char* what;
        Bytes body;
        std::function<void(qcArchive&)> read;
    };
    const Case cases[] = {
        {"byte",
         {},
         [](qcArchive& a) {
             q_UInt8 v;
             a.archiveUInt8(v);
         }},
        {"uint32 missing its last byte",
         {1, 2, 3},
         [](qcArchive& a) {
             q_UInt32 v;
             a.archiveUInt32(v);
         }},
        {"uint64 missing its first half",
         {1, 2, 3, 4},
         [](qcArchive& a) {
             q_UInt64 v;
             a.archiveUInt64(v);
         }},
        {"double",
         {1, 2, 3, 4, 5},
         [](qcArchive& a) {
             double v;
             a.archiveDouble(v);
         }},
        {"block",
         {1, 2},
         [](qcArchive& a) {
             char b[3];
             a.archiveBytes(b, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadArchive l(cat({0x02, 0x01}, c.body));
        EXPECT_EQ(thrownCode([&] { c.read(l.archive); }), code::Eof);
    }
}

// A write that does not fit is BadBuffer, where a read that runs short is Eof. In the three-byte
// space the header takes two bytes, which leaves one for a value that needs four.
TEST(ArchivePrimitives, FailedWritesAreBadBuffer) {
    char space[3];
    qcStrstreambuf full(space, 3, space);  // room for the header and one byte
    qcArchive a(&full, qcArchive::store, qcArchive::littleEndian, false);
    // A qcArchive built directly on a buffer does not write its header by itself, so the call is
    // made here.
    a.archiveHeader();
    q_UInt32 v = 1;
    EXPECT_EQ(thrownCode([&] { a.archiveUInt32(v); }), code::BadBuffer);
    char none[1];
    qcStrstreambuf empty(none, 0, none);
    qcArchive b(&empty, qcArchive::store, qcArchive::littleEndian, false);
    EXPECT_EQ(thrownCode([&] { b.archiveHeader(); }), code::BadBuffer);
}

// --- Strings -------------------------------------------------------------------------------

Bytes storedWString(const std::wstring& s) {
    StoreArchive st;
    std::wstring copy = s;
    st.archive.archiveWString(copy);
    return st.body();
}

// A length up to 127 is one byte. A longer one is two bytes: the high part with bit 7 set, then
// the low eight bits. 300 is 0x012C, giving 0x81 0x2C, and 128 gives 0x80 0x80. Fifteen bits are
// left for the length, so 32767 is the largest.
TEST(ArchiveStrings, LengthPrefixIsOneOrTwoBytesHighPartFirst) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x80}}, {300, {0x81, 0x2C}}, {32767, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes b = storedWString(std::wstring(c.length, L'x'));
        // After the prefix come two bytes of opening mark, two per character and two of closing
        // mark: for length 300 that is 2 + 4 + 600 = 606.
        ASSERT_EQ(b.size(), c.prefix.size() + 4 + 2 * c.length);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + c.prefix.size()), c.prefix);
        // The prefix reads back in both byte orders alike.
        for (Bytes header : {Bytes{0x02, 0x01}, Bytes{0x02, 0x00}}) {
            LoadArchive l(cat(header, b));
            std::wstring back;
            l.archive.archiveWString(back);
            EXPECT_EQ(back.size(), c.length);
        }
    }
}

TEST(ArchiveStrings, OverlongTextIsRefusedWithNothingWritten) {
    for (int which = 0; which < 3; ++which) {
        StoreArchive st;
        std::wstring w(32768, L'x');
        std::string n(32768, 'x');
        const q_UInt32 c = thrownCode([&] {
            if (which == 0) st.archive.archiveWString(w);
            if (which == 1) st.archive.archiveString(n);
            if (which == 2) st.archive.archiveNarrowString(n);
        });
        EXPECT_EQ(c, code::BadContent);
        // The length has to be checked before the first write; otherwise a refused string would
        // leave its prefix in the archive and spoil whatever is read after it.
        EXPECT_TRUE(st.body().empty());
    }
}

TEST(ArchiveStrings, WideBodyBetweenMarks) {
    EXPECT_EQ(storedWString(L"ab"), (Bytes{0x02, 0xFF, 0xFE, 0x61, 0x00, 0x62, 0x00, 0xFF, 0xFE}));
    EXPECT_EQ(storedWString(L""), (Bytes{0x00, 0xFF, 0xFE, 0xFF, 0xFE}));
    // Beyond the BMP: two UTF-16 units, counted as two.
    EXPECT_EQ(storedWString(L"\U0001F600"),
              (Bytes{0x02, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0xFF, 0xFE}));
    StoreArchive n;
    std::string ab = "ab";
    n.archive.archiveString(ab);
    EXPECT_EQ(n.body(), storedWString(L"ab"));
    StoreArchive q;
    q.archive.archiveNarrowString(ab);
    EXPECT_EQ(q.body(), (Bytes{0x02, 0x22, 0x61, 0x62, 0x22}));
}

// The opening mark picks the body's form: FF FE for units with the low byte first, FE FF for the
// high byte first, 0x22 for single bytes. The header is little-endian throughout, so the second
// row shows that the mark and not the header sets the unit order.
TEST(ArchiveStrings, ReadingAcceptsBothMarksAndNarrowBodies) {
    struct Case {
        Bytes body;
        std::wstring wide;
    };
    const Case cases[] = {
        {{0x02, 0xFF, 0xFE, 0x61, 0x00, 0x62, 0x00, 0xFF, 0xFE}, L"ab"},
        {{0x02, 0xFE, 0xFF, 0x00, 0x61, 0x00, 0x62, 0xFE, 0xFF}, L"ab"},
        {{0x02, 0x22, 0x61, 0x62, 0x22}, L"ab"},
        {{0x00, 0x22, 0x22}, L""},
        {{0x00, 0xFF, 0xFE, 0xFF, 0xFE}, L""},
        {{0x02, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0xFF, 0xFE}, L"\U0001F600"},
        {{0x01, 0x22, 0xE9, 0x22}, L"\u00E9"},  // each byte one unit of the same value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        LoadArchive l(cat({0x02, 0x01}, c.body));
        std::wstring w;
        l.archive.archiveWString(w);
        EXPECT_EQ(w, c.wide);
        std::string n;
        // The narrow reads are tried only on empty text or text that starts with ASCII, because
        // archiveString's conversion of other characters depends on the locale.
        if (c.wide.size() == 0 || c.wide[0] < 0x80) {
            LoadArchive l2(cat({0x02, 0x01}, c.body));
            l2.archive.archiveString(n);
            EXPECT_EQ(n.size(), c.wide.size());
            // A fresh archive is needed for each read, since a non-seekable one cannot go back. n
            // still holds the earlier result, so the size also shows that loading replaces the
            // text and does not append.
            LoadArchive l3(cat({0x02, 0x01}, c.body));
            l3.archive.archiveNarrowString(n);
            EXPECT_EQ(n.size(), c.wide.size());
        }
    }
}

// Data that ends inside the prefix or opening mark is Eof, and data that ends later is BadBuffer.
// Bad marks are BadType and unpaired surrogates BadContent, except that archiveString reports
// BadBuffer for a differing closing pair and BadUnicodeChar for the surrogates. In the last row
// the prefix claims 32767 units with a single byte behind the mark.
TEST(ArchiveStrings, MalformedBodiesFailWithTheirError) {
    struct Case {
        const char* what;
        Bytes body;
        q_UInt32 wide, string, narrow;
    };
    const Case cases[] = {
        {"closing pair differs",
         {0x02, 0xFF, 0xFE, 0x61, 0x00, 0x62, 0x00, 0xFE, 0xFF},
         code::BadType,
         code::BadBuffer,
         code::BadType},
        {"bad opening pair",
         {0x02, 0xFF, 0xFF, 0x61, 0x00},
         code::BadType,
         code::BadType,
         code::BadType},
        {"narrow closing byte",
         {0x02, 0x22, 0x61, 0x62, 0x23},
         code::BadType,
         code::BadType,
         code::BadType},
        {"cut in the one-byte prefix", {}, code::Eof, code::Eof, code::Eof},
        {"cut in the two-byte prefix", {0x81}, code::Eof, code::Eof, code::Eof},
        {"cut in the opening mark", {0x02, 0xFF}, code::Eof, code::Eof, code::Eof},
        {"cut in the wide body",
         {0x02, 0xFF, 0xFE, 0x61, 0x00, 0x62},
         code::BadBuffer,
         code::BadBuffer,
         code::BadBuffer},
        {"cut in the closing mark",
         {0x01, 0xFF, 0xFE, 0x61, 0x00, 0xFF},
         code::BadBuffer,
         code::BadBuffer,
         code::BadBuffer},
        {"cut in the narrow body",
         {0x03, 0x22, 0x61},
         code::BadBuffer,
         code::BadBuffer,
         code::BadBuffer},
        {"narrow body without closing byte",
         {0x01, 0x22, 0x61},
         code::BadBuffer,
         code::BadBuffer,
         code::BadBuffer},
        {"unpaired high surrogate",
         {0x01, 0xFF, 0xFE, 0x3D, 0xD8, 0xFF, 0xFE},
         code::BadContent,
         code::BadUnicodeChar,
         code::BadContent},
        {"unpaired low surrogate",
         {0x02, 0xFF, 0xFE, 0x00, 0xDE, 0x61, 0x00, 0xFF, 0xFE},
         code::BadContent,
         code::BadUnicodeChar,
         code::BadContent},
        {"length far beyond the data",
         {0xFF, 0xFF, 0xFF, 0xFE, 0x61},
         code::BadBuffer,
         code::BadBuffer,
         code::BadBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = cat({0x02, 0x01}, c.body);
        {
            LoadArchive l(data);
            std::wstring w;
            EXPECT_EQ(thrownCode([&] { l.archive.archiveWString(w); }), c.wide);
        }
        {
            LoadArchive l(data);
            std::string s;
            EXPECT_EQ(thrownCode([&] { l.archive.archiveString(s); }), c.string);
        }
        {
            LoadArchive l(data);
            std::string s;
            EXPECT_EQ(thrownCode([&] { l.archive.archiveNarrowString(s); }), c.narrow);
        }
    }
}

TEST(ArchiveStrings, CLocaleConversionsRefuseNonAscii) {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_CTYPE, "C");
    StoreArchive st;
    std::string high = "a\xE9";
    EXPECT_EQ(thrownCode([&] { st.archive.archiveString(high); }), code::BadUnicodeChar);
    LoadArchive l({0x02, 0x01, 0x01, 0xFF, 0xFE, 0xE9, 0x00, 0xFF, 0xFE});
    std::string back;
    EXPECT_EQ(thrownCode([&] { l.archive.archiveString(back); }), code::BadUnicodeChar);
    StoreArchive wide;
    // 0x10FFFF is the last code point, so with a 32-bit wchar_t 0x110000 has no surrogate pair and
    // cannot be stored.
    std::wstring beyond(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(thrownCode([&] { wide.archive.archiveWString(beyond); }), code::BadUnicodeChar);
    // The locale is process-wide, and a failed EXPECT does not leave the function, so this line
    // still puts it back for the tests that follow.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(ArchivePositioning, OnlySeekableArchivesMove) {
    LoadArchive l({0x02, 0x01, 0x05, 0x06});
    std::streampos p;
    l.archive.tell(p);
    // tell works without the seekable flag, and gives 2 because construction already consumed the
    // header. seek, skipByte and setMode below all need the flag.
    EXPECT_EQ(std::streamoff(p), 2);
    EXPECT_EQ(thrownCode([&] { l.archive.seek(std::streampos(0)); }), code::NotSeekable);
    EXPECT_EQ(thrownCode([&] { l.archive.skipByte(); }), code::NotSeekable);
    EXPECT_EQ(thrownCode([&] { l.archive.setMode(qcArchive::store); }), code::NotSeekable);
}

TEST(ArchivePositioning, SeekableStoreTurnsToLoadAndReadsWhatItWrote) {
    qcStrstreambuf buf;
    qcArchive a(&buf, qcArchive::store, qcArchive::littleEndian, true);
    a.archiveHeader();
    std::streampos start;
    a.tell(start);
    q_UInt32 v = 0xCAFEF00D, w = 0x12345678;
    a.archiveUInt32(v).archiveUInt32(w);
    // Position and direction are separate: seek goes back to offset 2, just past the header, and
    // setMode then makes the same calls read.
    a.seek(start);
    a.setMode(qcArchive::load);
    q_UInt32 r = 0, s = 0;
    a.archiveUInt32(r).archiveUInt32(s);
    EXPECT_EQ(r, v);
    EXPECT_EQ(s, w);
    // Both values are read, so the position is 2 + 4 + 4 = 10, the end of the data; one step
    // further is refused, as is a negative position. The archive is seekable here, so the error is
    // BadBuffer and not NotSeekable.
    EXPECT_EQ(thrownCode([&] { a.seekRelative(1, std::ios_base::cur); }), code::BadBuffer);
    EXPECT_EQ(thrownCode([&] { a.seek(std::streampos(-5)); }), code::BadBuffer);
}

}  // namespace
