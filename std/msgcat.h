/// \file
/// The message catalogue. A user-visible text of the library is a message literal: an id within
/// a message module, a built-in English fallback, and optionally a suffix " [<module><id>]" that
/// identifies the message whatever the language. Asked for its text, a literal loads the
/// translation for the current language from its module's string resources and keeps its
/// fallback when there is none.
#pragma once

#include <cstddef>

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcDictionary;

/// A message module: the catalogue name under which its message literals find their translated
/// texts.
class qcMessageModule {
  public:
    /// `name` must outlive the module. The short name is the name without a leading "nrv", cut
    /// after 5 characters. The module list that the register flag names has no reader in this
    /// library, so none is kept.
    explicit qcMessageModule(const wchar_t* name, bool registerModule = false);
    /// Deletes the string-resource table.
    ~qcMessageModule();
    qcMessageModule(const qcMessageModule&) = delete;
    qcMessageModule& operator=(const qcMessageModule&) = delete;

    /// The module's table, created on first use with one range over every id: the resource files
    /// named after the module, in the folder of the library file "<name>8_x64u" when that is
    /// loaded (the library itself for "nrvstd") and along the search path. Null after close().
    qcDictionary* resourceTable();

    /// Deletes the table; from then on literals of the module keep their texts. The module
    /// object itself stays valid (the library's module is closed by an at-exit step while window
    /// threads may still ask it).
    void close();

    const wchar_t* name() const { return name_; }
    const wchar_t* shortName() const { return shortName_; }

  private:
    qcDictionary* table_ = nullptr;
    const wchar_t* name_;
    wchar_t shortName_[6] = {};
    bool closed_ = false;
};

/// A message literal: an id within a message module and a built-in English fallback; its text comes
/// from the catalogue of the current language.
class qcStringLiteral {
  public:
    /// Only ever raised when received from a driver or a peer.
    class BadParams : public qcExceptionWithString {
        qmDeclareException(BadParams)
        using qcExceptionWithString::qcExceptionWithString;
    };

    static constexpr int kCapacity = 1024;  ///< characters, terminator included
    static constexpr q_UInt16 kNoLanguage = 0xFFFE;

    /// The text is the fallback (at most 1023 characters); with the suffix flag, the fallback cut
    /// so that it and the suffix fit, then the suffix.
    qcStringLiteral(q_UInt16 id, qcMessageModule* module, const wchar_t* fallback,
                    bool withSuffix = false);

    /// Loads the translation for the current language (with the suffix when the flag is set);
    /// without one the previous text stays. Not locked: a literal belongs to its creator.
    const wchar_t* text();

    q_UInt16 id() const { return id_; }
    q_UInt16 language() const { return language_; }

  private:
    /// Cuts the text after `length` characters, making room for the suffix when the flag is set,
    /// and appends it.
    void finish(std::size_t length);

    q_UInt16 id_;
    qcMessageModule* module_;
    q_UInt8 suffix_;
    q_UInt16 language_ = kNoLanguage;
    wchar_t text_[kCapacity];
};
