#include <gtest/gtest.h>

#include <string>

#include <tqx/std/rpc/signature.h>

namespace {

qcRPCSignature fetch8() {
    return qcRPCSignature("qf_RPCPelRootFetch", 0, "qmStd vector<P>", 6, 1,
                          "const qcRPCDestination&", "q_Int32", "P", "const qcPelRect&", "q_Int32",
                          "q_Int32&", "P", "unsigned char");
}

TEST(RPCSignature, FieldsTextAndHashOfThePelRootFetch) {
    const qcRPCSignature s = fetch8();
    EXPECT_EQ(s.flags, 0);
    ASSERT_EQ(s.argumentTypes.size(), 6u);
    EXPECT_EQ(s.argumentTypes[5], "q_Int32&");
    ASSERT_EQ(s.templateValues.size(), 1u);
    EXPECT_EQ(s.templateNames[0], "P");
    EXPECT_EQ(s.templateValues[0], "unsigned char");
    EXPECT_EQ(
        s.text(),
        "template<P=unsigned char> qmStd vector<P> qf_RPCPelRootFetch(const qcRPCDestination&, "
        "q_Int32, P, const qcPelRect&, q_Int32, q_Int32&)");
    // name sum 0x6CA, 1 template, 6 arguments, return length 15, name length 18.
    EXPECT_EQ(s.hash, 0x1B29DD20u);
}

TEST(RPCSignature, TemplateValuesAreNormalisedToTheirWindowsSpelling) {
    const qcRPCSignature s("f", 0, "void", 0, 2, "A", "class qcPelRoot<unsigned short> ", "B",
                           "class qcPackedRGB16Pel");
    EXPECT_EQ(s.templateValues[0], "qcPelRoot<wchar_t>");
    EXPECT_EQ(s.templateValues[1], "qcPackedRGB16Pel");
    EXPECT_EQ(s.text(), "template<A=qcPelRoot<wchar_t>,B=qcPackedRGB16Pel> void f()");
}

TEST(RPCSignature, TextWithoutTemplatesAndQualifiersByFlags) {
    struct Case {
        q_UInt8 flags;
        const char* text;
    };
    const Case cases[] = {
        {0, "q_Int32 g(q_Int32, q_Int32)"},
        {2, "q_Int32 g(q_Int32, q_Int32)"},  // const without member: no qualifier
        {6, "q_Int32 g(q_Int32, q_Int32)"},
        {1, "q_Int32 g(q_Int32, q_Int32)"},
        {3, "q_Int32 g(q_Int32, q_Int32) const"},
        {5, "q_Int32 g(q_Int32, q_Int32) volatile"},
        {7, "q_Int32 g(q_Int32, q_Int32) const volatile"},
    };
    for (const Case& c : cases) {
        const qcRPCSignature s("g", c.flags, "q_Int32", 2, 0, "q_Int32", "q_Int32");
        EXPECT_EQ(s.text(), c.text) << int(c.flags);
        EXPECT_EQ(s.hash & 15u, c.flags & 15u);
    }
    EXPECT_EQ(qcRPCSignature("h", 0, "void", 0, 0).text(), "void h()");
}

TEST(RPCSignature, HashTakesOnlyTheLowBitsOfCountsAndLengths) {
    const qcRPCSignature long64(std::string(64, 'a').c_str(), 0, "", 0, 0);
    EXPECT_EQ((long64.hash >> 4) & 63u, 0u);
    EXPECT_EQ(long64.hash >> 18, (64u * 'a') & 0x3FFFu);

    const qcRPCSignature ones(std::string(16384, '\x01').c_str(), 0, "", 0, 0);
    EXPECT_EQ(ones.hash >> 18, 0u);

    // Bytes count as unsigned values.
    const qcRPCSignature high("\xFF", 0, "", 0, 0);
    EXPECT_EQ(high.hash >> 18, 0xFFu);

    const qcRPCSignature counts("n", 0, "rrrrrrrrr", 9, 5, "a", "a", "a", "a", "a", "a", "a", "a",
                                "a", "T", "x", "T", "x", "T", "x", "T", "x", "T", "x");
    EXPECT_EQ((counts.hash >> 16) & 3u, 5u & 3u);
    EXPECT_EQ((counts.hash >> 13) & 7u, 9u & 7u);
    EXPECT_EQ((counts.hash >> 10) & 7u, 9u & 7u);
}

TEST(RPCSignature, DefaultMadeDescriptorCarriesFlags16) {
    qcRPCSignature s;
    EXPECT_EQ(s.flags, 16);
    EXPECT_TRUE(s.name.empty());
    EXPECT_EQ(s.hash, 0u);  // only the low four bits of the flags enter the hash
}

TEST(RPCSignature, KeyOrder) {
    const auto less = [](const qcRPCSignature& a, const qcRPCSignature& b) {
        return a.lessThan(b);
    };
    const auto same = [&](const qcRPCSignature& a, const qcRPCSignature& b) {
        return !less(a, b) && !less(b, a);
    };
    // Template names and return types of equal length modulo 8 take part only through the hash.
    const qcRPCSignature a("f", 0, "int", 1, 1, "q_Int32", "P", "double");
    const qcRPCSignature b("f", 0, "abc", 1, 1, "q_Int32", "Q", "double");
    EXPECT_TRUE(same(a, b));
    EXPECT_TRUE(same(fetch8(), fetch8()));

    // Equal hashes, one differing argument type: ordered by that type, bytes unsigned.
    const qcRPCSignature x("f", 0, "v", 2, 0, "A", "B");
    const qcRPCSignature y("f", 0, "v", 2, 0, "A", "C");
    const qcRPCSignature z("f", 0, "v", 2, 0, "A", "\xC0");
    ASSERT_EQ(x.hash, y.hash);
    EXPECT_TRUE(less(x, y));
    EXPECT_FALSE(less(y, x));
    EXPECT_TRUE(less(y, z));

    // Equal hashes, names "ab" and "ba": the first differing byte decides.
    const qcRPCSignature ab("ab", 0, "v", 0, 0);
    const qcRPCSignature ba("ba", 0, "v", 0, 0);
    ASSERT_EQ(ab.hash, ba.hash);
    EXPECT_TRUE(less(ab, ba));

    // Equal hashes, one name a prefix of the other: "q" and "q" followed by 128 bytes 0x80 (length
    // 129 is 1 modulo 64, and the tail adds 0x4000 to the sum).
    const qcRPCSignature shortOne("q", 0, "v", 0, 0);
    qcRPCSignature longOne = shortOne;
    longOne.name = "q" + std::string(128, static_cast<char>(0x80));
    longOne.computeHash();
    ASSERT_EQ(longOne.hash, shortOne.hash);
    EXPECT_TRUE(less(shortOne, longOne));
    EXPECT_FALSE(less(longOne, shortOne));

    // Different hashes: the smaller hash (unsigned) first, whatever the contents say.
    const qcRPCSignature small("a", 0, "v", 0, 0);
    const qcRPCSignature big("\xF0", 0, "v", 0, 0);
    EXPECT_TRUE(less(small, big));
    EXPECT_FALSE(less(big, small));
}

TEST(RPCSignature, CompareContentsCountsBeforeTypes) {
    // More arguments but equal hash (8 more is equal modulo 8): the smaller count is first.
    qcRPCSignature one("f", 0, "v", 1, 0, "Z");
    qcRPCSignature nine = one;
    nine.argumentTypes.assign(9, "A");
    nine.computeHash();
    ASSERT_EQ(one.hash, nine.hash);
    EXPECT_TRUE(one.lessThan(nine));
    EXPECT_FALSE(nine.lessThan(one));

    // Equal argument lists, template values decide.
    qcRPCSignature t1("f", 0, "v", 0, 1, "P", "double");
    qcRPCSignature t2("f", 0, "v", 0, 1, "P", "float");
    EXPECT_TRUE(t1.lessThan(t2));
    EXPECT_FALSE(t2.lessThan(t1));
}

}  // namespace
