/*
 * Checks how bindings of a 32-bit number and of a string to a registry value read, convert and
 * write back. The tests plant raw bytes with store(), construct a binding on the same key and
 * name, and inspect the result with stored() or keyExists(), so the byte layout is tested apart
 * from the bindings' own reading. Writing back happens in the destructor, which is why many
 * bindings live in a block of their own that closes before the stored bytes are compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tqx/std/regvalue.h>

#include "tests/std/tempdir.h"

namespace tp = tqx::platform;

namespace {

const std::wstring kKey = L"SOFTWARE\\Norvane\\Test";

class RegistryBindingTest : public ::testing::Test {
  protected:
    // The store is process-wide, so it is replaced before and after each test; the second time
    // also leaves the file store that ReadOnlyStoreIsStillRead selects.
    void SetUp() override { tp::registryUseMemory(); }
    void TearDown() override { tp::registryUseMemory(); }

    // An ASSERT here returns from this helper only; the calling test goes on and fails at its
    // later checks.
    static void store(q_UInt32 type, const std::vector<q_UInt8>& bytes,
                      const std::wstring& name = L"V") {
        tp::RegKey key = 0;
        ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, kKey, tp::kKeyAllAccess, &key),
                  tp::kRegOk);
        ASSERT_EQ(tp::regSetValue(key, name, type, bytes.data(), q_UInt32(bytes.size())),
                  tp::kRegOk);
        tp::regCloseKey(key);
    }
    // The stored value, or type kRegNone when it (or its key) is missing.
    static std::pair<q_UInt32, std::vector<q_UInt8>> stored(const std::wstring& name = L"V") {
        tp::RegKey key = 0;
        if (tp::regOpenKey(tp::kRegLocalMachine, kKey, tp::kKeyRead, &key) != tp::kRegOk) return {};
        q_UInt32 type = 0, size = 0;
        std::vector<q_UInt8> data(64);
        // On input the size is the room in the buffer, on output the length of the value. A test
        // value must fit in 64 bytes, since any result but kRegOk is reported as missing.
        size = q_UInt32(data.size());
        if (tp::regQueryValue(key, name, &type, data.data(), &size) != tp::kRegOk)
            type = tp::kRegNone;
        tp::regCloseKey(key);
        data.resize(type == tp::kRegNone ? 0 : size);
        return {type, data};
    }
    // Tells a missing key from a missing value, which stored() reports alike.
    static bool keyExists() {
        tp::RegKey key = 0;
        if (tp::regOpenKey(tp::kRegLocalMachine, kKey, tp::kKeyRead, &key) != tp::kRegOk)
            return false;
        tp::regCloseKey(key);
        return true;
    }
};

TEST_F(RegistryBindingTest, NonPersistingBindingNeverTouchesTheStore) {
    {
        acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 0, false);
        EXPECT_EQ(v.value(), 0u);
        // An unread default counts as modified, yet with persistence off even setValue(5) must
        // leave no trace, not so much as an empty key.
        EXPECT_TRUE(v.isModified());
        EXPECT_FALSE(v.refresh());
        v.setValue(5);
    }
    EXPECT_FALSE(keyExists());
    store(tp::kRegDword, {9, 0, 0, 0});
    acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 1, false);
    EXPECT_EQ(v.value(), 1u);  // construction reads nothing
    ASSERT_TRUE(v.refresh());
    EXPECT_EQ(v.value(), 9u);
    EXPECT_FALSE(v.isModified());
}

TEST_F(RegistryBindingTest, PersistingDefaultIsWrittenAtDestructionAsTerminatedUtf16) {
    { acRegistryString s(tp::kRegLocalMachine, kKey, L"V", L"x", true); }
    EXPECT_EQ(stored(), std::make_pair(tp::kRegSz, std::vector<q_UInt8>{'x', 0, 0, 0}));
    { acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"N", 0x11223344, true); }
    EXPECT_EQ(stored(L"N"),
              std::make_pair(tp::kRegDword, std::vector<q_UInt8>{0x44, 0x33, 0x22, 0x11}));
    // Beyond the BMP: a surrogate pair on the wire.
    { acRegistryString s(tp::kRegLocalMachine, kKey, L"W", L"\u00e9\U0001D11E", true); }
    // U+00E9 is one unit, E9 00. For U+1D11E, 0x1D11E - 0x10000 = 0xD11E, which gives D800 + 0x34
    // = D834 and DC00 + 0x11E = DD1E, stored low byte first.
    EXPECT_EQ(stored(L"W").second,
              (std::vector<q_UInt8>{0xE9, 0x00, 0x34, 0xD8, 0x1E, 0xDD, 0x00, 0x00}));
    acRegistryString back(tp::kRegLocalMachine, kKey, L"W", L"", true);
    EXPECT_EQ(back.value(), L"\u00e9\U0001D11E");
}

TEST_F(RegistryBindingTest, ReadValueIsNotWrittenBackUnlessChanged) {
    store(tp::kRegDword, {3, 0, 0, 0});
    {
        acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 0, true);
        EXPECT_EQ(v.value(), 3u);
        // A successful read clears the modified flag, so the destructor has nothing to write and
        // the 4 stored meanwhile survives instead of being overwritten with 3.
        EXPECT_FALSE(v.isModified());
        store(tp::kRegDword, {4, 0, 0, 0});  // someone else changes it meanwhile
    }
    EXPECT_EQ(stored().second, (std::vector<q_UInt8>{4, 0, 0, 0}));
    {
        acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 0, true);
        v.setValue(8);
    }
    EXPECT_EQ(stored().second, (std::vector<q_UInt8>{8, 0, 0, 0}));
}

// One stored value and what each binding makes of it; intValue and stringValue count only when the
// matching flag is true.
struct ReadCase {
    const char* what;
    q_UInt32 type;
    std::vector<q_UInt8> bytes;
    bool intReads;
    q_UInt32 intValue;
    bool stringReads;
    std::wstring stringValue;
};

TEST_F(RegistryBindingTest, ReadsCheckTypeAndSize) {
    // The size bounds the text as well as the first NUL does: {'a', 0, 'b', 0} gives "ab" without
    // a terminator, and a third byte that is half a unit is dropped. Zero bytes are a valid empty
    // string, but a lone D800 fails the whole read.
    const ReadCase cases[] = {
        {"dword", tp::kRegDword, {1, 2, 0, 0}, true, 0x0201, false, L""},
        {"string where a number is expected", tp::kRegSz, {'a', 0, 0, 0}, false, 0, true, L"a"},
        {"string without terminator", tp::kRegSz, {'a', 0, 'b', 0}, false, 0, true, L"ab"},
        {"text after the first NUL",
         tp::kRegSz,
         {'a', 0, 0, 0, 'b', 0, 0, 0},
         false,
         0,
         true,
         L"a"},
        {"odd trailing byte", tp::kRegSz, {'a', 0, 'b'}, false, 0, true, L"a"},
        {"unpaired surrogate", tp::kRegSz, {0x00, 0xD8, 0, 0}, false, 0, false, L""},
        {"empty string", tp::kRegSz, {}, false, 0, true, L""},
        {"short dword", tp::kRegDword, {1, 2}, false, 0, false, L""},
        {"binary", tp::kRegBinary, {1, 2, 3, 4}, false, 0, false, L""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.type, c.bytes);
        acRegistryInt32 n(tp::kRegLocalMachine, kKey, L"V", 77, false);
        EXPECT_EQ(n.refresh(), c.intReads);
        EXPECT_EQ(n.value(), c.intReads ? c.intValue : 77u);  // a failed read keeps the value
        // The default starts out modified, and only a successful refresh clears that.
        EXPECT_EQ(n.isModified(), !c.intReads);
        acRegistryString s(tp::kRegLocalMachine, kKey, L"V", L"keep", false);
        EXPECT_EQ(s.refresh(), c.stringReads);
        EXPECT_EQ(s.value(), c.stringReads ? c.stringValue : L"keep");
    }
}

TEST_F(RegistryBindingTest, WrongTypeIsReplacedByTheDefaultWhenPersisting) {
    store(tp::kRegSz, {'a', 0, 0, 0});
    { acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 6, true); }
    // The failed read leaves the default 6 modified, so destruction replaces the type as well as
    // the bytes.
    EXPECT_EQ(stored(), std::make_pair(tp::kRegDword, std::vector<q_UInt8>{6, 0, 0, 0}));
}

TEST_F(RegistryBindingTest, ReadOnlyStoreIsStillRead) {
    const tqx::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.file("registry");
    // The order matters: the file store must be selected before store() fills it, and the value
    // must be in place before the file loses its write permission.
    tp::registryUseFile(file);
    store(tp::kRegDword, {42, 0, 0, 0});
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    {
        acRegistryInt32 v(tp::kRegLocalMachine, kKey, L"V", 0, true);
        // A persisting binding must not need write access merely to read; otherwise the default 0
        // would appear here.
        EXPECT_EQ(v.value(), 42u);
        EXPECT_TRUE(v.refresh());
        v.setValue(43);  // the write at destruction is refused, quietly
    }
    EXPECT_EQ(stored().second, (std::vector<q_UInt8>{42, 0, 0, 0}));
    ::chmod(file.c_str(), 0644);
}

}  // namespace
