// IO configurations: the lines and counts of every code, the light-control base that has none,
// the code of a configuration and its clones, and the parallel-IO errors.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <tqx/boards/ioconfig.h>
#include <tqx/std/archive/persist.h>

#include "tests/std/archive/archive_bytes.h"

namespace {

using Lines = std::set<unsigned>;
// Both ends are included: range(4, 7) holds 4, 5, 6 and 7.
Lines range(unsigned first, unsigned last) {
    Lines l;
    for (unsigned n = first; n <= last; ++n) l.insert(n);
    return l;
}
Lines operator+(Lines a, const Lines& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The sizes of the sets double as the expected counts, so a row has no separate numbers to keep in
// step.
struct ConfigCase {
    q_UInt32 code;
    Lines inputs, outputs;
};

// Together these two sets cover 0 to 15 with no line in both, eight each. They stand above the
// table because globals of one file are initialised in order and the table copies them.
const Lines kExternalIn = range(0, 3) + Lines{8, 10, 12, 14};
const Lines kExternalOut = range(4, 7) + Lines{9, 11, 13, 15};
const ConfigCase kConfigs[] = {
    {1, range(0, 7), range(0, 7)},
    {2, range(0, 7), range(0, 7)},
    {3, range(2, 7), range(2, 7)},
    {4, range(0, 15), range(0, 19)},
    {6, range(0, 7), range(12, 19)},
    {7, range(0, 7), range(0, 19)},
    {8, {}, {0}},
    {9, range(0, 7), range(0, 7)},
    {10, range(0, 1), range(2, 7)},
    {11, range(0, 11), range(0, 11)},
    {12, Lines{0, 1, 10, 11}, range(2, 9)},
    {13, range(0, 3), range(0, 3)},
    {14, range(0, 15), range(0, 15)},
    {15, range(0, 15), range(0, 15)},
    {16, kExternalIn, kExternalOut},
    {17, kExternalIn, kExternalOut},
    {18, range(0, 8) + Lines{10, 12, 14}, range(4, 15)},
    {19, range(0, 8) + Lines{10, 12, 14}, range(4, 15)},
    {26, range(8, 15), range(8, 15)},
    {27, Lines{8, 10, 12, 14}, Lines{9, 11, 13, 15}},
    {28, Lines{8, 10, 12, 14}, range(8, 15)},
};

const ConfigCase* caseFor(q_UInt32 code) {
    for (const ConfigCase& c : kConfigs)
        if (c.code == code) return &c;
    return nullptr;
}

// Exactly the listed lines pass; every other 8-bit number raises BadParams.
void expectLines(const qcIOConfig& config, const ConfigCase& c) {
    // The counter is wider than the line number: an 8-bit one would wrap from 255 to 0 and never
    // end the loop.
    for (unsigned n = 0; n <= 255; ++n) {
        const auto line = static_cast<q_UInt8>(n);
        if (c.inputs.count(n)) {
            EXPECT_NO_THROW(config.checkInputLine(line)) << "input " << n;
        } else {
            EXPECT_THROW(config.checkInputLine(line), qcParallelIO::BadParams) << "input " << n;
        }
        if (c.outputs.count(n)) {
            EXPECT_NO_THROW(config.checkOutputLine(line)) << "output " << n;
        } else {
            EXPECT_THROW(config.checkOutputLine(line), qcParallelIO::BadParams) << "output " << n;
        }
    }
    // For code 18 this expects 9 + 3 = 12 inputs, and 12 outputs from 4 to 15.
    EXPECT_EQ(c.inputs.size(), config.inputLineCount());
    EXPECT_EQ(c.outputs.size(), config.outputLineCount());
}

TEST(IOConfig, EveryCodeHasItsLinesAndCountsAndItsClonesToo) {
    for (q_UInt32 code = 0; code <= 30; ++code) {
        SCOPED_TRACE(code);
        const qcIOConfig* config = qf_ioConfigForCode(code);
        // The light-control base raises on its line checks and counts, so expectLines would fail
        // on it; only its lookup and its code are compared.
        if (code == 5) {
            ASSERT_NE(nullptr, config);
            EXPECT_EQ(5u, qf_ioConfigCode(*config));
            continue;
        }
        const ConfigCase* c = caseFor(code);
        if (!c) {
            EXPECT_EQ(nullptr, config);  // 0, 20 to 25, 29 and 30 name no configuration
            continue;
        }
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(code, qf_ioConfigCode(*config));
        expectLines(*config, *c);
        // The clone belongs to the caller and is deleted here, while the looked-up configuration
        // is left alone.
        std::unique_ptr<qcIOConfig> clone(config->clone());
        EXPECT_NE(config, clone.get());
        const qcIOConfig& copy = *clone;
        // typeid on a reference to a polymorphic class gives the object's real type, so a clone
        // cut down to a base class fails here.
        EXPECT_EQ(typeid(*config), typeid(copy));
        EXPECT_EQ(code, qf_ioConfigCode(*clone));
        expectLines(*clone, *c);
    }
    EXPECT_EQ(nullptr, qf_ioConfigForCode(0xFFFFFFFF));
}

TEST(IOConfig, TheLightControlBaseSaysNothing) {
    qcIOLightControlEgret base;
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"input check", [&] { base.checkInputLine(0); }},
        {"output check", [&] { base.checkOutputLine(0); }},
        {"input count", [&] { (void)base.inputLineCount(); }},
        {"output count", [&] { (void)base.outputLineCount(); }},
    };
    // The code is that of qcParallelIO::Unspecified, which sets these calls apart from a refused
    // line number, 0x10003A00.
    for (const auto& c : calls) EXPECT_EQ(0x10003A05u, thrownCode(c.call)) << c.what;
}

// A configuration of the application's own, derived from a listed class or from none.
class MyEgret : public qcIOEgret {};
// Deriving straight from qcIOConfig, it has no listed class above it, so its code is expected to
// be 0, which the lookup answers with null.
class MyOwn : public qcIOConfig {
  public:
    void checkInputLine(q_UInt8) const override {}
    void checkOutputLine(q_UInt8) const override {}
    q_UInt32 inputLineCount() const override { return 1; }
    q_UInt32 outputLineCount() const override { return 1; }
    qcIOConfig* clone() const override { return new MyOwn(); }
};

TEST(IOConfig, ADerivedConfigurationTakesTheCodeOfItsListedBase) {
    EXPECT_EQ(8u, qf_ioConfigCode(MyEgret()));
    EXPECT_EQ(8u, qf_ioConfigCode(qcIOEgret()));
    EXPECT_EQ(6u, qf_ioConfigCode(qcIOLightControlOption()));
    EXPECT_EQ(5u, qf_ioConfigCode(qcIOLightControlEgret()));
    EXPECT_EQ(0u, qf_ioConfigCode(MyOwn()));
}

TEST(ParallelIOErrors, CodesTextsArchiveAndSchemaChecks) {
    const struct {
        const char* name;
        q_UInt32 code;
        std::function<qcException*()> make;
    } errors[] = {
        {"qcParallelIO::BadParams", 0x10003A00, [] { return new qcParallelIO::BadParams(); }},
        {"qcParallelIO::CannotEnable", 0x10003A01, [] { return new qcParallelIO::CannotEnable(); }},
        {"qcParallelIO::NotEnabled", 0x10003A03, [] { return new qcParallelIO::NotEnabled(); }},
        {"qcParallelIO::NotImplemented", 0x10003A04,
         [] { return new qcParallelIO::NotImplemented(); }},
        {"qcParallelIO::Unspecified", 0x10003A05, [] { return new qcParallelIO::Unspecified(); }},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.name);
        std::unique_ptr<qcException> original(e.make());
        EXPECT_EQ(e.code, original->code());
        const std::string name = e.name;
        EXPECT_EQ(std::wstring(name.begin(), name.end()) + L": no further information provided",
                  fullText(*original));
        // Its own schema byte, the family's, then the exception part's two.
        EXPECT_EQ((Bytes{0, 0, 0, 0}), objectBody(*original));
        std::unique_ptr<qcException> loaded = rebuildException(e.name, {0, 0, 0, 0});
        ASSERT_NE(nullptr, loaded);
        // release() gives the object up before raise() leaves by an exception, so the unique_ptr
        // does not delete it too.
        EXPECT_EQ(e.code, thrownCode([&] { loaded.release()->raise(); }));
        // rfind with start 0 can match only at the beginning, so 0 means the text starts this way
        // and the rest is free. A 1 in the first byte is reported under the class's own name.
        EXPECT_EQ(
            0u,
            thrownText([&] {
                rebuildException(e.name, {1, 0, 0, 0});
            }).rfind(L"qcArchive::UnknownVersion: " + std::wstring(name.begin(), name.end()), 0));
        // A 1 in the second byte is reported under the family's name instead, so the message tells
        // which part's schema was unknown.
        EXPECT_EQ(0u, thrownText([&] {
                          rebuildException(e.name, {0, 1, 0, 0});
                      }).rfind(L"qcArchive::UnknownVersion: qcParallelIO::Errors", 0));
    }
    // The family has a schema byte of its own but no factory, so no object can be rebuilt under
    // its name alone.
    EXPECT_EQ(nullptr,
              qf_findPersistentFactory(qf_persistentTypeRegistry(), "qcParallelIO::Errors"));
}

}  // namespace
