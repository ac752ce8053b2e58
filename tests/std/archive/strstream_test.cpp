// The character-array stream buffers and the memory archive over them.
#include <cstring>

#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>

#include "archive_support.h"

namespace {

// Capacity counts characters, so the 513th write, with i at 512, is the one that makes the buffer
// grow. The euro sign put there is 0x20AC and would be cut to 0xAC if the growth path handled it
// as a byte.
TEST(WideStrStream, GrowsByTheMinimumAllocation) {
    qcWOStrStream out;
    EXPECT_EQ(out.buffer().capacity(), 0);
    std::wstring expected;
    std::vector<q_Int32> sizes;
    for (int i = 0; i < 600; ++i) {
        // The character that lands exactly when the buffer grows lies above 0xFF.
        const wchar_t c = i == 512 ? L'\u20AC' : static_cast<wchar_t>(L'a' + i % 26);
        out << c;
        expected += c;
        if (sizes.empty() || sizes.back() != out.buffer().capacity())
            sizes.push_back(out.buffer().capacity());
    }
    EXPECT_EQ(sizes, (std::vector<q_Int32>{512, 1024}));
    EXPECT_EQ(out.str(), expected);
    out << L"!";  // unfrozen again: still writable
    EXPECT_EQ(out.str(), expected + L"!");
}

TEST(NarrowStrStream, DoublesWhenItGrows) {
    qcStrstreambuf buf(512);
    // The list starts with the capacity before any write, 0, since the array is allocated on the
    // first put. The 513th character needs the second size, and 1000 still fit in 1024.
    std::vector<q_Int32> sizes{buf.capacity()};
    for (int i = 0; i < 1000; ++i) {
        buf.sputc('x');
        if (sizes.back() != buf.capacity()) sizes.push_back(buf.capacity());
    }
    EXPECT_EQ(sizes, (std::vector<q_Int32>{0, 512, 1024}));
    qcStrstreambuf large(4000);
    large.sputc('x');
    EXPECT_EQ(large.capacity(), 4000);
    EXPECT_EQ(large.minimumAllocation(), 512);  // only the first growth takes the large size
    qcStrstreambuf small(8);
    EXPECT_EQ(small.minimumAllocation(), 512);
}

TEST(NarrowStrStream, FrozenBuffersNeitherGrowNorFree) {
    qcStrstreambuf buf;
    buf.sputn("abc", 3);
    char* kept = buf.str();  // freezes
    EXPECT_EQ(buf.sputc('d'), EOF);
    buf.freeze(false);
    EXPECT_EQ(buf.sputc('d'), 'd');
    // kept still points at the live array: there was room for a fourth character, so adding 'd'
    // did not move it. The explicit length is needed because 'd' now follows directly after abc.
    EXPECT_EQ(std::string(kept, 3), "abc");
    EXPECT_EQ(buf.text(), "abcd");
}

// std::strstreambuf takes a length of zero as a request to measure the string and a negative one
// as no limit. Here both mean an empty buffer: nothing to read, no room to write and no position 1
// to seek to.
TEST(NarrowStrStream, StaticBuffersOfNoLengthAreEmpty) {
    const char data[] = "abc";
    for (q_Int32 n : {0, -1, -100}) {
        qcStrstreambuf ro(data, n);
        EXPECT_EQ(ro.sgetc(), EOF);
        EXPECT_EQ(ro.sputc('x'), EOF);
        EXPECT_EQ(std::streamoff(ro.pubseekoff(1, std::ios_base::beg, std::ios_base::in)), -1);
        char rw[4] = {};
        qcStrstreambuf w(rw, n, rw);
        EXPECT_EQ(w.sputc('x'), EOF);
        EXPECT_EQ(rw[0], 0);
    }
}

TEST(NarrowStrStream, StaticBufferReadsWhatItsPutAreaTook) {
    char space[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    // The third argument is where writing starts and where the readable part first ends, so at
    // first only ab can be read.
    qcStrstreambuf buf(space, 8, space + 2);
    EXPECT_EQ(buf.sgetc(), 'a');
    buf.sputn("cd", 2);
    char got[5] = {};
    EXPECT_EQ(buf.sgetn(got, 5), 4);
    EXPECT_STREQ(got, "abcd");
    // Writing began at index 2 and has taken two bytes, which leaves room for 8 - 4 = 4 of the
    // six.
    EXPECT_EQ(buf.sputn("efghij", 6), 4);  // the put area ends with the array
}

TEST(NarrowStrStream, PutBackAndPositioning) {
    const char data[] = "abcdef";
    qcStrstreambuf ro(data, 6);
    EXPECT_EQ(ro.sungetc(), EOF);  // at the start
    ro.sbumpc();
    EXPECT_EQ(ro.sputbackc('x'), EOF);  // constant: only the same character goes back
    EXPECT_EQ(ro.sputbackc('a'), 'a');
    struct Case {
        std::streamoff off;
        std::ios_base::seekdir dir;
        std::ios_base::openmode which;
        std::streamoff result;
    };
    const auto in = std::ios_base::in, out = std::ios_base::out, both = in | out;
    const Case cases[] = {
        {3, std::ios_base::beg, in, 3},          {-1, std::ios_base::end, in, 5},
        {1, std::ios_base::cur, in, 6},          {7, std::ios_base::beg, in, -1},
        {-1, std::ios_base::beg, in, -1},        {1, std::ios_base::end, in, -1},
        {0, std::ios_base::cur, both, -1},       {0, std::ios_base::beg, out, -1},
        {INT64_MAX, std::ios_base::cur, in, -1}, {INT64_MIN, std::ios_base::end, in, -1},
    };
    // The rows share one buffer, so their order matters: the second leaves the position at 5,
    // which is why one step from the current position gives 6. The array is constant, so seeking
    // the write position fails. The two extreme offsets must be refused as well, although adding
    // one to a position may overflow 64 bits.
    for (const Case& c : cases) {
        EXPECT_EQ(std::streamoff(ro.pubseekoff(c.off, c.dir, c.which)), c.result) << c.off;
    }
    qcStrstreambuf rw;
    rw.sputn("0123456789", 10);
    EXPECT_EQ(std::streamoff(rw.pubseekoff(4, std::ios_base::beg, both)), 4);
    EXPECT_EQ(rw.sgetc(), '4');
    rw.sputc('X');  // the write position moved with the read position
    // Writing in the middle replaces one character and does not cut the text short, so the end
    // stays at 10 and position 11 is refused below.
    EXPECT_EQ(rw.text(), "0123X56789");
    EXPECT_EQ(std::streamoff(rw.pubseekoff(11, std::ios_base::beg, in)), -1);
}

// --- Memory archive ------------------------------------------------------------------------

TEST(MemoryArchive, HeaderOnlyBlockThenEof) {
    const char block[] = {0x02, 0x01};
    qcMemoryArchive a(block, 2, false, false);
    q_UInt8 b;
    EXPECT_EQ(thrownCode([&] { a.archiveUInt8(b); }), code::Eof);
}

// Each block is handed over with the last argument true. When a constructor throws, the destructor
// of that object does not run, so the block has to be released before the error leaves the
// constructor.
TEST(MemoryArchive, ConstructionFailuresFreeAnOwnedBlock) {
    struct Case {
        Bytes bytes;
        bool seekable;
        q_UInt32 error;
    };
    const Case cases[] = {
        {{0x02, 0x01}, true, code::BadType},
        {{}, false, code::Eof},
        {{0x02}, false, code::Eof},
        {{0x06, 0x01}, false, code::UnknownArchiveVersion},
        {{0x02, 0x09}, false, code::BadBuffer},
    };
    for (const Case& c : cases) {
        char* owned = new char[c.bytes.size() + 1];
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!c.bytes.empty()) std::memcpy(owned, c.bytes.data(), c.bytes.size());
        // The sanitizer build reports the block if a failed construction kept it.
        EXPECT_EQ(thrownCode(
                      [&] { qcMemoryArchive a(owned, q_Int32(c.bytes.size()), c.seekable, true); }),
                  c.error);
    }
    // A negative length counts as empty, so even the header is missing.
    EXPECT_EQ(thrownCode([] { qcMemoryArchive a("\x02\x01", -4, false, false); }), code::Eof);
}

TEST(MemoryArchive, ReadsBigEndianArchives) {
    const unsigned char block[] = {0x02, 0x00, 0x01, 0x02, 0x03, 0x04};
    qcMemoryArchive a(block, sizeof block, false, false);
    q_UInt32 v = 0;
    a.archiveUInt32(v);
    EXPECT_EQ(v, 0x01020304u);
}

TEST(MemoryArchive, RebuildsAnExceptionFromDriverBytes) {
    // What a driver hands back: a header, then the body of the class it names.
    struct Case {
        const char* name;
        Bytes bytes;
        q_UInt32 code;
    };
    const Case cases[] = {
        {"qcTimeout::Cancel", {0x02, 0x01, 0x00, 0x00, 0x00}, 0x10001502},
        {"qcArchive::BadContent",
         {0x02, 0x00, 0, 0,   0, 0,   0x07, 0xFE, 0xFF, 0,    'a',  0,    'r',  0,   'c',
          0,    'h',  0, 'i', 0, 'v', 0,    'e',  0xFE, 0xFF, 0x00, 0x00, 0x01, 0xAE},
         0x10000103},
    };
    for (const Case& c : cases) {
        char* owned = new char[c.bytes.size()];
        std::memcpy(owned, c.bytes.data(), c.bytes.size());
        qcMemoryArchive a(owned, q_Int32(c.bytes.size()), false, true);
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), c.name);
        ASSERT_NE(f, nullptr);
        qcPersistent* object = f();
        try {
            qf_archiveObjectBody(*object, a, false);
        } catch (...) {
            delete object;
            throw;
        }
        q_UInt32 raised = 0;
        std::wstring text;
        try {
            // The handlers name more general classes: a qcTimeout::Cancel arrives as
            // qcTimeout::Expired and a qcArchive::BadContent as qcArchive::Errors. raised stays 0
            // if neither handler runs.
            dynamic_cast<qcException&>(*object).raise();
        } catch (const qcTimeout::Expired& e) {
            raised = e.code();
        } catch (const qcArchive::Errors& e) {
            raised = e.code();
            qf_exceptionText(e, text, true);
        }
        EXPECT_EQ(raised, c.code);
        if (raised == 0x10000103) {
            // The line number comes from the last four bytes, high byte first as the header asks:
            // 0x01AE is 430.
            EXPECT_EQ(text, L"qcArchive::BadContent: thrown from file: archive, line: 430");
        }
    }
}

}  // namespace
