// Pel roots: row pitch and storage, the refused geometries, the archive body of every pel type,
// loads from short or hostile records, handles and disposal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

#include "pelbuf_support.h"

using namespace pelbuf_test;

namespace {

constexpr q_UInt32 kInvariantError = 0x10000001, kBadWindow = 0x10000402, kBadContent = 0x10000103,
                   kEof = 0x10000100;

TEST(PelsToAlignRow, MatchesAddingOnePelAtATime) {
    EXPECT_EQ(qf_pelsToAlignRow(10, 1, 32), 22u);
    EXPECT_EQ(qf_pelsToAlignRow(10, 2, 4), 0u);
    EXPECT_EQ(qf_pelsToAlignRow(3, 2, 4), 1u);
    for (q_Int32 width : {0, 1, 7, 10, 33, 641}) {
        for (q_UInt32 size : {1u, 2u, 4u, 8u}) {
            for (q_Int32 alignment : {1, 3, 4, 6, 12, 16, 32, 100}) {
                q_UInt64 bytes = q_UInt64(width) * size;
                q_UInt32 k = 0;
                while (bytes % alignment != 0) bytes += size, ++k;
                EXPECT_EQ(qf_pelsToAlignRow(width, size, alignment), k)
                    << width << " " << size << " " << alignment;
            }
        }
    }
    // One step, also where adding pels would take billions of them.
    EXPECT_EQ(qf_pelsToAlignRow(1, 1, 0x7FFFFFFF), 0x7FFFFFFEu);
}

TEST(PelRoot, RowsStartOnTheAlignmentInOneBlock) {
    qcPelRoot<q_UInt8> r(10, 3, 32);
    EXPECT_EQ(r.rowUpdate(), 32);
    EXPECT_EQ(r.storageBytes(), 3 * 32 + 31);
    const auto first = reinterpret_cast<std::uintptr_t>(r.firstPel());
    const auto block = reinterpret_cast<std::uintptr_t>(r.storage());
    EXPECT_EQ(first % 32, 0u);
    EXPECT_GE(first, block);
    EXPECT_LT(first - block, 32u);
    r.invariant();

    qcPelRoot<q_UInt16> unpadded(7, 2, 1);
    EXPECT_EQ(unpadded.rowUpdate(), 7);
    EXPECT_EQ(static_cast<const void*>(unpadded.firstPel()), unpadded.storage());
}

TEST(PelRoot, PackedColourStorageStartsAtZero) {
    qcPelRoot<qcPackedRGB32Pel> rgb(2, 2, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rgb.firstPel()[i].value, 0u);
    qcPelRoot<qcPackedRGB16Pel> rgb16(3, 5, 32);
    for (int i = 0; i < 5 * rgb16.rowUpdate(); ++i) EXPECT_EQ(rgb16.firstPel()[i].value, 0u);
}

// What a constructor raises for a geometry it cannot make: the exception's full text ("std::
// bad_alloc: " and what() for the allocation failure), empty when it makes the root.
template <class T>
std::string refusal(q_Int32 w, q_Int32 h, q_Int32 alignment) {
    try {
        qcPelRoot<T> r(w, h, alignment);
    } catch (const qcException& e) {
        std::wstring text;
        qf_exceptionText(e, text, true);
        return std::string(text.begin(), text.end());
    } catch (const std::bad_alloc& e) {
        return std::string("std::bad_alloc: ") + e.what();
    }
    return "";
}

// A caller's bad size or alignment is the pel family's own error naming the argument; a size
// that no memory holds is the library's out-of-memory error, asked of no heap.
TEST(PelRoot, ConstructorsRefuseWhatTheyCannotMake) {
    const std::string bad = "qcPel::BadWindow: a pel root's ";
    const std::string noMemory = "std::bad_alloc: bad allocation";
    struct Case {
        q_Int32 w, h, alignment;
        std::string refused;
    };
    const Case doubles[] = {
        {10, 10, 0, bad + "alignment 0 is outside 1 to 4096"},
        {10, 10, -4, bad + "alignment -4 is outside 1 to 4096"},
        {10, 10, 4097, bad + "alignment 4097 is outside 1 to 4096"},
        {-1, 10, 32, bad + "width -1 is negative"},
        {10, -1, 32, bad + "height -1 is negative"},
        {-10, -10, 32, bad + "width -10 is negative"},  // a positive product of two negatives
        {0x7FFFFFFF, 0x7FFFFFFF, 32, noMemory},
        {0x7FFFFFFD, 1, 32, noMemory},  // the padded pitch leaves 32 bits
        {0, 0, 32, ""},
        {1, 1, 1, ""},
        {3, 2, 4096, ""},
    };
    for (const Case& c : doubles)
        EXPECT_EQ(c.refused, refusal<double>(c.w, c.h, c.alignment))
            << c.w << "x" << c.h << "@" << c.alignment;
    const Case bytes[] = {
        {-1, 5, 1, bad + "width -1 is negative"},
        {1, 1, 1 << 30, bad + "alignment 1073741824 is outside 1 to 4096"},
        {100, 100, 0x7FFFFFFF, bad + "alignment 2147483647 is outside 1 to 4096"},
        {0x7FFFFFFF, 0x7FFFFFFF, 1, noMemory},  // 2^62 bytes
    };
    for (const Case& c : bytes)
        EXPECT_EQ(c.refused, refusal<q_UInt8>(c.w, c.h, c.alignment))
            << c.w << "x" << c.h << "@" << c.alignment;
    EXPECT_EQ(thrownCode([] { qcPelRoot<q_UInt8>(-3, 2, nullptr, 1); }), kBadWindow);
    EXPECT_EQ(thrownCode([] { qcPelRoot<q_UInt8>(4, 2, 3, nullptr, 1); }), kBadWindow);
    EXPECT_EQ(thrownCode([] { qcPelBuffer<q_UInt8>(-1, 5, 1); }), kBadWindow);
    EXPECT_EQ(thrownCode([] { qcPelBuffer<q_UInt8>(5, 5, 0); }), kBadWindow);
    // The detail lives in the text only: the archived error is the bare one.
    qcPel::BadWindow named(L"a pel root's width -1 is negative"), bare;
    EXPECT_EQ(objectBody(bare), objectBody(named));
}

TEST(PelRoot, InvariantOfTheEmptyRoot) {
    qc_PelRoot untyped;
    untyped.invariant();
    qcPelRoot<q_UInt8> typed;
    EXPECT_EQ(thrownCode([&] { typed.invariant(); }), kInvariantError);
}

TEST(PelRoot, ArchiveBodyOfASixteenBitRoot) {
    qcPelRoot<q_UInt16> r(3, 2, 4);
    ASSERT_EQ(r.rowUpdate(), 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) r.firstPel()[y * 4 + x] = static_cast<q_UInt16>(0x100 * y + x);
    Bytes expected = {0x00, 0x00, 0x00};
    le32(expected, 3);
    le32(expected, 2);
    le32(expected, 4);
    le32(expected, 0);
    for (q_UInt16 v : {0x000, 0x001, 0x002, 0x100, 0x101, 0x102}) {
        expected.push_back(static_cast<unsigned char>(v));
        expected.push_back(static_cast<unsigned char>(v >> 8));
    }
    EXPECT_EQ(storedBody(r), expected);

    qcPelRoot<q_UInt16> loaded;
    loadBody(loaded, expected);
    EXPECT_EQ(loaded.width(), 3);
    EXPECT_EQ(loaded.height(), 2);
    EXPECT_EQ(loaded.rowUpdate(), 4);
    EXPECT_EQ(loaded.firstPel()[4 + 2], 0x102);
    loaded.invariant();
}

// One root of every pel type through a big-endian archive and back.
template <class T>
void roundTrip(T a, T b) {
    qcPelRoot<T> r(3, 2, 8);
    for (int i = 0; i < 2 * r.rowUpdate(); ++i) r.firstPel()[i] = (i % 2) ? a : b;
    for (q_UInt32 order : {qcArchive::littleEndian, qcArchive::bigEndian}) {
        const Bytes body = storedBody(r, order);
        qcPelRoot<T> back;
        loadBody(back, body, false, static_cast<q_UInt8>(order));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const int i = y * r.rowUpdate() + x;
                EXPECT_EQ(std::memcmp(&back.firstPel()[y * back.rowUpdate() + x], &r.firstPel()[i],
                                      sizeof(T)),
                          0)
                    << typeid(T).name() << " order " << order;
            }
    }
    // Big-endian pels are the little-endian bytes reversed.
    const Bytes little = storedBody(r, qcArchive::littleEndian);
    const Bytes big = storedBody(r, qcArchive::bigEndian);
    const std::size_t head = 3 + 16;
    ASSERT_EQ(little.size(), head + 6 * sizeof(T));
    for (std::size_t p = head; p < little.size(); p += sizeof(T))
        for (std::size_t i = 0; i < sizeof(T); ++i)
            EXPECT_EQ(little[p + i], big[p + sizeof(T) - 1 - i]);
}

TEST(PelRoot, EveryPelTypeRoundTripsInBothByteOrders) {
    roundTrip<q_UInt8>(0x12, 0xFE);
    roundTrip<q_Int8>(-5, 100);
    roundTrip<q_UInt16>(0x1234, 0xFFFE);
    roundTrip<q_Int16>(-2, 0x7F01);
    roundTrip<q_UInt32>(0x12345678, 0xFEDCBA98);
    roundTrip<q_Int32>(-7, 0x01020304);
    roundTrip<double>(-1.5, 3.0e100);
    roundTrip<qcPackedRGB16Pel>(qcPackedRGB16Pel(0xF81F), qcPackedRGB16Pel(0x07E0));
    roundTrip<qcPackedRGB32Pel>(qcPackedRGB32Pel::fromRGB(1, 2, 3, 4), qcPackedRGB32Pel(7));
}

TEST(PelRoot, ClassNamesAreTheWindowsOnesAndRegistered) {
    const std::pair<const std::type_info*, const char*> names[] = {
        {&typeid(qc_PelRoot), "qc_PelRoot"},
        {&typeid(qcPelRoot<q_UInt8>), "qcPelRoot<unsigned char>"},
        {&typeid(qcPelRoot<q_UInt16>), "qcPelRoot<wchar_t>"},
        {&typeid(qcPelRoot<q_UInt32>), "qcPelRoot<unsigned long>"},
        {&typeid(qcPelRoot<qcPackedRGB16Pel>), "qcPelRoot<qcPackedRGB16Pel>"},
        {&typeid(qcPelRoot<qcPackedRGB32Pel>), "qcPelRoot<qcPackedRGB32Pel>"},
        {&typeid(qcPelRoot<q_Int8>), "qcPelRoot<signed char>"},
        {&typeid(qcPelRoot<q_Int16>), "qcPelRoot<short>"},
        {&typeid(qcPelRoot<q_Int32>), "qcPelRoot<long>"},
        {&typeid(qcPelRoot<double>), "qcPelRoot<double>"},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(qf_normalizedClassName(*type), name);
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
        ASSERT_NE(f, nullptr) << name;
        std::unique_ptr<qcPersistent> made(f());
        const qcPersistent& object = *made;
        EXPECT_EQ(typeid(object), *type);
    }
}

// The body of a root record as a peer would write it: versions, sizes, flags, then the pels.
Bytes record(q_Int32 w, q_Int32 h, q_Int32 alignment, q_UInt32 flags, const Bytes& rest) {
    Bytes b = {0x00, 0x00, 0x00};
    le32(b, static_cast<q_UInt32>(w));
    le32(b, static_cast<q_UInt32>(h));
    le32(b, static_cast<q_UInt32>(alignment));
    le32(b, flags);
    return cat(b, rest);
}

TEST(PelRootLoad, FlagsAnnounceExtraValuesToDrop) {
    struct Case {
        q_UInt32 flags;
        Bytes extra;
    } cases[] = {
        {0, {}}, {1, {}}, {8, {}}, {2, {0xAA}}, {4, {0xBB}}, {6, {0xAA, 0xBB}},
    };
    for (const Case& c : cases) {
        qcPelRoot<q_UInt8> r;
        loadBody(r, record(2, 1, 1, c.flags, cat(c.extra, {0x11, 0x22})));
        EXPECT_EQ(r.firstPel()[0], 0x11) << c.flags;
        EXPECT_EQ(r.firstPel()[1], 0x22) << c.flags;
    }
    // A 32-bit root drops 32-bit values.
    qcPelRoot<q_UInt32> wide;
    loadBody(wide, record(1, 1, 4, 6, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(wide.firstPel()[0], 0x12345678u);
}

TEST(PelRootLoad, RefusesGeometryItCannotMake) {
    const struct Case {
        q_Int32 w, h, alignment;
        q_UInt32 code;
    } cases[] = {
        {4, 4, 0, kBadContent},
        {4, 4, -1, kBadContent},
        {-4, 4, 1, kBadContent},
        {4, -4, 1, kBadContent},
        {-4, -4, 1, kBadContent},
        {1, 2, 0x40000000, kBadContent},
        {0x7FFFFFFF, 1, 32, kBadContent},  // its pitch leaves 32 bits
        // A 20-byte record claiming gigabytes: the stream ends long before the storage would.
        {65535, 65535, 1, kEof},
        {0x7FFFFFFF, 0x7FFFFFFF, 1, kEof},
    };
    for (const Case& c : cases) {
        qcPelRoot<q_UInt16> r;
        EXPECT_EQ(thrownCode([&] {
                      loadBody(r, record(c.w, c.h, c.alignment, 0, {1, 2, 3}));
                  }),
                  c.code)
            << c.w << "x" << c.h << "@" << c.alignment;
        // Nothing half made is left behind: the root is empty again.
        EXPECT_EQ(r.width(), 0);
        EXPECT_EQ(r.firstPel(), nullptr);
    }
}

TEST(PelRootLoad, RefusesRootsPast64BitsOfStorage) {
    // Eight-byte pels: height times pitch in bytes leaves 64 bits.
    qcPelRoot<double> r;
    EXPECT_EQ(thrownCode([&] {
                  loadBody(r, record(0x7FFFFFFF, 0x7FFFFFFF, 1, 0, {1, 2, 3}));
              }),
              kBadContent);
    EXPECT_EQ(r.width(), 0);
    EXPECT_EQ(r.firstPel(), nullptr);
}

TEST(PelRootLoad, TheEmptyRootRoundTrips) {
    qcPelRoot<q_UInt8> empty;
    const Bytes body = storedBody(empty);
    EXPECT_EQ(body, record(0, 0, 0, 0, {}));
    qcPelRoot<q_UInt8> back(4, 4, 32);
    loadBody(back, body, true);
    EXPECT_EQ(back.width(), 0);
    EXPECT_EQ(back.storage(), nullptr);
}

// A stream that shows only a small window of what it holds, as a file or a socket does: the
// loader cannot learn from it how much is there.
class WindowedBuf : public std::streambuf {
  public:
    explicit WindowedBuf(Bytes bytes) : bytes_(std::move(bytes)) {}

  protected:
    int_type underflow() override {
        if (at_ >= bytes_.size()) return traits_type::eof();
        char* p = reinterpret_cast<char*>(bytes_.data()) + at_;
        const std::size_t n = std::min<std::size_t>(4096, bytes_.size() - at_);
        at_ += n;
        setg(p, p, p + n);
        return traits_type::to_int_type(*p);
    }

  private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

TEST(PelRootLoad, LargeRootsGrowInStepsAndKeepTheStandardLayout) {
    // 5 rows of 3 MiB: more than one load step, every row read into its final place.
    const q_Int32 w = 3 << 20, h = 5;
    qcPelRoot<q_UInt8> r(w, h, 32);
    for (q_Int32 y = 0; y < h; ++y)
        std::memset(r.firstPel() + q_Int64{y} * r.rowUpdate(), 0x10 + y,
                    static_cast<std::size_t>(w));
    WindowedBuf in(cat({0x02, 0x01}, storedBody(r)));
    qcArchive a(&in, qcArchive::load, qcArchive::littleEndian, false);
    a.archiveHeader();
    qcPelRoot<q_UInt8> back;
    qf_archiveObjectBody(back, a, false);
    EXPECT_EQ(back.storageBytes(), r.storageBytes());
    for (q_Int32 y = 0; y < h; ++y) {
        const q_UInt8* row = back.firstPel() + q_Int64{y} * back.rowUpdate();
        EXPECT_EQ(row[0], 0x10 + y);
        EXPECT_EQ(row[w - 1], 0x10 + y);
    }
}

TEST(PelRootLoad, RowsWithoutPelsAreNotWalked) {
    // A height of 2^31-1 with no pel in a row: nothing to read, however many rows are claimed.
    const struct Case { q_Int32 w, h; } cases[] = {{0, 0x7FFFFFFF}, {0x7FFFFFF0, 0}};
    for (const Case& c : cases) {
        qcPelRoot<q_UInt16> r(c.w, c.h, 1);
        const Bytes body = storedBody(r);
        EXPECT_EQ(body, record(c.w, c.h, 1, 0, {})) << c.w << "x" << c.h;
        qcPelRoot<q_UInt16> back;
        loadBody(back, body, true);
        EXPECT_EQ(back.width(), c.w);
        EXPECT_EQ(back.height(), c.h);
    }
}

TEST(PelRootLoad, AShortArchiveEndsInEof) {
    qcPelRoot<q_UInt8> r(5, 4, 1);
    Bytes body = storedBody(r);
    body.resize(body.size() - 3);
    qcPelRoot<q_UInt8> back;
    EXPECT_EQ(thrownCode([&] { loadBody(back, body); }), kEof);
    EXPECT_EQ(back.height(), 0);
}

TEST(PelRootHandle, HandlesCountAndDeleteAtZero) {
    auto* r = new qcPelRoot<q_UInt8>(4, 4, 1);
    EXPECT_EQ(r->refCount(), 0);
    {
        qcPtrHandle<qc_PelRoot> a(r);
        qcTypedPelRootHandle<q_UInt8> b(r);
        EXPECT_EQ(r->refCount(), 2);
        EXPECT_EQ(b->firstPel(), r->firstPel());
        qcTypedPelRootHandle<q_UInt16> wrong;
        static_cast<qcPtrHandle<qc_PelRoot>&>(wrong) = a;
        EXPECT_EQ(wrong.get(), nullptr);  // an 8-bit root is no 16-bit one
        EXPECT_EQ(r->refCount(), 3);
    }
    // (ASan: the root went with its last handle.)
}

TEST(PelRootHandle, ArchivedHandlesShareOneRoot) {
    qcPtrHandle<qc_PelRoot> h(new qcPelRoot<q_UInt8>(2, 2, 1));
    StoreArchive s;
    qf_archivePelRootHandle(s.archive, h);
    qf_archivePelRootHandle(s.archive, h);
    LoadArchive l(s.bytes());
    qcPtrHandle<qc_PelRoot> a, b(new qcPelRoot<q_UInt8>(1, 1, 1));
    qf_archivePelRootHandle(l.archive, a);
    qf_archivePelRootHandle(l.archive, b);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->refCount(), 2);
    EXPECT_TRUE(a->hasPelType(typeid(q_UInt8)));
}

}  // namespace
