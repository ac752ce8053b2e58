/*
 * Checks the library's exception classes: their codes, normalized names, rendered texts and what
 * raise() throws. A table of factories drives the first test over each listed class. The other
 * tests cover catching through a family base, messages built from a status or a string, the text
 * of whatever exception is in flight, numbers written to an altered stream, and the registered
 * mark on copies. raise() deletes the object it is called on, so the tests call it on heap objects
 * whose ownership has been given up.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <tqx/std/archive/archive.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>

#include "tests/std/thrown.h"

namespace {

// One row per exception class. A class cannot be stored in a table as a value, so errorCase wraps
// it in two functions: one creates an instance, the other recognizes one.
struct ErrorCase {
    const char* name;  // normalized class name
    q_UInt32 code;
    // The caller owns the new object until it calls raise() on it.
    std::function<qcException*()> make;
    // True for exactly this class. An object of a derived class gives false, where a dynamic_cast
    // would accept it.
    std::function<bool(const qcException&)> isType;
};

template <class X>
ErrorCase errorCase(const char* name, q_UInt32 code) {
    // typeid on the reference e looks at the dynamic type, so an object sliced to a base class on
    // its way through raise() would compare unequal.
    return {name, code, [] { return new X(); },
            [](const qcException& e) { return typeid(e) == typeid(X); }};
}

// The codes are written out here instead of being read from the classes, so a code that changes by
// accident fails the test.
const ErrorCase kErrors[] = {
    errorCase<qcInvariantFailure>("qcInvariantFailure", 0x10000001),
    errorCase<qcUnknownError>("qcUnknownError", 0x10000004),
    errorCase<qcBadPointer>("qcBadPointer", 0x10000008),
    errorCase<qcUnsupportedHW>("qcUnsupportedHW", 0x1000000A),
    errorCase<qcBadUnicodeChar>("qcBadUnicodeChar", 0x1000000B),
    errorCase<qcDictionary::BadParams>("qcDictionary::BadParams", 0x1000000C),
    errorCase<qcStringLiteral::BadParams>("qcStringLiteral::BadParams", 0x1000000D),
    errorCase<qcRectErrors::NoOverlap>("qcRectErrors::NoOverlap", 0x10000407),
    errorCase<qcRectErrors::NegativeSize>("qcRectErrors::NegativeSize", 0x10000408),
    errorCase<qcDevEnv::UserCancelled>("qcDevEnv::UserCancelled", 0x10001000),
    errorCase<qcTimeout::Expired>("qcTimeout::Expired", 0x10001500),
    errorCase<qcTimeout::InternalExpired>("qcTimeout::InternalExpired", 0x10001501),
    errorCase<qcTimeout::Cancel>("qcTimeout::Cancel", 0x10001502),
};

// Turns each char into one wchar_t without decoding, which is right for ASCII text such as the
// class names in these tables.
std::wstring widen(const char* s) {
    return std::wstring(s, s + std::char_traits<char>::length(s));
}

TEST(ErrorFamilies, CodesNamesTextsAndRaiseOfEveryClass) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        // Owns the object for the checks on name and text; release() later hands it to raise(),
        // which would otherwise be followed by a second deletion here.
        std::unique_ptr<qcException> e(c.make());
        EXPECT_EQ(c.code, e->code());
        const qcException& object = *e;
        EXPECT_EQ(c.name, qf_normalizedClassName(typeid(object)));
        std::wstring text;
        qf_exceptionText(*e, text, true);
        EXPECT_EQ(widen(c.name) + L": no further information provided", text);
        // text still holds the long form at this point, so the comparison below passes only if the
        // call replaces the string instead of appending to it.
        qf_exceptionText(*e, text, false);
        EXPECT_EQ(L"no further information provided", text);

        // raise() deletes the heap object and throws a copy of the same dynamic type.
        tqx::test::expectThrows<qcPersistent>([&] { e.release()->raise(); },
                                              [&](const qcPersistent& caught) {
                                                  // The object is caught through the base
                                                  // qcPersistent, so a cast down to qcException is
                                                  // needed to reach code(). It gives null if something
                                                  // else was thrown.
                                                  const auto* thrown =
                                                      dynamic_cast<const qcException*>(&caught);
                                                  // ASSERT returns from this lambda alone, which is
                                                  // enough to keep a null pointer from being
                                                  // dereferenced below.
                                                  ASSERT_NE(nullptr, thrown);
                                                  EXPECT_TRUE(c.isType(*thrown));
                                                  EXPECT_EQ(c.code, thrown->code());
                                              });
    }
}

TEST(ErrorFamilies, FamilyBasesCatchTheirMembers) {
    // The code when raise() throws an Expired, 0 when it throws another library exception; a
    // raise() that throws nothing fails the test.
    auto catchesAsExpired = [](qcException* e) -> q_UInt32 {
        // The handler for Expired must stand first. Expired is itself a qcException, so the wider
        // handler in front would take each case and return 0.
        try {
            e->raise();
        } catch (const qcTimeout::Expired& caught) {
            return caught.code();
        } catch (const qcException&) {
            return 0u;
        }
        // Reached only when raise() returns normally. The value returned next equals none of the
        // expected codes, so the caller's comparison fails too.
        ADD_FAILURE() << "raise() threw nothing";
        return 0xFFFFFFFFu;
    };
    // The member's own code comes back through the Expired handler, not the base's 0x10001500, so
    // the object was neither sliced nor replaced by its base.
    EXPECT_EQ(0x10001502u, catchesAsExpired(new qcTimeout::Cancel()));
    EXPECT_EQ(0x10001501u, catchesAsExpired(new qcTimeout::InternalExpired()));
    EXPECT_EQ(0x10001500u, catchesAsExpired(new qcTimeout::Expired()));
    // A class outside the family must pass the first handler by and end in the second.
    EXPECT_EQ(0u, catchesAsExpired(new qcBadPointer()));

    tqx::test::expectThrows<qcRectErrors::Errors>(
        [] { (new qcRectErrors::NegativeSize())->raise(); },
        [](const qcRectErrors::Errors& caught) { EXPECT_EQ(0x10000408u, caught.code()); });
    tqx::test::expectThrows<qcDictionary::Errors>(
        [] { (new qcDictionary::BadParams())->raise(); },
        [](const qcDictionary::Errors& caught) { EXPECT_EQ(0x1000000Cu, caught.code()); });
}

// A nonzero status is shown as eight hexadecimal digits with leading zeros, so 0x5 reads
// 0x00000005. Zero counts as no status and gives the same text as an exception without detail.
TEST(ExceptionRoots, UnknownErrorMessageFromStatusCode) {
    const struct {
        q_UInt32 status;
        const wchar_t* text;
    } cases[] = {
        {0, L"qcUnknownError: no further information provided"},
        {0x80000002, L"qcUnknownError: Internal error code: 0x80000002"},
        {0x80000022, L"qcUnknownError: Internal error code: 0x80000022"},
        {0x5, L"qcUnknownError: Internal error code: 0x00000005"},
    };
    for (const auto& c : cases) {
        std::wstring text;
        qf_exceptionText(qcUnknownError(c.status), text, true);
        EXPECT_EQ(c.text, text);
    }
    // The phrase about missing information is added when the text is rendered; message() itself
    // stays empty.
    EXPECT_TRUE(qcUnknownError().message().empty());
}

TEST(ExceptionRoots, StringExceptionsCarryTheirMessage) {
    qcStringLiteral::BadParams withText(L"bad literal");
    std::wstring text;
    qf_exceptionText(withText, text, true);
    EXPECT_EQ(L"qcStringLiteral::BadParams: bad literal", text);
    // A null pointer gives an empty message. The cast names the pointer type, as a bare nullptr
    // could fit more than one constructor.
    EXPECT_EQ(L"", qcStringLiteral::BadParams(static_cast<const wchar_t*>(nullptr)).message());

    // The message survives raise.
    tqx::test::expectThrows<qcExceptionWithString>(
        [] { (new qcStringLiteral::BadParams(std::wstring(L"sent by a peer")))->raise(); },
        [](const qcExceptionWithString& caught) {
            // The heap object is already deleted here, so the thrown copy must hold message text
            // of its own.
            EXPECT_EQ(L"sent by a peer", caught.message());
        });
}

// Text that does not decode as UTF-8 falls back to one character per byte: FF C3 becomes U+00FF
// U+00C3, while C3 A9 decodes to the single U+00E9. An exception of neither kind gives the
// fallback passed by the caller.
TEST(ExceptionRoots, TheExceptionInFlightAsText) {
    // A standard exception's what() is UTF-8: its non-ASCII characters survive whole, and bytes
    // that are not UTF-8 still say something.
    const struct {
        const char* name;
        void (*raise)();
        const wchar_t* text;
    } cases[] = {
        {"library", [] { throw qcBadPointer(); }, L"qcBadPointer: no further information provided"},
        {"standard",
         [] { throw std::runtime_error("cam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x93\xB7"); },
         L"cam\u00E9ra \u20AC \U0001F4F7"},
        {"not UTF-8", [] { throw std::runtime_error("\xFF\xC3"); }, L"\u00FF\u00C3"},
        {"other", [] { throw 42; }, L"unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects this text, so a raise that returned without throwing shows up in the
        // comparison.
        std::wstring text = L"(nothing caught)";
        try {
            c.raise();
        } catch (...) {
            // The function takes no exception argument, so it has to be called inside the handler,
            // while the exception is still current.
            text = qf_inFlightExceptionText(L"unknown");
        }
        EXPECT_EQ(std::wstring(c.text), text);
    }
}

// Grouping digits by threes with a dot, as a program's own locale may.
struct Grouping : std::numpunct<wchar_t> {
    wchar_t do_thousands_sep() const override { return L'.'; }
    // The string holds group sizes as character values, not as digits. The single size 3 repeats,
    // so 4096 in decimal would print as 4.096.
    std::string do_grouping() const override { return "\3"; }
};

// The detail text gives its numbers in decimal whatever the stream it is written to: a caller's
// stream left in hexadecimal, with a base shown, a field width or a grouping locale.
TEST(ExceptionRoots, DetailNumbersAreDecimalWhateverTheStream) {
    const struct {
        const char* name;  // the class, as the full text gives it
        std::function<qcException*()> make;
        const wchar_t* detail;
    } cases[] = {
        {"qcArchive::BadType", [] { return new qcArchive::BadType("archive", 101); },
         L"thrown from file: archive, line: 101"},
        {"qcArchive::UnknownType",
         [] { return new qcArchive::UnknownType("qcX", "archutil", 1985); },
         L"qcX; thrown from file: archutil, line: 1985"},
        {"qcPel::BadCoord", [] { return new qcPel::BadCoord(-12, 4096); }, L"x=-12, y=4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<qcException> e(c.make());
        std::wostringstream out;
        // The locale takes ownership of the facet and deletes it with the last locale that uses
        // it, because the facet keeps its default reference count of zero.
        out.imbue(std::locale(out.getloc(), new Grouping));
        out << std::hex << std::showbase << std::uppercase << std::showpos;
        e->describe(out);
        EXPECT_EQ(out.str(), c.detail);
        std::wstring text;
        qf_exceptionText(*e, text, true);
        EXPECT_EQ(text, widen(c.name) + L": " + c.detail);
    }
}

// The registered mark belongs to the one object it was set on. A copy starts at 0 and does not
// inherit the source's 1.
TEST(ExceptionRoots, CopiesAreNeverRegistered) {
    qcTimeout::Expired source;
    source.registered = 1;
    qcTimeout::Expired copy(source);
    qcTimeout::Expired assigned;
    assigned = source;  // assignment keeps the target's own state
    EXPECT_EQ(0, copy.registered);
    EXPECT_EQ(0, assigned.registered);
    // The mark was set by hand, so it is put back before source is destroyed.
    source.registered = 0;
}

}  // namespace
