/*
 * Checks how a status word becomes a C++ exception. translate() hands a word to qf_throwIfError
 * and turns what comes out into an Outcome, which the single tests and the table of cases compare
 * with what they expect. A set top bit marks a failure; the low five bits are the code and the
 * bits between are the facility, whose registered throwers pick the exception. One test registers
 * throwers of its own, and the last group builds exceptions directly to check their codes, texts
 * and copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <typeinfo>

#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

#include "tests/std/thrown.h"

namespace {

std::wstring detail(const qcException& e) {
    std::wostringstream out;
    e.describe(out);
    return out.str();
}

// What a status word turns into: the dynamic type, its code and its detail text.
struct Outcome {
    // The implementation's typeid name, or the plain words "none" and "std::bad_alloc" that
    // translate() fills in.
    std::string type;
    q_UInt32 code = 0;
    std::wstring detail;
};

Outcome translate(q_UInt32 status) {
    try {
        qf_throwIfError(status);
    } catch (const qcException& e) {
        // typeid of a reference to a polymorphic object names the class that was thrown, not
        // qcException, so a derived error is told from its base.
        return {typeid(e).name(), e.code(), detail(e)};
    } catch (const std::bad_alloc& e) {
        return {"std::bad_alloc", 0, std::wstring(e.what(), e.what() + std::strlen(e.what()))};
    }
    return {"none", 0, L""};
}

TEST(StatusWords, SuccessesAreNeverTranslated) {
    // 65 to 67 have facility 2 and codes 1 to 3, and 0x7FFFFFFF has each bit set but the top one,
    // so neither a facility nor a code makes a failure by itself.
    for (q_UInt32 s : {0u, 1u, 65u, 66u, 67u, 0x7FFFFFFFu})
        EXPECT_EQ(translate(s).type, "none") << s;
}

TEST(StatusWords, OutOfMemoryIsTheStandardAllocationFailure) {
    const Outcome o = translate(0x80000023u);
    EXPECT_EQ(o.type, "std::bad_alloc");
    EXPECT_EQ(o.detail, L"bad allocation");
}

struct Case {
    q_UInt32 status;
    // A type_info can't be copied, so the case holds its address, which stays valid until the
    // program ends.
    const std::type_info* type;
    q_UInt32 code;
    const wchar_t* detail;  // null: not checked
};

const wchar_t* const kNone = L"no further information provided";

class TranslationTable : public ::testing::TestWithParam<Case> {};

TEST_P(TranslationTable, StatusGivesItsFacilitysException) {
    const Case& c = GetParam();
    const Outcome o = translate(c.status);
    EXPECT_EQ(o.type, c.type->name()) << std::hex << c.status;
    EXPECT_EQ(o.code, c.code) << std::hex << c.status;
    if (c.detail) {
        EXPECT_EQ(o.detail, c.detail) << std::hex << c.status;
    }
}

// To read a word, drop the top bit and divide by 32: 0x587 is 1415, or 44 * 32 + 7, so facility 44
// and code 7. Two words may share class and exception code and differ just in the text, as
// 0x80000587 and 0x80000588 do. The rows for qcUnknownError leave the text out because it holds
// the status word itself.
INSTANTIATE_TEST_SUITE_P(
    Throwers, TranslationTable,
    ::testing::Values(
        // Timeouts.
        Case{0x80000061u, &typeid(qcTimeout::Expired), 0x10001500, kNone},
        Case{0x80000062u, &typeid(qcTimeout::Cancel), 0x10001502, kNone},
        Case{0x80000064u, &typeid(qcTimeout::InternalExpired), 0x10001501, kNone},
        Case{0x80000063u, &typeid(qcUnknownError), 0x10000004, nullptr},
        // Memory failures other than out-of-memory and facilities without a thrower.
        Case{0x80000022u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x80000000u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x80000522u, &typeid(qcUnknownError), 0x10000004, nullptr},  // 41 matrices
        Case{0x80000B21u, &typeid(qcUnknownError), 0x10000004, nullptr},  // 89 fits
        // Pel windows.
        Case{0x800003C3u, &typeid(qcPel::UnboundWindow), 0x10000400, kNone},
        Case{0x800003C4u, &typeid(qcPel::BadWindow), 0x10000402, kNone},
        Case{0x800003CAu, &typeid(qcPel::NonlinearXform), 0x10000409, kNone},
        Case{0x800003C5u, &typeid(qcUnknownError), 0x10000004, nullptr},
        // Linear algebra and transform cores.
        Case{0x80000582u, &typeid(qcMathError::Singular), 0x10000F00, kNone},
        Case{0x80000583u, &typeid(qcMathError::Singular), 0x10000F00, kNone},
        Case{0x80000584u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x80000585u, &typeid(qcPel::NonlinearXform), 0x10000409, kNone},
        Case{0x80000586u, &typeid(qc2XformDefs::NotImplemented), 0x10000F30, kNone},
        Case{0x80000587u, &typeid(qc2XformDeformDefs::BadParams), 0x10003E00,
             L"Bad Params: Negative smoothness"},
        Case{0x80000588u, &typeid(qc2XformDeformDefs::BadParams), 0x10003E00,
             L"Bad Params: Less than 3 points"},
        Case{0x80000589u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x8000058Bu, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x8000058Cu, &typeid(qc2XformCalib2Defs::BadParams), 0x10003930, L"Bad Points"},
        // Pel functions.
        Case{0x800006A1u, &typeid(qcPelFunc::Overlap), 0x10000501, kNone},
        Case{0x800006A2u, &typeid(qcPelFunc::BadParams), 0x10000502, kNone},
        Case{0x800006A5u, &typeid(qcPelFunc::BadParams), 0x10000502, kNone},
        Case{0x800006A6u, &typeid(qcUnknownError), 0x10000004, nullptr},
        // Calibration: every word of the facility throws.
        Case{0x800007C0u, &typeid(qc2XformCalib2Defs::BadParams), 0x10003930, kNone},
        Case{0x800007C2u, &typeid(qc2XformCalib2Defs::MapsToInfinity), 0x10003931,
             L"Division by zero"},
        Case{0x800007C7u, &typeid(qc2XformCalib2Defs::InsufficientPoints), 0x10003933,
             L"The number of points in each correspondence must be >= 9"},
        Case{0x800007CBu, &typeid(qcMathError::Singular), 0x10000F00, kNone},
        Case{0x800007CCu, &typeid(qc2XformCalib2Defs::BadParams), 0x10003930, kNone},
        Case{0x800007CDu, &typeid(qc2XformCalib2Defs::BadParams), 0x10003930, kNone},
        Case{0x800007D0u, &typeid(qc2XformCalib2Defs::NumericalError), 0x10003932,
             L"Unknown Error"},
        Case{0x800007D9u, &typeid(qc2XformCalib2Defs::BadParams), 0x10003930,
             L"Zero distance from Camera to Target"},
        Case{0x800007DFu, &typeid(qc2XformCalib2Defs::NumericalError), 0x10003932,
             L"Unknown Error"},
        // 3D math: four words throw, the others of the facility are unknown.
        Case{0x80000EC1u, &typeid(qc3DMathDefs::NoRotationMatrix), 0x1000AD04,
             L"Can not compute a rotation matrix from the input matrix"},
        Case{0x80000EC2u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x80000EC3u, &typeid(qcUnknownError), 0x10000004, nullptr},
        Case{0x80000EC4u, &typeid(qc3DMathDefs::InvalidAxis), 0x1000AD03, L"Invalid axis"},
        Case{0x80000EC5u, &typeid(qc3DMathDefs::ZeroQuaternion), 0x1000AD02,
             L"Input parameters for quaternion are invalid"},
        Case{0x80000EC6u, &typeid(qc3DMathDefs::RotationTooSmall), 0x1000AD01,
             L"Rotation angle is too small"},
        // 16-bit range buffers.
        Case{0x80001521u, &typeid(qcPelBufferRange16Defs::MaskWindowMismatch), 0x1000CF00, kNone},
        Case{0x80001522u, &typeid(qcUnknownError), 0x10000004, nullptr}));

TEST(StatusWords, UnknownErrorNamesTheStatusWord) {
    const Outcome o = translate(0x80000022u);
    EXPECT_EQ(o.detail, L"Internal error code: 0x80000022");
}

// 0x7C0 is 62 * 32 and 0x7DF is 31 more, so the loop covers the 32 codes of facility 62.
TEST(StatusWords, CalibrationMessagesFollowTheirTable) {
    // Every word from 0x800007C0 to 0x800007DF gives a calibration error or Singular, never
    // qcUnknownError, and the thrower itself never returns.
    for (q_UInt32 s = 0x800007C0u; s <= 0x800007DFu; ++s) {
        const Outcome o = translate(s);
        EXPECT_NE(o.type, typeid(qcUnknownError).name()) << std::hex << s;
        EXPECT_NE(o.type, "none") << std::hex << s;
    }
    // Calls the thrower directly with a word of facility 0 and code 0, which the facility lookup
    // would not have sent to it.
    EXPECT_THROW(qf_throwCalibStatus(0x80000000u), qc2XformCalib2Defs::NumericalError);
}

// The throwers are plain functions and can't carry state, so they leave their marks here. Each
// adds its digit before it can throw, so a throwing call is recorded too.
std::string gCalls;

void firstThrower(q_UInt32 status) {
    gCalls += "1";
    // An odd code throws here; an even one returns, which hands the word on to the next thrower.
    if (status & 1) throw qcBadPointer();
}
void secondThrower(q_UInt32) {
    gCalls += "2";
    throw qcInvariantFailure();
}

TEST(StatusWords, ThrowersOfAFacilityRunInRegistrationOrder) {
    // A facility no unit uses.
    const q_Int32 facility = 2000;
    // The null thrower is registered first to show that it doesn't stop the two after it.
    qf_registerErrorFacility(facility, nullptr);
    qf_registerErrorFacility(facility, firstThrower);
    qf_registerErrorFacility(facility, secondThrower);
    gCalls.clear();
    // The word is 0x8000FA02, from 2000 * 32 + 2. Its low bit is clear, so firstThrower returns
    // and secondThrower runs.
    EXPECT_THROW(qf_throwIfError(qf_makeFailure(facility, 2)), qcInvariantFailure);
    EXPECT_EQ(gCalls, "12");
    gCalls.clear();
    EXPECT_THROW(qf_throwIfError(qf_makeFailure(facility, 3)), qcBadPointer);
    EXPECT_EQ(gCalls, "1") << "the second thrower must not run after the first threw";
}

TEST(StatusWords, FieldsOfTheWord) {
    // 0x6A5 is 1701, or 53 * 32 + 5; the other way, 169 * 32 + 1 is 5409, or 0x1521.
    EXPECT_EQ(qf_statusFacility(0x800006A5u), 53);
    EXPECT_EQ(qf_statusCode(0x800006A5u), 5u);
    EXPECT_EQ(qf_makeFailure(169, 1), 0x80001521u);
    EXPECT_FALSE(qf_isFailure(65));
}

TEST(FacilityErrors, RaiseThrowsACopyOfTheSameClass) {
    qcException* e = new qc3DMathDefs::InvalidAxis(L"Invalid axis");
    // e is a pointer to the base class, so a throw of *e from here would cut the object down to
    // qcException. The handler takes the facility's base class and checks typeid to show that
    // raise() keeps the full type.
    tqx::test::expectThrows<qc3DMathDefs::Errors>([&] { e->raise(); },
                                                  [](const qc3DMathDefs::Errors& caught) {
                                                      EXPECT_EQ(typeid(caught),
                                                                typeid(qc3DMathDefs::InvalidAxis));
                                                      EXPECT_EQ(caught.message(), L"Invalid axis");
                                                  });
    qcException* c = new qcPel::BadCoord(3, -4);
    tqx::test::expectThrows<qcPel::Errors>([&] { c->raise(); },
                                           [](const qcPel::Errors& caught) {
                                               EXPECT_EQ(caught.code(), 0x10000405u);
                                               EXPECT_EQ(detail(caught), L"x=3, y=-4");
                                           });
}

TEST(FacilityErrors, DefaultConstructedErrorsDescribeThemselvesAsUninformed) {
    // An error built without a message falls back to the kNone text, while its code comes from its
    // class.
    EXPECT_EQ(detail(qc3DMathDefs::BadParams()), kNone);
    EXPECT_EQ(qc3DMathDefs::BadParams().code(), 0x1000AD00u);
    EXPECT_EQ(detail(qcPelFunc::Range()), kNone);
    EXPECT_EQ(qcPelFunc::Range().code(), 0x10000500u);
    EXPECT_EQ(qcMathError::NullVector().code(), 0x10000F01u);
    EXPECT_EQ(qcMathError::DivisionByZero().code(), 0x10000F02u);
    EXPECT_EQ(qcPel::DisjointWindows().code(), 0x10000403u);
    EXPECT_EQ(qcPel::Unknown().code(), 0x10000406u);
    EXPECT_EQ(qc2XformCalib2Defs::NotImplemented().code(), 0x10003934u);
}

TEST(FacilityErrors, FullTextIsClassNameAndDetail) {
    std::wstring text;
    // With true as the last argument, the class name with its outer class goes before the detail,
    // joined by a colon and a space.
    qf_exceptionText(qc3DMathDefs::InvalidAxis(L"Invalid axis"), text, true);
    EXPECT_EQ(text, L"qc3DMathDefs::InvalidAxis: Invalid axis");
}

}  // namespace
