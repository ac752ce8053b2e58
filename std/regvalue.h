/// \file
/// Registry value bindings: small objects that bind one named value under a registry key to a
/// variable. A binding reads the stored value at construction when it persists (or later through
/// refresh); a persisting binding writes its value back when it is destroyed, creating the key
/// if needed. Registry errors are never thrown: reads and writes report them as false.
#pragma once

#include <string>

#include "platform/registry.h"
#include "std/types.h"

class acRegistryValue {
  public:
    virtual ~acRegistryValue();

    /// Opens the key for reading when it is not open, then reads the value; a successful read
    /// clears the modified mark.
    bool refresh();

    virtual bool read() = 0;
    virtual bool write() = 0;

    /// Set from construction (and by every change of the value) until a read or write succeeds.
    bool isModified() const { return modified_; }
    /// The registry's answer to the binding's last call (0 for success): tells a value that is
    /// absent (kRegNotFound) from a store that cannot be read at all (kRegBadStore).
    q_Int32 lastStatus() const { return status_; }

    acRegistryValue(const acRegistryValue&) = delete;
    acRegistryValue& operator=(const acRegistryValue&) = delete;

  protected:
    acRegistryValue(tqx::platform::RegKey root, const std::wstring& subkey,
                    const std::wstring& valueName);

    /// Opens the key for reading only: a process that may only read still sees the value.
    bool openForReading();
    /// Makes sure the open key allows writing (reopening it so when it was opened for reading);
    /// with create set, a missing key (and every missing key on its path) is created.
    bool openForWriting(bool create);
    /// The destructors' step: a persisting, modified binding writes its value.
    void writeBack(bool persist);

    /// Reads the raw value; false unless it exists with the given type.
    bool query(q_UInt32 type, std::string& bytes);
    bool set(q_UInt32 type, const void* bytes, std::size_t size);

    tqx::platform::RegKey key_ = 0;
    bool keyOpen_ = false;
    bool keyWritable_ = false;
    tqx::platform::RegKey root_;
    std::wstring subkey_;
    std::wstring valueName_;
    bool modified_ = true;
    q_Int32 status_ = 0;
};

/// A 32-bit number stored as REG_DWORD.
class acRegistryInt32 : public acRegistryValue {
  public:
    acRegistryInt32(tqx::platform::RegKey root, const std::wstring& subkey,
                    const std::wstring& valueName, q_UInt32 defaultValue, bool persist);
    ~acRegistryInt32() override;

    bool read() override;
    bool write() override;

    q_UInt32 value() const { return value_; }
    void setValue(q_UInt32 value) {
        value_ = value;
        modified_ = true;
    }
    operator q_UInt32() const { return value_; }

  private:
    q_UInt32 value_;
    bool persist_;
};

/// A wide string stored as REG_SZ: UTF-16 with its terminating NUL.
class acRegistryString : public acRegistryValue {
  public:
    acRegistryString(tqx::platform::RegKey root, const std::wstring& subkey,
                     const std::wstring& valueName, const std::wstring& defaultValue, bool persist);
    ~acRegistryString() override;

    bool read() override;
    bool write() override;

    const std::wstring& value() const { return value_; }
    void setValue(const std::wstring& value) {
        value_ = value;
        modified_ = true;
    }
    operator const std::wstring&() const { return value_; }

  private:
    std::wstring value_;
    bool persist_;
};
