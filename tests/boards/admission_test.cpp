// Format admission: the registry restrictions of a board (board key, then per-board key) and the
// driver's answer in acquisition mode 1, then 5, over a board of the simulated driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/platform/registry.h>

#include "sim_support.h"
#include "tests/formats/formats_test_support.h"
#include "tests/std/regwrite.h"
#include "tests/std/tempdir.h"

namespace tp = tqx::platform;

namespace {

using tqx::test::SimFolder;

const std::wstring kSim = L"TQX Sim 640x480", kSim16 = L"TQX Sim16 640x480";

using tqx::test::setRegDword;
using tqx::test::setRegText;

// Gives each test an in-memory registry and boards made from one lazily loaded copy of the
// simulated driver.
class Admission : public ::testing::Test {
  protected:
    void SetUp() override { tp::registryUseMemory(); }
    void TearDown() override {
        // Boards go before the module they were made from. The store is then switched back to
        // memory, because some tests leave it on a file in their temporary folder.
        boards_.clear();
        module_ = nullptr;
        tp::registryUseMemory();
    }

    // A registered board of a fresh copy of the sim; `board` are lines of its section.
    qcUnknownFG& board(const std::string& settings = "", q_UInt32 index = 0) {
        // Only the first call loads a copy, so `settings` is ignored while module_ is set. A test
        // that needs other settings must clear boards_ and module_ first.
        if (!module_) {
            module_ = new qc_AcqModule(sims_.copy(name_, "boards = 2\n" + settings), nullptr);
        }
        // boards_ owns the board and registerBoard gets the bare pointer. The returned reference
        // stays valid when more boards are added, since the vector moves only the owning pointers,
        // but not after boards_.clear().
        boards_.emplace_back(qf_newDriverBoard(module_, index));
        qcBoard::registerBoard(boards_.back().get());
        return *boards_.back();
    }
    // Keys use the index given at registration, not the driver's board index passed to board(), so
    // they can be built only once the board is registered.
    static std::wstring boardKey(const qcBoard& b) { return qf_boardKey(b.registrationIndex()); }
    static std::wstring perBoardKey(const qcBoard& b) {
        return qf_perBoardKey(b.typeName(), b.registrationIndex());
    }

    SimFolder sims_;
    std::string name_ = "dadozadm_x64r.dll";  // the copy's file and settings section
    qcPtrHandle<qc_AcqModule> module_;
    // Declared after module_, so that member destruction also drops the boards first.
    std::vector<std::unique_ptr<qcUnknownFG>> boards_;
};

// Spelled out in full because the other tests build their keys with these same functions and would
// not notice a changed path.
TEST_F(Admission, KeysAreSpelledWithTheIndexAndTheTypeName) {
    EXPECT_EQ(L"SOFTWARE\\Norvane\\TQX\\utconfig\\board3", qf_boardKey(3));
    EXPECT_EQ(L"SOFTWARE\\Norvane\\TQX\\utconfig\\board_TQX Sim Grabber_12",
              qf_perBoardKey(L"TQX Sim Grabber", 12));
}

TEST_F(Admission, RegistryRestrictionsBeforeTheDriversAnswer) {
    // Each case writes its values to a fresh store; the board accepts both sim formats.
    enum Key { board_, perBoard_ };
    struct Value {
        Key key;
        std::wstring name;
        std::wstring text;  // empty: the DWORD 1
    };
    // Element 0 is the flag, and format0 to format99 follow it without a gap.
    const std::vector<Value> hundred = [] {
        std::vector<Value> v{{perBoard_, L"limitFmt", L""}};
        for (int i = 0; i < 100; ++i)
            v.push_back(
                {perBoard_, L"format" + std::to_wstring(i), L"Other " + std::to_wstring(i)});
        return v;
    }();
    // Same list with the flag renamed, which relies on the flag being element 0. Excluding 100
    // other names admits both formats, where limiting to them admits neither.
    std::vector<Value> hundredExcluded = hundred;
    hundredExcluded[0].name = L"excludeFmt";
    // Names are compared exactly, including case. A list ends at its first missing number: with
    // format0 and format2 but no format1, kSim in format2 is never reached and stays refused. When
    // both flags are set, the list is read as a limit.
    const struct {
        const char* what;
        std::vector<Value> values;
        bool sim, sim16;
    } cases[] = {
        {"no keys", {}, true, true},
        {"board key, format0 exact",
         {{board_, L"limitFmt", L""}, {board_, L"format0", kSim}},
         true,
         false},
        {"board key, format0 in another case",
         {{board_, L"limitFmt", L""}, {board_, L"format0", L"tqx sim 640x480"}},
         false,
         false},
        {"board key without format0", {{board_, L"limitFmt", L""}}, true, true},
        {"board key, format0 without limitFmt", {{board_, L"format0", kSim}}, true, true},
        {"exclude list",
         {{perBoard_, L"excludeFmt", L""},
          {perBoard_, L"format0", L"Other"},
          {perBoard_, L"format1", kSim16}},
         true,
         false},
        {"limit list with a gap at 1",
         {{perBoard_, L"limitFmt", L""},
          {perBoard_, L"format0", kSim16},
          {perBoard_, L"format2", kSim}},
         false,
         true},
        {"limit and exclude: limit rules",
         {{perBoard_, L"limitFmt", L""},
          {perBoard_, L"excludeFmt", L""},
          {perBoard_, L"format0", kSim}},
         true,
         false},
        // A full list of other names lists neither format.
        {"limit list of 100 others", hundred, false, false},
        {"exclude list of 100 others", hundredExcluded, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tp::registryUseMemory();
        // Alternates between the two boards of the copy, 0, 1, 0 and so on. The module stays
        // loaded from row to row; only the store and the board are new.
        qcUnknownFG& b = board("", static_cast<q_UInt32>(n++ % 2));
        for (const Value& v : c.values) {
            const std::wstring key = v.key == board_ ? boardKey(b) : perBoardKey(b);
            if (v.text.empty())
                setRegDword(key, v.name, 1);
            else
                setRegText(key, v.name, v.text);
        }
        TestFormat sim(kSim), sim16(kSim16);
        EXPECT_EQ(c.sim, b.isFormatSupported(*sim.format));
        EXPECT_EQ(c.sim16, b.isFormatSupported(*sim16.format));
        boards_.clear();
    }
}

// The board key's limitFmt is text, so no limit is seen and the format passes. The per-board
// limitFmt is a proper DWORD but its format0 is not text, which leaves a limit with nothing in it,
// and that refuses the format.
TEST_F(Admission, ValuesOfTheWrongTypeCountAsAbsent) {
    qcUnknownFG& b = board();
    setRegText(boardKey(b), L"limitFmt", L"1");
    setRegDword(perBoardKey(b), L"limitFmt", 1);
    setRegDword(perBoardKey(b), L"format0", 7);
    TestFormat sim(kSim);
    // The two checks are called separately because isFormatSupported would show only their
    // combined result.
    EXPECT_TRUE(b.registryAllowsFormat(*sim.format));
    EXPECT_FALSE(b.registryAllowsFormatForBoard(*sim.format));  // an empty limit list
}

TEST_F(Admission, DriverModeOneThenFive) {
    // Driver code 0 is mode 1, code 4 mode 5.
    const struct {
        // The format's name, then the code the driver answers with. Code 9 fits neither mode, so
        // the format is refused; a match in either mode is enough to support it.
        const char* accept;
        bool mode1, mode5, supported;
    } cases[] = {
        {"TQX Sim 640x480: 0", true, false, true},
        {"TQX Sim 640x480: 4", false, true, true},
        {"TQX Sim 640x480: 9", false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        // Both must go so that board() loads a new copy with this row's settings, the boards ahead
        // of their module.
        boards_.clear();
        module_ = nullptr;
        name_ = "dadozmode" + std::to_string(n++) + "_x64r.dll";
        // The section header carries the copy's name, so name_ has to be set before this line.
        qcUnknownFG& b = board("[" + name_ + " board 0]\naccept = " + c.accept);
        TestFormat sim(kSim);
        EXPECT_EQ(c.mode1, b.isFormatSupportedInMode(*sim.format, 1));
        EXPECT_EQ(c.mode5, b.isFormatSupportedInMode(*sim.format, 5));
        EXPECT_EQ(c.supported, b.isFormatSupported(*sim.format));
        // The format layer's admission seam is this answer.
        const qf_FormatAdmission admission = qf_setFormatAdmission(nullptr);
        // The setter returns the previous function, so passing null is how the test reads it. It
        // is put back before the ASSERT, which would otherwise leave the test with the seam still
        // empty.
        qf_setFormatAdmission(admission);
        ASSERT_NE(nullptr, admission);
        EXPECT_EQ(c.supported, admission(b, *sim.format));
    }
}

// Covers an alias to a name that does not exist and two aliases that point at each other. Both
// must end in a plain false, without an exception or an endless loop.
TEST_F(Admission, AnAliasThatNamesNoFormatIsNotSupportedAndThrowsNothing) {
    qcUnknownFG& b = board();
    TestFormat unknownAlias(L"Alias A", L"No such format");
    TestFormat cycleA(L"Cycle A", L"Cycle B"), cycleB(L"Cycle B", L"Cycle A");
    // `target` is never asked directly; it is there as the format that Alias B names.
    TestFormat good(L"Alias B", kSim), target(kSim);
    for (const TestFormat* f : {&unknownAlias, &cycleA}) {
        // Starts as true so that a call which throws before assigning also fails the check below.
        bool supported = true;
        EXPECT_NO_THROW(supported = b.isFormatSupported(*f->format));
        EXPECT_FALSE(supported);
    }
    // An alias that resolves is asked of the driver under the target's name.
    EXPECT_TRUE(b.isFormatSupported(*good.format));
}

TEST_F(Admission, EachBoardOfATypeHasItsOwnKey) {
    qcUnknownFG& first = board("", 0);
    qcUnknownFG& second = board("", 1);
    // With equal type names, the registration index is all that keeps the two per-board keys
    // apart.
    ASSERT_EQ(std::wstring(first.typeName()), second.typeName());
    ASSERT_NE(first.registrationIndex(), second.registrationIndex());
    setRegDword(perBoardKey(first), L"excludeFmt", 1);
    setRegText(perBoardKey(first), L"format0", kSim);
    TestFormat sim(kSim);
    // Only the first board's key excludes kSim, so the second, from the same driver, still accepts
    // it.
    EXPECT_FALSE(first.isFormatSupported(*sim.format));
    EXPECT_TRUE(second.isFormatSupported(*sim.format));
}

TEST_F(Admission, AReadOnlyStoreStillRestricts) {
    tqx::test::TempDir dir;
    const std::string file = dir.file("registry");
    tp::registryUseFile(file);
    qcUnknownFG& b = board();
    // The values must be written before the chmod below, while the file still accepts them.
    setRegDword(boardKey(b), L"limitFmt", 1);
    setRegText(boardKey(b), L"format0", kSim16);
    ASSERT_EQ(0, ::chmod(file.c_str(), 0444));
    tp::registryUseFile(file);  // read afresh, now read-only
    TestFormat sim(kSim);
    // The limit names kSim16 only. A store that needed write access to be read would lose that
    // limit and let kSim through.
    EXPECT_FALSE(b.isFormatSupported(*sim.format));
    ::chmod(file.c_str(), 0644);
}

TEST_F(Admission, ALineThatDoesNotParseLeavesTheRestrictionsAndAnUnreadableStoreAdmitsNothing) {
    tqx::test::TempDir dir;
    const std::string file = dir.file("registry");
    tp::registryUseFile(file);
    qcUnknownFG& b = board();
    setRegDword(perBoardKey(b), L"limitFmt", 1);
    setRegText(perBoardKey(b), L"format0", kSim16);
    TestFormat sim(kSim), sim16(kSim16);
    // A hand-edited line in the middle: the limit it sits beside still restricts.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.insert(text.find('\n') + 1, "V 4 edited-by-hand\n");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store is opened again.
    std::ofstream(file, std::ios::trunc) << text;
    tp::registryUseFile(file);
    ::testing::internal::CaptureStderr();
    // The capture begins after registryUseFile, so the warning has to come from these checks.
    EXPECT_FALSE(b.isFormatSupported(*sim.format));
    EXPECT_TRUE(b.isFormatSupported(*sim16.format));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("line 2 passed over"), std::string::npos) << said;

    // A store that cannot be read at all holds restrictions nobody can read: nothing passes.
    std::ofstream(file, std::ios::trunc) << "not a registry store\n";
    ::testing::internal::CaptureStderr();
    // kSim16 passed a moment ago and is now refused. The file was replaced without another
    // registryUseFile call, so the check itself has to notice the change.
    EXPECT_FALSE(b.isFormatSupported(*sim16.format));
    EXPECT_FALSE(b.isFormatSupported(*sim.format));
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be read: its first line is not \"TQXREG 1\""), std::string::npos)
        << said;
    // The message names the board by its registration index, printed as a signed number.
    EXPECT_NE(
        said.find("TQX: board " + std::to_string(static_cast<q_Int32>(b.registrationIndex())) +
                  " admits no format"),
        std::string::npos)
        << said;
}

}  // namespace
