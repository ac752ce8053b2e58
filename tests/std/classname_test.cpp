/*
 * Pins the text rules that bring type names into one Windows-like spelling. Two tests feed strings
 * to the normalizer and to the in-place keyword stripper; the last passes type_info objects and
 * expects the names in the same normalized form. Tables of inputs and expected texts drive the
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include <tqx/std/classname.h>
#include <tqx/std/types.h>

// Test types live at global scope: an anonymous namespace would show in their names.
template <class T>
class tqxTestRoot {};
class tqxTestPel {};
template <class A, class B>
class tqxTestPair {};
namespace tqxTestOuter {
class Inner {
  public:
    class Nested {};
};
}  // namespace tqxTestOuter

namespace {

// The word class goes at the front and inside template arguments, while struct stays. An unsigned
// short argument turns into wchar_t, and the space after a closing bracket is dropped even outside
// a template, so "a> b" becomes "a>b".
TEST(ClassName, NormalizesRuntimeNames) {
    const struct {
        const char* runtime;
        const char* normalized;
    } cases[] = {
        {"", ""},
        {"class qcArchive::BadContent", "qcArchive::BadContent"},
        {"class qcPelRoot<class qcPackedRGB16Pel>", "qcPelRoot<qcPackedRGB16Pel>"},
        {"class qcPelRoot<unsigned char>", "qcPelRoot<unsigned char>"},
        {"class qcPelRoot<unsigned short>", "qcPelRoot<wchar_t>"},
        {"class qcPtrHandle_const<class qc2XformBase,class qcPtrHandleBase_const<class "
         "qc2XformBase> >",
         "qcPtrHandle_const<qc2XformBase,qcPtrHandleBase_const<qc2XformBase>>"},
        {"class qcPersistent * __ptr64", "qcPersistent *"},
        {"struct qcS", "struct qcS"},
        {"a> b", "a>b"},
        {"X<unsigned short,unsigned short>", "X<wchar_t,wchar_t>"},
        {"no pattern here", "no pattern here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.normalized, qf_normalizeClassName(c.runtime)) << c.runtime;
    }
}

// A keyword counts at the start of the text or after a comma, an opening bracket or a colon. In
// "xenum enum qcE" neither match qualifies: the first lies inside a word, the second follows a
// space.
TEST(ClassName, StripsKeywordsOnlyAtTokenStart) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"struct qcS", "qcS"},
        {"xenum enum qcE", "xenum enum qcE"},
        {"enum qcE,enum qcF", "qcE,qcF"},
        {"X<union U,struct S*>", "X<U,S*>"},
        {"A::enum B", "A::B"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        qf_stripTypeKeywords(s);
        EXPECT_EQ(c.out, s) << c.in;
    }
}

// The 32-bit integers come out as long and the 64-bit ones as __int64, since long has 32 bits on
// Windows. q_UInt16 and char16_t both become wchar_t, so their instantiations share one name.
TEST(ClassName, DynamicTypesTakeTheirWindowsSpelling) {
    using Pair = tqxTestPair<tqxTestRoot<q_Int32>, tqxTestRoot<tqxTestRoot<q_UInt8>>>;
    const struct {
        // type_info can't be copied, so the table holds references; typeid objects live until the
        // program ends.
        const std::type_info& type;
        const char* name;
    } cases[] = {
        {typeid(tqxTestRoot<q_UInt32>), "tqxTestRoot<unsigned long>"},
        {typeid(tqxTestRoot<q_Int32>), "tqxTestRoot<long>"},
        {typeid(tqxTestRoot<q_UInt16>), "tqxTestRoot<wchar_t>"},
        {typeid(tqxTestRoot<q_Int16>), "tqxTestRoot<short>"},
        {typeid(tqxTestRoot<q_UInt8>), "tqxTestRoot<unsigned char>"},
        {typeid(tqxTestRoot<double>), "tqxTestRoot<double>"},
        {typeid(tqxTestRoot<q_Int64>), "tqxTestRoot<__int64>"},
        {typeid(tqxTestRoot<q_UInt64>), "tqxTestRoot<unsigned __int64>"},
        {typeid(tqxTestRoot<char16_t>), "tqxTestRoot<wchar_t>"},
        {typeid(tqxTestRoot<tqxTestPel>), "tqxTestRoot<tqxTestPel>"},
        {typeid(Pair), "tqxTestPair<tqxTestRoot<long>,tqxTestRoot<tqxTestRoot<unsigned char>>>"},
        {typeid(tqxTestOuter::Inner::Nested), "tqxTestOuter::Inner::Nested"},
        {typeid(tqxTestPel*), "tqxTestPel *"},
        {typeid(tqxTestRoot<const char*>), "tqxTestRoot<char const *>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, qf_normalizedClassName(c.type));
    }
}

}  // namespace
