// The board, accelerator and missing-functionality errors: codes, texts, archive bodies byte for
// byte, rebuilding by name, and the two schema checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include <tqx/boards/accelerator.h>
#include <tqx/boards/board.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/archive/persist.h>

#include "tests/std/archive/archive_bytes.h"

namespace {

// One row of the table that drives the class-by-class tests. The name is both the expected start
// of the error's full text and the key under which the class is rebuilt from an archive, so it
// must match the registered spelling exactly.
struct ErrorCase {
    const char* name;
    q_UInt32 code;
    // Returns a new object that the caller owns; each use below wraps it in a unique_ptr at once.
    std::function<qcException*(const wchar_t*, q_UInt32)> make;
};

// Fixes the class E inside a captureless lambda, so that rows of different classes share one
// struct type. The compiler cannot check that the name string belongs to E; a mismatched row shows
// up in CodesAndTexts, where the text must begin with the name.
template <class E>
ErrorCase errorCase(const char* name, q_UInt32 code) {
    return {name, code, [](const wchar_t* d, q_UInt32 e) -> qcException* { return new E(d, e); }};
}

// The board and accelerator classes share one run of codes, in which 0x10002C07 has no row.
// MissingFunctionality, 0x10002C0E, is tested apart because it is not built from a detail and a
// last error.
const ErrorCase kDriverErrors[] = {
    errorCase<qcBoard::BadParams>("qcBoard::BadParams", 0x10002C00),
    errorCase<qcBoard::StaticInitDisorder>("qcBoard::StaticInitDisorder", 0x10002C01),
    errorCase<qcBoard::NotSupported>("qcBoard::NotSupported", 0x10002C02),
    errorCase<qcBoard::HardwareNotResponding>("qcBoard::HardwareNotResponding", 0x10002C03),
    errorCase<qcBoard::Timeout>("qcBoard::Timeout", 0x10002C04),
    errorCase<qcAccelerator::BadFile>("qcAccelerator::BadFile", 0x10002C05),
    errorCase<qcAccelerator::BootFailure>("qcAccelerator::BootFailure", 0x10002C06),
    errorCase<qcBoard::HardwareInUse>("qcBoard::HardwareInUse", 0x10002C08),
    errorCase<qcBoard::HardwareNotInitialized>("qcBoard::HardwareNotInitialized", 0x10002C09),
    errorCase<qcAccelerator::ConnectionBroken>("qcAccelerator::ConnectionBroken", 0x10002C0A),
    errorCase<qcBoard::FpgaLoadFailure>("qcBoard::FpgaLoadFailure", 0x10002C0B),
    errorCase<qcBoard::BadEERAMContents>("qcBoard::BadEERAMContents", 0x10002C0C),
    errorCase<qcBoard::MultiProcessAccessFailed>("qcBoard::MultiProcessAccessFailed", 0x10002C0D),
};

// Widens char by char without decoding, which is right for the ASCII class names passed here but
// not for multi-byte text.
std::wstring wide(const char* s) {
    return std::wstring(s, s + std::strlen(s));
}

TEST(BoardErrors, CodesAndTexts) {
    for (const ErrorCase& c : kDriverErrors) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcException> bare(c.make(nullptr, 0));
        EXPECT_EQ(c.code, bare->code());
        EXPECT_EQ(wide(c.name) + L": no further information provided", fullText(*bare));
        std::unique_ptr<qcException> full(c.make(L"cable", 121));
        EXPECT_EQ(wide(c.name) + L": cable : LastError = 121", fullText(*full));
    }
    // The last error is appended only when it is not 0, and the fallback sentence appears only
    // when the detail is empty or null and the last error is 0 as well. The largest value shows
    // that the number is printed as unsigned, not as -1.
    const struct {
        const wchar_t* detail;
        q_UInt32 lastError;
        const wchar_t* text;
    } texts[] = {
        {L"", 0, L"no further information provided"},
        {nullptr, 0, L"no further information provided"},
        {L"detail", 0, L"detail"},
        {L"", 5, L" : LastError = 5"},  // the blank comes first
        {L"", 0xFFFFFFFF, L" : LastError = 4294967295"},
    };
    for (const auto& t : texts) {
        qcBoard::HardwareInUse e(t.detail, t.lastError);
        EXPECT_EQ(std::wstring(L"qcBoard::HardwareInUse: ") + t.text, fullText(e));
        // Decimal also on a stream that a caller left in hexadecimal.
        std::wostringstream hex;
        // The base prefix is what makes the row with 5 useful: 5 has the same digit in both bases,
        // so only 0x5 would give away a describe that kept the stream's setting.
        hex << std::hex << std::showbase;
        e.describe(hex);
        EXPECT_EQ(hex.str(), t.text);
    }
    qcUnknownFG::MissingFunctionality missing;
    EXPECT_EQ(0x10002C0Eu, missing.code());
    EXPECT_EQ(L"qcUnknownFG::MissingFunctionality: no further information provided",
              fullText(missing));
}

TEST(BoardErrors, ArchiveBodyIsByteExact) {
    // Concrete, Errors, qcException and qcPersistent schema bytes; the detail; the last error.
    qcBoard::Timeout timeout(L"x", 121);
    // The closing 121, 0, 0, 0 is the last error as a 32-bit value, low byte first.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 1, 0xFF, 0xFE, 'x', 0, 0xFF, 0xFE, 121, 0, 0, 0}),
              objectBody(timeout));
    qcUnknownFG::MissingFunctionality missing;
    // One schema byte fewer than above, since this class has no Errors level, and no detail or
    // last error follows.
    EXPECT_EQ((Bytes{0, 0, 0}), objectBody(missing));
}

TEST(BoardErrors, EveryClassIsStoredRebuiltAndRaisedAsItself) {
    for (const ErrorCase& c : kDriverErrors) {
        SCOPED_TRACE(c.name);
        // A non-ASCII letter and a value with its high bit set would both change if the archive
        // narrowed the text or the number.
        std::unique_ptr<qcException> original(c.make(L"d\u00E9tail", 0xFFFFFFFE));
        // The class comes from the name alone; the body holds only schema bytes and fields.
        std::unique_ptr<qcException> loaded = rebuildException(c.name, objectBody(*original));
        ASSERT_NE(nullptr, loaded);
        const qcException &o = *original, &l = *loaded;
        EXPECT_EQ(typeid(o), typeid(l));
        EXPECT_EQ(fullText(*original), fullText(*loaded));
        // raise throws a copy of the rebuilt object's own class and frees the object.
        tqx::test::expectThrows<qcException>([&] { loaded.release()->raise(); },
                                             [&](const qcException& e) {
                                                 // The exception is caught as its base, so the fields
                                                 // are reached by a cast to a reference, which throws
                                                 // std::bad_cast if the raised copy were sliced or of
                                                 // another class.
                                                 const auto& fields =
                                                     dynamic_cast<const qc_DriverErrorFields&>(e);
                                                 EXPECT_EQ(L"d\u00E9tail", fields.detail());
                                                 EXPECT_EQ(0xFFFFFFFEu, fields.lastError());
                                                 EXPECT_EQ(c.code, e.code());
                                             });
    }
    // Has no row in kDriverErrors, so the loop above did not cover it.
    EXPECT_NE(nullptr, rebuildException("qcUnknownFG::MissingFunctionality", {0, 0, 0}));
    // The family bases are abstract and not registered.
    EXPECT_EQ(nullptr, qf_findPersistentFactory(qf_persistentTypeRegistry(), "qcBoard::Errors"));
}

TEST(BoardErrors, SchemaChecksNameTheirLevel) {
    // What follows the first two schema bytes in a valid body. Putting {1, 0} before it spoils the
    // concrete class's version, {0, 2} the family's.
    const Bytes rest = {0, 0, 1, 0xFF, 0xFE, 'x', 0, 0xFF, 0xFE, 1, 0, 0, 0};
    // A wrong concrete version is reported with the class name; a wrong family version names the
    // family and gives the version byte that was read as the line, so 2 yields "line: 2" and 3
    // yields "line: 3".
    const struct {
        const char* cls;
        Bytes body;
        const wchar_t* text;
    } cases[] = {
        {"qcBoard::HardwareInUse", cat({1, 0}, rest),
         L"qcArchive::UnknownVersion: qcBoard::HardwareInUse"},
        {"qcBoard::HardwareInUse", cat({0, 2}, rest),
         L"qcArchive::UnknownVersion: thrown from file: qcBoard::Errors class version mismatch, "
         L"line: 2"},
        {"qcAccelerator::BootFailure", cat({0, 3}, rest),
         L"qcArchive::UnknownVersion: thrown from file: qcAccelerator::Errors class version "
         L"mismatch, line: 3"},
        {"qcUnknownFG::MissingFunctionality",
         {1, 0, 0},
         L"qcArchive::UnknownVersion: qcUnknownFG::MissingFunctionality"},
        // The family's version is judged after the exception part: a cut exception part is an
        // end of data even when the family's version is wrong.
        {"qcBoard::Timeout", {0, 2, 0}, L"qcArchive::Eof"},
    };
    for (const auto& c : cases) {
        const std::wstring text = thrownText([&] { rebuildException(c.cls, c.body); });
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // message may go on after the expected text.
        EXPECT_EQ(0u, text.rfind(c.text, 0)) << c.cls << ": " << testing::PrintToString(text);
    }
}

}  // namespace
