// The store-and-load example of docs/storing-objects.md, run as the page gives it, and what the
// page says of the header: who reads it, and that the byte order it records is the one a load
// uses, whichever the writer chose.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/archive/strstream.h>

#include "example_support.h"
#include "tempdir.h"
#include "thrown.h"

namespace {

using tqx::test::ChildResult;
using tqx::test::fileText;
using tqx::test::runExampleUnder;
using tqx::test::TempDir;

// The lines of the first "```text" block after the line that ends with `after` of a page.
std::string textBlockAfter(const std::string& page, const std::string& after) {
    std::ifstream in(page);
    std::string line, block;
    bool found = false, inside = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.ends_with(after);
        } else if (!inside) {
            inside = line == "```text";
        } else if (line == "```") {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return {};
}

// The example run in `folder` with the arguments given.
ChildResult runIn(const std::string& folder, const std::vector<std::string>& args) {
    return runExampleUnder("cd \"$1\" && shift && exec \"$0\" \"$@\"", TQX_STORE_AND_LOAD_EXAMPLE,
                           [&] {
                               std::vector<std::string> all = {folder};
                               all.insert(all.end(), args.begin(), args.end());
                               return all;
                           }());
}

// One transform through a pointer record of an archive of `order`, with its header.
std::string stored(qc2XformLinear& x, q_UInt32 order, bool seekable = false) {
    qcStrstreambuf buffer;
    qcArchive archive(&buffer, qcArchive::store, order, seekable);
    archive.archiveHeader();
    archive.archivePersistentPointer(&x, nullptr);
    archive.finishQuietly();
    return buffer.text();
}

// The transform of an archive's first pointer record, loaded through qcMemoryArchive.
std::unique_ptr<qcPersistent> loaded(const std::string& bytes, bool seekable = false) {
    qcMemoryArchive archive(bytes.data(), static_cast<q_Int32>(bytes.size()), seekable, false);
    qcPersistent* object = nullptr;
    archive.archivePersistentPointer(nullptr, &object);
    return std::unique_ptr<qcPersistent>(object);
}

TEST(StoreAndLoadExample, PrintsWhatThePageShowsAndLeavesALoadableFile) {
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    const ChildResult r = runIn(folder.path(), {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string page = std::string(TQX_SOURCE_DIR) + "/docs/storing-objects.md";
    EXPECT_EQ(r.out, textBlockAfter(page, "It prints:"));

    // The file is the archive the program describes: a big-endian header, and the transform.
    const std::string bytes = fileText(folder.file("transform.tqxa"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x02\x00", 2));
    const std::unique_ptr<qcPersistent> object = loaded(bytes);
    const auto* x = dynamic_cast<const qc2XformLinear*>(object.get());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->affine(), qc2Affine(qc2Vect(10, 20), qc2Matrix(0, -1, 1, 0)));
}

TEST(StoreAndLoadExample, AFileItCannotWriteIsSaidAndAnyNameIsTaken) {
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("plain", "a file, not a folder");
    ChildResult r = runIn(folder.path(), {"plain/transform.tqxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("cannot write plain/transform.tqxa: ", 0), 0u) << r.err;
    r = runIn(folder.path(), {"other.tqxa"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(fileText(folder.file("other.tqxa")), "");
}

// Either byte order loads to the same values on this host: the header, not the loader, says
// which it is. The values differ in the bytes; the class name, a string, does not.
TEST(ArchiveHeader, EitherByteOrderLoadsTheSameValues) {
    qc2XformLinear x(qc2Vect(10.5, -20), qc2Matrix(0.25, -1, 1, 3));
    for (const bool seekable : {false, true}) {
        SCOPED_TRACE(seekable);
        const std::string little = stored(x, qcArchive::littleEndian, seekable);
        const std::string big = stored(x, qcArchive::bigEndian, seekable);
        EXPECT_EQ(little[1], 1);
        EXPECT_EQ(big[1], 0);
        EXPECT_EQ(little.size(), big.size());
        EXPECT_NE(little.substr(2), big.substr(2));
        for (const std::string* bytes : {&little, &big}) {
            const std::unique_ptr<qcPersistent> object = loaded(*bytes, seekable);
            const auto* back = dynamic_cast<const qc2XformLinear*>(object.get());
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->affine(), x.affine());
        }
    }
}

// qcMemoryArchive has read the header when it is made: a second read takes the first record's
// bytes for a header and fails; so does a seekable flag that differs from the one stored.
TEST(ArchiveHeader, TheMemoryArchiveReadsItOnceAndJudgesTheSeekableBit) {
    qc2XformLinear x;
    const std::string plain = stored(x, qcArchive::littleEndian);
    constexpr q_UInt32 kBadType = 0x10000102;
    qcMemoryArchive archive(plain.data(), static_cast<q_Int32>(plain.size()), false, false);
    EXPECT_EQ(thrownCode([&] { archive.archiveHeader(); }), kBadType);
    EXPECT_EQ(thrownCode([&] { loaded(plain, true); }), kBadType);
    EXPECT_EQ(thrownCode([&] { loaded(stored(x, qcArchive::littleEndian, true), false); }),
              kBadType);
}

}  // namespace
