// The 64-bit record forms. They appear only once records lie 2 GiB or 4 GiB apart, so the archive
// runs over a sparse stream buffer: bodies jump over gigabytes of positions that are never
// written, and only the bytes actually written take memory.
#include <array>
#include <map>
#include <streambuf>

#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>

#include "archive_support.h"

namespace {

// A seekable stream buffer of any length: bytes live in 4 KiB chunks created when written, and
// unwritten positions read as 0. Reading and writing keep their own positions, as in a file
// stream opened both ways.
class SparseBuffer : public std::streambuf {
  public:
    std::size_t chunkCount() const { return chunks_.size(); }
    std::streamoff length() const { return length_; }

    // A little-endian value at `at` (for checking what was written).
    q_UInt64 peek(std::streamoff at, int width) const {
        q_UInt64 v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | byteAt(at + i);
        return v;
    }
    Bytes bytesAt(std::streamoff at, int count) const {
        Bytes b;
        for (int i = 0; i < count; ++i) b.push_back(byteAt(at + i));
        return b;
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i, ++put_)
            chunks_[put_ / kChunk][static_cast<std::size_t>(put_ % kChunk)] = s[i];
        length_ = std::max(length_, put_);
        return n;
    }
    int_type underflow() override {
        if (get_ >= length_) return traits_type::eof();
        return traits_type::to_int_type(static_cast<char>(byteAt(get_)));
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++get_;
        return c;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize i = 0;
        for (; i < n && get_ < length_; ++i, ++get_) s[i] = static_cast<char>(byteAt(get_));
        return i;
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        const bool in = which & std::ios_base::in;
        std::streamoff base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::end ? length_
                                                          : (in ? get_ : put_);
        const std::streamoff target = base + off;
        if (target < 0) return pos_type(off_type(-1));
        if (in) get_ = target;
        if (which & std::ios_base::out) put_ = target;
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

  private:
    static constexpr std::streamoff kChunk = 4096;
    unsigned char byteAt(std::streamoff at) const {
        auto it = chunks_.find(at / kChunk);
        return it == chunks_.end()
                   ? 0
                   : static_cast<unsigned char>(it->second[static_cast<std::size_t>(at % kChunk)]);
    }

    std::map<std::streamoff, std::array<char, kChunk>> chunks_;
    std::streamoff get_ = 0, put_ = 0, length_ = 0;
};

// A value and no pointer, so that its body writes no reference record of its own.
struct Leaf : qcPersistent {
    q_UInt32 value = 0;
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Leaf), "Leaf", 0, [&] {
            qcPersistent::archive(a);
            a.archiveUInt32(value);
        });
    }
};

// An object whose body jumps over `gap` unwritten bytes before it archives a pointer to its
// leaf and a closing value: its own record becomes huge, and the leaf's reference record lies
// far from the one before it.
struct Spanner : qcPersistent {
    q_Int64 gap = 0;
    Leaf* leaf = nullptr;
    q_UInt32 closing = 0;
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Spanner), "Spanner", 0, [&] {
            qcPersistent::archive(a);
            a.archiveInt64(gap);
            a.seekRelative(gap, std::ios_base::cur);
            qcPersistent* loaded = nullptr;
            a.archivePersistentPointer(leaf, &loaded);
            if (a.isLoading()) leaf = dynamic_cast<Leaf*>(loaded);
            a.archiveUInt32(closing);
        });
    }
};
const bool kWideClassesRegistered =
    (qf_registerPersistentClass<Leaf>(), qf_registerPersistentClass<Spanner>(), true);

constexpr q_Int64 kGap = q_Int64(5) << 30;  // past both the 2^31 and the 2^32 limits
// Fixed positions of a seekable archive's start (see the byte-layout tests).
constexpr std::streamoff kObjectTable = 73, kFirstPointer = 95, kFirstTyped = 113;

// Stores: a pointer to the spanner (its leaf comes inside its body), the spanner again, the leaf
// again, and rewinds the buffer for reading. Returns the positions of the four reference records.
std::array<std::streamoff, 4> storeSpanner(SparseBuffer& buffer) {
    Leaf leaf;
    leaf.value = 0x1EAF;
    Spanner spanner;
    spanner.gap = kGap;
    spanner.leaf = &leaf;
    spanner.closing = 0xC105ED;
    std::array<std::streamoff, 4> at{};
    qcArchive a(&buffer, qcArchive::store, qcArchive::littleEndian, true);
    a.archiveHeader();
    std::streampos p;
    a.archivePersistentPointer(&spanner, nullptr);
    a.tell(p);
    at[2] = p;
    a.archivePersistentPointer(&spanner, nullptr);
    a.tell(p);
    at[3] = p;
    a.archivePersistentPointer(&leaf, nullptr);
    a.finishQuietly();
    buffer.pubseekpos(0, std::ios_base::in);
    at[0] = kFirstPointer;
    at[1] = kFirstPointer + static_cast<std::streamoff>(buffer.peek(kFirstPointer + 10, 8));
    return at;
}

TEST(WideArchiveRecords, FarObjectRecordRewritesItsPredecessorAndSwitchesTheArchive) {
    ASSERT_TRUE(kWideClassesRegistered);
    SparseBuffer buffer;
    const auto at = storeSpanner(buffer);
    EXPECT_LT(buffer.chunkCount(), 8u);  // the gap took no memory
    EXPECT_GT(at[1] - at[0], q_Int64(1) << 31);

    // The first record was rewritten: tag 55, still form 0, its next now 64 bits wide.
    EXPECT_EQ(buffer.bytesAt(at[0], 5), (Bytes{0x4F, 0xE5, 0x70, 0x55, 0}));
    // The record written right after the rewrite: tag 55, form 1, its previous designating the
    // rewritten record's own predecessor (the table head).
    EXPECT_EQ(buffer.bytesAt(at[1], 5), (Bytes{0x4F, 0xE5, 0x70, 0x55, 1}));
    EXPECT_EQ(static_cast<q_Int64>(buffer.peek(at[1] + 18, 8)), kObjectTable - at[1]);
    // Later records: the ordinary tag in the 64-bit form.
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buffer.bytesAt(at[i], 5), (Bytes{0x4F, 0xE5, 0x70, 0x54, 1}));
        EXPECT_EQ(static_cast<q_Int64>(buffer.peek(at[i - 1] + 10, 8)), at[i] - at[i - 1]);
    }
    EXPECT_EQ(buffer.peek(91, 4), 0u);  // the end marker of a finished archive

    // Reading gives every record of the chain its true links, in both directions.
    qcArchive a(&buffer, qcArchive::load, qcArchive::littleEndian, true);
    a.archiveHeader();
    qc_ArchiveContext& context = a.context();
    EXPECT_EQ(std::streamoff(context.firstObjectRecord()), at[0]);
    const std::streamoff expectedPrevious[4] = {kObjectTable, at[0], at[1], at[2]};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        a.seek(std::streampos(at[i]));
        qs_archiveObjectRef r;
        qf_archiveObjectRefRecord(r, context, kArchivePosNone);
        EXPECT_EQ(r.previous, expectedPrevious[i]);
        EXPECT_EQ(r.next, i < 3 ? at[i + 1] : kArchivePosNone);
        EXPECT_EQ(r.id, i == 2 ? 1 : i == 3 ? 2 : i + 1);
    }
}

TEST(WideArchiveRecords, HugeTypedRecordGrowsIntoTheWideFormAndLoadsBack) {
    SparseBuffer buffer;
    const auto at = storeSpanner(buffer);

    // The spanner's typed record: tag 45, form 0, a 64-bit size that grew by 8 bytes at its end,
    // where its nested-reference offset (to the leaf's reference record) now lies.
    EXPECT_EQ(buffer.bytesAt(kFirstTyped, 4), (Bytes{0x6F, 0x8B, 0x68, 0x45}));
    EXPECT_EQ(buffer.peek(kFirstTyped + 26, 1), 0u);
    const q_UInt64 size = buffer.peek(kFirstTyped + 27, 8);
    EXPECT_GE(size, q_UInt64(1) << 32);
    EXPECT_EQ(static_cast<std::streamoff>(kFirstTyped + size), at[2]);
    EXPECT_EQ(static_cast<q_Int64>(buffer.peek(kFirstTyped + size - 8, 8)), at[1] - kFirstTyped);
    // The leaf's typed record follows its reference record in the 64-bit form.
    EXPECT_EQ(buffer.bytesAt(at[1] + 26, 4), (Bytes{0x6F, 0x8B, 0x68, 0x44}));
    EXPECT_EQ(buffer.peek(at[1] + 26 + 26, 1), 1u);

    qcArchive a(&buffer, qcArchive::load, qcArchive::littleEndian, true);
    a.archiveHeader();
    a.seek(std::streampos(kFirstTyped));
    qs_archiveTypedRecord r;
    qf_archiveTypedRecordHeader(r, a.context(), kArchivePosNone);
    EXPECT_EQ(r.size, size);
    EXPECT_EQ(r.nested, at[1]);

    // The objects come back whole and shared, and the reader lands behind the grown record.
    a.seek(std::streampos(kFirstPointer));
    qcPersistent *first = nullptr, *again = nullptr, *leaf = nullptr;
    a.archivePersistentPointer(nullptr, &first);
    std::streampos after;
    a.tell(after);
    EXPECT_EQ(std::streamoff(after), at[2]);
    a.archivePersistentPointer(nullptr, &again).archivePersistentPointer(nullptr, &leaf);
    auto* spanner = dynamic_cast<Spanner*>(first);
    ASSERT_NE(spanner, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(spanner->gap, kGap);
    EXPECT_EQ(spanner->closing, 0xC105EDu);
    ASSERT_NE(spanner->leaf, nullptr);
    EXPECT_EQ(spanner->leaf, leaf);
    EXPECT_EQ(spanner->leaf->value, 0x1EAFu);
    delete spanner->leaf;
    delete spanner;
}

}  // namespace
