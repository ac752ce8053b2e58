/// \file
/// Registry value bindings: small objects that bind one named value under a registry key to a
/// variable. A binding reads the stored value at construction when it persists (or later through
/// refresh); a persisting binding writes its value back when it is destroyed, creating the key
/// if needed. Registry errors are never thrown: reads and writes report them as false.
#pragma once

#include <string>

#include <tqx/platform/registry.h>
#include <tqx/std/types.h>

/// Base of the registry value bindings: one named value under a registry key, bound to a variable;
/// see the file's description for when it reads and writes.
class acRegistryValue {
  public:
    virtual ~acRegistryValue();

    /// Opens the key for reading when it is not open, then reads the value; a successful read
    /// clears the modified mark.
    bool refresh();

    /// Reads the stored value into the variable; false when it is absent or of another type.
    virtual bool read() = 0;
    /// Writes the variable to an existing key (which is not created here); a success clears the
    /// modified mark.
    virtual bool write() = 0;

    /// Set from construction (and by every change of the value) until a read or write succeeds.
    bool isModified() const { return modified_; }
    /// The registry's answer to the binding's last call (0 for success): tells a value that is
    /// absent (kRegNotFound) from a store that cannot be read at all (kRegBadStore).
    q_Int32 lastStatus() const { return status_; }

    acRegistryValue(const acRegistryValue&) = delete;
    acRegistryValue& operator=(const acRegistryValue&) = delete;

  protected:
    /// Binds value `valueName` of `subkey` under `root`; opens nothing.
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
    /// Writes the raw value with `type` into a key open for writing; clears the modified mark.
    bool set(q_UInt32 type, const void* bytes, std::size_t size);

    tqx::platform::RegKey key_ = 0;  ///< the open key
    bool keyOpen_ = false;           ///< whether key_ is open
    bool keyWritable_ = false;       ///< whether it was opened for writing
    tqx::platform::RegKey root_;     ///< the root the subkey is under
    std::wstring subkey_;            ///< the key's path under the root
    std::wstring valueName_;         ///< the value's name
    bool modified_ = true;           ///< see isModified()
    q_Int32 status_ = 0;             ///< see lastStatus()
};

/// A 32-bit number stored as REG_DWORD.
class acRegistryInt32 : public acRegistryValue {
  public:
    /// Starts at `defaultValue`; a persisting binding reads the stored value at once.
    acRegistryInt32(tqx::platform::RegKey root, const std::wstring& subkey,
                    const std::wstring& valueName, q_UInt32 defaultValue, bool persist);
    ~acRegistryInt32() override;

    bool read() override;
    bool write() override;

    /// The variable.
    q_UInt32 value() const { return value_; }
    /// Sets the variable and the modified mark.
    void setValue(q_UInt32 value) {
        value_ = value;
        modified_ = true;
    }
    /// The variable.
    operator q_UInt32() const { return value_; }

  private:
    q_UInt32 value_;
    bool persist_;
};

/// A wide string stored as REG_SZ: UTF-16 with its terminating NUL.
class acRegistryString : public acRegistryValue {
  public:
    /// Starts at `defaultValue`; a persisting binding reads the stored value at once.
    acRegistryString(tqx::platform::RegKey root, const std::wstring& subkey,
                     const std::wstring& valueName, const std::wstring& defaultValue, bool persist);
    ~acRegistryString() override;

    bool read() override;
    bool write() override;

    /// The variable.
    const std::wstring& value() const { return value_; }
    /// Sets the variable and the modified mark.
    void setValue(const std::wstring& value) {
        value_ = value;
        modified_ = true;
    }
    /// The variable.
    operator const std::wstring&() const { return value_; }

  private:
    std::wstring value_;
    bool persist_;
};
