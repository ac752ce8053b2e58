#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tp = tqx::platform;

namespace {

// Each test gets a fresh store: in memory, or a file of its own.
class RegistryTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            char dir[] = "/tmp/tqx-reg-XXXXXX";
            ASSERT_NE(::mkdtemp(dir), nullptr);
            dir_ = dir;
            file_ = dir_ + "/registry";
            tp::registryUseFile(file_);
        } else {
            tp::registryUseMemory();
        }
    }
    void TearDown() override {
        tp::registryUseMemory();
        if (!file_.empty()) {
            ::unlink(file_.c_str());
            ::rmdir(dir_.c_str());
        }
    }
    static void setDword(tp::RegKey key, const std::wstring& name, q_UInt32 v) {
        const q_UInt8 bytes[4] = {q_UInt8(v), q_UInt8(v >> 8), q_UInt8(v >> 16), q_UInt8(v >> 24)};
        ASSERT_EQ(tp::regSetValue(key, name, tp::kRegDword, bytes, 4), tp::kRegOk);
    }
    std::string dir_, file_;
};

TEST_P(RegistryTest, CreatedKeysHoldTypedValuesByteForByte) {
    tp::RegKey key = 0;
    ASSERT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\Maker\\Product", tp::kKeyAllAccess,
                               &key),
              tp::kRegOk);
    setDword(key, L"Count", 0x01020304);
    const q_UInt8 text[] = {'x', 0, 0, 0};
    ASSERT_EQ(tp::regSetValue(key, L"Name", tp::kRegSz, text, 4), tp::kRegOk);
    ASSERT_EQ(tp::regCloseKey(key), tp::kRegOk);

    // Paths and names ignore ASCII case; every key on the path was created.
    tp::RegKey parent = 0;
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"software\\MAKER", tp::kKeyRead, &parent),
              tp::kRegOk);
    ASSERT_EQ(tp::regOpenKey(parent, L"product", tp::kKeyRead, &key), tp::kRegOk);
    q_UInt32 type = 0, size = 0;
    ASSERT_EQ(tp::regQueryValue(key, L"name", &type, nullptr, &size), tp::kRegOk);
    EXPECT_EQ(type, tp::kRegSz);
    EXPECT_EQ(size, 4u);
    q_UInt8 small[2];
    size = sizeof small;
    EXPECT_EQ(tp::regQueryValue(key, L"Name", &type, small, &size), tp::kRegMoreData);
    EXPECT_EQ(size, 4u);
    q_UInt8 data[8] = {};
    size = sizeof data;
    ASSERT_EQ(tp::regQueryValue(key, L"Name", &type, data, &size), tp::kRegOk);
    EXPECT_EQ(std::vector<q_UInt8>(data, data + size), std::vector<q_UInt8>(text, text + 4));
    q_UInt32 count = 0;
    EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"Software\\Maker\\Product", L"COUNT", &count),
              tp::kRegOk);
    EXPECT_EQ(count, 0x01020304u);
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
    EXPECT_EQ(key, 0u);
    ASSERT_EQ(tp::regCreateKey(tp::kRegCurrentUser, L"SOFTWARE\\Somebody", tp::kKeyAllAccess, &key),
              tp::kRegOk);
    tp::regCloseKey(key);
    ASSERT_EQ(tp::regOpenKey(tp::kRegCurrentUser, L"SOFTWARE\\Somebody", tp::kKeyRead, &key),
              tp::kRegOk);
    const q_UInt8 bytes[4] = {};
    EXPECT_EQ(tp::regSetValue(key, L"V", tp::kRegDword, bytes, 4), tp::kRegAccessDenied);
    tp::regCloseKey(key);
    EXPECT_EQ(tp::regCloseKey(key), tp::kRegInvalidHandle);
    // Roots are separate trees.
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, L"SOFTWARE\\Somebody", tp::kKeyRead, &key),
              tp::kRegNotFound);
}

TEST_P(RegistryTest, ProcessorKeysAreTheSystemsAndReadOnly) {
    const std::wstring cpu0 = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    q_UInt32 mhz = 0;
    const q_Int32 system = tp::regReadDword(tp::kRegLocalMachine, cpu0, L"~MHz", &mhz);
    EXPECT_TRUE(system == tp::kRegOk || system == tp::kRegNotFound);
    if (system == tp::kRegOk) {
        EXPECT_GT(mhz, 0u);
    }
    tp::RegKey key = 0;
    EXPECT_EQ(tp::regOpenKey(tp::kRegLocalMachine, cpu0, tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);  // the system's keys are read-only
    EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"HARDWARE\\DESCRIPTION\\System",
                               tp::kKeyAllAccess, &key),
              tp::kRegAccessDenied);
    ASSERT_EQ(tp::regOpenKey(tp::kRegLocalMachine, cpu0, tp::kKeyRead, &key), tp::kRegOk);
    tp::regCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// A file store survives the process's view of it and answers reads when it is read-only.
class RegistryFileTest : public RegistryTest {};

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

TEST_P(RegistryFileTest, MalformedFileIsReportedNotOverwritten) {
    for (const char* text :
         {"garbage\n", "TQXREG 1\nV 4 00000041 01020304\n", "TQXREG 1\nK 0000004\n",
          "TQXREG 1\nK 00000041\nV x 00000041 00\n", "TQXREG 1\nK 00000041\nV 4 00000041 0g\n"}) {
        { std::ofstream(file_) << text; }
        q_UInt32 v = 0;
        EXPECT_EQ(tp::regReadDword(tp::kRegLocalMachine, L"SOFTWARE", L"V", &v), tp::kRegBadStore)
            << text;
        tp::RegKey key = 0;
        EXPECT_EQ(tp::regCreateKey(tp::kRegLocalMachine, L"SOFTWARE\\A", tp::kKeyAllAccess, &key),
                  tp::kRegBadStore);
        std::ifstream in(file_);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
}

INSTANTIATE_TEST_SUITE_P(File, RegistryFileTest, ::testing::Values(true));

}  // namespace
