/// \file
/// The text forms of camera-configuration values.
///
/// A value is read from the rest of a line, token by token: each parser takes its token off the
/// front of the rest and leaves the remainder for the next one, so a value of several parts (a
/// timing spec) is read by successive calls on the same rest. Blanks, tabs and semicolons separate
/// tokens; a token that begins with a double quote runs through the next double quote, and there is
/// no escape. The writers append the same forms to the end of a text.
#pragma once

#include <string>

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

/// Marker base of the exceptions of camera-configuration parsing.
class qc_ccfException {
  public:
    virtual ~qc_ccfException() = default;
};

/// The text forms of camera-configuration values: parsing and writing the keywords and numbers of
/// .ccf lines, with its errors BadVal and EqualsNotFound.
class qc_AcqStringHelper {
  public:
    /// Codes that BadVal carries, one per parser.
    ///@{
    static constexpr q_UInt32 kBadInt32 = 0x10005A04;
    static constexpr q_UInt32 kBadQuotedString = 0x10005A06;
    static constexpr q_UInt32 kBadBool = 0x10005A07;
    static constexpr q_UInt32 kBadDouble = 0x10005A09;
    ///@}

    /// A malformed value: "Invalid value. Expected <type>; read: "\<token>"", and the code of the
    /// parser that refused it. Never archived with its code, so not a registered type.
    class BadVal : public qcExceptionWithString, public qc_ccfException {
      public:
        BadVal() = default;
        BadVal(q_UInt32 code, std::wstring message)
            : qcExceptionWithString(std::move(message)), code_(code) {}
        q_UInt32 code() const override { return code_; }
        [[noreturn]] void raise() override;

      private:
        q_UInt32 code_ = 0;
    };

    /// A configuration line whose value is not introduced by "=".
    class EqualsNotFound : public qcExceptionWithString, public qc_ccfException {
        qmDeclareException(EqualsNotFound)
        /// "Equals not found"
        void describe(std::wostream& out) const override;
    };

    /// Takes the next token off the front of `rest` (see the file comment). Only delimiters, or
    /// nothing, left: the token is empty and `rest` stays as it was. An unquoted token leaves the
    /// delimiter after it in `rest`; a quoted one keeps both quotes and leaves what follows the
    /// closing quote; a quote that is never closed makes the whole remainder the token.
    static void nextToken(std::wstring& rest, std::wstring& token);

    /// Requires "=" as the first character of `rest` that is neither blank nor tab (else throws
    /// EqualsNotFound) and leaves `rest` at the first character after it that is neither blank nor
    /// tab. When only blanks and tabs follow, `rest` is left unchanged, so an empty value reaches
    /// the value parser as the token "=".
    static void expectEquals(std::wstring& rest);

    /// One token that is wholly a decimal integer: an optional sign, then digits only. Anything
    /// else ("12abc", "0x10", "1e3"), or a value outside the 32-bit range, throws BadVal
    /// (kBadInt32) naming the token.
    static void parseInt32(std::wstring& rest, q_Int32& value);
    /// As parseInt32, for a value that must be above zero (a size): an integer that is not throws
    /// BadVal (kBadInt32) expecting a "positive integer", naming the token.
    static void parsePositiveInt32(std::wstring& rest, q_Int32& value);
    /// One token that must be a number in full, '.' as the decimal point under every locale; else
    /// BadVal (kBadDouble) naming the token.
    static void parseDouble(std::wstring& rest, double& value);
    /// An integer as parseInt32 reads it, which must be 0 or 1; else BadVal (kBadBool) with the
    /// text "non 0/1 value" where the token would stand.
    static void parseBool(std::wstring& rest, bool& value);
    /// One token of at least two characters that begins and ends with a double quote; the value is
    /// what lies between them. Anything else (a lone quote included) throws BadVal
    /// (kBadQuotedString) naming the token.
    static void parseQuotedString(std::wstring& rest, std::wstring& value);

    /// The position of the first keyword of `keywords` (ended by a null entry) equal to the whole
    /// token, compared exactly; -1 when none is.
    static q_Int32 findKeyword(const std::wstring& token, const wchar_t* const* keywords);

    static void appendInt32(std::wstring& text, q_Int32 value);
    /// Engineering notation, 10 significant digits, '.' as the point.
    static void appendDouble(std::wstring& text, double value);
    static void appendBool(std::wstring& text, bool value);
    /// A double quote, the text unchanged, a double quote.
    static void appendQuotedString(std::wstring& text, const std::wstring& value);
    static void appendText(std::wstring& text, const std::wstring& value);
};
