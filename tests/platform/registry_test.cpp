/*
 * Drives a registry emulation through its handle and path calls, against a store in memory and a
 * store in a file, chosen by one bool parameter. RegistryTest's SetUp picks the store and TearDown
 * returns to memory, because that choice belongs to the process and would outlast the test. The
 * fixtures derived from it run on files alone and look beneath the calls: they edit the store's
 * text, compare its bytes and list the folder around it. Child programs take the parts that need a
 * second process, such as reading the store from a fresh start or writing under a file size limit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <tqx/platform/registry.h>

#include "child.h"
#include "registry_problems.h"
#include "tests/std/tempdir.h"

namespace tp = tqx::platform;

namespace {

// Reads by stream buffer, so spaces and line ends come through unchanged and the result can be
// compared byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string contents(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh store: in memory, or a file of its own.
class RegistryTest : public ::testing::TestWithParam<bool> {
  protected:
    // Names a path inside the temporary folder without creating the file; the store has to make it
    // on its first write. A failed assertion here makes gtest skip the test body, so no test runs
    // with an empty folder path.
    void SetUp() override {
        if (GetParam()) {
            ASSERT_FALSE(temp_.path().empty());
            dir_ = temp_.path();
            file_ = dir_ + "/registry";
            tp::registryUseFile(file_);
        } else {
            tp::registryUseMemory();
        }
    }
    // Runs before temp_ is destroyed, so the registry has let go of the file's path by the time
    // the folder goes away.
    void TearDown() override { tp::registryUseMemory(); }
    // Spells the value out low byte first, whatever the host's own order: 0x01020304 becomes 04 03
    // 02 01. The assertion needs a void function and returns from this helper alone, so after a
    // failure the calling test is marked failed but carries on.
    static void setDword(tp::RegKey key, const std::wstring& name, q_UInt32 v) {
        const q_UInt8 bytes[4] = {q_UInt8(v), q_UInt8(v >> 8), q_UInt8(v >> 16), q_UInt8(v >> 24)};
        ASSERT_EQ(tp::regSetValue(key, name, tp::kRegDword, bytes, 4), tp::kRegOk);
    }
    tqx::test::TempDir temp_;
    // Both stay empty in a memory run, so code that uses them has to check GetParam() or belong to
    // a fixture that runs on files alone.
    std::string dir_, file_;
};

TEST_P(RegistryTest, CreatedKeysHoldTypedValuesByteForByte) {
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\Maker\\Product", tp::kKeyAllAccess,
                               &key),
              tp::kRegOk);
    setDword(key, L"Count", 0x01020304);
    // One UTF-16 unit for x and one for the terminator, low byte first. The store is expected to
    // count the terminator too, hence the size of 4 below.
    const q_UInt8 text[] = {'x', 0, 0, 0};
    ASSERT_EQ(tp::regSetValue(key, L"Name", tp::kRegSz, text, 4), tp::kRegOk);
    ASSERT_EQ(tp::regCloseKey(key), tp::kRegOk);

    // Paths and names ignore ASCII case; every key on the path was created.
    tp::RegKey parent = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"software\\MAKER", tp::kKeyRead, &parent),
              tp::kRegOk);
    ASSERT_EQ(tp::regOpenKey(parent, L"product", tp::kKeyRead, &key), tp::kRegOk);
    q_UInt32 type = 0, size = 0;
    // With no buffer the call succeeds and reports type and size, which is how a caller learns how
    // much room to provide.
    ASSERT_EQ(tp::regQueryValue(key, L"name", &type, nullptr, &size), tp::kRegOk);
    EXPECT_EQ(type, tp::kRegSz);
    EXPECT_EQ(size, 4u);
    q_UInt8 small[2];
    // size goes in as the room available and comes out as the length of the value, so it has to be
    // set again before each query that passes a buffer. Here 2 goes in, the value needs 4, and the
    // call answers kRegMoreData with size 4.
    size = sizeof small;
    EXPECT_EQ(tp::regQueryValue(key, L"Name", &type, small, &size), tp::kRegMoreData);
    EXPECT_EQ(size, 4u);
    q_UInt8 data[8] = {};
    size = sizeof data;
    ASSERT_EQ(tp::regQueryValue(key, L"Name", &type, data, &size), tp::kRegOk);
    EXPECT_EQ(std::vector<q_UInt8>(data, data + size), std::vector<q_UInt8>(text, text + 4));
    q_UInt32 count = 0;
    // Reads back through a path from the root instead of the open handle. Getting 0x01020304 again
    // shows that regReadDword assembles the bytes in the order setDword laid them out.
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"Software\\Maker\\Product", L"COUNT", &count),
              tp::kRegOk);
    EXPECT_EQ(count, 0x01020304u);
    // A value of another type gets the same answer as a missing one, so a caller of regReadDword
    // cannot tell the two apart; regQueryValue can, through its type.
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"Software\\Maker\\Product", L"Name", &count),
              tp::kRegNotFound);  // not a DWORD
    EXPECT_EQ(tp::regQueryValue(key, L"Missing", &type, nullptr, &size), tp::kRegNotFound);
    tp::regCloseKey(key);
    tp::regCloseKey(parent);
}

TEST_P(RegistryTest, MissingKeysAndReadOnlyHandles) {
    tp::RegKey key = 0;
    EXPECT_EQ(tp::regOpenKey(tp::kRegCurrentUser, L"SOFTWARE\\Nobody", tp::kKeyRead, &key),
              tp::kRegNotFound);
    // A failed open leaves the handle at the 0 it started with.
    EXPECT_EQ(key, 0u);
    ASSERT_EQ(tp::regCreateKey(tp::kRegCurrentUser, L"SOFTWARE\\Somebody", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    tp::regCloseKey(key);
    ASSERT_EQ(tp::regOpenKey(tp::kRegCurrentUser, L"SOFTWARE\\Somebody", tp::kKeyRead, &key),
              tp::kRegOk);
    const q_UInt8 bytes[4] = {};
    // Write access is settled when the handle is opened. The key was created with full access just
    // before, but this handle asked for reading, so the set is refused.
    EXPECT_EQ(tp::regSetValue(key, L"V", tp::kRegDword, bytes, 4), tp::kRegAccessDenied);
    tp::regCloseKey(key);
    // The variable still holds the old number after the close, and a second close has to be
    // recognised as stale.
    EXPECT_EQ(tp::regCloseKey(key), tp::kRegInvalidHandle);
    // Roots are separate trees.
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Somebody", tp::kKeyRead, &key),
              tp::kRegNotFound);
}

TEST_P(RegistryTest, ProcessorKeysAreTheSystemsAndReadOnly) {
    const std::wstring cpu0 = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    q_UInt32 mhz = 0;
    // The clock rate depends on what the machine reports, so a missing value is accepted. What is
    // not accepted is another error, or a rate of 0 given as a success.
    const q_Int32 system = tp::regReadDword(tp::kRegLocalMachine, cpu0, L"~MHz", &mhz);
    EXPECT_TRUE(system == tp::kRegOk || system == tp::kRegNotFound);
    if (system == tp::kRegOk) {
        EXPECT_GT(mhz, 0u);
    }
    tp::RegKey key = 0;
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, cpu0, tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);  // the system's keys are read-only
    // Creating a key that is there already normally opens it; on a parent of the processor key the
    // request is refused as well, so the protection covers more than the leaf.
    EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"HARDWARE\\DESCRIPTION\\System",
                               tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);
    // The key has to open for reading even where ~MHz was not found above.
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, cpu0, tp::kKeyRead, &key), tp::kRegOk);
    tp::regCloseKey(key);
}

// The names a store takes: up to the registry's bounds (in UTF-16 units) and up to U+10FFFF,
// each read back as set; past them, every call answers 87 and nothing is written.
TEST_P(RegistryTest, NamesPastTheBoundsOrBeyondUnicodeAreRefusedBeforeAnythingIsWritten) {
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    setDword(key, L"V", 7);
    // Builds a path of n one-letter keys: levels(3) gives k\k\k. The names stay short so that
    // depth is the one bound under test.
    const auto levels = [](std::size_t n) {
        std::wstring path;
        for (std::size_t i = 0; i < n; ++i) path += i ? L"\\k" : L"k";
        return path;
    };
    // 0x110000 is the first number past U+10FFFF. Both this and the all-ones value rely on wchar_t
    // having 32 bits, as it does on Linux.
    const std::wstring beyond(1, static_cast<wchar_t>(0x110000));
    const std::wstring allOnes(1, static_cast<wchar_t>(0xFFFFFFFFu));
    const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));  // two UTF-16 units
    const q_UInt8 one[4] = {1, 0, 0, 0};
    // The length and depth cases sit one step past their bound: 256 units against 255, 16384
    // against 16383, 513 keys against 512. The table of accepted names further down holds the
    // other side of each, so a bound that moves by one in either direction fails here or there.
    const struct {
        const char* what;
        std::wstring subkey, name;
    } refused[] = {
        {"a key name beyond U+10FFFF", L"SOFTWARE\\" + beyond, L"V"},
        {"a key name holding 0xFFFFFFFF", L"SOFTWARE\\x" + allOnes + L"\\y", L"V"},
        {"a value name beyond U+10FFFF", L"SOFTWARE\\A", L"n" + beyond},
        {"a value name of 0xFFFFFFFF", L"SOFTWARE\\A", allOnes},
        {"a key name of 256 units", L"SOFTWARE\\" + std::wstring(256, L'k'), L"V"},
        {"a key name of 128 characters beyond the BMP",
         L"SOFTWARE\\" +
             [&] {
                 // 128 characters of two units each make 256, although the string has just 128
                 // elements. A check on the string's length would let it through.
                 std::wstring n;
                 for (int i = 0; i < 128; ++i) n += emoji;
                 return n;
             }(),
         L"V"},
        {"a value name of 16 384 units", L"SOFTWARE\\A", std::wstring(16384, L'n')},
        {"a key 513 keys deep", levels(513), L"V"},
    };
    // Taken after V was set, so the refusals below are measured against a store that already has
    // content. A memory run has no file to compare.
    const std::string before = GetParam() ? contents(file_) : "";
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tp::regSetKeyValue(tp::kRegLocalMachine, c.subkey, c.name, tp::kRegDword, one, 4),
                  tp::kRegInvalidParameter);
        tp::RegKey other = 0;
        // Where the key path is the bad part, creating and opening it must fail too. Where the
        // value name is the bad part, the path is the good SOFTWARE\A, so the open handle is used
        // to try set, query and delete instead.
        if (c.subkey != L"SOFTWARE\\A") {
            EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, c.subkey, tp::kKeyAllAccess, &other),
                      tp::kRegInvalidParameter);
            EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, c.subkey, tp::kKeyRead, &other),
                      tp::kRegInvalidParameter);
            continue;
        }
        EXPECT_EQ(tp::regSetValue(key, c.name, tp::kRegDword, one, 4), tp::kRegInvalidParameter);
        q_UInt32 type = 0, size = 0;
        // Even a lookup answers invalid parameter here instead of not found, so a name the store
        // could not hold is told apart from one that is merely absent.
        EXPECT_EQ(tp::regQueryValue(key, c.name, &type, nullptr, &size), tp::kRegInvalidParameter);
        EXPECT_EQ(tp::regDeleteValue(key, c.name), tp::kRegInvalidParameter);
    }
    // 512 deep below the root, but 513 below SOFTWARE\A.
    tp::RegKey other = 0;
    // Depth counts from the root, not from the handle: SOFTWARE and A make 2, and 511 more make
    // 513.
    EXPECT_EQ(tp::regCreateKey(key, levels(511), tp::kKeyAllAccess, &other),
              tp::kRegInvalidParameter);
    if (GetParam()) {
        EXPECT_EQ(contents(file_), before) << "nothing written";
        // A fresh process reads the store as it was.
        const auto r = tqx::test::runChild(tqx::test::testProgram("registry_reader"),
                                           {file_, "SOFTWARE\\A", "V"});
        // Only the start of the output is compared: status 0, then the 7 stored in V at the top of
        // the test. If the child fails, its error text is shown.
        EXPECT_EQ(r.out.substr(0, 4), "0 7 ") << r.err;
    }
    const struct {
        const char* what;
        std::wstring subkey, name;
    } taken[] = {
        {"a key name of 255 units", L"SOFTWARE\\" + std::wstring(255, L'k'), L"V"},
        {"a key name of 127 characters beyond the BMP and one in it",
         L"SOFTWARE\\" +
             [&] {
                 // One character of a single unit and 127 of two units: 1 + 254 = 255, exactly at
                 // the bound.
                 std::wstring n(1, L'k');
                 for (int i = 0; i < 127; ++i) n += emoji;
                 return n;
             }(),
         L"V"},
        {"a value name of 16 383 units", L"SOFTWARE\\A", std::wstring(16383, L'n')},
        {"a key 512 keys deep", levels(512), L"V"},
        {"U+10FFFF and unpaired surrogates, which the file carries",
         L"SOFTWARE\\" + std::wstring{static_cast<wchar_t>(0x10FFFF), static_cast<wchar_t>(0xD800)},
         std::wstring{static_cast<wchar_t>(0xDFFF), L'v'}},
    };
    // Runs after the comparison with before, because these calls do change the file.
    for (const auto& c : taken) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tp::regSetKeyValue(tp::kRegLocalMachine, c.subkey, c.name, tp::kRegDword, one, 4),
                  tp::kRegOk);
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, c.subkey, c.name, &v), tp::kRegOk);
        EXPECT_EQ(v, 1u);
    }
    tp::regCloseKey(key);
}

// A value set with its key is one change: a key path with a name past the bounds leaves no key
// on its way, and an open key without write access sets nothing below it.
TEST_P(RegistryTest, SettingAValueWithItsKeyMakesBothOrNeither) {
    const q_UInt8 one[4] = {1, 0, 0, 0};
    ASSERT_EQ(tp::regSetKeyValue(tp::kRegLocalMachine, L"SOFTWARE\\New\\Key", L"V", tp::kRegDword,
                                 one, 4),
              tp::kRegOk);
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"software\\new\\key", L"v", &v), tp::kRegOk);
    EXPECT_EQ(v, 1u);
    // SOFTWARE\Other would be a fine key by itself; the last part, at 256 units, is what breaks
    // the path. The open that follows would find Other if the keys were made one by one before the
    // whole path had been checked.
    EXPECT_EQ(
        tp::regSetKeyValue(tp::kRegLocalMachine, L"SOFTWARE\\Other\\" + std::wstring(256, L'k'),
                           L"V", tp::kRegDword, one, 4),
        tp::kRegInvalidParameter);
    tp::RegKey key = 0;
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Other", tp::kKeyRead, &key),
              tp::kRegNotFound);
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\New", tp::kKeyRead, &key),
              tp::kRegOk);
    // The handle has read access, so the call must neither set the value nor create Below. The
    // next open goes from the root to confirm that no key was left behind.
    EXPECT_EQ(tp::regSetKeyValue(key, L"Below", L"V", tp::kRegDword, one, 4), tp::kRegAccessDenied);
    tp::regCloseKey(key);
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\New\\Below", tp::kKeyRead, &key),
              tp::kRegNotFound);
}

// The generator turns the parameter into the end of the test's name, so results read as Memory or
// File instead of an index.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// A file store survives the process's view of it and answers reads when it is read-only.
class RegistryFileTest : public RegistryTest {};

// Selects the file in SetUp like its base, and checks a store whose file has lost its write
// permission: reads go on as before, while opening for writing and creating are refused straight
// away instead of at the first set.
TEST_P(RegistryFileTest, ReadOnlyFileStillAnswersReads) {
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    setDword(key, L"V", 7);
    tp::regCloseKey(key);
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);
    EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\B", tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);
    ::chmod(file_.c_str(), 0644);
}

TEST_P(RegistryFileTest, AFileThatIsNoStoreIsReportedAndNeverWritten) {
    tp::registrySetProblemSink(&registry_problems::collect);
    // Called for its effect: it empties the collector, so messages from earlier tests do not count
    // towards the one message expected below.
    registry_problems::take();
    const std::string pipe = dir_ + "/pipe";
    // Opening a pipe for reading blocks until a writer appears, and none does here. The store has
    // to notice the kind of file before opening it that way, or this test would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The messages are compared in full, so the wording in why is part of what is tested. The last
    // case names the folder with a trailing slash and expects the same reason, with the path
    // repeated as it was given.
    const struct {
        const char* what;
        std::string file, text;  // text: written first when not empty
        std::string why;
    } cases[] = {
        {"no header", file_, "garbage\nK 00000041\n", "its first line is not \"TQXREG 1\""},
        {"another version", file_ + "2", "TQXREG 2\n", "its first line is not \"TQXREG 1\""},
        {"a pipe (never waited on)", pipe, "", "it is a pipe, not a regular file"},
        {"a folder", folder, "", "it is a folder, not a regular file"},
        {"a folder, named with a closing \"/\"", folder + "/", "",
         "it is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.text.empty()) std::ofstream(c.file) << c.text;
        tp::registryUseFile(c.file);
        q_UInt32 v = 0;
        // Three different calls meet the same broken store. Each has to say kRegBadStore, since
        // not found would invite a caller to go ahead and create keys over a file that is
        // something else.
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE", L"V", &v), tp::kRegBadStore);
        tp::RegKey key = 0;
        EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
                  tp::kRegBadStore);
        EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE", tp::kKeyRead, &key),
                  tp::kRegBadStore)
            << "never \"absent\"";
        // Limited to the cases that wrote text: reading the pipe through contents() would wait for
        // a writer that does not come.
        if (!c.text.empty()) {
            EXPECT_EQ(contents(c.file), c.text);
        }
        const auto problems = registry_problems::take();
        ASSERT_EQ(problems.size(), 1u) << "each problem is said once";
        EXPECT_EQ(problems[0], "TQX: registry store \"" + c.file + "\" cannot be read: " + c.why);
    }
    // A path with no file counts as an empty store, in contrast to a file that is there and cannot
    // be read.
    tp::registryUseFile(dir_ + "/missing");
    q_UInt32 v = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE", L"V", &v), tp::kRegNotFound)
        << "a store not made yet is empty";
    // TearDown does not reset the sink, so the test has to do it, or later tests would go on
    // collecting.
    tp::registrySetProblemSink(nullptr);
    ::unlink(pipe.c_str());
}

TEST_P(RegistryFileTest, ALineThatDoesNotParseIsPassedOverReportedAndKept) {
    tp::registrySetProblemSink(&registry_problems::collect);
    // Key A with V = 7 and key B with W = 9: header, K A, V, K B, W.
    tp::RegKey key = 0;
    // Creates the two keys in this order because the line positions worked out below depend on A's
    // value being followed by something of B's.
    for (const auto& [path, name, value] :
         {std::tuple{L"SOFTWARE\\A", L"V", 7u}, std::tuple{L"SOFTWARE\\B", L"W", 9u}}) {
        ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, path, tp::kKeyAllAccess, &key),
                  tp::kRegOk);
        setDword(key, name, value);
        tp::regCloseKey(key);
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(file_);
        // getline drops the line end, so it is put back; joining the elements again then gives the
        // file's own text.
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    }
    // Right behind A's value (the line that names V, 0x56).
    std::size_t afterA = 0;
    while (afterA < lines.size() && lines[afterA].rfind("V 4 00000056 ", 0) != 0) ++afterA;
    ASSERT_LT(++afterA, lines.size());
    const std::string lineAfterA = "line " + std::to_string(afterA + 1);
    // Covers the ways a line can fail: no key to belong to, bad hex, a type that is no plain
    // number, an unknown letter, and a key name of seven hex digits where the good lines use eight
    // to a character. The unknown line ends in \r\n, which must survive a rewrite too.
    const struct {
        const char* what;
        std::size_t at;   // the bad lines go before this line of the good store
        std::string bad;  // one line, or a bad key line and a value line of it
        std::string said;
    } cases[] = {
        {"a value before any key", 1, "V 4 00000041 01020304\n",
         "line 2 passed over: a value line outside any key that could be read"},
        {"a bad data field", afterA, "V 4 00000058 0g\n",
         lineAfterA + " passed over: a value line that does not parse"},
        {"a bad type", afterA, "V x 00000058 00\n",
         lineAfterA + " passed over: a value line that does not parse"},
        {"a negative type", afterA, "V -4 00000058 00\n",
         lineAfterA + " passed over: a value line that does not parse"},
        {"an unknown kind", afterA, "Z edited by hand\r\n",
         lineAfterA + " passed over: a line of no known kind"},
        {"a bad key line and its values", afterA, "K 0000004\nV 4 00000058 00000000\n",
         lineAfterA + " passed over: a key line whose name does not parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registry_problems::take();
        std::string text;
        // Puts the bad text in front of the line at index at, leaving the good lines in order. For
        // at = 1 that is directly after the header, before the first key.
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i == c.at ? c.bad : "") + lines[i];
        const std::string file = file_ + std::to_string(&c - cases);  // each said once: a file each
        std::ofstream(file, std::ios::trunc) << text;
        tp::registryUseFile(file);
        q_UInt32 v = 0;
        // Both good values must survive the bad line, the one before it as well as the one after,
        // so parsing has to go on past the damage.
        ASSERT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 7u);
        ASSERT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\B", L"W", &v), tp::kRegOk);
        EXPECT_EQ(v, 9u);
        const auto problems = registry_problems::take();
        ASSERT_FALSE(problems.empty());
        // Just the first message is compared, because a bad text of two lines may give rise to
        // more than one.
        EXPECT_EQ(problems[0], "TQX: registry store \"" + file + "\" " + c.said +
                                   "; a later write keeps it as it stands");
        // A later write keeps the bad lines as they stand, in their place.
        ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\C", tp::kKeyAllAccess, &key),
                  tp::kRegOk);
        setDword(key, L"X", 3);
        tp::regCloseKey(key);
        const std::string after = contents(file);
        const std::size_t bad = after.find(c.bad);
        ASSERT_NE(bad, std::string::npos) << after;
        // The end of the good line before the insertion point has to be where the bad text starts,
        // so the line is kept in its place and not moved to the end.
        EXPECT_EQ(after.find(lines[c.at - 1]) + lines[c.at - 1].size(), bad) << after;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\C", L"X", &v), tp::kRegOk);
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\A", L"V", &v), tp::kRegOk);
        EXPECT_EQ(v, 7u);
    }
    tp::registrySetProblemSink(nullptr);
}

// A store of 200 values, the names of the files beside it, and the values read back.
class FailedWrite : public RegistryTest {
  protected:
    static constexpr int kValues = 200;
    // Has to run before expectStoreWhole, which compares with the before_ saved here. Values run
    // from 1000 for value0 to 1199 for value199, so a value mixed up with a neighbour shows.
    void writeStore() {
        tp::RegKey key = 0;
        ASSERT_EQ(
            tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\Store", tp::kKeyAllAccess, &key),
            tp::kRegOk);
        for (int i = 0; i < kValues; ++i) setDword(key, L"value" + std::to_wstring(i), 1000 + i);
        tp::regCloseKey(key);
        before_ = contents(file_);
    }
    // Every value of before is there, whole, and nothing was added.
    void expectStoreWhole() {
        tp::registryUseFile(file_);
        // The bytes are compared first, then the values are read through the calls, so the check
        // covers the file as well as what the registry makes of it.
        EXPECT_EQ(contents(file_), before_);
        for (int i = 0; i < kValues; ++i) {
            q_UInt32 v = 0;
            // Stops at the first value that cannot be read, instead of reporting up to 200
            // failures from one broken file.
            ASSERT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\Store",
                                       L"value" + std::to_wstring(i), &v),
                      tp::kRegOk)
                << i;
            EXPECT_EQ(v, 1000u + i);
        }
        // added0 is the name the tests use for the extra value, so finding it would mean a failed
        // write had partly taken effect.
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE\\Store", L"added0", &v),
                  tp::kRegNotFound);
    }
    // Sorted because directory iteration has no promised order and the result is compared with a
    // fixed list.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string before_;
};

TEST_P(FailedWrite, AFileSizeLimitFailsTheWriteLeavesTheOldStoreWholeAndNoCopy) {
    writeStore();
    // The limit handed to the child below is 4096, so a store of more than 8000 bytes is sure to
    // run into it when written out whole.
    ASSERT_GT(before_.size(), 8000u);
    // The limit's signal left at its default action (which ends the process) or ignored: either
    // way the write answers 112, the process goes on, and no temporary copy stays.
    for (const char* mode : {"default", "ignored"}) {
        SCOPED_TRACE(mode);
        // The limit is set in a child because it applies to a whole process and would otherwise
        // hit the rest of the tests. Two lines of 112 show that it lived on after the first
        // failure and could report a second.
        const auto r = tqx::test::runChild(tqx::test::testProgram("registry_writer"),
                                           {file_, mode, "4096", "2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "112\n112\n");
        expectStoreWhole();
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"registry", "registry.lock"}));
    }
    // A writer killed part-way leaves its temporary copy; the next write takes it away.
    std::ofstream(dir_ + "/.registry.new-Ab12Cd") << before_.substr(0, 100);
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Store", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    setDword(key, L"added0", 5);
    tp::regCloseKey(key);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_P(FailedWrite, AFullFileSystemLeavesTheOldStoreWhole) {
    // A file system of its own, small enough to fill; where none can be made, nothing to see.
    const std::string mount = dir_ + "/small";
    std::filesystem::create_directory(mount);
    // The leading :: is needed because the local string mount hides the function. Mounting usually
    // takes privileges, so a refusal skips the test instead of failing it; that return comes
    // before the guard below exists, so nothing is unmounted that was not mounted.
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "no small file system can be made here: " << std::strerror(errno);
    // Cleans up on early returns from assertions too. It moves the registry off the file first,
    // since a file system with open files cannot be unmounted, and it runs before the fixture
    // removes the temporary folder around the mount point.
    struct Unmount {
        std::string at;
        ~Unmount() {
            tp::registryUseMemory();
            ::umount(at.c_str());
        }
    } unmount{mount};
    // writeStore and expectStoreWhole go by file_, so changing it points them at the small file
    // system. dir_ keeps its old value, which is why the entries are listed by hand at the end.
    file_ = mount + "/registry";
    tp::registryUseFile(file_);
    writeStore();
    {
        // Writes blocks of 4096 bytes until one fails, at most 16 of them in 64k. The inner scope
        // closes the stream before the registry tries to write.
        std::ofstream fill(mount + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) {
        }
    }
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Store", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    const q_UInt8 bytes[4] = {5, 0, 0, 0};
    // The value is tiny, but the store still needs room to write it and there is none. The error
    // must reach the caller as kRegDiskFull, with the old file left in place.
    EXPECT_EQ(tp::regSetValue(key, L"added0", tp::kRegDword, bytes, 4), tp::kRegDiskFull);
    tp::regCloseKey(key);
    expectStoreWhole();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(mount))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // filler is the test's own; beyond it, only the store and its lock may remain, so no
    // half-written copy stays behind.
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "registry", "registry.lock"}));
}

// Given true alone: these tests read file_ and dir_, which a memory run leaves empty.
INSTANTIATE_TEST_SUITE_P(File, FailedWrite, ::testing::Values(true));

INSTANTIATE_TEST_SUITE_P(File, RegistryFileTest, ::testing::Values(true));

}  // namespace
