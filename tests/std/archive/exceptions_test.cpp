// Every exception class the library has: stored byte for byte, rebuilt by name through the
// persistent-type registry, loaded and raised with its code and message.
#include <memory>
#include <thread>

#include <tqx/std/archive/persist.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/errors.h>
#include <tqx/std/rpc/remote.h>

#include "archive_support.h"
#include "tests/std/thrown.h"

namespace {

// Expected bodies put the schema bytes of the derived levels in front of these two, and an
// archived message behind them.
const Bytes Q = {0x00, 0x00};  // the qcException part: its schema byte and qcPersistent's

// The order decides how multi-byte numbers are laid out. StoreArchive has already written its
// header by the time the object is stored, and body() cuts those two bytes off again, so the
// result can be compared with a literal or passed to rebuild().
Bytes storedBody(qcPersistent& object, q_UInt32 order = qcArchive::littleEndian) {
    StoreArchive s(order);
    qf_archiveObjectBody(object, s.archive, false);
    return s.body();
}

// Rebuilds an object of class `name` from `body` (after a little-endian header).
std::unique_ptr<qcPersistent> rebuild(const std::string& name, const Bytes& body) {
    // Returns null for a name without a factory, so callers have to check before use. If loading
    // throws, the unique_ptr frees the half-loaded object while the exception passes on to the
    // caller, which is what the tests with damaged bodies rely on.
    qf_PersistentFactory factory =
        qf_findPersistentFactory(qf_persistentTypeRegistry(), name.c_str());
    if (!factory) return nullptr;
    std::unique_ptr<qcPersistent> object(factory());
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(*object, l.archive, false);
    return object;
}

// Tells whether a thread other than the caller can take the archive operation lock. Asking from a
// second thread shows a lock that the calling thread has kept after a failed load. A successful
// attempt is undone at once, so the probe itself leaves nothing locked.
bool operationLockIsFree() {
    bool free = false;
    std::thread t([&] {
        free = qf_archiveOperationMutex()->lock(0);
        if (free) qf_archiveOperationMutex()->unlock();
    });
    // The join also orders the write to free before the read below, so the flag needs no atomic.
    t.join();
    return free;
}

// One row of the table. The body serves twice, as the bytes expected from storing and as the input
// for rebuilding, so a row describes both directions. The code and message are those of the
// rebuilt object, which can differ from what the original was constructed with.
struct ExceptionCase {
    std::function<qcException*()> make;  // a heap object with a message where the class has one
    q_UInt32 code;
    Bytes body;            // stored bytes
    std::wstring message;  // detail after loading
};

// Encodes a string with the library's own archive call, so rows that use it check where the string
// stands in the body and not how it is encoded. The call gets a local copy because the parameter
// is const.
Bytes wstr(const std::wstring& s) {
    StoreArchive st;
    std::wstring c = s;
    st.archive.archiveWString(c);
    return st.body();
}

// Shared body of the archive errors: four zero schema bytes, the source file name, then the line
// as a four-byte little-endian number. 0xC1 0x07 0 0 is 0x07C1, which is 7 * 256 + 193 = 1985, the
// line that the rows below construct with.
const Bytes kArchiveErrorBody =
    cat(cat({0x00, 0x00, 0x00, 0x00}, wstr(L"archutil")), {0xC1, 0x07, 0, 0});

// Builds the table on each call. The rows hold factories and not objects, because the test takes
// ownership of a fresh heap object for each class.
std::vector<ExceptionCase> allCases() {
    const std::wstring none = L"no further information provided";
    std::vector<ExceptionCase> v = {
        {[] { return new qcInvariantFailure; }, 0x10000001, cat({0x00}, Q), none},
        {[] { return new qcUnknownError(0x80000022); }, 0x10000004, cat({0x00}, Q), none},
        {[] { return new qcBadPointer; }, 0x10000008, cat({0x00}, Q), none},
        {[] { return new qcUnsupportedHW; }, 0x1000000A, cat({0x00}, Q), none},
        {[] { return new qcBadUnicodeChar; }, 0x1000000B, cat({0x00}, Q), none},
        {[] { return new qcDictionary::BadParams; }, 0x1000000C, cat({0x00, 0x00}, Q), none},
        {[] { return new qcStringLiteral::BadParams(std::wstring(L"bad \U0001F600")); }, 0x1000000D,
         cat(cat({0x00, 0x00}, Q), wstr(L"bad \U0001F600")), L"bad \U0001F600"},
        {[] { return new qcRectErrors::NoOverlap; }, 0x10000407, cat({0x00, 0x00}, Q), none},
        {[] { return new qcRectErrors::NegativeSize; }, 0x10000408, cat({0x00, 0x00}, Q), none},
        {[] { return new qcDevEnv::UserCancelled; }, 0x10001000, cat({0x00, 0x00}, Q), none},
        {[] { return new qcTimeout::Expired; }, 0x10001500, cat({0x00}, Q), none},
        {[] { return new qcTimeout::InternalExpired; }, 0x10001501, cat({0x00, 0x00}, Q), none},
        {[] { return new qcTimeout::Cancel; }, 0x10001502, cat({0x00}, Q), none},
    };
    // The remote-call family keeps its message in its base; a peer's code does not travel.
    const Bytes R = {0x00, 0x00, 0x00, 0x00, 0x00};
    // This class stores no string: its body is three zero bytes, while the qcRPC rows below have
    // five and then a string, even an empty one.
    v.push_back(
        {[] { return new qcRemoteObject::ObjectMismatch; }, 0x10002600, cat({0x00}, Q), none});
    v.push_back({[] { return new qcRPC::ObjectMismatch(std::wstring(L"m")); }, 0x10003400,
                 cat(R, wstr(L"m")), L"m"});
    // Constructed with the peer code 5, yet the row lists 0x10003401, the code the object has once
    // it is rebuilt. The test leaves the original's code out of the comparison for this class.
    v.push_back({[] { return new qcRPC::RuntimeError(L"peer", 5); }, 0x10003401,
                 cat(R, wstr(L"peer")), L"peer"});
    // Without a message an empty string is still stored, and after loading the text falls back to
    // the general phrase.
    v.push_back(
        {[] { return new qcRPC::UnknownCommunicator; }, 0x10003402, cat(R, wstr(L"")), none});
    v.push_back({[] { return new qcRPC::UnsupportedFunction(std::wstring(L"void f(int)")); },
                 0x10003403, cat(R, wstr(L"void f(int)")), L"void f(int)"});
    v.push_back(
        {[] { return new qcRPC::CouldNotStartService; }, 0x10003405, cat(R, wstr(L"")), none});
    v.push_back({[] { return new qcRPC::NestedRPC; }, 0x10003406, cat(R, wstr(L"")), none});
    // The text that kArchiveErrorBody must produce once loaded. UnknownType puts "; " between its
    // type name and this position, so with the name lost its text starts with the bare separator.
    const std::wstring site = L"thrown from file: archutil, line: 1985";
// A macro because the class has to be named inside each lambda. These classes share one body, so
// the stored bytes do not tell them apart; the registered name, the dynamic type and the code do.
// UnknownType takes a type name as well and therefore has its own row.
#define ARCHIVE_CASE(X, CODE) \
    v.push_back({[] { return new X("archutil", 1985); }, CODE, kArchiveErrorBody, site});
    ARCHIVE_CASE(qcArchive::Eof, 0x10000100)
    ARCHIVE_CASE(qcArchive::BadBuffer, 0x10000101)
    ARCHIVE_CASE(qcArchive::BadType, 0x10000102)
    ARCHIVE_CASE(qcArchive::BadContent, 0x10000103)
    ARCHIVE_CASE(qcArchive::NotFound, 0x10000104)
    ARCHIVE_CASE(qcArchive::Duplicate, 0x10000105)
    ARCHIVE_CASE(qcArchive::UnknownVersion, 0x10000107)
    ARCHIVE_CASE(qcArchive::BadFile, 0x10000109)
    ARCHIVE_CASE(qcArchive::UnknownArchiveVersion, 0x1000010A)
    ARCHIVE_CASE(qcArchive::CannotWriteToOldArchive, 0x1000010B)
    ARCHIVE_CASE(qcArchive::NotSeekable, 0x1000010C)
#undef ARCHIVE_CASE
    // The type name is not archived: only the source position comes back.
    v.push_back({[] { return new qcArchive::UnknownType("qcPelRoot<float>", "archutil", 1985); },
                 0x10000106, kArchiveErrorBody, L"; " + site});
    return v;
}

// Takes each row through the whole path: make, store, compare the bytes, rebuild from the expected
// bytes by class name, raise, and inspect what arrives. Rebuilding from the row and not from the
// stored bytes keeps the loading check independent of the storing one.
TEST(ExceptionArchive, EveryClassStoresRebuildsByNameAndRaises) {
    const auto cases = allCases();
    std::size_t registered = 0;
    for (const ExceptionCase& c : cases) {
        std::unique_ptr<qcException> original(c.make());
        // typeid on a reference to a polymorphic object gives its dynamic type. Binding the
        // reference first keeps the smart pointer's operator call out of the typeid operand, which
        // clang warns about.
        const qcException& originalRef = *original;
        const std::string name = qf_normalizedClassName(typeid(originalRef));
        SCOPED_TRACE(name);
        // The original was made with a peer's code, while the row holds the code after loading.
        if (name != "qcRPC::RuntimeError") {
            EXPECT_EQ(original->code(), c.code);
        }
        EXPECT_EQ(storedBody(*original), c.body);

        std::unique_ptr<qcPersistent> loaded = rebuild(name, c.body);
        // Stops the whole test at the first class without a factory, since the lines below
        // dereference the object.
        ASSERT_TRUE(loaded) << "not registered";
        ++registered;
        const qcPersistent& loadedRef = *loaded;
        EXPECT_EQ(typeid(loadedRef), typeid(originalRef));
        // The unique_ptr gives up ownership here because raise() deletes the object; keeping it
        // would free the object twice.
        auto* e = dynamic_cast<qcException*>(loaded.release());
        ASSERT_NE(e, nullptr);
        // The rebuilt object raises a copy of itself and deletes itself.
        tqx::test::expectThrows<qcPersistent>([&] { e->raise(); },
                                              [&](const qcPersistent& p) {
                                                  // The catch is by the root type qcPersistent, so the
                                                  // cast and the typeid comparison below show that the
                                                  // thrown copy still has its full class and was not
                                                  // cut down to a base.
                                                  const auto& ex =
                                                      dynamic_cast<const qcException&>(p);
                                                  EXPECT_EQ(ex.code(), c.code);
                                                  EXPECT_EQ(typeid(ex), typeid(originalRef));
                                                  std::wstring text;
                                                  // With false the expected text is the detail alone,
                                                  // without the class name that the thrownText()
                                                  // expectations further down start with.
                                                  qf_exceptionText(ex, text, false);
                                                  EXPECT_EQ(text, c.message);
                                              });
        // Checked after each class, so that entries left over from archiving are reported under
        // the name in the trace.
        EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
    }
    EXPECT_EQ(registered, cases.size());
}

TEST(ExceptionArchive, BigEndianArchiveErrorsCarryTheLineInTheirOrder) {
    qcArchive::NotSeekable e("archive", 0x01020304);
    Bytes b = storedBody(e, qcArchive::bigEndian);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{1, 2, 3, 4}));
}

// The text with the code exists only in the original. The stored body is three schema bytes, as
// the qcUnknownError row in allCases() shows, so the rebuilt object has an empty message.
TEST(ExceptionArchive, UnknownErrorLosesItsMessage) {
    qcUnknownError e(0x80000002);
    std::wstring text;
    qf_exceptionText(e, text, false);
    EXPECT_EQ(text, L"Internal error code: 0x80000002");
    auto loaded = rebuild("qcUnknownError", storedBody(e));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(dynamic_cast<qcUnknownError&>(*loaded).message().empty());
}

// Schema bytes run from the most derived class to the root, and each case spoils one of them, so
// its position decides which level refuses. For InternalExpired a bad byte 0 is reported by the
// class itself and a bad byte 1 by its base Expired.
TEST(ExceptionArchive, UnknownVersionNamesTheLevelThatFoundIt) {
    struct Case {
        std::string cls;
        Bytes body;
        std::wstring text;  // full text of the UnknownVersion
    };
    // The levels describe themselves differently: some give a class or family name, some a source
    // file and line, and the root level reached in the Cancel case gives no detail at all.
    const Case cases[] = {
        {"qcTimeout::InternalExpired",
         {0x00, 0x01, 0x00, 0x00},
         L"qcArchive::UnknownVersion: qcTimeout::Expired"},
        {"qcTimeout::InternalExpired",
         {0x02, 0x00, 0x00, 0x00},
         L"qcArchive::UnknownVersion: qcTimeout::InternalExpired"},
        {"qcTimeout::Cancel",
         {0x00, 0x00, 0x01},
         L"qcArchive::UnknownVersion: no further information provided"},
        {"qcUnknownError",
         {0x00, 0x07, 0x00},
         L"qcArchive::UnknownVersion: thrown from file: std/except/except, line: 61"},
        {"qcStringLiteral::BadParams",
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x22},
         L"qcArchive::UnknownVersion: thrown from file: std/except/except, line: 98"},
        {"qcDictionary::BadParams",
         {0x00, 0x03, 0x00, 0x00},
         L"qcArchive::UnknownVersion: qcDictionary::Errors"},
        {"qcArchive::Eof", {0x00, 0x01, 0x00, 0x00}, L""},  // names the archive unit: checked below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const std::wstring text = thrownText([&] { rebuild(c.cls, c.body); });
        if (c.text.empty()) {
            // rfind with start position 0 succeeds only at the beginning, which makes this a
            // prefix test. The line number behind the prefix is left open.
            EXPECT_EQ(
                text.rfind(L"qcArchive::UnknownVersion: thrown from file: archive, line: ", 0), 0u)
                << std::string(text.begin(), text.end());
        } else {
            EXPECT_EQ(text, c.text);
        }
        // A refused version throws out of nested archive levels. Each of them has to be unwound,
        // or visited entries and the operation lock would stay behind and affect the next load.
        EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
        EXPECT_TRUE(operationLockIsFree());
    }
}

// Each body ends too early at a different place: before the last schema byte, one byte into the
// file name, and one byte short of the line number. The code checked is that of the exception
// thrown while loading, so in the second case it does not come from the qcArchive::Eof object
// being rebuilt.
TEST(ExceptionArchive, CutBodiesFailWithEof) {
    EXPECT_EQ(thrownCode([] {
                  rebuild("qcTimeout::InternalExpired", {0x00, 0x00, 0x00});
              }),
              code::Eof);
    EXPECT_EQ(thrownCode([] {
                  rebuild("qcArchive::Eof", {0x00, 0x00, 0x00, 0x00, 0x01});
              }),
              code::Eof);
    // Leaves three of the four bytes of the line, so the schema bytes and the file name load and
    // the number is what fails.
    Bytes cutLine = kArchiveErrorBody;
    cutLine.pop_back();
    EXPECT_EQ(thrownCode([&] { rebuild("qcArchive::NotFound", cutLine); }), code::Eof);
    EXPECT_EQ(qf_archiveVisitedSetCount(), 0u);
    EXPECT_TRUE(operationLockIsFree());
}

// Pins down the text format: class name, colon, then the detail that the constructor arguments
// give.
TEST(ArchiveErrorText, SourcePositionsAndTypeNames) {
    struct Case {
        std::function<void()> raise;
        std::wstring text;
    };
    const Case cases[] = {
        {[] { throw qcArchive::BadContent("archive", 430); },
         L"qcArchive::BadContent: thrown from file: archive, line: 430"},
        {[] { throw qcArchive::UnknownVersion(); },
         L"qcArchive::UnknownVersion: no further information provided"},
        {[] { throw qcArchive::UnknownVersion("qcArchive::Eof", 0); },
         L"qcArchive::UnknownVersion: qcArchive::Eof"},
        {[] { throw qcArchive::UnknownType("qcPelRoot<float>", "archutil", 12); },
         L"qcArchive::UnknownType: qcPelRoot<float>; thrown from file: archutil, line: 12"},
        {[] { throw qcArchive::UnknownType("qcPelRoot<float>", nullptr, 0); },
         L"qcArchive::UnknownType: qcPelRoot<float>"},
        {[] { throw qcArchive::UnknownType("", "archutil", 0); },
         L"qcArchive::UnknownType: ; thrown from file: archutil, line: 0"},
        {[] { throw qcArchive::UnknownType(); }, L"qcArchive::UnknownType: "},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownText(c.raise), c.text);
}

TEST(ArchiveErrorText, RaiseFromTheHeapLeavesOnlyTheCopy) {
    // The test never deletes this object, because raise() does. The checks below read the code,
    // line and file from the thrown copy, after the original is gone.
    qcArchive::Errors* e = new qcArchive::Duplicate("archutil", 481);
    tqx::test::expectThrows<qcArchive::Errors>([&] { e->raise(); },
                                               [](const qcArchive::Errors& caught) {
                                                   EXPECT_EQ(caught.code(), 0x10000105u);
                                                   EXPECT_EQ(caught.line(), 481u);
                                                   EXPECT_EQ(caught.file(), L"archutil");
                                               });
}

}  // namespace

namespace {

// The families that the status-word throwers, resources and threads raise: made by name,
// stored, rebuilt and raised.
TEST(ExceptionArchive, StatusWordFamiliesRoundTripByName) {
    // The three shapes differ in the levels between class and root: plain has one family base,
    // text has one more level and a message behind the root part, direct has none. That makes
    // four, ten and three bytes.
    const Bytes plain = cat({0x00, 0x00}, Q);  // class, family base, Q
    const Bytes text = cat(cat({0x00, 0x00, 0x00}, Q), {0x00, 0xFF, 0xFE, 0xFF, 0xFE});
    const Bytes direct = cat({0x00}, Q);
    // The objects come straight from their factories, so the bodies describe default state and
    // need no constructor arguments. BadCoord therefore adds eight zero bytes, four for each
    // coordinate.
    const std::pair<const char*, Bytes> cases[] = {
        {"qcPel::UnboundWindow", plain},
        {"qcPel::BadWindow", plain},
        {"qcPel::DisjointWindows", plain},
        {"qcPel::BadCoord", cat(plain, Bytes(8, 0x00))},  // x, y
        {"qcPel::Unknown", plain},
        {"qcPel::NonlinearXform", plain},
        {"qcPelFunc::Range", plain},
        {"qcPelFunc::Overlap", plain},
        {"qcPelFunc::BadParams", plain},
        {"qcPelBufferRange16Defs::MaskWindowMismatch", plain},
        {"qcMathError::Singular", plain},
        {"qcMathError::NullVector", plain},
        {"qcMathError::DivisionByZero", plain},
        {"qc2XformDefs::NotImplemented", plain},
        {"qc2XformDeformDefs::BadParams", text},
        {"qc2XformCalib2Defs::BadParams", text},
        {"qc2XformCalib2Defs::MapsToInfinity", text},
        {"qc2XformCalib2Defs::NumericalError", text},
        {"qc2XformCalib2Defs::InsufficientPoints", text},
        {"qc2XformCalib2Defs::NotImplemented", text},
        {"qc2XformPerspectiveDefs::BadParams", text},
        {"qc2XformPerspectiveDefs::NumericalError", text},
        {"qc3DMathDefs::BadParams", text},
        {"qc3DMathDefs::ZeroQuaternion", text},
        {"qc3DMathDefs::InvalidAxis", text},
        {"qc3DMathDefs::RotationTooSmall", text},
        {"qc3DMathDefs::NoRotationMatrix", text},
        {"qc_Resource::Timeout", plain},
        {"qc_Resource::BrokenLock", plain},
        {"qc_Resource::NamedObjectExists", plain},
        {"qc_Resource::NamedObjectsNotSupported", plain},
        {"qc_Resource::NameConflict", plain},
        {"qc_Resource::CreateFailed", plain},
        {"qc_Resource::DestroyedWhileLocked", plain},
        {"qc_Resource::NotOwner", plain},
        {"qc_Resource::BadLockCount", plain},
        {"qc_Resource::InternalError", plain},
        {"qc_Resource::InternalLockErr", plain},
        {"qc_Resource::InternalDtorErr", plain},
        {"qc_Resource::InternalBreakErr", plain},
        {"qc_Resource::InternalUnlockErr", plain},
        {"qcRPCHandler::DuplicateHandler", text},
        {"qcThreadID::CouldNotRegister", direct},
        {"qcThreadID::CreateFailed", direct},
        // The 2D map errors skip their family bases.
        {"qc2DMap::notValid", direct},
        {"qc2DLinearMap::notValidFit", direct},
        {"qc2XformPoly::BadParams", plain},
        {"qc2XformPoly::IllDefined", plain},
    };
    for (const auto& entry : cases) {
        // Plain references: lambdas below capture them (clang refuses captured bindings).
        const auto& name = entry.first;
        const auto& body = entry.second;
        SCOPED_TRACE(name);
        qf_PersistentFactory f = qf_findPersistentFactory(qf_persistentTypeRegistry(), name);
        ASSERT_NE(f, nullptr) << "not registered";
        std::unique_ptr<qcPersistent> made(f());
        const qcPersistent& madeRef = *made;
        // The registered name has to equal the normalised class name, since rebuilding looks a
        // class up by that name.
        EXPECT_EQ(qf_normalizedClassName(typeid(madeRef)), name);
        EXPECT_EQ(storedBody(*made), body);
        // The expected code is read from the fresh object and not from a table, so this test shows
        // that the code survives the round trip, not which number it is.
        const q_UInt32 expected = dynamic_cast<qcException&>(*made).code();
        // Released for the same reason as above: raise() frees the object.
        auto* loaded = dynamic_cast<qcException*>(rebuild(name, body).release());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(thrownCode([&] { loaded->raise(); }), expected);
        // The family base checks its own schema byte and names itself.
        Bytes bad = body;
        // Byte 1 follows the class's own schema byte. In the plain and text shapes it belongs to
        // the family base; in the direct shape it is already the qcException byte, so no family
        // name can be expected there.
        bad[1] = 0x01;
        const std::wstring t = thrownText([&] { rebuild(name, bad); });
        if (body != direct && std::string(name) != "qcRPCHandler::DuplicateHandler") {
            const std::string n(name);
            // The part before the first "::" gives the family, so "qcPel::BadWindow" leads to
            // "qcPel::Errors". A class whose base lies in another family needs an exception like
            // the one below.
            std::string family = n.substr(0, n.find("::")) + "::Errors";
            // The polynomial transform's errors belong to the 2D transform family.
            if (n.rfind("qc2XformPoly::", 0) == 0) family = "qc2XformDefs::Errors";
            EXPECT_EQ(t,
                      L"qcArchive::UnknownVersion: " + std::wstring(family.begin(), family.end()));
        }
    }
}

}  // namespace

namespace {

// A peer's BadCoord carries its coordinates after the base part; reading it as a plain class
// would leave them in the stream.
TEST(ExceptionArchive, BadCoordCarriesItsCoordinates) {
    // Different values with different signs show both the order of the fields and the handling of
    // negatives: 3 is stored as 03 00 00 00, and -4, which is 0xFFFFFFFC, as FC FF FF FF.
    qcPel::BadCoord e(3, -4);
    const Bytes body = {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(storedBody(e), body);
    std::unique_ptr<qcPersistent> loaded = rebuild("qcPel::BadCoord", body);
    // The unique_ptr keeps ownership here, because the throw below copies *coord and, unlike
    // raise(), does not delete the object.
    auto* coord = dynamic_cast<qcPel::BadCoord*>(loaded.get());
    ASSERT_NE(coord, nullptr);
    EXPECT_EQ(coord->x, 3);
    EXPECT_EQ(coord->y, -4);
    EXPECT_EQ(thrownText([&] { throw *coord; }), L"qcPel::BadCoord: x=3, y=-4");
    Bytes bad = body;
    // This spoils the class's own byte, not the family's, and BadCoord reports that with a source
    // position where a family base would give its name.
    bad[0] = 0x01;
    EXPECT_EQ(thrownText([&] { rebuild("qcPel::BadCoord", bad); }),
              L"qcArchive::UnknownVersion: thrown from file: pelbuf/pbuf_com, line: 930");
}

}  // namespace
