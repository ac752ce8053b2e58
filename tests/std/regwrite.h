// Values written to the registry store the process uses, under HKEY_LOCAL_MACHINE, as a user or
// an installer would set them: a DWORD, or SZ text as UTF-16 with its terminator.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tqx/platform/registry.h>

namespace tqx::test {

inline void setRegValue(const std::wstring& key, const std::wstring& name, q_UInt32 type,
                        const std::vector<q_UInt8>& bytes) {
    namespace tp = tqx::platform;
    tp::RegKey k = 0;
    ASSERT_EQ(tp::kRegOk, tp::regCreateKey(tp::kRegLocalMachine, key, tp::kKeyAllAccess, &k));
    ASSERT_EQ(tp::kRegOk,
              tp::regSetValue(k, name, type, bytes.data(), static_cast<q_UInt32>(bytes.size())));
    tp::regCloseKey(k);
}

inline void setRegDword(const std::wstring& key, const std::wstring& name, q_UInt32 v) {
    setRegValue(key, name, tqx::platform::kRegDword,
                {static_cast<q_UInt8>(v), static_cast<q_UInt8>(v >> 8),
                 static_cast<q_UInt8>(v >> 16), static_cast<q_UInt8>(v >> 24)});
}

inline void setRegText(const std::wstring& key, const std::wstring& name,
                       const std::wstring& text) {
    std::vector<q_UInt8> bytes;
    for (wchar_t c : text + L'\0') {  // the tests' names are in the BMP
        bytes.push_back(static_cast<q_UInt8>(c));
        bytes.push_back(static_cast<q_UInt8>(c >> 8));
    }
    setRegValue(key, name, tqx::platform::kRegSz, bytes);
}

}  // namespace tqx::test
