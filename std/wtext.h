/// \file
/// Wide text and number formatting.
///
/// Text is kept as std::wstring (one code point per element here). It is UTF-8 at the process
/// edges (arguments, terminal) and UTF-16 on every wire; the four qf_utf* routines below are the
/// only conversions between those forms (the UTF-8 pair is the platform layer's, platform/utf8.h).
/// Widening and narrowing keep the library's older byte semantics: widening maps each byte to the
/// code unit of the same value, narrowing uses the C run-time's conversion for the current C
/// locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tqx/std/types.h>

// --- UTF-8 and UTF-16 ---------------------------------------------------------------------------
/// Each returns false for text that is not well formed (for UTF-8: a truncated, overlong or
/// out-of-range sequence or an encoded surrogate; for UTF-16: an unpaired surrogate; for wide
/// text: a surrogate code point or a value above U+10FFFF). On failure `out` is left as it was and
/// `badAt`, when given, receives the index of the first offending unit of the input.
[[nodiscard]] bool qf_utf8ToWide(std::wstring& out, std::string_view in,
                                 std::size_t* badAt = nullptr);
[[nodiscard]] bool qf_wideToUtf8(std::string& out, std::wstring_view in,
                                 std::size_t* badAt = nullptr);
/// Text the system gives (a reason, a file name) as wide text: its UTF-8, or where it is not
/// UTF-8, each byte as the code unit of its value, so that it still says something.
std::wstring qf_systemTextToWide(std::string_view text);
/// Bytes as printable ASCII, as the library's messages give a name that has no wide form: every
/// byte that is not printable ASCII, and the backslash, as \\xHH.
std::wstring qf_escapedBytes(std::string_view bytes);
[[nodiscard]] bool qf_utf16ToWide(std::wstring& out, std::u16string_view in,
                                  std::size_t* badAt = nullptr);
[[nodiscard]] bool qf_wideToUtf16(std::u16string& out, std::wstring_view in,
                                  std::size_t* badAt = nullptr);

/// Orders two texts as their UTF-16 forms would sort, unit by unsigned unit (a character beyond
/// the BMP sorts by its leading surrogate, so below U+E000..U+FFFF, unlike code-point order); a
/// text that is a prefix of the other sorts first. Returns <0, 0 or >0. A lone surrogate counts
/// as the one unit it is; a value above U+10FFFF, which UTF-16 cannot hold, sorts above every unit.
[[nodiscard]] int qf_compareUtf16(std::wstring_view a, std::wstring_view b);

// --- Widening: each byte becomes the code unit of the same value (0 to 255) ---------------------
void qf_widenBytes(std::wstring& out, const char* bytes, std::size_t n);
void qf_assignNarrowToWide(std::wstring& out, const char* text);
void qf_stringToWide(std::wstring& out, const std::string& text);

// --- Narrowing through the C run-time for the current C locale ----------------------------------
/// A code unit that cannot be converted throws qcBadUnicodeChar; the string forms then leave
/// `out` unassigned. Embedded null code units are converted like any other.
void qf_wideToNarrowN(std::string& out, const wchar_t* units, std::size_t n);
void qf_wideCStrToNarrow(std::string& out, const wchar_t* text);
void qf_wstringToNarrow(std::string& out, const std::wstring& text);
/// Converts `text` with its terminator into `buffer` of `size` bytes. Returns the bytes the
/// conversion needs, terminator included; the buffer is written only when they fit (else it gets
/// an empty text when size > 0), so a multibyte character is never cut.
std::size_t qf_wideToNarrow(char* buffer, std::size_t size, const wchar_t* text);

// --- Plain wide helpers -------------------------------------------------------------------------
void qf_assignWide(std::wstring& out, const wchar_t* text);
/// Copies `text` with its terminator into `dest` of `size` code units when it fits; returns the
/// code units needed, terminator included (else `dest` gets an empty text when size > 0).
std::size_t qf_wideCopy(wchar_t* dest, std::size_t size, const wchar_t* text);
/// True when, below the narrow text's length, some wide unit differs from the narrow byte taken
/// as a signed value. A longer wide text still compares equal.
bool qf_wideDiffersFromNarrow(std::wstring wide, std::string narrow);
/// Removes leading U+0020 blanks (only those) in place.
void qf_trimLeadingBlanks(std::wstring& text);
/// Searches the system's standard search path for a file (leading blanks trimmed from the name);
/// the full path, or empty. A name without "/" is looked for only in the absolute folders of
/// PATH: never in the working folder, which PATH's empty and relative entries name.
std::wstring qf_searchSystemPath(std::wstring name);

// --- Number formatting --------------------------------------------------------------------------
/// Decimal, "-" for negative values, zero-padded between sign and digits to `minWidth`.
void qf_intToWStringPadded(std::wstring& out, q_Int32 value, int minWidth);
void qf_intToWString(std::wstring& out, q_Int32 value);
/// "0x", upper-case hexadecimal digits, zero-padded to `minDigits` (at least one digit).
void qf_hexToWString(std::wstring& out, q_UInt64 value, int minDigits);
/// Engineering notation with at most `precision` significant digits (15 at most): the exponent is
/// a multiple of 3, trailing zeros are dropped; "." as decimal point when `dot` is set, else the C
/// locale's decimal point. NaN, Inf, -Inf for the special values.
void qf_formatEngineering(std::wstring& out, double value, int precision, bool dot);
